"""What replies hold fits what the stubs declare: a reply whose operation failed unexpectedly
carries the exception object in `error`, and a contract keeps its answer row's values, so a type
checker does not let a user treat either as something it is not."""
import ast
import typing

import pytest

from fixtures.callbacks import raising_first_time
from korvane.account.homeledger import HomeLedger
from korvane.account.overseasledger import OverseasLedger
from korvane.trade.homedesk import HomeDesk
from test_stub_agreement import stub_classes
from test_stub_results import fits

LEGS = ("TXO", "202512", "17000", "C", "B", "1", "TXO", "202512", "17100", "C", "S", "1")


def declared(record, field):
    """The type the stub of `record`'s module declares for its `field`."""
    module_name, name = type(record).__module__, type(record).__name__
    for node, _ in stub_classes(module_name):
        if node.name == name:
            for member in node.body:
                if isinstance(member, ast.AnnAssign) and member.target.id == field:
                    return eval(ast.unparse(member.annotation), vars(typing))
    raise LookupError(f"{name}.{field} is not in the stub of {module_name}")


def refused(cls, operation, *args):
    """The reply of `operation` on a session never started, whose on_error raises on the refusal."""
    session = cls()
    session.on_error = raising_first_time([], RuntimeError("on_error broke"))
    try:
        return getattr(session, operation)(*args)
    finally:
        session.close()


def logged_in(facade, webapi, **answers):
    webapi.answer.update(answers)
    assert facade.login(webapi.url, webapi.userid, webapi.password, "none.p12", "").ok
    return facade


# (session, operation, arguments) refused before anything is asked
REFUSED = [
    (HomeLedger, "get_margin", ("1234567", "TWD")),
    (HomeLedger, "get_position", ("1234567",)),
    (HomeLedger, "get_unliquidation", ("1234567",)),
    (HomeLedger, "get_combine", ("1", "1234567", *LEGS)),
    (HomeLedger, "get_net", ("1234567",)),
    (OverseasLedger, "get_margin", ("1234567",)),
    (OverseasLedger, "get_position", ("1234567",)),
    (OverseasLedger, "get_unliquidation", ("1234567",)),
    (HomeDesk, "query_reply", ("1234567", 10, "", "", "", "")),
    (HomeDesk, "query_match", ("1234567", 10, "", "", "", "")),
]

FACADE = {
    "login": lambda k, api: k.login(None, api.userid, api.password, "none.p12", ""),
    "get_domestic_contracts": lambda k, api: logged_in(k, api).get_domestic_contracts(None, "F"),
    # Without accounts the foreign product table cannot be loaded.
    "get_foreign_contracts": lambda k, api: logged_in(k, api, accounts=[]).get_foreign_contracts("CME", "ES", "F"),
}


def assert_fits_declared_error(answer):
    assert answer.ok is False and isinstance(answer.error, Exception), answer
    hint = declared(answer, "error")
    assert fits(answer.error, hint), f"{type(answer).__name__}.error is {answer.error!r}, declared {hint}"


@pytest.mark.parametrize("cls, operation, args", REFUSED, ids=[f"{c.__name__}.{o}" for c, o, _ in REFUSED])
def test_a_session_reply_fits_the_declared_error(cls, operation, args):
    assert_fits_declared_error(refused(cls, operation, *args))


@pytest.mark.parametrize("reply", list(FACADE.values()), ids=list(FACADE))
def test_a_facade_reply_fits_the_declared_error(facade, webapi, reply):
    assert_fits_declared_error(reply(facade, webapi))


def test_a_futures_contract_without_call_or_put_fits_the_declared_cp(facade, webapi):
    contracts = logged_in(facade, webapi).get_domestic_contracts("TXF", "F").data
    assert [series.cp for series in contracts] == [None, None]  # the futures rows' cp is null
    assert all(fits(series.cp, declared(series, "cp")) for series in contracts)
