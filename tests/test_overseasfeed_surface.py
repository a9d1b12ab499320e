"""OverseasFeed's operations as Python sees them: their order in the class, their declared
parameters and result types, and their help texts."""
import inspect

import pytest

from korvane.quote.overseasfeed import OverseasFeed

EMPTY = inspect.Parameter.empty
CONTRACT = ["exchange", "symbol", "ym", "strike", "cp"]
REGISTRATION = ["exchange", "symbol", "ym", "cp", "strike"]


def test_operations_in_declaration_order():
    assert [k for k, v in vars(OverseasFeed).items() if callable(v)] == [
        "__init__", "start", "_connect", "get_current_server", "get_server_list", "set_sever_by_name",
        "get_subscribe", "query_tick_data_trade", "query_tick_data_bid", "query_tick_data_offer",
        "query_tick_data_implied", "query_tick_data_open_close", "query_tick_data_high_low", "query_tick_data_settle",
        "subscribe", "unsubscribe", "get_history_bardata", "_tcpclient_on_message", "_tcpclient_on_connected",
        "_tcpclient_on_disconnected", "_tcpclient_on_alive", "_tcpclient_on_error", "_callback", "close"]


@pytest.mark.parametrize(
    "name, parameters, parameter_type, result, title",
    [
        ("query_tick_data_trade", CONTRACT, EMPTY, "FTickDataTradeResponse", "查詢最後成交價量"),
        ("query_tick_data_bid", CONTRACT, EMPTY, "FTickDataBidResponse", "查詢最佳買進報價"),
        ("query_tick_data_offer", CONTRACT, EMPTY, "FTickDataOfferResponse", "最佳賣出報價"),
        ("query_tick_data_implied", CONTRACT, EMPTY, "FTickDataImpliedResponse", "隱含買賣價量"),
        ("query_tick_data_open_close", CONTRACT, EMPTY, "FTickDataOpencloseResponse", "查詢開收盤價"),
        ("query_tick_data_high_low", CONTRACT, EMPTY, "FTickDataHighLowResponse", "查詢最高最低價"),
        ("query_tick_data_settle", CONTRACT, EMPTY, "FTickDataSettleResponse", "查詢結算價"),
        ("subscribe", REGISTRATION, "str", "Tuple[bool, str]", "註冊"),
        ("unsubscribe", REGISTRATION, "str", "Tuple[bool, str]", "反註冊"),
        ("get_history_bardata", ["interval", "startdate", "enddate", "productkind", "exchange", "symbol", "ym", "cp",
                                 "strike", "count"], EMPTY, "BarDataResponse", "查詢歷史K線資料"),
    ],
)
def test_declared_operations(name, parameters, parameter_type, result, title):
    method = getattr(OverseasFeed, name)
    declared = inspect.signature(method)
    assert [(p.name, p.default, p.annotation) for p in declared.parameters.values()] == \
        [("self", EMPTY, EMPTY)] + [(p, EMPTY, parameter_type) for p in parameters]
    assert declared.return_annotation == result and method.__annotations__["return"] == result
    assert method.__doc__.startswith(title + "\n") and f"korvane.overseasfeed.{name}(" in method.__doc__
