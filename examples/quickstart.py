"""Demo: every subsystem the local broker simulator serves, through one Korvane.

Log in; look up accounts and contracts; stream domestic futures, foreign futures and stock
quotes; place an order and receive its reply and fill; query margin and positions from both
account services; sign with a certificate through SealKit. The simulator (tests/sim) stands in
for the broker: its web service answers the login, the product tables and the account queries,
and its market-data and order channels listen on 127.0.0.1. The certificate is a throwaway one,
made as the tests make theirs (tests/fixtures/certs.py, the openssl command).
"""
import base64
import pathlib
import sys
import tempfile
import threading
from typing import Any

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

from korvane.korvane import Korvane  # noqa: E402
from korvane.sealkit.sealkit import SealKit  # noqa: E402
from korvane.trade.homerecs import DOrderObject  # noqa: E402
# The tests' certificate maker and the simulator are test code without types.
from fixtures.certs import CERT_PASSWORD, make_pfx, openssl, self_signed  # type: ignore[import-not-found]  # noqa: E402
from sim import equityfeed, homefeed, ledger, overseasfeed  # type: ignore[import-not-found]  # noqa: E402
from sim.homedesk import HomeDeskSim  # type: ignore[import-not-found]  # noqa: E402
from sim.http import HttpSim  # type: ignore[import-not-found]  # noqa: E402
from sim.webapi import WebApi  # type: ignore[import-not-found]  # noqa: E402

PRODUCT = "TXFG5"
ACCOUNT = "1234567"
FOREIGN = ("CME", "ES", "202512", "F", "")
STOCK = "2330"
SIGNED_TEXT = f"{ACCOUNT}|{PRODUCT}|B|L|17250|1|R"
TCP_SESSIONS = ("homefeed", "overseasfeed", "equityfeed", "homedesk")
WAIT_SECONDS = 10.0  # the longest wait for each step


class Collected:
    """What a group of callbacks received, and a wait for the expected number of calls."""

    def __init__(self, expected: int) -> None:
        self.records: list[Any] = []
        self.expected = expected
        self.done = threading.Event()

    def __call__(self, record: Any) -> None:
        self.records.append(record)
        if len(self.records) >= self.expected:
            self.done.set()

    def wait(self, what: str) -> list[Any]:
        if not self.done.wait(WAIT_SECONDS):
            raise SystemExit(f"no {what} within {WAIT_SECONDS:g} s")
        return self.records


def main() -> int:
    with HttpSim() as web:
        api = WebApi(web)
        accounts = ledger.AccountService(web)
        sims = {"homefeed": homefeed.HomeFeedSim(), "overseasfeed": overseasfeed.OverseasFeedSim(),
                "equityfeed": equityfeed.EquityFeedSim(), "homedesk": HomeDeskSim(accept=True)}
        for name, sim in sims.items():
            api.point(name, sim.host, sim.port)
        for name in ("homeledger", "overseasledger"):
            api.point(name, web.url, 0)  # the account services are web services: an address only
        fill_rows(accounts)
        k = Korvane()
        k.on_error = lambda text: print("  on_error:", text)
        try:
            return run(k, api, sims)
        finally:
            k.logout()
            for sim in sims.values():
                sim.close()


def fill_rows(accounts: Any) -> None:
    """The account service's answers: margin, positions and open positions of both markets."""
    for code, row in [("107", ledger.domestic_margin_row()), ("103", ledger.domestic_position_row()),
                      ("009", ledger.foreign_margin_row()), ("002", ledger.foreign_position_row())]:
        accounts.rows[code] = [row]


def run(k: Korvane, api: Any, sims: dict[str, Any]) -> int:
    connected = {name: threading.Event() for name in TCP_SESSIONS}
    for name in TCP_SESSIONS:
        getattr(k, name).on_connected = connected[name].set

    reply = k.login(api.url, api.userid, api.password, "user.pfx", "unused: this login skips the certificate check")
    print("login:", reply)
    if not reply.ok:
        return 1
    print("accounts:", k.get_accounts())
    contracts = k.get_domestic_contracts("TXF", "F")
    print("TXF futures:", [series.prod_id for series in contracts.data] if contracts.ok else contracts.error)
    for name, event in connected.items():
        if not event.wait(WAIT_SECONDS):
            raise SystemExit(f"{name}: no connection within {WAIT_SECONDS:g} s")

    domestic_quotes(k, sims["homefeed"])
    foreign_quotes(k, sims["overseasfeed"])
    stock_quotes(k, sims["equityfeed"])
    order_with_reply_and_fill(k, sims["homedesk"])
    account_queries(k)
    sign_with_certificate()
    return 0


def show(title: str, records: list[Any]) -> None:
    print(title)
    for record in records:
        print("  ", record)


def domestic_quotes(k: Korvane, sim: Any) -> None:
    quotes = Collected(3)
    k.homefeed.on_tick_data_trade = quotes
    k.homefeed.on_tick_data_bid_offer = quotes
    print("domestic subscribe:", k.homefeed.subscribe_trade_bid_offer(PRODUCT))
    sim.wait_frame(homefeed.QuoteSpec.REG_ITEM)
    # Kind codes of pushed packages: "21" a trade, "22" the order book.
    sim.push(homefeed.package("21", homefeed.trade(PRODUCT)), homefeed.package("22", homefeed.book(PRODUCT)),
             homefeed.package("21", homefeed.trade(PRODUCT, price="17251", quantity="1")))
    show("domestic quotes:", quotes.wait("domestic quotes"))


def foreign_quotes(k: Korvane, sim: Any) -> None:
    quotes = Collected(2)
    k.overseasfeed.on_tick_data_trade = quotes
    k.overseasfeed.on_tick_data_bid = quotes
    print("foreign subscribe:", k.overseasfeed.subscribe(*FOREIGN))
    sim.wait_frame(predicate=lambda frame: sim.registrations())
    piece = overseasfeed.contract(*FOREIGN[:3], FOREIGN[4], FOREIGN[3])
    sim.push(overseasfeed.package(piece, overseasfeed.trade(), overseasfeed.bid()))
    show("foreign quotes:", quotes.wait("foreign quotes"))


def stock_quotes(k: Korvane, sim: Any) -> None:
    quotes = Collected(2)
    k.equityfeed.on_base_data = quotes
    k.equityfeed.on_tick_data = quotes
    print("stock subscribe:", k.equityfeed.sub_stock(STOCK))
    sim.wait_frame(predicate=lambda frame: sim.registrations())
    sim.push(equityfeed.base(STOCK), equityfeed.tick(STOCK))
    show("stock quotes:", quotes.wait("stock quotes"))


def order_with_reply_and_fill(k: Korvane, sim: Any) -> None:
    sim.wait_registrations(len(k.get_accounts() or []))
    replies, fills = Collected(1), Collected(1)
    k.homedesk.on_reply = replies
    k.homedesk.on_match = fills
    order = DOrderObject(actno=ACCOUNT, productid=PRODUCT, bs="B", ordertype="L", price=17250.0,
                         orderqty=1, ordercondition="R", opencloseflag="", note="demo")
    print("order:", k.homedesk.order(order))
    reply = replies.wait("order reply")[0]
    print("order reply:", reply)
    # The service fills the order it just accepted.
    sim.push(sim.fill(seq=reply.seq, orderno=reply.orderno, investoracno=reply.investoracno, execid="E1",
                      exectype="2", productid=PRODUCT, bs="B", matchprice="17250", matchqty="1"))
    print("order fill:", fills.wait("fill")[0])


def account_queries(k: Korvane) -> None:
    print("domestic margin:", k.homeledger.get_margin(ACCOUNT, "TWD"))
    print("domestic positions:", k.homeledger.get_position(ACCOUNT))
    print("foreign margin:", k.overseasledger.get_margin(ACCOUNT))
    print("foreign positions:", k.overseasledger.get_position(ACCOUNT))


def sign_with_certificate() -> None:
    """Sign a text with a PKCS#12 file, read its certificate, and check the signature with the
    openssl command against the certificate's public key."""
    with tempfile.TemporaryDirectory() as name:
        folder = pathlib.Path(name)
        key, cert = self_signed(folder, "demo", ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"],
                                "/C=TW/CN=demo signer")
        pfx = str(make_pfx(folder, "demo", key, cert))
        signature = SealKit.sign_pkcs1(pfx, CERT_PASSWORD, "SHA256", SIGNED_TEXT)
        if not signature:
            raise SystemExit(f"signing failed with code {SealKit.get_error_code()}")
        described = SealKit.parse_cert(pfx, CERT_PASSWORD)
        print("certificate:", described["subject"], "valid until", described["not_valid_after"])
        (folder / "text").write_text(SIGNED_TEXT)
        (folder / "signature").write_bytes(base64.b64decode(signature))
        (folder / "public.pem").write_bytes(openssl("x509", "-in", cert, "-pubkey", "-noout"))
        checked = openssl("dgst", "-sha256", "-verify", folder / "public.pem", "-signature", folder / "signature",
                          folder / "text")
        print(f"PKCS#1 SHA256 signature of {SIGNED_TEXT!r}: {len(signature)} base64 characters,",
              checked.decode().strip())


if __name__ == "__main__":
    sys.exit(main())
