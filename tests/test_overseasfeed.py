"""OverseasFeed beyond what every TCP session shares: its state, the
history-bar client made at start, re-registration on connect and close."""
import queue
import types

import pytest

from korvane.core.tcpclient import QuoteSpec, Raw
from korvane.quote.overseasfeed import Format, OverseasFeed
from korvane.quote.overseasrecs import FContract
from fixtures.logs import logged_messages

KINDS = ["trade", "bid", "offer", "implied", "highlow", "openclose", "settle"]
CALLBACKS = ["on_tick_data_trade", "on_tick_data_bid", "on_tick_data_offer", "on_tick_data_implied",
             "on_tick_data_high_low", "on_tick_data_open_close", "on_tick_data_settle"]


def make_settings(auth=True, host=None, port=0, servers=None):
    return types.SimpleNamespace(
        userid="tester", intervalSeconds=30, auth_overseasfeed=auth, overseasfeed_default_serverip=host,
        overseasfeed_default_serverport=port, overseasfeed_server_list=servers or {},
        technical_analysis_ip="http://127.0.0.1:9", technical_analysis_token="token")


def log_lines():
    return logged_messages("overseasfeed")


def test_new_session_state():
    feed = OverseasFeed()
    names = list(vars(feed))
    assert names == (["_usersettings", "_tcpclient", "logger", "_enabled", "on_error", "on_connected",
                      "on_disonnected"] + CALLBACKS + [f"tickdata{k}_queue" for k in KINDS]
                     + [f"tickdata{k}_temp" for k in KINDS]
                     + ["subscribes", "timeoutinterval", "last_disconnect_seconds", "last_disconnect_status"])
    assert all(isinstance(getattr(feed, f"tickdata{k}_queue"), queue.SimpleQueue) for k in KINDS)
    assert len({id(getattr(feed, f"tickdata{k}_queue")) for k in KINDS}) == 7
    assert (feed.subscribes, feed.timeoutinterval, feed.last_disconnect_seconds) == ([], 30, 0)
    assert not hasattr(feed, "technicalanalysisclient")
    assert list(OverseasFeed.__annotations__) == ["on_error", "on_connected", "on_disonnected"] + CALLBACKS
    assert not any(hasattr(OverseasFeed, n) for n in OverseasFeed.__annotations__)


def test_format_codes():
    assert [getattr(Format, n) for n in ("TICKDATATRADE", "TICKDATABID", "TICKDATAOFFER", "TICKDATAIMPLIED",
                                         "TICKDATAHIGHLOW", "TICKDATAOPENCLOSE", "TICKDATASETTLE")] == \
        ["P1", "P2", "P3", "P4", "P5", "P6", "P7"]
    assert (Format.I020_HEAD, Format.I060_HEAD) == ({"21", "51"}, {"15"})


@pytest.mark.parametrize(
    "auth, host, switch, made",
    [(False, "127.0.0.1", False, False), (True, None, False, False), (True, None, True, False),
     (True, "127.0.0.1", False, True), (True, "", False, True)],
    ids=["refused", "no-address", "no-address-then-switch", "addressed", "empty-host"],
)
def test_history_bar_client_made_only_with_permission_and_host(auth, host, switch, made):
    feed = OverseasFeed()
    feed._usersettings = make_settings(auth, host, 1, {"s": types.SimpleNamespace(ip="127.0.0.1", port=1)})
    feed.start()
    if switch:
        assert feed.set_sever_by_name("s") is True
    feed.close()

    assert hasattr(feed, "technicalanalysisclient") is made
    if made:
        assert (feed.technicalanalysisclient.url, feed.technicalanalysisclient.path) == \
            ("http://127.0.0.1:9", "/Bar_fmarket")


def test_connect_registers_every_subscription_again(tcp_sim):
    sim = tcp_sim("quote")
    feed = OverseasFeed()
    contracts = [FContract("CME", "NQ", "202512", "0", "", 0, 0), FContract("CBOT", "ZC", "202603", "450", "C", 0, 0)]
    feed.subscribes.extend(contracts)
    feed._usersettings = make_settings(True, sim.host, sim.port)
    feed.start()

    assert sim.wait_frame(QuoteSpec.FREG_ITEM, count=2) is not None
    sim.drop()
    assert sim.wait_frame(QuoteSpec.FREG_ITEM, count=4) is not None
    feed.close()

    expected = [QuoteSpec.overseasrecs("tester", QuoteSpec.FREG_ITEM, "PT", c.exchange, c.symbol, c.ym, c.cp,
                                       c.strike) for c in contracts]
    raws = [f.raw for f in sim.received if f.head != Raw.HEAD_ALIVE]   # sent every 10 s by the connection's thread
    login = QuoteSpec.connecting("tester")
    assert raws[:3] == [login] + expected
    assert raws[3:6] == [login] + expected


def test_close_resets_answers_and_subscriptions():
    feed = OverseasFeed()
    feed._usersettings = make_settings(True, None)
    feed.start()
    handed_out = feed.get_subscribe()
    handed_out.append("contract")
    feed.tickdatatrade_temp = ["partial"]
    feed.tickdatabid_queue.put("answer")
    queues = [getattr(feed, f"tickdata{k}_queue") for k in KINDS]

    feed.close()

    assert handed_out == ["contract"]
    assert feed.subscribes == [] and feed.subscribes is not handed_out
    assert all(getattr(feed, f"tickdata{k}_temp") is None for k in KINDS)
    assert [getattr(feed, f"tickdata{k}_queue") for k in KINDS] == queues
    assert feed.tickdatabid_queue.get_nowait() == "answer"
    assert feed.get_subscribe() is None


def test_get_subscribe_logs_and_hands_out_the_list():
    feed = OverseasFeed()
    feed._usersettings = make_settings(False, None)
    feed.start()
    assert feed.get_subscribe() is None
    feed._usersettings = make_settings(True, None)
    feed.start()
    feed.subscribes.extend(["a", "b"])
    assert feed.get_subscribe() is feed.subscribes
    feed.close()
    assert log_lines()[-2:] == ["get_subscribe begin", "get_subscribe 2"]
