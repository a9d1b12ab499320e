"""Start, server selection and close of the two account services, against the
simulated web service: what each reports, logs and sends."""
import importlib
import subprocess
import sys
import types

import pytest

from korvane.account.homeledger import HomeLedger
from korvane.account.overseasledger import OverseasLedger
from korvane.core.error import Error
from sim.http import Reply
from fixtures.logs import logged_messages as log_lines

LEDGERS = {
    "homeledger": HomeLedger,
    "overseasledger": OverseasLedger,
}
# Whether the server getters of a refused service answer normally while on_error is None.
ANSWERS_WITHOUT_ON_ERROR = {"homeledger": False, "overseasledger": True}


@pytest.fixture(params=sorted(LEDGERS))
def name(request):
    return request.param


def make_settings(name, auth=True, address=None, servers=None):
    values = {
        f"auth_{name}": auth,
        f"{name}_default_serverip": address,
        f"{name}_limit_counts": 5,
        f"{name}_server_list": servers if servers is not None else {},
    }
    return types.SimpleNamespace(**values)


class Recorder:
    """The three callbacks of a service, recorded in call order."""

    def __init__(self, service):
        self.events = []
        service.on_error = lambda text: self.events.append(("on_error", text))
        service.on_connected = lambda: self.events.append(("on_connected",))
        service.on_disconnected = lambda: self.events.append(("on_disconnected",))


def heads(sim):
    return [r for r in sim.requests if r.method == "HEAD"]


def address_for(kind, http_sim, refused_url=None):
    if kind == "up":
        return http_sim.url
    if kind == "404":
        http_sim.route("HEAD", "/", Reply(status=404))
        return http_sim.url
    if kind == "dead":
        return refused_url
    if kind == "empty":  # not a missing address: it is tested, and fails
        return ""
    if kind == "surrogate":  # text UTF-8 cannot carry: it fails as any unusable address, and once raised
        return http_sim.url + "\ud800"
    return None


FAILED = [("on_error", "連線失敗"), ("on_disconnected",)]


@pytest.mark.parametrize(
    "auth, address, events, head_count, logged",
    [
        (False, "up", [("on_error", "不允許連線")], 0, []),
        (0, "up", [("on_error", "不允許連線")], 0, []),
        (True, None, [("on_error", "不允許連線")], 0, ["不允許連線"]),
        (True, "up", [("on_connected",)], 1, ["connect server -{url} HttpResponse(ok=True, statuscode=200, "
                                               "errormessage='', data=None)"]),
        (None, "up", [("on_connected",)], 1, ["connect server -{url} HttpResponse(ok=True, statuscode=200, "
                                               "errormessage='', data=None)"]),
        (True, "404", FAILED, 1, ["connect server -{url} HttpResponse(ok=False, statuscode=404, "
                                  "errormessage='', data=None)"]),
        (True, "dead", FAILED, 0, ["connect server -{url} HttpResponse(ok=False, statuscode=''"]),
        (True, "empty", FAILED, 0, ["connect server - HttpResponse(ok=False, statuscode=''"]),
        (True, "surrogate", FAILED, 0, ["connect server -{escaped} HttpResponse(ok=False, statuscode=''"]),
    ],
    ids=["refused", "refused-zero", "no-address", "reachable", "permitted-none", "status-404", "unreachable",
         "empty-address", "surrogate-address"],
)
def test_start(name, http_sim, refused_url, auth, address, events, head_count, logged):
    url = address_for(address, http_sim, refused_url)
    service = LEDGERS[name]()
    recorder = Recorder(service)
    service._usersettings = make_settings(name, auth, url)

    service.start()
    service.close()

    assert recorder.events == events
    assert len(heads(http_sim)) == head_count
    lines = log_lines(name)
    assert len(lines) == len(logged)
    for line, expected in zip(lines, logged):
        assert line.startswith(expected.format(url=url, escaped=str(url).encode("utf-8", "backslashreplace").decode()))
    assert service.webcaller.url == url
    assert service._limmiter is not None


# Without a default address the domestic service reports before it logs, the foreign one after.
NO_ADDRESS_ORDER = {
    "homeledger": [("on_error", "不允許連線"), ("log", "不允許連線")],
    "overseasledger": [("log", "不允許連線"), ("on_error", "不允許連線")],
}


def test_start_without_address_reports_and_logs_in_its_order(name, monkeypatch):
    events = []

    class Logger:
        def __init__(self, directory, log_file_name):
            pass

        def log(self, value):
            events.append(("log", value))

        def close(self):
            pass

    monkeypatch.setattr(importlib.import_module(f"korvane.account.{name}"), "BackgroundLogger", Logger)
    service = LEDGERS[name]()
    service.on_error = lambda text: events.append(("on_error", text))
    service._usersettings = make_settings(name, True, None)
    service.start()
    assert events == NO_ADDRESS_ORDER[name]


@pytest.mark.parametrize("address, raising", [("up", "on_connected"), ("404", "on_error"),
                                              ("404", "on_disconnected")])
def test_start_lets_a_raising_callback_through_before_its_connection_line(name, http_sim, address, raising):
    service = LEDGERS[name]()
    Recorder(service)

    def broken(*args):
        raise RuntimeError(raising)

    setattr(service, raising, broken)
    service._usersettings = make_settings(name, True, address_for(address, http_sim))
    with pytest.raises(RuntimeError, match=raising):
        service.start()
    service.close()
    assert log_lines(name) == []


def test_start_builds_new_objects_each_login(name, http_sim, refused_url):
    service = LEDGERS[name]()
    settings = make_settings(name, True, http_sim.url, {"b": types.SimpleNamespace(ip=refused_url)})
    service._usersettings = settings
    service.start()
    first = (service.webcaller, service.logger, service._limmiter)
    service.set_sever_by_name("b")
    service.close()
    service.start()

    assert all(new is not old for new, old in zip((service.webcaller, service.logger, service._limmiter), first))
    assert service.get_current_server() == http_sim.url


@pytest.mark.parametrize(
    "server, events, heads_expected, logged",
    [
        ("up", [("on_connected",)], 2, ["set_severbyname b begin", "set_severbyname OK"]),
        ("404", FAILED, 2, ["set_severbyname b begin", "set_severbyname OK"]),
        ("unknown", [("on_error", "查無主機")], 0, ["set_severbyname unknown begin"]),
        # A name UTF-8 cannot carry is one the list lacks; it used to raise UnicodeEncodeError.
        ("surrogate", [("on_error", "查無主機")], 0, ["set_severbyname x\\udcffy begin"]),
    ],
)
def test_set_sever_by_name(name, http_sim, refused_url, server, events, heads_expected, logged):
    default = refused_url
    other = types.SimpleNamespace(name="b", ip=address_for(server, http_sim), port=None)
    service = LEDGERS[name]()
    service._usersettings = make_settings(name, True, default, {"b": other})
    service.start()
    recorder = Recorder(service)

    result = service.set_sever_by_name({"unknown": "unknown", "surrogate": "x\udcffy"}.get(server, "b"))
    service.close()

    assert recorder.events == events
    assert len(heads(http_sim)) == heads_expected
    assert log_lines(name)[1:] == logged
    if server in ("unknown", "surrogate"):
        assert result is False
        assert service.webcaller.url == default
    else:
        assert result.ok is (server == "up")
        assert service.webcaller.url == other.ip


def test_set_sever_by_name_while_refused(name, http_sim):
    service = LEDGERS[name]()
    service._usersettings = make_settings(name, False, http_sim.url,
                                          {"b": types.SimpleNamespace(ip=http_sim.url)})
    service.start()
    recorder = Recorder(service)

    assert service.set_sever_by_name("b") is None
    service.close()

    assert recorder.events == [("on_error", "不允許連線")]
    assert log_lines(name) == ["set_severbyname b begin"]
    assert heads(http_sim) == []


@pytest.mark.parametrize("started", [False, True], ids=["never-started", "refused-at-start"])
def test_getters_refuse_with_on_error(name, started):
    service = LEDGERS[name]()
    if started:
        service._usersettings = make_settings(name, False, "http://127.0.0.1:9")
        service.start()
    reports = []
    service.on_error = reports.append

    assert service.get_current_server() == (False, Error.MSG011)
    assert service.get_server_list() == (False, Error.MSG011)
    assert reports == [Error.MSG011, Error.MSG011]


def test_getters_before_any_start_without_on_error(name):
    service = LEDGERS[name]()
    assert service.get_current_server() == (False, Error.MSG011)
    assert service.get_server_list() == (False, Error.MSG011)
    assert service.set_sever_by_name("b") is None


def test_server_list_is_the_settings_own_dictionary(name, http_sim):
    servers = {}
    service = LEDGERS[name]()
    service._usersettings = make_settings(name, True, http_sim.url, servers)
    service.start()
    servers["late"] = types.SimpleNamespace(ip=http_sim.url)

    assert service.get_server_list() is servers
    assert service.set_sever_by_name("late").ok is True
    service.close()


@pytest.mark.parametrize("started", [False, True])
def test_close_twice(name, http_sim, started):
    service = LEDGERS[name]()
    settings = make_settings(name, True, http_sim.url)
    service._usersettings = settings
    if started:
        service.start()
    service.close()
    service.close()

    assert service._enabled is False
    assert service._usersettings is settings


def test_getters_after_close_without_on_error(name, http_sim):
    servers = {}
    service = LEDGERS[name]()
    service._usersettings = make_settings(name, True, http_sim.url, servers)
    service.start()
    service.close()

    if ANSWERS_WITHOUT_ON_ERROR[name]:
        assert service.get_current_server() == http_sim.url
        assert service.get_server_list() is servers
    else:
        assert service.get_current_server() == (False, Error.MSG011)
        assert service.get_server_list() == (False, Error.MSG011)


def test_class_declares_callbacks_only():
    for cls in LEDGERS.values():
        assert list(cls.__annotations__) == ["on_error", "on_connected", "on_disconnected"]
        assert not any(hasattr(cls, n) for n in cls.__annotations__)
        service = cls()
        assert (service.on_error, service.on_connected, service.on_disconnected) == (None, None, None)
        assert service._enabled is False
        assert not hasattr(service, "webcaller")


@pytest.mark.parametrize("service, records", [
    ("korvane.account.homeledger", "korvane.account.homerecs"),
    ("korvane.account.overseasledger", "korvane.account.overseasrecs"),
])
def test_service_module_without_its_record_module_fails_to_load(service, records):
    script = f"import sys\nsys.modules[{records!r}] = None  # as if not installed\nimport {service}\n"
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert result.returncode != 0
    assert "ModuleNotFoundError" in result.stderr and records in result.stderr
