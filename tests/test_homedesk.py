"""HomeDesk beyond what every TCP session shares: the objects each start
builds and what survives a logout."""
import types

import pytest

from korvane.trade.homedesk import HomeDesk, OrderCodec


def make_settings(auth=True, host=None):
    return types.SimpleNamespace(
        userid="tester", intervalSeconds=30, auth_homedesk=auth, homedesk_default_serverip=host,
        homedesk_default_serverport=1, homedesk_server_list={}, homedesk_limit_counts=10,
        url="http://127.0.0.1:9/QZTR_webapi")


def test_new_session_state():
    desk = HomeDesk()
    assert list(vars(desk)) == ["_usersettings", "_tcpclient", "logger", "_enabled", "on_error", "on_connected",
                                "on_disonnected", "on_reply", "on_match", "_replylogic",
                                "last_disconnect_seconds", "last_disconnect_status"]
    assert isinstance(desk._replylogic, OrderCodec)
    assert (desk._enabled, desk.last_disconnect_seconds, desk.last_disconnect_status) == (False, 0, False)
    assert list(HomeDesk.__annotations__) == ["on_error", "on_connected", "on_disonnected", "on_reply", "on_match"]


def test_refused_start_still_builds_limiter_and_web_client():
    desk = HomeDesk()
    reports = []
    desk.on_error = reports.append
    desk._usersettings = make_settings(auth=False, host="127.0.0.1")
    desk.start()
    desk.close()

    assert reports == []
    assert desk._limmiter is not None
    assert (desk.webcaller.url, desk.webcaller.path) == ("http://127.0.0.1:9/QZTR_webapi", "")
    assert desk._tcpclient.host == "127.0.0.1"


def test_logout_and_login_keep_codec_and_throttle():
    desk = HomeDesk()
    codec = desk._replylogic
    desk._usersettings = make_settings()
    desk.start()
    first = (desk.logger, desk._tcpclient, desk._limmiter, desk.webcaller)
    desk.last_disconnect_seconds, desk.last_disconnect_status = 12.5, True

    desk.close()
    desk._usersettings = make_settings()
    desk.start()
    desk.close()

    assert desk._replylogic is codec
    assert (desk.last_disconnect_seconds, desk.last_disconnect_status) == (12.5, True)
    assert all(new is not old for new, old in zip((desk.logger, desk._tcpclient, desk._limmiter, desk.webcaller),
                                                  first))


# Each row: an operation, the first line of its help text, and pieces the text must hold.
HELP = [
    ("get_current_server", "目前連結主機", ["korvane.homedesk.get_current_server())  # 輸出目前連結的主機"]),
    ("get_server_list", "透過可連結主機", ["##### 回傳值 dict[Server]\n", "| value | Server | 主機物件 |",
                                        "##### 範例"]),
    ("set_sever_by_name", "透過主機名稱切換連結主機", ["| servername | str | 主機名稱 |", "##### 回傳值 bool",
                                                      "| True | 切換連線成功 |", "| False | 切換連線失敗 |",
                                                      'print("連線成功")', 'print("連線失敗")']),
    ("order", "下單", ["| obj | DOrderObject | 下單物件 |", "##### 回傳值 DOrderResponse",
                       "| issend | bool | 是否送出 |", "| note | str | 傳入的備註 |", "| seq | str | 下單序號 |",
                       "reply = korvane.homedesk.order(obj)", "seq='0002'"]),
    ("replace_order", "改單", ["| obj | DReplaceObject | 下單物件 |", "##### 回傳值 DOrderResponse",
                               "| errorcode | str | 錯誤代碼 |", "reply = korvane.homedesk.replace_order(obj)"]),
    ("query_reply", "查詢委託回報", ["| 參數 | 型別 | 說明 |", "| beginOrderTime | str | 委託時間起 |",
                                     "##### 回傳值 QueryReplyResponse\n| 型別 | 說明 |",
                                     "| data | List[OrderReply] | 回報集合 |",
                                     'korvane.homedesk.query_reply("1234567", 10, "", "", "", "")']),
    ("query_match", "查詢成交回報", ["| begin_match_time | str | 成交時間起 |", "##### 回傳值 QueryReplyResponse",
                                     "| ok|bool | True 成功 /False 失敗 |", "| data | List[MatchReply] | 成回集合 |",
                                     'korvane.homedesk.query_match("1234567", 10, "", "", "", "")']),
    ("close", "關閉物件", []),
]


@pytest.mark.parametrize("operation, summary, pieces", HELP, ids=[row[0] for row in HELP])
def test_help_texts(operation, summary, pieces):
    text = getattr(HomeDesk, operation).__doc__
    assert text.split("\n", 1)[0] == summary
    for piece in pieces:
        assert piece in text, piece
