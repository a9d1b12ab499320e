"""HomeFeed's connection events: login frame and re-registration on every connect, the
throttled "disconnected" and connection-error reports, and events around close."""
import pytest

from korvane.core.common import Common
from fixtures.feeds import wait_for
from fixtures.logs import logged_messages


def sent(requests):
    return [(r.kind, r.productkind, r.productid, r.x_form) for r in requests]


def test_every_list_is_registered_again_after_the_server_drops_the_connection(homefeed_session):
    feed, sim = homefeed_session()
    connected, disconnected = [], []
    feed.on_connected = lambda: connected.append(True)
    feed.on_disonnected = lambda: disconnected.append(True)
    kind = Common.get_productkind
    assert feed.subscribe_trade_bid_offer("TXFA4") == (True, "")
    assert feed.subscribe_trade_bid_offer("ABCDX1") == (True, "")
    assert feed.subscribe_high_low("TXFB4") == (True, "")
    assert feed.subscribe_open("ABCDX1") == (True, "")
    assert feed.subscribe_index_data("IDX", "TAIEX") == (True, "")
    assert feed.subscribe_settle("TXFC4") == (True, "")
    wait_for(lambda: len(sim.registrations()) == 10)

    sim.drop()
    assert sim.wait_connections(2) and sim.wait_frame("LI", count=2) is not None
    wait_for(lambda: len(sim.registrations()) == 10 + 12 and connected)
    assert sent(sim.registrations()[10:]) == [
        ("20", kind("TXFA4"), "TXFA4", False), ("X020", kind("ABCDX1"), "ABCDX1", True),
        ("21", kind("TXFB4"), "TXFB4", False),
        ("22", kind("TXFA4"), "TXFA4", False), ("22", kind("ABCDX1"), "ABCDX1", False),
        ("23", kind("ABCDX1"), "ABCDX1", False),
        ("60", "IDX", "TAIEX", False),   # the kind the user gave, not a recomputed one
        ("80", kind("TXFA4"), "TXFA4", False), ("X080", kind("ABCDX1"), "ABCDX1", True),
        ("82", kind("TXFA4"), "TXFA4", False), ("82", kind("ABCDX1"), "ABCDX1", False),
        ("72", kind("TXFC4"), "TXFC4", False),
    ]
    assert sim.logins() == ["tester", "tester"]
    assert disconnected and connected == [True]
    assert feed.last_disconnect_status is False


def test_an_index_put_on_the_list_directly_goes_out_with_its_own_product_kind(homefeed_session):
    feed, sim = homefeed_session()
    feed.i060_subscribes.append("TAIEX")
    sim.drop()
    wait_for(lambda: len(sim.registrations()) == 1)
    assert sent(sim.registrations()) == [("60", Common.get_productkind("TAIEX"), "TAIEX", False)]


def test_connect_with_empty_lists_writes_the_login_frame_only(homefeed_session):
    feed, sim = homefeed_session()
    assert [f.head for f in sim.received if f.head != b"AL"] == [b"LI"]


def test_disconnect_report_over_the_wire(homefeed_session):
    feed, sim = homefeed_session(intervalSeconds=-1)
    errors = []
    feed.on_error = errors.append
    sim.drop()
    wait_for(lambda: errors == ["disconnected"])
    assert sim.wait_connections(2) and sim.wait_frame("LI", count=2) is not None
    wait_for(lambda: feed.last_disconnect_status is False)
    sim.drop()
    wait_for(lambda: errors == ["disconnected", "disconnected"])


# A login answer's interval that reads as no number throttles nothing. It used to fail on the
# connection's thread, and a loss reached neither on_disonnected nor on_error.
@pytest.mark.parametrize("interval", ["abc", None, [], "\ud800"], ids=["text", "none", "list", "surrogate"])
def test_a_loss_is_reported_whatever_the_interval_holds(homefeed_session, interval):
    feed, sim = homefeed_session(intervalSeconds=interval)
    errors, lost = [], []
    feed.on_error = errors.append
    feed.on_disonnected = lambda: lost.append(True)
    sim.drop()
    wait_for(lambda: errors == ["disconnected"] and lost == [True])


@pytest.mark.parametrize("interval", [60, "60", 60.0], ids=["int", "text", "float"])
def test_throttle(homefeed_session, interval):
    feed, sim = homefeed_session(connect=False, intervalSeconds=interval)
    errors, fired = [], []
    feed.on_error = errors.append
    feed.on_disonnected = lambda: fired.append(True)

    feed._tcpclient_on_disconnected("first")
    assert errors == [] and feed.last_disconnect_status is False and feed.last_disconnect_seconds > 0
    feed.last_disconnect_seconds -= 30  # within the interval, with room for a slow machine: not reported
    feed._tcpclient_on_error("refused")
    assert errors == []
    feed.last_disconnect_seconds -= 31
    feed._tcpclient_on_error("refused")
    assert errors == ["tcpclient_on_connected -Exception refused"]
    assert feed.last_disconnect_status is False
    feed._tcpclient_on_disconnected("second")
    assert errors[-1] == "disconnected" and feed.last_disconnect_status is True
    feed.last_disconnect_seconds -= 120
    feed._tcpclient_on_disconnected("third")
    feed._tcpclient_on_error("refused")
    assert errors.count("disconnected") == 1 and len(errors) == 2
    assert fired == [True, True, True]


def test_errors_before_any_disconnect_are_always_reported(homefeed_session):
    feed, sim = homefeed_session(connect=False, intervalSeconds=60)
    errors = []
    feed.on_error = errors.append
    feed._tcpclient_on_error("one")
    feed._tcpclient_on_error("two")
    assert errors == ["tcpclient_on_connected -Exception one", "tcpclient_on_connected -Exception two"]
    assert (feed.last_disconnect_seconds, feed.last_disconnect_status) == (0, False)


def test_events_while_or_after_closing_do_not_fail(homefeed_session):
    feed, sim = homefeed_session(connect=False, intervalSeconds=-1)
    errors = []
    feed.on_error = errors.append
    feed.i020_subscribes.append("TXFA4")
    feed.close()
    feed._tcpclient_on_connected("late")
    feed._tcpclient_on_disconnected("late")
    feed._tcpclient_on_error("late")
    feed._tcpclient_on_alive("late")
    assert errors == []


def test_a_disconnect_whose_report_raises_passes_it_to_the_transport(homefeed_session):
    feed, sim = homefeed_session(connect=False, intervalSeconds=-1)
    fired = []

    def on_error(text):
        raise RuntimeError("forwarder failed")
    feed.on_error = on_error
    feed.on_disonnected = lambda: fired.append(True)
    with pytest.raises(RuntimeError, match="forwarder failed"):
        feed._tcpclient_on_disconnected("lost")
    # The report came first: the throttle stays armed and on_disonnected is not fired.
    assert feed.last_disconnect_seconds > 0 and feed.last_disconnect_status is False
    assert fired == []


def test_a_raising_on_connected_is_reported_with_the_exception(homefeed_session):
    failure = RuntimeError("user code")

    def on_connected():
        raise failure
    feed, sim = homefeed_session(connect=False)
    errors = []
    feed.on_error = errors.append
    feed.on_connected = on_connected
    feed._callback(feed.on_connected)
    assert errors == [failure]
    feed._callback(None)
    assert errors == [failure]


def test_a_failing_login_frame_is_reported(homefeed_session):
    feed, sim = homefeed_session(connect=False)
    errors, connected = [], []
    feed.on_error = errors.append
    feed.on_connected = lambda: connected.append(True)
    feed.last_disconnect_status = True
    feed._tcpclient_on_connected("connected")   # the transport is not connected: sendall refuses
    assert len(errors) == 1 and errors[0].startswith("tcpclient_on_connected -Exception ")
    assert connected == [] and feed.last_disconnect_status is False


def test_a_transport_error_is_reported_before_it_is_logged(homefeed_session):
    feed, sim = homefeed_session(connect=False)

    def on_error(text):
        raise RuntimeError("forwarder failed")
    feed.on_error = on_error
    feed.logger.log("mark")
    with pytest.raises(RuntimeError, match="forwarder failed"):
        feed._tcpclient_on_error("refused")   # the report comes first: nothing is logged
    feed.on_error = None
    feed._tcpclient_on_error("reset")
    feed.close()
    lines = logged_messages("homefeed")
    assert lines[lines.index("mark") + 1:] == ["reset"]


def test_a_close_during_the_registrations_stops_them_without_a_report(homefeed_session):
    feed, sim = homefeed_session()
    errors = []
    feed.on_error = errors.append

    class ClosingId(str):
        """A product id whose X test, made while it is registered again, closes the feed."""
        def __len__(self):
            feed.close()
            return str.__len__(self)
    feed.i020_subscribes.extend([ClosingId("TXFA4"), "TXFB4"])
    feed._tcpclient_on_connected("connected again")
    assert errors == [] and sim.registrations() == []
