"""HomeLedger's account queries and applications against the simulated account service:
request bodies, log lines, guards, service failures, answers and caught exceptions."""
import collections.abc
import concurrent.futures
import inspect
import math
import time

import pytest

from korvane.account.homeledger import HomeLedger
from korvane.account.homerecs import DMargin, DPosition, DUnliquidation
from korvane.core.error import Error
from korvane.core.webcaller import HttpResponse
from fixtures.ledger import LimiterStub, ledger_log
from fixtures.callbacks import raising_first_time
from sim.http import Reply, envelope_answer
from sim.ledger import (application_row, domestic_margin_row, domestic_position_row, domestic_unliquidation_row,
                        row_of)

ACTNO = "1234567"
COMPANY = "F002000"
E = ""
COMBINE_ARGS = ("3", ACTNO, "TXO", "202507", "21000", "C", "S", 1, "TXO", "202507", "21000", "P", "S", 1)


class Operation:
    def __init__(self, name, args, code, stem, begin, body, rows, reply):
        self.name, self.args, self.code, self.stem = name, args, code, stem
        self.begin, self.body, self.rows, self.reply = begin, body, rows, reply

    def __call__(self, service, *args):
        return getattr(service, self.name)(*(args or self.args))

    def __repr__(self):
        return self.name


OPERATIONS = [
    Operation("get_margin", (ACTNO, "TWD"), "107", "margin", "get_margin actno1234567 currencyTWD begin",
              [ACTNO, COMPANY, E, E, "TWD", E, E], [domestic_margin_row()], "DMarginResponse"),
    Operation("get_position", (ACTNO, "G1", "T1"), "103", "position",
              "get_position actno1234567 groupidG1 traderT1 begin",
              [ACTNO, COMPANY, E, E, E, E], [domestic_position_row()], "DPositionResponse"),
    Operation("get_unliquidation", (ACTNO, "TWD", "1", "2"), "102", "unliquidation",
              "get_unliquidation actno1234567 currencyTWD action1 sort2 begin",
              [ACTNO, COMPANY, E, E, "TWD", "1", E, E, "2"], [domestic_unliquidation_row()],
              "DUnliquidationResponse"),
    Operation("get_combine", COMBINE_ARGS, "119", "combine",
              "get_combine actno1234567 comno1TXO , comym1 202507, strikeprice121000 ,callput1C,bs1S,qty11,"
              "comno2TXO,comym2202507,strikeprice221000,callput2P,bs2S,qty21 begin",
              [COMPANY, ACTNO, "3", "0001", "0001", "TXO", "202507", "210000000", "C", "S", 1,
               "TXO", "202507", "210000000", "P", "S", 1, E, E, E], [application_row()], "Response"),
    Operation("get_net", (ACTNO,), "120", "net", "get_net actno1234567  begin",
              [COMPANY, ACTNO, "2", "0001", "0001", E, E, E, E, E, E, E], [application_row()], "Response"),
]
QUERIES = OPERATIONS[:3]
APPLICATIONS = OPERATIONS[3:]


@pytest.fixture(params=OPERATIONS, ids=repr)
def operation(request):
    return request.param


@pytest.fixture
def ledger(start_ledger):
    service = start_ledger(HomeLedger, "homeledger")
    service.reports = []

    def on_error(error):  # named as the facade's forwarder names it
        service.reports.append(error)

    service.on_error = on_error
    return service


def lines_after_start():
    return ledger_log("homeledger")[1:]  # the first is the start's connection line


def reply_fields(reply):
    return (type(reply).__name__, reply.ok, reply.error, getattr(reply, "data", "no data"))


def test_request_body_log_lines_and_success(ledger, account_service, operation):
    account_service.rows[operation.code] = operation.rows
    reply = operation(ledger)
    ledger.close()

    sent = account_service.bodies(operation.code)
    assert [list(body.items()) for body in sent] == [list(row_of(operation.body).items())]
    assert reply.ok is True and reply.error == "" and type(reply).__name__ == operation.reply
    assert ledger.reports == []
    begin, send, response = lines_after_start()
    assert begin == operation.begin
    assert send == f"{operation.stem} -send {row_of(operation.body)!r}"
    assert response == f"{operation.stem} -response {HttpResponse(True, 200, '', operation.rows)!r}"


class OwnRepr:
    def __repr__(self):
        return "<own 中>"


class OddText:
    ok, errormessage = False, "refused"

    def __str__(self):
        return "odd \ud800 text"


class AnsweringWith:
    """A web client replaced by one that answers every query with `response`."""

    def __init__(self, response):
        self.response = response

    def query(self, code, body):
        return self.response


@pytest.mark.parametrize("response, text", [
    (HttpResponse(False, 500, "refused", [{"k": OwnRepr(), "n": 1.5}]),
     "HttpResponse(ok=False, statuscode=500, errormessage='refused', data=[{'k': <own 中>, 'n': 1.5}])"),
    (OddText(), "odd \\ud800 text"),
], ids=["record", "other"])
def test_response_line_of_any_web_client_answer(ledger, response, text):
    ledger.webcaller = AnsweringWith(response)
    reply = ledger.get_position(ACTNO)
    ledger.close()
    assert (reply.ok, reply.error) == (False, "refused")
    assert lines_after_start()[2] == f"position -response {text}"


class OwnRows(collections.abc.Sequence):
    """An answer's rows in a sequence of the program's: its length, items and iteration are its code."""

    def __init__(self, rows):
        self.rows = rows

    def __len__(self):
        return len(self.rows)

    def __getitem__(self, index):
        return self.rows[index]


def test_rows_in_a_sequence_a_replaced_web_client_made(ledger, operation):
    ledger.webcaller = AnsweringWith(HttpResponse(True, 200, "", list(operation.rows)))
    expected = operation(ledger)
    ledger.webcaller = AnsweringWith(HttpResponse(True, 200, "", OwnRows(operation.rows)))
    assert (operation(ledger), expected.ok) == (expected, True)


@pytest.mark.parametrize("operation, defaults_body, defaults_begin", [
    (QUERIES[1], [ACTNO, COMPANY, E, E, E, E], "get_position actno1234567 groupid trader begin"),
    (QUERIES[2], [ACTNO, COMPANY, E, E, E, "3", E, E, E], "get_unliquidation actno1234567 currency action3 sort begin"),
], ids=repr)
def test_defaults(ledger, account_service, operation, defaults_body, defaults_begin):
    operation(ledger, ACTNO)
    ledger.close()
    assert account_service.bodies(operation.code) == [row_of(defaults_body)]
    assert lines_after_start()[0] == defaults_begin


def test_arguments_by_keyword_and_values_sent_unchanged(ledger, account_service):
    ledger.get_unliquidation(actno=ACTNO, currency=7, action=None, sort="")
    ledger.get_margin(currency="", actno=ACTNO)
    ledger.close()
    assert account_service.bodies("102")[0] == row_of([ACTNO, COMPANY, E, E, 7, None, E, E, E])
    assert account_service.bodies("107")[0]["TAG4"] == ""
    assert lines_after_start()[0] == "get_unliquidation actno1234567 currency7 actionNone sort begin"


@pytest.mark.parametrize("state", ["never-started", "not-permitted", "permitted-zero", "closed"])
def test_refused_without_permission(start_ledger, account_service, operation, state):
    if state == "never-started":
        service = HomeLedger()
    else:
        service = start_ledger(HomeLedger, "homeledger", auth={"not-permitted": False, "permitted-zero": 0}.get(state,
                                                                                                             True))
        if state == "closed":
            service.close()
        service._limmiter = LimiterStub(True)
    service.reports = []
    service.on_error = service.reports.append

    reply = operation(service)
    service.close()

    assert (reply.ok, reply.error, getattr(reply, "data", None)) == (False, Error.MSG011, None)
    assert service.reports == [Error.MSG011]
    assert account_service.bodies() == []
    assert [line for line in ledger_log("homeledger") if not line.startswith("connect server -")] == []
    assert getattr(service, "_limmiter", LimiterStub(True)).calls == 0


@pytest.mark.parametrize("guard, expected", [("limiter", Error.MSG012), ("account", Error.MSG005)])
@pytest.mark.parametrize("reporting", [True, False], ids=["on_error", "no-on_error"])
def test_guards_log_the_begin_line_and_send_nothing(ledger, account_service, operation, guard, expected, reporting):
    ledger._limmiter = LimiterStub(guard != "limiter")
    if not reporting:
        ledger.on_error = None
    args = list(operation.args)
    if guard == "account":
        args[args.index(ACTNO)] = "7654321"
    reply = operation(ledger, *args)
    ledger.close()

    assert (reply.ok, reply.error, getattr(reply, "data", None)) == (False, expected, None)
    assert ledger.reports == ([expected] if reporting else [])
    assert account_service.bodies() == []
    assert lines_after_start() == [operation.begin.replace(ACTNO, "7654321") if guard == "account"
                                   else operation.begin]
    assert ledger._limmiter.calls == 1


@pytest.mark.parametrize("answer, message", [
    (envelope_answer(returncode="9", body="帳號錯誤"), "帳號錯誤"),
    (Reply(status=503, body="busy"), "busy"),
    (Reply(delay=3), "Timeout"),
], ids=["return-code-with-body", "http-503", "timeout"])
def test_service_failure_goes_to_on_error_and_the_reply(ledger, account_service, operation, answer, message):
    account_service.answers[operation.code] = answer
    ledger.webcaller.timeout = 0.3
    reply = operation(ledger)
    ledger.close()

    assert (reply.ok, reply.error, getattr(reply, "data", None)) == (False, message, None)
    assert ledger.reports == [message]
    lines = lines_after_start()
    assert [line.split(" ", 1)[0] for line in lines[1:]] == [f"{operation.stem}", f"{operation.stem}"]
    assert len(lines) == 3 and f"errormessage='{message}'" in lines[2]


@pytest.mark.parametrize("answer, error", [
    (Reply(status=500, body="down"), "down"),
    (envelope_answer(data=[{}]), KeyError),
], ids=["service-failure", "exception"])
def test_failures_without_on_error_still_answer_and_log(ledger, account_service, operation, answer, error):
    ledger.on_error = None
    account_service.answers[operation.code] = answer
    reply = operation(ledger)
    ledger.close()

    assert reply.ok is False and getattr(reply, "data", None) is None
    lines = lines_after_start()
    if error is KeyError:
        assert type(reply.error) is KeyError
        assert lines[-1] == f"{operation.stem} -Exception {reply.error}" and len(lines) == 4
    else:
        assert reply.error == error and len(lines) == 3


def test_margin_failure_reaches_on_error_by_keyword(ledger, account_service):
    account_service.answers["107"] = Reply(status=500, body="down")
    by_keyword = []
    ledger.on_error = lambda error: by_keyword.append(error)
    assert ledger.get_margin(ACTNO, "TWD").error == "down"

    positional_only = []
    ledger.on_error = lambda text, /: positional_only.append(text)
    reply = ledger.get_margin(ACTNO, "TWD")
    account_service.answers["103"] = Reply(status=500, body="down")
    ledger.get_position(ACTNO)

    assert by_keyword == ["down"]
    assert isinstance(reply.error, TypeError)
    assert positional_only == [f"margin -Exception {reply.error}", "down"]


@pytest.mark.parametrize("operation, rows, records", [
    (QUERIES[0], [domestic_margin_row(2, 1), domestic_margin_row(2, 2)], lambda rows: DMargin(rows[0])),
    (QUERIES[1], [domestic_position_row(2, 1), domestic_position_row(2, 2, product="MTX")],
     lambda rows: [DPosition(rows[0]), DPosition(rows[1])]),
    (QUERIES[1], [], lambda rows: []),
    (QUERIES[2], [domestic_unliquidation_row(3, i) for i in (1, 2, 3)],
     lambda rows: [DUnliquidation(row) for row in rows]),
    (QUERIES[2], [], lambda rows: []),
], ids=["margin-first-of-two", "position-two", "position-none", "unliquidation-three", "unliquidation-none"])
def test_answer_rows_become_records(ledger, account_service, operation, rows, records):
    account_service.rows[operation.code] = rows
    reply = operation(ledger)
    assert (reply.ok, reply.error, reply.data) == (True, "", records(rows))
    assert ledger.reports == []


def broken_row(row, key):
    del row[key]
    return row


@pytest.mark.parametrize("operation, answer, error, text", [
    (QUERIES[0], [], IndexError, "list index out of range"),
    (QUERIES[0], [broken_row(domestic_margin_row(), "TAG20")], KeyError, "'TAG20'"),
    (QUERIES[1], [domestic_position_row(), broken_row(domestic_position_row(), "TAG5")], KeyError, "'TAG5'"),
    (QUERIES[1], None, TypeError, "'NoneType' object is not iterable"),
    (QUERIES[2], [dict(domestic_unliquidation_row(), TAG7="many")], ValueError, None),
    (APPLICATIONS[0], [{"TAG0": COMPANY}], KeyError, "'TAG2'"),
    (APPLICATIONS[1], [{"TAG2": "01"}], KeyError, "'TAG3'"),
], ids=["margin-no-rows", "margin-missing-key", "position-second-row-bad", "position-data-none",
        "unliquidation-bad-number", "combine-no-result-code", "net-no-message"])
def test_unexpected_answers_become_exception_replies(ledger, account_service, operation, answer, error, text):
    account_service.answers[operation.code] = envelope_answer(data=answer)
    reply = operation(ledger)
    ledger.close()

    assert reply.ok is False and type(reply.error) is error and getattr(reply, "data", None) is None
    if text is not None:
        assert str(reply.error) == text
    message = f"{operation.stem} -Exception {reply.error}"
    assert ledger.reports == [message]
    assert lines_after_start()[-1] == message and len(lines_after_start()) == 4


def test_on_error_that_raises_is_called_again_then_reaches_the_caller(ledger, account_service):
    calls = []

    once_failing = raising_first_time(calls, RuntimeError("callback broke"))

    ledger.on_error = once_failing
    reply = ledger.get_net("7654321")
    assert calls == [Error.MSG005, "net -Exception callback broke"]
    assert isinstance(reply.error, RuntimeError) and reply.ok is False

    def always_failing(text):
        raise RuntimeError("still broken")

    ledger.on_error = always_failing
    with pytest.raises(RuntimeError, match="still broken"):
        ledger.get_margin("7654321", "TWD")


@pytest.mark.parametrize("first, ok, error", [
    (application_row("00", "whatever"), True, ""),
    (application_row("01", "無此組合商品"), False, "無此組合商品"),
    (application_row(0, "數字結果碼"), False, "數字結果碼"),
    (application_row(" 00", "空白"), False, "空白"),
    (application_row("99", 42), False, 42),
], ids=["accepted", "refused", "numeric-code", "padded-code", "message-as-received"])
@pytest.mark.parametrize("operation", APPLICATIONS, ids=repr)
def test_application_result_of_the_first_row(ledger, account_service, operation, first, ok, error):
    account_service.rows[operation.code] = [first, application_row("01", "second row is not read")]
    reply = operation(ledger)
    ledger.close()
    assert (reply.ok, reply.error) == (ok, error)
    assert ledger.reports == []
    assert len(lines_after_start()) == 3


@pytest.mark.parametrize("data", [[], None], ids=["no-rows", "data-none"])
@pytest.mark.parametrize("operation", APPLICATIONS, ids=repr)
def test_application_without_rows(ledger, account_service, operation, data):
    account_service.answers[operation.code] = envelope_answer(data=data)
    reply = operation(ledger)
    ledger.close()
    assert (reply.ok, reply.error) == (False, "沒有資料")
    assert ledger.reports == ["沒有資料"]
    assert len(lines_after_start()) == 3


def combine(ledger, strike1, strike2="21000", actno=ACTNO):
    args = list(COMBINE_ARGS)
    args[1], args[4], args[10] = actno, strike1, strike2
    return ledger.get_combine(*args)


@pytest.mark.parametrize("strike, sent", [
    ("21000", "210000000"), (21000, "210000000"), (100, "001000000"), (0, "000000000"), ("0.5", "000005000"),
    (" 17250.25 ", "172502500"), ("1e2", "001000000"), (1.23456, "000012346"), (99999.9999, "999999999"),
    (100000, "1000000000"), (-5, "0-0050000"), (-21000, "-210000000"), (True, "000010000"),
])
def test_strike_price_formatting(ledger, account_service, strike, sent):
    account_service.rows["119"] = [application_row()]
    assert combine(ledger, strike, strike).ok is True
    body = account_service.bodies("119")[0]
    assert (body["TAG7"], body["TAG13"]) == (sent, sent)


@pytest.mark.parametrize("strike1, strike2, error", [
    ("abc", "x", "strikeprice1 必須為數值"),
    ("", "21000", "strikeprice1 必須為數值"),
    ("21000", "21,000", "strikeprice2 必須為數值"),
    ("nan", "21000", "strikeprice1 必須為數值"),
    ("21000", math.inf, "strikeprice2 必須為數值"),
    ("1e400", "21000", "strikeprice1 必須為數值"),
])
def test_strike_price_that_is_no_number_is_refused_unsent(ledger, account_service, strike1, strike2, error):
    reply = combine(ledger, strike1, strike2)
    ledger.close()
    assert (reply.ok, reply.error) == (False, error)
    assert ledger.reports == [error]
    assert account_service.bodies() == []
    assert len(lines_after_start()) == 1 and f"strikeprice1{strike1} " in lines_after_start()[0]


def test_strike_price_of_another_kind_fails_as_an_exception(ledger, account_service):
    reply = combine(ledger, None)
    assert isinstance(reply.error, TypeError)
    assert ledger.reports == [f"combine -Exception {reply.error}"]
    assert account_service.bodies() == []


def test_account_is_checked_before_the_strike_prices(ledger, account_service):
    reply = combine(ledger, "abc", actno="7654321")
    assert (reply.ok, reply.error) == (False, Error.MSG005)
    assert ledger.reports == [Error.MSG005]


EMPTY = inspect.Parameter.empty


@pytest.mark.parametrize("name, parameters, result, summary", [
    ("get_margin", [("actno", EMPTY), ("currency", EMPTY)], "DMarginResponse", "查詢保證金"),
    ("get_position", [("actno", EMPTY), ("groupid", ""), ("trader", "")], "DPositionResponse", "查詢即時部位"),
    ("get_unliquidation", [("actno", EMPTY), ("currency", ""), ("action", "3"), ("sort", "")],
     "DUnliquidationResponse", "查詢未平倉彙總"),
    ("get_combine", [(n, EMPTY) for n in "type actno comno1 comym1 strikeprice1 callput1 bs1 qty1 comno2 comym2 "
                     "strikeprice2 callput2 bs2 qty2".split()], "Response", "申請組拆功能"),
    ("get_net", [("actno", EMPTY)], "Response", "申請買賣並存沖銷"),
])
def test_declared_operations(name, parameters, result, summary):
    method = getattr(HomeLedger, name)
    declared = inspect.signature(method)
    assert [(p.name, p.default) for p in declared.parameters.values()] == [("self", EMPTY)] + parameters
    assert method.__annotations__ == {"return": result}
    assert method.__doc__.startswith(summary + "\n") and "##### 範例" in method.__doc__
    assert f"korvane.homeledger.{name}(" in method.__doc__


@pytest.mark.parametrize("name, summary, pieces", [
    ("get_current_server", "目前連結主機", ["##### 回傳值 str", "# 輸出目前連結的主機"]),
    ("get_server_list", "透過可連結主機", ["##### 回傳值 dict[Server]:\n", "| key | str | servername |",
                                        "| value | Server | 主機物件 |", "\n範例\n", "print(name)"]),
    ("set_sever_by_name", "透過主機名稱切換連結主機", ["| servername | str | 主機名稱 |", "##### 回傳值 bool",
                                                      "| True | 切換連線成功 |", "| False | 切換連線失敗 |",
                                                      "連線成功", "連線失敗"]),
])
def test_server_operations_help(name, summary, pieces):
    text = getattr(HomeLedger, name).__doc__
    assert text.split("\n", 1)[0] == summary
    for piece in pieces:
        assert piece in text, piece
    assert f"korvane.homeledger.{name}(" in text


def test_operations_in_declaration_order():
    operations = [k for k, v in vars(HomeLedger).items() if callable(v)]
    assert operations == ["__init__", "start", "get_current_server", "get_server_list", "set_sever_by_name",
                          "get_margin", "get_position", "get_unliquidation", "get_combine", "get_net", "close"]


def test_through_the_facade_with_its_error_forwarder(facade, webapi, account_service, http_sim):
    webapi.point("homeledger", http_sim.url, None)
    received = []
    facade.on_error = received.append
    assert facade.login(webapi.url, webapi.userid, webapi.password, "none.p12", "").ok
    received.clear()
    account_service.rows["107"] = [domestic_margin_row()]
    assert facade.homeledger.get_margin(ACTNO, "TWD").data == DMargin(domestic_margin_row())

    for code in ("107", "103"):
        account_service.answers[code] = Reply(status=500, body="down")
    assert facade.homeledger.get_margin(ACTNO, "TWD").error == "down"
    assert facade.homeledger.get_position(ACTNO).error == "down"
    assert received == ["homeledger_on_error down", "homeledger_on_error down"]


def test_queries_from_several_threads_each_get_their_answer(ledger, http_sim):
    def echo_currency(request, body):
        time.sleep(0.05)  # the calls overlap
        return [dict(domestic_unliquidation_row(), TAG5=body["TAG4"])]

    http_sim.function("102", echo_currency)
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        replies = list(pool.map(lambda i: ledger.get_unliquidation(ACTNO, f"C{i}"), range(12)))
    assert [reply.data[0].productid for reply in replies] == [f"C{i}" for i in range(12)]
    assert ledger.reports == []
