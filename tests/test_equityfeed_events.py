"""EquityFeed connection events beyond what every TCP session shares: what a connect writes, and
events that arrive after close()."""
import types

from fixtures.homefeed import wait_for
from korvane.core.tcpclient import EquityFeedSpec


class StubSocket:
    def __init__(self):
        self.sent = []

    def sendall(self, frame):
        self.sent.append(frame)


def test_every_connect_logs_in_and_fires_on_connected(equityfeed_session):
    feed, sim = equityfeed_session()
    connects = []
    feed.on_connected = lambda: connects.append(True)
    sim.drop()
    assert sim.wait_connections(2)
    wait_for(lambda: connects)
    assert sim.wait_frame("LI", count=2) is not None
    assert [f.fields() for f in sim.frames("LI")] == [["tester"], ["tester"]]
    assert sim.registrations() == []


def test_connect_after_close_writes_and_reports_nothing(equityfeed_session):
    feed, sim = equityfeed_session()
    assert feed.sub_stock("2330") == (True, "")
    reports = []
    feed.on_error = reports.append
    feed.close()
    socket = StubSocket()
    feed._tcpclient = types.SimpleNamespace(socket=socket, close=lambda: None)

    feed._tcpclient_on_connected("late")
    feed._tcpclient_on_disconnected("late")
    feed._tcpclient_on_error("late")

    assert socket.sent == [] and reports == []
    assert feed.last_disconnect_status is False


def test_login_frame_carries_the_user_id_as_received(equityfeed_session):
    feed, sim = equityfeed_session(userid="A123456789")
    assert sim.frames("LI")[0].raw == EquityFeedSpec.connecting("A123456789")
