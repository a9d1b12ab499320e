"""HomeDesk beyond what every TCP session shares: the objects each start
builds and what survives a logout."""
import types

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
