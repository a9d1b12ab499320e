"""A pushed record its callback did not keep is filled again with the next package of its type,
in all three feeds: every callback still sees each package's own values, and records and values a
callback kept never change afterwards."""
import dataclasses
import os
import pathlib
import struct
import subprocess
import sys

import pytest

from korvane.core.tcpclient import EquityFeedSpec, QuoteSpec, Raw
from korvane.quote.equityfeed import EquityFeed
from korvane.quote.homefeed import HomeFeed
from korvane.quote.homerecs import DTickDataBidOffer
from korvane.quote.overseasfeed import OverseasFeed
from korvane.quote.overseasrecs import FTickDataBid
from korvane.quote.sdata import TickData
from sim.tcp import PATIENCE

SEP = QuoteSpec.SPLIT_CODE


def header(spec, head, body):
    return struct.pack(spec.HEADER_FORMAT, head, b" " * 16, b"0", b"   ", b"    ", len(body)) + body


def quantity(n, level):
    """Quantities past the shared small numbers, a different one in every package."""
    return 1024 + (n * 37 + level * 613) % 50000


# Each feed: (session, callback attribute, package n's wire text, package n's values, frame of packages).
def field_values(fields, chosen, n):
    """A value for each of `fields` in order: the chosen ones by name, any other a value of the field's
    type that differs from package to package."""
    makers = {str: lambda i: f"T{n}.{i}", int: lambda i: quantity(n, 100 + i), float: lambda i: 0.5 + n + i}
    return tuple(chosen[field.name] if field.name in chosen else makers[field_type(field)](i)
                 for i, field in enumerate(fields))


def field_type(field):
    """A record field's value type (its annotation may be the type or its name)."""
    return {"str": str, "int": int, "float": float}.get(field.type, field.type)


def wire_text(value):
    """A value as the feeds send it: a whole price without its point."""
    return str(int(value)) if isinstance(value, float) and value.is_integer() else str(value)


def wire_texts(fields, values, odd_field=None, odd=lambda text: text):
    """The values' texts, the one of field `odd_field` written by `odd`."""
    return [odd(wire_text(value)) if field.name == odd_field else wire_text(value)
            for field, value in zip(fields, values)]


def home_package(n, odd=False):
    chosen = {"commodityid": f"TX{n}"}
    for level in range(5):
        chosen.update({f"bp{level + 1}": float(17250 + 10 * n - level), f"bq{level + 1}": quantity(n, level),
                       f"sp{level + 1}": float(17251 + 10 * n + level), f"sq{level + 1}": quantity(n, 5 + level)})
    fields = dataclasses.fields(DTickDataBidOffer)
    values = field_values(fields, chosen, n)
    # A form only the general reader takes.
    texts = wire_texts(fields, values, "bq1" if odd else None, lambda text: f" {text} ")
    return "22" + "@".join(texts), values


def trade_package(n, odd=False):
    """A trade of n % 4 (price, quantity) pairs, so a list's length changes from one package to the next."""
    pairs = [(17250 + 10 * n + k + 0.5 * (k % 2), quantity(n, k)) for k in range(n % 4)]
    head = [f"TX{n}", "084500", f"{17250 + n}", str(quantity(n, 5)), str(quantity(n, 6)), "10", "12", "084500000"]
    texts = [v for price, size in pairs for v in (f"{price}", str(size))]
    if odd and texts:
        texts[1] = f"{texts[1]}.0"  # a form only the general reader takes
    elif odd:
        head[3] = f" {head[3]}"
    values = (f"TX{n}", "084500", float(17250 + n), quantity(n, 5), quantity(n, 6), 10, 12, "084500000",
              [price for price, _ in pairs], [size for _, size in pairs])
    return "21" + "@".join(head + texts), values


def foreign_package(n, odd=False, symbol=None):
    symbol = symbol or f"E{n}"
    contract = ["CME", symbol, "202512", "", "F", "4", "1"]
    contract_values = ("CME", symbol, "202512", "F", "", 4.0, 1.0)  # the record's first fields
    chosen = {}
    for level in range(10):
        chosen.update({f"BidDOM{level + 1}Price": 5000 + 10 * n - level + 0.25,
                       f"BidDOM{level + 1}Volume": quantity(n, level)})
    fields = dataclasses.fields(FTickDataBid)[len(contract_values):]
    values = field_values(fields, chosen, n)
    # A form only the general reader takes.
    texts = wire_texts(fields, values, "BidDOM1Price" if odd else None, lambda text: f"{float(text):e}")
    return "PT" + SEP.join(contract) + "@" + SEP.join(["P2"] + texts), contract_values + values


def stock_package(n, odd=False):
    price = 1050.5 + 10 * n
    chosen = {"stock_code": f"{2330 + n}", "match_time": "133000000000", "limit_up_down_note": "0",
              "status_note": "4", "cumulative_volume": quantity(n, 11), "trade_price": price,
              "trade_volume": quantity(n, 12)}
    for side, sign in (("bid", -1), ("ask", 1)):
        for level in range(1, 6):
            chosen[f"best_{side}_price_{level}"] = price + sign * level
            chosen[f"best_{side}_volume_{level}"] = quantity(n, sign * level)
    fields = dataclasses.fields(TickData)
    values = field_values(fields, chosen, n)
    # Read by the general reader.
    columns = wire_texts(fields, values, "best_bid_volume_1" if odd else None, lambda text: f"{text}.00")
    return EquityFeedSpec.SPLIT_CODE.join(["6"] + columns), values


def home_frame(packages):
    return header(QuoteSpec, QuoteSpec.HEAD_REAL, ("lead|" + "|".join(packages)).encode())


def foreign_frame(packages):
    return header(QuoteSpec, QuoteSpec.FHEAD_REAL, ("lead|" + "|".join(packages)).encode())


def stock_frame(packages):
    return header(EquityFeedSpec, EquityFeedSpec.HEAD_REAL, "|".join(packages).encode("cp950") + Raw.FRAME_TAIL)


FEEDS = {
    "domestic": (HomeFeed, "on_tick_data_bid_offer", home_package, home_frame),
    "domestic trade": (HomeFeed, "on_tick_data_trade", trade_package, home_frame),
    "foreign": (OverseasFeed, "on_tick_data_bid", foreign_package, foreign_frame),
    "stock": (EquityFeed, "on_tick_data", stock_package, stock_frame),
}


def values_of(record):
    return tuple(getattr(record, field.name) for field in dataclasses.fields(record))


@pytest.fixture(params=list(FEEDS))
def feed_session(request):
    """A session of each feed that reports nothing, with its callback attribute and package and frame makers."""
    session_type, callback, make_package, make_frame = FEEDS[request.param]
    session = session_type()
    session.errors = []
    session.on_error = session.errors.append
    yield session, callback, make_package, make_frame
    assert session.errors == []
    session.close()


@pytest.fixture
def feed(feed_session):
    session, callback, make_package, make_frame = feed_session

    def push(callback_function, numbers, odd=()):
        setattr(session, callback, callback_function)
        packages = [make_package(n, n in odd) for n in numbers]
        session._tcpclient_on_message(make_frame([text for text, _ in packages]))
        return [values for _, values in packages]

    return push


def test_each_package_delivers_its_own_values(feed):
    seen = []
    expected = feed(lambda record: seen.append(values_of(record)), range(40), odd={7, 8, 20})
    assert seen == expected
    # The same packages again, after records of the type were refilled many times.
    assert feed(lambda record: seen.append(values_of(record)), [3, 7, 3]) == seen[-3:]


def test_kept_records_and_kept_values_never_change(feed):
    kept_records, kept_values = [], []

    def keep_some(record):
        if len(kept_values) % 3 == 0:
            kept_records.append(record)
        kept_values.append(values_of(record))

    expected = feed(keep_some, range(30), odd={4})
    feed(lambda record: None, range(100, 130))  # refills after the kept ones
    assert kept_values == expected
    assert [values_of(record) for record in kept_records] == expected[::3]
    assert all(isinstance(value, type(want)) for values, wants in zip(kept_values, expected)
               for value, want in zip(values, wants))


def test_trade_lists_refilled_only_when_nothing_else_holds_them():
    """Trade records carry lists: a list the callback kept, alone or with its record, never changes
    afterwards, nor does one the callback changed and let go of reappear changed."""
    feed = HomeFeed()
    feed.errors = []
    feed.on_error = feed.errors.append
    seen, kept_lists, kept_records = [], [], []

    def callback(record):
        seen.append((record.commodityid, list(record.matchpricedata), list(record.matchqtydata)))
        n = len(seen)
        if n % 5 == 1:
            kept_lists.append((record.matchqtydata, list(record.matchqtydata)))
        elif n % 5 == 2:
            kept_records.append((record, list(record.matchpricedata), list(record.matchqtydata)))
        elif n % 5 == 3:
            record.matchpricedata.append("changed")
            record.matchqtydata.clear()

    packages = [trade_package(n) for n in list(range(12)) + [3, 7, 11] * 4]
    feed.on_tick_data_trade = callback
    feed._tcpclient_on_message(home_frame([text for text, _ in packages]))
    feed.close()
    assert feed.errors == []
    assert seen == [(values[0], values[-2], values[-1]) for _, values in packages]
    assert all(kept == copy for kept, copy in kept_lists)
    assert all((record.matchpricedata, record.matchqtydata) == (prices, sizes) for record, prices, sizes in kept_records)


# Trades whose callbacks leave an object whose finaliser empties the list it was given the id of
# (found through the collector, as any program can), run while the next trade refills its record.
REFILLED_WHILE_EMPTIED = """
import gc
from korvane.quote.homefeed import HomeFeed
from test_feed_record_reuse import book_package, home_frame, trade_package

class Emptier:
    __slots__ = ("target", "cycle")

    def __del__(self):
        for found in gc.get_objects():
            if id(found) == self.target:
                found.clear()

kept, prices = [], []
feed = HomeFeed()
feed.errors = []
feed.on_error = feed.errors.append
feed.on_tick_data_bid_offer = lambda record: kept.clear()
packages = [trade_package(n) for n in (2, 6, 10, 14, 2, 7, 11)]
"""
REFILLED_WHILE_EMPTIED_CASES = {
    # The callback puts the object into the quantities it keeps, and a book's callback lets them go:
    # held by the spare record alone, the list is refilled in place by the next trade, which lets go
    # of the object.
    "by the value the refill replaces": """
def on_trade(record):
    prices.append(list(record.matchpricedata))
    if record.matchqtydata:
        kept.append(record.matchqtydata)
        emptier = Emptier()
        emptier.target = id(record.matchqtydata)
        record.matchqtydata[0] = emptier

feed.on_tick_data_trade = on_trade
feed._tcpclient_on_message(home_frame([p for text, _ in packages for p in (text, book_package())]))
""",
    # A collection falls due as the refill makes two new lists; its finaliser reads every list the
    # collector knows, and finds none half-made (the collector is off inside the library's own work,
    # so the collection runs at the program's next bytecode).
    "by a collection that reads the lists being made": """
class Reader:
    __slots__ = ("cycle",)

    def __del__(self):
        for found in gc.get_objects():
            if type(found) is list:
                for item in found:
                    pass

drained = []

def on_trade(record):
    prices.append(list(record.matchpricedata))
    kept.append((record.matchpricedata, record.matchqtydata))  # the next trade makes two new lists
    drained.append([[] for _ in range(100)])  # no spare lists: each new one is allocated
    gc.collect()
    reader = Reader()  # the one young object: the second list's allocation runs a collection
    reader.cycle = reader

feed.on_tick_data_trade = on_trade
gc.set_threshold(2)
feed._tcpclient_on_message(home_frame([text for text, _ in packages]))
gc.set_threshold(700)
""",
}


@pytest.mark.parametrize("case", REFILLED_WHILE_EMPTIED_CASES)
def test_a_finaliser_run_while_a_record_is_refilled_finds_it_whole(case):
    script = REFILLED_WHILE_EMPTIED + REFILLED_WHILE_EMPTIED_CASES[case] + \
        "print(feed.errors, prices == [values[-2] for _, values in packages])\n"
    # Without the exposure check: its profile function makes a frame object per call, an allocation
    # that moves the collections these cases place.
    env = dict(os.environ, KORVANE_EXPOSURE_LOG="")
    done = subprocess.run([sys.executable, "-c", script], cwd=pathlib.Path(__file__).parent, capture_output=True,
                          text=True, timeout=PATIENCE * 6, env=env)
    assert (done.returncode, done.stdout) == (0, "[] True\n"), done.stderr[-2000:]


def copied(record):
    return tuple(list(value) if isinstance(value, list) else value for value in values_of(record))


@pytest.mark.parametrize("last_pair, error", [
    ("17250@x", "DTickDataTrade.matchqtydata: not a number: 'x'"),
    ("abc@1", "DTickDataTrade.matchpricedata: not a number: 'abc'"),
    ("17250@1@17250", "DTickDataTrade: price and quantity fields must come in pairs"),
], ids=["quantity", "price", "unpaired"])
def test_a_malformed_trade_among_refilled_ones_is_reported_and_the_rest_delivered(last_pair, error):
    feed = HomeFeed()
    feed.errors = []
    feed.on_error = feed.errors.append
    seen = []
    feed.on_tick_data_trade = lambda record: seen.append(copied(record))
    good = [trade_package(n) for n in (3, 7, 11)]
    # Package 7's three pairs with its last one replaced: the refilled record's lists fit it until that pair.
    malformed = good[1][0].rsplit("@", 2)[0] + "@" + last_pair
    feed._tcpclient_on_message(home_frame([good[0][0], good[1][0], malformed, good[2][0]]))
    feed.close()
    assert seen == [values for _, values in good]
    assert feed.errors == [f"tcpclient_on_message -Exception {error}"]


def book_package(bp1="17250", bq1="1", code="TXFA4"):
    """A domestic book whose product code and first bid price and quantity are the texts given."""
    return "22" + "@".join([code, bp1, "17249", "17248", "17247", "17246", bq1, "2", "3", "4", "5",
                            "17251", "17252", "17253", "17254", "17255", "6", "7", "8", "9", "10"])


class Price(float):
    pass


def set_field(name, value):
    return lambda record: setattr(record, name, value)


@pytest.mark.parametrize("field, first, change, then, want", [
    ("bp1", "0", None, "-0", -0.0),
    ("bp1", "-0", None, "0", 0.0),
    ("bp1", "17250", set_field("bp1", 17250), "17250", 17250.0),
    ("bp1", "17250", set_field("bp1", Price(17250)), "17250", 17250.0),
    ("bq1", "1", set_field("bq1", True), "1", 1),
    ("bq1", "1", set_field("bq1", 1.0), "1", 1),
    ("bq1", "5000", set_field("bq1", 5000.0), "5000", 5000),
    ("bq1", "-5", None, "5", 5),
    ("bq1", "5", None, "-5", -5),
    ("bq1", str(2 ** 30 + 5), None, "5", 5),
    ("bq1", "5", None, str(2 ** 30 + 5), 2 ** 30 + 5),
], ids=["0 then -0", "-0 then 0", "int set for a price", "float subclass set for a price", "True set for 1", "1.0 set for 1",
        "5000.0 set for 5000", "-5 then 5", "5 then -5", "two digits then one", "one digit then two"])
def test_a_refilled_field_keeps_only_the_very_value_of_its_new_text(field, first, change, then, want):
    """A refilled record keeps a value it holds when the next package gives that value: only a value
    of the same type and the same sign and digits, never one that merely compares equal."""
    feed = HomeFeed()
    feed.errors = []
    feed.on_error = feed.errors.append
    seen = []

    def callback(record):
        seen.append(getattr(record, field))
        if change and len(seen) == 1:
            change(record)

    feed.on_tick_data_bid_offer = callback
    feed._tcpclient_on_message(home_frame([book_package(**{field: first}), book_package(**{field: then})]))
    feed.close()
    assert feed.errors == []
    assert (type(seen[1]), repr(seen[1])) == (type(want), repr(want))


@pytest.mark.parametrize("length", range(1, 11))
def test_a_refilled_code_that_differs_in_one_byte_is_the_new_one(length):
    """A refilled record keeps the code it holds only when the next package's is the same text:
    codes of every length, each differing from the one before in one byte, wherever it stands."""
    feed = HomeFeed()
    feed.errors = []
    feed.on_error = feed.errors.append
    seen = []
    feed.on_tick_data_bid_offer = lambda record: seen.append(record.commodityid)
    base = "".join(chr(ord("A") + k) for k in range(length))
    codes = [code for at in range(length) for code in (base, base[:at] + "x" + base[at + 1:])]
    feed._tcpclient_on_message(home_frame([book_package(code=code) for code in codes]))
    feed.close()
    assert feed.errors == []
    assert seen == codes


@pytest.mark.parametrize("change", [
    set_field("symbol", "NQ"),
    set_field("display_denominator", 8.0),
    set_field("exchage", None),
    lambda record: delattr(record, "ym"),
], ids=["text", "number", "None", "deleted"])
def test_a_contract_value_a_callback_changed_is_read_again_from_the_next_package_of_that_contract(change):
    """Packages of one contract refill a record without reading its contract values again, unless a
    callback changed one of them on the record it let go of."""
    feed = OverseasFeed()
    feed.errors = []
    feed.on_error = feed.errors.append
    seen = []

    def callback(record):
        seen.append(values_of(record))
        if len(seen) == 2:
            change(record)

    packages = [foreign_package(n, symbol="ES") for n in range(4)]
    feed.on_tick_data_bid = callback
    feed._tcpclient_on_message(foreign_frame([text for text, _ in packages]))
    feed.close()
    assert feed.errors == []
    assert seen == [values for _, values in packages]
