"""HomeDesk.query_reply and query_match over the web API simulator: the request,
rows turned into records unchanged, and every failure with its report texts."""
import gc
import json

import pytest

from korvane.core.error import Error
from korvane.trade import homedesk as homedesk_module
from korvane.trade.homedesk import HomeDesk
from korvane.trade.homerecs import DMatchReply, DOrderReply, DQueryMatchResponse, DQueryReplyResponse
from fixtures.homedesk import desk_log, desk_settings
from sim.homedesk import OrderQueryApi
from sim.http import Reply

OWN = "1234567"

ORDER_KEYS = ["brokerid", "investoracno", "networkid", "ordertime", "orderno", "subact", "productkind", "productid",
              "bs", "ordertype", "price", "orderqty", "nomatchqty", "matchqty", "delqty", "ordercondition",
              "opencloseflag", "ae", "odrsrc", "odrmedia", "order_src", "tradedate", "note", "aeflag", "loginid",
              "mdate", "orderstatus", "statuscode", "seq", "rawstatus"]
MATCH_KEYS = ["brokerid", "investoracno", "networkid", "matchtime", "orderno", "subact", "productkind", "productid",
              "bs", "matchprice", "matchqty", "matchseq", "matchpricefoot1", "matchpricefoot2", "note"]

# name, route, keys of the time bounds, refusal prefix, record type, reply type, row keys
QUERIES = {
    "query_reply": ("/DOrderReply", "begin_order_time", "end_order_time", "query_reply - ", DOrderReply,
                    DQueryReplyResponse, ORDER_KEYS),
    "query_match": ("/DMatchReply", "beginMatchTime", "endMatchTime", "query_match - Exception ", DMatchReply,
                    DQueryMatchResponse, MATCH_KEYS),
}


@pytest.fixture(params=list(QUERIES))
def query(request):
    return request.param


@pytest.fixture
def desk_api(http_sim):
    """A started session without an order connection, its web client on the simulator."""
    api = OrderQueryApi(http_sim)
    desk = HomeDesk()
    desk._usersettings = desk_settings(url=api.url)
    desk.start()
    reports = []
    desk.on_error = reports.append
    yield desk, api, reports
    desk.close()


def row(keys, **values):
    base = {key: f"{key}-v" for key in keys}
    base.update(investoracno=OWN, op="from-row", extra="ignored")
    base.update(values)
    return base


def ask(desk, query, actno=OWN, *bounds):
    return getattr(desk, query)(actno, 10, *(bounds or ("", "", "", "")))


def test_rows_become_records_as_received(desk_api, query):
    desk, api, reports = desk_api
    route, _, _, _, record_type, reply_type, keys = QUERIES[query]
    rows = [row(keys, price="21730.0000", aeflag=None, seq="19   ", matchqty=3, orderno="A0001"),
            row(keys, orderno="A0002"), row(keys, investoracno="7654321")]
    (api.replies if query == "query_reply" else api.matches).extend(rows)

    answer = ask(desk, query)

    assert type(answer) is reply_type and (answer.ok, answer.error) == (True, "")
    assert [type(r) for r in answer.data] == [record_type, record_type]
    first = answer.data[0]
    for key in keys:
        assert getattr(first, key) == rows[0][key], key
    if query == "query_reply":
        assert (first.price, first.aeflag, first.seq, first.op) == ("21730.0000", None, "19   ", "")
    assert answer.data[1].orderno == "A0002"
    assert reports == []


def test_rows_with_keys_in_another_order(desk_api, query):
    desk, api, _ = desk_api
    keys = QUERIES[query][6]
    rows = [dict(reversed(row(keys).items())), {"extra": 1, **row(keys, note="n2")}]
    (api.replies if query == "query_reply" else api.matches).extend(rows)

    answer = ask(desk, query)

    assert [[getattr(r, key) for key in keys] for r in answer.data] == [[r[key] for key in keys] for r in rows]


class WatchedRecord:
    """A record class put in the module's place: how it is made and which attributes it is given."""

    def __init__(self, *args, **kwargs):
        self.__dict__.update(made_with=(args, kwargs), assigned=[])

    def __setattr__(self, name, value):
        self.assigned.append(name)
        super().__setattr__(name, value)


def test_a_record_class_replaced_in_the_module_is_made_and_assigned(desk_api, query, monkeypatch):
    desk, api, _ = desk_api
    record_type, keys = QUERIES[query][4], QUERIES[query][6]
    monkeypatch.setattr(homedesk_module, record_type.__name__, WatchedRecord)
    (api.replies if query == "query_reply" else api.matches).extend([row(keys, orderno="A0001"), row(keys)])

    answer = ask(desk, query)

    assert [type(r) for r in answer.data] == [WatchedRecord, WatchedRecord]
    assert [(r.made_with, r.assigned) for r in answer.data] == [(((), {}), keys)] * 2
    assert answer.data[0].orderno == "A0001"


def test_a_record_holding_a_container_is_seen_by_the_cycle_collector(desk_api, query):
    desk, api, _ = desk_api
    keys = QUERIES[query][6]
    (api.replies if query == "query_reply" else api.matches).extend([row(keys, note=["a"]), row(keys)])

    answer = ask(desk, query)

    assert answer.data[0].note == ["a"]
    assert [gc.is_tracked(r) for r in answer.data] == [True, False]


def test_request_text(desk_api, query):
    desk, api, _ = desk_api
    route, begin_key, end_key = QUERIES[query][:3]

    ask(desk, query, OWN, "N1", "N9", "08:45", "13:45")
    ask(desk, query)

    sent = api.requests(route)
    assert [r.raw_path for r in sent] == [
        f"/QZTR_webapi{route}?investorNo={OWN}&maxcount=10&networkid_st=N1&networkid_ed=N9"
        f"&{begin_key}=08%3A45&{end_key}=13%3A45",
        f"/QZTR_webapi{route}?investorNo={OWN}&maxcount=10&networkid_st=&networkid_ed=&{begin_key}=&{end_key}=",
    ]
    assert sent[0].body == b'""'
    assert sent[0].headers["Content-Type"] == "application/json"


def test_values_cannot_add_query_keys(desk_api, query):
    desk, api, _ = desk_api
    route, begin_key = QUERIES[query][:2]

    ask(desk, query, OWN, "", "", "2024/01/02 08:45&investorNo=7654321#x", "")

    sent = api.requests(route)[0]
    assert sent.query["investorNo"] == [OWN]
    assert sent.query[begin_key] == ["2024/01/02 08:45&investorNo=7654321#x"]


def test_begin_and_response_lines(desk_api, query):
    desk, api, _ = desk_api
    words = ("begin_order_time", "end_order_time") if query == "query_reply" else ("begin_match_time",
                                                                                     "end_match_time")
    ask(desk, query, OWN, "N1", "N9", "t1", "t2")
    desk.close()
    lines = desk_log()
    assert lines[-2] == (f"{query} actno{OWN} num_of_query10 network_id_startN1 network_id_endN9 "
                         f"{words[0]}t1 {words[1]}t2 begin")
    assert lines[-1].startswith(f"{query} -response HttpResponse(ok=True, statuscode=200, errormessage=''")


def test_keyword_arguments(desk_api, query):
    desk, api, _ = desk_api
    names = ["actno", "num_of_query", "network_id_start", "network_id_end"] + (
        ["begin_order_time", "end_order_time"] if query == "query_reply" else ["begin_match_time", "end_match_time"])
    answer = getattr(desk, query)(**dict(zip(names, [OWN, 5, "", "", "", ""])))
    assert answer.ok is True
    with pytest.raises(TypeError):
        getattr(desk, query)(OWN, 5, "", "", "")


class Refusing:
    def check_count_by_minute(self):
        return False


# Each row: how the session or the service is set up, the error expected (a value, or an
# exception type), and whether the failure is an exception (its own report prefix).
FAILURES = [
    ("rate", lambda d, a, q: setattr(d, "_limmiter", Refusing()), Error.MSG012, False),
    ("account", lambda d, a, q: d._usersettings.accounts.pop(OWN), Error.MSG005, False),
    ("http-500", lambda d, a, q: a.override(QUERIES[q][0], Reply(status=500, body="系統忙碌")), "系統忙碌", False),
    ("timeout", lambda d, a, q: (a.override(QUERIES[q][0], Reply(json=[], delay=2)),
                                 setattr(d.webcaller, "timeout", 0.3)), "Timeout", False),
    ("not-json", lambda d, a, q: a.override(QUERIES[q][0], Reply(body="")), json.JSONDecodeError, True),
    ("row-lacks-a-key", lambda d, a, q: a.override(QUERIES[q][0], Reply(json=[{"investoracno": OWN}])), KeyError,
     True),
    ("row-not-an-object", lambda d, a, q: a.override(QUERIES[q][0], Reply(json=[["x"]])), TypeError, True),
    ("not-a-list", lambda d, a, q: a.override(QUERIES[q][0], Reply(json=5)), TypeError, True),
]


@pytest.mark.parametrize("prepare, error, exception", [f[1:] for f in FAILURES], ids=[f[0] for f in FAILURES])
def test_failures(desk_api, query, prepare, error, exception):
    desk, api, reports = desk_api
    prepare(desk, api, query)

    answer = ask(desk, query)
    desk.close()

    assert (answer.ok, answer.data) == (False, None)
    lines = desk_log()
    if exception:
        assert isinstance(answer.error, error)
        assert reports == [f"{query} - Exception {answer.error}"]
        assert lines[-1] == f"{query} -Exception {answer.error}"
    else:
        assert answer.error == error
        assert reports == [QUERIES[query][3] + error]
        assert lines[-1].endswith(" begin") or lines[-1].startswith(f"{query} -response ")


@pytest.mark.parametrize("state", ["never-started", "not-permitted", "closed"])
def test_not_permitted(http_sim, query, state):
    api = OrderQueryApi(http_sim)
    desk = HomeDesk()
    if state != "never-started":
        desk._usersettings = desk_settings(url=api.url, auth_homedesk=state == "closed")
        desk.start()
    if state == "closed":
        desk.close()
    reports = []
    desk.on_error = reports.append

    answer = ask(desk, query)
    desk.close()

    assert (answer.ok, answer.error, answer.data) == (False, Error.MSG011, None)
    assert reports == [QUERIES[query][3] + Error.MSG011]
    assert api.requests(QUERIES[query][0]) == []


def test_failures_without_on_error_still_answer(desk_api, query):
    desk, api, _ = desk_api
    desk.on_error = None
    api.override(QUERIES[query][0], Reply(body="not json"))
    answer = ask(desk, query)
    assert answer.ok is False and isinstance(answer.error, json.JSONDecodeError)


def test_a_raising_on_error_is_called_again_with_its_own_failure(desk_api, query):
    desk, api, _ = desk_api
    seen = []

    def once_broken(text):
        seen.append(text)
        if len(seen) == 1:
            raise RuntimeError("user fault")
    desk.on_error = once_broken
    desk._limmiter = Refusing()

    answer = ask(desk, query)

    assert isinstance(answer.error, RuntimeError)
    assert seen == [QUERIES[query][3] + Error.MSG012, f"{query} - Exception user fault"]


def test_a_failure_whose_text_utf8_cannot_carry_is_still_answered(desk_api, query):
    desk, _, reports = desk_api

    class BrokenWeb:
        def post(self, route, body):
            raise ValueError("bad \udcff")
    desk.webcaller = BrokenWeb()

    answer = ask(desk, query)
    desk.close()

    assert answer.ok is False and isinstance(answer.error, ValueError)
    assert reports == [f"{query} - Exception bad \udcff"]
    assert desk_log()[-1] == f"{query} -Exception bad \\udcff"


# An on_error that raises again in the exception step reaches the caller. query_reply logs its
# exception line before telling on_error, query_match after: its line is then never written.
def test_an_on_error_raising_in_the_exception_step_reaches_the_caller(desk_api, query):
    desk, api, _ = desk_api

    def broken(text):
        raise RuntimeError("still broken")
    desk.on_error = broken
    desk._limmiter = Refusing()

    with pytest.raises(RuntimeError, match="still broken"):
        ask(desk, query)
    desk.close()

    last = desk_log()[-1]
    if query == "query_reply":
        assert last == "query_reply -Exception still broken"
    else:
        assert last.startswith("query_match actno") and last.endswith(" begin")
