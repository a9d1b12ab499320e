"""HomeFeed's incoming frames: pushes to the user's callbacks on the transport's thread, query
answers to the answer queues, and failures reported without losing the rest of a frame."""
import struct
import threading

import pytest

from korvane.core.tcpclient import QuoteSpec
from korvane.quote import homerecs
from sim.homefeed import before_trade, book, high_low, index, open_price, package, settle, trade
from fixtures.feeds import wait_for
from fixtures.logs import logged_messages

# code, callback, record type, detail
PUSHES = [
    ("21", "on_tick_data_trade", "DTickDataTrade", trade("TXFA4")),
    ("51", "on_tick_data_trade", "DTickDataTrade", trade("TXFB4")),
    ("X020", "on_tick_data_trade", "DTickDataTrade", trade("ABCDX1")),
    ("25", "on_tick_data_high_low", "DTickDataHighLow", high_low("TXFA4")),
    ("55", "on_tick_data_high_low", "DTickDataHighLow", high_low("TXFB4")),
    ("X021", "on_tick_data_high_low", "DTickDataHighLow", high_low("ABCDX1")),
    ("27", "on_tick_data_before_trade", "DTickDataBeforeTrade", before_trade("TXFA4")),
    ("57", "on_tick_data_before_trade", "DTickDataBeforeTrade", before_trade("TXFB4")),
    ("26", "on_tick_data_open", "DTickDataOpen", open_price("TXFA4")),
    ("56", "on_tick_data_open", "DTickDataOpen", open_price("TXFB4")),
    ("22", "on_tick_data_bid_offer", "DTickDataBidOffer", book("TXFA4")),
    ("52", "on_tick_data_bid_offer", "DTickDataBidOffer", book("TXFB4")),
    ("X080", "on_tick_data_bid_offer", "DTickDataBidOffer", book("ABCDX1")),
    ("28", "on_tick_data_before_bid_offer", "DTickDataBeforeBidOffer", book("TXFA4")),
    ("58", "on_tick_data_before_bid_offer", "DTickDataBeforeBidOffer", book("TXFB4")),
    ("15", "on_index_data", "DIndexData", index("TAIEX")),
    ("X060", "on_index_data", "DIndexData", index("ABCDX1")),
    ("33", "on_tick_data_settle", "DTickDataSettle", settle("TXFA4")),
    ("63", "on_tick_data_settle", "DTickDataSettle", settle("TXFB4")),
]
CALLBACKS = sorted({p[1] for p in PUSHES})


def log_lines():
    return logged_messages("homefeed")


class Recorder:
    """Callbacks that record (callback name, record, thread) for every call."""

    def __init__(self, feed, names=CALLBACKS):
        self.calls = []
        for name in names:
            setattr(feed, name, self._make(name))

    def _make(self, name):
        return lambda record: self.calls.append((name, record, threading.get_ident()))

    def wait(self, count):
        wait_for(lambda: len(self.calls) >= count)
        return self.calls


def test_every_kind_reaches_its_callback_on_the_transport_thread(homefeed_session):
    feed, sim = homefeed_session()
    recorder = Recorder(feed)
    sim.push(*[package(code, detail) for code, _, _, detail in PUSHES])
    calls = recorder.wait(len(PUSHES))
    assert [(name, record) for name, record, _ in calls] == \
        [(name, getattr(homerecs, record)(detail.split("@"))) for _, name, record, detail in PUSHES]
    threads = {thread for _, _, thread in calls}
    assert len(threads) == 1 and threading.get_ident() not in threads


def test_many_frames_of_many_packages_arrive_in_order(homefeed_session):
    feed, sim = homefeed_session()
    recorder = Recorder(feed, ["on_tick_data_trade"])
    for frame in range(50):
        sim.push(*[package("21", trade(f"P{frame}-{n}")) for n in range(40)])
    calls = recorder.wait(2000)
    assert [record.commodityid for _, record, _ in calls] == [f"P{f}-{n}" for f in range(50) for n in range(40)]


def test_a_large_frame_is_delivered_whole(homefeed_session):
    feed, sim = homefeed_session()
    recorder = Recorder(feed, ["on_tick_data_bid_offer"])
    sim.push(*[package("22", book(f"P{n}")) for n in range(3000)])  # well over 64 KiB
    calls = recorder.wait(3000)
    assert [record.commodityid for _, record, _ in calls] == [f"P{n}" for n in range(3000)]


def push(feed, body):
    """One push frame handed to the handler as the transport hands it over."""
    feed._tcpclient_on_message(frame_bytes(QuoteSpec.HEAD_REAL, body))


def frame_bytes(head, body):
    data = body.encode() if isinstance(body, str) else body
    return struct.pack(QuoteSpec.HEADER_FORMAT, head, b" " * 16, b"0", b"   ", b"    ", len(data)) + data


@pytest.fixture
def feed(homefeed_session):
    feed, sim = homefeed_session(connect=False)
    feed.errors = []
    feed.on_error = feed.errors.append
    return feed


@pytest.mark.parametrize("body, delivered", [
    ("21" + trade("A"), []),                                       # no "|": nothing at all
    ("lead|21" + trade("A"), ["A"]),
    ("21" + trade("LEAD") + "|21" + trade("A"), ["A"]),            # the leading piece is never read
    ("lead|21" + trade("A") + "|21END|51" + trade("B"), ["A", "B"]),  # end packages are skipped
    ("lead|X010" + trade("A") + "|20" + trade("B") + "|x020" + trade("C"), []),  # unknown codes
], ids=["no-bar", "one", "lead-ignored", "end-skipped", "unknown-codes"])
def test_push_packages(feed, body, delivered):
    recorder = Recorder(feed)
    push(feed, body)
    assert [record.commodityid for _, record, _ in recorder.calls] == delivered
    assert feed.errors == []


def test_a_kind_without_callback_builds_nothing(feed):
    recorder = Recorder(feed, ["on_index_data"])
    push(feed, "lead|21not@a@valid@trade|15" + index("TAIEX"))
    assert [name for name, _, _ in recorder.calls] == ["on_index_data"]
    assert feed.errors == []


def test_a_failing_package_is_reported_and_the_rest_delivered(feed):
    delivered = []
    feed.on_tick_data_trade = delivered.append
    feed.on_tick_data_high_low = lambda record: 1 / 0
    push(feed, "|".join(["lead", "21" + trade("A"), "25" + high_low("B"), "21" + trade("C"),
                         "21A@bad", "", "51" + trade("D")]))
    assert [r.commodityid for r in delivered] == ["A", "C", "D"]
    assert feed.errors == ["tcpclient_on_message -Exception division by zero",
                           "tcpclient_on_message -Exception DTickDataTrade: 8 fields expected, 2 received",
                           "tcpclient_on_message -Exception empty package"]
    feed.close()
    assert log_lines()[-3:] == feed.errors


def test_a_callback_set_during_a_frame_takes_effect_with_the_next_package(feed):
    indexes = []

    def on_trade(record):
        feed.on_index_data = indexes.append
    feed.on_tick_data_trade = on_trade
    push(feed, "lead|15" + index("BEFORE") + "|21" + trade("A") + "|15" + index("AFTER"))
    assert [r.index_kind for r in indexes] == ["AFTER"]


def test_a_callback_replaced_or_removed_after_use_is_read_again(feed):
    first, second = [], []
    feed.on_index_data = first.append
    push(feed, "lead|15" + index("ONE"))
    feed.on_index_data = second.append
    push(feed, "lead|15" + index("TWO"))
    del feed.on_index_data
    push(feed, "lead|15" + index("THREE"))
    assert [r.index_kind for r in first] == ["ONE"]
    assert [r.index_kind for r in second] == ["TWO"]
    assert feed.errors == []


def test_class_level_callbacks_are_used(feed, monkeypatch):
    from korvane.quote.homefeed import HomeFeed
    seen = []
    monkeypatch.setattr(HomeFeed, "on_tick_data_open", seen.append)
    push(feed, "lead|26" + open_price("A"))
    assert [r.commodityid for r in seen] == ["A"]


def test_records_come_from_the_classes_the_module_names_now(feed, monkeypatch):
    # Each record is made as the module's own code would make it: by the class its namespace
    # names, called with the package's field texts; a replaced __init__ is called too.
    from korvane.quote import homefeed as module
    made = []

    class Trade:
        def __init__(self, fields):
            made.append(("trade", fields))

    original_init = homerecs.DIndexData.__init__

    def counted_init(self, fields):
        made.append(("index", fields))
        original_init(self, fields)

    monkeypatch.setattr(module, "DTickDataTrade", Trade)
    monkeypatch.setattr(homerecs.DIndexData, "__init__", counted_init)
    recorder = Recorder(feed, ["on_tick_data_trade", "on_index_data"])
    push(feed, "lead|21" + trade("A") + "|15" + index("TAIEX") + "|21")
    answer(feed, "21" + trade("B"))
    answer(feed, "21END")
    assert made == [("trade", trade("A").split("@")), ("index", index("TAIEX").split("@")), ("trade", [""]),
                    ("trade", trade("B").split("@"))]
    assert [type(record) for _, record, _ in recorder.calls] == [Trade, homerecs.DIndexData, Trade]
    assert recorder.calls[1][1] == homerecs.DIndexData(index("TAIEX").split("@"))
    assert type(feed.i020_queue.get_nowait()) is Trade
    assert feed.errors == []


def test_an_on_error_that_raises_does_not_stop_the_frame(feed):
    delivered = []
    feed.on_error = lambda text: 1 / 0
    feed.on_tick_data_trade = delivered.append
    push(feed, "lead|21broken|21" + trade("A"))
    assert [r.commodityid for r in delivered] == ["A"]
    feed.close()
    assert "tcpclient_on_message -Exception division by zero" in log_lines()


@pytest.mark.parametrize("data, reported", [
    (b"QR short", "tcpclient_on_message -Exception frame of 8 bytes is shorter than its 30-byte header"),
    (frame_bytes(QuoteSpec.HEAD_REAL, b"lead|21\xff"), "tcpclient_on_message -Exception frame body is not valid UTF-8"),
    (frame_bytes(b"ZZ", b"\xc3\x28"), "tcpclient_on_message -Exception frame body is not valid UTF-8"),
    (frame_bytes(b"ZZ", "lead|21" + trade("A")), None),
    (frame_bytes(QuoteSpec.HEAD_QUERY, b""), "tcpclient_on_message -Exception empty query answer"),
], ids=["short", "bad-utf8", "bad-utf8-other-head", "other-head", "empty-answer"])
@pytest.mark.parametrize("with_on_error", [True, False], ids=["on_error", "no-on_error"])
def test_frame_failures(feed, data, reported, with_on_error):
    if not with_on_error:
        feed.on_error = None
    feed.on_tick_data_trade = feed.errors.append
    feed._tcpclient_on_message(data)
    assert feed.errors == ([reported] if reported and with_on_error else [])
    feed.close()
    assert (reported in log_lines()) if reported else True


def answer(feed, body):
    feed._tcpclient_on_message(frame_bytes(QuoteSpec.HEAD_QUERY, body))


@pytest.mark.parametrize("bodies, queue, expected", [
    (["21" + trade("A"), "21END"], "i020", ["A"]),
    (["25" + high_low("A"), "25" + high_low("B"), "55END"], "i021", ["B"]),
    (["26END"], "i023", [None]),
    (["X020" + trade("X"), "51END"], "i020", ["X"]),
    (["15" + index("T"), "X060END", "15END"], "i060", ["T", None]),
    (["33" + settle("S"), "63END"], "i072", ["S"]),
    (["X010" + trade("A"), "X010END", "20END"], "i020", []),
], ids=["trade", "last-wins", "end-only", "x-and-numeric-share", "slot-emptied", "settle", "unknown"])
def test_query_answers(feed, bodies, queue, expected):
    for body in bodies:
        answer(feed, body)
    items = []
    while not getattr(feed, f"{queue}_queue").empty():
        items.append(getattr(feed, f"{queue}_queue").get_nowait())
    product = "index_kind" if queue == "i060" else "commodityid"
    assert [None if item is None else getattr(item, product) for item in items] == expected
    assert getattr(feed, f"{queue}_temp") is None
    assert feed.errors == []


def test_a_failed_answer_frame_keeps_the_slot(feed):
    answer(feed, "21" + trade("A"))
    answer(feed, "21broken")
    answer(feed, "21END")
    assert feed.i020_queue.get_nowait().commodityid == "A"
    assert feed.errors == ["tcpclient_on_message -Exception DTickDataTrade: 8 fields expected, 1 received"]


def test_pushes_never_touch_the_answer_slots(feed):
    feed.on_tick_data_trade = lambda record: None
    push(feed, "lead|21" + trade("A") + "|21END")
    assert feed.i020_temp is None and feed.i020_queue.empty()


def test_a_malformed_number_is_reported_and_its_package_not_delivered(feed):
    # Every number is read on arrival, pushed or answered: the rest of the frame still goes out.
    delivered = []
    feed.on_tick_data_trade = lambda record: delivered.append((record.commodityid, record.matchprice))
    push(feed, "lead|21" + trade("A", price="17250.5") + "|21" + trade("B", price="12x") +
         "|21" + trade("C", price="17251"))
    assert delivered == [("A", 17250.5), ("C", 17251.0)]
    assert feed.errors == ["tcpclient_on_message -Exception DTickDataTrade.matchprice: not a number: '12x'"]
    answer(feed, "21" + trade("B", price="12x"))
    answer(feed, "21END")
    assert feed.i020_queue.get_nowait() is None
    assert feed.errors[-1] == "tcpclient_on_message -Exception DTickDataTrade.matchprice: not a number: '12x'"


def test_recurring_long_and_wide_texts_keep_their_values(feed):
    codes = ["TXFA4", "台指期", "TXFA4", "X" * 16, "X" * 17, "TXFB4", "台指期", "X" * 16]
    recorder = Recorder(feed, ["on_tick_data_bid_offer"])
    push(feed, "lead|" + "|".join("22" + book(code) for code in codes))
    assert [record.commodityid for _, record, _ in recorder.calls] == codes
