"""What a long-running program repeats many times leaves nothing behind: after a warm-up, the
interpreter's allocated blocks stay flat, and every object handed in keeps its reference count.
Each row guards a path that manages references by hand or keeps objects between calls."""
import copy
import dataclasses
import gc
import pickle
import sys

import pytest

from korvane.core.tcpclient import EquityFeedSpec, QuoteSpec, Raw
from korvane.quote.equityfeed import EquityFeed
from korvane.quote.homefeed import HomeFeed
from korvane.quote.overseasfeed import OverseasFeed
from korvane.trade.ordercodec import DOrderReply, OrderCodec
from fixtures.homedesk import desk_order
from sim import equityfeed as stock, homefeed as home, overseasfeed as foreign
from test_feed_record_reuse import foreign_frame, foreign_package, header, home_frame, home_package, \
    stock_frame, stock_package, trade_package
from test_ordercodec import FILL_FIELDS, REPLY_FIELDS, field_list, message

ROUNDS = 1000
# Caches filling, the allocator's own blocks and what other threads are doing meanwhile; one
# block kept per round is more than thrice this.
SLACK = 300


def allocated_growth(operation):
    """Blocks gained over ROUNDS calls, after as many to fill the caches of shared values."""
    for _ in range(ROUNDS):
        operation()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(ROUNDS):
        operation()
    gc.collect()
    return sys.getallocatedblocks() - before


def references(things):
    gc.collect()
    return [sys.getrefcount(thing) for thing in things]


# ---------------------------------------------------------------- answers nobody waits for

def foreign_answers(feed):
    """Every kind of one contract, as the service answers any foreign query."""
    body = "lead|" + foreign.package(foreign.contract(), *[kind() for kind in foreign.ALL_KINDS]) + "|PT0"
    data = header(QuoteSpec, QuoteSpec.FHEAD_QUERY, body.encode())
    return lambda: feed._tcpclient_on_message(data)


def domestic_late_answers(feed):
    """An answer that comes after its query gave up."""
    bodies = ("21" + home.trade("TXFA4"), "21END")
    data = [header(QuoteSpec, QuoteSpec.HEAD_QUERY, body.encode()) for body in bodies]
    return lambda: [feed._tcpclient_on_message(frame) for frame in data]


def stock_replies(feed):
    """A reply frame no query asked for."""
    body = "|".join([stock.tick(), stock.index(), stock.base()]).encode("cp950") + Raw.FRAME_TAIL
    data = header(EquityFeedSpec, EquityFeedSpec.HEAD_REPLY, body)
    return lambda: feed._tcpclient_on_message(data)


@pytest.mark.parametrize("session_type, answers", [
    (OverseasFeed, foreign_answers),
    (HomeFeed, domestic_late_answers),
    (EquityFeed, stock_replies),
], ids=["foreign-every-kind", "domestic-late", "stock-unasked"])
def test_answers_no_query_waits_for_are_not_kept_without_bound(session_type, answers):
    feed = session_type()
    feed.reports = []
    feed.on_error = feed.reports.append
    assert allocated_growth(answers(feed)) < SLACK
    assert feed.reports == []
    feed.close()


# ---------------------------------------------------------------- pushed records

class Kept:
    """Callbacks doing what a user's may with the record; the last thing kept replaces the one before."""

    def __init__(self):
        self.last = None
        self.marker = object()

    def ignore(self, record):
        pass

    def record(self, record):
        self.last = record

    def field(self, record):
        self.last = getattr(record, dataclasses.fields(record)[-1].name)

    def replaced(self, record):
        setattr(record, dataclasses.fields(record)[-1].name, [self.marker])

    def raising(self, record):
        raise ValueError("callback failed")


def ten(make_package):
    """Packages 0 to 9, package 3 in a form only the general reader takes."""
    return [make_package(n, n == 3)[0] for n in range(10)]


# session, callback attribute, frame
PUSHES = {
    "domestic-book": (HomeFeed, "on_tick_data_bid_offer", lambda: home_frame(ten(home_package))),
    "domestic-trade": (HomeFeed, "on_tick_data_trade", lambda: home_frame(ten(trade_package))),
    "foreign-bid": (OverseasFeed, "on_tick_data_bid", lambda: foreign_frame(ten(foreign_package))),
    "stock-tick": (EquityFeed, "on_tick_data", lambda: stock_frame(ten(stock_package))),
}


@pytest.mark.parametrize("behaviour", ["ignore", "record", "field", "replaced", "raising"])
@pytest.mark.parametrize("push", list(PUSHES))
def test_pushed_records_refilled_or_kept_leave_nothing_behind(push, behaviour):
    session_type, attribute, make_frame = PUSHES[push]
    feed = session_type()
    feed.reports = []
    feed.on_error = feed.reports.append
    kept = Kept()
    callback = getattr(kept, behaviour)
    setattr(feed, attribute, callback)
    data = make_frame()

    def deliver():
        feed._tcpclient_on_message(data)
        feed.reports.clear()
    held = [callback, kept.marker, data]
    counts = references(held)
    assert allocated_growth(deliver) < SLACK
    kept.last = None
    assert references(held) == counts
    feed.close()


# ---------------------------------------------------------------- orders

def new_order():
    return message(exectype="0", orderno="", productid="TXFA4", price=17250.5, orderqty=3, bs="B", note="n")


def order_story(sent):
    """A new order, its reply, a cancel, a fill and a cancel of an order never seen, on a codec of
    its own (a codec keeps every order it tracks)."""
    def story():
        codec = OrderCodec()
        seq, _, _ = codec.order_send(sent)
        codec.parse_reply(OrderCodec.Response300(field_list(
            REPLY_FIELDS, orderno="A1", exectype="0", oriseq=seq, befsqty="0", leavesqty="3")), seq)
        codec.order_send(message(exectype="4", orderno="A1", note="c"))
        codec.parse_match(OrderCodec.Response301(field_list(
            FILL_FIELDS, orderno="A1", execid="E1", exectype="F", matchqty="1", leavesqty="2", cumqty="1")), seq)
        with pytest.raises(KeyError):
            codec.order_send(message(exectype="4", orderno="never"))
    return story


def untracked_story():
    """A reply and a fill of orders the codec never sent, the fill twice."""
    codec = OrderCodec()
    codec.parse_reply(OrderCodec.Response300(field_list(REPLY_FIELDS, orderno="B1", exectype="0", leavesqty="5")),
                      "X1")
    fill = OrderCodec.Response301(field_list(FILL_FIELDS, orderno="B2", execid="E9", exectype="F", matchqty="1"))
    assert codec.parse_match(fill, "X2") is not None and codec.parse_match(fill, "X2") is None


def test_order_codec_operations_leave_nothing_behind():
    sent = new_order()
    held = [sent, sent.productid, sent.price, sent.note, OrderCodec.Send200, DOrderReply]
    counts = references(held)
    assert allocated_growth(order_story(sent)) < SLACK
    assert allocated_growth(untracked_story) < SLACK
    assert references(held) == counts


def test_orders_on_a_live_session_leave_nothing_behind(homedesk_session):
    """Orders written to the connection through the codec's and the client's own calls."""
    desk, sim = homedesk_session(homedesk_limit_counts=10 ** 9)
    codec = desk._replylogic
    request = desk_order(orderqty=3)

    def place():
        assert desk.order(request).issend and sim.wait_orders(1)
        codec._SeqData.clear()
        sim.tcp.received.clear()
    held = [request, request.productid, request.note]
    counts = references(held)
    assert allocated_growth(place) < SLACK
    assert references(held) == counts


# ---------------------------------------------------------------- records

def record_uses(record):
    def use():
        dataclasses.replace(record, orderqty=7)
        copy.deepcopy(record)
        pickle.loads(pickle.dumps(record))
        assert record == copy.copy(record) and repr(record)
        DOrderReply(orderno=record.orderno, note=record.note)
        with pytest.raises(TypeError):
            DOrderReply(record.brokerid, brokerid=record.brokerid)
        with pytest.raises(TypeError):
            DOrderReply(unknown=1)
        changed = copy.copy(record)
        changed.note = [changed]  # a cycle through a field
        copy.deepcopy(changed)
        pickle.loads(pickle.dumps(changed))
        changed.__setstate__({"orderno": "A2", "note": record.note})  # values replaced in place
        with pytest.raises(TypeError):
            changed.__setstate__({"unknown": 1})
        del changed.orderno
    return use


def test_record_operations_leave_nothing_behind():
    record = DOrderReply(orderno="A1", orderqty=5, note="kept")
    held = [record, record.orderno, record.note]
    counts = references(held)
    assert allocated_growth(record_uses(record)) < SLACK
    assert references(held) == counts
