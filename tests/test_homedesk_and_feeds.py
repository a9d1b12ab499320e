"""What the three TCP sessions (order session, foreign feed, stock feed) share:
start, server selection, close, and the connection events with their
throttled reports."""
import inspect
import time
import types
import typing
from dataclasses import dataclass

import pytest

from korvane.core.error import Error
from korvane.core.tcpclient import EquityFeedSpec, QuoteSpec, ServiceSpec
from korvane.quote.equityfeed import EquityFeed
from korvane.quote.homefeed import HomeFeed
from korvane.quote.overseasfeed import OverseasFeed
from korvane.trade.homedesk import HomeDesk
from fixtures.logs import callers_lines, logged_messages as log_lines
from fixtures.waiting import poll_until

USERID = "tester"


@dataclass
class Session:
    cls: type
    channel: str                   # the simulator's channel kind
    login_frame: bytes
    switch_refusal: str            # what set_sever_by_name reports while not permitted
    unknown_server: str            # what it reports for a name not in the list
    answers_without_on_error: bool  # refused getters answer normally while on_error is None
    connect_failure_report: str
    error_report: str
    callback_failure: object       # how _callback hands a failure to on_error: "object" or "text"


SESSIONS = {
    "homedesk": Session(HomeDesk, "service", ServiceSpec.connecting(USERID.encode()), "不允許連線", "不存在主機名稱", False,
                        "tcpclient_on_connected -Exception ", "_tcpclient_on_error -Exception ", "object"),
    "overseasfeed": Session(OverseasFeed, "quote", QuoteSpec.connecting(USERID), Error.MSG011, "查無主機", True,
                            "tcpclient_on_connected -Exception ", "tcpclient_on_message -Exception ", "object"),
    "equityfeed": Session(EquityFeed, "equity", EquityFeedSpec.connecting(USERID), Error.MSG011, "查無主機", True,
                          "tcpclient_on_message -Exception ", "tcpclient_on_message -Exception ", "text"),
}


@pytest.fixture(params=list(SESSIONS))
def name(request):
    return request.param


def make_settings(name, auth=True, host=None, port=0, servers=None, interval=30):
    settings = types.SimpleNamespace(
        userid=USERID, intervalSeconds=interval, url="http://127.0.0.1:9/QZTR_webapi",
        technical_analysis_ip="http://127.0.0.1:9", technical_analysis_token="token")
    setattr(settings, f"auth_{name}", auth)
    setattr(settings, f"{name}_default_serverip", host)
    setattr(settings, f"{name}_default_serverport", port)
    setattr(settings, f"{name}_server_list", servers if servers is not None else {})
    setattr(settings, f"{name}_limit_counts", 10)
    return settings


class StubSocket:
    """Stands in for the connection where a test drives the handlers itself."""

    def __init__(self, fail=None):
        self.sent = []
        self.fail = fail

    def sendall(self, frame):
        if self.fail:
            raise OSError(self.fail)
        self.sent.append(frame)


def started_without_address(name, interval=30):
    """A permitted session whose handlers a test calls directly."""
    session = SESSIONS[name].cls()
    session._usersettings = make_settings(name, interval=interval)
    session.start()
    return session


class Events:
    def __init__(self, session):
        self.reports = []
        self.disconnects = 0
        self.connects = 0
        session.on_error = self.reports.append
        session.on_connected = self._connected
        session.on_disonnected = self._disconnected

    def _connected(self):
        self.connects += 1

    def _disconnected(self):
        self.disconnects += 1


def send_through(session, socket):
    session._tcpclient.close()
    session._tcpclient = types.SimpleNamespace(socket=socket, close=lambda: None, host=None, port=0)


# Each step: the event, seconds to move the last stamp back before it, and
# whether it must reach on_error. Interval 30 seconds.
THROTTLE_STORY = [
    ("error", 0, True),          # before any disconnect the stamp is 0: reported
    ("disconnect", 0, False),    # the first disconnect only stamps
    ("disconnect", 10, False),   # within the interval
    ("disconnect", 31, True),    # past it: "disconnected", status set
    ("disconnect", 100, False),  # one report until a connection succeeds
    ("error", 100, False),
    ("connect", 0, False),
    ("error", 31, True),
    ("disconnect", 31, True),
]


@pytest.mark.parametrize("interval", [30, 30.0, "30"], ids=["int", "float", "numeric-text"])
def test_throttled_reports(name, interval):
    session = started_without_address(name, interval)
    events = Events(session)
    socket = StubSocket()
    send_through(session, socket)
    expected = []
    for step, (event, age, reported) in enumerate(THROTTLE_STORY):
        if session.last_disconnect_seconds:
            session.last_disconnect_seconds -= age
        if event == "disconnect":
            session._tcpclient_on_disconnected(f"lost {step}")
            if reported:
                expected.append("disconnected")
        elif event == "error":
            session._tcpclient_on_error(f"refused {step}")
            if reported:
                expected.append(SESSIONS[name].error_report + f"refused {step}")
        else:
            session._tcpclient_on_connected(f"up {step}")
        assert events.reports == expected, f"step {step}"
    assert events.disconnects == 5
    assert events.connects == 1
    assert socket.sent[0] == SESSIONS[name].login_frame
    session.close()


# A stamp taken `age` seconds ago, interval 30 s; a negative age is the machine's
# clock set back since the stamp, which must not silence reports for as long.
@pytest.mark.parametrize("age, reported", [(10, False), (31, True), (-3600, True)])
def test_a_clock_set_back_does_not_silence_reports(name, age, reported):
    session = started_without_address(name, 30)
    events = Events(session)
    session.last_disconnect_seconds = time.time() - age
    session._tcpclient_on_disconnected("lost")
    assert events.reports == (["disconnected"] if reported else [])
    session.close()


# Intervals a login answer may carry that read as no number. They throttle nothing: once
# they failed on the connection's thread, and no loss reached on_disonnected or on_error.
NOT_A_NUMBER = ["abc", "", None, [], {"a": 1}, "\ud800"]


@pytest.mark.parametrize("interval", NOT_A_NUMBER, ids=["text", "empty", "none", "list", "dict", "surrogate"])
def test_an_interval_that_is_no_number_throttles_nothing(name, interval):
    session = started_without_address(name, interval)
    events = Events(session)
    send_through(session, StubSocket())
    session._tcpclient_on_error("refused 0")
    session._tcpclient_on_disconnected("lost 1")
    session._tcpclient_on_disconnected("lost 2")   # one report until a connection succeeds
    session._tcpclient_on_connected("up 3")
    session._tcpclient_on_error("refused 4")
    error_report = SESSIONS[name].error_report
    assert events.reports == [error_report + "refused 0", "disconnected", error_report + "refused 4"]
    assert (events.disconnects, events.connects) == (2, 1)
    session.close()


def test_first_disconnect_stamps_even_without_on_error(name):
    session = started_without_address(name)
    session._tcpclient_on_disconnected("lost")
    assert session.last_disconnect_seconds > 0
    assert session.last_disconnect_status is False
    session.last_disconnect_seconds -= 31
    session._tcpclient_on_disconnected("lost")
    assert session.last_disconnect_status is True
    session.close()


def test_events_after_close_do_not_fail(name):
    session = started_without_address(name)
    events = Events(session)
    session.close()
    session.last_disconnect_seconds = 1.0
    session._tcpclient_on_disconnected("late")
    session._tcpclient_on_error("late")
    session._tcpclient_on_alive("late")
    assert events.reports == []
    assert events.disconnects == 1


def test_every_connection_event_is_logged_as_handed_over(name):
    session = started_without_address(name)
    send_through(session, StubSocket())

    session._tcpclient_on_connected("up 1")
    session._tcpclient_on_alive("alive 2")
    session._tcpclient_on_error("refused 3")
    session._tcpclient_on_disconnected("lost 4")
    session.close()

    assert log_lines(name)[-4:] == ["up 1", "alive 2", "refused 3", "lost 4"]


def test_connect_handler_failure_is_reported_and_logged(name):
    session = started_without_address(name)
    events = Events(session)
    send_through(session, StubSocket(fail="broken pipe"))
    session.last_disconnect_status = True

    session._tcpclient_on_connected("up")
    session.close()

    assert events.reports == [SESSIONS[name].connect_failure_report + "broken pipe"]
    assert events.connects == 0
    assert session.last_disconnect_status is False
    assert log_lines(name)[-2:] == ["up", "tcpclient_on_connected -Exception broken pipe"]


def failing():
    raise ValueError("user fault")


@pytest.mark.parametrize(
    "callback, with_on_error, reported",
    [
        (None, True, False),
        (0, True, False),
        (failing, True, True),
        (failing, False, False),
    ],
    ids=["none", "false-value", "raises", "raises-without-on_error"],
)
def test_callback(name, callback, with_on_error, reported):
    session = SESSIONS[name].cls()
    reports = []
    if with_on_error:
        session.on_error = reports.append
    assert session._callback(callback) is None
    assert len(reports) == int(reported)
    if reported:
        failure = reports[0]
        if SESSIONS[name].callback_failure == "text":
            assert failure == "user fault"
        else:
            assert isinstance(failure, ValueError)


def test_callback_passes_its_arguments(name):
    calls = []
    SESSIONS[name].cls()._callback(lambda *a: calls.append(a), 1, "x")
    assert calls == [(1, "x")]


def test_callback_help_starts_with_its_purpose(name):
    method = SESSIONS[name].cls._callback
    assert method.__doc__.startswith("引發註冊事件\n")
    assert str(inspect.signature(method).replace(return_annotation=inspect.Signature.empty)) == "(self, callback, *args)"


# `_callback` declares its result None where its class declares it (every session but the stock
# feed), and no parameter types.
@pytest.mark.parametrize("cls, declared", [(HomeDesk, True), (HomeFeed, True), (OverseasFeed, True),
                                           (EquityFeed, False)],
                         ids=["homedesk", "homefeed", "overseasfeed", "equityfeed"])
def test_callback_declares_its_result_where_its_class_does(cls, declared):
    method = cls._callback
    assert method.__annotations__ == ({"return": "None"} if declared else {})
    assert typing.get_type_hints(method) == ({"return": type(None)} if declared else {})
    assert inspect.signature(method).return_annotation == ("None" if declared else inspect.Signature.empty)


def test_user_callback_failure_on_connect(name):
    session = started_without_address(name)
    reports = []
    session.on_error = reports.append
    session.on_connected = failing
    send_through(session, StubSocket())

    session._tcpclient_on_connected("up")
    session.close()

    assert len(reports) == 1
    assert "user fault" in str(reports[0])


def server(sim, name="sim"):
    return types.SimpleNamespace(name=name, ip=sim.host, port=sim.port)


@pytest.mark.parametrize(
    "auth, addressed, reports, connects",
    [
        (False, True, [], False),
        (0, True, [], False),
        (True, False, ["不允許連線"], False),
        (True, True, [], True),
        (None, True, [], True),
    ],
    ids=["refused", "refused-zero", "no-address", "connects", "permitted-none"],
)
def test_start(name, tcp_sim, auth, addressed, reports, connects):
    sim = tcp_sim(SESSIONS[name].channel)
    session = SESSIONS[name].cls()
    events = Events(session)
    session._usersettings = make_settings(name, auth, sim.host if addressed else None, sim.port)

    session.start()

    if connects:
        login = sim.wait_frame(predicate=lambda f: f.raw == SESSIONS[name].login_frame)
        assert login is not None
        assert poll_until(lambda: events.connects == 1)
    else:
        assert not sim.wait_connections(1, timeout=0.3)
    session.close()
    assert events.reports == reports
    if connects:
        assert log_lines(name)[0] == f"connecting to server {sim.host} {sim.port}"
    else:
        assert log_lines(name) == (["不允許連線"] if reports else [])


def test_switch_to_listed_server_connects(name, tcp_sim):
    sim = tcp_sim(SESSIONS[name].channel)
    session = SESSIONS[name].cls()
    events = Events(session)
    session._usersettings = make_settings(name, True, None, 0, {"sim": server(sim)})
    session.start()

    assert session.set_sever_by_name("sim") is True
    assert sim.wait_frame(predicate=lambda f: f.raw == SESSIONS[name].login_frame) is not None
    assert session.get_current_server() == (sim.host, sim.port)
    session.close()

    assert events.reports == ["不允許連線"]
    lines = log_lines(name)
    # The connection's own thread writes its connect line, which may fall before the caller's last.
    assert callers_lines(lines)[:4] == ["不允許連線", "set_severbyname sim begin",
                                        f"connecting to server {sim.host} {sim.port}", "set_severbyname OK"]
    assert f"connected to {sim.host}:{sim.port}" in lines[3:]


def test_switch_moves_a_live_connection(name, tcp_sim):
    first, second = tcp_sim(SESSIONS[name].channel), tcp_sim(SESSIONS[name].channel)
    session = SESSIONS[name].cls()
    session._usersettings = make_settings(name, True, first.host, first.port, {"second": server(second)})
    session.start()
    assert first.wait_connections(1)

    assert session.set_sever_by_name("second") is True
    assert second.wait_frame(predicate=lambda f: f.raw == SESSIONS[name].login_frame) is not None
    session.close()


# A listed server whose address holds text UTF-8 cannot carry (a lone surrogate in the
# login answer): the switch answers as for any address, and the attempt fails as an
# unknown host does, reported and logged escaped. It used to raise UnicodeEncodeError.
@pytest.mark.parametrize("field", ["ip", "port"])
def test_switch_to_an_address_utf8_cannot_carry(name, tcp_sim, field):
    sim = tcp_sim(SESSIONS[name].channel)
    odd = server(sim, "odd")
    setattr(odd, field, "1\ud800")
    session = SESSIONS[name].cls()
    session._usersettings = make_settings(name, True, None, 0, {"odd": odd})
    session.start()
    events = Events(session)

    assert session.set_sever_by_name("odd") is True
    failed = SESSIONS[name].error_report + "connect to "
    assert poll_until(lambda: any(str(r).startswith(failed) and " failed: " in str(r) for r in events.reports))
    session.close()
    written = {"ip": f"1\\ud800 {sim.port}", "port": f"{sim.host} 1\\ud800"}[field]
    assert f"connecting to server {written}" in log_lines(name)
    assert not sim.wait_connections(1, timeout=0.1)


@pytest.mark.parametrize("auth, servername", [(True, "missing"), (False, "sim")], ids=["unknown", "refused"])
def test_switch_refused(name, tcp_sim, auth, servername):
    sim = tcp_sim(SESSIONS[name].channel)
    session = SESSIONS[name].cls()
    session._usersettings = make_settings(name, auth, None, 5, {"sim": server(sim)})
    session.start()
    events = Events(session)

    result = session.set_sever_by_name(servername)
    session.close()

    if auth:
        assert result is False
        assert events.reports == [SESSIONS[name].unknown_server]
    else:
        assert result is None
        assert events.reports == [SESSIONS[name].switch_refusal]
    assert log_lines(name)[-1] == f"set_severbyname {servername} begin"
    assert not sim.wait_connections(1, timeout=0.2)


# A name UTF-8 cannot carry (a lone surrogate) is one the list lacks, logged escaped; it used to
# raise UnicodeEncodeError before the begin line.
def test_switch_to_a_name_utf8_cannot_carry(name, tcp_sim):
    sim = tcp_sim(SESSIONS[name].channel)
    session = SESSIONS[name].cls()
    session._usersettings = make_settings(name, True, None, 5, {"sim": server(sim)})
    session.start()
    events = Events(session)

    result = session.set_sever_by_name("x\udcffy")
    session.close()

    assert result is False
    assert events.reports == [SESSIONS[name].unknown_server]
    assert log_lines(name)[-1] == "set_severbyname x\\udcffy begin"


@pytest.mark.parametrize("state", ["never-started", "refused", "closed"])
@pytest.mark.parametrize("with_on_error", [True, False])
def test_server_getters_when_not_permitted(name, state, with_on_error):
    servers = {}
    session = SESSIONS[name].cls()
    if state != "never-started":
        session._usersettings = make_settings(name, state == "closed", None, 7, servers)
        session.start()
    if state == "closed":
        session.close()
    reports = []
    if with_on_error:
        session.on_error = reports.append

    current, listed = session.get_current_server(), session.get_server_list()

    refusal = (False, Error.MSG011)
    if with_on_error or not SESSIONS[name].answers_without_on_error or state == "never-started":
        assert (current, listed) == (refusal, refusal)
    else:
        assert current == (None, 7)
        assert (listed is servers) if state == "refused" else (listed == refusal)
    assert reports == ([Error.MSG011] * 2 if with_on_error else [])
    session.close()


def test_server_list_is_the_settings_own_dictionary(name):
    servers = {}
    session = SESSIONS[name].cls()
    session._usersettings = make_settings(name, True, None, 0, servers)
    session.start()
    assert session.get_server_list() is servers
    session.close()


def test_close_twice(name, tcp_sim):
    sim = tcp_sim(SESSIONS[name].channel)
    never_started = SESSIONS[name].cls()
    never_started.close()
    never_started.close()
    assert (never_started._enabled, never_started._usersettings) == (False, None)

    session = SESSIONS[name].cls()
    events = Events(session)
    session._usersettings = make_settings(name, True, sim.host, sim.port)
    session.start()
    assert poll_until(lambda: events.connects == 1)
    client, logger = session._tcpclient, session.logger

    session.close()
    session.close()
    sim.drop()
    time.sleep(0.2)

    assert (session._enabled, session._usersettings) == (False, None)
    assert (session._tcpclient, session.logger) == (client, logger)
    assert client.connected is False
    assert events.disconnects == 0
