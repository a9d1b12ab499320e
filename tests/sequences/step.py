"""What every step shares: the values it draws from, how it names the callbacks it expects, and
its description. A step is planned from the model (its arguments drawn at random, or None where it
cannot run), then run: it calls the facade, holds the answer to what the model says, moves the
model on and names the callbacks it expects."""
from korvane.core.error import Error
from fixtures.waiting import poll_until

from sequences.checks import expect

ACCOUNT, NO_ORDERS, UNKNOWN = "1234567", "7654321", "0000000"
USERID = "A123456789"                          # the simulated login's user and signer
PRODUCTS = ["TXFG5", "TXFH5", "MXFG5"]        # the simulator answers queries of the first two
INDICES = ["TAIEX", "TWSE"]
CONTRACTS = [("CME", "ES", "202512", "F", ""), ("CME", "NQ", "202603", "C", "21000"),
             ("CBT", "YM", "202512", "F", ""), ("CME", "N Q", "202512", "F", "")]   # the last is no symbol
ITEMS = ["2330", "2317", "IX0001"]

NOT_PERMITTED = Error.MSG011
NOT_CONNECTED = Error.MSG014


def pushing(tcp):
    """The server side of the session's connection, once the server has taken it (the session may
    hear of its connection first)."""
    expect(poll_until(lambda: tcp._conn is not None), "the server took no connection")
    return tcp


def report(session, text):
    return ("korvane", "error", f"{session}_on_error {text}")


class Outcome:
    """What a step expects: callbacks, and the reports (on_error texts) among them."""

    def __init__(self):
        self.events = []

    def add(self, *events):
        self.events.extend(events)
        return self

    def reported(self, session, text):
        return self.add(report(session, text))


class Step:
    """plan(model, rng): arguments, or None where the step cannot run; run(world, model, outcome,
    *arguments); fits(model, *arguments): whether it can still run in a replayed sequence that lost
    steps (the plan's condition, by default none)."""

    def __init__(self, plan, run, weight=1, fits=None):
        self.plan, self.run, self.weight = plan, run, weight
        self.fits = fits or (lambda model, *args: True)


CALLBACK_RAISED = "tcpclient_on_message -Exception callback failed"   # a raising push callback's report


def delivered(model, outcome, feed, event):
    """What a package pushed to `feed` makes the user see: the event its recording callback makes,
    nothing without a callback, or the report of the one that raises."""
    mode = model.callbacks[feed]
    if mode == "record":
        outcome.add(event)
    elif mode == "raising":
        outcome.reported(feed, CALLBACK_RAISED)


def connected(session):
    return lambda model, *args: model.connected(session)


def plan_any(model, rng):
    return ()
