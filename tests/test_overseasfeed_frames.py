"""OverseasFeed's message handler: snapshot answers collected per kind until their end mark,
pushed records handed to their callbacks, and frames that are malformed or fail on the way."""
import dataclasses
import struct
import threading

import pytest

from korvane.core.tcpclient import QuoteSpec, Raw
from korvane.quote import overseasrecs
from korvane.quote.overseasrecs import FContract
from sim.overseasfeed import (SEP, bid, contract, high_low, implied, offer, open_close, package, settle, trade)
from fixtures.logs import logged_messages

KINDS = [  # slot/queue stem, callback, record type, piece maker
    ("trade", "on_tick_data_trade", "FTickDataTrade", trade),
    ("bid", "on_tick_data_bid", "FTickDataBid", bid),
    ("offer", "on_tick_data_offer", "FTickDataOffer", offer),
    ("implied", "on_tick_data_implied", "FTickDataImplied", implied),
    ("highlow", "on_tick_data_high_low", "FTickDataHighLow", high_low),
    ("openclose", "on_tick_data_open_close", "FTickDataOpenclose", open_close),
    ("settle", "on_tick_data_settle", "FTickDataSettle", settle),
]
ES = contract("CME", "ES", "202512", "", "F")
NQ = contract("CME", "NQ", "202603", "21000", "C")


def frame(head, body):
    data = body.encode("utf-8") if isinstance(body, str) else body
    return struct.pack(QuoteSpec.HEADER_FORMAT, head, b" " * 16, b"0", b"   ", b"    ", len(data)) + data


def answer(*packages, lead="lead"):
    return frame(QuoteSpec.FHEAD_QUERY, "|".join([lead, *packages]))


def push(*packages, lead="lead"):
    return frame(QuoteSpec.FHEAD_REAL, "|".join([lead, *packages]))


def record(kind_name, contract_piece, piece):
    row = next(k for k in KINDS if k[0] == kind_name)
    return getattr(overseasrecs, row[2])(FContract(*contract_piece.split(SEP)), piece.split(SEP))


def queued(feed, kind_name):
    q = getattr(feed, f"tickdata{kind_name}_queue")
    items = []
    while not q.empty():
        items.append(q.get_nowait())
    return items


def log_lines():
    return logged_messages("overseasfeed")


@pytest.fixture
def feed(overseasfeed_session):
    feed, _ = overseasfeed_session(connect=False)
    feed.reports = []
    feed.on_error = feed.reports.append
    return feed


# ---------------------------------------------------------------- answers

@pytest.mark.parametrize(
    "frames, expected",
    [
        ([answer(package(ES, trade(), bid()), "PT0")], {"trade": [trade()], "bid": [bid()]}),
        ([answer(package(ES, trade())), answer("PT0")], {"trade": [trade()]}),
        ([answer(package(ES, trade(price="1")), package(ES, trade(price="2"))), answer("PT0")],
         {"trade": [trade(price="2")]}),
        ([answer(package(ES, *(k[3]() for k in KINDS)) + "|PT0")], {k[0]: [k[3]()] for k in KINDS}),
        ([answer("XY" + ES + "@" + settle(), "QT0whatever")], {"settle": [settle()]}),
        ([answer("PT0")], {}),
        ([answer(package(ES, "P9" + SEP + "1", "ZZ", offer()), "PT0")], {"offer": [offer()]}),
    ],
    ids=["one-package", "end-in-later-frame", "last-of-a-kind-wins", "all-kinds", "format-not-examined",
         "end-mark-alone", "unknown-pieces-skipped"],
)
def test_answer_records_wait_for_their_end_mark(feed, frames, expected):
    for data in frames:
        feed._tcpclient_on_message(data)
    for name, _, _, _ in KINDS:
        assert queued(feed, name) == [record(name, ES, p) for p in expected.get(name, [])], name
        assert getattr(feed, f"tickdata{name}_temp") is None
    assert feed.reports == []


def test_nothing_is_queued_before_the_end_mark(feed):
    feed._tcpclient_on_message(answer(package(ES, trade())))
    assert feed.tickdatatrade_queue.empty()
    assert feed.tickdatatrade_temp == record("trade", ES, trade())


def test_first_piece_holding_a_kind_code_is_a_record_too(feed):
    first = SEP.join(["P5", "5030", "4990", "", "F", "4", "1"])
    feed._tcpclient_on_message(answer("PT" + first, "PT0"))
    assert queued(feed, "highlow") == [record("highlow", first, first)]


@pytest.mark.parametrize(
    "data, report, queued_kinds",
    [
        (answer(package(ES, trade()), "PT0", "PT"), "answer package without detail", {"trade"}),
        # The refused record's failure is queued in its place, for the query of its kind to answer.
        (answer(package(ES, "P1" + SEP + "x"), package(NQ, bid()), "PT0"), "FTickDataTrade", {"trade", "bid"}),
        (answer("PT" + SEP.join(["CME", "ES"]), package(NQ, bid()), "PT0"), "contract piece has 2 fields", {"bid"}),
        # Its records cannot be read without their contract: the failure is queued for their kinds.
        (answer("PT" + SEP.join(["CME", "ES"]) + "@" + trade(), package(NQ, bid()), "PT0"),
         "contract piece has 2 fields", {"trade", "bid"}),
        (answer(package(ES, trade())).replace(b"lead", b"\xffead"), "can't decode", set()),
        (b"FQ" + b" " * 10, "shorter than its header", set()),
    ],
    ids=["empty-last-package", "refused-record", "short-contract", "short-contract-with-a-record", "not-utf8",
         "short-frame"],
)
def test_answer_failures_are_reported_and_the_rest_delivered(feed, data, report, queued_kinds):
    feed._tcpclient_on_message(data)
    assert len(feed.reports) == 1
    assert feed.reports[0].startswith("tcpclient_on_message -Exception ") and report in feed.reports[0]
    assert {name for name, *_ in KINDS if queued(feed, name)} == queued_kinds
    feed.close()
    assert log_lines()[-1] == feed.reports[0]


@pytest.mark.parametrize(
    "data",
    [frame(b"QQ", "lead|" + package(ES, trade())), frame(QuoteSpec.FHEAD_QUERY, "no separator"),
     frame(QuoteSpec.FHEAD_REAL, "")],
    ids=["other-head", "answer-without-packages", "empty-push"],
)
def test_frames_without_effect(feed, data):
    feed.on_tick_data_trade = feed.reports.append
    feed._tcpclient_on_message(data)
    feed._tcpclient_on_message(answer("PT0"))
    assert feed.reports == []
    assert all(queued(feed, name) == [] for name, *_ in KINDS)


# ---------------------------------------------------------------- pushes

def collect(feed, names=None):
    got = []
    for name, callback, _, _ in KINDS:
        if names is None or name in names:
            setattr(feed, callback, lambda r, name=name: got.append((name, r)))
    return got


def test_push_reaches_every_callback_in_order(feed):
    got = collect(feed)
    feed._tcpclient_on_message(push(package(ES, *(k[3]() for k in KINDS)), package(NQ, trade(price="7"))))
    assert got == [(name, record(name, ES, maker())) for name, _, _, maker in KINDS] + \
        [("trade", record("trade", NQ, trade(price="7")))]


def test_push_skips_kinds_without_callback_and_other_packages(feed):
    got = collect(feed, {"trade"})
    feed._tcpclient_on_message(push(package(ES, bid(), trade()), "QT" + ES + "@" + trade(), "PT" + Raw.END.decode(),
                                    "PT" + ES + "@" + "P2" + SEP + "broken"))
    assert got == [("trade", record("trade", ES, trade()))]
    assert feed.reports == []


def test_push_callback_that_raises_is_reported_and_later_records_still_arrive(feed):
    got = collect(feed)

    def failing(record):
        raise ValueError("user fault")
    feed.on_tick_data_bid = failing
    feed._tcpclient_on_message(push(package(ES, bid(), trade()), package(NQ, trade())))
    assert [(name, r.symbol) for name, r in got] == [("trade", "ES"), ("trade", "NQ")]
    assert feed.reports == ["tcpclient_on_message -Exception user fault"]


@pytest.mark.parametrize("with_callback", [True, False])
def test_push_with_short_contract_is_reported(feed, with_callback):
    got = collect(feed) if with_callback else []
    feed._tcpclient_on_message(push("PT" + SEP.join(["CME", "ES", "202512"]) + "@" + trade(), package(NQ, trade())))
    assert len(feed.reports) == 1 and "contract piece has 3 fields" in feed.reports[0]
    assert [(n, r.symbol) for n, r in got] == ([("trade", "NQ")] if with_callback else [])


def test_on_error_that_raises_does_not_stop_the_frame(feed):
    got = collect(feed, {"trade"})
    feed.on_error = lambda text: (_ for _ in ()).throw(RuntimeError("on_error fault"))
    feed._tcpclient_on_message(push("PT" + SEP.join(["CME"]), package(NQ, trade())))
    assert [r.symbol for _, r in got] == ["NQ"]
    feed.close()
    assert "tcpclient_on_message -Exception on_error fault" in log_lines()


def test_without_on_error_only_the_log_line(feed):
    feed.on_error = None
    feed._tcpclient_on_message(answer("PT"))
    feed.close()
    assert log_lines()[-1] == "tcpclient_on_message -Exception answer package without detail"


def test_message_may_be_passed_by_keyword_only_as_message(feed):
    feed._tcpclient_on_message(message=answer(package(ES, trade()), "PT0"))
    assert len(queued(feed, "trade")) == 1
    with pytest.raises(TypeError):
        feed._tcpclient_on_message(answer("PT0"), None)


def test_large_push_frame(feed):
    got = collect(feed, {"trade"})
    packages = [package(ES, trade(total=str(i))) for i in range(5000)]
    data = push(*packages)
    assert len(data) > 64 * 1024
    feed._tcpclient_on_message(data)
    assert [r.total for _, r in got] == list(range(5000))


def test_pushes_over_the_wire_run_on_the_transport_thread(overseasfeed_session):
    from fixtures.feeds import wait_for
    feed, sim = overseasfeed_session()
    seen = []
    feed.on_tick_data_settle = lambda r: seen.append((r, threading.current_thread()))
    sim.push(package(ES, settle()))
    wait_for(lambda: seen)
    assert seen[0][0] == record("settle", ES, settle())
    assert seen[0][1] is not threading.main_thread()


# ---------------------------------------------------------------- records as their constructor makes them

@pytest.mark.parametrize(
    "total, price, volume, denominator",
    [
        ("120", "5012.25", "3", "4"),
        ("+7", "-0", "-2", "+0.5"),
        ("007", "007.50", "0", "100"),
        (" 12 ", "1e3", "1_000", " 4 "),
        ("", "  ", "", ""),
        ("٣", "٣.5", "123456789012345678901", "inf"),
    ],
    ids=["plain", "signs", "leading-zeros", "blanks-exponent-underscore", "empty", "other-digits-and-big"],
)
@pytest.mark.parametrize("route", ["push", "answer"])
def test_records_from_the_wire_equal_their_constructors(feed, route, total, price, volume, denominator):
    key = contract("CME", "ES", "202512", "", "F", denominator=denominator)
    piece = trade(total=total, price=price, volume=volume)
    got = collect(feed, {"trade"})
    if route == "push":
        feed._tcpclient_on_message(push(package(key, piece)))
        [(_, made)] = got
    else:
        feed._tcpclient_on_message(answer(package(key, piece), "PT0"))
        [made] = queued(feed, "trade")
    expected = record("trade", key, piece)
    assert type(made) is overseasrecs.FTickDataTrade
    assert repr(made) == repr(expected) and made == expected  # repr tells -0.0 from 0.0 and 3 from 3.0
    assert dataclasses.asdict(made) == dataclasses.asdict(expected)
    assert feed.reports == []


def test_prices_sharing_digits_keep_their_own_values(feed):
    # Recent prices are shared by their digits, scale and sign: each must still read as float() of its own text.
    texts = ["12.5", "125", "1.25", "-12.5", "12.50", "0.125", "125.0", "-0", "0", "12.5", "-1.25"]
    got = collect(feed, {"trade"})
    feed._tcpclient_on_message(push(*(package(ES, trade(price=text)) for text in texts)))
    assert [repr(r.lastprice) for _, r in got] == [repr(float(text)) for text in texts]


@pytest.mark.parametrize(
    "piece, denominator, refusal",
    [
        (trade(price="abc"), "4", "could not convert string to float: 'abc'"),
        (trade(total="1.5"), "4", "invalid literal for int() with base 10: '1.5'"),
        (trade(), "x", "could not convert string to float: 'x'"),
        (SEP.join(["P1", "1", "2.5"]), "4", "FTickDataTrade needs 5 fields, got 3"),
        ("P1", "4", "FTickDataTrade needs 5 fields, got 1"),
        ("P1" + SEP, "4", "FTickDataTrade needs 5 fields, got 2"),
    ],
    ids=["bad-price", "fraction-in-an-integer", "bad-display-value", "short", "code-alone", "code-and-separator"],
)
def test_refused_fields_are_reported_as_the_constructor_refuses_them(feed, piece, denominator, refusal):
    key = contract("CME", "ES", "202512", "", "F", denominator=denominator)
    got = collect(feed, {"trade"})
    feed._tcpclient_on_message(push(package(key, piece), package(NQ, trade())))
    assert feed.reports == ["tcpclient_on_message -Exception " + refusal]
    assert [r.symbol for _, r in got] == ["NQ"]


def test_records_and_keys_come_from_the_classes_the_module_names_now(feed, monkeypatch):
    from korvane.quote import overseasfeed as module
    made = []

    class Key(FContract):
        pass

    class Trade:
        def __init__(self, key, fields):
            made.append((type(key), fields))

    original_init = overseasrecs.FTickDataBid.__init__

    def counted_init(self, key, fields):
        made.append(("bid", fields[0]))
        original_init(self, key, fields)

    monkeypatch.setattr(module, "FContract", Key)
    monkeypatch.setattr(module, "FTickDataTrade", Trade)
    monkeypatch.setattr(overseasrecs.FTickDataBid, "__init__", counted_init)
    got = collect(feed, {"trade", "bid"})
    feed._tcpclient_on_message(push(package(ES, trade(), bid())))
    assert made == [(Key, trade().split(SEP)), ("bid", "P2")]
    assert [type(r) for _, r in got] == [Trade, overseasrecs.FTickDataBid]
    assert got[1][1] == record("bid", ES, bid())
