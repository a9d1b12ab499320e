"""The feeds' kept subscription lists under many entries: a subscribe or an unsubscribe
compares each kept entry at most once, so changing a long list costs one pass."""
import pytest

HELD = 40
ES = ("CME", "ES", "202512", "F", "")

# fixture, subscribe, unsubscribe, the kept list the entry goes to
FEEDS = [
    ("homefeed_session", lambda f: f.subscribe_high_low("TXFA4"), lambda f: f.unsubscribe_high_low("TXFA4"),
     lambda f: f.i021_subscribes),
    ("homefeed_session", lambda f: f.subscribe_trade_bid_offer("TXFA4"),
     lambda f: f.unsubscribe_trade_bid_offer("TXFA4"), lambda f: f.i020_subscribes),
    ("overseasfeed_session", lambda f: f.subscribe(*ES), lambda f: f.unsubscribe(*ES), lambda f: f.subscribes),
    ("equityfeed_session", lambda f: f.sub_stock("2330"), lambda f: f.unsub_stock("2330"), lambda f: f.subscribes),
]
IDS = ["homefeed-high-low", "homefeed-trade-bid-offer", "overseasfeed", "equityfeed"]


class Counted:
    """A kept entry that equals nothing else and counts the comparisons made with it."""

    def __init__(self, counter):
        self.counter = counter

    def __eq__(self, other):
        self.counter.append(other)
        return NotImplemented

    __hash__ = object.__hash__


@pytest.mark.parametrize("fixture, subscribe, unsubscribe, kept", FEEDS, ids=IDS)
def test_each_kept_entry_is_compared_once_per_change(request, fixture, subscribe, unsubscribe, kept):
    feed, _ = request.getfixturevalue(fixture)()
    compared = []
    held = [Counted(compared) for _ in range(HELD)]
    kept(feed).extend(held)

    assert subscribe(feed) == (True, "")
    assert len(compared) == HELD and len(kept(feed)) == HELD + 1

    compared.clear()
    assert unsubscribe(feed) == (True, "")
    assert len(compared) == HELD
    assert kept(feed) == held and all(a is b for a, b in zip(kept(feed), held))
