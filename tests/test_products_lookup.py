"""Product tables loaded at login, their getters, and the contract look-ups."""
import json

import pytest

from fixtures.webapi import facade_log
from korvane.korvane import (EXCHANGES, ForeignProducts, HomeInstrument, HomeInstruments, HomeSeries,
                             HomeSeriesResponse, OverseasSeries, OverseasSeriesResponse)
from sim.http import Reply


@pytest.fixture
def errors(facade):
    received = []
    facade.on_error = received.append
    return received


def log_in(k, api):
    result = k.login(api.url, api.userid, api.password, "none.p12", "")
    assert result.ok, result
    return result


def tables():
    return HomeInstruments.HomeInstruments, ForeignProducts.ForeignProducts, EXCHANGES.EXCHANGES


def test_login_loads_the_three_tables(facade, webapi):
    log_in(facade, webapi)
    domestic, foreign, exchanges = facade.get_domestic_products(), facade.get_foreign_products(), \
        facade.get_exchanges()
    assert (domestic, foreign, exchanges) == tables() and domestic is tables()[0]
    assert domestic["TXF"] == HomeInstrument(webapi.products[0]) and list(domestic) == ["TXF", "MXF"]
    assert list(foreign) == ["CME|NQ", "CBT|YM"]
    assert list(exchanges) == ["CME", "CBT"]
    query = webapi.requests_to("/symboldata")[0].query
    assert (query["brokerid"], query["actno"]) == (["F002000"], ["1234567"])


def test_getters_need_a_login_and_the_foreign_ones_a_foreign_permission(facade, webapi):
    assert (facade.get_domestic_products(), facade.get_foreign_products(), facade.get_exchanges()) == (
        None, None, None)
    webapi.answer.update(auth_ftrade=False, auth_overseasfeed=0)
    log_in(facade, webapi)
    assert facade.get_domestic_products() is tables()[0]
    assert (facade.get_foreign_products(), facade.get_exchanges()) == (None, None)
    facade.logout()
    assert facade.get_domestic_products() is None
    assert tables()[0]    # logout keeps the tables


@pytest.mark.parametrize("route, reply, prefix", [
    ("/K56", Reply(status=500, body="down"), None),
    ("/K56", Reply(body="not json"), "_ini_products k56 -Exception "),
    ("/K56", Reply(json=[{"kind_id": "TXF", "name": "臺指"}]), "_ini_products k56 -Exception "),
    ("/symboldata", Reply(json=[{"exchange": "CME"}]), "_ini_products symboldata -Exception "),
    ("/exchange", Reply(json={"exchange": "CME"}), "_ini_products exchange -Exception "),
])
def test_a_failed_reload_keeps_the_previous_table_and_the_others_reload(facade, webapi, errors, route, reply, prefix):
    log_in(facade, webapi)
    facade.logout()
    before = tables()
    webapi.override(route, reply)
    log_in(facade, webapi)
    index = ["/K56", "/symboldata", "/exchange"].index(route)
    after = tables()
    for i in range(3):
        assert (after[i] is before[i]) == (i == index), i
    reported = [text for text in errors if text.startswith("_ini_products")]
    assert len(reported) == (0 if prefix is None else 1)
    if prefix:
        assert reported[0].startswith(prefix) and len(reported[0]) > len(prefix)
        assert reported[0] in closed(facade)


def closed(k):
    k.logout()
    return facade_log()


def test_reload_keeps_a_later_row_of_the_same_key_and_replaces_the_dictionary(facade, webapi):
    log_in(facade, webapi)
    held = facade.get_domestic_products()
    facade.logout()
    webapi.products = [dict(webapi.products[0], name="old"), dict(webapi.products[0], name="new")]
    log_in(facade, webapi)
    assert held is not facade.get_domestic_products() and list(held) == ["TXF", "MXF"]
    assert [p.name for p in facade.get_domestic_products().values()] == ["new"]
    facade.logout()
    webapi.products = []
    log_in(facade, webapi)
    assert facade.get_domestic_products() == {}


def test_no_accounts(facade, webapi, errors):
    log_in(facade, webapi)
    facade.logout()
    previous = ForeignProducts.ForeignProducts
    webapi.answer["accounts"] = []
    log_in(facade, webapi)
    assert "_ini_products symboldata -Exception " in errors
    assert ForeignProducts.ForeignProducts is previous
    assert facade.get_accounts() == []
    result = facade.get_foreign_contracts("CME", "NQ", "F")
    assert result.ok is False and isinstance(result.error, Exception) and str(result.error) == ""
    assert "get_foreign_contracts -Exception " in closed(facade)


DOMESTIC = [
    ("TX", "X", "請輸入正確商品代碼", None),
    ("", "F", "請輸入正確商品代碼", None),
    ("TXF", "f", "請輸入正確類別", None),
    ("TXF", " F", "請輸入正確類別", None),
    ("TXF", "F", "", 2),
    ("TXO", "O", "", 1),
    ("ABC", "F", "", 0),
]


@pytest.mark.parametrize("symbol, kind, error, count", DOMESTIC)
def test_domestic_contracts(facade, webapi, errors, symbol, kind, error, count):
    log_in(facade, webapi)
    errors.clear()
    result = facade.get_domestic_contracts(symbol, type=kind)
    assert isinstance(result, HomeSeriesResponse)
    assert (result.ok, result.error) == (count is not None, error) and errors == []
    if count is not None:
        table = webapi.futures if kind == "F" else webapi.options
        assert result.data == [HomeSeries(row) for row in table.get(symbol, [])] and len(result.data) == count
    else:
        assert result.data is None
    lines = closed(facade)
    assert f"get_domestic_contracts -symbol {symbol}" in lines
    if count is not None:
        assert f"get_domestic_contracts -HomeSeriesResponse {count}" in lines


def test_lookups_before_login_and_after_logout(facade, webapi):
    assert facade.get_domestic_contracts("TXF", "F") == HomeSeriesResponse(ok=False, error="尚未登入", data=None)
    assert facade.get_foreign_contracts("CME", "NQ", "F") == OverseasSeriesResponse(
        ok=False, error="尚未登入或未有外期權限", data=None)
    log_in(facade, webapi)
    facade.logout()
    assert facade.get_domestic_contracts("TXF", "F").error == "尚未登入"
    assert not [line for line in facade_log() if line.startswith("get_")]


def test_lookup_refused_by_the_service_answers_its_text(facade, webapi, errors):
    log_in(facade, webapi)
    errors.clear()
    webapi.override("/K54MF", Reply(status=503, body="維護中"))
    webapi.override("/tickerlisting", Reply(status=503, body="維護中"))
    assert facade.get_domestic_contracts("TXF", "F") == HomeSeriesResponse(ok=False, error="維護中", data=None)
    assert facade.get_foreign_contracts("CME", "NQ", "F") == OverseasSeriesResponse(
        ok=False, error="維護中", data=None)
    assert errors == []
    lines = closed(facade)
    assert "get_domestic_contracts -Exception 維護中" in lines and "get_foreign_contracts -Exception 維護中" in lines


@pytest.mark.parametrize("call, error_type", [
    (lambda k: k.get_domestic_contracts(["T", "X", "F"], "F"), TypeError),
    (lambda k: k.get_domestic_contracts(None, "F"), TypeError),
    (lambda k: k.get_domestic_contracts("TXF", "F"), json.JSONDecodeError),
])
def test_lookup_exception_is_reported_and_answered(facade, webapi, errors, call, error_type):
    log_in(facade, webapi)
    errors.clear()
    webapi.override("/K54MF", Reply(body="<html>"))
    result = call(facade)
    assert result.ok is False and isinstance(result.error, error_type) and result.data is None
    assert errors == [f"get_domestic_contracts -Exception {result.error}"]


def test_foreign_contracts(facade, webapi):
    log_in(facade, webapi)
    result = facade.get_foreign_contracts(exchange="CME", symbol="ADO", type="O")
    assert result == OverseasSeriesResponse(ok=True, error="", data=[OverseasSeries(webapi.tickers[1])])
    query = webapi.requests_to("/tickerlisting")[0].query
    assert query == {"brokerid": ["F002000"], "actno": ["1234567"], "exchange": ["CME"], "symbol": ["ADO"],
                     "type": ["O"]}
    assert facade.get_foreign_contracts("CME", 123, "F").data == []
    assert webapi.requests_to("/tickerlisting")[1].query["symbol"] == ["123"]
    lines = closed(facade)
    assert "get_foreign_contracts -exchange CME symbol ADO type O" in lines
    assert "get_foreign_contracts -TickerlistingResponse 1" in lines


def test_foreign_contracts_need_a_foreign_permission(facade, webapi):
    webapi.answer.update(auth_ftrade=0, auth_overseasfeed=False)
    log_in(facade, webapi)
    assert facade.get_foreign_contracts("CME", "NQ", "F").error == "尚未登入或未有外期權限"
    assert webapi.requests_to("/tickerlisting") == []


@pytest.mark.parametrize("call, route, key, value", [
    (lambda k: k.get_domestic_contracts("TXF&kind_id=MXF", "F"), "/K54MF", "kind_id", "TXF&kind_id=MXF"),
    (lambda k: k.get_foreign_contracts("CME", "NQ&actno=999", "F"), "/tickerlisting", "symbol", "NQ&actno=999"),
    (lambda k: k.get_foreign_contracts("C E#", "NQ", "F"), "/tickerlisting", "exchange", "C E#"),
    (lambda k: k.get_foreign_contracts("CME", "NQ", "F+O"), "/tickerlisting", "type", "F+O"),
])
def test_query_values_cannot_add_or_replace_parameters(facade, webapi, call, route, key, value):
    log_in(facade, webapi)
    call(facade)
    query = webapi.requests_to(route)[0].query
    assert query[key] == [value]
    assert query.get("actno", ["1234567"]) == ["1234567"]


def test_table_and_contract_requests_post_an_empty_json_text(facade, webapi):
    log_in(facade, webapi)
    facade.get_domestic_contracts("TXF", "F")
    facade.get_domestic_contracts("TXO", "O")
    facade.get_foreign_contracts("CME", "NQ", "F")
    for route in ["/K56", "/symboldata", "/exchange", "/K54MF", "/K54M", "/tickerlisting"]:
        [request] = webapi.requests_to(route)
        assert (request.method, request.body, request.headers["Content-Type"]) == (
            "POST", b'""', "application/json"), route


class Key(str):
    """A key text whose hash, == and + are the program's code."""

    def __hash__(self):
        return str.__hash__(self)

    def __eq__(self, other):
        return str.__eq__(self, other)

    def __add__(self, other):
        return Key(str.__add__(self, other))


class OwnProduct:
    """A record class the program put in place of the facade's: its key fields are properties."""

    def __init__(self, row):
        self.row = row

    kind_id = property(lambda self: Key(self.row["kind_id"]))
    exchange = property(lambda self: Key(self.row["exchange"]))
    symbol = property(lambda self: Key(self.row["symbol"]))


def test_tables_and_contracts_made_by_record_classes_the_program_replaced(facade, webapi, monkeypatch):
    import korvane.korvane as module
    for name in ("HomeInstrument", "ForeignProduct", "EXCHANGE", "HomeSeries"):
        monkeypatch.setattr(module, name, OwnProduct)
    for holder in (HomeInstruments, ForeignProducts, EXCHANGES):  # the tables are put back with the classes
        monkeypatch.setattr(holder, holder.__name__, getattr(holder, holder.__name__))
    log_in(facade, webapi)
    domestic, foreign, exchanges = tables()
    assert (list(domestic), list(foreign), list(exchanges)) == (["TXF", "MXF"], ["CME|NQ", "CBT|YM"], ["CME", "CBT"])
    assert {type(key) for table in tables() for key in table} == {Key}
    assert domestic["TXF"].row == webapi.products[0]
    result = facade.get_domestic_contracts("TXF", "F")
    assert [record.row for record in result.data] == webapi.futures["TXF"]
