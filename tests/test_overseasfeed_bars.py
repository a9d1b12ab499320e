"""OverseasFeed history bars over the simulated history-bar service: the request, the answer,
the count and range checks, and failures of the service."""
import datetime

import pytest

from korvane.core.error import Error
from sim.http import Reply
from sim.overseasfeed import bar, serve_bars
from fixtures.logs import logged_messages

UTC = datetime.timezone.utc
START = datetime.datetime(2024, 3, 1, 0, 0, tzinfo=UTC)
CONTRACT = ("CME", "ES", "202512", "F", "")  # exchange, symbol, ym, cp, strike


def log_lines():
    return logged_messages("overseasfeed")


@pytest.fixture
def bars(overseasfeed_session, http_sim):
    feed, sim = overseasfeed_session(technical_analysis_ip=http_sim.url)
    feed.errors = []
    feed.on_error = feed.errors.append
    return feed, http_sim


def fetch(feed, interval="D", start=START, end=START, count=5, productkind="1", contract=CONTRACT):
    return feed.get_history_bardata(interval, start, end, productkind, *contract, count)


def test_good_answer_and_request(bars):
    feed, web = bars
    serve_bars(web, [bar(1), bar(2)])
    end = START + datetime.timedelta(minutes=30)

    reply = fetch(feed, "1K", START, end, count=5)

    assert type(reply).__name__ == "BarDataResponse"
    assert (reply.ok, reply.error) == (True, "")
    first = reply.data[0]
    assert (first.productId, first.productkind, first.date, first.time) == ("CME|ES|202512|F|", "1", "20240301", "090001")
    assert (first.open, first.high, first.low, first.close, first.volume) == (5012.5, 5030.0, 4990.0, 5010.25, 1)
    request = web.requests[-1]
    assert request.path == "/Bar_fmarket"
    assert request.headers["X-API-KEY"] == "secret-token"
    assert request.query == {"interval": ["1K"], "fdate": [""], "ftime": ["1709251200"], "date": [""],
                             "time": ["1709253000"], "productkind": ["1"], "productid": ["CME|ES|202512|F|"],
                             "count": ["5"]}
    assert feed.errors == []
    feed.close()
    lines = log_lines()
    assert ("get_history_bardata -begin interval:1K, startdate:2024-03-01 00:00:00+00:00, enddate:"
            "2024-03-01 00:30:00+00:00, productkind:1, exchange:CME, symbol:ES, ym:202512, cp:F, strike: count:5") in lines
    assert any(line.startswith("get_history_bardata -response HttpResponse(ok=True") for line in lines)
    assert not any("secret-token" in line for line in lines)


def test_local_times_are_converted_to_epoch_seconds(bars):
    feed, web = bars
    serve_bars(web, [])
    start = datetime.datetime(2024, 3, 1, 0, 0)
    assert fetch(feed, "D", start, start + datetime.timedelta(days=1)).ok
    query = web.requests[-1].query
    assert query["ftime"] == [str(int(start.timestamp()))]
    assert query["time"] == [str(int(start.timestamp()) + 86400)]


@pytest.mark.parametrize(
    "count, served, returned, sent",
    [("100", 150, 100, "100"), (100, 150, 100, "100"), ("0", 3, 1, "0"), (2, 3, 2, "2"), ("007", 9, 7, "007"),
     ("5", 0, 0, "5")],
    ids=["text-100", "int-100", "zero-still-one", "integer", "leading-zeros", "empty"],
)
def test_bar_count(bars, count, served, returned, sent):
    feed, web = bars
    serve_bars(web, [bar(n) for n in range(served)])
    reply = fetch(feed, count=count)
    assert reply.ok and len(reply.data) == returned
    assert web.requests[-1].query["count"] == [sent]


DAY = datetime.timedelta(days=1)
MINUTE = datetime.timedelta(minutes=1)


@pytest.mark.parametrize(
    "interval, end, count, refusal",
    [
        ("D", START, 101, "查詢不可超過100筆"),
        ("D", START, -1, "查詢筆數請輸入數字"),
        ("D", START, "", "查詢筆數請輸入數字"),
        ("D", START, "1.5", "查詢筆數請輸入數字"),
        ("D", START, "ten", "查詢筆數請輸入數字"),
        ("D", START, True, "查詢筆數請輸入數字"),
        ("D", START + 100 * DAY + datetime.timedelta(hours=23), 5, None),
        ("D", START + 101 * DAY, 5, "查詢日K時指定的日期範圍超過100天"),
        ("1K", START + 100 * MINUTE, 5, None),
        ("1K", START + 100 * MINUTE + datetime.timedelta(seconds=1), 5, "查詢分K時指定的日期範圍超過100分鐘"),
        ("1K", START + 30 * DAY, 5, "查詢分K時指定的日期範圍超過100分鐘"),
        ("D", START + 30 * DAY, 5, None),
        ("D", START - 5 * DAY, 5, None),
    ],
    ids=["count-101", "count-negative", "count-empty", "count-real", "count-letters", "count-true",
         "days-100-and-23h", "days-101", "minutes-100", "minutes-100-and-1s", "minutes-30-days", "days-30",
         "end-before-start"],
)
def test_count_and_range_checks(bars, interval, end, count, refusal):
    feed, web = bars
    serve_bars(web, [])
    reply = fetch(feed, interval, START, end, count=count)
    if refusal is None:
        assert (reply.ok, reply.error, reply.data) == (True, "", [])
        assert feed.errors == []
    else:
        assert (reply.ok, reply.error, reply.data) == (False, refusal, None)
        assert feed.errors == [refusal]
        assert web.requests_to("/Bar_fmarket") == []
        feed.close()
        assert log_lines()[-1].startswith("get_history_bardata -begin ")


@pytest.mark.parametrize(
    "reply, error, report",
    [
        (Reply(status=500, body="server down"), "server down", "get_history_bardata -Error server down"),
        (Reply(json={"success": False, "message": "no such product"}), "no such product",
         "get_history_bardata -Error no such product"),
        (Reply(json={"success": False}), "'message'", "get_history_bardata -Exception 'message'"),
        (Reply(body="not json"), None, "get_history_bardata -Exception "),
        (Reply(json={"success": True, "data": [{"productId": "x"}]}), "'productkind'",
         "get_history_bardata -Exception 'productkind'"),
        (Reply(json={"success": True, "data": [dict(bar(1), open="n/a")]}), None, "get_history_bardata -Exception "),
    ],
    ids=["status-500", "success-false", "no-message", "not-json", "missing-key", "bad-number"],
)
@pytest.mark.parametrize("with_on_error", [True, False])
def test_service_failures(bars, reply, error, report, with_on_error):
    feed, web = bars
    if not with_on_error:
        feed.on_error = None
    web.route("GET", "/Bar_fmarket", reply)
    answer = fetch(feed)
    assert answer.ok is False and answer.data is None
    if error is not None:
        assert answer.error == error
    assert isinstance(answer.error, str)
    if with_on_error:
        assert len(feed.errors) == 1 and feed.errors[0].startswith(report)
    feed.close()
    assert log_lines()[-1].startswith(report)


def test_time_out(bars):
    feed, web = bars
    feed.technicalanalysisclient.timeout = 0.3
    web.route("GET", "/Bar_fmarket", Reply(json={"success": True, "data": []}, delay=2))
    answer = fetch(feed)
    assert (answer.ok, answer.error) == (False, "Timeout")
    assert feed.errors == ["get_history_bardata -Error Timeout"]


def test_query_values_are_percent_encoded(bars):
    feed, web = bars
    serve_bars(web, [])
    assert fetch(feed, contract=("CME", "ES&count=999", "202512", "F", "")).ok
    query = web.requests[-1].query
    assert (query["productid"], query["count"]) == (["CME|ES&count=999|202512|F|"], ["5"])


def test_not_permitted_writes_nothing(overseasfeed_session, http_sim):
    feed, _ = overseasfeed_session(auth_overseasfeed=False, technical_analysis_ip=http_sim.url)
    errors = []
    feed.on_error = errors.append
    assert (fetch(feed).ok, fetch(feed).error) == (False, Error.MSG011)
    assert errors == [Error.MSG011] * 2
    assert http_sim.requests_to("/Bar_fmarket") == []
    feed.close()
    assert not any(line.startswith("get_history_bardata") for line in log_lines())


@pytest.mark.parametrize("start, end, text", [
    (None, START, "startdate and enddate must be datetime objects, not NoneType and datetime"),
    ("2024-03-01", "2024-03-02", "startdate and enddate must be datetime objects, not str and str"),
    (datetime.date(2024, 3, 1), datetime.date(2024, 3, 2), "astimezone"),
    (START, datetime.datetime(2024, 3, 2), "can't subtract offset-naive and offset-aware datetimes"),
], ids=["none", "texts", "plain-date", "naive-and-aware"])
def test_dates_that_do_not_work_take_the_exception_path(bars, start, end, text):
    feed, web = bars
    serve_bars(web, [])
    answer = fetch(feed, start=start, end=end)
    assert answer.ok is False and text in answer.error
    assert feed.errors == ["get_history_bardata -Exception " + answer.error]
    assert web.requests == []


def test_without_history_client_answers_that_it_may_not_connect(overseasfeed_session):
    feed, _ = overseasfeed_session(connect=False)
    errors = []
    feed.on_error = errors.append
    answer = fetch(feed)
    assert (answer.ok, answer.error, answer.data) == (False, "不允許連線", None)
    assert errors == ["get_history_bardata -Error 不允許連線"]


def test_argument_count_is_checked(bars):
    feed, _ = bars
    with pytest.raises(TypeError):
        feed.get_history_bardata("D", START, START, "1", "CME", "ES", "202512", "F", "")
