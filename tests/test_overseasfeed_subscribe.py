"""OverseasFeed subscribe and unsubscribe over the simulator: the frames the server receives,
the subscription list, the limit, refusals, argument types and failing writes."""
import pytest

from korvane.core.error import Error
from korvane.core.tcpclient import QuoteSpec
from korvane.quote.overseasrecs import FContract
from fixtures.logs import logged_messages
from fixtures.callbacks import raising_first_time

ES = ("CME", "ES", "202512", "F", "")          # exchange, symbol, ym, cp, strike
NQ_CALL = ("CME", "NQ", "202603", "C", "21000")


def key_of(values):
    exchange, symbol, ym, cp, strike = values
    return FContract(exchange, symbol, ym, strike, cp, 0, 0)


def log_lines():
    return logged_messages("overseasfeed")


def settle(sim, count):
    """Waits until the simulator has received `count` registration frames of either kind."""
    heads = (QuoteSpec.FREG_ITEM, QuoteSpec.FUNREG_ITEM)
    assert sim.wait_frame(predicate=lambda f: f.head in heads, count=count) is not None


def test_subscribe_and_unsubscribe_frames_and_list(overseasfeed_session):
    feed, sim = overseasfeed_session()
    errors = []
    feed.on_error = errors.append

    assert feed.subscribe(*ES) == (True, "")
    assert feed.subscribe(*NQ_CALL) == (True, "")
    assert feed.subscribe(*ES) == (True, "")        # a second request, still one entry
    assert feed.unsubscribe(*NQ_CALL) == (True, "")
    assert feed.unsubscribe(*NQ_CALL) == (True, "")  # not listed: sent all the same
    settle(sim, 5)

    assert [r.key for r in sim.registrations()] == [ES, NQ_CALL, ES]
    assert [r.key for r in sim.unregistrations()] == [NQ_CALL, NQ_CALL]
    assert {r.userid for r in sim.registrations() + sim.unregistrations()} == {"tester"}
    assert feed.get_subscribe() == [key_of(ES)]
    assert errors == []
    feed.close()
    lines = log_lines()
    assert "subscribe exchangeCME symbolNQ ym202603 cpC strike21000begin" in lines
    assert "subscribe exchangeCME symbolNQ ym202603 cpC strike21000 finished" in lines
    assert "unsubscribe_ exchangeCME symbolNQ ym202603 cpC strike21000begin" in lines
    assert "unsubscribe_ exchangeCME symbolNQ ym202603 cpC strike21000 finished" in lines


@pytest.mark.parametrize(
    "limit, listed, values, expected",
    [
        (1, [ES], ES, (False, Error.MSG013)),                        # full, even for a listed contract
        (1, [ES], ("CME", "N Q", "202603", "F", ""), (False, Error.MSG013)),  # limit before the product check
        (0, [], ES, (False, Error.MSG013)),
        (2, [ES], ("CME", "N Q", "202603", "F", ""), (False, "商品不存在")),
        (2, [ES], NQ_CALL, (True, "")),
    ],
    ids=["full-listed", "full-unknown", "zero", "unknown-product", "room"],
)
def test_subscribe_limit_and_product_check(overseasfeed_session, limit, listed, values, expected):
    feed, sim = overseasfeed_session(oversaesfeed_max_reg_counts=limit)
    for entry in listed:
        assert feed.subscribe(*entry) == (True, "")
    if listed:
        settle(sim, len(listed))
    errors = []
    feed.on_error = errors.append

    assert feed.subscribe(*values) == expected

    if expected[0]:
        settle(sim, len(listed) + 1)
    assert [r.key for r in sim.registrations()] == listed + ([values] if expected[0] else [])
    assert errors == ([Error.MSG013] if expected[1] == Error.MSG013 else [])
    feed.close()
    assert log_lines()[-1].endswith("begin" if not expected[0] else " finished")


def test_unsubscribe_frees_a_place(overseasfeed_session):
    feed, sim = overseasfeed_session(oversaesfeed_max_reg_counts=1)
    assert feed.subscribe(*ES) == (True, "")
    assert feed.subscribe(*NQ_CALL) == (False, Error.MSG013)
    assert feed.unsubscribe(*ES) == (True, "")
    assert feed.subscribe(*NQ_CALL) == (True, "")
    assert feed.get_subscribe() == [key_of(NQ_CALL)]


@pytest.mark.parametrize("state", ["never-started", "refused", "closed"])
@pytest.mark.parametrize("operation", ["subscribe", "unsubscribe"])
def test_not_permitted(overseasfeed_session, state, operation):
    from korvane.quote.overseasfeed import OverseasFeed
    if state == "never-started":
        feed, sim = OverseasFeed(), None
    else:
        feed, sim = overseasfeed_session(auth_overseasfeed=(state != "refused"))
    if state == "closed":
        feed.close()
    errors = []
    feed.on_error = errors.append
    assert getattr(feed, operation)(*ES) == (False, Error.MSG011)
    assert errors == [Error.MSG011]
    if sim is not None:
        feed.close()
        assert sim.registrations() == sim.unregistrations() == []
        assert not any(line.startswith(("subscribe", "unsubscribe")) for line in log_lines())


class Text(str):
    pass


@pytest.mark.parametrize("operation", ["subscribe", "unsubscribe"])
@pytest.mark.parametrize(
    "position, value, type_name",
    [(0, None, "NoneType"), (2, 202512, "int"), (4, 4500.0, "float"), (1, Text("ES"), "Text")],
)
def test_arguments_must_be_text(overseasfeed_session, operation, position, value, type_name):
    feed, sim = overseasfeed_session()
    errors = []
    feed.on_error = errors.append
    values = list(ES)
    values[position] = value
    name = ["exchange", "symbol", "ym", "cp", "strike"][position]
    with pytest.raises(TypeError) as raised:
        getattr(feed, operation)(*values)
    assert str(raised.value) == f"Argument '{name}' has incorrect type (expected str, got {type_name})"
    assert errors == []
    assert feed.subscribes == []


def test_keywords_and_argument_count(overseasfeed_session):
    feed, sim = overseasfeed_session()
    assert feed.subscribe(strike="", cp="F", ym="202512", symbol="ES", exchange="CME") == (True, "")
    assert feed.subscribes == [key_of(ES)]
    with pytest.raises(TypeError):
        feed.subscribe(*ES, "extra")
    with pytest.raises(TypeError):
        feed.unsubscribe("CME", "ES", "202512", "F", productid="")


class BrokenSocket:
    def sendall(self, data):
        raise OSError("broken pipe")


@pytest.mark.parametrize(
    "operation, listed, report, answer",
    [
        ("subscribe", [], "subscribe_tradebidoffer -Exception broken pipe", "註冊商品發生失敗 broken pipe"),
        ("unsubscribe", [ES], "unsubscribe_tradebidoffer -Exception broken pipe", "反註冊發生失敗 broken pipe"),
    ],
)
@pytest.mark.parametrize("with_on_error", [True, False])
def test_failing_write_leaves_the_list(overseasfeed_session, operation, listed, report, answer, with_on_error):
    feed, sim = overseasfeed_session(connect=False)
    feed.subscribes.extend(key_of(v) for v in listed)
    errors = []
    if with_on_error:
        feed.on_error = errors.append
    feed._tcpclient.close()
    client = feed._tcpclient

    class Client:
        socket = BrokenSocket()
    feed._tcpclient = Client()
    assert getattr(feed, operation)(*ES) == (False, answer)
    feed._tcpclient = client

    assert feed.subscribes == [key_of(v) for v in listed]
    assert errors == ([report] if with_on_error else [])
    feed.close()
    assert log_lines()[-1] == report


def test_without_connection_the_write_fails(overseasfeed_session):
    feed, sim = overseasfeed_session(connect=False)
    ok, error = feed.subscribe(*ES)
    assert ok is False and error.startswith("註冊商品發生失敗 ")
    assert feed.subscribes == []


def test_limit_that_is_not_a_number_takes_the_exception_path(overseasfeed_session):
    feed, sim = overseasfeed_session(oversaesfeed_max_reg_counts="5")
    errors = []
    feed.on_error = errors.append
    ok, error = feed.subscribe(*ES)
    assert ok is False and error.startswith("註冊商品發生失敗 ")
    assert errors[0].startswith("subscribe_tradebidoffer -Exception ")
    assert sim.registrations() == []


def test_on_error_raising_on_a_refusal_takes_the_exception_path(overseasfeed_session):
    feed, sim = overseasfeed_session(oversaesfeed_max_reg_counts=0)
    calls = []

    on_error = raising_first_time(calls, RuntimeError("user fault"))
    feed.on_error = on_error
    assert feed.subscribe(*ES) == (False, "註冊商品發生失敗 user fault")
    assert calls == [Error.MSG013, "subscribe_tradebidoffer -Exception user fault"]
