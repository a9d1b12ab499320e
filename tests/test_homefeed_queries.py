"""HomeFeed snapshot queries over the simulator: requests as the server receives them, answers,
refusals, time-outs, and answers that belong to another query."""
import threading

import pytest

from korvane.core.common import Common
from korvane.core.error import Error
from korvane.core.tcpclient import QuoteSpec
from korvane.quote import homerecs
from sim.homefeed import ANSWER_CODES, before_trade, book, high_low, index, open_price, settle, trade
from sim.tcp import PATIENCE
from fixtures.callbacks import raising_first_time
from fixtures.logs import logged_messages
from fixtures.waiting import poll_until

# operation, request kind, X kind, reply type, record type, detail maker, log stem, response word
QUERIES = [
    ("query_tick_data_trade", "20", "X020", "DTickDataTradeResponse", "DTickDataTrade", trade,
     "query_tickdatatrade", " end response"),
    ("query_tick_data_high_low", "21", "X021", "DTickDataHighLowResponse", "DTickDataHighLow", high_low,
     "query_tickdatahighlow", " response"),
    ("query_tick_data_before_trade", "22", None, "DTickDataBeforeTradeResponse", "DTickDataBeforeTrade",
     before_trade, "query_tickdatabeforetrade", " response"),
    ("query_tick_data_open", "23", None, "DTickDataOpenResponse", "DTickDataOpen", open_price,
     "query_tickdataopen", " response"),
    ("query_index_data", "60", "X060", "DIndexDataResponse", "DIndexData", index, "query_indexdata", " response"),
    ("query_tick_data_bid_offer", "80", "X080", "DTickDataBidOfferResponse", "DTickDataBidOffer", book,
     "query_tickdatabidoffer", " response"),
    ("query_tick_data_before_bid_offer", "82", None, "DTickDataBeforeBidOfferResponse", "DTickDataBeforeBidOffer",
     book, "query_tickdatabeforebidoffer", " response"),
    ("query_tick_data_settle", "72", None, "DTickDataSettleResponse", "DTickDataSettle", settle,
     "query_tick_data_settle", " response"),
]
IDS = [q[0] for q in QUERIES]


def log_lines():
    return logged_messages("homefeed")


@pytest.mark.parametrize("productid", ["TXFA4", "ABCDX", "ABCDx1", "ABCDX1"])
@pytest.mark.parametrize("operation, kind, x_kind, reply, record, detail, stem, word", QUERIES, ids=IDS)
def test_answer_and_request(homefeed_session, operation, kind, x_kind, reply, record, detail, stem, word, productid):
    feed, sim = homefeed_session()
    errors = []
    feed.on_error = errors.append
    x_form = x_kind is not None and productid in ("ABCDx1", "ABCDX1")
    asked = x_kind if x_form else kind
    sim.answer(asked, productid, [detail(productid)])

    answer = getattr(feed, operation)(productid=productid)

    assert type(answer).__name__ == reply
    assert (answer.ok, answer.error) == (True, "")
    assert answer.data == getattr(homerecs, record)(detail(productid).split("@"))
    request = sim.queries()[-1]
    assert (request.userid, request.kind, request.productkind, request.productid, request.x_form) == \
        ("tester", asked, Common.get_productkind(productid), productid, x_form)
    assert errors == []
    feed.close()
    assert log_lines()[-2:] == [f"{stem} productid{productid} begin", f"{stem} productid{productid}{word}{answer.data!r}"]


@pytest.mark.parametrize("operation, kind, x_kind, reply, record, detail, stem, word", QUERIES, ids=IDS)
def test_end_marker_only(homefeed_session, operation, kind, x_kind, reply, record, detail, stem, word):
    feed, sim = homefeed_session()
    errors = []
    feed.on_error = errors.append
    sim.answer(kind, "TXFA4", [])
    answer = getattr(feed, operation)("TXFA4")
    accepted = operation == "query_tick_data_bid_offer"
    assert (answer.ok, answer.error, answer.data) == ((True, "", None) if accepted else (False, "查無資料", None))
    assert errors == []


@pytest.mark.parametrize("operation, kind, x_kind, reply, record, detail, stem, word", QUERIES, ids=IDS)
def test_timeout(homefeed_session, operation, kind, x_kind, reply, record, detail, stem, word):
    feed, sim = homefeed_session()
    errors = []
    feed.on_error = errors.append
    feed.timeoutinterval = 0.2
    sim.silence(kind, "TXFA4")
    answer = getattr(feed, operation)("TXFA4")
    assert (answer.ok, answer.error, answer.data) == (False, "timeout", None)
    assert errors == [f"{stem} -timeout"]
    feed.close()
    assert log_lines()[-1] == f"{stem} -timeout"


@pytest.mark.parametrize("state, refusal, sends, logged", [
    ("not-permitted", Error.MSG011, False, []),
    ("not-connected", Error.MSG014, False, ["query_tickdatatrade productidTXFA4 begin"]),
], ids=["not-permitted", "not-connected"])
@pytest.mark.parametrize("with_on_error", [True, False], ids=["on_error", "no-on_error"])
def test_refusals(homefeed_session, state, refusal, sends, logged, with_on_error):
    if state == "not-permitted":
        feed, sim = homefeed_session(auth_homefeed=False)
    else:
        feed, sim = homefeed_session(connect=False)
    errors = []
    if with_on_error:
        feed.on_error = errors.append
    feed.logger.log("mark")
    answer = feed.query_tick_data_trade("TXFA4")
    assert (answer.ok, answer.error, answer.data) == (False, refusal, None)
    assert errors == ([refusal] if with_on_error else [])
    assert sim.queries() == []
    feed.close()
    lines = log_lines()
    assert lines[lines.index("mark") + 1:] == logged


@pytest.mark.parametrize("state, refusal, logged", [
    ("not-permitted", Error.MSG011, []),
    ("not-connected", Error.MSG014, ["query_tickdatatrade productidTXFA4 begin"]),
], ids=["not-permitted", "not-connected"])
def test_an_on_error_raising_at_a_refusal_answers_its_exception(homefeed_session, state, refusal, logged):
    feed, sim = homefeed_session(auth_homefeed=state != "not-permitted", connect=state != "not-connected")
    failure = RuntimeError("user fault")
    calls = []
    feed.on_error = raising_first_time(calls, failure)
    feed.logger.log("mark")
    answer = feed.query_tick_data_trade("TXFA4")
    assert (answer.ok, answer.error, answer.data) == (False, failure, None)
    assert calls == [refusal, "query_tickdatatrade -Exception user fault"]
    feed.close()
    lines = logged_messages("homefeed")
    assert lines[lines.index("mark") + 1:] == logged + ["query_tickdatatrade -Exception user fault"]


def test_product_without_length_fails_with_the_exception_itself(homefeed_session):
    feed, sim = homefeed_session()
    errors = []
    feed.on_error = errors.append
    answer = feed.query_tick_data_trade(12345)
    assert answer.ok is False and isinstance(answer.error, TypeError) and answer.data is None
    assert errors == [f"query_tickdatatrade -Exception {answer.error}"]


def test_a_late_answer_is_never_returned_for_another_product(homefeed_session):
    feed, sim = homefeed_session()
    feed.timeoutinterval = 0.2
    sim.answer("20", "TXFA4", [trade("TXFA4")], delay=0.5)   # arrives while the next query waits
    sim.answer("20", "TXFB4", [trade("TXFB4")], delay=0.9)
    assert feed.query_tick_data_trade("TXFA4").error == "timeout"

    feed.timeoutinterval = PATIENCE
    answer = feed.query_tick_data_trade("TXFB4")
    assert answer.ok and answer.data.commodityid == "TXFB4"

    # An answer left on the queue from before is dropped before the request goes out.
    feed.i020_queue.put(homerecs.DTickDataTrade(trade("TXFA4").split("@")))
    sim.answer("20", "TXFC4", [trade("TXFC4")])
    assert feed.query_tick_data_trade("TXFC4").data.commodityid == "TXFC4"


def test_queries_of_one_kind_from_several_threads_each_get_their_own_product(homefeed_session):
    feed, sim = homefeed_session()
    products = [f"TXF{letter}4" for letter in "ABCDEF"]
    for n, product in enumerate(products):
        sim.answer("20", product, [trade(product)], delay=0.05 * (len(products) - n))
    answers = {}

    def ask(product):
        answers[product] = feed.query_tick_data_trade(product)
    threads = [threading.Thread(target=ask, args=(p,)) for p in products]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=PATIENCE)
    assert {p: (a.ok, a.data.commodityid) for p, a in answers.items()} == {p: (True, p) for p in products}


def test_timeout_interval_is_read_at_every_query(homefeed_session):
    feed, sim = homefeed_session()
    sim.answer("21", "TXFA4", [high_low("TXFA4")], delay=0.4)
    feed.timeoutinterval = 0.1
    assert feed.query_tick_data_high_low("TXFA4").error == "timeout"
    feed.timeoutinterval = PATIENCE
    assert feed.query_tick_data_high_low("TXFA4").ok


def test_waiting_for_an_earlier_query_of_the_kind_counts_against_the_time(homefeed_session):
    feed, sim = homefeed_session()
    sim.silence("80", "TXFA4")
    first_answers = []
    first = threading.Thread(target=lambda: first_answers.append(feed.query_tick_data_bid_offer("TXFA4")))
    first.start()
    assert poll_until(lambda: len(sim.queries()) == 1)
    feed.timeoutinterval = 0.2
    # TXFB4 would be answered at once: it stays unsent only if the wait for TXFA4's query used up its time
    assert feed.query_tick_data_bid_offer("TXFB4").error == "timeout"
    sim.send_raw(b"".join(sim.answer_frames(ANSWER_CODES["80"], [book("TXFA4")])))
    first.join(timeout=PATIENCE)
    assert [(a.ok, a.data.commodityid) for a in first_answers] == [(True, "TXFA4")]
    assert [q.productid for q in sim.queries()] == ["TXFA4"]


@pytest.mark.parametrize("interval", [1e30, float("inf"), 10**40], ids=["huge", "infinite", "huge-integer"])
def test_a_time_out_beyond_any_clock_still_waits_for_the_answer(homefeed_session, interval):
    feed, sim = homefeed_session()
    sim.answer("21", "TXFA4", [high_low("TXFA4")], delay=0.2)
    sim.answer("21", "TXFB4", [high_low("TXFB4")])
    feed.timeoutinterval = interval
    first = threading.Thread(target=feed.query_tick_data_high_low, args=("TXFA4",))
    first.start()
    assert poll_until(lambda: len(sim.queries()) == 1)
    answer = feed.query_tick_data_high_low("TXFB4")   # waits for the first query of the kind, then for its own
    first.join(timeout=PATIENCE)
    assert (answer.ok, answer.data.commodityid) == (True, "TXFB4")
