"""A typed user script: log in, follow one product's trades, place one limit order.

    python examples/typed_order.py URL USERID PASSWORD PFX_FILE PFX_PASSWORD ACCOUNT PRODUCT PRICE

The package ships type stubs, so a type checker (mypy --strict) checks the calls, the records
and the callbacks below.
"""
import sys
import threading

from korvane.korvane import Korvane
from korvane.quote.homerecs import DTickDataTrade
from korvane.trade.homerecs import DOrderObject, DOrderReply

WAIT_SECONDS = 10.0  # the longest wait for the connections, then for the order's reply


def main(argv: list[str]) -> int:
    url, userid, password, pfx_file, pfx_password, account, product, price = argv
    k = Korvane()
    k.on_error = print
    # The feed and the order session connect after login returns; subscriptions and orders
    # made before that are refused.
    feed_connected, desk_connected = threading.Event(), threading.Event()
    k.homefeed.on_connected = feed_connected.set
    k.homedesk.on_connected = desk_connected.set
    reply = k.login(url, userid, password, pfx_file, pfx_password)
    if not reply.ok:
        print("login failed:", reply.error)
        return 1
    try:
        if not (feed_connected.wait(WAIT_SECONDS) and desk_connected.wait(WAIT_SECONDS)):
            print(f"not connected within {WAIT_SECONDS:g} s")
            return 1
        answered = threading.Event()

        def on_trade(record: DTickDataTrade) -> None:
            print("trade:", record.commodityid, record.matchprice, record.matchquantity)

        def on_reply(record: DOrderReply) -> None:
            print("order reply:", record)
            answered.set()

        k.homefeed.on_tick_data_trade = on_trade
        k.homedesk.on_reply = on_reply
        subscribed, why = k.homefeed.subscribe_trade_bid_offer(product)
        print("subscribed" if subscribed else f"not subscribed: {why}")

        order = DOrderObject(actno=account, productid=product, bs="B", ordertype="L", price=float(price),
                             orderqty=1, ordercondition="R", opencloseflag="", note="typed")
        response = k.homedesk.order(order)
        print("order:", response)
        if response.issend and not answered.wait(WAIT_SECONDS):
            print(f"no order reply within {WAIT_SECONDS:g} s")
        return 0
    finally:
        k.logout()


if __name__ == "__main__":
    if len(sys.argv) != 9:
        raise SystemExit(__doc__)
    sys.exit(main(sys.argv[1:]))
