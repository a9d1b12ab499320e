"""Steps that run operations on other threads meanwhile: a logout or a lost server while a query
waits, a logout while quotes pour in, queries, subscriptions and orders at once, subscriptions and
an order while the login's connections are on their way."""
import threading

from sim import equityfeed, homefeed
from sim.tcp import PATIENCE

from sequences.checks import expect
from sequences.facade_steps import run_login, run_logout, run_take_down
from sequences.feed_steps import run_equity_query, run_foreign_query, run_home_query
from sequences.model import Order
from sequences.order_steps import new_order
from sequences.step import ACCOUNT, CONTRACTS, ITEMS, NOT_CONNECTED, NOT_PERMITTED, PRODUCTS, pushing, report

# Per feed: a query its server is set never to answer, and its asking.
SILENT_QUERIES = {
    "homefeed": (lambda sim: sim.silence("20", "TXFZ9"), lambda feed: feed.query_tick_data_trade("TXFZ9")),
    "overseasfeed": (lambda sim: sim.silence(("CME", "ZZ", "202512", "F", "")),
                     lambda feed: feed.query_tick_data_trade("CME", "ZZ", "202512", "", "F")),
    "equityfeed": (lambda sim: sim.silence(equityfeed.CODES.Data06, "9999"), lambda feed: feed.query_tick_data("9999")),
}


def plan_during_query(model, rng):
    feeds = [name for name in SILENT_QUERIES if model.connected(name)]
    return (rng.choice(feeds),) if feeds and len(model.outages) < 6 else None


def during_query(world, model, outcome, name, meanwhile):
    """Runs meanwhile() while a snapshot query of feed `name` waits for an answer that never comes,
    and meanwhile() takes its connection down (a logout or a lost server): the query answers at
    once with the text of MSG014."""
    feed, sim = getattr(world.k, name), world.sims[name]
    silence, ask = SILENT_QUERIES[name]
    silence(sim)
    feed.timeoutinterval = 3 * PATIENCE   # only the connection's end can answer it in time
    asked = len(sim.queries())
    answers = []
    waiting = threading.Thread(target=lambda: answers.append(ask(feed)))
    waiting.start()
    try:
        expect(sim.wait_frame(predicate=lambda f: len(sim.queries()) > asked) is not None, "the query was not sent")
        meanwhile()
    finally:
        waiting.join(PATIENCE)
        feed.timeoutinterval = 30
    expect(answers and (answers[0].ok, answers[0].error) == (False, NOT_CONNECTED), f"the query answered {answers}")
    outcome.reported(name, NOT_CONNECTED)


def run_close_during_query(world, model, outcome, name):
    during_query(world, model, outcome, name, lambda: run_logout(world, model, outcome, ending=(name,)))


def run_outage_during_query(world, model, outcome, name):
    during_query(world, model, outcome, name, lambda: run_take_down(world, model, outcome, name))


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


def pushing_fits(model, *args):
    return model.connected("homefeed") and model.callbacks["homefeed"] == "record"


def plan_logout_while_pushing(model, rng):
    return (rng.choice(PRODUCTS),) if pushing_fits(model) else None


def run_logout_while_pushing(world, model, outcome, product):
    """logout() while the domestic server pushes quotes without pause: nothing is delivered after
    logout returns (the steps after this one would hear it)."""
    sim = pushing(world.sims["homefeed"])
    first = ("homefeed", "trade", product)
    stop = threading.Event()

    def push():
        while not stop.is_set():
            try:
                sim.push(homefeed.package("21", homefeed.trade(product)))
            except OSError:
                return  # the session closed its end
    pusher = threading.Thread(target=push)
    pusher.start()
    try:
        expect(world.events.wait(lambda seen: first in seen[model.mark:]), "no quote came")
        run_logout(world, model, outcome)
        done = world.events.mark()
    finally:
        stop.set()
        pusher.join(PATIENCE)
    heard = world.events.since(model.mark)
    outcome.add(*[e for e in heard[:done - model.mark] if e == first])


def plan_orders_at_once(model, rng):
    return (rng.randint(2, 5),)


def run_orders_at_once(world, model, outcome, count):
    """Orders placed from several threads at once: each is numbered once, sent whole and answered."""
    answers = {}
    threads = [threading.Thread(target=lambda qty=qty: answers.__setitem__(
        qty, world.k.homedesk.order(new_order(ACCOUNT, qty)))) for qty in range(1, count + 1)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(PATIENCE)
    if not model.connected("homedesk"):
        code = "MSG011" if not model.logged_in else "MSG014"
        expect(all((a.issend, a.errorcode) == (False, code) for a in answers.values()), f"orders answered {answers}")
        text = NOT_PERMITTED if code == "MSG011" else NOT_CONNECTED
        outcome.add(*[report("homedesk", f"order - {text}")] * count)
        return
    expect(all(a.issend and a.errorcode == "" for a in answers.values()), f"orders answered {answers}")
    seqs = {a.seq for a in answers.values()}
    expect(len(seqs) == count, f"orders at once were numbered {sorted(seqs)}")
    expect(world.events.wait(lambda seen: sum(e[1] == "reply" for e in seen[model.mark:]) >= count),
           "not every order was answered")
    replies = [e[2] for e in world.events.since(model.mark) if e[1] == "reply"]
    by_seq = {payload[1]: payload for payload in replies}
    expect(set(by_seq) == seqs, f"replies of {sorted(by_seq)} to orders {sorted(seqs)}")
    for qty, answer in sorted(answers.items()):
        orderno = by_seq[answer.seq][2]
        order = Order(answer.seq, orderno, qty)
        model.orders.append(order)
        outcome.add(("homedesk", "reply", order.payload()))
    ordernos = sorted(order.orderno for order in model.orders[-count:])
    expect(ordernos == [f"A{n:04d}" for n in range(model.accepted + 1, model.accepted + count + 1)],
           f"orders at once got numbers {ordernos}")
    model.accepted += count


def plan_act_at_login(model, rng):
    return () if not model.logged_in and not model.down else None


def run_act_at_login(world, model, outcome):
    """A subscription on each feed and an order right after login returns, while the connections
    are still on their way: each is done, or turned down as not connected; what was done is kept,
    registered and answered."""
    k = world.k
    before = {feed: len(world.sims[feed].registrations()) for feed in model.registrations}
    done = {}

    def act():
        done["homefeed"] = k.homefeed.subscribe_high_low("TXFG5")
        done["overseasfeed"] = k.overseasfeed.subscribe(*CONTRACTS[0])
        done["equityfeed"] = k.equityfeed.sub_stock("2330")
        done["homedesk"] = k.homedesk.order(new_order(ACCOUNT, 1))
    run_login(world, model, outcome, meanwhile=act)
    connected = [(name, "connected", None) for name in ("homefeed", "overseasfeed", "equityfeed", "homedesk")]
    expect(world.events.wait(lambda seen: all(e in seen[model.mark:] for e in connected)), "the login did not connect")

    turned_down = {"homefeed": (False, "註冊發生失敗 not connected"),
                   "overseasfeed": (False, "註冊商品發生失敗 not connected"),
                   "equityfeed": (False, "註冊發生失敗 not connected")}
    kept = {"homefeed": "TXFG5", "overseasfeed": CONTRACTS[0], "equityfeed": "2330"}
    for feed, answer in turned_down.items():
        if done[feed] == answer:
            outcome.events.append(("korvane", "error", lambda text, feed=feed: text.startswith(f"{feed}_on_error ")
                                   and text.endswith(" -Exception not connected")))
            continue
        expect(done[feed] == (True, ""), f"{feed} subscription right after login answered {done[feed]}")
        {"homefeed": model.home["i021"], "overseasfeed": model.foreign}.get(feed, []).append(kept[feed])
        if feed == "equityfeed":
            model.equity["2330"] = ["stock"]
    # A query answered on each connection: every frame the session sent before it has arrived.
    run_home_query(world, model, outcome, PRODUCTS[0])
    run_foreign_query(world, model, outcome, CONTRACTS[0])
    run_equity_query(world, model, outcome, ITEMS[0])
    sims = world.sims
    registered = {"homefeed": [r.productid for r in sims["homefeed"].registrations()[before["homefeed"]:]],
                  "overseasfeed": [r.key for r in sims["overseasfeed"].registrations()[before["overseasfeed"]:]],
                  "equityfeed": [r.item for r in sims["equityfeed"].registrations()[before["equityfeed"]:]]}
    for feed, entry in kept.items():
        if done[feed] == (True, ""):
            expect(entry in registered[feed], f"{feed} kept {entry} but registered {registered[feed]}")
        model.registrations[feed] = before[feed] + len(registered[feed])  # once or twice, by the timing
    order = done["homedesk"]
    if (order.issend, order.errorcode) == (False, "MSG014"):
        outcome.reported("homedesk", f"order - {NOT_CONNECTED}")
        return
    expect(order.issend is True, f"an order right after login answered {order}")
    model.accepted += 1
    placed = Order(order.seq, f"A{model.accepted:04d}", 1)
    model.orders.append(placed)
    outcome.add(("homedesk", "reply", placed.payload()))
