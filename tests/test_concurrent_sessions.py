"""Sessions used from several threads while their connection is lost: what one connection
left half done never leaks into what the next one answers."""
from dataclasses import dataclass

import pytest

from korvane.core.tcpclient import QuoteSpec
from fixtures.feeds import wait_for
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
