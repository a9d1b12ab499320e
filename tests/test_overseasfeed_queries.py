"""OverseasFeed snapshot queries over the simulator: the request as the server receives it, the
answer of each kind, refusals, time-outs, and answers that belong to another request."""
import threading

import pytest

from korvane.core.error import Error
from korvane.core.tcpclient import QuoteSpec
from korvane.quote import overseasrecs
from korvane.quote.overseasrecs import FContract
from sim.overseasfeed import bid, contract, contract_of, high_low, implied, offer, open_close, settle, trade
from fixtures.logs import logged_messages
from fixtures.callbacks import raising_first_time
from fixtures.waiting import poll_until

# operation, reply type, record type, record piece maker, log stem
QUERIES = [
    ("query_tick_data_trade", "FTickDataTradeResponse", "FTickDataTrade", trade, "query_tickdatatrade"),
    ("query_tick_data_bid", "FTickDataBidResponse", "FTickDataBid", bid, "query_tickdatabid"),
    ("query_tick_data_offer", "FTickDataOfferResponse", "FTickDataOffer", offer, "query_tickdataoffer"),
    ("query_tick_data_implied", "FTickDataImpliedResponse", "FTickDataImplied", implied, "query_tickdataimplied"),
    ("query_tick_data_open_close", "FTickDataOpencloseResponse", "FTickDataOpenclose", open_close,
     "query_tickdataopenclose"),
    ("query_tick_data_high_low", "FTickDataHighLowResponse", "FTickDataHighLow", high_low, "query_tickdatahighlow"),
    ("query_tick_data_settle", "FTickDataSettleResponse", "FTickDataSettle", settle, "query_tickdatasettle"),
]
IDS = [q[0] for q in QUERIES]
ES = ("CME", "ES", "202512", "F", "")       # exchange, symbol, ym, cp, strike
NQ = ("CME", "NQ", "202603", "F", "")
ANSWERED_IN = 20    # seconds a query that gets its answer may wait: ample on a slow, loaded machine


def ask(feed, operation, key, **keywords):
    """Calls a query with the key's values in the query's own order (strike before cp)."""
    exchange, symbol, ym, cp, strike = key
    return getattr(feed, operation)(exchange, symbol, ym, strike, cp, **keywords)


def expected_record(record, key, piece):
    exchange, symbol, ym, cp, strike = key
    return getattr(overseasrecs, record)(FContract(exchange, symbol, ym, strike, cp, "4", "1"),
                                         piece().split(QuoteSpec.SPLIT_CODE))


def log_lines():
    return logged_messages("overseasfeed")


@pytest.mark.parametrize("operation, reply, record, piece, stem", QUERIES, ids=IDS)
def test_answer_and_request(overseasfeed_session, operation, reply, record, piece, stem):
    feed, sim = overseasfeed_session()
    errors = []
    feed.on_error = errors.append

    answer = feed.__getattribute__(operation)(exchange="CME", symbol="ES", ym="202512", strike="", cp="F")

    assert type(answer).__name__ == reply
    assert (answer.ok, answer.error) == (True, "")
    assert answer.data == expected_record(record, ES, piece)
    request = sim.queries()[-1]
    assert (request.userid, request.format, request.key) == ("tester", "PT", ES)
    assert errors == []
    feed.close()
    begin = f"{stem} exchangeCME symbolES ym202512 cpF strike"
    assert log_lines()[-2:] == [begin + "begin", begin + " response" + repr(answer.data)]


@pytest.mark.parametrize("operation, reply, record, piece, stem", QUERIES, ids=IDS)
def test_timeout_reports_its_own_stem(overseasfeed_session, operation, reply, record, piece, stem):
    feed, sim = overseasfeed_session()
    errors = []
    feed.on_error = errors.append
    feed.timeoutinterval = 0.2
    sim.silence(ES)

    answer = ask(feed, operation, ES)

    assert (answer.ok, answer.error, answer.data) == (False, "timeout", None)
    assert errors == [f"{stem} -timeout"]
    feed.close()
    assert log_lines()[-1] == f"{stem} -timeout"


def test_answer_without_the_kind_times_out(overseasfeed_session):
    feed, sim = overseasfeed_session()
    feed.timeoutinterval = 0.2
    sim.answer(ES, [trade(), settle()])
    assert ask(feed, "query_tick_data_bid", ES).error == "timeout"
    feed.timeoutinterval = ANSWERED_IN
    assert ask(feed, "query_tick_data_trade", ES).ok is True


@pytest.mark.parametrize(
    "state, expected, reported, logged",
    [
        ("never-started", Error.MSG011, [Error.MSG011], False),
        ("refused", Error.MSG011, [Error.MSG011], False),
        ("closed", Error.MSG011, [Error.MSG011], False),
        ("not-connected", Error.MSG014, [Error.MSG014], True),
        ("unknown-symbol", "無此商品權限", [], True),
    ],
)
def test_refusals(overseasfeed_session, state, expected, reported, logged):
    from korvane.quote.overseasfeed import OverseasFeed
    if state == "never-started":
        feed, sim = OverseasFeed(), None
    elif state == "refused":
        feed, sim = overseasfeed_session(auth_overseasfeed=False)
    elif state == "not-connected":
        feed, sim = overseasfeed_session(connect=False)
    else:
        feed, sim = overseasfeed_session()
    if state == "closed":
        feed.close()
    errors = []
    feed.on_error = errors.append
    key = ("CME", "E S", "202512", "F", "") if state == "unknown-symbol" else ES

    answer = ask(feed, "query_tick_data_trade", key)

    assert (answer.ok, answer.error, answer.data) == (False, expected, None)
    assert errors == reported
    if sim is not None:
        assert sim.queries() == []
    if state != "never-started":
        feed.close()
        lines = log_lines()
        assert [line for line in lines if line.startswith("query_tickdatatrade")] == \
            ([f"query_tickdatatrade exchangeCME symbol{key[1]} ym202512 cpF strikebegin"] if logged else [])


def test_answer_for_another_contract_is_never_this_querys_answer(overseasfeed_session):
    """A trade query's answer also holds a bid record; a later bid query for another contract
    must not get that record."""
    feed, sim = overseasfeed_session()
    assert ask(feed, "query_tick_data_trade", ES).ok is True

    answer = ask(feed, "query_tick_data_bid", NQ)

    assert answer.ok is True
    assert (answer.data.symbol, answer.data.ym) == ("NQ", "202603")
    assert feed.tickdatabid_queue.empty()


def test_late_answer_of_a_timed_out_query_is_discarded(overseasfeed_session):
    feed, sim = overseasfeed_session()
    feed.timeoutinterval = 0.2
    sim.silence(ES)
    assert ask(feed, "query_tick_data_trade", ES).error == "timeout"
    # ES's late answer reaches the feed while the NQ query waits, just before NQ's own
    sim.silence(NQ)
    sim.on(QuoteSpec.FHEAD_QUERY, lambda s, frame: [s.answer_frame(contract_of(ES), [trade(price="1.0")]),
                                                    s.answer_frame(contract_of(NQ), [trade(price="2.0")])])
    feed.timeoutinterval = ANSWERED_IN

    answer = ask(feed, "query_tick_data_trade", NQ)

    assert (answer.data.symbol, answer.data.lastprice) == ("NQ", 2.0)
    feed.close()
    assert any("discarded the answer" in line and "symbol='ES'" in line for line in log_lines())


def test_left_over_answer_is_cleared_before_the_request(overseasfeed_session):
    feed, sim = overseasfeed_session()
    assert ask(feed, "query_tick_data_trade", ES).ok is True   # leaves a queued ES bid record
    sim.answer(ES, [bid(base=6000)])

    answer = ask(feed, "query_tick_data_bid", ES)

    assert answer.data.BidDOM1Price == 6000.0


@pytest.mark.parametrize(
    "asked, answered, ok",
    [
        (("CME", "es", "202512", "f", ""), contract("CME", "ES", "202512", "", "F"), True),
        (("CME", "ES", "202512", "F", ""), contract("CME", "ES", "202512", " ", "F"), True),
        (("CME", "ES", "202512", "C", "4500"), contract("CME", "ES", "202512", "4600", "C"), False),
        (("CME", "ES", "202512", "F", ""), contract("CME", "ES", "202603", "", "F"), False),
    ],
    ids=["case", "blank-strike", "other-strike", "other-month"],
)
def test_answer_must_name_the_asked_contract(overseasfeed_session, asked, answered, ok):
    feed, sim = overseasfeed_session()
    feed.timeoutinterval = ANSWERED_IN if ok else 0.3
    sim.answer(asked, [trade()], as_contract=answered)
    answer = ask(feed, "query_tick_data_trade", asked)
    assert (answer.ok, answer.error) == ((True, "") if ok else (False, "timeout"))


def test_queries_of_one_kind_from_two_threads_get_their_own_answers(overseasfeed_session):
    feed, sim = overseasfeed_session()
    sim.answer(ES, [trade(price="1.0")], delay=0.3)
    sim.answer(NQ, [trade(price="2.0")])
    answers = {}

    def run(key):
        answers[key[1]] = ask(feed, "query_tick_data_trade", key)
    threads = [threading.Thread(target=run, args=(key,)) for key in (ES, NQ)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(ANSWERED_IN)

    assert {name: (a.ok, a.data.symbol, a.data.lastprice) for name, a in answers.items()} == \
        {"ES": (True, "ES", 1.0), "NQ": (True, "NQ", 2.0)}


class BrokenSocket:
    def sendall(self, data):
        raise OSError("broken pipe")


def test_failing_write_returns_the_exception(overseasfeed_session):
    feed, sim = overseasfeed_session()
    errors = []
    feed.on_error = errors.append
    client = feed._tcpclient

    class Client:
        connected = True
        socket = BrokenSocket()
    feed._tcpclient = Client()
    answer = ask(feed, "query_tick_data_settle", ES)
    feed._tcpclient = client

    assert answer.ok is False and isinstance(answer.error, OSError) and answer.data is None
    assert errors == ["query_tickdatasettle -Exception broken pipe"]


@pytest.mark.parametrize("field, value", [("strike", "1|2"), ("ym", "2025@12"), ("cp", "F\x01X")])
def test_separator_in_a_value_is_refused_not_sent(overseasfeed_session, field, value):
    feed, sim = overseasfeed_session()
    key = dict(zip(("exchange", "symbol", "ym", "cp", "strike"), ES))
    key[field] = value
    errors = []
    feed.on_error = errors.append
    answer = feed.query_tick_data_trade(**key)
    assert answer.ok is False and isinstance(answer.error, Exception)
    assert len(errors) == 1 and errors[0].startswith("query_tickdatatrade -Exception ")
    assert sim.queries() == []


def test_on_error_raising_in_a_guard_takes_the_exception_path(overseasfeed_session):
    feed, sim = overseasfeed_session(connect=False)
    calls = []

    on_error = raising_first_time(calls, RuntimeError("user fault"))
    feed.on_error = on_error
    answer = ask(feed, "query_tick_data_trade", ES)
    assert isinstance(answer.error, RuntimeError)
    assert calls == [Error.MSG014, "query_tickdatatrade -Exception user fault"]

    feed.on_error = lambda text: (_ for _ in ()).throw(RuntimeError("again"))
    with pytest.raises(RuntimeError, match="again"):
        ask(feed, "query_tick_data_trade", ES)


def test_numbers_reach_the_log_and_the_request_as_text(overseasfeed_session):
    feed, sim = overseasfeed_session()
    sim.answer(("CME", "ES", "202512", "C", "4500"), [trade()])
    answer = feed.query_tick_data_trade("CME", "ES", 202512, 4500, "C")
    assert answer.ok is True
    assert sim.queries()[-1].key == ("CME", "ES", "202512", "C", "4500")
    feed.close()
    assert "query_tickdatatrade exchangeCME symbolES ym202512 cpC strike4500begin" in log_lines()


def test_argument_errors_are_raised():
    from korvane.quote.overseasfeed import OverseasFeed
    feed = OverseasFeed()
    with pytest.raises(TypeError):
        feed.query_tick_data_trade("CME", "ES", "202512", "", "F", "extra")
    with pytest.raises(TypeError):
        feed.query_tick_data_trade("CME", "ES", "202512", "", productid="F")


def test_waiting_for_another_query_of_the_kind_counts_against_the_time_out(overseasfeed_session):
    feed, sim = overseasfeed_session()
    sim.silence(ES)
    feed.timeoutinterval = ANSWERED_IN
    answers = []
    first = threading.Thread(target=lambda: answers.append(ask(feed, "query_tick_data_trade", ES)))
    first.start()
    assert poll_until(lambda: len(sim.queries()) == 1, ANSWERED_IN)
    feed.timeoutinterval = 0.2
    # NQ would be answered at once: it stays unsent only if the wait for ES's query used up its time
    assert ask(feed, "query_tick_data_trade", NQ).error == "timeout"
    sim.send_raw(sim.answer_frame(contract_of(ES), [trade()]))   # ends the ES query's wait
    first.join(ANSWERED_IN)
    assert [(a.ok, a.data.symbol) for a in answers] == [(True, "ES")]
    assert [q.key for q in sim.queries()] == [ES]


@pytest.mark.parametrize("value, ok", [(1e300, True), (float("nan"), False), ("soon", False)],
                         ids=["huge", "nan", "text"])
def test_odd_time_out_values(overseasfeed_session, value, ok):
    feed, sim = overseasfeed_session()
    feed.timeoutinterval = value
    answer = ask(feed, "query_tick_data_trade", ES)
    assert answer.ok is ok
