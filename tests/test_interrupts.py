"""Ctrl-C while an operation waits reaches the caller as KeyboardInterrupt: it is no failed
request to be answered as a reply. The interrupt is raised as Ctrl-C raises it, from the
simulator's thread while the caller waits for the answer (`_thread.interrupt_main`), or from
a user's logger, one of the places Python code runs inside an operation."""
import _thread
import signal
import threading

import pytest

from korvane.core.webcaller import WebCaller
from sim.http import Reply


@pytest.fixture(autouse=True)
def ctrl_c_raises():
    """Python leaves SIGINT ignored when the tests start with it ignored (a background job of a
    non-interactive shell), and then no Ctrl-C reaches anything: raise as an interactive run does."""
    before = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, before)


def interrupting(answer):
    """A simulator handler that presses Ctrl-C in the waiting caller, then answers."""
    def handler(*request):
        _thread.interrupt_main()
        return answer
    return handler


def test_a_function_code_query_passes_an_interrupt_on(http_sim):
    http_sim.function("107", interrupting([{"TAG0": "1"}]))
    with pytest.raises(KeyboardInterrupt):
        WebCaller(http_sim.url, "/WS_GetJson").query("107", {})


@pytest.mark.parametrize("route", ["/login", "/K56"])
def test_login_passes_an_interrupt_on(facade, webapi, route):
    webapi.override(route, interrupting(Reply(json=webapi.answer if route == "/login" else webapi.products)))
    with pytest.raises(KeyboardInterrupt):
        facade.login(webapi.url, webapi.userid, webapi.password, "none.p12", "")


class InterruptedLogger:
    """Ctrl-C pressed while the caller writes its first line. Ctrl-C reaches only the caller's
    thread, and the connection's own thread may log meanwhile (a keep-alive), so `lines` are
    the caller's only."""

    def __init__(self):
        self.lines = []
        self.caller = threading.get_ident()

    def log(self, text):
        if threading.get_ident() != self.caller:
            return
        self.lines.append(text)
        if len(self.lines) == 1:
            raise KeyboardInterrupt

    def close(self):
        pass


def test_a_subscription_passes_an_interrupt_on(homefeed_session):
    feed, sim = homefeed_session()
    feed.logger = InterruptedLogger()
    with pytest.raises(KeyboardInterrupt):
        feed.subscribe_trade_bid_offer("TXFA4")
    assert feed.i020_subscribes == [] and len(feed.logger.lines) == 1
