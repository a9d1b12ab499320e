"""A feed's push callback replaced (by the recording one, None, or one that raises) while its server
pushes without pause: each package reaches the callback in place when it is read, those of the
old one all before those of the new one, and none is lost or delivered twice."""
import threading

from sim import equityfeed, homefeed, overseasfeed
from sim.tcp import PATIENCE

from sequences.checks import expect
from sequences.feed_steps import run_equity_query, run_foreign_query, run_home_query
from sequences.step import CALLBACK_RAISED, CONTRACTS, ITEMS, PRODUCTS, pushing, report

PUSHED = 100
MODES = ("record", "none", "raising")
# Per feed: one package pushed, the event its recording callback makes, and a query answered on
# the same connection after every push (so every push has been delivered when it returns).
FEEDS = {
    "homefeed": (lambda sim: sim.push(homefeed.package("21", homefeed.trade(PRODUCTS[0]))),
                 ("homefeed", "trade", PRODUCTS[0]), lambda *a: run_home_query(*a, PRODUCTS[0])),
    "overseasfeed": (lambda sim: sim.push(overseasfeed.package(overseasfeed.contract_of(CONTRACTS[0]),
                                                               overseasfeed.trade())),
                     ("overseasfeed", "trade", CONTRACTS[0][1:3]), lambda *a: run_foreign_query(*a, CONTRACTS[0])),
    "equityfeed": (lambda sim: sim.push(equityfeed.tick(ITEMS[0])), ("equityfeed", "tick", ITEMS[0]),
                   lambda *a: run_equity_query(*a, ITEMS[0])),
}


def plan_replace_callback(model, rng):
    feeds = [feed for feed in FEEDS if model.connected(feed)]
    return (rng.choice(feeds), rng.choice(MODES)) if feeds else None


def run_replace_callback(world, model, outcome, feed, mode):
    push, event, fence = FEEDS[feed]
    sim = pushing(world.sims[feed])
    seen = {"record": event, "raising": report(feed, CALLBACK_RAISED)}
    midway = threading.Event()
    fence(world, model, outcome)  # a package pushed earlier to no callback has met it before the swap

    def pour():
        for n in range(PUSHED):
            push(sim)
            if n == PUSHED // 4:
                midway.set()
    pourer = threading.Thread(target=pour)
    pourer.start()
    try:
        expect(midway.wait(PATIENCE), "the server did not push")
        world.set_push_callback(feed, mode)
    finally:
        pourer.join(PATIENCE)
    was, model.callbacks[feed] = model.callbacks[feed], mode
    fence(world, model, outcome)
    heard = [e for e in world.events.since(model.mark) if e in seen.values()]
    kinds = [next(kind for kind, e in seen.items() if e == each) for each in heard]
    expect(kinds == sorted(kinds, key=lambda kind: kind == mode) and set(kinds) <= {was, mode},
           f"callbacks {was} then {mode}: heard {kinds}")
    expect(len(kinds) == PUSHED or "none" in (was, mode), f"callbacks {was} then {mode}: {len(kinds)} of {PUSHED} heard")
    outcome.add(*heard)
