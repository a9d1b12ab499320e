"""OverseasLedger's account queries against the simulated account service: request
bodies, log lines, guards, service failures, records and caught exceptions."""
import inspect

import pytest

from fixtures.ledger import LEDGER_ACCOUNT, LimiterStub, ledger_log
from fixtures.callbacks import raising_first_time
from korvane.account.overseasledger import OverseasLedger
from korvane.account.overseasrecs import FMargin, FPosition, FUnliquidation
from korvane.core.error import Error
from sim.http import Reply, envelope_answer
from sim.ledger import foreign_margin_row, foreign_position_row, foreign_unliquidation_row, row_of

ACTNO = LEDGER_ACCOUNT.actno
BODY = row_of([ACTNO, LEDGER_ACCOUNT.company, LEDGER_ACCOUNT.groupno, ""])

# name, extra arguments, function code, log stem, begin line, record, sample row, reply type
QUERIES = [
    ("get_margin", (), "009", "margin", "get_margin actno1234567 begin", FMargin, foreign_margin_row,
     "FMarginResponse"),
    ("get_position", ("G1", "T1"), "002", "position", "get_position actno1234567 groupidG1 traderT1 begin",
     FPosition, foreign_position_row, "FPositionResponse"),
    ("get_unliquidation", (), "021", "unliquidation", "get_unliquidation actno1234567  begin", FUnliquidation,
     foreign_unliquidation_row, "FUnliquidationResponse"),
]


@pytest.fixture(params=QUERIES, ids=[q[0] for q in QUERIES])
def query(request):
    return request.param


@pytest.fixture
def ledger(start_ledger):
    service = start_ledger(OverseasLedger, "overseasledger")
    service.reports = []
    service.on_error = service.reports.append
    return service


def ask(service, query, actno=ACTNO):
    return getattr(service, query[0])(actno, *query[1])


def lines_after_start():
    return ledger_log("overseasledger")[1:]  # the first is the start's connection line


@pytest.mark.parametrize("count", [0, 1, 3])
def test_rows_become_a_list_of_records(ledger, account_service, query, count):
    name, _, code, stem, begin, record, sample, reply_type = query
    rows = [sample(count, i + 1) for i in range(count)]
    account_service.rows[code] = rows
    reply = ask(ledger, query)
    ledger.close()

    assert type(reply).__name__ == reply_type
    assert (reply.ok, reply.error, reply.data) == (True, "", [record(row) for row in rows])
    assert [list(body.items()) for body in account_service.bodies(code)] == [list(BODY.items())]
    assert ledger.reports == []
    lines = lines_after_start()
    assert lines[:2] == [begin, f"{stem} -send {BODY!r}"]
    assert lines[2].startswith(f"{stem} -response HttpResponse(ok=True, statuscode=200, errormessage=''")
    assert len(lines) == 3


def test_position_defaults_and_keywords(ledger, account_service):
    ledger.get_position(ACTNO)
    ledger.get_position(trader="T", actno=ACTNO)
    ledger.close()
    assert account_service.bodies("002") == [BODY, BODY]
    assert lines_after_start()[0::3] == ["get_position actno1234567 groupid trader begin",
                                          "get_position actno1234567 groupid traderT begin"]


@pytest.mark.parametrize("call", [
    lambda s: s.get_margin(ACTNO, "USD"), lambda s: s.get_unliquidation(ACTNO, "USD"),
    lambda s: s.get_position(ACTNO, "G", "T", "extra"), lambda s: s.get_margin(),
], ids=["margin-two", "unliquidation-two", "position-four", "margin-none"])
def test_wrong_argument_count_is_refused_before_anything(ledger, call):
    with pytest.raises(TypeError):
        call(ledger)
    ledger.close()
    assert ledger.reports == [] and lines_after_start() == []


@pytest.mark.parametrize("state, auth", [("never-started", None), ("not-permitted", False), ("zero", 0),
                                         ("closed", True)])
@pytest.mark.parametrize("reporting", [True, False], ids=["on_error", "no-on_error"])
def test_refused_without_permission(start_ledger, account_service, query, state, auth, reporting):
    service = OverseasLedger() if state == "never-started" else start_ledger(OverseasLedger, "overseasledger",
                                                                             auth=auth)
    if state == "closed":
        service.close()
    reports = []
    service.on_error = reports.append if reporting else None
    service._limmiter = LimiterStub()

    reply = ask(service, query)
    service.close()

    assert (reply.ok, reply.error, reply.data) == (False, Error.MSG011, None)
    assert reports == ([Error.MSG011] if reporting else [])
    assert service._limmiter.calls == 0 and account_service.bodies() == []
    assert [line for line in ledger_log("overseasledger") if not line.startswith("connect server -")] == []


@pytest.mark.parametrize("auth", [None, "yes", 1])
def test_flags_not_equal_to_false_permit(start_ledger, account_service, query, auth):
    service = start_ledger(OverseasLedger, "overseasledger", auth=auth)
    assert ask(service, query).ok is True


@pytest.mark.parametrize("guard, actno, expected", [
    ("limiter", ACTNO, Error.MSG012), ("account", "7654321", Error.MSG005), ("account-as-number", 1234567,
                                                                             Error.MSG005),
])
def test_guards_log_the_begin_line_and_send_nothing(ledger, account_service, query, guard, actno, expected):
    ledger._limmiter = LimiterStub(allow=guard != "limiter")
    reply = ask(ledger, query, actno)
    ledger.close()

    assert (reply.ok, reply.error, reply.data) == (False, expected, None)
    assert ledger.reports == [expected]
    assert ledger._limmiter.calls == 1
    assert account_service.bodies() == []
    assert lines_after_start() == [query[4].replace(ACTNO, str(actno))]


@pytest.mark.parametrize("answer, message", [
    (envelope_answer(returncode="5", body="查無帳號"), "查無帳號"),
    (Reply(status=502, body="bad gateway"), "bad gateway"),
    (Reply(delay=3), "Timeout"),
], ids=["return-code-with-body", "http-502", "timeout"])
def test_service_failure(ledger, account_service, query, answer, message):
    account_service.answers[query[2]] = answer
    if message == "Timeout":
        ledger.webcaller.timeout = 0.3
    reply = ask(ledger, query)
    ledger.close()

    assert (reply.ok, reply.error, reply.data) == (False, message, None)
    assert ledger.reports == [message]
    lines = lines_after_start()
    assert len(lines) == 3 and lines[2].startswith(f"{query[3]} -response HttpResponse(ok=False")


def without(row, key):
    del row[key]
    return row


@pytest.mark.parametrize("rows, error", [
    (lambda sample: [sample(), without(sample(), "TAG29")], KeyError),
    (lambda sample: [dict(sample(), TAG0="many")], ValueError),
    (lambda sample: [list(sample().values())], TypeError),
    (lambda sample: None, TypeError),
], ids=["second-row-missing-key", "bad-number", "row-not-a-dict", "data-none"])
def test_unbuildable_answers_become_exception_replies(ledger, account_service, query, rows, error):
    account_service.answers[query[2]] = envelope_answer(data=rows(query[6]))
    reply = ask(ledger, query)
    ledger.close()

    assert reply.ok is False and type(reply.error) is error and reply.data is None
    message = f"{query[3]} -Exception {reply.error}"
    assert ledger.reports == [message]
    assert lines_after_start()[-1] == message and len(lines_after_start()) == 4


def test_on_error_that_raises_is_called_again_then_reaches_the_caller(ledger):
    calls = []

    once_failing = raising_first_time(calls, RuntimeError("callback broke"))

    ledger._enabled = False
    ledger.on_error = once_failing
    reply = ledger.get_margin(ACTNO)
    assert calls == [Error.MSG011, "margin -Exception callback broke"]
    assert isinstance(reply.error, RuntimeError) and reply.data is None

    def always_failing(text):
        raise RuntimeError("still broken")

    ledger.on_error = always_failing
    with pytest.raises(RuntimeError, match="still broken"):
        ledger.get_unliquidation(ACTNO)


def test_operations_in_declaration_order_without_annotations():
    operations = {k: v for k, v in vars(OverseasLedger).items() if callable(v)}
    assert list(operations) == ["__init__", "start", "get_current_server", "get_server_list", "set_sever_by_name",
                                "get_margin", "get_position", "get_unliquidation", "close"]
    assert {name: getattr(method, "__annotations__", {}) for name, method in operations.items()} == \
        {name: {} for name in operations}
    assert all(inspect.signature(method).return_annotation is inspect.Signature.empty
               for method in operations.values())
    assert {name: str(inspect.signature(operations[name])) for name in ("get_margin", "get_position",
                                                                         "get_unliquidation")} == {
        "get_margin": "(self, actno)", "get_position": "(self, actno, groupid='', trader='')",
        "get_unliquidation": "(self, actno)"}


@pytest.mark.parametrize("name, summary, record, noun", [
    ("get_margin", "查詢保證金", "FMargin", "保證金集合物件"),
    ("get_position", "查詢即時部位", "FPosition", "即時部位集合物件"),
    ("get_unliquidation", "查詢未平倉彙總", "FUnliquidation", "未平倉彙總集合物件"),
])
def test_help_texts(name, summary, record, noun):
    doc = getattr(OverseasLedger, name).__doc__
    reply = record + "Response"
    assert doc.startswith(summary + "\n")
    assert "| 參數 | 型別 | 說明 |\n|---|---|---|\n| actno | str | 帳號 |\n" in doc
    assert f"##### 回傳值 {reply}\n" in doc
    assert f"| ok | bool | True 成功 /False 失敗 |\n| error | str | 錯誤訊息 |\n| data | List[{record}] | {noun} |" in doc
    assert f'reply = korvane.overseasledger.{name}("1234567")\nprint(reply)\n# {reply}(ok=True, error=\'\', data=[{record}(' in doc


def test_through_the_facade_with_the_login_accounts(facade, webapi, account_service, http_sim):
    webapi.point("overseasledger", http_sim.url, None)
    assert facade.login(webapi.url, webapi.userid, webapi.password, "none.p12", "").ok
    account_service.rows["021"] = [foreign_unliquidation_row()]
    reply = facade.overseasledger.get_unliquidation("7654321")
    assert reply.data == [FUnliquidation(foreign_unliquidation_row())]
    assert account_service.bodies("021") == [row_of(["7654321", "F002000", "G02", ""])]
