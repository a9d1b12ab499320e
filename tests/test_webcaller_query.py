"""WebCaller.query: the function-code envelope and its return codes, against
the simulated function-code service over real sockets."""
import datetime
import json
import re

import pytest

from korvane.core import webcaller
from korvane.core.webcaller import HttpResponse, SystemCodeMapping, WebCaller, map_return_code_to_contents
from sim.http import Reply, envelope_answer
from sim.tcp import PATIENCE

RETURN_CODES = [
    ("0", "成功"), ("1", "查無資料"), ("2", "輸入格式錯誤"), ("3", "日期超過區間範圍"),
    ("700", "訊息平台錯誤"), ("701", "智慧單錯誤"), ("881", "AS400 連線失敗"), ("991", "驗章失敗"),
    ("992", "後臺連線失敗"), ("993", "DB連線錯誤"), ("998", "系統錯誤"), ("999", "WEB系統錯誤"),
]


def service(sim, systemcode=None, timeout=30):
    if systemcode is None:
        return WebCaller(sim.url, "/WS_GetJson")
    return WebCaller(sim.url, "/WS_GetJson", systemcode, timeout)


def test_envelope_as_it_arrives_on_the_wire(http_sim):
    http_sim.function("107", lambda request, body: [])
    before = datetime.datetime.now()
    service(http_sim).query("107", {"TAG0": "F000000", "TAG1": "1234567", "TAG2": "臺"})
    after = datetime.datetime.now()

    request = http_sim.requests_to("/WS_GetJson")[0]
    assert request.method == "POST"
    assert request.headers["Content-Type"] == "application/x-www-form-urlencoded"
    assert request.headers["Accept-Encoding"] == "gzip"
    assert request.body.isascii()
    form = request.form()
    assert list(form) == ["data"] and len(form["data"]) == 1
    text = form["data"][0]
    # The writer's default form: ", " and ": ", non-ASCII as \u escapes, member order kept.
    time_text = json.loads(text)["ROOT"]["HEAD"]["TIME"]
    assert text == ('{"ROOT": {"HEAD": {"TIME": "%s", "FUNCTION": "107", "SYSTEMCODE": "API", "RETURECODE": ""}, '
                    '"BODY": {"TAG0": "F000000", "TAG1": "1234567", "TAG2": "\\u81fa"}}}' % time_text)
    assert re.fullmatch(r"\d{9}", time_text)
    # Local time with milliseconds cut, not rounded.
    sent = datetime.datetime.combine(before.date(), datetime.datetime.strptime(time_text, "%H%M%S%f").time())
    assert before.replace(microsecond=before.microsecond // 1000 * 1000) <= sent <= after


@pytest.mark.parametrize("fucntion, request_body, systemcode", [
    ("103", {"b": 1, "a": [1, 2]}, "API"),
    (119, "plain text", "SYS"),
    ("120", None, ""),
])
def test_function_body_and_systemcode_travel_unchanged(http_sim, fucntion, request_body, systemcode):
    seen = []
    http_sim.function(str(fucntion), lambda request, body: seen.append(request.envelope()) or [])
    result = service(http_sim, systemcode=systemcode).query(fucntion, request_body)
    assert result.ok
    head = seen[0]["ROOT"]["HEAD"]
    assert (head["FUNCTION"], head["SYSTEMCODE"], head["RETURECODE"]) == (fucntion, systemcode, "")
    assert seen[0]["ROOT"]["BODY"] == request_body
    if isinstance(request_body, dict):
        assert list(seen[0]["ROOT"]["BODY"]) == list(request_body)


def test_systemcode_is_read_at_each_call(http_sim):
    seen = []
    http_sim.function("1", lambda request, body: seen.append(request.envelope()["ROOT"]["HEAD"]["SYSTEMCODE"]) or [])
    caller = service(http_sim)
    caller.query("1", {})
    caller.systemcode = "OTHER"
    caller.query("1", {})
    assert seen == ["API", "OTHER"]


ROWS = [{"TAG0": "2", "TAG1": "1", "TAG2": "F000000"}, {"TAG0": "2", "TAG1": "2", "TAG2": 12.5}]


@pytest.mark.parametrize("reply, expected", [
    (envelope_answer(data=ROWS), HttpResponse(True, 200, "", ROWS)),
    (envelope_answer(data=[]), HttpResponse(True, 200, "", [])),
    (envelope_answer(data=None), HttpResponse(True, 200, "", None)),
    (envelope_answer(returncode="1", body="查無此帳號資料"), HttpResponse(False, 200, "查無此帳號資料", None)),
    (envelope_answer(returncode="1", body={"MSG": "x", "CODE": 7}), HttpResponse(False, 200, {"MSG": "x", "CODE": 7}, None)),
    (envelope_answer(returncode="1", body=None), HttpResponse(False, 200, None, None)),
    (envelope_answer(returncode="881"), HttpResponse(False, 200, "AS400 連線失敗", None)),
    (envelope_answer(returncode="993"), HttpResponse(False, 200, "DB連線錯誤", None)),
    (envelope_answer(returncode="555"), HttpResponse(False, 200, "錯誤代碼555", None)),
    (envelope_answer(returncode=0, body="the body"), HttpResponse(False, 200, "the body", None)),
    (Reply(json={"ROOT": {"HEAD": {"RETURNCODE": "0"}, "BODY": {"DATA": ROWS}}}, gzip=True),
     HttpResponse(True, 200, "", ROWS)),
    (Reply(status=500, body="伺服器錯誤"), HttpResponse(False, 500, "伺服器錯誤", None)),
    (Reply(status=302, body=""), HttpResponse(False, 302, "HTTP status 302 with an empty answer", None)),
])
def test_outcomes(http_sim, reply, expected):
    http_sim.route("POST", "/WS_GetJson", reply)
    assert service(http_sim).query("107", {}) == expected


@pytest.mark.parametrize("reply, text", [
    (envelope_answer(returncode="0", body={}), "DATA"),           # success without DATA
    (envelope_answer(returncode="0"), "BODY"),                    # success without BODY
    (envelope_answer(returncode=0), "int"),                       # fallback text cannot be formed
    (Reply(body="<html><body>maintenance</body></html>"), ""),    # not JSON
    (Reply(json={"root": {}}), "ROOT"),
    (Reply(json={"ROOT": {"BODY": {}}}), "HEAD"),
    (Reply(json={"ROOT": {"HEAD": {}}}), "RETURNCODE"),
    (Reply(json={"ROOT": []}), ""),
    (Reply(json=[1, 2]), ""),
])
def test_malformed_answers_are_failures_without_status(http_sim, reply, text):
    http_sim.route("POST", "/WS_GetJson", reply)
    result = service(http_sim).query("107", {})
    assert (result.ok, result.statuscode, result.data) == (False, "", None)
    assert isinstance(result.errormessage, str) and text in result.errormessage


@pytest.mark.parametrize("fucntion, request_body", [("107", {"x": {1, 2}}), (object(), {})])
def test_unwritable_request_fails_before_sending(http_sim, fucntion, request_body):
    result = service(http_sim).query(fucntion, request_body)
    assert (result.ok, result.statuscode, result.data) == (False, "", None)
    assert "JSON serializable" in result.errormessage
    assert http_sim.requests == []


@pytest.mark.parametrize("url", [None, "closed"])
def test_unreachable_service(refused_url, url):
    if url == "closed":
        url = refused_url
    result = WebCaller(url, "/WS_GetJson", timeout=PATIENCE).query("107", {})
    assert (result.ok, result.statuscode, result.data) == (False, "", None)
    assert isinstance(result.errormessage, str) and result.errormessage


def test_return_code_table():
    assert [(row["SYSTEMCODE"], row["CONTENTS"]) for row in SystemCodeMapping] == RETURN_CODES
    assert all(list(row) == ["SYSTEMCODE", "CONTENTS"] for row in SystemCodeMapping)


@pytest.mark.parametrize("code, contents", RETURN_CODES + [
    ("555", "錯誤代碼555"), ("", "錯誤代碼"), ("00", "錯誤代碼00"),
    ("5\x005", "錯誤代碼5\x005"),     # joined whole, not cut at a NUL
    ("\udc80", "錯誤代碼\udc80"),     # any text joins, even one UTF-8 cannot carry
])
def test_map_return_code_to_contents(code, contents):
    assert map_return_code_to_contents(code) == contents
    assert map_return_code_to_contents(return_code=code) == contents


@pytest.mark.parametrize("code", [0, 881, None, 1.0])
def test_a_code_that_is_not_text_and_not_in_the_table_cannot_form_the_fallback(code):
    with pytest.raises(TypeError):
        map_return_code_to_contents(code)


def test_the_table_is_read_at_each_call(monkeypatch):
    monkeypatch.setattr(webcaller, "SystemCodeMapping", SystemCodeMapping + [{"SYSTEMCODE": 42, "CONTENTS": "其他"}])
    assert map_return_code_to_contents(42) == "其他"
    assert map_return_code_to_contents("1") == "查無資料"
