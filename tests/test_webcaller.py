"""WebCaller's plain requests (post, get, connect_test) against the simulated
web services over real sockets."""
import dataclasses
import json
import threading

import pytest

from fixtures.certs import openssl
from korvane.core.webcaller import HttpAnswer, HttpResponse, WebCaller
from sim.http import HttpSim, Reply
from sim.tcp import PATIENCE


# --- HttpResponse ---------------------------------------------------------

def test_http_response_is_a_data_class_of_four_fields():
    assert [f.name for f in dataclasses.fields(HttpResponse)] == ["ok", "statuscode", "errormessage", "data"]
    record = HttpResponse(ok=False, statuscode="", errormessage="Timeout", data=None)
    assert record == HttpResponse(False, "", "Timeout", None)
    assert record != HttpResponse(False, "", "timeout", None)
    assert repr(record) == "HttpResponse(ok=False, statuscode='', errormessage='Timeout', data=None)"
    assert dataclasses.asdict(record) == {"ok": False, "statuscode": "", "errormessage": "Timeout", "data": None}
    record.ok = True  # a plain, mutable record
    assert record.ok is True
    with pytest.raises(TypeError):
        HttpResponse(True, 200, "")


class OwnRepr:
    def __repr__(self):
        return "<own>"


class RowList(list):
    def __repr__(self):
        return "RowList"


def self_holding_list():
    items = [1]
    items.append(items)
    return items


def self_holding_dict():
    row = {"k": 1}
    row["self"] = row
    return row


@pytest.mark.parametrize("data", [
    [], {}, [None, True, False, 0, -7, 2 ** 70, 1.0, 0.1, 1e22, 1e-7, -0.0, float("inf"), float("nan")],
    ["it's", 'say "hi"', 'both \' and "', "中文\x00\t\n", "\ud800"],
    json.loads('[{"TAG0": "1", "TAG1": 2.50, "TAG2": null, "TAG3": true, "TAG4": [1, {"a": "中"}]}]'),
    {1: 2.5, (1, 2): "t", "nested": {"x": {"y": {}}}},
    self_holding_list(), self_holding_dict(), [OwnRepr(), {OwnRepr(): OwnRepr()}], RowList([1]), [RowList([1])],
    # Rows longer than the writer's buffer, values of every kind crossing its ends.
    [{f"TAG{i}": v for i, v in enumerate(["x" * k, k, "臺指", k / 4, None, "it's", "a\\b\x7f"] * 4)} for k in range(40)],
    ["y" * 600, 2 ** 63 - 1, -2 ** 63, 2 ** 63, {"z" * 700: "w" * 513}],
], ids=lambda data: type(data).__name__)
def test_http_response_repr_writes_answer_values_as_python_does(data):
    assert repr(HttpResponse(True, 200, "", data)) == f"HttpResponse(ok=True, statuscode=200, errormessage='', data={data!r})"


def test_constructor_keeps_what_it_is_given_and_sends_nothing():
    caller = WebCaller(None, "/WS_GetJson")
    assert (caller.url, caller.path, caller.systemcode, caller.timeout) == (None, "/WS_GetJson", "API", 30)
    caller = WebCaller(url="http://x", path="", systemcode="SYS", timeout=5)
    assert (caller.url, caller.path, caller.systemcode, caller.timeout) == ("http://x", "", "SYS", 5)


# --- outcomes of post and get ---------------------------------------------

@pytest.mark.parametrize("reply, ok, status, errormessage", [
    (Reply(json={"a": 1}), True, 200, ""),
    (Reply(body="<html>not json</html>"), True, 200, ""),   # the caller judges the body
    (Reply(status=201, body="created"), False, 201, "created"),
    (Reply(status=204), False, 204, "HTTP status 204 with an empty answer"),
    (Reply(status=302, headers={"Location": "/elsewhere"}), False, 302, "HTTP status 302 with an empty answer"),
    (Reply(status=404), False, 404, "HTTP status 404 with an empty answer"),
    (Reply(status=404, body="找不到"), False, 404, "找不到"),
    (Reply(status=404, body=" "), False, 404, " "),
    (Reply(status=500, body="boom", gzip=True), False, 500, "boom"),
])
@pytest.mark.parametrize("method", ["POST", "GET"])
def test_status_outcomes(http_sim, method, reply, ok, status, errormessage):
    http_sim.route(method, "/api/x", reply)
    caller = WebCaller(http_sim.url + "/api", "/x")
    result = caller.post("", {}) if method == "POST" else caller.get("")
    assert (result.ok, result.statuscode, result.errormessage) == (ok, status, errormessage)
    assert type(result.statuscode) is int
    if ok:
        assert isinstance(result.data, HttpAnswer)
        assert result.data.status_code == 200
        assert result.data.content == reply.payload()[0]
        assert result.data.text == reply.payload()[0].decode("utf-8")
    else:
        assert result.data is None


LONG_TEXT = "".join(f"{i:08d}" for i in range(40_000))  # arrives in many pieces


@pytest.mark.parametrize("reply, text, content", [
    (Reply(json={"名稱": "臺指"}, gzip=True), '{"名稱": "臺指"}', '{"名稱": "臺指"}'.encode("utf-8")),
    (Reply(body=LONG_TEXT, content_type="text/plain"), LONG_TEXT, LONG_TEXT.encode()),
    # its announced length is the compressed one, far below what it decodes to
    (Reply(body=LONG_TEXT, content_type="text/plain", gzip=True), LONG_TEXT, LONG_TEXT.encode()),
    (Reply(body="臺指期".encode("big5"), content_type="text/plain; charset=Big5"), "臺指期", "臺指期".encode("big5")),
    (Reply(body=b"\xff\xfeok", content_type="text/plain"), "\ufffd\ufffdok", b"\xff\xfeok"),
    (Reply(body=b"ok", content_type="text/plain; charset=no-such-set"), "ok", b"ok"),
])
def test_answer_text_and_bytes(http_sim, reply, text, content):
    http_sim.route("GET", "/a", reply)
    answer = WebCaller(http_sim.url, "/a").get("").data
    assert (answer.text, answer.content) == (text, content)


@pytest.mark.parametrize("make_caller, expected_text", [
    (lambda sim, refused: WebCaller(None, ""), "url must be text"),
    (lambda sim, refused: WebCaller(sim.url, None), "path must be text"),
    (lambda sim, refused: WebCaller(refused, ""), "connect"),
    (lambda sim, refused: WebCaller("http://127.0.0.1:1", "", timeout="soon"), "timeout"),
    (lambda sim, refused: WebCaller("ftp://127.0.0.1/", ""), "ftp"),
])
@pytest.mark.parametrize("operation", ["post", "get"])
def test_failures_on_the_way_answer_their_text(http_sim, refused_url, make_caller, expected_text, operation):
    caller = make_caller(http_sim, refused_url)
    result = caller.post("", {}) if operation == "post" else caller.get("")
    assert (result.ok, result.statuscode, result.data) == (False, "", None)
    assert isinstance(result.errormessage, str) and expected_text.lower() in result.errormessage.lower()


@pytest.mark.parametrize("operation", ["post", "get", "query", "connect_test"])
def test_text_that_utf8_cannot_carry_is_a_failure_with_its_reason(http_sim, operation):
    bad = "\udc80"
    caller = WebCaller(bad if operation == "connect_test" else http_sim.url, bad if operation == "query" else "")
    result = {"post": lambda: caller.post(bad, {}), "get": lambda: caller.get("", token=bad),
              "query": lambda: caller.query("107", {}), "connect_test": caller.connect_test}[operation]()
    assert (result.ok, result.statuscode, result.data) == (False, "", None)
    assert "surrogate" in str(result.errormessage)
    assert http_sim.requests == []


def test_a_dropped_connection_is_a_failure_not_a_status(http_sim):
    http_sim.route("POST", "/drop", Reply(drop=True))
    result = WebCaller(http_sim.url, "/drop").post("", {})
    assert (result.ok, result.statuscode, result.data) == (False, "", None)
    assert result.errormessage


@pytest.mark.parametrize("operation", ["post", "get", "query", "connect_test"])
def test_timeout_is_its_own_outcome(http_sim, operation):
    for method, path in [("POST", "/slow"), ("GET", "/slow"), ("POST", "/WS_GetJson"), ("HEAD", "/")]:
        http_sim.route(method, path, Reply(delay=5, json={}))
    caller = WebCaller(http_sim.url, "/WS_GetJson" if operation == "query" else "/slow", timeout=0.3)
    result = {
        "post": lambda: caller.post("", {}),
        "get": lambda: caller.get(""),
        "query": lambda: caller.query("107", {}),
        "connect_test": caller.connect_test,
    }[operation]()
    assert result == HttpResponse(False, "", "Timeout", None)


@pytest.mark.parametrize("timeout", [1e300, 10 ** 12, 20.5])
def test_a_long_timeout_waits_for_a_slow_answer(http_sim, timeout):
    http_sim.route("GET", "/slow", Reply(delay=0.3, json={}))
    result = WebCaller(http_sim.url, "/slow", timeout=timeout).get("")
    assert (result.ok, result.statuscode) == (True, 200)


def test_unanswered_connection_times_out():
    # A listening socket whose backlog is never accepted: the client waits for an answer.
    import socket

    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        url = f"http://127.0.0.1:{listener.getsockname()[1]}"
        result = WebCaller(url, "", timeout=0.3).post("/x", {})
    assert result == HttpResponse(False, "", "Timeout", None)


# --- what goes on the wire ------------------------------------------------

@pytest.mark.parametrize("data, body", [
    ({"userid": "A123", "名字": "王"}, b'{"userid": "A123", "\\u540d\\u5b57": "\\u738b"}'),
    ("", b'""'),
    ([1, 2.5, None, True], b"[1, 2.5, null, true]"),
    ({"b": 1, "a": {"y": 2, "x": 3}}, b'{"b": 1, "a": {"y": 2, "x": 3}}'),   # mapping order kept
])
def test_post_sends_ascii_json_to_the_joined_address(http_sim, data, body):
    http_sim.route("POST", "/QZTR_webapi/login", Reply(json={}))
    result = WebCaller(http_sim.url + "/QZTR_webapi", "").post("/login", data)
    assert result.ok
    request = http_sim.requests_to("/QZTR_webapi/login")[0]
    assert request.body == body
    assert json.loads(request.body) == data
    assert request.headers["Content-Type"] == "application/json"
    assert request.headers["Accept-Encoding"] == "gzip"
    assert "X-API-KEY" not in request.headers


def test_addresses_are_joined_as_given(http_sim):
    http_sim.route("POST", "/basepath/route", Reply(json={}))
    WebCaller(http_sim.url + "/base", "path").post("/route", {})
    WebCaller(http_sim.url + "/base", "path/").post("/route", {})
    assert [r.raw_path for r in http_sim.requests] == ["/basepath/route", "/basepath//route"]


def test_unserialisable_data_fails_before_sending(http_sim):
    result = WebCaller(http_sim.url, "").post("/x", {"when": object()})
    assert (result.ok, result.statuscode, result.data) == (False, "", None)
    assert "JSON serializable" in result.errormessage
    assert http_sim.requests == []


@pytest.mark.parametrize("route, params, raw_path", [
    ("?productid=TXFG5&count=5", None, "/Bar?productid=TXFG5&count=5"),
    ("", {"a": "1", "b": "x y"}, "/Bar?a=1&b=x%20y"),
    ("?a=1", {"b": "2"}, "/Bar?a=1&b=2"),
    ("?", {"b": "2"}, "/Bar?b=2"),
    ("", {"productid": "NQ&count=999"}, "/Bar?productid=NQ%26count%3D999"),   # a value never adds a parameter
    ("", {"k": ["1", "2"], "skip": None, "n": 5}, "/Bar?k=1&k=2&n=5"),
    ("", {}, "/Bar"),
])
def test_get_query(http_sim, route, params, raw_path):
    http_sim.route("GET", "/Bar", Reply(json=[]))
    result = WebCaller(http_sim.url, "/Bar").get(route, params)
    assert result.ok
    request = http_sim.requests[0]
    assert request.raw_path == raw_path
    assert request.body == b""


class MadePairs:
    """A mapping whose items() pairs make each key and value anew when read: nothing else holds them."""

    def items(self):
        return [self]

    def __getitem__(self, index):
        return "".join(["key", "val"][index] * 3)


def test_get_query_of_pairs_that_make_their_items_anew(http_sim):
    http_sim.route("GET", "/Bar", Reply(json=[]))
    assert WebCaller(http_sim.url, "/Bar").get("", MadePairs()).ok
    assert http_sim.requests[0].raw_path == "/Bar?keykeykey=valvalval"


@pytest.mark.parametrize("token", ["", "secret-token-1"])
def test_get_sends_the_api_key_header_even_when_empty(http_sim, token):
    http_sim.route("GET", "/Bar", Reply(json=[]))
    WebCaller(http_sim.url, "/Bar").get("?a=1", token=token)
    headers = http_sim.requests[0].headers
    assert headers.get_all("X-API-KEY") == [token]
    assert headers["Content-Type"] == "application/json"
    assert headers["Accept-Encoding"] == "gzip"


@pytest.mark.parametrize("token", ["abc\r\nX-Forged: 1", "abc\nX-Forged: 1", "a\x00b"])
def test_a_token_that_would_forge_headers_is_refused_and_nothing_is_sent(http_sim, token):
    http_sim.route("GET", "/Bar", Reply(json=[]))
    result = WebCaller(http_sim.url, "/Bar").get("", token=token)
    assert (result.ok, result.statuscode, result.data) == (False, "", None)
    assert "X-Forged" not in result.errormessage and "abc" not in result.errormessage
    assert http_sim.requests == []


@pytest.mark.parametrize("route, params, token", [
    ("", None, "t" * 2_000_000),                   # a login that handed out an oversized token
    ("", {"productid": "N" * 2_000_000}, ""),
    ("?q=" + "x" * 2_000_000, None, ""),
])
def test_a_request_head_too_large_to_send_is_refused_with_its_size(http_sim, route, params, token):
    http_sim.route("GET", "/Bar", Reply(json=[]))
    result = WebCaller(http_sim.url, "/Bar").get(route, params, token)
    assert (result.ok, result.statuscode, result.data) == (False, "", None)
    assert "headers take" in result.errormessage and "more than the 1048576" in result.errormessage
    assert http_sim.requests == []


def test_unsafe_characters_in_a_route_cannot_break_the_request_line(http_sim):
    http_sim.route("GET", "/K54M", Reply(json=[]))
    result = WebCaller(http_sim.url, "").get("/K54M?kind_id=TX O\r\nX-Forged: 1")
    assert result.ok
    request = http_sim.requests[0]
    assert request.query == {"kind_id": ["TX O\r\nX-Forged: 1"]}
    assert "X-Forged" not in request.headers


# --- connect_test ---------------------------------------------------------

@pytest.mark.parametrize("suffix", ["", "/", "/WS_GetJson", "/a/b?c=d"])
def test_connect_test_sends_head_to_scheme_and_host_only(http_sim, suffix):
    result = WebCaller(http_sim.url + suffix, "/ignored").connect_test()
    assert result == HttpResponse(True, 200, "", None)
    request = http_sim.requests[0]
    assert (request.method, request.raw_path, request.body) == ("HEAD", "/", b"")


@pytest.mark.parametrize("status", [404, 500, 204])
def test_connect_test_other_status_never_carries_the_body(http_sim, status):
    http_sim.route("HEAD", "/", Reply(status=status, body="details"))
    assert WebCaller(http_sim.url, "").connect_test() == HttpResponse(False, status, "", None)


@pytest.mark.parametrize("url, kind", [
    (None, TypeError),
    ("127.0.0.1", ValueError),          # no "/" at all
    ("http:/127.0.0.1", ValueError),
    ("closed", ConnectionError),
    ("http://no-such-host.invalid", ConnectionError),
])
def test_connect_test_failure_is_the_error_object(refused_url, url, kind):
    if url == "closed":
        url = refused_url
    result = WebCaller(url, "", timeout=PATIENCE).connect_test()
    assert (result.ok, result.statuscode, result.data) == (False, "", None)
    assert isinstance(result.errormessage, kind)


def test_change_url_moves_every_operation(http_sim):
    with HttpSim() as other:
        for sim in (http_sim, other):
            sim.route("POST", "/svc/WS_GetJson", Reply(json={"ROOT": {"HEAD": {"RETURNCODE": "0"}, "BODY": {"DATA": []}}}))
            sim.route("POST", "/svc/WS_GetJson/p", Reply(json={}))
            sim.route("GET", "/svc/WS_GetJson/g", Reply(json={}))
        caller = WebCaller(http_sim.url + "/svc", "/WS_GetJson")
        assert caller.change_url(other.url + "/svc") is None
        assert caller.url == other.url + "/svc" and caller.path == "/WS_GetJson"
        results = [caller.connect_test(), caller.post("/p", {}), caller.get("/g"), caller.query("1", {})]
        assert all(r.ok for r in results)
        assert http_sim.requests == []
        assert [r.method for r in other.requests] == ["HEAD", "POST", "GET", "POST"]


# --- threads, the GIL and TLS ---------------------------------------------

def test_one_caller_serves_threads_at_once_without_holding_the_gil(http_sim):
    # The simulator runs in this process: it can only answer while requests wait without the GIL, and
    # each answer waits until all six requests are in, so requests served one at a time get none.
    everyone_in = threading.Barrier(6, timeout=10)

    def answer_when_all_arrived(request):
        everyone_in.wait()
        return {"ok": 1}

    http_sim.route("GET", "/together", answer_when_all_arrived)
    caller = WebCaller(http_sim.url, "/together", timeout=20)
    results = []
    threads = [threading.Thread(target=lambda: results.append(caller.get(""))) for _ in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=30)
    assert len(results) == 6 and all(r.ok for r in results)


@pytest.fixture(scope="module")
def untrusted_certificate(tmp_path_factory):
    folder = tmp_path_factory.mktemp("tls")
    key, cert = folder / "server.key", folder / "server.crt"
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
            "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1")
    return cert, key


@pytest.mark.parametrize("operation", ["post", "get", "query"])
def test_certificates_are_always_verified(untrusted_certificate, operation):
    with HttpSim(tls=untrusted_certificate) as sim:
        sim.route("POST", "/x", Reply(json={}))
        sim.route("GET", "/x", Reply(json={}))
        caller = WebCaller(sim.url, "/x" if operation != "query" else "/WS_GetJson", timeout=5)
        result = {"post": lambda: caller.post("", {}), "get": lambda: caller.get(""),
                  "query": lambda: caller.query("1", {})}[operation]()
        assert sim.url.startswith("https://")
        assert (result.ok, result.statuscode, result.data) == (False, "", None)
        assert "certificate" in result.errormessage.lower()
        assert sim.requests == []
