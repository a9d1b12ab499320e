"""Common's product kind reader replaced on the shared Common itself: every request that carries a
product kind carries what the replacement answers."""
import pytest

from korvane.core.common import Common
from fixtures.feeds import wait_for
from fixtures.homedesk import desk_order
from sim.homefeed import trade


def order_kind(desk, sim):
    assert desk.order(desk_order(productid="TXFF5")).issend
    return sim.wait_orders(1)[0].fields["productkind"]


def subscription_kind(feed, sim):
    assert feed.subscribe_high_low("TXFF5") == (True, "")
    wait_for(lambda: sim.registrations())
    return sim.registrations()[0].productkind


def query_kind(feed, sim):
    sim.answer("20", "TXFF5", [trade("TXFF5")])
    assert feed.query_tick_data_trade("TXFF5").ok
    return sim.queries()[-1].productkind


# Each row: the session's fixture and what it sends, answering the product kind it carried.
KIND_READERS = [
    ("homedesk-order", "homedesk_session", order_kind),
    ("homefeed-subscription", "homefeed_session", subscription_kind),
    ("homefeed-query", "homefeed_session", query_kind),
]


@pytest.mark.parametrize("session, sent_kind", [r[1:] for r in KIND_READERS], ids=[r[0] for r in KIND_READERS])
def test_a_product_kind_reader_replaced_on_common_is_called(request, monkeypatch, session, sent_kind):
    asked = []

    def replaced(productid):
        asked.append(productid)
        return "9"
    started, sim = request.getfixturevalue(session)()
    monkeypatch.setattr(Common, "get_productkind", staticmethod(replaced))

    assert sent_kind(started, sim) == "9"
    assert asked == ["TXFF5"]
