"""Quick start: log in, look up contracts, stream domestic futures quotes and place an order.

The local broker simulator (tests/sim) stands in for the broker, so this runs anywhere: its web
service answers the login and the product tables, and its market-data and order channels listen
on 127.0.0.1.
"""
import pathlib
import sys
import threading

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

from korvane.core.tcpclient import QuoteSpec  # noqa: E402
from korvane.korvane import Korvane  # noqa: E402
from korvane.trade.homerecs import DOrderObject  # noqa: E402
from sim.homedesk import HomeDeskSim  # noqa: E402
from sim.homefeed import HomeFeedSim, book, package, trade  # noqa: E402
from sim.http import HttpSim  # noqa: E402
from sim.webapi import WebApi  # noqa: E402

PRODUCT = "TXFG5"


def wait(event, what):
    if not event.wait(10):
        raise SystemExit(f"no {what} within 10 s")


def main():
    with HttpSim() as web:
        api = WebApi(web)
        feed_sim, desk_sim = HomeFeedSim(), HomeDeskSim(accept=True)
        api.point("homefeed", feed_sim.host, feed_sim.port)
        api.point("homedesk", desk_sim.host, desk_sim.port)
        k = Korvane()
        k.on_error = lambda text: print("  on_error:", text)
        try:
            return run(k, api, feed_sim, desk_sim)
        finally:
            k.logout()
            feed_sim.close()
            desk_sim.close()


def run(k, api, feed_sim, desk_sim):
    connected = {"homefeed": threading.Event(), "homedesk": threading.Event()}
    k.homefeed.on_connected = lambda *_: connected["homefeed"].set()
    k.homedesk.on_connected = lambda *_: connected["homedesk"].set()

    print("sessions the simulator gives no address report 不允許連線 through on_error:")
    reply = k.login(api.url, api.userid, api.password, "user.pfx", "unused: this login skips the certificate check")
    print("login:", reply)
    if not reply.ok:
        return 1
    print("accounts:")
    for account in k.get_accounts():
        print(" ", account)
    contracts = k.get_domestic_contracts("TXF", "F")
    print("TXF futures:", [series.prod_id for series in contracts.data] if contracts.ok else contracts.error)

    wait(connected["homefeed"], "market-data connection")
    quotes, got_quotes = [], threading.Event()

    def on_quote(record):
        quotes.append(record)
        if len(quotes) == 3:
            got_quotes.set()

    k.homefeed.on_tick_data_trade = on_quote
    k.homefeed.on_tick_data_bid_offer = on_quote
    print("subscribe:", k.homefeed.subscribe_trade_bid_offer(PRODUCT))
    feed_sim.wait_frame(QuoteSpec.REG_ITEM)
    # Kind codes of pushed packages: "21" a trade, "22" the order book.
    feed_sim.push(package("21", trade(PRODUCT)), package("22", book(PRODUCT)),
                  package("21", trade(PRODUCT, price="17251", quantity="1")))
    wait(got_quotes, "pushed quotes")
    print("pushed quotes:")
    for record in quotes:
        print(" ", record)

    wait(connected["homedesk"], "order connection")
    desk_sim.wait_registrations(len(k.get_accounts()))
    replies, got_reply = [], threading.Event()
    k.homedesk.on_reply = lambda record: (replies.append(record), got_reply.set())
    order = DOrderObject(actno="1234567", productid=PRODUCT, bs="B", ordertype="L", price=17250.0,
                         orderqty=1, ordercondition="R", opencloseflag="", note="quickstart")
    print("order:", k.homedesk.order(order))
    wait(got_reply, "order reply")
    print("order reply:", replies[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
