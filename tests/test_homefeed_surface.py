"""HomeFeed's operations as Python sees them: their order in the class, their declared
parameters and results, and their help texts."""
import dataclasses
import inspect

import pytest

from korvane.quote import homerecs
from korvane.quote.homefeed import HomeFeed

EMPTY = inspect.Parameter.empty
PAIR = "Tuple[bool, str]"


def test_operations_in_declaration_order():
    assert [k for k, v in vars(HomeFeed).items() if callable(v)] == [
        "__init__", "start", "_connect", "get_current_server", "get_server_list", "set_sever_by_name",
        "get_subscribe_trade_bid_offer", "get_subscribe_highlow", "get_subscribe_index_data", "get_subscribe_open",
        "query_tick_data_trade", "query_tick_data_high_low", "query_tick_data_before_trade", "query_tick_data_open",
        "query_index_data", "query_tick_data_bid_offer", "query_tick_data_before_bid_offer", "query_tick_data_settle",
        "subscribe_trade_bid_offer", "unsubscribe_trade_bid_offer", "subscribe_high_low", "unsubscribe_high_low",
        "subscribe_open", "unsubscribe_open", "subscribe_index_data", "unsubscribe_index_data", "subscribe_settle",
        "unsubscribe_settle", "get_history_bardata", "_tcpclient_on_message", "_tcpclient_on_connected",
        "_tcpclient_on_disconnected", "_tcpclient_on_alive", "_tcpclient_on_error", "_callback", "close"]


@pytest.mark.parametrize("name, parameters, result, title", [
    ("set_sever_by_name", ["servername"], PAIR, "透過主機名稱切換連結主機"),
    ("query_tick_data_trade", ["productid"], "DTickDataTradeResponse", "查詢最後成交價量"),
    ("query_tick_data_high_low", ["productid"], "DTickDataHighLowResponse", "查詢最高(低)價"),
    ("query_tick_data_before_trade", ["productid"], "DTickDataBeforeTradeResponse", "查詢最後盤前成交價量"),
    ("query_tick_data_open", ["productid"], "DTickDataOpenResponse", "查詢開盤價"),
    ("query_index_data", ["productid"], "DIndexDataResponse", "查詢現貨成交價"),
    ("query_tick_data_bid_offer", ["productid"], "DTickDataBidOfferResponse", "查詢最後五檔"),
    ("query_tick_data_before_bid_offer", ["productid"], "DTickDataBeforeBidOfferResponse", "查詢最後盤前五檔"),
    ("query_tick_data_settle", ["productid"], "DTickDataSettleResponse", "查詢收盤行情資料訊息含結算價及未平倉合約數"),
    ("subscribe_trade_bid_offer", ["productid"], PAIR, "註冊成交.賣賣價量"),
    ("unsubscribe_trade_bid_offer", ["productid"], PAIR, "反註冊成交.賣賣價量"),
    ("subscribe_index_data", ["kind", "index"], PAIR, "註冊現貨價"),
    ("unsubscribe_index_data", ["kind", "index"], PAIR, "反註冊現貨價"),
    ("unsubscribe_settle", ["productid"], PAIR, "反註收盤行情資料訊息含結算價及未平倉合約數"),
    ("get_history_bardata", ["interval", "startdate", "enddate", "productkind", "productid", "count"],
     "BarDataResponse", "查詢歷史K線資料"),
])
def test_declared_operations(name, parameters, result, title):
    method = getattr(HomeFeed, name)
    declared = inspect.signature(method)
    assert [(p.name, p.default, p.annotation) for p in declared.parameters.values()] == \
        [("self", EMPTY, EMPTY)] + [(p, EMPTY, EMPTY) for p in parameters]
    assert declared.return_annotation == result and method.__annotations__["return"] == result
    assert method.__doc__.startswith(title + "\n")
    if name.startswith("query_"):   # the example prints a reply showing every field of its record
        record = getattr(homerecs, result[:-len("Response")])
        example = method.__doc__.split("print(reply)\n# ", 1)[1]
        assert example.startswith(f"{result}(ok=True, error='', data={record.__name__}(")
        assert [part.split("=")[0] for part in example.split("(")[2].split(", ")] == \
            [field.name for field in dataclasses.fields(record)]


@pytest.mark.parametrize("call", [
    lambda feed: feed.query_tick_data_trade(),
    lambda feed: feed.query_tick_data_trade("TXFA4", "extra"),
    lambda feed: feed.query_tick_data_open(product="TXFA4"),
    lambda feed: feed.subscribe_index_data("k"),
    lambda feed: feed.unsubscribe_high_low(productid="TXFA4", kind="k"),
    lambda feed: feed.get_history_bardata("D", None, None, "1", "TXFA4"),
], ids=["missing", "surplus", "misnamed", "index-missing", "index-surplus", "bars-missing"])
def test_a_wrong_argument_list_raises_before_anything_happens(call):
    feed = HomeFeed()
    errors = []
    feed.on_error = errors.append
    with pytest.raises(TypeError):
        call(feed)
    assert errors == []
