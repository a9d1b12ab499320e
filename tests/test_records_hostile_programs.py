"""Native records in plain but hostile programs: what a data class survives, they survive."""
import gc
import subprocess
import sys

import pytest

from korvane.quote import homerecs as quote_records
from korvane.trade import homerecs as trade_records
from korvane.trade.ordercodec import OrderCodec
from sim.homedesk import FILL_FIELDS
from sim.tcp import PATIENCE


def test_a_long_chain_of_records_is_freed():
    """Each record holds the next: freeing the head frees them all, a bounded depth at a time."""
    script = ("from korvane.trade.ordercodec import OrderCodec\n"
              "r = None\n"
              "for _ in range(300_000):\n"
              "    n = OrderCodec.Send200(); n.note = r; r = n\n"
              "del r, n\n"
              "print('freed')\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=PATIENCE * 6)
    assert (done.returncode, done.stdout) == (0, "freed\n"), done.stderr[-2000:]


def test_keywords_fill_their_own_fields_while_a_finaliser_makes_records_by_other_keywords():
    """A collection run by the record's allocation calls a finaliser that makes a record by other
    keywords: each call still fills the fields it names."""
    made = []  # every record kept, so each one is a new allocation that can run a collection

    class Maker:
        __slots__ = ("cycle",)

        def __del__(self):
            made.append(OrderCodec.Send200(note="x", productid="y"))

    thresholds = gc.get_threshold()
    wrong = []
    gc.set_threshold(1)
    try:
        for n in range(500):
            padding = [[] for _ in range(n % 4)]  # allocations that move where the next collection falls
            maker = Maker()  # one allocation: garbage once deleted, for a collection at the record's
            maker.cycle = maker
            del maker
            record = OrderCodec.Send200(exectype="A", orderno="B")
            made.append(record)
            if (record.exectype, record.orderno, record.note) != ("A", "B", ""):
                wrong.append(record)
    finally:
        gc.set_threshold(*thresholds)
    assert (wrong, {(r.note, r.productid) for r in made if r.note}) == ([], {("x", "y")})


# A record of each maker, and a field that may hold any value. The fill's type
# keeps its freed records with their values for the next one.
RECORDS = {
    "trade record": (lambda: trade_records.DOrderReply(orderno="A1"), "note"),
    "order message": (OrderCodec.Send200, "note"),
    "fill": (lambda: OrderCodec.Response301(["0"] * len(FILL_FIELDS)), "brokerid"),
    "quote record": (lambda: quote_records.DIndexData(["TAIEX", "0900", "1"]), "index_time"),
}


@pytest.mark.parametrize("make, field", RECORDS.values(), ids=RECORDS.keys())
def test_a_field_descriptor_writes_nothing_past_the_record(make, field):
    """A field's own descriptor is read-only: every write goes through the record, which joins the
    collector once a field holds a value that can lead back to it, so a cycle closed by any write
    is freed."""
    finalised = []

    class Holder:
        def __del__(self):
            finalised.append(1)

    descriptor = getattr(type(make()), field)
    for _ in range(1000):
        record, holder = make(), Holder()
        kept = getattr(record, field)
        with pytest.raises(AttributeError, match="readonly attribute"):
            descriptor.__set__(record, holder)
        with pytest.raises(AttributeError, match="readonly attribute"):
            descriptor.__delete__(record)
        assert (getattr(record, field), gc.is_tracked(record)) == (kept, False)
        setattr(record, field, holder)
        holder.record = record
    del record, holder
    gc.collect()
    assert len(finalised) == 1000


@pytest.mark.parametrize("make, field", RECORDS.values(), ids=RECORDS.keys())
def test_a_value_the_record_lets_go_of_is_finalised_there_and_then(make, field):
    """Replaced, deleted, or freed with its record: the value's finaliser runs at once, and finds the
    record whole."""
    released = []

    class Noted:
        def __init__(self, how):
            self.how = how

        def __del__(self):
            released.append((self.how, getattr(record, field, "deleted") if record else None))

    record = make()
    setattr(record, field, Noted("replaced"))
    setattr(record, field, "x")
    assert released == [("replaced", "x")]
    setattr(record, field, Noted("deleted"))
    delattr(record, field)
    setattr(record, field, Noted("freed"))
    record = None
    assert released == [("replaced", "x"), ("deleted", "deleted"), ("freed", None)]
