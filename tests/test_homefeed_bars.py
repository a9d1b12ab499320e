"""HomeFeed history bars over the simulated history-bar service."""
import datetime
import json

import pytest

from korvane.core.error import Error
from sim.http import Reply
from sim.homefeed import bar, serve_bars
from fixtures.logs import logged_messages

UTC8 = datetime.timezone(datetime.timedelta(hours=8))
START = datetime.datetime(2024, 1, 2, 9, 0, tzinfo=UTC8)


def log_lines():
    return logged_messages("homefeed")


@pytest.fixture
def bars(homefeed_session, http_sim):
    feed, sim = homefeed_session(technical_analysis_ip=http_sim.url)
    feed.errors = []
    feed.on_error = feed.errors.append
    return feed, http_sim


def test_good_answer(bars):
    feed, web = bars
    serve_bars(web, [bar(1), bar(2)])
    reply = feed.get_history_bardata("1K", START, START + datetime.timedelta(minutes=30), "1", "TXFA4", 5)
    assert (reply.ok, reply.error) == (True, "")
    first = reply.data[0]
    assert (first.productId, first.productkind, first.date, first.time) == ("TXFA4", "1", "20240102", "090001")
    assert (first.open, first.high, first.low, first.close, first.volume) == (17250.5, 17300.0, 17200.0, 17260.25, 1)
    request = web.requests[-1]
    assert request.path == "/Bar"
    assert request.headers["X-API-KEY"] == "secret-token"
    assert request.raw_path == ("/Bar?interval=1K&fdate=&ftime=1704157200&date=&time=1704159000"
                                "&productkind=1&productid=TXFA4&count=5")
    assert feed.errors == []
    feed.close()
    assert not any("secret-token" in line for line in log_lines())


@pytest.mark.parametrize("count, served, returned", [("100", 150, 100), ("0", 3, 1), (2, 3, 2), ("5", 0, 0)],
                         ids=["cut-at-count", "zero-still-one", "integer", "empty"])
def test_bar_count(bars, count, served, returned):
    feed, web = bars
    serve_bars(web, [bar(n) for n in range(served)])
    reply = feed.get_history_bardata("D", START, START, "1", "TXFA4", count)
    assert reply.ok and len(reply.data) == returned


def test_query_values_are_percent_encoded(bars):
    feed, web = bars
    serve_bars(web, [])
    assert feed.get_history_bardata("D", START, START, "1", "TXF&count=999", "5").ok
    query = web.requests[-1].query
    assert (query["productid"], query["count"]) == (["TXF&count=999"], ["5"])


@pytest.mark.parametrize("interval, span, count, refusal", [
    ("D", datetime.timedelta(days=1), "abc", "查詢筆數請輸入數字"),
    ("D", datetime.timedelta(days=1), "", "查詢筆數請輸入數字"),
    ("D", datetime.timedelta(days=1), "-1", "查詢筆數請輸入數字"),
    ("D", datetime.timedelta(days=1), "1.5", "查詢筆數請輸入數字"),
    ("D", datetime.timedelta(days=1), "101", "查詢不可超過100筆"),
    ("D", datetime.timedelta(days=101), "5", "查詢日K時指定的日期範圍超過100天"),
    ("1K", datetime.timedelta(minutes=100, seconds=1), "5", "查詢分K時指定的日期範圍超過100分鐘"),
    ("D", datetime.timedelta(days=100, hours=23), "5", None),
    ("1K", datetime.timedelta(minutes=100), "5", None),
    ("1K", datetime.timedelta(days=-5), "5", None),
], ids=["letters", "empty", "negative", "fraction", "over-100", "days", "minutes", "100-days-23-hours",
        "100-minutes", "negative-range"])
def test_refusals(bars, interval, span, count, refusal):
    feed, web = bars
    serve_bars(web, [])
    reply = feed.get_history_bardata(interval, START, START + span, "1", "TXFA4", count)
    if refusal is None:
        assert reply.ok and len(web.requests) == 1
        return
    assert (reply.ok, reply.error, reply.data) == (False, refusal, None)
    assert feed.errors == [refusal] and web.requests == []
    feed.close()
    assert [line for line in log_lines() if line.startswith("get_history_bardata")] == \
        [f"get_history_bardata -begin interval:{interval}, startdate:{START}, enddate:{START + span}, "
         f"productkind:1, productid:TXFA4, count:{count}"]


@pytest.mark.parametrize("interval, span, count, refusal", [
    ("D", datetime.timedelta(days=1), "abc", "查詢筆數請輸入數字"),
    ("D", datetime.timedelta(days=1), "101", "查詢不可超過100筆"),
    ("D", datetime.timedelta(days=101), "5", "查詢日K時指定的日期範圍超過100天"),
    ("1K", datetime.timedelta(minutes=101), "5", "查詢分K時指定的日期範圍超過100分鐘"),
], ids=["letters", "over-100", "days", "minutes"])
def test_an_on_error_raising_at_a_refusal_ends_in_the_guard(bars, interval, span, count, refusal):
    feed, web = bars
    failure = RuntimeError("forwarder failed")

    def on_error(text):
        feed.errors.append(text)
        if len(feed.errors) == 1:
            raise failure
    feed.on_error = on_error
    reply = feed.get_history_bardata(interval, START, START + span, "1", "TXFA4", count)
    assert (reply.ok, reply.error, reply.data) == (False, "forwarder failed", None)
    assert feed.errors == [refusal, "get_history_bardata -Exception forwarder failed"]
    feed.close()
    assert log_lines()[-1] == "get_history_bardata -Exception forwarder failed"


@pytest.mark.parametrize("reply, error, report", [
    (Reply(status=500, body="server down"), "server down", "get_history_bardata -Error server down"),
    (Reply(body="not json"), None, "get_history_bardata -Exception "),
    (Reply(json={"success": False, "message": "無權限"}), "無權限", "get_history_bardata -Error 無權限"),
    (Reply(json={"success": True, "data": [{"productId": "A"}]}), "'date'", "get_history_bardata -Exception 'date'"),
    (Reply(json={"success": True, "data": []}, delay=2), "Timeout", "get_history_bardata -Error Timeout"),
], ids=["non-200", "invalid-json", "refused-by-service", "missing-key", "timeout"])
def test_failed_requests(bars, reply, error, report):
    feed, web = bars
    feed.technicalanalysisclient.timeout = 0.5
    web.route("GET", "/Bar", reply)
    answer = feed.get_history_bardata("D", START, START, "1", "TXFA4", "5")
    assert answer.ok is False and answer.data is None
    if error is not None:
        assert answer.error == error
    assert len(feed.errors) == 1 and feed.errors[0].startswith(report)
    assert feed.errors[0] == report + (answer.error if report.endswith("Exception ") else "")
    feed.close()
    assert log_lines()[-1] == feed.errors[0]


def test_text_dates_are_refused_naming_the_arguments(bars):
    feed, web = bars
    serve_bars(web, [])
    reply = feed.get_history_bardata("D", "2024-01-02", "2024-01-03", "1", "TXFA4", "5")
    error = "startdate and enddate must be datetime objects, not str and str"
    assert (reply.ok, reply.error, reply.data) == (False, error, None)
    assert feed.errors == ["get_history_bardata -Exception " + error] and web.requests == []


def test_not_permitted(homefeed_session):
    feed, sim = homefeed_session(auth_homefeed=False)
    errors = []
    feed.on_error = errors.append
    reply = feed.get_history_bardata("D", START, START, "1", "TXFA4", 5)
    assert (reply.ok, reply.error, reply.data) == (False, Error.MSG011, None)
    assert errors == [Error.MSG011]
    feed.close()
    assert log_lines() == []


def test_session_without_history_client_answers_that_it_may_not_connect(homefeed_session):
    feed, sim = homefeed_session(connect=False)
    errors = []
    feed.on_error = errors.append
    reply = feed.get_history_bardata("D", START, START, "1", "TXFA4", 5)
    assert (reply.ok, reply.error, reply.data) == (False, "不允許連線", None)
    assert errors == ["get_history_bardata -Error 不允許連線"]


def test_naive_times_are_local(bars):
    feed, web = bars
    serve_bars(web, [])
    naive = datetime.datetime(2024, 1, 2, 9, 0)
    feed.get_history_bardata("D", naive, naive, "1", "TXFA4", "5")
    assert web.requests[-1].query["ftime"] == [str(int(naive.timestamp()))]
