"""HomeFeed subscribe and unsubscribe: the frames the server receives, the lists, the limit,
the permission, and failures of the transport's sendall."""
import pytest

from korvane.core.common import Common
from korvane.core.error import Error
from fixtures.callbacks import raising_first_time
from fixtures.feeds import wait_for
from fixtures.logs import logged_messages

# operation, unsubscribe operation, log name (subscribe, unsubscribe), plain kinds, X kinds, lists
OPERATIONS = [
    ("subscribe_trade_bid_offer", "unsubscribe_trade_bid_offer", "subscribe_tradebidoffer",
     "unsubscribe_tradebidoffer", ["20", "80", "22", "82"], ["X020", "X080"], ["i020", "i080", "i022", "i082"]),
    ("subscribe_high_low", "unsubscribe_high_low", "subscribe_highlow", "unsubscribe_highlow",
     ["21"], ["X021"], ["i021"]),
    ("subscribe_open", "unsubscribe_open", "subscribe_open", "unsubscribe_open", ["23"], ["23"], ["i023"]),
    ("subscribe_settle", "unsubscribe_settle", "subscribe_settle", "unsubscribe_settle", ["72"], ["72"], ["i072"]),
]
IDS = [o[0] for o in OPERATIONS]


def log_lines():
    return logged_messages("homefeed")


def after_mark(lines):
    return lines[lines.index("mark") + 1:]


def sent(requests):
    return [(r.kind, r.productkind, r.productid, r.x_form) for r in requests]


def wait_requests(read, count):
    wait_for(lambda: len(read()) >= count)
    return read()


@pytest.mark.parametrize("productid", ["TXFA4", "ABCDX", "ABCXD1", "ABCDx1", "ABCDX1"])
@pytest.mark.parametrize("operation, unoperation, name, unname, plain, x, lists", OPERATIONS, ids=IDS)
def test_subscribe_then_unsubscribe(homefeed_session, operation, unoperation, name, unname, plain, x, lists,
                                    productid):
    feed, sim = homefeed_session()
    x_form = productid.upper().startswith("ABCDX") and len(productid) > 5 and x != plain
    kinds = x if x_form else plain
    productkind = Common.get_productkind(productid)
    feed.logger.log("mark")

    assert getattr(feed, operation)(productid) == (True, "")
    assert sent(wait_requests(sim.registrations, len(kinds))) == [(k, productkind, productid, x_form) for k in kinds]
    assert all(getattr(feed, f"{prefix}_subscribes") == [productid] for prefix in lists)

    assert getattr(feed, unoperation)(productid=productid) == (True, "")
    assert sent(wait_requests(sim.unregistrations, len(kinds))) == \
        [(k, productkind, productid, x_form) for k in kinds]
    assert all(getattr(feed, f"{prefix}_subscribes") == [] for prefix in lists)

    feed.close()
    assert after_mark(log_lines()) == [f"{name} productid{productid} begin", f"{name} productid{productid} finished",
                                       f"{unname} productid{productid} begin",
                                       f"{unname} productid{productid} finished"]


@pytest.mark.parametrize("index, x_form", [("TAIEX", False), ("ABCDx1", True), ("ABCDX", False)])
def test_index_subscription_keeps_the_index_and_sends_the_given_kind(homefeed_session, index, x_form):
    feed, sim = homefeed_session()
    feed.logger.log("mark")
    assert feed.subscribe_index_data("a", index) == (True, "")
    assert feed.subscribe_index_data(kind="b", index=index) == (True, "")
    kind = "X060" if x_form else "60"
    assert sent(wait_requests(sim.registrations, 2)) == [(kind, "a", index, x_form), (kind, "b", index, x_form)]
    assert feed.i060_subscribes == [index]

    assert feed.unsubscribe_index_data("c", index) == (True, "")
    assert sent(wait_requests(sim.unregistrations, 1)) == [(kind, "c", index, x_form)]
    assert feed.i060_subscribes == []
    feed.close()
    assert after_mark(log_lines()) == [
        f"subscribe_indexdata kinda index{index} begin", f"subscribe_indexdata kinda index{index} fineshed",
        f"subscribe_indexdata kindb index{index} begin", f"subscribe_indexdata kindb index{index} fineshed",
        f"unsubscribe_indexdata kindc index{index} begin", f"unsubscribe_indexdata kindc index{index} fineshed"]


def test_subscribing_again_sends_again_and_keeps_one_entry(homefeed_session):
    feed, sim = homefeed_session()
    feed.i020_subscribes.append("OTHER")
    for _ in range(2):
        assert feed.subscribe_trade_bid_offer("TXFA4") == (True, "")
    wait_requests(sim.registrations, 8)
    assert (feed.i020_subscribes, feed.i080_subscribes) == (["OTHER", "TXFA4"], ["TXFA4"])
    assert feed.unsubscribe_trade_bid_offer("TXFA4") == (True, "")
    assert feed.i020_subscribes == ["OTHER"]
    assert feed.unsubscribe_high_low("NEVER") == (True, "")
    assert sent(wait_requests(sim.unregistrations, 5))[-1] == ("21", Common.get_productkind("NEVER"), "NEVER", False)


LIMITED = [("subscribe_trade_bid_offer", ("TXFA4",), "i020"), ("subscribe_high_low", ("TXFA4",), "i021"),
           ("subscribe_open", ("TXFA4",), "i023"), ("subscribe_settle", ("TXFA4",), "i072"),
           ("subscribe_index_data", ("k", "TAIEX"), "i060")]


@pytest.mark.parametrize("operation, args, prefix", LIMITED, ids=[o[0] for o in LIMITED])
@pytest.mark.parametrize("limit, held, refused", [(2, 2, True), (2, 1, False), (0, 0, True), (2, 3, True)],
                         ids=["full", "one-left", "zero-limit", "over-full"])
def test_limit(homefeed_session, operation, args, prefix, limit, held, refused):
    feed, sim = homefeed_session(hoemfeed_max_reg_counts=limit)
    errors = []
    feed.on_error = errors.append
    getattr(feed, f"{prefix}_subscribes").extend(f"HELD{n}" for n in range(held))
    # Only the first list of the operation counts: a full bid/offer list does not refuse.
    feed.i080_subscribes.extend(f"B{n}" for n in range(5))
    answer = getattr(feed, operation)(*args)
    if refused:
        assert answer == (False, Error.MSG013) and errors == [Error.MSG013]
        assert len(getattr(feed, f"{prefix}_subscribes")) == held
    else:
        assert answer == (True, "") and errors == []


def test_a_limit_given_as_text_refuses_every_subscription_and_sends_nothing(homefeed_session):
    # The login answer's values are kept as they come: a limit of "200" is not a number.
    feed, sim = homefeed_session(hoemfeed_max_reg_counts="200")
    errors = []
    feed.on_error = errors.append
    ok, error = feed.subscribe_trade_bid_offer("TXFA4")
    assert ok is False and error.startswith("註冊發生失敗 ")
    assert errors[0].startswith("subscribe_tradebidoffer -Exception ")
    assert (sim.registrations(), feed.i020_subscribes) == ([], [])


REFUSABLE = [("subscribe_trade_bid_offer", ("TXFA4",)), ("unsubscribe_trade_bid_offer", ("TXFA4",)),
             ("subscribe_high_low", ("TXFA4",)), ("unsubscribe_high_low", ("TXFA4",)),
             ("subscribe_open", ("TXFA4",)), ("unsubscribe_open", ("TXFA4",)),
             ("subscribe_index_data", ("k", "TAIEX")), ("unsubscribe_index_data", ("k", "TAIEX")),
             ("subscribe_settle", ("TXFA4",)), ("unsubscribe_settle", ("TXFA4",))]


@pytest.mark.parametrize("operation, args", REFUSABLE, ids=[o[0] for o in REFUSABLE])
@pytest.mark.parametrize("with_on_error", [True, False], ids=["on_error", "no-on_error"])
def test_not_permitted(homefeed_session, operation, args, with_on_error):
    feed, sim = homefeed_session(auth_homefeed=False)
    errors = []
    if with_on_error:
        feed.on_error = errors.append
    feed.i020_subscribes.append("TXFA4")
    assert getattr(feed, operation)(*args) == (False, Error.MSG011)
    assert errors == ([Error.MSG011] if with_on_error else [])
    assert feed.i020_subscribes == ["TXFA4"]
    feed.close()
    assert log_lines() == []


# An on_error that raises while a refusal is reported sends the operation down its failure path:
# on_error hears the failure's report, the log gets it, and the answer carries its text.
RAISING_AT_REFUSAL = [
    ("subscribe_trade_bid_offer", ("TXFA4",), False, 50, Error.MSG011, "subscribe_tradebidoffer -Exception ",
     "註冊發生失敗 "),
    ("subscribe_index_data", ("k", "TAIEX"), True, 0, Error.MSG013, "subscribe_indexdata -Exception ",
     "註冊發生失敗 "),
    ("unsubscribe_trade_bid_offer", ("TXFA4",), False, 50, Error.MSG011, "unsubscribe_tradebidoffer -Exception ",
     "反註冊發生錯誤 "),
    ("unsubscribe_index_data", ("k", "TAIEX"), False, 50, Error.MSG011, "unsubscribe__indexdata -Exception ",
     "反註冊發生失敗 "),
]


@pytest.mark.parametrize("operation, args, auth, limit, refusal, report, answer", RAISING_AT_REFUSAL,
                         ids=[f"{o[0]}-{o[4]}" for o in RAISING_AT_REFUSAL])
def test_an_on_error_raising_at_a_refusal_ends_in_the_failure_path(homefeed_session, operation, args, auth, limit,
                                                                    refusal, report, answer):
    feed, sim = homefeed_session(auth_homefeed=auth, hoemfeed_max_reg_counts=limit)
    calls = []
    feed.on_error = raising_first_time(calls, RuntimeError("user fault"))
    feed.logger.log("mark")
    assert getattr(feed, operation)(*args) == (False, answer + "user fault")
    assert calls == [refusal, report + "user fault"]
    assert feed.i020_subscribes == feed.i060_subscribes == []
    feed.close()
    assert after_mark(log_lines())[-1] == report + "user fault"


# Not connected: the operations do not test the connection, the transport's sendall refuses.
FAILING = [
    ("subscribe_trade_bid_offer", ("TXFA4",), "subscribe_tradebidoffer -Exception ", "註冊發生失敗 "),
    ("subscribe_index_data", ("k", "TAIEX"), "subscribe_indexdata -Exception ", "註冊發生失敗 "),
    ("unsubscribe_trade_bid_offer", ("TXFA4",), "unsubscribe_tradebidoffer -Exception ", "反註冊發生錯誤 "),
    ("unsubscribe_high_low", ("TXFA4",), "unsubscribe_highlow -Exception ", "反註冊發生失敗 "),
    ("unsubscribe_index_data", ("k", "TAIEX"), "unsubscribe__indexdata -Exception ", "反註冊發生失敗 "),
    ("unsubscribe_settle", ("TXFA4",), "unsubscribe_settle -Exception ", "反註冊發生失敗 "),
]


@pytest.mark.parametrize("operation, args, report, answer", FAILING, ids=[o[0] for o in FAILING])
def test_send_failure_leaves_the_lists(homefeed_session, operation, args, report, answer):
    feed, sim = homefeed_session(connect=False)
    errors = []
    feed.on_error = errors.append
    for prefix in ("i020", "i080", "i022", "i082", "i021", "i060", "i072"):
        getattr(feed, f"{prefix}_subscribes").append(args[-1])
    flag, text = getattr(feed, operation)(*args)
    assert flag is False and text.startswith(answer) and len(text) > len(answer)
    detail = text[len(answer):]
    assert errors == [report + detail]
    assert all(getattr(feed, f"{p}_subscribes") == [args[-1]] for p in ("i020", "i080", "i021", "i060", "i072"))
    feed.close()
    assert log_lines()[-1] == report + detail


def test_subscribe_failure_adds_nothing(homefeed_session):
    feed, sim = homefeed_session(connect=False)
    flag, text = feed.subscribe_high_low("TXFA4")
    assert flag is False and text.startswith("註冊發生失敗 ")
    assert feed.i021_subscribes == []


@pytest.mark.parametrize("call", [
    lambda feed: feed.query_tick_data_trade("\udcff").ok,
    lambda feed: feed.subscribe_open("\udcff")[0],
    lambda feed: feed.unsubscribe_trade_bid_offer("\udcff")[0],
    lambda feed: feed.subscribe_index_data("\udcff", "TAIEX")[0],
    lambda feed: feed.get_history_bardata("D", None, None, "1", "\udcff", 5).ok,
], ids=["query", "subscribe", "unsubscribe", "index-kind", "history-bars"])
def test_text_no_encoder_takes_fails_the_operation_without_raising(homefeed_session, call):
    feed, sim = homefeed_session()
    feed.timeoutinterval = 0.2
    errors = []
    feed.on_error = errors.append
    assert call(feed) is False
    assert len(errors) == 1
    feed.close()
    assert any("\\udcff" in line or "surrogates" in line for line in log_lines())
