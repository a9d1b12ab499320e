"""EquityFeed beyond what every TCP session shares: its state, constants and
subscription list over close."""
import inspect
import queue
import types

import pytest

from korvane.quote.equityfeed import EquityFeed, Format

RECORD_CALLBACKS = ["on_base_data", "on_tick_data", "on_tick_data_open_close", "on_index_data",
                    "on_otc_base_data", "on_otc_tick_data", "on_otc_tick_data_open_close", "on_otc_index_data"]
QUEUES = ["base_data_queue", "otc_base_data_queue", "tick_data_queue", "tick_data_open_close_queue",
          "index_data_queue"]


def test_new_session_state():
    feed = EquityFeed()
    assert list(vars(feed)) == (["_usersettings", "_tcpclient", "logger", "_enabled", "on_error", "on_connected",
                                 "on_disonnected"] + RECORD_CALLBACKS + QUEUES
                                + ["subscribes", "timeoutinterval", "last_disconnect_seconds",
                                   "last_disconnect_status"])
    assert all(isinstance(getattr(feed, q), queue.SimpleQueue) for q in QUEUES)
    assert (feed.subscribes, feed.timeoutinterval) == ([], 30)
    assert all(getattr(EquityFeed, c) is None for c in RECORD_CALLBACKS)
    assert not any(hasattr(EquityFeed, c) for c in ("on_error", "on_connected", "on_disonnected"))


def test_format_codes():
    assert {n: getattr(Format, n) for n in ("Data01", "Data03", "Data06", "Data10", "Data12", "OTC_Data01",
                                             "OTC_Data03", "OTC_Data06", "OTC_Data11", "OTC_Data12")} == {
        "Data01": "1", "Data03": "3", "Data06": "6", "Data10": "10", "Data12": "12", "OTC_Data01": "22",
        "OTC_Data03": "24", "OTC_Data06": "27", "OTC_Data11": "32", "OTC_Data12": "33"}


def test_subscription_list_over_close():
    feed = EquityFeed()
    feed._usersettings = types.SimpleNamespace(userid="tester", intervalSeconds=30, auth_equityfeed=True,
                                               equityfeed_default_serverip=None, equityfeed_default_serverport=0,
                                               equityfeed_server_list={})
    feed.start()
    handed_out = feed.get_subscribe()
    handed_out.append("2330")
    feed.close()

    assert handed_out == ["2330"]
    assert feed.subscribes == [] and feed.subscribes is not handed_out
    assert feed.get_subscribe() is None


EMPTY = inspect.Parameter.empty


def test_operations_in_declaration_order():
    assert [k for k, v in vars(EquityFeed).items() if callable(v)] == [
        "__init__", "start", "_connect", "get_current_server", "get_server_list", "set_sever_by_name",
        "get_subscribe", "query_base_data", "query_tick_data", "query_tick_open_close", "query_otc_base_data",
        "query_otc_tick_data", "query_otc_tick_open_close", "query_index_data", "query_otc_index_data",
        "sub_stock", "unsub_stock", "sub_otc", "unsub_otc", "sub_index", "unsub_index", "sub_otc_index",
        "unsub_otc_index", "_tcpclient_on_message", "_tcpclient_on_connected", "_tcpclient_on_disconnected",
        "_tcpclient_on_alive", "_tcpclient_on_error", "_callback", "close"]


STOCK, INDEX = "股票代碼", "指數代碼"
REGISTERED = "| bool | bool | 是否成功 |\n| str | str | 錯誤訊息 |"


def answered(record, what):
    return f"| ok | bool | 是否成功 |\n| error | str | 錯誤訊息 |\n| data | {record} | {what} |"


@pytest.mark.parametrize(
    "name, item_type, result, title, example, item_doc, result_rows",
    [
        ("query_base_data", EMPTY, "BaseDataResponse", "查詢普通個股基本資料", "2330", STOCK,
         answered("BaseData", "基本資料物件")),
        ("query_tick_data", EMPTY, "TickDataResponse", "查詢最後普通股競價交易即時行情資訊", "2330", STOCK,
         answered("TickData", "即時行情資訊")),
        ("query_tick_open_close", EMPTY, "TickDataOpenCloseResponse", "查詢最後普通股競價交易開(收)盤價資料資訊", "2330",
         STOCK, answered("TickDataOpenClose", "開(收)盤價資料資訊")),
        ("query_otc_base_data", EMPTY, "OTCBaseDataResponse", "查詢otc普通個股基本資料", "5483", STOCK,
         answered("OTCBaseData", "otc普通個股基本資料")),
        ("query_otc_tick_data", EMPTY, "TickDataResponse", "查詢otc最後普通股競價交易即時行情資訊", "5483", STOCK,
         answered("TickData", "即時行情資訊")),
        ("query_otc_tick_open_close", EMPTY, "TickDataOpenCloseResponse", "查詢otc最後普通股競價交易開(收)盤價資料資訊",
         "5483", STOCK, answered("TickDataOpenClose", "開(收)盤價資料資訊")),
        ("query_index_data", EMPTY, "IndexDataResponse", "查詢最後指數資料資訊", "IX0001", STOCK,
         answered("IndexData", "最後指數資料資訊")),
        ("query_otc_index_data", EMPTY, "IndexDataResponse", "查詢最後櫃買指數資料資訊", "IX0043", STOCK,
         answered("IndexData", "最後指數資料資訊")),
        ("sub_stock", "str", "Tuple[bool, str]", "註冊股票行情", "2330", STOCK, REGISTERED),
        ("unsub_stock", "str", "Tuple[bool, str]", "反註冊", "2330", STOCK, REGISTERED),
        ("sub_otc", "str", "Tuple[bool, str]", "註冊otc行情", "2330", STOCK, REGISTERED),
        ("unsub_otc", "str", "Tuple[bool, str]", "反註冊", "2330", STOCK, REGISTERED),
        ("sub_index", "str", "Tuple[bool, str]", "註冊指數資訊", "IX0001", INDEX, REGISTERED),
        ("unsub_index", "str", "Tuple[bool, str]", "反註冊指數資訊", "IX0001", INDEX, REGISTERED),
        ("sub_otc_index", "str", "Tuple[bool, str]", "註冊櫃買指數資訊", "IX0043", INDEX, REGISTERED),
        ("unsub_otc_index", "str", "Tuple[bool, str]", "反註冊櫃買指數資訊", "IX0043", INDEX, REGISTERED),
    ],
)
def test_declared_operations(name, item_type, result, title, example, item_doc, result_rows):
    method = getattr(EquityFeed, name)
    declared = inspect.signature(method)
    assert [(p.name, p.default, p.annotation) for p in declared.parameters.values()] == \
        [("self", EMPTY, EMPTY), ("item", EMPTY, item_type)]
    assert declared.return_annotation == result and method.__annotations__["return"] == result
    assert method.__doc__.startswith(title + "\n") and f'korvane.equityfeed.{name}("{example}")' in method.__doc__
    assert f"| item | str | {item_doc} |" in method.__doc__ and result_rows in method.__doc__


LISTED_INDICES = [
    ("IX0001", "臺股指數"), ("TW50", "臺灣50指數"), "TWMC", "TWIT", "TWEI", "TWDP", "EMP99", "CG100", "FRMSA", "HC100",
    "EDRL2", "EDRIN", "TTDRL2", "TTDRIN", "SC300", "FDRL2", "FDRIN", "DVA150", "DVA100", "BC30", "INE30", "ITE30",
    "LV30", "LB100", "BC30-1", "SMC50", "SAM50", "F4GTTE", "IR0091", "IR0095", "IR0112", "IR0113", "IR0114", "IR0115",
    "IR0116", "IR0117", "IX0103", "IX0104", "IX0106", "IX0107", "IX0108", "IX0109", "IX0110", "IX0114"]
OTC_INDICES = [
    ("IX0043", "櫃買指數"), ("GTSM50", "富櫃五十指數"), ("TWTBI", "指標公債指數"), ("GAME", "線上遊戲業指數"),
    ("GTHD", "高殖利率指數"), ("EMP88", "勞工就業88指數"), ("GTCI", "櫃買薪酬指數"), ("TPCGI", "櫃買公司治理指數"),
    ("IR0118", "富櫃200報酬指數"), ("IX0103", "臺灣生技指數"), ("IX0108", "臺灣中小型公司治理指數"),
    ("IX0109", "臺灣IPO指數"), ("IX0118", "富櫃200指數")]


@pytest.mark.parametrize("name, indices", [("sub_index", LISTED_INDICES), ("unsub_index", LISTED_INDICES),
                                           ("sub_otc_index", OTC_INDICES), ("unsub_otc_index", OTC_INDICES)])
def test_index_registrations_list_their_codes(name, indices):
    table = getattr(EquityFeed, name).__doc__.split("##### 指數代碼\n")[1].split("\n\n")[0].splitlines()
    assert table[:2] == ["| 指數代碼 | 指數名稱 |", "|---|---|"]
    rows = [tuple(cell.strip() for cell in row.strip("|").split("|")) for row in table[2:]]
    assert rows == [index if isinstance(index, tuple) else (index, "") for index in indices]
