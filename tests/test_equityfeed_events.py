"""EquityFeed connection events beyond what every TCP session shares: what a connect writes, and
events that arrive after close()."""
import types

import pytest

from fixtures.feeds import wait_for
from korvane.core.tcpclient import EquityFeedSpec


class StubSocket:
    """Takes `good` frames (all when None), then fails every write."""

    def __init__(self, good=None):
        self.sent = []
        self.good = good

    def sendall(self, frame):
        if self.good is not None and len(self.sent) >= self.good:
            raise OSError("broken pipe")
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


@pytest.mark.parametrize(
    "good, items, report",
    [
        (None, ["IX0001", "IX0043"], None),
        (0, [], "broken pipe"),
        (2, ["IX0001"], "broken pipe"),
    ],
    ids=["all-written", "login-fails", "second-registration-fails"],
)
def test_connect_stops_at_the_first_failed_write(equityfeed_session, good, items, report):
    feed, sim = equityfeed_session()
    assert feed.sub_index("IX0001") == (True, "") and feed.sub_otc_index("IX0043") == (True, "")
    reports, connects = [], []
    feed.on_error = reports.append
    feed.on_connected = lambda: connects.append(True)
    socket = StubSocket(good)
    client = feed._tcpclient
    feed._tcpclient = types.SimpleNamespace(socket=socket, close=client.close)

    feed._tcpclient_on_connected("up")

    assert socket.sent[:1] == ([] if good == 0 else [EquityFeedSpec.connecting("tester")])
    assert [frame.split(EquityFeedSpec.SPLIT_CODE.encode())[-1][:-1].decode() for frame in socket.sent[1:]] == items
    assert reports == ([] if report is None else ["tcpclient_on_message -Exception " + report])
    assert connects == ([True] if report is None else [])
