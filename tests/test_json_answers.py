"""JSON answers and request bodies: what the library reads from an answer is what
json.loads reads from it (values, types, key order, or the same error), and what it
writes is json.dumps's text. Answers come from the simulated services over real sockets:
as text through WebCaller.query, as bytes through the history-bar service."""
import datetime
import enum
import json

import pytest

from korvane.core.webcaller import WebCaller
from sim.http import Reply

# Values as the services may write them, each placed inside an answer.
SAMPLES = [
    b'{"a": 1, "b": [true, false, null], "c": {}, "d": []}',
    b' \t\n\r[ 1 ,\n{ "x" : "y" } ] \n',
    # ints: 64-bit bounds and beyond, of any size; floats as float() reads their text
    b'[0, -0, 9223372036854775807, -9223372036854775808, -9223372036854775809]',
    b'[18446744073709551615, 18446744073709551616, 123456789012345678901234567890]',
    b"[" + b"9" * 400 + b", -" + b"1" * 300 + b"]",
    b"1" * 5000,
    b'[1.5, -0.0, 0.1, 1e5, 1E+5, 2.5e-3, 123456789012345678901234567890.5, 1.7976931348623157e308]',
    b'[4.9e-324, 2.5e-324, 1e-400, 1e400, -1E+400]',
    # texts: escapes, surrogate pairs, lone surrogates, raw UTF-8
    b'"a\\"b\\\\c\\/d\\b\\f\\n\\r\\t\\u00e9\\u4E2D\\u0000\x7f"',
    b'["\\ud83d\\ude00", "\\uD83D\\uDE00", "' + "中文😀".encode() + b'"]',
    b'["\\ud800", "\\udc00x", "\\ud800\\u0041", "\\ud83d"]',
    # a repeated key keeps its first place and its last value
    b'{"a": 1, "b": 2, "a": 3, "\\u00e9": {"k": 1, "k": [2]}}',
    b'[NaN, Infinity, -Infinity]',
    # nesting, below and beyond the depth the library reads itself, and past the interpreter's limit
    b"[" * 60 + b"]" * 60,
    b"[" * 200 + b"]" * 200,
    b'{"a":' * 200 + b"1" + b"}" * 200,
    b"[" * 100000 + b"]" * 100000,
    # invalid
    b"",
    b"[1,]",
    b'{"a" 1}',
    b"01",
    b"1.",
    b".5",
    b"nan",
    b"tru",
    b"'a'",
    b'"abc',
    b'"a\x01"',
    b"[1 /* note */]",
    b"[1\x002]",
    b'"\xff"',
    b'"\xed\xa0\x80"',
]

# Changes to a whole answer: a byte order mark, a NUL or text after it, UTF-16.
WHOLE = {
    "as-is": lambda body: body,
    "byte-order-mark": lambda body: b"\xef\xbb\xbf" + body,
    "nul-after": lambda body: body + b"\x00",
    "nul-and-text-after": lambda body: body + b"\x00 x",
    "text-after": lambda body: body + b" x",
    "utf-16-le": lambda body: body.decode().encode("utf-16-le"),
    "utf-16-with-mark": lambda body: body.decode().encode("utf-16"),
}


def outcome(parse):
    """("value", repr of it: types, key order and all), or ("error", its text)."""
    try:
        return "value", repr(parse())
    except (ValueError, RecursionError) as error:
        return "error", str(error)


def query_answer(sample):
    return b'{"ROOT": {"HEAD": {"RETURNCODE": "0"}, "BODY": {"DATA": ' + sample + b"}}}"


def bar_answer(sample):
    return b'{"success": false, "message": ' + sample + b"}"


@pytest.fixture
def by_query(http_sim):
    """Reads an answer as text (decoded as UTF-8, undecodable bytes replaced): what the
    library read, and what json.loads reads."""
    def read(body):
        http_sim.route("POST", "/WS_GetJson", Reply(body=body))
        result = WebCaller(http_sim.url, "/WS_GetJson").query("107", {})
        got = ("value", repr(result.data)) if result.ok else ("error", result.errormessage)
        return got, outcome(lambda: json.loads(body.decode("utf-8", "replace"))["ROOT"]["BODY"]["DATA"])

    read.answer = query_answer
    return read


UTC8 = datetime.timezone(datetime.timedelta(hours=8))
START = datetime.datetime(2024, 1, 2, 9, 0, tzinfo=UTC8)


@pytest.fixture
def by_bars(homefeed_session, http_sim):
    """Reads an answer as bytes: the history-bar service's refusal hands its message
    back as the answer holds it; an answer that cannot be read fails with its error."""
    feed, _ = homefeed_session(technical_analysis_ip=http_sim.url)
    reports = []
    feed.on_error = lambda *args: reports.append(str(args[-1]))

    def read(body):
        http_sim.route("GET", "/Bar", Reply(body=body))
        reports.clear()
        reply = feed.get_history_bardata("D", START, START, "1", "TXFA4", 5)
        assert not reply.ok and len(reports) == 1
        if reports[0].startswith("get_history_bardata -Exception"):
            got = "error", reply.error
        else:
            got = "value", repr(reply.error)
        return got, outcome(lambda: json.loads(body)["message"])

    read.answer = bar_answer
    return read


@pytest.fixture(params=["by_query", "by_bars"])
def reader(request):
    return request.getfixturevalue(request.param)


@pytest.mark.parametrize("sample", SAMPLES)
def test_answers_read_as_json_loads(reader, sample):
    got, expected = reader(reader.answer(sample))
    assert got == expected


@pytest.mark.parametrize("change", WHOLE.values(), ids=WHOLE.keys())
def test_whole_answers_read_as_json_loads(reader, change):
    got, expected = reader(change(reader.answer(b'[1, "\\u00e9"]')))
    assert got == expected


class Side(enum.IntEnum):
    BUY = 1


class Code(str):
    pass


shared = [1, 2]
circular = []
circular.append(circular)


@pytest.mark.parametrize("data", [
    {"b": [1, 2.5, -0.0, 1e300, 10 ** 30, True, None], "a": "中文😀\x00\"\\\n"},
    {1: "int", 2.5: "float", True: "bool", None: "none", "s": Code("x"), "e": Side.BUY},
    [float("nan"), float("inf"), -float("inf")],
    ("tuple", [shared, shared], {}),
    "\ud800",
    {(1, 2): "tuple key"},
    {"when": datetime.date(2024, 1, 2)},
    {"x": {1, 2}},
    circular,
])
def test_request_body_is_json_dumps(http_sim, data):
    # Twice: a failed write leaves nothing behind that changes the next one.
    http_sim.route("POST", "/x", Reply(json={}))
    results = [WebCaller(http_sim.url, "").post("/x", data) for _ in range(2)]
    try:
        expected = json.dumps(data).encode()
    except (TypeError, ValueError) as error:
        assert [(r.ok, r.errormessage) for r in results] == [(False, str(error))] * 2
        assert http_sim.requests == []
        return
    assert all(r.ok for r in results)
    assert [r.body for r in http_sim.requests_to("/x")] == [expected] * 2
