"""OverseasFeed connection events beyond what every TCP session shares: the login frame and the
registrations sent before on_connected fires, a registration that fails half-way, and events
that arrive while or after the session closes."""
import pytest

from korvane.core.tcpclient import QuoteSpec
from korvane.quote.overseasrecs import FContract
from sim.overseasfeed import contract, trade
from fixtures.logs import logged_messages

CONTRACTS = [FContract("CME", "ES", "202512", "", "F", 0, 0), FContract("CME", "NQ", "202603", "21000", "C", 0, 0),
             FContract("CBOT", "ZC", "202603", "450", "P", 0, 0)]


def registration(c):
    return QuoteSpec.overseasrecs("tester", QuoteSpec.FREG_ITEM, "PT", c.exchange, c.symbol, c.ym, c.cp, c.strike)


def log_lines():
    return logged_messages("overseasfeed")


class Socket:
    """Records frames; fails from the `fail_at`-th frame on."""

    def __init__(self, fail_at=None):
        self.sent = []
        self.fail_at = fail_at

    def sendall(self, frame):
        if self.fail_at is not None and len(self.sent) + 1 >= self.fail_at:
            raise OSError("broken pipe")
        self.sent.append(frame)


def drive(feed, socket):
    feed._tcpclient.close()
    feed._tcpclient = type("Client", (), {"socket": socket, "close": lambda self: None, "host": None, "port": 0})()


@pytest.mark.parametrize(
    "subscribed, fail_at, sent, connected",
    [
        ([], None, 1, True),
        (CONTRACTS, None, 4, True),
        (CONTRACTS, 3, 2, False),
        (CONTRACTS, 1, 0, False),
    ],
    ids=["login-only", "login-and-registrations", "fails-at-second-registration", "login-fails"],
)
def test_connect_sends_login_then_registrations_before_on_connected(overseasfeed_session, subscribed, fail_at,
                                                                    sent, connected):
    feed, _ = overseasfeed_session(connect=False)
    socket = Socket(fail_at)
    drive(feed, socket)
    feed.subscribes.extend(subscribed)
    reports, seen_at_connect = [], []
    feed.on_error = reports.append
    feed.on_connected = lambda: seen_at_connect.append(len(socket.sent))

    feed._tcpclient_on_connected("up")

    expected = [QuoteSpec.connecting("tester")] + [registration(c) for c in subscribed]
    assert socket.sent == expected[:sent]
    assert seen_at_connect == ([sent] if connected else [])
    assert reports == ([] if connected else ["tcpclient_on_connected -Exception broken pipe"])
    assert feed.subscribes == subscribed


def test_events_while_and_after_close_do_not_fail(overseasfeed_session):
    feed, sim = overseasfeed_session()
    socket = Socket()
    feed.subscribes.extend(CONTRACTS)
    reports = []
    feed.on_error = reports.append
    feed.close()
    drive(feed, socket)

    feed._tcpclient_on_connected("late")
    feed._tcpclient_on_disconnected("late")
    feed._tcpclient_on_error("late")
    feed._tcpclient_on_alive("late")
    feed._tcpclient_on_message(sim.answer_frame(contract(), [trade()]))

    assert socket.sent == []
    assert reports == []
    assert feed.tickdatatrade_queue.qsize() == 1


def test_close_of_a_session_never_started():
    from korvane.quote.overseasfeed import OverseasFeed
    feed = OverseasFeed()
    feed.close()
    feed.close()
    assert (feed._enabled, feed.subscribes, feed._usersettings) == (False, [], None)
