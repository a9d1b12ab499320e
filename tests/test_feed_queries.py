"""What every feed's snapshot queries share. A query asked inside a callback runs on the receive
thread that alone could deliver its answer: every feed refuses it at once instead of waiting out
its time (and stalling the feed)."""
import copy
import dataclasses
import inspect
import pickle
import threading

import pytest

from korvane.core.error import Error
from korvane.quote import equityfeed, homefeed, homerecs, overseasfeed, overseasrecs, sdata

import sim.equityfeed as stock_sim
import sim.homefeed as home_sim
import sim.overseasfeed as foreign_sim
from fixtures.feeds import wait_for
from fixtures.logs import logged_messages
from sim.tcp import PATIENCE

REASON = "queries cannot run inside a callback of the same connection"

# fixture, log name, the query, its stem in reports
FEEDS = [
    ("homefeed_session", "homefeed", lambda f: f.query_tick_data_trade("TXFA4"), "query_tickdatatrade"),
    ("overseasfeed_session", "overseasfeed", lambda f: f.query_tick_data_trade("CME", "ES", "202512", "", "F"),
     "query_tickdatatrade"),
    ("equityfeed_session", "equityfeed", lambda f: f.query_tick_data("2330"), "query_tick_data"),
]


@pytest.mark.parametrize("fixture, log_name, query, stem", FEEDS, ids=[f[1] for f in FEEDS])
def test_a_query_inside_a_callback_answers_at_once_with_the_reason(request, fixture, log_name, query, stem):
    feed, sim = request.getfixturevalue(fixture)()
    errors, answers = [], []
    feed.on_error = errors.append
    feed.on_connected = lambda: answers.append(query(feed))  # runs on the receive thread
    sim.drop()
    wait_for(lambda: answers)
    assert (answers[0].ok, answers[0].error, answers[0].data) == (False, REASON, None)
    assert errors == [f"{stem} -{REASON}"]
    feed.close()   # writes every queued line: a file read while the logger writes may end mid-line
    assert f"{stem} -{REASON}" in logged_messages(log_name)


@pytest.mark.parametrize("fixture, log_name, query, stem", FEEDS, ids=[f[1] for f in FEEDS])
def test_a_time_out_that_is_not_a_number_fails_before_anything_is_sent(request, fixture, log_name, query, stem):
    feed, sim = request.getfixturevalue(fixture)()
    errors, answers = [], []
    feed.on_error = errors.append
    feed.timeoutinterval = float("nan")
    asker = threading.Thread(target=lambda: answers.append(query(feed)), daemon=True)
    asker.start()
    asker.join(timeout=10)   # NaN once meant waiting as long as the clock allows
    assert (answers[0].ok, type(answers[0].error)) == (False, ValueError)
    assert errors == [f"{stem} -Exception timeoutinterval is not a number: nan"]
    assert sim.queries() == []


class ClosingSpec:
    """A frame specification whose request `builder` closes the feed's connection before it
    builds: the connection goes between the query's look at it and its write."""

    def __init__(self, spec, builder, feed):
        self._spec = spec

        def closing(*args):
            feed._tcpclient.close()
            return getattr(spec, builder)(*args)
        setattr(self, builder, closing)

    def __getattr__(self, name):
        return getattr(self._spec, name)


# the feed's module, its frame specification's name there, the builder of the query's request
SPECS = {"homefeed": (homefeed, "QuoteSpec", "data"), "overseasfeed": (overseasfeed, "QuoteSpec", "overseasrecs"),
         "equityfeed": (equityfeed, "EquityFeedSpec", "data")}


@pytest.mark.parametrize("fixture, log_name, query, stem", FEEDS, ids=[f[1] for f in FEEDS])
def test_a_connection_closed_before_the_write_answers_as_not_connected(request, monkeypatch, fixture, log_name,
                                                                       query, stem):
    feed, sim = request.getfixturevalue(fixture)()
    errors = []
    feed.on_error = errors.append
    module, name, builder = SPECS[log_name]
    monkeypatch.setattr(module, name, ClosingSpec(getattr(module, name), builder, feed))

    answer = query(feed)

    # As the connection guard answers a moment earlier, not as a failure of the write.
    assert (answer.ok, answer.error, answer.data, errors) == (False, Error.MSG014, None, [Error.MSG014])
    assert sim.queries() == []


def _replies(module):
    return [getattr(module, name) for name in vars(module) if name.endswith("Response")]


REPLIES = _replies(homerecs) + _replies(overseasrecs) + _replies(sdata)


@pytest.mark.parametrize("reply_type", REPLIES, ids=[f"{t.__module__}.{t.__name__}" for t in REPLIES])
def test_query_replies_behave_as_data_classes(reply_type):
    reply = reply_type(ok=False, error=ValueError("bad"), data=None)
    assert [f.name for f in dataclasses.fields(reply)] == ["ok", "error", "data"]
    assert repr(reply) == f"{reply_type.__name__}(ok=False, error=ValueError('bad'), data=None)"
    again = pickle.loads(pickle.dumps(dataclasses.replace(reply, error="timeout")))
    assert (again.ok, again.error, again.data, type(again)) == (False, "timeout", None, reply_type)
    assert copy.copy(again) == again != reply
    assert dataclasses.asdict(again) == {"ok": False, "error": "timeout", "data": None}


def test_domestic_replies_default_every_field():
    assert homerecs.DTickDataTradeResponse() == homerecs.DTickDataTradeResponse(ok=False, error="", data=None)


@pytest.mark.parametrize("bar_type", [homerecs.BarData, overseasrecs.BarData], ids=["homerecs", "overseasrecs"])
def test_history_bars_behave_as_data_classes(bar_type):
    bar = bar_type()
    for name, value in [("productId", "TXFC4"), ("close", 17250.5), ("volume", 12)]:
        setattr(bar, name, value)
    assert repr(bar) == ("BarData(productId='TXFC4', productkind=None, date=None, time=None, open=None, high=None, "
                         "low=None, close=17250.5, volume=12)")
    assert str(inspect.signature(bar_type)) == (
        "(productId: str = None, productkind: str = None, date: str = None, time: str = None, open: float = None, "
        "high: float = None, low: float = None, close: float = None, volume: int = None) -> None")
    assert bar_type(volume=12, productId="TXFC4", close=17250.5) == bar
    again = pickle.loads(pickle.dumps(dataclasses.replace(bar, date="20250701")))
    assert (type(again), again.date, again.close) == (bar_type, "20250701", 17250.5)
    assert copy.deepcopy(again) == again != bar
    assert dataclasses.asdict(bar) == {"productId": "TXFC4", "productkind": None, "date": None, "time": None,
                                       "open": None, "high": None, "low": None, "close": 17250.5, "volume": 12}


ES = ("CME", "ES", "202512", "F", "")

# fixture, log name, the sim made silent on the query, the sim answering it, the query, its stem
WAITING = [
    ("homefeed_session", "homefeed", lambda sim: sim.silence("20", "TXFA4"),
     lambda sim: sim.answer("20", "TXFA4", [home_sim.trade("TXFA4")]), lambda f: f.query_tick_data_trade("TXFA4"),
     "query_tickdatatrade"),
    ("overseasfeed_session", "overseasfeed", lambda sim: sim.silence(ES),
     lambda sim: sim.answer(ES, [foreign_sim.trade()]), lambda f: f.query_tick_data_trade("CME", "ES", "202512", "", "F"),
     "query_tickdatatrade"),
    ("equityfeed_session", "equityfeed", lambda sim: sim.silence(stock_sim.CODES.Data06, "2330"),
     lambda sim: sim.answer(stock_sim.CODES.Data06, "2330", [stock_sim.tick()]), lambda f: f.query_tick_data("2330"),
     "query_tick_data"),
]


def asked_in_background(feed, query):
    """Starts the query on a thread of its own; the list it answers into."""
    answers = []
    threading.Thread(target=lambda: answers.append(query(feed)), daemon=True).start()
    return answers


@pytest.mark.parametrize("fixture, log_name, silence, answer, query, stem", WAITING, ids=[f[1] for f in WAITING])
def test_a_query_whose_connection_is_lost_answers_at_once(request, fixture, log_name, silence, answer, query, stem):
    feed, sim = request.getfixturevalue(fixture)()
    errors = []
    feed.on_error = errors.append
    feed.timeoutinterval = 100 * PATIENCE   # only the loss can end the wait in time
    silence(sim)
    answers = asked_in_background(feed, query)
    wait_for(lambda: sim.queries())

    sim.drop()

    wait_for(lambda: answers)
    assert (answers[0].ok, answers[0].error, answers[0].data) == (False, Error.MSG014, None)
    assert Error.MSG014 in errors
    # Nothing of the lost wait is left to answer the next query on the new connection.
    wait_for(lambda: len(sim.logins()) == 2 and feed._tcpclient.connected)
    answer(sim)
    feed.timeoutinterval = PATIENCE
    assert query(feed).ok is True
    feed.close()
    assert any(line.startswith(stem) and line.endswith(" connection lost") for line in logged_messages(log_name))


class RaisingOnClose:
    """A connection or logger whose close() raises once it has closed."""

    def __init__(self, inner):
        self._inner = inner

    def __getattr__(self, name):
        return getattr(self._inner, name)

    def close(self):
        self._inner.close()
        raise OSError("close failed")


def closed_in_background(feed):
    """Closes the feed on another thread (a logout); what the close raised, or None."""
    raised = []

    def close():
        try:
            feed.close()
            raised.append(None)
        except OSError as error:
            raised.append(error)
    closing = threading.Thread(target=close)
    closing.start()
    closing.join(PATIENCE)
    return raised[0]


# A connection or logger whose close() raises passes that on to the closer, and the waiting query
# is still ended: it used to wait out its whole time.
@pytest.mark.parametrize("close_raises", [None, "_tcpclient", "logger"],
                         ids=["close", "connection-close-raising", "logger-close-raising"])
@pytest.mark.parametrize("fixture, log_name, silence, answer, query, stem", WAITING, ids=[f[1] for f in WAITING])
def test_a_query_whose_session_closes_meanwhile_answers_at_once(request, fixture, log_name, silence, answer, query,
                                                                stem, close_raises):
    feed, sim = request.getfixturevalue(fixture)()
    errors = []
    feed.on_error = errors.append
    feed.timeoutinterval = 100 * PATIENCE   # only the close can end the wait in time
    settings = feed._usersettings
    silence(sim)
    answers = asked_in_background(feed, query)
    wait_for(lambda: sim.queries())
    if close_raises:
        setattr(feed, close_raises, RaisingOnClose(getattr(feed, close_raises)))

    raised = closed_in_background(feed)

    assert str(raised) == ("close failed" if close_raises else "None")
    wait_for(lambda: answers)
    assert (answers[0].ok, answers[0].error, answers[0].data) == (False, Error.MSG014, None)
    assert errors == [Error.MSG014]
    # The next login's query gets its own answer: nothing of the ended wait is read as it.
    feed._usersettings = settings
    feed.start()
    wait_for(lambda: len(sim.logins()) == 2 and feed._tcpclient.connected)
    answer(sim)
    feed.timeoutinterval = PATIENCE
    assert query(feed).ok is True


# fixture, log name, the sim's answer holding records of the asked kind, the query, its stem, the
# type of the failure it answers (None: it answers a record)
UNREADABLE = [
    ("overseasfeed_session", "overseasfeed", lambda sim: sim.answer(ES, [foreign_sim.trade(price="abc")]),
     lambda f: f.query_tick_data_trade("CME", "ES", "202512", "", "F"), "query_tickdatatrade", ValueError),
    ("equityfeed_session", "equityfeed",
     lambda sim: sim.answer(stock_sim.CODES.Data06, "2330", [stock_sim.tick(volume="abc")]),
     lambda f: f.query_tick_data("2330"), "query_tick_data", ValueError),
    ("overseasfeed_session", "overseasfeed-after-a-good-one",
     lambda sim: sim.answer(ES, [foreign_sim.trade(), foreign_sim.trade(price="abc")]),
     lambda f: f.query_tick_data_trade("CME", "ES", "202512", "", "F"), "query_tickdatatrade", None),
    # The contract its records are read with cannot be read: each of them fails.
    ("overseasfeed_session", "overseasfeed-contract-too-short",
     lambda sim: sim.answer(ES, [foreign_sim.bid(), foreign_sim.trade()], as_contract=foreign_sim.SEP.join(ES[:2])),
     lambda f: f.query_tick_data_trade("CME", "ES", "202512", "", "F"), "query_tickdatatrade", RuntimeError),
]


@pytest.mark.parametrize("fixture, log_name, serve, query, stem, fails_with", UNREADABLE,
                         ids=[f[1] for f in UNREADABLE])
def test_an_answer_whose_record_cannot_be_read_answers_at_once(request, fixture, log_name, serve, query, stem,
                                                               fails_with):
    feed, sim = request.getfixturevalue(fixture)()
    errors = []
    feed.on_error = errors.append
    feed.timeoutinterval = 100 * PATIENCE   # only the answer can end the wait in time
    serve(sim)

    answers = asked_in_background(feed, query)

    wait_for(lambda: answers)
    failure = errors[0].removeprefix("tcpclient_on_message -Exception ")
    if fails_with is None:
        # A record read earlier in the same answer is the answer.
        assert answers[0].ok is True and answers[0].data.lastprice == 5012.25
        assert errors == ["tcpclient_on_message -Exception " + failure]
        return
    assert (answers[0].ok, type(answers[0].error), str(answers[0].error), answers[0].data) == (
        False, fails_with, failure, None)
    assert errors == ["tcpclient_on_message -Exception " + failure, f"{stem} -Exception " + failure]
    feed.close()
    assert logged_messages(log_name.split("-")[0])[-1] == f"{stem} -Exception " + failure
