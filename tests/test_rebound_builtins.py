"""A program that rebinds a builtin (builtins.int, builtins.OSError, ...) changes nothing the library
makes or raises: the library calls the interpreter's own."""
import builtins
import datetime
import json
import types

import pytest

from korvane.korvane import Korvane
from korvane.sealkit import sealengine
from korvane.sealkit.sealengine import SealEngine
from sim.homefeed import bar

START = datetime.datetime(2024, 1, 2, 9, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=8)))


class Decoy(Exception):
    """What the rebound builtins are: a class no error of the library's is, and that fails when called."""

    def __new__(cls, *args, **kwargs):
        raise AssertionError("the rebound builtin was called")


def history_bars(request):
    feed, _ = request.getfixturevalue("homefeed_session")(technical_analysis_ip="http://127.0.0.1:9")
    # Answered on the caller's thread: a server thread would meet the rebound builtins too.
    content = json.dumps({"success": True, "message": "", "data": [bar(1), bar(2)]})
    answer = types.SimpleNamespace(ok=True, data=types.SimpleNamespace(content=content))
    feed.technicalanalysisclient = types.SimpleNamespace(get=lambda route, params, token: answer)
    return lambda: feed.get_history_bardata("1K", START, START + datetime.timedelta(minutes=30), "1", "TXFA4", 5)


def accounts(request):
    k = Korvane()
    k.login_status_flag = True
    k._usersettings = type("Settings", (), {"accounts": {"2": object(), "1": object()}})()
    return k.get_accounts


def signing(pfx, password, hash_algorithm="sha256"):
    def prepare(request):
        certs = request.getfixturevalue("certs")
        request.getfixturevalue("monkeypatch").setattr(sealengine, "test_mode", True)
        path = {"rsa": str(certs.rsa.pfx), "missing": str(certs.rsa.pfx) + ".missing"}[pfx]
        secret = certs.rsa.password if password is None else password
        return lambda: SealEngine.sign_pkcs1(path, secret, hash_algorithm, "x")
    return prepare


# Each row: the builtins rebound, the call (made from the test's fixtures), then what it answers
# (a check of the result) or raises (the interpreter's own class).
ROWS = [
    (["int", "float"], history_bars,
     lambda reply: [(type(b.open), type(b.volume)) for b in reply.data] == [(float, int)] * 2),
    (["list"], accounts, lambda answer: answer == ["2", "1"]),
    (["OSError", "FileNotFoundError"], signing("missing", None), FileNotFoundError),
    (["ValueError"], signing("rsa", "wrong"), ValueError),
    (["AttributeError"], signing("rsa", None, "sha999"), AttributeError),
    (["UnicodeEncodeError"], signing("rsa", "\ud800"), UnicodeEncodeError),
]


@pytest.mark.parametrize("names, prepare, answer", ROWS, ids=[",".join(row[0]) for row in ROWS])
def test_a_rebound_builtin_changes_nothing(request, monkeypatch, names, prepare, answer):
    call = prepare(request)
    with monkeypatch.context() as rebound:
        for name in names:
            rebound.setattr(builtins, name, Decoy)
        try:
            result, raised = call(), None
        except Exception as error:  # checked once the builtins are back
            result, raised = None, error
    if isinstance(answer, type):
        assert isinstance(raised, answer), raised
    else:
        assert raised is None and answer(result), raised
