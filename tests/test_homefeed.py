"""HomeFeed: its state, start, servers, subscription-list getters and close, over the simulator."""
import queue
import types

import pytest

from korvane.core.error import Error
from korvane.quote.homefeed import Format, HomeFeed
from fixtures.feeds import wait_for
from fixtures.homefeed import homefeed_settings
from fixtures.logs import callers_lines, logged_messages
from sim.tcp import PATIENCE

PREFIXES = ["i020", "i021", "i022", "i023", "i060", "i080", "i082", "i072"]
CALLBACKS = ["on_error", "on_connected", "on_disonnected", "on_tick_data_trade", "on_tick_data_high_low",
             "on_index_data", "on_tick_data_bid_offer", "on_tick_data_before_trade", "on_tick_data_before_bid_offer",
             "on_tick_data_open", "on_tick_data_settle"]


def log_lines():
    try:
        return logged_messages("homefeed")
    except FileNotFoundError:
        return []


def test_new_session_state():
    feed = HomeFeed()
    assert list(vars(feed)) == (["_usersettings", "_tcpclient", "logger", "_enabled", "on_error"]
                                + [p + "_queue" for p in PREFIXES] + [p + "_temp" for p in PREFIXES]
                                + [p + "_subscribes" for p in PREFIXES]
                                + ["timeoutinterval", "last_disconnect_seconds", "last_disconnect_status"])
    assert all(isinstance(getattr(feed, p + "_queue"), queue.SimpleQueue) for p in PREFIXES)
    assert len({id(getattr(feed, p + "_subscribes")) for p in PREFIXES}) == 8
    assert (feed.timeoutinterval, feed.last_disconnect_seconds, feed.last_disconnect_status) == (30, 0, False)
    assert not hasattr(feed, "technicalanalysisclient")
    assert list(HomeFeed.__annotations__) == CALLBACKS
    assert all(getattr(feed, name) is None for name in CALLBACKS)


def test_format_constants():
    heads = {name: getattr(Format, name) for name in vars(Format) if name.endswith("_HEAD")}
    assert heads == {"I020_HEAD": {"21", "51"}, "I021_HEAD": {"25", "55"}, "I022_HEAD": {"27", "57"},
                     "I023_HEAD": {"26", "56"}, "I060_HEAD": {"15"}, "I080_HEAD": {"22", "52"},
                     "I082_HEAD": {"28", "58"}, "I072_HEAD": {"33", "63"}}
    kinds = [n for n in vars(Format) if not n.startswith("_") and not n.endswith("_HEAD")]
    assert kinds == ["I020", "I021", "I022", "I023", "I060", "I080", "I082", "X010", "X020", "X021", "X060", "X080",
                     "I072"]
    assert [getattr(Format, n) for n in kinds] == ["20", "21", "22", "23", "60", "80", "82", "X010", "X020", "X021",
                                                   "X060", "X080", "72"]


@pytest.mark.parametrize("auth, address, reported, connects", [
    (False, "sim", [], False),
    (0, "sim", [], False),
    (True, None, ["不允許連線"], False),
    (None, None, ["不允許連線"], False),
    (True, "sim", [], True),
    (1, "sim", [], True),
], ids=["refused", "zero-refuses", "no-address", "none-grants", "connects", "one-grants"])
def test_start(homefeed_session, homefeed_sim, auth, address, reported, connects):
    errors = []
    host = homefeed_sim.host if address == "sim" else None
    feed = HomeFeed()
    feed.on_error = errors.append
    feed._usersettings = homefeed_settings(auth_homefeed=auth, homefeed_default_serverip=host,
                                           homefeed_default_serverport=homefeed_sim.port)
    feed.start()
    try:
        assert feed.logger is not None and feed._tcpclient is not None
        assert errors == reported
        assert homefeed_sim.wait_connections(1, timeout=PATIENCE if connects else 0.5) is connects
        assert hasattr(feed, "technicalanalysisclient") is connects
        if connects:
            assert homefeed_sim.wait_frame("LI").text() == "tester"
            assert (feed.technicalanalysisclient.url, feed.technicalanalysisclient.path) == \
                ("http://127.0.0.1:9", "/Bar")
    finally:
        feed.close()
    expected = reported + ([f"connecting to server {host} {homefeed_sim.port}"] if connects else [])
    assert log_lines()[:len(expected) + (not connects)] == expected


def test_start_with_an_empty_address_still_tries_to_connect():
    feed = HomeFeed()
    feed._usersettings = homefeed_settings(homefeed_default_serverip="", homefeed_default_serverport=1)
    feed.start()
    feed.close()
    assert hasattr(feed, "technicalanalysisclient")
    assert log_lines()[0] == "connecting to server  1"


def server(sim, name):
    return types.SimpleNamespace(name=name, ip=sim.host, port=sim.port)


def test_switching_to_a_listed_server(homefeed_session, tcp_sim):
    from sim.homefeed import HomeFeedSim
    other = HomeFeedSim()
    try:
        feed, sim = homefeed_session(homefeed_server_list={"second": server(other, "second")})
        assert feed.set_sever_by_name("second") == (True, "")
        assert other.wait_connections(1) and other.wait_frame("LI") is not None
        assert feed.get_current_server() == (other.host, other.port)
        feed.close()
        lines = log_lines()
        begin = lines.index("set_severbyname second begin")
        # The connection's own thread writes the move and the new connection, so those lines may
        # fall anywhere after the connect line; the caller's own lines keep their order.
        assert callers_lines(lines[begin:])[:3] == [
            "set_severbyname second begin", f"connecting to server {other.host} {other.port}",
            "set_severbyname OK"]
        assert {f"disconnected from {sim.host}:{sim.port}: moving to {other.host}:{other.port}",
                f"connected to {other.host}:{other.port}"} <= set(lines[begin + 2:])
    finally:
        other.close()


# A lone surrogate in a listed address (from the login answer) fails the connection as an
# unknown host does, reported and logged escaped; the switch used to raise UnicodeEncodeError.
@pytest.mark.parametrize("field", ["ip", "port"])
def test_switching_to_an_address_utf8_cannot_carry(homefeed_session, field):
    odd = server(sim_of(), "odd")
    setattr(odd, field, "1\ud800")
    feed, sim = homefeed_session(connect=False, homefeed_server_list={"odd": odd})
    errors = []
    feed.on_error = errors.append
    assert feed.set_sever_by_name("odd") == (True, "")
    wait_for(lambda: any(e.startswith("tcpclient_on_connected -Exception connect to ") and " failed: " in e
                         for e in errors))
    feed.close()
    written = {"ip": "1\\ud800 1", "port": "127.0.0.1 1\\ud800"}[field]
    assert f"connecting to server {written}" in log_lines()


@pytest.mark.parametrize("auth, name, answer, logged", [
    (True, "missing", (False, "查無主機"), ["set_severbyname missing begin"]),
    (False, "second", (False, Error.MSG011), []),
], ids=["unknown-name", "not-permitted"])
def test_switch_refused(homefeed_session, auth, name, answer, logged):
    errors = []
    feed, sim = homefeed_session(auth_homefeed=auth, homefeed_server_list={"second": server(sim_of(), "x")})
    feed.on_error = errors.append
    before = (feed._tcpclient.host, feed._tcpclient.port)
    feed.logger.log("mark")
    assert feed.set_sever_by_name(name) == answer
    assert errors == [answer[1]]
    assert (feed._tcpclient.host, feed._tcpclient.port) == before
    feed.close()
    lines = log_lines()
    assert lines[lines.index("mark") + 1:] == logged


def sim_of():
    return types.SimpleNamespace(host="127.0.0.1", port=1)


REFUSED = (False, Error.MSG011)


@pytest.mark.parametrize("state, with_on_error, current, servers", [
    ("built", False, REFUSED, REFUSED),
    ("built", True, REFUSED, REFUSED),
    ("not-permitted", False, "address", "list"),
    ("not-permitted", True, REFUSED, REFUSED),
    ("started", True, "address", "list"),
    ("closed", False, "address", REFUSED),
], ids=lambda v: str(v))
def test_server_getters(homefeed_session, state, with_on_error, current, servers):
    server_list = {"a": server(sim_of(), "a")}
    if state == "built":
        feed = HomeFeed()
    else:
        feed, sim = homefeed_session(auth_homefeed=state != "not-permitted", homefeed_server_list=server_list)
    if state == "closed":
        feed.close()
    errors = []
    if with_on_error:
        feed.on_error = errors.append
    answer = feed.get_current_server()
    assert answer == (REFUSED if current == REFUSED else (feed._tcpclient.host, feed._tcpclient.port))
    answer = feed.get_server_list()
    assert answer == REFUSED if servers == REFUSED else answer is server_list
    assert errors == ([Error.MSG011] * 2 if with_on_error and state != "started" else [])


GETTERS = [("get_subscribe_trade_bid_offer", "i020", "get_subscribe_tradebidoffer"),
           ("get_subscribe_highlow", "i021", "get_subscribe_highlow"),
           ("get_subscribe_index_data", "i060", "get_subscribe_indexdata"),
           ("get_subscribe_open", "i023", "get_subscribe_open")]


@pytest.mark.parametrize("getter, prefix, log_name", GETTERS, ids=[g[0] for g in GETTERS])
def test_list_getters_hand_out_the_sessions_own_list(homefeed_session, getter, prefix, log_name):
    feed, sim = homefeed_session()
    own = getattr(feed, prefix + "_subscribes")
    own.extend(["A", "B", "C"])
    feed.logger.log("mark")
    assert getattr(feed, getter)() is own
    feed.close()
    lines = log_lines()
    assert lines[lines.index("mark") + 1:] == [log_name, f"{log_name} 3"]

    refused = getattr(feed, getter)()
    assert refused == [] and refused is not getattr(feed, prefix + "_subscribes")
    assert own == ["A", "B", "C"]


def test_close_resets_the_session_and_keeps_queued_answers(homefeed_session):
    feed, sim = homefeed_session()
    held = feed.get_subscribe_trade_bid_offer()
    for prefix in PREFIXES:
        getattr(feed, prefix + "_subscribes").append("TXFA4")
        setattr(feed, prefix + "_temp", "partial")
    feed.i020_queue.put("late answer")
    callback = feed.on_tick_data_trade = print

    feed.close()
    assert feed._enabled is False and feed._usersettings is None
    assert all(getattr(feed, p + "_temp") is None for p in PREFIXES)
    assert all(getattr(feed, p + "_subscribes") == [] for p in PREFIXES)
    assert held == ["TXFA4"]
    assert feed.i020_queue.get_nowait() == "late answer"
    assert feed.on_tick_data_trade is callback and feed.timeoutinterval == 30
    wait_for(lambda: not feed._tcpclient.connected)

    feed.close()  # a second close closes the same transport and logger again, without failing


def test_close_before_start():
    feed = HomeFeed()
    feed.close()
    assert feed._enabled is False and feed._tcpclient is None and feed.logger is None


class Closable:
    """A transport or logger that counts its closes; the transport's may fail."""
    def __init__(self, failure=None):
        self.closes, self.failure = 0, failure

    def close(self):
        self.closes += 1
        if self.failure:
            raise self.failure


@pytest.mark.parametrize("closes, failing, raised, transport_closes, logger_closes", [
    (2, False, None, 2, 2),
    (1, True, "transport gone", 1, 0),
], ids=["twice", "transport-close-fails"])
def test_close_closes_what_it_holds_and_passes_on_a_failure(closes, failing, raised, transport_closes,
                                                             logger_closes):
    feed = HomeFeed()
    feed._enabled, feed._usersettings = True, homefeed_settings()
    transport, logger = Closable(RuntimeError("transport gone") if failing else None), Closable()
    feed._tcpclient, feed.logger = transport, logger
    feed.i020_subscribes.append("TXFA4")
    for _ in range(closes):
        if raised:
            with pytest.raises(RuntimeError, match=raised):
                feed.close()
        else:
            feed.close()
    assert (transport.closes, logger.closes) == (transport_closes, logger_closes)
    # Whatever the transport did, the steps before its close have been taken.
    assert (feed._enabled, feed._usersettings, feed.i020_subscribes) == (False, None, [])
    assert feed._tcpclient is transport and feed.logger is logger
