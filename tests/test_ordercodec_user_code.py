"""Order codec: the program's own code run midway through a codec call (a replaced Common, the
finaliser of a value the codec replaces) finds every record whole and frees nothing the codec
still reads."""
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

from korvane.trade.ordercodec import DOrderReply, OrderCodec
from test_ordercodec import FILL_FIELDS, REPLY_FIELDS, field_list

TESTS = pathlib.Path(__file__).parent

# A Common whose conversion look-up empties the list being read, freeing the item it is asked
# to convert. Each case prints the converted field; the debug allocator makes a read of the
# freed item crash rather than pass unseen.
FREEING_COMMONS = {
    "__getattr__ on Common": ("Response300", REPLY_FIELDS, "price", """
        class Price(float):
            pass
        class Replaced:
            def __getattr__(self, name):
                data[:] = ["0"] * len(data)
                return lambda item: float(item) + 0.5
        make, expected = lambda: Price(1.25), 1.75
    """),
    "descriptor on Common": ("Response301", FILL_FIELDS, "matchqty", """
        class Quantity:
            def __init__(self, n):
                self.n = n
        class Replaced:
            @property
            def parse_number(self):
                data[:] = ["0"] * len(data)
                return lambda item: item.n * 10
        make, expected = lambda: Quantity(3), 30
    """),
}


@pytest.mark.parametrize("case", FREEING_COMMONS)
def test_a_common_that_frees_the_item_it_converts(case):
    record, names, field, code = FREEING_COMMONS[case]
    script = textwrap.dedent(code) + textwrap.dedent(f"""
        from korvane.trade import ordercodec
        from korvane.trade.ordercodec import OrderCodec
        names = {names!r}
        for _ in range(50):
            data = ["0"] * len(names)
            data[names.index({field!r})] = make()
            ordercodec.Common = Replaced()
            assert OrderCodec.{record}(data).{field} == expected
        print("converted")
    """)
    env = dict(os.environ, PYTHONMALLOC="debug")
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stdout.strip()) == (0, "converted"), done.stderr[-2000:]


class Watcher:
    """A value whose finaliser notes what the order record and the codec's tables hold then."""

    def __init__(self, seen, look):
        self.seen, self.look = seen, look

    def __del__(self):
        self.seen.append(self.look())


def fill(**values):
    return OrderCodec.Response301(field_list(FILL_FIELDS, **values))


def whole(codec, record):
    return (record.networkid, record.tradedate, record.matchqty, record.rawstatus,
            codec._ordernoData.get("ab1") is record, codec._NetWorkidData.get("<networkid>") is record)


def tracked(codec, seen):
    record = DOrderReply(orderno="ab1", orderqty=5, matchqty=0, nomatchqty=5, rawstatus="12", statuscode="0000",
                         seq="0001")
    codec._SeqData["0001"] = record
    record.tradedate = Watcher(seen, lambda: whole(codec, record))
    return record


def untracked(codec, seen):
    # An entry the order the fill makes is filed over.
    networkids = codec._NetWorkidData
    networkids["<networkid>"] = Watcher(seen, lambda: whole(codec, networkids["<networkid>"]))


# Values a fill replaces, on an order record and in a table: each finaliser runs once the call
# is complete, and sees the order as the call leaves it.
@pytest.mark.parametrize("replaced", [tracked, untracked], ids=["field of the order", "entry of a table"])
def test_values_a_fill_replaces_are_released_once_the_fill_is_complete(replaced):
    codec, seen = OrderCodec(), []
    replaced(codec, seen)
    record, _ = codec.parse_match(fill(exectype="1", matchqty=2, orderno="ab1", execid="X1"), "0001")
    assert seen == [whole(codec, record)] and record.networkid == "<networkid>"


def test_a_str_that_rewrites_an_earlier_field_leaves_the_order_text_whole():
    # order_send reads each field's text once; a later value's __str__ that replaces an earlier
    # field must not free the text already read. The debug allocator overwrites freed memory, so a
    # text read after it was freed shows in the body rather than pass unseen.
    script = textwrap.dedent("""
        from korvane.trade.ordercodec import OrderCodec

        class Price:
            def __str__(self):
                send.productid = "replaced"
                return "17500"

        codec = OrderCodec()
        for _ in range(20):
            send = OrderCodec.Send200()
            send.productid = "".join(["TXF", "A4"])  # held by the message alone
            send.price = Price()
            seq, frame, oridata = codec.order_send(send)
            assert b"\\x01TXFA4\\x01" in frame and b"\\x0117500\\x01" in frame, frame
        print("whole")
    """)
    env = dict(os.environ, PYTHONMALLOC="debug")
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stdout.strip()) == (0, "whole"), done.stderr[-2000:]
