"""Korvane.login against the simulated web API: refusals, the certificate check,
the sessions it wires and starts, the version notice and what it never logs."""
import base64
import json
import os
import pathlib
import threading

import pytest

import korvane.korvane as facade_module
from fixtures.waiting import poll_until
from fixtures.webapi import facade_log
from korvane.core.error import Error
from korvane.korvane import LoginResponse, UserSettings
from sim.http import Reply
from sim.tcp import PATIENCE

SESSIONS = ["homedesk", "ftrade", "homefeed", "overseasfeed", "equityfeed", "homeledger", "overseasledger"]
CERT_REFUSED = "登入簽驗檢查:憑證有誤!請檢查憑證! "


def log_in(k, api, certs=None, **changes):
    args = dict(url=api.url, userid=api.userid, password=api.password,
                ca_path=str(certs.rsa.pfx) if certs else "none.p12",
                ca_password=certs.rsa.password if certs else "")
    args.update(changes)
    return k.login(**args)


def closed_log(k):
    k.logout()
    return facade_log()


# Refusals that come before any answer is read: (arguments changed, error, log line).
EARLY_REFUSALS = [
    ({"userid": ""}, Error.MSG001, "login -" + Error.MSG001),
    ({"userid": "", "password": ""}, Error.MSG001, "login -" + Error.MSG001),
    ({"password": ""}, Error.MSG002, "login -" + Error.MSG002),
    ({"password": "wrong"}, "帳號或密碼錯誤", "login -帳號或密碼錯誤"),
    # Blanks are not empty: they go to the service, which refuses them.
    ({"userid": " "}, "帳號或密碼錯誤", "login -帳號或密碼錯誤"),
    ({"password": "  "}, "帳號或密碼錯誤", "login -帳號或密碼錯誤"),
]


@pytest.mark.parametrize("changes, error, line", EARLY_REFUSALS)
def test_refusals_are_logged_passed_on_and_answered(facade, webapi, changes, error, line):
    received = []
    facade.on_error = received.append
    assert log_in(facade, webapi, **changes) == LoginResponse(ok=False, error=error)
    assert received == [line]
    assert facade._usersettings is None and facade.login_status_flag is False
    assert line in closed_log(facade)


@pytest.mark.parametrize("url", ["HTTP://127.0.0.1", "ftp://127.0.0.1", "", "127.0.0.1", "https:/x"])
def test_bad_url_prefix_changes_nothing(facade, url):
    received = []
    facade.on_error = received.append
    assert facade.login(url, "u", "p", "c", "k") == LoginResponse(
        ok=False, error="無效的URL，必須以http://或https://開頭")
    assert (received, facade.logger, facade.webcaller) == ([], None, None)
    assert facade_log() == []


@pytest.mark.parametrize("answer, error_type", [
    (Reply(status=200, body="<html>not json</html>"), json.JSONDecodeError),
    (Reply(json=[{"userid": "A"}]), TypeError),
])
def test_unusable_answer_takes_the_exception_path(facade, webapi, answer, error_type):
    webapi.override("/login", answer)
    received = []
    facade.on_error = received.append
    result = log_in(facade, webapi)
    assert result.ok is False and isinstance(result.error, error_type)
    assert received == [f"login -Exception {result.error}"]
    assert facade._usersettings is None


def test_missing_answer_key_answers_the_key_error_and_keeps_the_settings(facade, webapi):
    del webapi.answer["technical_analysis_token"]
    result = log_in(facade, webapi)
    assert result.ok is False and isinstance(result.error, KeyError)
    assert result.error.args == ("technical_analysis_token",)
    assert facade._usersettings is None
    assert "login -Exception 'technical_analysis_token'" in closed_log(facade)


@pytest.mark.parametrize("status", [500, 201, 404])
def test_non_200_answer_text_is_passed_on_verbatim(facade, webapi, status):
    webapi.override("/login", Reply(status=status, body="系統維護中 (maintenance)"))
    assert log_in(facade, webapi) == LoginResponse(ok=False, error="系統維護中 (maintenance)")


@pytest.mark.parametrize("flags, refused", [
    ({"auth_homefeed": False, "auth_overseasfeed": False, "auth_homedesk": False, "auth_ftrade": False}, True),
    ({"auth_homefeed": 0, "auth_overseasfeed": False, "auth_homedesk": 0.0, "auth_ftrade": False}, True),
    ({"auth_homefeed": False, "auth_overseasfeed": False, "auth_homedesk": False, "auth_ftrade": None}, False),
    ({"auth_homefeed": False, "auth_overseasfeed": False, "auth_homedesk": False, "auth_ftrade": True}, False),
])
def test_no_market_or_order_permission(facade, webapi, flags, refused):
    webapi.answer.update(flags)
    webapi.answer.update(auth_homeledger=True, auth_overseasledger=True, auth_equityfeed=True)
    result = log_in(facade, webapi)
    if refused:
        assert result == LoginResponse(ok=False, error=Error.MSG008)
        assert isinstance(facade._usersettings, UserSettings) and facade.login_status_flag is False
    else:
        assert result.ok is True


def test_happy_path_wires_every_session_with_one_settings_object(facade, webapi, capsys):
    result = log_in(facade, webapi)
    assert result == LoginResponse(ok=True, error="")
    settings = facade._usersettings
    assert (settings.url, settings.ca_path, settings.ca_password) == (webapi.url + "/QZTR_webapi", "none.p12", "")
    for name in SESSIONS:
        session = getattr(facade, name)
        assert session._usersettings is settings, name
        forwarder = getattr(facade, f"{name}_on_error")
        assert (session.on_error.__self__, session.on_error.__func__) == (facade, forwarder.__func__), name
    assert facade.login_status_flag is True and facade.test_mode is False
    assert facade.webcaller.url == webapi.url + "/QZTR_webapi"
    assert facade.get_accounts() == ["1234567", "7654321"]
    lines = closed_log(facade)
    assert lines[0] == f"login -url {webapi.url} userid {webapi.userid} version {facade_module.__version__}"
    assert "login -OK" in lines and lines[-1] == "logout"


def test_login_body_on_the_wire(facade, webapi):
    log_in(facade, webapi)
    body = webapi.requests_to("/login")[0].json()
    assert list(body) == ["LoginIP", "Userid", "Password", "Version", "Platform"]
    assert body["LoginIP"] == webapi.url.split("//")[1]
    assert body["Userid"] == webapi.userid
    assert base64.b64decode(body["Password"]).decode("utf-8") == webapi.password
    assert (body["Version"], body["Platform"]) == (facade_module.__version__, "Python")


def test_already_logged_in_is_refused_with_a_new_logger(facade, webapi):
    assert log_in(facade, webapi).ok
    first_logger, first_caller = facade.logger, facade.webcaller
    received = []
    facade.on_error = received.append
    assert log_in(facade, webapi, userid="") == LoginResponse(ok=False, error="已經登入")
    assert received == ["login -已經登入"]
    assert facade.logger is not first_logger and facade.webcaller is not first_caller
    first_logger.close()


def open_facade_logs(under):
    """The facade log files under the folder `under` that this process holds open."""
    paths = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            paths.append(os.readlink(f"/proc/self/fd/{fd}"))
        except OSError:
            pass  # the listing's own descriptor, closed by now
    return sorted(path for path in paths if path.startswith(under + "/") and path.endswith("/logs/korvane.txt"))


@pytest.mark.parametrize("first_password, refused_password, error", [
    ("wrong", "wrong", "帳號或密碼錯誤"),
    (None, "wrong", "已經登入"),
    ("wrong", "", Error.MSG002),
], ids=["refused-twice", "already-logged-in", "refused-then-empty-password"])
def test_a_login_closes_the_logger_it_replaces(facade, webapi, monkeypatch, first_password, refused_password, error):
    """The replaced logger is closed even while something still holds it; every line of the
    refused login, and a report after it, reach the new one."""
    here = os.getcwd()
    for folder in ("first", "second"):
        os.mkdir(folder)
    monkeypatch.chdir("first")
    log_in(facade, webapi, **({"password": first_password} if first_password else {}))
    replaced = facade.logger
    monkeypatch.chdir("../second")

    assert log_in(facade, webapi, password=refused_password) == LoginResponse(ok=False, error=error)
    # The writer lets go of a closed file once it has written it out.
    assert poll_until(lambda: open_facade_logs(here) == [os.path.abspath("logs/korvane.txt")]), open_facade_logs(here)
    facade.homedesk_on_error("a report after the refused login")
    replaced.close()  # closing it again changes nothing
    facade.logout()

    assert poll_until(lambda: open_facade_logs(here) == []), open_facade_logs(here)
    begin = f"login -url {webapi.url} userid {webapi.userid} version {facade_module.__version__}"
    report = "homedesk_on_error a report after the refused login"
    assert facade_log()[:3] == [begin, f"login -{error}", report]
    first = facade_log("../first")
    assert first[0] == begin and report not in first


def from_another_thread(call):
    answers = []
    asker = threading.Thread(target=lambda: answers.append(call()))
    asker.start()
    asker.join(PATIENCE)
    return answers[0]


def on_the_same_thread(call):
    return call()


# A second login of one facade while its first runs (here held in the first session's start), from
# another thread or from user code the first runs, is refused as one after it would be, and leaves
# the running login its logger and web client. Both used to answer ok and start every session twice.
@pytest.mark.parametrize("second_login_runs", [from_another_thread, on_the_same_thread])
def test_a_login_while_one_runs_is_refused(facade, webapi, second_login_runs):
    started, seconds = [], []
    received = []
    facade.on_error = received.append
    for name in SESSIONS:
        session = getattr(facade, name)
        session.start = lambda name=name, start=session.start: (started.append(name), start())
    first_start = facade.homedesk.start

    def start_with_a_second_login():
        in_use = facade.logger, facade.webcaller
        seconds.append(second_login_runs(lambda: log_in(facade, webapi)))
        seconds.append((facade.logger, facade.webcaller) == in_use)
        first_start()
    facade.homedesk.start = start_with_a_second_login

    assert log_in(facade, webapi) == LoginResponse(ok=True, error="")
    assert seconds == [LoginResponse(ok=False, error="已經登入"), True]
    assert (started, received.count("login -已經登入")) == (SESSIONS, 1)
    facade.logout()
    assert log_in(facade, webapi).ok


def test_login_again_after_logout_starts_the_same_sessions(facade, webapi):
    sessions = [getattr(facade, name) for name in SESSIONS]
    assert log_in(facade, webapi).ok
    facade.logout()
    assert facade.get_accounts() is None
    assert log_in(facade, webapi).ok
    assert [getattr(facade, name) for name in SESSIONS] == sessions
    assert all(s._usersettings is facade._usersettings for s in sessions)


def test_sessions_report_through_the_forwarders_during_login(facade, webapi):
    # Every session is permitted but none has a default address.
    received = []
    facade.on_error = received.append
    assert log_in(facade, webapi).ok
    for name in SESSIONS:
        if name != "ftrade":
            assert f"{name}_on_error 不允許連線" in received


def test_account_service_reaches_its_web_address(facade, webapi):
    webapi.answer["homeledger_default_serverip"] = webapi.url
    assert log_in(facade, webapi).ok
    assert webapi.sim.requests_to("/", method="HEAD")


def test_a_failing_start_takes_the_exception_path(facade, webapi):
    def broken():
        raise RuntimeError("start failed")

    facade.equityfeed.start = broken
    result = log_in(facade, webapi)
    assert result.ok is False and isinstance(result.error, RuntimeError)
    assert facade.login_status_flag is False
    assert facade.homedesk._usersettings is facade._usersettings


class UserCallbackFailed(Exception):
    pass


# How the user's on_error comes to be called, and the answer the login gives.
RAISING_CALLBACK_ROADS = [
    ("refusal", lambda api: None, {"password": ""}, LoginResponse(ok=False, error=Error.MSG002)),
    ("exception", lambda api: api.override("/login", Reply(body="not json")), {}, json.JSONDecodeError),
    # Sessions without a default address report from start(); the user's error ends the login.
    ("session report", lambda api: None, {}, UserCallbackFailed),
]


@pytest.mark.parametrize("road, prepare, changes, answer", RAISING_CALLBACK_ROADS)
def test_a_raising_user_callback_does_not_make_login_raise(facade, webapi, road, prepare, changes, answer):
    def failing(text):
        raise UserCallbackFailed("user on_error failed")

    facade.on_error = failing
    prepare(webapi)
    result = log_in(facade, webapi, **changes)
    if isinstance(answer, LoginResponse):
        assert result == answer
    else:
        assert result.ok is False and isinstance(result.error, answer)
    assert facade.login_status_flag is False


@pytest.mark.parametrize("ours, announced, error", [
    ("1.0.0", "1.0.0", ""),
    ("1.0.0", "1.0.1", "請更新使用目前版本"),
    ("1.10.0", "1.9.12", "請更新使用目前版本"),   # 1100 < 1912: the dots are dropped, not compared
    ("1.9.12", "1.10.0", ""),
    ("1.0.0", " 1.0.1\n", "請更新使用目前版本"),   # read as int() reads it, blanks and all
    ("1.0.0", "v2", ""),       # an unreadable announcement is only logged
    ("1.0.0", None, ""),
])
def test_version_notice(facade, webapi, monkeypatch, ours, announced, error):
    monkeypatch.setattr(facade_module, "__version__", ours)
    webapi.answer["api_currenversion"] = announced
    received = []
    facade.on_error = received.append
    assert log_in(facade, webapi) == LoginResponse(ok=True, error=error)
    assert facade.login_status_flag is True
    assert not [text for text in received if text.startswith("login -")]
    lines = closed_log(facade)
    assert ("login -請更新使用目前版本" in lines) == bool(error)
    if announced in ("v2", None):
        assert any(line.startswith("login -Exception ") for line in lines)


@pytest.mark.parametrize("checkmode", ["1", "2"])
def test_certificate_check_signs_and_the_service_verifies(facade, webapi, certs, checkmode):
    webapi.answer["checkmode"] = checkmode
    webapi.signer_cert = certs.rsa.cert_der
    assert log_in(facade, webapi, certs) == LoginResponse(ok=True, error="")
    assert len(webapi.verified) == 1 and webapi.verified[0].startswith(webapi.answer["signid"])
    body = webapi.requests_to("/VA")[0].json()
    assert list(body) == ["ori_data", "sign_data"]
    assert not set(body["sign_data"]) & set("+=")   # quoted


class SignerResult:
    def __init__(self, isok):
        self.isok, self.sign_data, self.errormsg = isok, "c2ln+/ed=", "憑證密碼錯誤"


@pytest.mark.parametrize("isok, passes", [(True, True), (1, True), (False, False), (None, False), ("True", False)])
def test_signer_result_must_equal_true_and_its_texts_go_quoted_to_the_service(
        facade, webapi, monkeypatch, isok, passes):
    calls = []

    class Signer:
        def sign(self, *args):
            calls.append(args)
            return SignerResult(isok)

    monkeypatch.setattr(facade_module, "Sign", Signer)
    webapi.answer.update(checkmode="1", signid="S-1")
    webapi.override("/VA", Reply(body="ok"))
    result = log_in(facade, webapi, ca_path="my.pfx", ca_password="pfx-secret")
    [(signid, text, path, password)] = calls
    assert (signid, path, password) == ("S-1", "my.pfx", "pfx-secret")
    suffix = text[len("S-1"):]
    assert text.startswith("S-1") and len(suffix) == 15 and suffix.isascii() and suffix.isalpha()
    if passes:
        assert result == LoginResponse(ok=True, error="")
        body = webapi.requests_to("/VA")[0].json()
        assert body == {"ori_data": "S-1" + suffix, "sign_data": "c2ln%2B/ed%3D"}
    else:
        assert result == LoginResponse(ok=False, error=CERT_REFUSED + "憑證密碼錯誤")
        assert webapi.requests_to("/VA") == []


@pytest.mark.parametrize("checkmode", ["0", "", 1, None])
def test_other_checkmodes_skip_the_check(facade, webapi, checkmode):
    webapi.answer["checkmode"] = checkmode
    assert log_in(facade, webapi).ok
    assert webapi.requests_to("/VA") == []


def test_wrong_certificate_password_is_refused(facade, webapi, certs):
    webapi.answer["checkmode"] = "1"
    received = []
    facade.on_error = received.append
    result = log_in(facade, webapi, certs, ca_password="not-the-password")
    assert result.ok is False and result.error.startswith(CERT_REFUSED) and len(result.error) > len(CERT_REFUSED)
    assert received == ["login -" + result.error]
    assert webapi.requests_to("/VA") == [] and facade.login_status_flag is False


def test_service_refusing_the_signature(facade, webapi, certs):
    webapi.answer["checkmode"] = "2"
    webapi.signer_cert = certs.ec.cert_der          # the service expects another certificate
    assert log_in(facade, webapi, certs) == LoginResponse(ok=False, error=CERT_REFUSED + "簽章驗證失敗")
    assert facade.login_status_flag is False


def test_any_200_answer_of_the_service_passes_the_check(facade, webapi, certs):
    webapi.answer["checkmode"] = "1"
    webapi.override("/VA", Reply(body="whatever"))
    assert log_in(facade, webapi, certs).ok


def test_secrets_never_reach_the_log(facade, webapi, certs):
    webapi.answer["checkmode"] = "1"
    webapi.password = "Pw-8f3kq-secret"
    answers = [log_in(facade, webapi, certs, password="Pw-8f3kq-secret")]
    facade.logout()
    answers.append(log_in(facade, webapi, certs, password="Pw-8f3kq-secret", ca_password="Ca-91xz-secret"))
    answers.append(log_in(facade, webapi, certs, password="Pw-8f3kq-wrong"))
    text = "\n".join(closed_log(facade))
    assert "login -OK" in text and CERT_REFUSED in text
    sessions_text = "\n".join(path.read_text(encoding="utf-8") for path in pathlib.Path("logs").glob("*.txt"))
    errors = "\n".join(str(answer.error) for answer in answers)
    for secret in ["Pw-8f3kq", certs.rsa.password, "Ca-91xz-secret", base64.b64encode(b"Pw-8f3kq-secret").decode(),
                   webapi.answer["technical_analysis_token"]]:
        assert secret not in text and secret not in sessions_text and secret not in errors
    assert "Pw-8f3kq" not in repr(facade._usersettings)


def test_sessions_connect_to_the_servers_the_answer_names(facade, webapi, tcp_sim):
    servers = {"homefeed": tcp_sim("quote"), "overseasfeed": tcp_sim("quote"), "equityfeed": tcp_sim("equity"),
               "homedesk": tcp_sim("service")}
    for session, sim in servers.items():
        webapi.point(session, sim.host, sim.port)
    assert log_in(facade, webapi).ok
    for session, sim in servers.items():
        assert sim.wait_connections(1), session
    facade.logout()


def test_every_session_is_wired_before_the_first_starts_and_they_start_in_order(facade, webapi):
    # A transport may report on its own thread as soon as its session started.
    for name in SESSIONS:
        getattr(facade, name).on_error = print
    seen = []

    def wired():
        return all(getattr(facade, name).on_error == getattr(facade, f"{name}_on_error")
                   and getattr(facade, name)._usersettings is facade._usersettings for name in SESSIONS)

    for name in SESSIONS:
        setattr(getattr(facade, name), "start", lambda name=name: seen.append((name, wired())))
    assert log_in(facade, webapi).ok
    assert seen == [(name, True) for name in SESSIONS]
