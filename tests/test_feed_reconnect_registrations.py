"""The feeds' subscriptions while a reconnect registers the kept entries again:
an unsubscribe from another thread in the middle of it stays in force, so the
service ends up registered for exactly what the session's lists hold."""
import importlib
import threading

import pytest

from korvane.core.tcpclient import EquityFeedSpec, QuoteSpec, Raw
from sim.tcp import PATIENCE

# Each row: the fixture, the feed module and the name of its frame specification
# there, the specification's builder of registration frames, the registration
# heads, where a request frame holds the product, subscribe, unsubscribe, three products.
FEEDS = [
    ("homefeed_session", "korvane.quote.homefeed", "QuoteSpec", "data", QuoteSpec.REG_ITEM, QuoteSpec.UNREG_ITEM,
     3, lambda f, p: f.subscribe_trade_bid_offer(p), lambda f, p: f.unsubscribe_trade_bid_offer(p),
     ("TXFA4", "MXFA4", "TXFB4")),
    ("overseasfeed_session", "korvane.quote.overseasfeed", "QuoteSpec", "overseasrecs", QuoteSpec.FREG_ITEM,
     QuoteSpec.FUNREG_ITEM, 3, lambda f, p: f.subscribe("CME", p, "202512", "F", ""),
     lambda f, p: f.unsubscribe("CME", p, "202512", "F", ""), ("ES", "NQ", "YM")),
    ("equityfeed_session", "korvane.quote.equityfeed", "EquityFeedSpec", "data", EquityFeedSpec.REG_ITEM,
     EquityFeedSpec.UNREG_ITEM, 2, lambda f, p: f.sub_stock(p), lambda f, p: f.unsub_stock(p),
     ("2330", "2317", "1101")),
]
IDS = ["homefeed", "overseasfeed", "equityfeed"]


class LineWatch:
    """The session's logger, telling `seen` once a line with `word` and "begin" is logged."""

    def __init__(self, logger, word):
        self.logger, self.word, self.seen = logger, word, threading.Event()

    def log(self, line):
        self.logger.log(line)
        if self.word in str(line) and str(line).endswith("begin"):
            self.seen.set()

    def __getattr__(self, name):
        return getattr(self.logger, name)


def paused(spec, builder, head, product, midway):
    """`spec` whose first registration frame for `product` is built after
    `midway()` ran: the reconnect then stands between deciding to register the
    product and writing its frame."""
    build = getattr(spec, builder)
    ran = []

    def paused_build(*args):
        if head in args and product in args and not ran:
            ran.append(True)
            midway()
        return build(*args)
    return type(spec.__name__, (spec,), {builder: staticmethod(paused_build)})


def registered(sim, heads, at):
    """The products the service holds on its latest connection, from the frames in order."""
    frames = sim.frames()
    last_login = max(i for i, f in enumerate(frames) if f.head == Raw.HEAD_LOGIN)
    held = set()
    for frame in frames[last_login:]:
        if frame.head == heads[0]:
            held.add(frame.fields()[at])
        elif frame.head == heads[1]:
            held.discard(frame.fields()[at])
    return held


# Where the unsubscribe comes from, and which product's frame it comes before:
# another thread while the dropped product's own frame waits (it then waits for
# that frame), or the reconnect's own thread, from user code run for the kept
# product before the dropped product's turn.
WAYS = [("another-thread", 1), ("reconnect-thread", 0)]


@pytest.mark.parametrize("way, paused_at", WAYS, ids=[w[0] for w in WAYS])
@pytest.mark.parametrize("fixture, module, spec_name, builder, reg, unreg, at, subscribe, unsubscribe, products",
                         FEEDS, ids=IDS)
def test_an_unsubscribe_during_the_reconnect_stays_in_force(request, monkeypatch, fixture, module, spec_name,
                                                             builder, reg, unreg, at, subscribe, unsubscribe,
                                                             products, way, paused_at):
    feed, sim = request.getfixturevalue(fixture)()
    kept, dropped, later = products
    assert subscribe(feed, kept) == (True, "") and subscribe(feed, dropped) == (True, "")
    answers = []
    user = threading.Thread(target=lambda: answers.append(unsubscribe(feed, dropped)))
    watch = LineWatch(feed.logger, dropped)
    feed.logger = watch

    def midway():
        if way == "reconnect-thread":
            answers.append(unsubscribe(feed, dropped))
            return
        user.start()
        watch.seen.wait(PATIENCE)
    feed_module = importlib.import_module(module)
    monkeypatch.setattr(feed_module, spec_name,
                        paused(getattr(feed_module, spec_name), builder, reg, products[paused_at], midway))
    connected = threading.Event()
    feed.on_connected = connected.set

    sim.drop()
    assert connected.wait(PATIENCE)
    if user.is_alive():
        user.join(PATIENCE)

    assert answers == [(True, "")]
    assert subscribe(feed, later) == (True, "")
    assert sim.wait_frame(reg, lambda f: f.fields()[at] == later) is not None
    assert registered(sim, (reg, unreg), at) == {kept, later}
