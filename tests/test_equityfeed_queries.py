"""EquityFeed snapshot queries over the simulator: the request as the server receives it, the answer
of each kind, refusals, time-outs, failures while sending, and answers that belong to another
request."""
import threading
import types

import pytest

from fixtures.equityfeed import equityfeed_log
from korvane.core.error import Error
from korvane.core.tcpclient import EquityFeedSpec
from korvane.quote import sdata
from sim.equityfeed import CODES, base, index, open_close, otc_base, package, tick
from sim.tcp import PATIENCE

# operation, request code, reply type, record type, package maker, item, log stem
QUERIES = [
    ("query_base_data", CODES.Data01, "BaseDataResponse", "BaseData", base, "2330", "query_base_data"),
    ("query_tick_data", CODES.Data06, "TickDataResponse", "TickData", tick, "2330", "query_tick_data"),
    ("query_tick_open_close", CODES.Data12, "TickDataOpenCloseResponse", "TickDataOpenClose", open_close, "2330",
     "query_tick_open_close"),
    ("query_otc_base_data", CODES.OTC_Data01, "OTCBaseDataResponse", "OTCBaseData", otc_base, "5483",
     "query_otc_base_data"),
    ("query_otc_tick_data", CODES.OTC_Data06, "TickDataResponse", "TickData", tick, "5483", "query_otc_tick_data"),
    ("query_otc_tick_open_close", CODES.OTC_Data11, "TickDataOpenCloseResponse", "TickDataOpenClose", open_close,
     "5483", "query_otc_tick_open_close"),
    ("query_index_data", CODES.Data10, "IndexDataResponse", "IndexData", index, "IX0001", "query_index_data"),
    ("query_otc_index_data", CODES.OTC_Data12, "IndexDataResponse", "IndexData", index, "IX0043", "query_index_data"),
]
IDS = [q[0] for q in QUERIES]


def record_of(record, text):
    return getattr(sdata, record)(text.split(EquityFeedSpec.SPLIT_CODE)[1:])


@pytest.mark.parametrize("operation, code, reply, record, maker, item, stem", QUERIES, ids=IDS)
def test_answer_and_request(equityfeed_session, operation, code, reply, record, maker, item, stem):
    feed, sim = equityfeed_session()
    errors = []
    feed.on_error = errors.append

    answer = getattr(feed, operation)(item=item)

    assert type(answer).__name__ == reply
    assert (answer.ok, answer.error) == (True, "")
    assert answer.data == record_of(record, maker(item, code=code))
    request = sim.queries()[-1]
    assert (request.head, request.userid, request.code, request.item) == \
        (EquityFeedSpec.HEAD_QUERY, "tester", code, item)
    assert errors == []
    feed.close()
    assert equityfeed_log()[-2:] == [f"{stem} item{item} begin", f"{stem} item{item}  response{answer.data!r}"]


@pytest.mark.parametrize("operation, code, reply, record, maker, item, stem", QUERIES, ids=IDS)
def test_timeout(equityfeed_session, operation, code, reply, record, maker, item, stem):
    feed, sim = equityfeed_session()
    errors = []
    feed.on_error = errors.append
    feed.timeoutinterval = 0.2
    sim.silence(code, item)

    answer = getattr(feed, operation)(item)

    assert (type(answer).__name__, answer.ok, answer.error, answer.data) == (reply, False, "timeout", None)
    assert errors == [f"{stem} -timeout"]
    feed.close()
    assert equityfeed_log()[-1] == f"{stem} -timeout"


@pytest.mark.parametrize(
    "state, expected, logged",
    [
        ("never-started", Error.MSG011, False),
        ("refused", Error.MSG011, False),
        ("closed", Error.MSG011, False),
        ("not-connected", Error.MSG014, True),
    ],
)
@pytest.mark.parametrize("with_on_error", [True, False])
def test_refusals(equityfeed_session, state, expected, logged, with_on_error):
    from korvane.quote.equityfeed import EquityFeed
    if state == "never-started":
        feed, sim = EquityFeed(), None
    elif state == "refused":
        feed, sim = equityfeed_session(auth_equityfeed=False)
    elif state == "not-connected":
        feed, sim = equityfeed_session(connect=False)
    else:
        feed, sim = equityfeed_session()
        feed.close()
    errors = []
    if with_on_error:
        feed.on_error = errors.append

    answer = feed.query_tick_data("2330")

    assert (answer.ok, answer.error, answer.data) == (False, expected, None)
    assert errors == ([expected] if with_on_error else [])
    if sim is not None:
        assert sim.queries() == []
    if state != "never-started":
        feed.close()
        assert [line for line in equityfeed_log() if line.startswith("query_")] == \
            (["query_tick_data item2330 begin"] if logged else [])


class FailingSocket:
    def sendall(self, frame):
        raise OSError("broken pipe")


def test_send_failure_returns_the_exception(equityfeed_session):
    feed, sim = equityfeed_session()
    errors = []
    feed.on_error = errors.append
    client = feed._tcpclient
    feed._tcpclient = types.SimpleNamespace(connected=True, socket=FailingSocket(), close=client.close)

    answer = feed.query_base_data("2330")

    assert (answer.ok, answer.data) == (False, None)
    assert isinstance(answer.error, OSError) and str(answer.error) == "broken pipe"
    assert errors == ["query_base_data -Exception broken pipe"]
    feed.close()
    assert equityfeed_log()[-1] == "query_base_data -Exception broken pipe"


def test_refused_item_goes_the_exception_path(equityfeed_session):
    """The request builder refuses an item holding a separator; nothing is sent."""
    feed, sim = equityfeed_session()
    answer = feed.query_index_data("IX0001|6")
    assert (answer.ok, answer.data) == (False, None)
    assert isinstance(answer.error, ValueError)
    assert sim.queries() == []


@pytest.mark.parametrize("refusal", ["refused", "not-connected"])
def test_on_error_raising_on_a_refusal(equityfeed_session, refusal):
    """A failing report takes the exception path; when that report fails too, the caller sees it."""
    feed, sim = equityfeed_session(connect=False, auth_equityfeed=refusal != "refused")
    calls = []

    def on_error(text):
        calls.append(text)
        raise RuntimeError(f"user fault {len(calls)}")
    feed.on_error = on_error

    with pytest.raises(RuntimeError, match="user fault 2"):
        feed.query_base_data("2330")
    code = Error.MSG011 if refusal == "refused" else Error.MSG014
    assert calls == [code, "query_base_data -Exception user fault 1"]


@pytest.mark.parametrize("item, logged", [(2330, "2330"), (b"2330", "b'2330'"), (bytearray(b"2330"), "bytearray(b'2330')")],
                         ids=["number", "bytes", "bytearray"])
def test_item_that_is_no_text_is_sent_as_the_builder_takes_it(equityfeed_session, item, logged):
    """Its answer is its own: the item is compared as the request carried it, not as its text form."""
    feed, sim = equityfeed_session()
    feed.timeoutinterval = PATIENCE
    answer = feed.query_base_data(item)
    assert (answer.ok, answer.error) == (True, "")
    assert answer.data.stock_code == sim.queries()[-1].item == "2330"
    feed.close()
    assert equityfeed_log()[-2] == f"query_base_data item{logged} begin"


def test_answer_without_data_is_returned(equityfeed_session):
    feed, sim = equityfeed_session()
    sim.answer(CODES.Data10, "IX9999", [CODES.Data10])
    answer = feed.query_index_data("IX9999")
    assert (answer.ok, answer.error, answer.data) == (True, "", sdata.IndexData([]))


@pytest.mark.parametrize("arguments", [(), ("2330", "2317")], ids=["none", "two"])
def test_wrong_argument_count(equityfeed_session, arguments):
    feed, sim = equityfeed_session()
    with pytest.raises(TypeError):
        feed.query_base_data(*arguments)
    assert sim.queries() == []


def test_answer_for_another_item_is_never_this_querys_answer(equityfeed_session):
    """A late answer of a timed-out query arrives while the next query waits: it is dropped."""
    feed, sim = equityfeed_session()
    feed.timeoutinterval = 0.2
    sim.silence(CODES.Data06, "2330")
    assert feed.query_tick_data("2330").error == "timeout"
    # The next query's request is answered with the late answer first, then with its own.
    late, own = tick("2330", price="1.0"), tick("5483", price="2.0", code=CODES.OTC_Data06)
    sim.silence(CODES.OTC_Data06, "5483")
    sim.on(EquityFeedSpec.HEAD_QUERY, lambda sim, frame: [sim.build(EquityFeedSpec.HEAD_REPLY, late),
                                                          sim.build(EquityFeedSpec.HEAD_REPLY, own)])
    feed.timeoutinterval = PATIENCE

    answer = feed.query_otc_tick_data("5483")

    assert (answer.ok, answer.data.stock_code, answer.data.trade_price) == (True, "5483", 2.0)
    feed.close()
    assert any("discarded the answer TickData(stock_code='2330'" in line for line in equityfeed_log())


def test_left_over_answer_is_cleared_before_the_request(equityfeed_session):
    """A reply of two packages leaves one queued; the next query on that queue gets its own answer."""
    feed, sim = equityfeed_session()
    sim.answer(CODES.Data10, "IX0001", [index("IX0001", "1.0"), index("IX0001", "2.0", code=CODES.OTC_Data12)])
    assert feed.query_index_data("IX0001").data.latest_index == 1.0
    sim.answer(CODES.Data10, "IX0001", [index("IX0001", "3.0")])

    assert feed.query_index_data("IX0001").data.latest_index == 3.0
    assert feed.index_data_queue.empty()


@pytest.mark.parametrize("named", ["ix0001", " IX0001  "], ids=["case", "blanks"])
def test_answer_names_the_item_loosely(equityfeed_session, named):
    feed, sim = equityfeed_session()
    sim.answer(CODES.Data10, "IX0001", [index(named)])
    assert feed.query_index_data("IX0001").ok is True


def test_listed_and_otc_queries_on_one_queue_get_their_own_answers(equityfeed_session):
    feed, sim = equityfeed_session()
    sim.answer(CODES.Data12, "2330", [open_close("2330", last="1.0")], delay=0.3)
    sim.answer(CODES.OTC_Data11, "5483", [open_close("5483", last="2.0", code=CODES.OTC_Data11)])
    answers = {}

    def run(operation, item):
        answers[item] = getattr(feed, operation)(item)
    threads = [threading.Thread(target=run, args=args)
               for args in (("query_tick_open_close", "2330"), ("query_otc_tick_open_close", "5483"))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(PATIENCE)

    assert {item: (a.ok, a.data.stock_code, a.data.last_trade_price) for item, a in answers.items()} == \
        {"2330": (True, "2330", 1.0), "5483": (True, "5483", 2.0)}


def test_wait_for_an_earlier_query_counts_against_the_time_out(equityfeed_session):
    feed, sim = equityfeed_session()
    sim.silence(CODES.Data01, "2330")
    first_answers = []
    first = threading.Thread(target=lambda: first_answers.append(feed.query_base_data("2330")))
    first.start()
    assert sim.wait_frame(EquityFeedSpec.HEAD_QUERY) is not None
    feed.timeoutinterval = 0.3

    answer = feed.query_base_data("2317")   # answered at once, were it sent
    sim.reply(base("2330"))
    first.join(PATIENCE)

    assert answer.error == "timeout"
    assert [(a.ok, a.data.stock_code) for a in first_answers] == [(True, "2330")]
    assert [q.item for q in sim.queries()] == ["2330"]
