"""What each session module offers when it loads: the names its wholesale
imports bring in (later operations look them up there), the declared callback
types of its class, help texts users read, and an operation given an object
without the session's C++ state."""
import importlib
import types

import pytest

from korvane.quote.homefeed import HomeFeed

CALLBACK = "Optional[Callable[[Any, Any], None]]"

# module, names it must offer and where each comes from, class, declared callback types
MODULES = [
    ("korvane.trade.homedesk",
     {"TCPClient": "korvane.core.tcpclient", "ServiceSpec": "korvane.core.tcpclient",
      "Raw": "korvane.core.tcpclient", "QuoteSpec": "korvane.core.tcpclient",
      "WebCaller": "korvane.core.webcaller", "BackgroundLogger": "korvane.core.logger",
      "Common": "korvane.core.common", "Limiter": "korvane.core.limiter", "Error": "korvane.core.error",
      "Sign": "korvane.core.sign", "DOrderObject": "korvane.trade.homerecs",
      "DReplaceObject": "korvane.trade.homerecs", "DOrderReply": "korvane.trade.homerecs",
      "DMatchReply": "korvane.trade.homerecs", "DOrderResponse": "korvane.trade.homerecs",
      "DQueryReplyResponse": "korvane.trade.homerecs", "DQueryMatchResponse": "korvane.trade.homerecs",
      "OrderCodec": "korvane.trade.ordercodec"},
     "HomeDesk",
     {"on_error": CALLBACK, "on_connected": CALLBACK, "on_disonnected": CALLBACK,
      "on_reply": "Optional[Callable[[Any, DOrderReply], None]]",
      "on_match": "Optional[Callable[[Any, DMatchReply], None]]"}),
    ("korvane.account.homeledger",
     {"WebCaller": "korvane.core.webcaller", "HttpResponse": "korvane.core.webcaller",
      "BackgroundLogger": "korvane.core.logger", "Limiter": "korvane.core.limiter", "Error": "korvane.core.error",
      "Common": "korvane.core.common", "DMargin": "korvane.account.homerecs",
      "DMarginResponse": "korvane.account.homerecs", "DPosition": "korvane.account.homerecs",
      "DPositionResponse": "korvane.account.homerecs", "DUnliquidation": "korvane.account.homerecs",
      "DUnliquidationResponse": "korvane.account.homerecs", "Response": "korvane.account.homerecs",
      "dataclass": "dataclasses", "Any": "typing", "Callable": "typing", "Optional": "typing"},
     "HomeLedger",
     {"on_error": CALLBACK, "on_connected": CALLBACK, "on_disconnected": CALLBACK}),
    ("korvane.account.overseasledger",
     {"WebCaller": "korvane.core.webcaller", "HttpResponse": "korvane.core.webcaller",
      "BackgroundLogger": "korvane.core.logger", "Limiter": "korvane.core.limiter", "Error": "korvane.core.error",
      "Common": "korvane.core.common", "FMargin": "korvane.account.overseasrecs",
      "FMarginResponse": "korvane.account.overseasrecs", "FPosition": "korvane.account.overseasrecs",
      "FPositionResponse": "korvane.account.overseasrecs", "FUnliquidation": "korvane.account.overseasrecs",
      "FUnliquidationResponse": "korvane.account.overseasrecs",
      "Any": "typing", "Callable": "typing", "Optional": "typing"},
     "OverseasLedger",
     {"on_error": CALLBACK, "on_connected": CALLBACK, "on_disconnected": CALLBACK}),
    ("korvane.quote.overseasfeed",
     {"Tuple": "typing", "List": "typing", "TCPClient": "korvane.core.tcpclient",
      "QuoteSpec": "korvane.core.tcpclient", "Raw": "korvane.core.tcpclient",
      "BackgroundLogger": "korvane.core.logger", "Error": "korvane.core.error",
      "FContract": "korvane.quote.overseasrecs", "FTickDataTrade": "korvane.quote.overseasrecs",
      "FTickDataSettleResponse": "korvane.quote.overseasrecs", "BarData": "korvane.quote.overseasrecs",
      "BarDataResponse": "korvane.quote.overseasrecs", "WebCaller": "korvane.core.webcaller",
      "datetime": "datetime", "timezone": "datetime"},
     "OverseasFeed",
     {"on_error": CALLBACK, "on_connected": CALLBACK, "on_disonnected": CALLBACK,
      "on_tick_data_trade": "Optional[Callable[[Any, FTickDataTrade], None]]",
      "on_tick_data_bid": "Optional[Callable[[Any, FTickDataBid], None]]",
      "on_tick_data_offer": "Optional[Callable[[Any, FTickDataOffer], None]]",
      "on_tick_data_implied": "Optional[Callable[[Any, FTickDataImplied], None]]",
      "on_tick_data_high_low": "Optional[Callable[[Any, FTickDataHighLow], None]]",
      "on_tick_data_open_close": "Optional[Callable[[Any, FTickDataOpenclose], None]]",
      "on_tick_data_settle": "Optional[Callable[[Any, FTickDataSettle], None]]"}),
    ("korvane.quote.equityfeed",
     {"TCPClient": "korvane.core.tcpclient", "EquityFeedSpec": "korvane.core.tcpclient",
      "Raw": "korvane.core.tcpclient", "BackgroundLogger": "korvane.core.logger", "Error": "korvane.core.error",
      "Tuple": "typing"},
     "EquityFeed",
     {"on_error": CALLBACK, "on_connected": CALLBACK, "on_disonnected": CALLBACK,
      "on_base_data": "Optional[Callable[[Any, BaseData], None]]",
      "on_tick_data": "Optional[Callable[[Any, TickData], None]]",
      "on_tick_data_open_close": "Optional[Callable[[Any, TickDataOpenClose], None]]",
      "on_index_data": "Optional[Callable[[Any, IndexData], None]]",
      "on_otc_base_data": "Optional[Callable[[Any, BaseData], None]]",
      "on_otc_tick_data": "Optional[Callable[[Any, TickData], None]]",
      "on_otc_tick_data_open_close": "Optional[Callable[[Any, TickDataOpenClose], None]]",
      "on_otc_index_data": "Optional[Callable[[Any, IndexData], None]]"}),
]
IDS = [m[2] for m in MODULES]


@pytest.mark.parametrize("path, offered, _cls, _types", MODULES, ids=IDS)
def test_module_offers_what_its_imports_bring(path, offered, _cls, _types):
    module = importlib.import_module(path)
    for name, source in offered.items():
        assert getattr(module, name) is getattr(importlib.import_module(source), name), name


@pytest.mark.parametrize("path, _offered, cls, types", MODULES, ids=IDS)
def test_class_declares_its_callback_types(path, _offered, cls, types):
    session = getattr(importlib.import_module(path), cls)
    assert session.__annotations__ == types
    assert list(session.__annotations__) == list(types)
    assert session.__bases__ == (object,) and session.__doc__ is None


SERVER_LIST_HEADINGS = [
    ("korvane.trade.homedesk", "HomeDesk", "##### 回傳值 dict[Server]\n", "##### 範例\n"),
    ("korvane.account.homeledger", "HomeLedger", "##### 回傳值 dict[Server]:\n", "\n範例\n"),
    ("korvane.quote.overseasfeed", "OverseasFeed", "##### 回傳值 dict[Server]\n", "##### 範例\n"),
]


@pytest.mark.parametrize("path, cls, result_heading, example_heading", SERVER_LIST_HEADINGS,
                         ids=[h[1] for h in SERVER_LIST_HEADINGS])
def test_server_list_help_headings(path, cls, result_heading, example_heading):
    doc = getattr(importlib.import_module(path), cls).get_server_list.__doc__
    assert "透過可連結主機" in doc and result_heading in doc and example_heading in doc


class WithoutItsInit(HomeFeed):
    def __init__(self):
        pass


@pytest.mark.parametrize("make", [lambda: types.SimpleNamespace(), WithoutItsInit], ids=["other-object", "subclass"])
def test_an_object_without_the_session_state_fails_the_operation_safely(homefeed_session, make):
    """A feed's registration lock lives in the C++ state its class's __init__ makes: an operation
    given an object without it (another object as self, a subclass that skipped the base's
    __init__) answers a failure naming that, and the real session is unchanged."""
    feed, _ = homefeed_session()
    stand_in = make()
    vars(stand_in).update(vars(feed))
    ok, error = HomeFeed.subscribe_high_low(stand_in, "TXFA4")
    assert ok is False and "made by its class's __init__" in error
    assert feed.i021_subscribes == []
