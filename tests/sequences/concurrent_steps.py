"""Steps that run operations on other threads meanwhile: a logout or a lost server while a query
waits, queries and subscriptions of one feed at once."""
import threading

from sim.tcp import PATIENCE

from sequences.checks import expect
from sequences.facade_steps import run_logout, run_take_down
from sequences.feed_steps import run_equity_query, run_foreign_query, run_home_query
from sequences.step import CONTRACTS, ITEMS, NOT_PERMITTED, PRODUCTS, report

SILENT = "TXFZ9"                               # a product the domestic server never answers


def plan_close_during_query(model, rng):
    return () if model.connected("homefeed") else None


def run_close_during_query(world, model, outcome):
    """logout() while a snapshot query waits for an answer that never comes."""
    feed, sim = world.k.homefeed, world.sims["homefeed"]
    sim.silence("20", SILENT)
    feed.timeoutinterval = 1.0
    asked = len(sim.queries())
    answers = []
    waiting = threading.Thread(target=lambda: answers.append(feed.query_tick_data_trade(SILENT)))
    waiting.start()
    try:
        expect(sim.wait_frame(predicate=lambda f: len(sim.queries()) > asked) is not None, "the query was not sent")
        run_logout(world, model, outcome)
    finally:
        waiting.join(PATIENCE)
        feed.timeoutinterval = 30
    expect(answers and (answers[0].ok, answers[0].error) == (False, "timeout"), f"the query answered {answers}")
    outcome.events.append(("korvane", "error", lambda text: text.startswith("homefeed_on_error ")
                           and text.endswith(" -timeout")))


def plan_outage_during_query(model, rng):
    return () if model.connected("homefeed") and len(model.outages) < 6 else None


def run_outage_during_query(world, model, outcome):
    """The server goes down while a snapshot query waits: the query still waits out its time."""
    feed, sim = world.k.homefeed, world.sims["homefeed"]
    sim.silence("20", SILENT)
    feed.timeoutinterval = 1.0
    asked = len(sim.queries())
    answers = []
    waiting = threading.Thread(target=lambda: answers.append(feed.query_tick_data_trade(SILENT)))
    waiting.start()
    try:
        expect(sim.wait_frame(predicate=lambda f: len(sim.queries()) > asked) is not None, "the query was not sent")
        run_take_down(world, model, outcome, "homefeed")
    finally:
        waiting.join(PATIENCE)
        feed.timeoutinterval = 30
    expect(answers and (answers[0].ok, answers[0].error) == (False, "timeout"), f"the query answered {answers}")
    outcome.events.append(("korvane", "error", lambda text: text.startswith("homefeed_on_error ")
                           and text.endswith(" -timeout")))


def plan_queries_at_once(model, rng):
    return (rng.choice(["homefeed", "overseasfeed", "equityfeed"]), rng.randint(2, 4))


def run_queries_at_once(world, model, outcome, feed, count):
    """Snapshot queries of one feed from several threads at once: each gets its own answer."""
    run_query, asked = {"homefeed": (run_home_query, PRODUCTS), "overseasfeed": (run_foreign_query, CONTRACTS[:3]),
                        "equityfeed": (run_equity_query, ITEMS[:2])}[feed]
    failures = []

    def one(what):
        try:
            run_query(world, model, outcome, what)
        except AssertionError as failure:
            failures.append(str(failure))
    threads = [threading.Thread(target=one, args=(asked[i % len(asked)],)) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(PATIENCE)
    expect(not failures, f"queries at once: {failures}")


def subscriptions_fit(model, *args):
    # Otherwise which of the two meets the failure or the limit first hangs on the threads.
    return not model.logged_in or (model.connected("homefeed") and not model.home["i021"])


def plan_subscriptions_at_once(model, rng):
    return (rng.sample(PRODUCTS, 2),) if subscriptions_fit(model) else None


def run_subscriptions_at_once(world, model, outcome, products):
    """Two threads subscribe different products of one list at once; both are kept."""
    answers = {}
    threads = [threading.Thread(target=lambda p=p: answers.__setitem__(p, world.k.homefeed.subscribe_high_low(p)))
               for p in products]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(PATIENCE)
    if not model.logged_in:
        expect(all(a == (False, NOT_PERMITTED) for a in answers.values()), f"subscriptions answered {answers}")
        outcome.add(*[report("homefeed", NOT_PERMITTED)] * 2)
        return
    expect(all(a == (True, "") for a in answers.values()), f"subscriptions answered {answers}")
    kept = world.k.homefeed.get_subscribe_highlow()
    expect(sorted(kept) == sorted(products), f"kept {kept} after subscribing {products} at once")
    model.home["i021"] = list(kept)  # in the order they came, which hangs on the threads
    model.registrations["homefeed"] += 2
