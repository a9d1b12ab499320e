"""EquityFeed beyond what every TCP session shares: its state, constants and
subscription list over close."""
import queue
import types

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
    assert all(isinstance(getattr(feed, q), queue.Queue) for q in QUEUES)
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
