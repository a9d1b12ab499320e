"""The facade's sessions, logout, error forwarders, accounts and _callback."""
import errno
import io
import sys

import pytest

import korvane
import korvane.korvane as facade_module
from fixtures.webapi import facade_log
from korvane.korvane import Korvane

SESSIONS = ["homedesk", "ftrade", "homefeed", "overseasfeed", "equityfeed", "homeledger", "overseasledger"]
CLOSE_ORDER = ["homedesk", "ftrade", "homeledger", "overseasledger", "homefeed", "overseasfeed", "equityfeed"]


class RecordingLogger:
    def __init__(self):
        self.lines = []
        self.closed = 0

    def log(self, value):
        self.lines.append(value)

    def close(self):
        self.closed += 1


def record_closes(k, calls, failing=()):
    for name in SESSIONS:
        def close(name=name):
            calls.append(name)
            if name in failing:
                raise RuntimeError(f"{name} close failed")
        setattr(getattr(k, name), "close", close)


def test_each_facade_prints_the_version_and_owns_seven_sessions(capsys):
    first, second = Korvane(), Korvane()
    assert capsys.readouterr().out == f"The package version is {korvane.__version__}\n" * 2
    own = [getattr(k, name) for k in (first, second) for name in SESSIONS]
    assert len({id(s) for s in own}) == 14
    shared = {id(getattr(Korvane, name)) for name in SESSIONS[1:]}
    assert not shared & {id(s) for s in own}
    assert not hasattr(Korvane, "homedesk")
    assert [type(first.homedesk).__name__, type(first.ftrade).__name__] == ["HomeDesk", "FTrade"]


class BrokenStdout:
    """A standard output whose writes fail as a closed descriptor's or a left pipe's do."""

    def __init__(self, error):
        self.error = error

    def write(self, text):
        raise self.error

    def flush(self):
        raise self.error


def closed_stdout():
    stream = io.StringIO()
    stream.close()
    return stream


@pytest.mark.parametrize("stdout", [
    lambda: BrokenStdout(BrokenPipeError(errno.EPIPE, "Broken pipe")),   # `prog | head -0`
    lambda: BrokenStdout(OSError(errno.EBADF, "Bad file descriptor")),   # descriptor 1 closed
    closed_stdout,                                                       # sys.stdout.close()
], ids=["broken-pipe", "bad-descriptor", "closed"])
def test_a_facade_is_made_when_the_version_line_cannot_be_printed(monkeypatch, stdout):
    monkeypatch.setattr(sys, "stdout", stdout())
    k = Korvane()
    assert type(k.homedesk).__name__ == "HomeDesk"


def test_an_interrupt_while_the_version_line_is_printed_passes_on(monkeypatch):
    monkeypatch.setattr(sys, "stdout", BrokenStdout(KeyboardInterrupt()))
    with pytest.raises(KeyboardInterrupt):
        Korvane()


def test_new_facade_state():
    k = Korvane()
    assert (k.on_error, k.url, k.login_status_flag, k.test_mode, k._usersettings, k.logger, k.webcaller) == (
        None, None, False, False, None, None, None)


def test_logout_without_login_closes_every_session_in_order_twice():
    k = Korvane()
    calls = []
    record_closes(k, calls)
    k.logout()
    k.logout()
    assert calls == CLOSE_ORDER * 2
    assert facade_log() == []


def test_logout_of_a_logged_in_facade_logs_and_drops_its_state():
    k = Korvane()
    k.logger = logger = RecordingLogger()
    k.login_status_flag = True
    k._usersettings = object()
    k.logout()
    assert logger.lines == ["logout"] and logger.closed == 1
    assert (k.login_status_flag, k._usersettings, k.logger) == (False, None, None)


def test_logout_closes_every_session_when_one_close_fails_then_raises_the_first():
    k = Korvane()
    calls = []
    record_closes(k, calls, failing={"ftrade", "homefeed"})
    k.logger = logger = RecordingLogger()
    k.login_status_flag = True
    with pytest.raises(RuntimeError, match="ftrade close failed"):
        k.logout()
    assert calls == CLOSE_ORDER
    assert logger.closed == 1
    assert (k.login_status_flag, k._usersettings, k.logger) == (False, None, None)


@pytest.mark.parametrize("session", SESSIONS)
@pytest.mark.parametrize("has_logger, has_callback", [(True, True), (True, False), (False, True)])
def test_forwarders_prefix_log_and_pass_on(session, has_logger, has_callback):
    k = Korvane()
    received = []
    logger = RecordingLogger()
    if has_logger:
        k.logger = logger
    if has_callback:
        k.on_error = received.append
    getattr(k, f"{session}_on_error")("disconnected")
    getattr(k, f"{session}_on_error")(error=ValueError("bad value"))
    expected = [f"{session}_on_error disconnected", f"{session}_on_error bad value"]
    assert logger.lines == (expected if has_logger else [])
    assert received == (expected if has_callback else [])
    assert all(type(text) is str for text in received)


@pytest.mark.parametrize("report, text", [
    (("session", KeyError("x")), "homefeed_on_error session 'x'"),   # a callback failure with its session
    (("bad \udcff byte",), "homefeed_on_error bad \udcff byte"),      # text UTF-8 cannot carry
])
def test_forwarder_joins_any_report_into_one_text(report, text):
    k = Korvane()
    received = []
    k.on_error = received.append
    k.logger = logger = RecordingLogger()
    k.homefeed_on_error(*report)
    assert received == [text] and logger.lines == [text]


def test_forwarder_lets_the_users_error_reach_the_reporting_session():
    k = Korvane()

    def failing(text):
        raise LookupError("user callback failed")

    k.on_error = failing
    with pytest.raises(LookupError):
        k.equityfeed_on_error("disconnected")


def test_get_accounts_needs_a_login_and_settings():
    k = Korvane()
    assert k.get_accounts() is None
    k.login_status_flag = True
    assert k.get_accounts() is None

    class Settings:
        accounts = {"2": object(), "1": object()}

    k._usersettings = Settings()
    first = k.get_accounts()
    assert first == ["2", "1"] and first is not k.get_accounts()


def test_callback():
    k = Korvane()
    k.logger = logger = RecordingLogger()
    called = []
    assert k._callback(None) is None
    k._callback(lambda *args: called.append(args), 1, "two")

    def failing():
        raise ValueError("callback failed")

    k._callback(failing)
    k._callback(callback=failing)
    assert called == [(1, "two")]
    assert logger.lines == ["_callback callback failed"] * 2


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, SystemExit])
def test_callback_passes_an_interrupt_on_unlogged(interrupt):
    k = Korvane()
    k.logger = logger = RecordingLogger()

    def interrupted():
        raise interrupt("stop")

    with pytest.raises(interrupt):
        k._callback(interrupted)
    assert logger.lines == []


def test_module_surface():
    for name in ["Korvane", "UserSettings", "account", "LoginResponse", "HomeSeriesResponse",
                 "OverseasSeriesResponse", "parse_version", "LoginData", "Server", "HomeLedger", "HomeDesk",
                 "FTrade", "HomeInstrument", "HomeInstruments", "HomeSeries", "ForeignProduct", "ForeignProducts",
                 "EXCHANGE", "EXCHANGES", "OverseasSeries", "BackgroundLogger", "Sign", "HomeFeed", "OverseasFeed",
                 "EquityFeed", "FTickDataTrade", "DTickDataTrade", "List"]:
        assert hasattr(facade_module, name), name
    assert facade_module.__version__ == korvane.__version__
    assert facade_module.LoginData.__annotations__ == {"userid": "str", "password": "str"}
    assert facade_module.Korvane.__annotations__["login_status_flag"] == "bool"


@pytest.mark.parametrize("record, fields", [
    ("LoginResponse", ["ok", "error"]),
    ("HomeSeriesResponse", ["ok", "error", "data"]),
    ("OverseasSeriesResponse", ["ok", "error", "data"]),
])
def test_reply_records_are_data_classes(record, fields):
    import dataclasses

    cls = getattr(facade_module, record)
    assert [f.name for f in dataclasses.fields(cls)] == fields
    values = dict(zip(fields, [True, "", []]))
    assert cls(**values) == cls(**values)
    assert repr(cls(**values)).startswith(f"{record}(ok=True, error=''")
    with pytest.raises(TypeError):
        cls(ok=True)
