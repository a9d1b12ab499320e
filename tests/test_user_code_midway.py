"""User code the library runs in the middle of an operation (a value's __hash__ or __str__, a
replaced record type or frame builder, a callback) that does the worst thing: calls the same
object again, or holds on to it. The operation still finishes, and nothing is kept for ever."""
import datetime
import gc
import os
import pathlib
import subprocess
import sys
import textwrap
import threading
import types
import weakref

import pytest

from korvane.core.error import Error
from korvane.account.homeledger import HomeLedger
from korvane.account.overseasledger import OverseasLedger
from korvane.core.sign import Sign
from korvane.trade import ordercodec
from korvane.trade.homerecs import DReplaceObject
from korvane.trade.ordercodec import OrderCodec
from fixtures.homedesk import desk_order
from sim.http import Reply
from sim.tcp import PATIENCE
from test_homedesk_orders import OWN, tracked
from test_login import SESSIONS, log_in
from test_ordercodec import FILL_FIELDS, REPLY_FIELDS, field_list, message, tracked_order


LEDGERS = {"homeledger": HomeLedger, "overseasledger": OverseasLedger}


def finished(call):
    """What `call()` answers or raises, run on a thread of its own; fails when it has not
    returned within PATIENCE (a thread waiting for itself never does)."""
    outcome = []

    def run():
        try:
            outcome.append((True, call()))
        except BaseException as error:
            outcome.append((False, error))

    worker = threading.Thread(target=run, daemon=True)
    worker.start()
    worker.join(PATIENCE)
    assert outcome, "the call did not return"
    returned, value = outcome[0]
    if not returned:
        raise value
    return value


class CallingKey(str):
    """A key whose hash runs `call` at its `at`-th look-up (counted from 1)."""

    def __hash__(self):
        self.at -= 1
        if self.at == 0:
            self.call()
        return str.__hash__(self)

    __eq__ = str.__eq__


def calling_key(text, call, at=1):
    key = CallingKey(text)
    key.call, key.at = call, at
    return key


def raising(error):
    def call():
        raise error
    return call


def change_with_key(codec, inner):
    key = calling_key("ab123", inner)
    return lambda: codec.order_send(message(exectype="4", orderno=key))


class BuilderCalling:
    """A frame builder that places a new order on the same codec while it frames one."""

    HOMEDESK_ORDER = ordercodec.ServiceSpec.HOMEDESK_ORDER

    def __init__(self, codec):
        self.codec, self.inner = codec, None

    def msg(self, code, seq, body):
        if self.inner is None:
            self.inner = []
            self.inner.append(self.codec.order_send(message(exectype="0", note="inner"))[0])
        return b"frame", "logged"


# Each row: what the outer call runs into, and what it leaves. The codec's locks are held for
# a whole operation, so the inner call comes back on the thread that holds them.
def sequence_number_while_looking_up(monkeypatch, codec):
    seq, _, _ = finished(change_with_key(codec, codec.getseq))
    assert (seq, codec.getseq()) == ("0001", "0003")


def order_while_framing(monkeypatch, codec):
    builder = BuilderCalling(codec)
    monkeypatch.setattr(ordercodec, "ServiceSpec", builder)
    seq, _, _ = finished(lambda: codec.order_send(message(exectype="0", note="outer")))
    assert (seq, builder.inner) == ("0001", ["0002"])
    assert {s: r.note for s, r in codec._SeqData.items()} == {"0001": "outer", "0002": "inner"}


def error_while_making_a_record(monkeypatch, codec):
    made, record_type = [], ordercodec.DOrderReply

    def replaced():
        made.append(codec.parse_error("E1", "refused", "0001"))
        return record_type()

    monkeypatch.setattr(ordercodec, "DOrderReply", replaced)
    reply = OrderCodec.Response300(field_list(REPLY_FIELDS, exectype="0", orderno="zz9", oriseq=""))
    record = finished(lambda: codec.parse_reply(reply, "0009"))
    assert (made, record.orderno, codec._ordernoData["zz9"]) == ([None], "zz9", record)


class EmptyingWhenRead(int):
    """A price whose reading as a float empties the field list it came in."""

    def __float__(self):
        self.fields.clear()
        return 0.0


def test_a_field_list_emptied_while_its_record_is_made_raises():
    price = EmptyingWhenRead(5)
    price.fields = field_list(REPLY_FIELDS, exectype="0")
    price.fields[list(REPLY_FIELDS).index("price")] = price
    with pytest.raises(IndexError, match="list index out of range"):
        OrderCodec.Response300(price.fields)


@pytest.mark.parametrize("inner", [sequence_number_while_looking_up, order_while_framing,
                                   error_while_making_a_record])
def test_the_codec_called_again_from_inside_its_own_operation(monkeypatch, inner):
    codec = OrderCodec()
    tracked_order(codec)
    inner(monkeypatch, codec)


def test_an_order_placed_from_inside_a_change_goes_out_with_it(homedesk_session):
    desk, sim = homedesk_session()
    tracked(desk)
    inner = []
    # The session finds the order first, then the codec finds it again while numbering the change.
    key = calling_key("A0001", lambda: inner.append(desk.order(desk_order(note="inner"))), at=2)

    outer = finished(lambda: desk.replace_order(DReplaceObject(orderno=key, replacetype="4", actno=OWN, note="chg")))

    assert (outer.issend, [r.issend for r in inner]) == (True, [True])
    sent = sim.wait_orders(2)
    assert sorted(m.fields["exectype"] for m in sent) == ["0", "4"]


def test_a_collection_inside_a_fill_that_deletes_a_field_of_it():
    """A finalizer run by a collection while a fill is applied may delete a field of the fill:
    the fill then fails as a missing attribute does."""
    codec = OrderCodec()
    outcomes = set()
    thresholds = gc.get_threshold()
    for n in range(20):
        fill = OrderCodec.Response301(field_list(FILL_FIELDS, exectype="1", orderno="ab1", execid=f"X{n}"))

        class Deleting:
            def __del__(self):
                if hasattr(fill, "matchprice"):
                    del fill.matchprice

        deleting = Deleting()
        deleting.cycle = deleting
        del deleting
        gc.set_threshold(1)
        try:
            codec.parse_match(fill, "")
            outcomes.add("applied")
        except AttributeError:
            outcomes.add("missing field")
        finally:
            gc.set_threshold(*thresholds)
    assert outcomes <= {"applied", "missing field"}


# A key whose __hash__ puts a new table in the codec's place while the codec files under it: the
# old table, which only the codec held, must outlive the call (Python's dict.setdefault is called
# on the table it was looked up on, and so is the codec's). Run apart: a freed table crashes.
TABLE_SWAPS = {
    "fill": ("_matchData", """
        fill = OrderCodec.Response301(field_list(FILL_FIELDS, exectype="1", orderno="ab1", execid="X"))
        fill.execid = Swapping(f"X{n}")
        order, match = codec.parse_match(fill, "")
        seen.add((order.orderno, match.orderno))
    """),
    "new-order reply": ("_ordernoData", """
        codec._SeqData["0001"] = tracked_order(codec, orderno=f"o{n}")
        reply = OrderCodec.Response300(field_list(REPLY_FIELDS, exectype="0", oriseq="0001", orderqty="5",
                                                  leavesqty="5"))
        reply.orderno = Swapping("o")
        seen.add(codec.parse_reply(reply, "0001").orderno)
    """),
}


@pytest.mark.parametrize("operation", TABLE_SWAPS)
def test_a_key_whose_hash_replaces_the_table_it_is_filed_in(operation):
    table, step = TABLE_SWAPS[operation]
    script = textwrap.dedent(f"""
        from korvane.trade.ordercodec import OrderCodec
        from test_ordercodec import FILL_FIELDS, REPLY_FIELDS, field_list, tracked_order
        codec = OrderCodec()
        class Swapping(str):
            def __hash__(self):
                codec.{table} = {{}}
                return str.__hash__(self)
            __eq__ = str.__eq__
        seen = set()
        for n in range(2000):
            codec.{table} = {{f"k{{i}}": None for i in range(50)}}
    """) + textwrap.indent(textwrap.dedent(step), "    ") + "print(len(seen), codec.%s)\n" % table
    tests = pathlib.Path(__file__).parent
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(tests), os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    # Every fill made the same order; every reply answered its own.
    assert done.stdout.splitlines() == [{"fill": "1 {}", "new-order reply": "2000 {}"}[operation]]


class Holder:
    """A value of a tracked order that leads back to the codec tracking it."""

    def __str__(self):
        return "5"


# The codec keeps the pair its last fill answered, which holds the order too.
@pytest.mark.parametrize("filled", [False, True])
def test_a_codec_whose_orders_lead_back_to_it_is_collected(filled):
    codec = OrderCodec()
    price = Holder()
    seq, _, _ = codec.order_send(message(exectype="0", price=price))
    if filled:
        codec.parse_match(OrderCodec.Response301(field_list(FILL_FIELDS, execid="E1", exectype="1", matchqty="1")), seq)
    price.codec = codec
    probe = weakref.ref(price)
    del price, codec
    gc.collect()
    assert probe() is None


def test_a_cycle_through_a_field_of_a_filed_order_is_collected():
    """An order the codec filed holds only texts and numbers until a field is given a list that
    leads back to the codec: the collector then sees the codec's tables through it."""
    codec = OrderCodec()
    seq, _, _ = codec.order_send(message(exectype="0"))
    owner = Holder()
    owner.codec = codec
    codec._SeqData[seq].note = [owner]
    probe = weakref.ref(owner)
    del owner, codec
    gc.collect()
    assert probe() is None


@pytest.mark.parametrize("error, answer_when_hit", [(KeyboardInterrupt, KeyboardInterrupt),
                                                     (RuntimeError, (False, "反註冊發生失敗 boom"))])
@pytest.mark.parametrize("at", [1, 2, 3])
def test_an_index_whose_hash_raises_while_it_is_forgotten(homefeed_session, error, answer_when_hit, at):
    """Whichever look-up the error lands on, it counts: an interrupt reaches the caller as itself,
    another error is the unsubscribe's failure; one that never comes leaves a success."""
    feed, _ = homefeed_session()
    assert feed.subscribe_index_data("1", "TAIEX") == (True, "")
    index = calling_key("TAIEX", raising(error("boom")), at)

    try:
        answer = feed.unsubscribe_index_data("1", index)
    except KeyboardInterrupt:
        answer = KeyboardInterrupt

    assert answer == (answer_when_hit if index.at <= 0 else (True, ""))


class RaisingPath:
    """A certificate path whose own conversion raises."""

    def __init__(self, error):
        self.error = error

    def __fspath__(self):
        raise self.error


@pytest.mark.parametrize("error, outcome", [(KeyboardInterrupt(), KeyboardInterrupt), (RuntimeError("no path"), False)])
def test_a_certificate_path_whose_conversion_raises(error, outcome):
    """An interrupt landing in the path's own code reaches the caller; another failure of it
    answers as a path that is none."""
    try:
        answer = Sign().sign("A123456789", "text", RaisingPath(error), "password").isok
    except KeyboardInterrupt:
        answer = KeyboardInterrupt
    assert answer == outcome


class ClosingWhenMeasured(str):
    """A product id whose length, read while the request is made, closes its session."""

    def __len__(self):
        self.session.close()
        return str.__len__(self)


def test_a_query_whose_product_closes_its_session_answers_as_a_closed_session(homefeed_session):
    feed, sim = homefeed_session()
    errors = []
    feed.on_error = errors.append
    product = ClosingWhenMeasured("TXFA4")
    product.session = feed

    answer = feed.query_tick_data_trade(product)

    assert (answer.ok, answer.error, errors) == (False, Error.MSG011, [Error.MSG011])
    assert sim.queries() == []


class ClosingLogger:
    """The session's logger, which closes the session when it is given a line ending in `closing_at`."""

    def __init__(self, session, closing_at):
        self.session, self.closing_at, self.inner = session, closing_at, session.logger

    def log(self, line):
        self.inner.log(line)
        if line.endswith(self.closing_at):
            self.session.close()

    def close(self):
        self.inner.close()


# A session another thread closes between an operation's permission check and its use of the
# login's settings (here user code midway closes it) turns the operation down as a closed
# session does. The settings gone, switching used to raise AttributeError and a subscription to
# answer "'NoneType' object has no attribute 'userid'".
@pytest.mark.parametrize("operation", [
    lambda feed: feed.subscribe_trade_bid_offer(closing_product(feed, "ABCDX1")),
    lambda feed: feed.unsubscribe_high_low(closing_product(feed, "TXFA4")),
    lambda feed: feed.subscribe_index_data("k", closing_product(feed, "TAIEX")),
    lambda feed: closing_logger(feed, "set_severbyname second begin").set_sever_by_name("second"),
], ids=["subscribe", "unsubscribe", "subscribe-index", "switch-server"])
def test_an_operation_whose_session_closes_midway_answers_as_a_closed_session(homefeed_session, operation):
    feed, sim = homefeed_session(homefeed_server_list={"second": types.SimpleNamespace(ip="127.0.0.1", port=1)})
    errors = []
    feed.on_error = errors.append
    assert operation(feed) == (False, Error.MSG011)
    assert errors == [Error.MSG011]
    assert (sim.registrations(), sim.unregistrations()) == ([], [])
    assert feed.i020_subscribes == feed.i021_subscribes == feed.i060_subscribes == []


# The foreign and stock feeds' registrations, closed right after their begin line: the foreign
# subscribe used to answer "註冊商品發生失敗 'NoneType' object has no attribute
# 'oversaesfeed_max_reg_counts'", the others the same text for `userid`.
ES = ("CME", "ES", "202512", "F", "")


@pytest.mark.parametrize("session, operation", [
    ("overseasfeed_session", lambda feed: feed.subscribe(*ES)),
    ("overseasfeed_session", lambda feed: feed.unsubscribe(*ES)),
    ("equityfeed_session", lambda feed: feed.sub_stock("2330")),
    ("equityfeed_session", lambda feed: feed.unsub_otc_index("IX0043")),
], ids=["foreign-subscribe", "foreign-unsubscribe", "stock-subscribe", "stock-unsubscribe"])
def test_a_registration_whose_session_closes_midway_answers_as_a_closed_session(request, session, operation):
    feed, sim = request.getfixturevalue(session)()
    errors = []
    feed.on_error = errors.append
    closing_logger(feed, "begin")
    assert operation(feed) == (False, Error.MSG011)
    assert errors == [Error.MSG011]
    assert (sim.registrations(), sim.unregistrations()) == ([], [])
    assert feed.subscribes == []


# Their shared server switch checks the permission after its begin line, so a session closed
# there is refused as a closed one, with nothing read from the settings it dropped.
@pytest.mark.parametrize("session", ["overseasfeed_session", "equityfeed_session"])
def test_a_server_switch_whose_session_closes_midway_is_refused(request, session):
    servers = {"second": types.SimpleNamespace(ip="127.0.0.1", port=1)}
    feed, _ = request.getfixturevalue(session)(**{session.replace("session", "server_list"): servers})
    errors = []
    feed.on_error = errors.append
    assert closing_logger(feed, "set_severbyname second begin").set_sever_by_name("second") is None
    assert errors == [Error.MSG011]


# A server name whose hash closes the session while the switch looks it up: the switch answers as
# a closed session's does and points nothing elsewhere. It used to answer success, with nothing
# connecting. (fixture, session name, answer, report)
SWITCHES = [
    ("homefeed_session", "homefeed", (False, Error.MSG011), Error.MSG011),
    ("overseasfeed_session", "overseasfeed", None, Error.MSG011),
    ("equityfeed_session", "equityfeed", None, Error.MSG011),
    ("homedesk_session", "homedesk", None, "不允許連線"),
    ("start_ledger", "homeledger", None, "不允許連線"),
    ("start_ledger", "overseasledger", None, "不允許連線"),
]


def with_a_second_server(request, fixture, name):
    second = {"second": types.SimpleNamespace(ip="127.0.0.1", port=1)}
    if fixture != "start_ledger":
        return request.getfixturevalue(fixture)(**{f"{name}_server_list": second})[0]
    service = request.getfixturevalue(fixture)(LEDGERS[name], name)
    setattr(service._usersettings, f"{name}_server_list", second)
    return service


def pointed_at(session):
    client = getattr(session, "_tcpclient", None)
    return (client.host, client.port) if client is not None else session.webcaller.url


@pytest.mark.parametrize("fixture, name, answer, report", SWITCHES, ids=[s[1] for s in SWITCHES])
def test_a_server_name_whose_look_up_closes_the_session_is_refused(request, fixture, name, answer, report):
    session = with_a_second_server(request, fixture, name)
    errors = []
    session.on_error = errors.append
    before = pointed_at(session)
    assert session.set_sever_by_name(calling_key("second", session.close)) == answer
    assert (errors, pointed_at(session)) == ([report], before)


# The history bars of every feed, closed right after their begin line: they answered "'NoneType'
# object has no attribute 'technical_analysis_token'", reported as a failure.
DAY = datetime.datetime(2024, 1, 2)


@pytest.mark.parametrize("session, product", [
    ("homefeed_session", ("1", "TXFA4")),
    ("overseasfeed_session", ("F",) + ES),
], ids=["domestic", "foreign"])
def test_history_bars_whose_session_closes_midway_answer_as_a_closed_session(request, session, product):
    feed, _ = request.getfixturevalue(session)()
    errors = []
    feed.on_error = errors.append
    reply = closing_logger(feed, "count:5").get_history_bardata("D", DAY, DAY, *product, 5)
    assert (reply.ok, reply.error, reply.data) == (False, Error.MSG011, None)
    assert errors == [Error.MSG011]


def closing_product(feed, text):
    product = ClosingWhenMeasured(text)
    product.session = feed
    return product


def closing_logger(feed, line):
    feed.logger = ClosingLogger(feed, line)
    return feed



class ClosingContract:
    """A kept contract whose exchange, read while the session registers it again on a new
    connection, closes the session."""

    symbol, ym, cp, strike = "ES", "202512", "F", ""

    @property
    def exchange(self):
        self.session.close()
        return "CME"


def test_a_session_closed_by_a_contract_it_registers_again_reports_nothing(overseasfeed_session):
    feed, _ = overseasfeed_session()
    errors = []
    feed.on_error = errors.append
    contract = ClosingContract()
    contract.session = feed
    feed.subscribes.append(contract)

    feed._tcpclient_on_connected("connected again")

    assert (feed._usersettings, errors) == (None, [])


class ClosingAccount:
    """An account of the login whose broker id, read while the order session registers the
    account for its reports, closes the session."""

    actno = OWN

    @property
    def company(self):
        self.session.close()
        return "F002000"


def test_an_order_session_closed_by_an_account_it_registers_reports_nothing(homedesk_session):
    desk, sim = homedesk_session()
    errors = []
    desk.on_error = errors.append
    account = ClosingAccount()
    account.session = desk
    desk._usersettings.accounts = {OWN: account}

    desk._tcpclient_on_message(sim.acknowledgement())

    assert (desk._usersettings, errors) == (None, [])


def once(call):
    calls = []

    def first_time(*args):
        if not calls:
            calls.append(args)
            call()
    return first_time


# Where the user's code runs inside login: a report of the product tables, a session's report
# from its start(), an account service's on_connected (the last session started).
def report_of_the_tables(api, facade, logout):
    api.override("/K56", Reply(status=500))
    facade.on_error = once(logout)


def report_of_a_session(api, facade, logout):
    facade.on_error = once(logout)


def connect_of_the_last_session(api, facade, logout):
    api.point("overseasledger", api.url, 0)
    facade.overseasledger.on_connected = once(logout)


@pytest.mark.parametrize("prepare", [report_of_the_tables, report_of_a_session, connect_of_the_last_session])
def test_a_logout_from_user_code_inside_login_ends_the_login(facade, webapi, prepare):
    started, started_at_logout = [], []
    for name in SESSIONS:
        session = getattr(facade, name)
        session.start = lambda name=name, start=session.start: (started.append(name), start())

    def logout():
        started_at_logout.append(list(started))
        facade.logout()

    prepare(webapi, facade, logout)
    result = log_in(facade, webapi)

    assert (result.ok, type(result.error), str(result.error)) == (
        False, RuntimeError, "logout() was called while login() ran")
    assert (started, facade.login_status_flag) == (started_at_logout[0], False)
    facade.logout()
    facade.logout()
    facade.on_error = facade.overseasledger.on_connected = None
    assert log_in(facade, webapi).ok
