"""One facade used from many threads at once, as a trading program's threads use it: orders,
snapshot queries, subscriptions and their removal, the subscription list read, the push callback
swapped while the server pushes quotes without pause and, in the second round, logouts and logins
among them. Every answer is one the guide allows, no report is one it does not tell of, every
order the service got was answered sent and is answered once, and after the last logout the
process holds no more files or threads than after the first."""
import random
import re
import sys
import threading
import traceback
from collections import Counter

import pytest

from korvane.core.error import Error
from sequences.order_steps import new_order
from sequences.resources import Resources
from sequences.step import ACCOUNT, CONTRACTS, ITEMS, NOT_CONNECTED, NOT_PERMITTED, PRODUCTS
from sequences.world import PUSH_CALLBACKS, SUBSCRIPTION_LIMIT, World
from sim import equityfeed, homefeed, overseasfeed
from sim.tcp import PATIENCE

THREADS = 6
STEPS = 40  # per thread and round
LOGINS = 4  # logouts and logins in the second round
PUSHES = 5000  # per feed and round

# What a report on on_error may say, by round; anything else is a fault.
REPORTS = [
    r"\w+feed_on_error tcpclient_on_message -Exception callback failed",
    rf"\w+feed_on_error {re.escape(Error.MSG013)}",
]
REPORTS_WHILE_LOGGING_OUT = REPORTS + [
    rf"\w+_on_error {re.escape(NOT_PERMITTED)}",
    rf"\w+feed_on_error {re.escape(NOT_CONNECTED)}",
    rf"homedesk_on_error order - ({re.escape(NOT_PERMITTED)}|{re.escape(NOT_CONNECTED)})",
    r"homedesk_on_error order - orderSend -Exception (not connected|write failed: .*)",
    r"\w+feed_on_error .*-Exception not connected",
    r"\w+feed_on_error query_\w+ -timeout",
    r"\w+_on_error disconnected",
    r"\w+_on_error .*connect to 127\.0\.0\.1:\d+ failed: .*",
]


class Feed:
    """What differs per feed: a query of what its server answers and whether the answer's record
    is of what was asked; subscribing and unsubscribing, and the texts of a subscription turned
    down as not connected; a package to push."""

    def __init__(self, query, asked, answers, subscribe, unsubscribe, turned_down, push):
        self.query, self.asked, self.answers = query, asked, answers
        self.subscribe, self.unsubscribe, self.turned_down, self.push = subscribe, unsubscribe, turned_down, push


FEEDS = {
    "homefeed": Feed(lambda f, p: f.query_tick_data_trade(p), PRODUCTS[:2], lambda p, d: d.commodityid == p,
                     lambda f, p: f.subscribe_high_low(p), lambda f, p: f.unsubscribe_high_low(p),
                     ("註冊發生失敗 ", "反註冊發生失敗 "),
                     lambda sim, i: sim.push(homefeed.package("21", homefeed.trade(PRODUCTS[i % 3])))),
    "overseasfeed": Feed(lambda f, c: f.query_tick_data_trade(c[0], c[1], c[2], c[4], c[3]), CONTRACTS[:3],
                         lambda c, d: (d.symbol, d.ym) == (c[1], c[2]),
                         lambda f, c: f.subscribe(*c), lambda f, c: f.unsubscribe(*c),
                         ("註冊商品發生失敗 ", "反註冊發生失敗 "),
                         lambda sim, i: sim.push(overseasfeed.package(overseasfeed.contract_of(CONTRACTS[i % 3]),
                                                                      overseasfeed.trade()))),
    "equityfeed": Feed(lambda f, item: f.query_tick_data(item), ITEMS, lambda item, d: d.stock_code == item,
                       lambda f, item: f.sub_stock(item), lambda f, item: f.unsub_stock(item),
                       ("註冊發生失敗 ", "反註冊發生失敗 "),
                       lambda sim, i: sim.push(equityfeed.tick(ITEMS[i % 3]))),
}


def turned_down_by_logout(answer):
    """A logout closes the connection before the order's check (MSG011, MSG014) or
    between that check and the write (the sending failure, MSG016)."""
    return answer.errorcode in ("MSG011", "MSG014") or (
        answer.errorcode == "MSG016"
        and re.fullmatch(r"orderSend -Exception (not connected|write failed: .*)", answer.errormsg))


class Round:
    """The answers of one round, held to what the guide allows as they come."""

    def __init__(self, world, logging_out):
        self.world, self.logging_out = world, logging_out
        self.sent = Counter()      # order sequence numbers answered sent
        self.faults = []
        self.last_login = None     # the events' mark before the round's last login
        self.lock = threading.Lock()

    def fault(self, what):
        with self.lock:
            self.faults.append(what)

    def order(self, rng):
        answer = self.world.k.homedesk.order(new_order(ACCOUNT, rng.randint(1, 5)))
        if answer.issend and answer.errorcode == "":
            with self.lock:
                self.sent[answer.seq] += 1
        elif not (self.logging_out and not answer.issend and turned_down_by_logout(answer)):
            self.fault(f"order answered {answer}")

    def query(self, rng):
        name = rng.choice(sorted(FEEDS))
        feed, asked = FEEDS[name], rng.choice(FEEDS[name].asked)
        got = feed.query(getattr(self.world.k, name), asked)
        if got.ok and feed.answers(asked, got.data):
            return
        # A logout between the session's look at its connection and the query's write is answered
        # as the look would have answered, MSG014.
        if self.logging_out and not got.ok and got.error in (NOT_PERMITTED, NOT_CONNECTED, "timeout"):
            return
        self.fault(f"{name} query of {asked} answered {got}")

    def subscription(self, rng):
        name, subscribe = rng.choice(sorted(FEEDS)), rng.random() < 0.6
        feed = FEEDS[name]
        entry = rng.choice(feed.asked)
        answer = (feed.subscribe if subscribe else feed.unsubscribe)(getattr(self.world.k, name), entry)
        allowed = [(True, ""), (False, Error.MSG013)] if subscribe else [(True, "")]
        if self.logging_out:
            allowed += [(False, NOT_PERMITTED), (False, feed.turned_down[not subscribe] + "not connected")]
        if answer not in allowed:
            self.fault(f"{name} {'subscribe' if subscribe else 'unsubscribe'} of {entry} answered {answer}")

    def listing(self, rng):
        # The session's own list, which other threads change meanwhile: held to a copy.
        kept = list(self.world.k.homefeed.get_subscribe_highlow())
        if len(set(kept)) != len(kept) or len(kept) > SUBSCRIPTION_LIMIT or not set(kept) <= set(PRODUCTS):
            self.fault(f"the subscription list is {kept}")

    def swap(self, rng):
        self.world.set_push_callback(rng.choice(sorted(PUSH_CALLBACKS)), rng.choice(["record", "none", "raising"]))

    OPERATIONS = ("order", "query", "subscription", "listing", "swap")

    def user(self, seed):
        rng = random.Random(seed)
        for _ in range(STEPS):
            try:
                getattr(self, rng.choice(self.OPERATIONS))(rng)
            except Exception as error:  # noqa: BLE001 - any exception out of an operation is a fault
                self.fault(f"raised {error!r}")

    def logins(self):
        for _ in range(LOGINS):
            self.world.k.logout()
            self.last_login = self.world.events.mark()
            answer = self.world.login()
            if not answer.ok:
                self.fault(f"login answered {answer}")


def pushing_quotes(sim, push, stop):
    """Pushes quotes without pause, at most PUSHES (the callbacks' events are kept for the run); a
    connection the session closed is no error, the next one is pushed to."""
    for i in range(PUSHES):
        if stop.is_set():
            return
        try:
            push(sim, i)
        except OSError:
            stop.wait(0.001)


def run_round(world, seed, logging_out):
    this = Round(world, logging_out)
    # A query whose connection a logout closed waits out its time: kept short.
    for name in FEEDS:
        getattr(world.k, name).timeoutinterval = 2 if logging_out else 30
    stop = threading.Event()
    pushers = [threading.Thread(target=pushing_quotes, args=(world.sims[name], feed.push, stop))
               for name, feed in FEEDS.items()]
    users = [threading.Thread(target=this.user, args=(seed * 100 + n,)) for n in range(THREADS)]
    if logging_out:
        users.append(threading.Thread(target=this.logins))
    mark = world.events.mark()
    for thread in pushers:
        thread.start()
    for thread in users:
        thread.start()
    for thread in users:
        thread.join(PATIENCE)
    stop.set()
    for thread in pushers:
        thread.join(PATIENCE)
    stuck = [thread for thread in users + pushers if thread.is_alive()]
    assert not stuck, "threads that did not finish:\n" + "\n".join(
        f"{thread.name}:\n{''.join(traceback.format_stack(sys._current_frames()[thread.ident]))}" for thread in stuck)
    return this, mark


def unexpected_reports(world, mark, end, allowed):
    reports = [e[2] for e in world.events.since(mark)[:end - mark] if e[:2] == ("korvane", "error")]
    return [text for text in reports if not any(re.fullmatch(pattern, text) for pattern in allowed)]


def replies_for(world, mark):
    return Counter(e[2][1] for e in world.events.since(mark) if e[:2] == ("homedesk", "reply"))


@pytest.mark.parametrize("seed", [1, 2])
def test_one_facade_from_many_threads(tmp_path, seed):
    world = World(str(tmp_path))
    resources = Resources()
    try:
        assert world.login().ok
        world.k.logout()
        resources.check("after the first logout", 0, 0)
        login = world.events.mark()
        assert world.login().ok
        assert world.events.wait(lambda seen: all((name, "connected", None) in seen[login:]
                                                  for name in ("homedesk", *FEEDS)))
        desk = world.sims["homedesk"]

        steady, mark = run_round(world, seed, logging_out=False)
        assert not steady.faults, steady.faults
        # The connection stayed: every order sent reached the service once and was answered once.
        assert world.events.wait(lambda seen: set(replies_for(world, mark)) >= set(steady.sent))
        got = Counter(m.seq for m in desk.orders())
        assert got == steady.sent and set(steady.sent.values()) <= {1}
        assert replies_for(world, mark) == steady.sent

        assert not unexpected_reports(world, mark, world.events.mark(), REPORTS)

        before = Counter(m.seq for m in desk.orders())
        churn, mark = run_round(world, seed, logging_out=True)
        assert not churn.faults, churn.faults
        # Connections came and went: the service got no order the user was told was not sent,
        # none twice, and none was answered twice.
        got = Counter(m.seq for m in desk.orders()) - before
        assert set(got) <= set(churn.sent) and set(got.values()) <= {1}
        assert set(churn.sent.values()) <= {1} and set(replies_for(world, mark).values()) <= {1}

        assert not unexpected_reports(world, mark, world.events.mark(), REPORTS_WHILE_LOGGING_OUT)

        # Nothing was left stuck: once connected again, an order is answered and each feed's query.
        assert world.events.wait(lambda seen: all((name, "connected", None) in seen[churn.last_login:]
                                                  for name in ("homedesk", *FEEDS)))
        mark = world.events.mark()
        after = Round(world, logging_out=False)
        after.order(random.Random(seed))
        assert after.sent and world.events.wait(lambda seen: set(replies_for(world, mark)) >= set(after.sent))
        for name, feed in FEEDS.items():
            got = feed.query(getattr(world.k, name), feed.asked[0])
            assert got.ok and feed.answers(feed.asked[0], got.data), (name, got)
        assert not after.faults, after.faults
        world.k.logout()
        resources.check("after the last logout", 0, 0)
    finally:
        world.close()
