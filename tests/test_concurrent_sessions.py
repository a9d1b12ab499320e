"""Sessions used from several threads while their connection is lost or closed: what one
connection left half done never leaks into what the next one answers, and an order whose
session closes under it is turned down, never raised out of the call."""
import dataclasses
from dataclasses import dataclass

import pytest

from korvane.core.error import Error
from korvane.core.tcpclient import QuoteSpec
from korvane.trade.homerecs import DReplaceObject
from fixtures.feeds import wait_for
from fixtures.homedesk import desk_order
from sim import homefeed as home
from sim import overseasfeed as overseas

ES = ("CME", "ES", "202512", "F", "")  # exchange, symbol, ym, cp, strike


def answered(reply):
    return reply.ok, reply.error, reply.data


def es_query(feed, operation):
    exchange, symbol, ym, cp, strike = ES
    return getattr(feed, operation)(exchange, symbol, ym, strike, cp)


@dataclass
class HalfAnswer:
    fixture: str
    slot: str         # where the feed parks a record until its answer's end mark
    half: object      # (sim) -> the answer frame cut before its end mark
    answer: object    # (sim) -> sets up the whole answer the new connection gives
    outcome: object   # (feed) -> what the query asked on the new connection comes to
    expected: tuple


HALF_ANSWERS = [
    HalfAnswer("homefeed_session", "i020_temp",
               lambda s: s.build(QuoteSpec.HEAD_QUERY, home.ANSWER_CODES["20"] + home.trade("TXFA4")),
               lambda s: s.answer("20", "TXFA4", []),
               lambda f: answered(f.query_tick_data_trade("TXFA4")),
               (False, "查無資料", None)),
    # The foreign answer's end mark hands on every kind parked; this one only brings a bid.
    HalfAnswer("overseasfeed_session", "tickdatatrade_temp",
               lambda s: s.build(QuoteSpec.FHEAD_QUERY, "lead|" + overseas.package(overseas.contract_of(ES),
                                                                                    overseas.trade())),
               lambda s: s.answer(ES, [overseas.bid()]),
               lambda f: (answered(es_query(f, "query_tick_data_bid"))[:2], f.tickdatatrade_queue.qsize()),
               ((True, ""), 0)),
]


@pytest.mark.parametrize("case", HALF_ANSWERS, ids=[c.fixture for c in HALF_ANSWERS])
def test_an_answer_cut_by_a_lost_connection_is_dropped(request, case):
    feed, sim = request.getfixturevalue(case.fixture)()
    sim.send_raw(case.half(sim))
    wait_for(lambda: getattr(feed, case.slot) is not None)

    sim.drop()
    assert sim.wait_connections(2)
    wait_for(lambda: feed._tcpclient.connected)
    case.answer(sim)

    assert case.outcome(feed) == case.expected


# ---------------------------------------------------------------- orders while the session closes

def read_by_attribute(request, closing_field, desk):
    """The request as a plain object whose `closing_field` closes the session as the call reads
    it: another thread's close() landing at that step."""
    values = {f.name: getattr(request, f.name) for f in dataclasses.fields(request)}
    value = values.pop(closing_field)

    def read(self):
        desk.close()
        return value
    return type("Request", (), {**values, closing_field: property(read)})()


def accounts_closing(desk):
    """The login's accounts as a mapping whose look-up closes the session."""
    accounts = desk._usersettings.accounts

    class Closing(dict):
        def get(self, key, default=None):
            desk.close()
            return accounts.get(key, default)
    desk._usersettings.accounts = Closing(accounts)


def tracked_order(desk):
    desk._replylogic._ordernoData["A0001"] = desk._replylogic._SeqData.get(desk.order(desk_order()).seq)


# Each row: the operation, its request, and where the session is closed under it.
CLOSED_UNDER = [
    ("order-at-the-account", "order", lambda d: read_by_attribute(desk_order(), "actno", d)),
    ("order-at-the-message", "order", lambda d: accounts_closing(d) or desk_order()),
    ("change-at-the-message", "replace_order",
     lambda d: tracked_order(d) or read_by_attribute(DReplaceObject(replacetype="4", orderno="A0001",
                                                                    actno="1234567"), "orderno", d)),
]


@pytest.mark.parametrize("operation, request_of", [r[1:] for r in CLOSED_UNDER], ids=[r[0] for r in CLOSED_UNDER])
def test_an_order_whose_session_closes_under_it_is_turned_down(homedesk_session, operation, request_of):
    desk, sim = homedesk_session()
    request = request_of(desk)
    reports = []
    desk.on_error = reports.append
    serial = desk._replylogic._order_current_serial

    answer = getattr(desk, operation)(request)

    assert (answer.issend, answer.errorcode, answer.errormsg) == (False, "MSG011", Error.MSG011)
    assert reports == [f"{operation} - {Error.MSG011}"]
    assert desk._replylogic._order_current_serial == serial  # nothing numbered, so nothing sent


# ---------------------------------------------------------------- subscriptions while the session closes

class ClosingProduct(str):
    """A product id whose first comparison closes its session: another thread's close() landing
    while a subscription is being kept."""

    def __eq__(self, other):
        session, self.session = getattr(self, "session", None), None
        if session is not None:
            session.close()
        return str.__eq__(self, other)

    __hash__ = str.__hash__


def test_a_subscription_whose_session_closes_meanwhile_is_not_kept(homefeed_session):
    feed, sim = homefeed_session()
    assert feed.subscribe_trade_bid_offer("TXFA4") == (True, "")  # an entry to compare with
    product = ClosingProduct("TXFB4")
    product.session = feed

    feed.subscribe_trade_bid_offer(product)

    # close() emptied the lists, so the next start() registers nothing again
    assert [feed.i020_subscribes, feed.i080_subscribes, feed.i022_subscribes, feed.i082_subscribes] == [[]] * 4
