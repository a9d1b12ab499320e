"""The web-service operations against plain Python, in one run: the account services' six queries,
HomeDesk's reply and fill queries, WebCaller's calls, the product tables with their look-ups, and
login.

The local simulator (tests/sim, the same classes the tests start) runs in a child process, so its
own Python work neither counts in the client's CPU time nor takes the client's GIL. Each case is
timed for korvane and for a plain-Python client doing the same work as a competent user would
write it: http.client, json.loads, __slots__ records built in one call with
the same typed values, dicts for the tables. Consumers read every field of every record.

Every figure is the best of --turns turns, the two sides taking turns: wall time per call (the
simulator's answer included, the same for both sides) and the client process's CPU time per call
(only the client's own work; korvane's background log writer included). Ratios are plain ÷ korvane
(above 1: korvane is faster). The account services and HomeDesk write log lines plain Python does
not; their share is measured on its own (the same lines made from the same answer and queued from
Python, which makes one Python text more than the session does: a little more than its own share,
so the figure without them slightly favours korvane) and shown, with korvane's CPU time without it.

    PYTHONPATH=<build>/pkg python bench/services.py [--rows 1,100,1000] [--turns N] [--seconds S]
"""
import argparse
import http.client
import json
import multiprocessing
import operator
import os
import sys
import tempfile
import time
import types
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from sim import ledger as ledger_rows  # noqa: E402  (the simulator's row makers)

ACTNO, COMPANY = "1234567", "F002000"
ORDER_KEYS = ("brokerid", "investoracno", "networkid", "ordertime", "orderno", "subact", "productkind",
              "productid", "bs", "ordertype", "price", "orderqty", "nomatchqty", "matchqty", "delqty",
              "ordercondition", "opencloseflag", "ae", "odrsrc", "odrmedia", "order_src", "tradedate", "note",
              "aeflag", "loginid", "mdate", "orderstatus", "statuscode", "seq", "rawstatus")
MATCH_KEYS = ("brokerid", "investoracno", "networkid", "matchtime", "orderno", "subact", "productkind",
              "productid", "bs", "matchprice", "matchqty", "matchseq", "matchpricefoot1", "matchpricefoot2", "note")


# --- the simulator, in its own process -----------------------------------------------------------------

def order_row(keys, i):
    row = {key: f"{key}-{i}" for key in keys}
    row["investoracno"] = ACTNO
    return row


def product_rows(n):
    return [{"kind_id": f"K{i:03d}", "name": f"商品{i}", "stock_id": "", "subtype": "I", "contract_size": 200,
             "strike_price_decimal_locator": 0} for i in range(n)]


def foreign_product_rows(n):
    return [{"exchange": "CME", "symbol": f"S{i}", "type": "F", "name": f"商品{i}", "shortname": f"S{i}",
             "country": "USA", "currency": "USD"} for i in range(n)]


def exchange_rows(n):
    return [{"exchange": f"X{i}", "name": f"交易所{i}", "country": "USA", "currency": "USD", "shortname": f"X{i}"}
            for i in range(n)]


def series_rows(n):
    return [{"prod_id": f"TXF{i}", "month": "202507", "cp": None, "stikeprice": 0, "maxprice": 24200,
             "minprice": 19700, "premium": 22000 + i} for i in range(n)]


LEDGER_ROWS = {
    "107": ledger_rows.domestic_margin_row, "103": ledger_rows.domestic_position_row,
    "102": ledger_rows.domestic_unliquidation_row, "009": ledger_rows.foreign_margin_row,
    "002": ledger_rows.foreign_position_row, "021": ledger_rows.foreign_unliquidation_row,
}


def serve(conn):
    from sim.homedesk import OrderQueryApi
    from sim.http import HttpSim
    from sim.ledger import AccountService
    from sim.webapi import WebApi

    sim = HttpSim()
    api, accounts, orders = WebApi(sim), AccountService(sim), OrderQueryApi(sim)
    conn.send(sim.url)
    while True:
        command = conn.recv()
        if command is None:
            break
        what, n = command
        sim.requests.clear()
        accounts._received.clear()
        if what in LEDGER_ROWS:
            accounts.rows[what] = [LEDGER_ROWS[what](total=n, current=i + 1) for i in range(n)]
        elif what == "replies":
            orders.replies = [order_row(ORDER_KEYS, i) for i in range(n)]
        elif what == "matches":
            orders.matches = [order_row(MATCH_KEYS, i) for i in range(n)]
        elif what == "tables":
            api.products, api.foreign_products, api.exchanges = product_rows(n), foreign_product_rows(n), exchange_rows(n)
        elif what == "series":
            api.futures["TXF"] = series_rows(n)
        conn.send(True)
    sim.close()


class Simulator:
    def __init__(self):
        self._conn, child = multiprocessing.Pipe()
        self._process = multiprocessing.get_context("fork").Process(target=serve, args=(child,), daemon=True)
        self._process.start()
        self.url = self._conn.recv()

    def set(self, what, n):
        self._conn.send((what, n))
        self._conn.recv()

    def close(self):
        self._conn.send(None)
        self._process.join(10)


# --- timing --------------------------------------------------------------------------------------------

def timed(call, count):
    """(wall, cpu) seconds per call over `count` calls."""
    wall, cpu = time.perf_counter(), time.process_time()
    for _ in range(count):
        call()
    return (time.perf_counter() - wall) / count, (time.process_time() - cpu) / count


def compare(sides, turns, seconds):
    """Best (wall, cpu) per call of each side, the sides taking turns."""
    counts = {}
    for name, call in sides.items():
        call()
        once = timed(call, 3)[0]
        counts[name] = max(3, int(seconds / max(once, 1e-7)))
    best = {name: [float("inf"), float("inf")] for name in sides}
    for _ in range(turns):
        for name, call in sides.items():
            wall, cpu = timed(call, counts[name])
            best[name][0] = min(best[name][0], wall)
            best[name][1] = min(best[name][1], cpu)
    return best


def us(seconds):
    return f"{seconds * 1e6:,.1f}"


def row_text(label, best, extra=""):
    k, p = best["korvane"], best["python"]
    return (f"  {label:<34} wall {us(k[0]):>9} / {us(p[0]):>9} µs ({p[0] / k[0]:4.2f}×)   "
            f"cpu {us(k[1]):>9} / {us(p[1]):>9} µs ({p[1] / k[1]:4.2f}×){extra}")


# --- plain Python: the client and records ---------------------------------------------------------------

class PlainWeb:
    """http.client, one connection per request as korvane's client makes them. (A kept connection
    waits about 40 ms for every answer of this simulator: it writes an answer's head and body
    separately, and the second write waits for the client's delayed acknowledgement.)"""

    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self.host, self.port = parts.hostname, parts.port

    def answer(self, method, path, body=None, content_type="application/json"):
        conn = http.client.HTTPConnection(self.host, self.port, timeout=30)
        try:
            conn.request(method, path, body, {"Content-Type": content_type})
            answer = conn.getresponse()
            data = answer.read()
        finally:
            conn.close()
        if answer.status != 200:
            raise RuntimeError(f"{answer.status}: {data!r}")
        return data

    def post(self, path, body, content_type="application/json"):
        return self.answer("POST", path, body, content_type)

    def query(self, code, body):
        envelope = {"ROOT": {"HEAD": {"TIME": time.strftime("%H%M%S000"), "FUNCTION": code, "SYSTEMCODE": "API",
                                      "RETURECODE": ""}, "BODY": body}}
        form = "data=" + urllib.parse.quote_plus(json.dumps(envelope))
        root = json.loads(self.post("/WS_GetJson", form, "application/x-www-form-urlencoded"))["ROOT"]
        if root["HEAD"]["RETURNCODE"] != "0":
            raise RuntimeError(root.get("BODY"))
        return root["BODY"]["DATA"]


CONVERSIONS = {"int": "int(v) if (v := row[{key!r}]) else 0", "float": "float(v) if (v := row[{key!r}]) else 0.0",
               "str": "row[{key!r}]", "any": "row[{key!r}]"}


def slots_record(name, fields, derive=""):
    """A __slots__ record built from one answer row in one call; `fields` are (name, key, type)."""
    names = [f[0] for f in fields] + ([] if not derive else ["productkind", "productid"])
    body = "".join(f"        self.{n} = {CONVERSIONS[t].format(key=k)}\n" for n, k, t in fields)
    if derive:
        body += f"        self.productkind, self.productid = {derive}\n"
    source = f"class {name}:\n    __slots__ = {tuple(names)!r}\n    def __init__(self, row):\n{body}"
    namespace = {"product_id": plain_product_id}
    exec(source, namespace)
    return namespace[name]


def plain_product_id(product, month, call_put, strike):
    month_number, year = int(month[4:6]), month[3]
    if not call_put:
        return "1", f"{product}{chr(64 + month_number)}{year}"
    letter = chr((65 if call_put.upper() == "C" else 77) + month_number - 1)
    return "2", f"{product}{strike:.0f}{letter}{year}" if strike == int(strike) else f"{product}{strike}{letter}{year}"


def tagged_fields(record_type, derived=0):
    names = list(record_type.__match_args__)
    names = names[:len(names) - derived]
    return [(n, f"TAG{i}", record_type.__annotations__[n]) for i, n in enumerate(names)]


def reader_of(record_type):
    return operator.attrgetter(*record_type.__match_args__)


# --- the cases ------------------------------------------------------------------------------------------

def ledger_settings(name, url):
    account = types.SimpleNamespace(company=COMPANY, actno=ACTNO, groupno="01")
    return types.SimpleNamespace(**{f"auth_{name}": True, f"{name}_default_serverip": url,
                                    f"{name}_limit_counts": 10 ** 9, f"{name}_server_list": {},
                                    "accounts": {ACTNO: account}})


def ledger_cases(url):
    from korvane.account import homerecs, overseasrecs
    from korvane.account.homeledger import HomeLedger
    from korvane.account.overseasledger import OverseasLedger

    home, overseas = HomeLedger(), OverseasLedger()
    home._usersettings = ledger_settings("homeledger", url)
    overseas._usersettings = ledger_settings("overseasledger", url)
    home.start()
    overseas.start()
    plain = PlainWeb(url)
    e = ""
    cases = []

    def add(label, code, service, call, record_type, derived, body, first_only=False, derive=""):
        record = slots_record("P" + record_type.__name__, tagged_fields(record_type, derived), derive)
        read = reader_of(record_type)

        def korvane():
            reply = call()
            assert reply.ok, reply.error
            for r in ([reply.data] if first_only else reply.data):
                read(r)

        def python():
            rows = plain.query(code, body)
            for r in ([record(rows[0])] if first_only else [record(row) for row in rows]):
                read(r)
        cases.append((label, code, service, korvane, python))

    add("HomeLedger.get_margin", "107", home, lambda: home.get_margin(ACTNO, "TWD"), homerecs.DMargin, 0,
        {f"TAG{i}": v for i, v in enumerate([ACTNO, COMPANY, e, e, "TWD", e, e])}, first_only=True)
    add("HomeLedger.get_position", "103", home, lambda: home.get_position(ACTNO), homerecs.DPosition, 2,
        {f"TAG{i}": v for i, v in enumerate([ACTNO, COMPANY, e, e, e, e])},
        derive="product_id(self.product, self.month, self.call_put, self.strike_price)")
    add("HomeLedger.get_unliquidation", "102", home, lambda: home.get_unliquidation(ACTNO, "TWD"),
        homerecs.DUnliquidation, 0,
        {f"TAG{i}": v for i, v in enumerate([ACTNO, COMPANY, e, e, "TWD", "3", e, e, e])})
    foreign_body = {"TAG0": COMPANY, "TAG1": ACTNO}
    add("OverseasLedger.get_margin", "009", overseas, lambda: overseas.get_margin(ACTNO), overseasrecs.FMargin, 0,
        foreign_body)
    add("OverseasLedger.get_position", "002", overseas, lambda: overseas.get_position(ACTNO),
        overseasrecs.FPosition, 0, foreign_body)
    add("OverseasLedger.get_unliquidation", "021", overseas, lambda: overseas.get_unliquidation(ACTNO),
        overseasrecs.FUnliquidation, 0, foreign_body)
    return cases, (home, overseas)


def log_share(service, code, body, stem, turns, seconds):
    """CPU time per call of the lines the service writes around a query that plain Python does not:
    the begin and send lines' texts and the response line (the answer's text form), each queued."""
    response = service.webcaller.query(code, body)
    logger = service.logger

    def lines():
        logger.log(f"get_{stem} actno{ACTNO} begin")
        logger.log(f"{stem} -send {body!r}")
        logger.log(f"{stem} -response {response}")
    return compare({"lines": lines}, turns, seconds)["lines"][1]


def run_ledgers(sim, sizes, turns, seconds):
    cases, services = ledger_cases(sim.url)
    print("Account services: one query, every field of every record read (korvane / plain Python)")
    per_row = {}
    for label, code, service, korvane, python in cases:
        for n in sizes:
            sim.set(code, n)
            best = compare({"korvane": korvane, "python": python}, turns, seconds)
            body = {"TAG0": COMPANY, "TAG1": ACTNO}
            share = log_share(service, code, body, label.split("get_")[1], turns, seconds / 4)
            k_cpu = best["korvane"][1]
            extra = (f"   log lines {us(share)} µs ({share / k_cpu:.0%}); without them "
                     f"{best['python'][1] / max(k_cpu - share, 1e-9):4.2f}×")
            print(row_text(f"{label} {n} row{'s' if n > 1 else ''}", best, extra))
            per_row.setdefault(label, {})[n] = (best, share)
    if len(sizes) > 1:
        lo, hi = min(sizes), max(sizes)
        print(f"  per row, from {lo} to {hi} rows (cpu µs: korvane / korvane without log lines / plain Python):")
        for label, by_size in per_row.items():
            (bk, sk), (bl, sl) = by_size[hi], by_size[lo]
            k = (bk["korvane"][1] - bl["korvane"][1]) / (hi - lo)
            ks = (bk["korvane"][1] - sk - bl["korvane"][1] + sl) / (hi - lo)
            p = (bk["python"][1] - bl["python"][1]) / (hi - lo)
            print(f"    {label:<34} {us(k):>7} / {us(ks):>7} / {us(p):>7}   ({p / k:4.2f}×, {p / ks:4.2f}×)")
    for service in services:
        service.close()


def desk_cases(url):
    from korvane.trade.homedesk import HomeDesk
    from korvane.trade.homerecs import DMatchReply, DOrderReply

    from fixtures.homedesk import desk_settings

    desk = HomeDesk()
    desk._usersettings = desk_settings(url=url + "/QZTR_webapi", homedesk_limit_counts=10 ** 9)
    desk.start()
    plain = PlainWeb(url)
    cases = []
    for label, route, keys, record_type, bounds in (
            ("HomeDesk.query_reply", "/DOrderReply", ORDER_KEYS, DOrderReply, ("begin_order_time", "end_order_time")),
            ("HomeDesk.query_match", "/DMatchReply", MATCH_KEYS, DMatchReply, ("beginMatchTime", "endMatchTime"))):
        record = slots_record("P" + record_type.__name__, [(k, k, "any") for k in keys])
        read = operator.attrgetter(*keys)
        path = (f"/QZTR_webapi{route}?investorNo={ACTNO}&maxcount=10&networkid_st=&networkid_ed="
                f"&{bounds[0]}=&{bounds[1]}=")
        method = getattr(desk, label.split(".")[1])

        def korvane(method=method, read=read):
            reply = method(ACTNO, 10, "", "", "", "")
            assert reply.ok, reply.error
            for r in reply.data:
                read(r)

        def python(path=path, record=record, read=read):
            for r in [record(row) for row in json.loads(plain.post(path, '""'))]:
                read(r)
        cases.append((label, "replies" if "reply" in label else "matches", korvane, python))
    return cases, desk


def run_desk(sim, sizes, turns, seconds):
    cases, desk = desk_cases(sim.url)
    print("HomeDesk web queries: every field of every record read (korvane / plain Python)")
    for label, what, korvane, python in cases:
        for n in sizes:
            sim.set(what, n)
            best = compare({"korvane": korvane, "python": python}, turns, seconds)
            answer = desk.webcaller.post(f"/D{'Order' if what == 'replies' else 'Match'}Reply?investorNo={ACTNO}", "")
            stem = label.split(".")[1]

            def lines():
                desk.logger.log(f"{stem} actno{ACTNO} num_of_query10 begin")
                desk.logger.log(f"{stem} -response {answer}")
            share = compare({"lines": lines}, turns, seconds / 4)["lines"][1]
            k_cpu = best["korvane"][1]
            extra = (f"   log lines {us(share)} µs ({share / k_cpu:.0%}); without them "
                     f"{best['python'][1] / max(k_cpu - share, 1e-9):4.2f}×")
            print(row_text(f"{label} {n} row{'s' if n > 1 else ''}", best, extra))
    desk.close()


def run_webcaller(sim, turns, seconds):
    from korvane.core.webcaller import WebCaller

    print("WebCaller: one call with a small answer (korvane / plain Python, answer read as JSON)")
    sim.set("tables", 2)
    web = WebCaller(sim.url + "/QZTR_webapi", "")
    ledger = WebCaller(sim.url, "/WS_GetJson")
    plain = PlainWeb(sim.url)
    body = {"TAG0": COMPANY, "TAG1": ACTNO}
    sim.set("009", 1)
    cases = {
        "post (/K56)": (lambda: json.loads(web.post("/K56", "").data.text),
                        lambda: json.loads(plain.post("/QZTR_webapi/K56", '""'))),
        "query (function code, 1 row)": (lambda: ledger.query("009", body).data,
                                         lambda: plain.query("009", body)),
        "connect_test (HEAD)": (lambda: web.connect_test().ok, lambda: plain.answer("HEAD", "/")),
    }
    for label, (korvane, python) in cases.items():
        print(row_text(label, compare({"korvane": korvane, "python": python}, turns, seconds)))


def login_args(url):
    from sim.webapi import PASSWORD, USERID
    return url, USERID, PASSWORD, "", ""


class PlainSettings:
    __slots__ = ("answer", "accounts", "products", "foreign_products", "exchanges")


class PlainAccount:
    __slots__ = ("company", "actno", "signid", "alloworder", "groupno")

    def __init__(self, row):
        self.company, self.actno, self.signid = row["company"], row["actno"], row["signid"]
        self.alloworder, self.groupno = row["alloworder"], row["groupno"]


def plain_tables(plain, settings, records):
    home, foreign, exchange = records
    first = next(iter(settings.accounts.values()))
    query = urllib.parse.urlencode({"brokerid": first.company, "actno": first.actno})
    settings.products = {r.kind_id: r for r in map(home, json.loads(plain.post("/QZTR_webapi/K56", '""')))}
    settings.foreign_products = {f"{r.exchange}|{r.symbol}": r for r in map(
        foreign, json.loads(plain.post(f"/QZTR_webapi/symboldata?{query}", '""')))}
    settings.exchanges = {r.exchange: r for r in map(exchange, json.loads(plain.post("/QZTR_webapi/exchange", '""')))}


def plain_login(plain, records):
    url, userid, password, _, _ = login_args("")
    import base64
    body = json.dumps({"LoginIP": "127.0.0.1", "Userid": userid,
                       "Password": base64.b64encode(password.encode()).decode(), "Version": "1.0.0",
                       "Platform": "Python"})
    settings = PlainSettings()
    settings.answer = json.loads(plain.post("/QZTR_webapi/login", body))
    settings.accounts = {row["actno"]: PlainAccount(row) for row in settings.answer["accounts"]}
    plain_tables(plain, settings, records)
    return settings


def product_records():
    from korvane.product.exchange import EXCHANGE
    from korvane.product.foreignproduct import ForeignProduct
    from korvane.product.homeinstrument import HomeInstrument
    return [slots_record("P" + t.__name__, [(f, f, "any") for f in t.__annotations__])
            for t in (HomeInstrument, ForeignProduct, EXCHANGE)]


def run_products(sim, sizes, turns, seconds):
    from korvane.korvane import Korvane

    print("Product tables and look-ups (korvane / plain Python)")
    k = Korvane()
    reply = k.login(*login_args(sim.url))
    assert reply.ok, reply.error
    plain = PlainWeb(sim.url)
    records = product_records()
    settings = plain_login(plain, records)
    series = slots_record("PHomeSeries", [(f, f, "any") for f in
                                          ("prod_id", "month", "cp", "stikeprice", "maxprice", "minprice", "premium")])
    series_read = operator.attrgetter("prod_id", "month", "cp", "stikeprice", "maxprice", "minprice", "premium")
    for n in sizes:
        sim.set("tables", n)
        best = compare({"korvane": k._ini_products, "python": lambda: plain_tables(plain, settings, records)},
                       turns, seconds)
        print(row_text(f"three tables loaded, {n} rows each", best))
    for n in sizes:
        sim.set("series", n)

        def korvane():
            for r in k.get_domestic_contracts("TXF", "F").data:
                series_read(r)

        def python():
            for r in map(series, json.loads(plain.post("/QZTR_webapi/K54MF?kind_id=TXF", '""'))):
                series_read(r)
        print(row_text(f"get_domestic_contracts, {n} rows", compare({"korvane": korvane, "python": python},
                                                                   turns, seconds)))
    sim.set("tables", max(sizes))
    k._ini_products()
    plain_tables(plain, settings, records)
    keys = [f"K{i:03d}" for i in range(0, max(sizes), max(1, max(sizes) // 10))]
    fkeys = [f"CME|S{i}" for i in range(0, max(sizes), max(1, max(sizes) // 10))]

    class PlainFacade:
        __slots__ = ("login_status_flag", "settings")

        def get_domestic_products(self):
            return self.settings.products if self.login_status_flag else None

        def get_foreign_products(self):
            return self.settings.foreign_products if self.login_status_flag else None
    facade = PlainFacade()
    facade.login_status_flag, facade.settings = True, settings
    home_read = operator.attrgetter(*records[0].__slots__)
    foreign_read = operator.attrgetter(*records[1].__slots__)

    def lookups_through(source):
        def lookup():
            products = source.get_domestic_products()
            for key in keys:
                home_read(products[key])
            foreign = source.get_foreign_products()
            for key in fkeys:
                foreign_read(foreign[key])
        return lookup
    print(row_text(f"look-ups: 2 getters, {len(keys) + len(fkeys)} keys read", compare(
        {"korvane": lookups_through(k), "python": lookups_through(facade)}, turns, seconds)))
    k.logout()
    return records


def run_login(sim, turns, seconds, records):
    from korvane.korvane import Korvane

    print("Login with the simulator's default tables, then logout (korvane / plain Python)")
    sim.set("tables", 2)
    plain = PlainWeb(sim.url)
    k = Korvane()

    def korvane():
        reply = k.login(*login_args(sim.url))
        assert reply.ok, reply.error
        k.logout()
    print(row_text("login + logout", compare({"korvane": korvane, "python": lambda: plain_login(plain, records)},
                                             turns, seconds)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", default="1,100,1000", help="answer sizes, comma-separated")
    parser.add_argument("--turns", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=0.3, help="length of one side's turn")
    parser.add_argument("--only", default="ledgers,desk,webcaller,products,login")
    args = parser.parse_args()
    sizes = [int(n) for n in args.rows.split(",")]
    only = set(args.only.split(","))
    print(f"load average {os.getloadavg()[0]:.1f}")
    started_in = os.getcwd()
    logs = tempfile.TemporaryDirectory(prefix="korvane-bench-")
    os.chdir(logs.name)  # the sessions' log files go to ./logs
    sim = Simulator()
    try:
        if "ledgers" in only:
            run_ledgers(sim, sizes, args.turns, args.seconds)
        if "desk" in only:
            run_desk(sim, sizes, args.turns, args.seconds)
        if "webcaller" in only:
            run_webcaller(sim, args.turns, args.seconds)
        records = product_records()
        if "products" in only:
            records = run_products(sim, sizes, args.turns, args.seconds)
        if "login" in only:
            run_login(sim, args.turns, args.seconds, records)
    finally:
        sim.close()
        os.chdir(started_in)
        logs.cleanup()
    print(f"load average {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
