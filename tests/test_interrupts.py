"""Ctrl-C while an operation waits reaches the caller as KeyboardInterrupt: it is no failed
request to be answered as a reply. The interrupt is raised as Ctrl-C raises it, from the
simulator's thread while the caller waits for the answer (`_thread.interrupt_main`), or from
a user's logger, one of the places Python code runs inside an operation."""
import _thread
import signal
import threading

import pytest

from korvane.core.tcpclient import EquityFeedSpec, QuoteSpec
from korvane.core.webcaller import WebCaller
from sim import equityfeed as equity, homefeed as home, overseasfeed as overseas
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


# Each row: a feed's session fixture, its trade callback, and a frame of three trades priced
# 1, 2 and 3 made by the feed's simulator (the foreign feed's first package holds two of them).
PUSHED_TRADES = [
    ("homefeed_session", "on_tick_data_trade", lambda sim: sim.build(
        QuoteSpec.HEAD_REAL, "|".join(["lead"] + ["21" + home.trade("TXFA4", price=p) for p in "123"]))),
    ("overseasfeed_session", "on_tick_data_trade", lambda sim: sim.build(QuoteSpec.FHEAD_REAL, "|".join([
        "lead", overseas.package(overseas.contract(), overseas.trade(price="1"), overseas.trade(price="2")),
        overseas.package(overseas.contract(symbol="NQ"), overseas.trade(price="3"))]))),
    ("equityfeed_session", "on_tick_data", lambda sim: sim.build(
        EquityFeedSpec.HEAD_REAL, "|".join(equity.tick(price=p) for p in "123"))),
]


def price_of(record):
    return next(getattr(record, field) for field in ("matchprice", "lastprice", "trade_price") if hasattr(record, field))


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, SystemExit])
@pytest.mark.parametrize("session, callback, frame_of", PUSHED_TRADES, ids=[row[0] for row in PUSHED_TRADES])
def test_an_interrupt_from_a_push_callback_passes_on_after_the_rest_of_the_frame(
        request, session, callback, frame_of, interrupt):
    feed, sim = request.getfixturevalue(session)(connect=False)
    prices = []

    def on_trade(record):
        prices.append(price_of(record))
        if len(prices) < 3:
            raise interrupt(len(prices))

    setattr(feed, callback, on_trade)
    with pytest.raises(interrupt) as raised:
        feed._tcpclient_on_message(frame_of(sim))
    assert (prices, raised.value.args) == ([1.0, 2.0, 3.0], (1,))


@pytest.mark.parametrize("interrupt", [KeyboardInterrupt, SystemExit])
def test_an_interrupt_from_on_reply_passes_on_after_the_fill_reached_on_match(homedesk_session, interrupt):
    desk, sim = homedesk_session()
    seen = []

    def calling(name):
        def callback(record):
            seen.append(name)
            raise interrupt(name)
        return callback

    desk.on_reply, desk.on_match = calling("reply"), calling("match")
    with pytest.raises(interrupt) as raised:
        desk._tcpclient_on_message(sim.fill(orderno="C1", investoracno="1234567", execid="E1"))
    assert (seen, raised.value.args) == (["reply", "match"], ("reply",))
