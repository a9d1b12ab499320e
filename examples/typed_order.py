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


def main(argv: list[str]) -> int:
    url, userid, password, pfx_file, pfx_password, account, product, price = argv
    k = Korvane()
    k.on_error = print
    reply = k.login(url, userid, password, pfx_file, pfx_password)
    if not reply.ok:
        print("login failed:", reply.error)
        return 1
    try:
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
        if response.issend and not answered.wait(10):
            print("no order reply within 10 s")
        return 0
    finally:
        k.logout()


if __name__ == "__main__":
    if len(sys.argv) != 9:
        raise SystemExit(__doc__)
    sys.exit(main(sys.argv[1:]))
