"""One user's world for a sequence run: a Korvane facade logged in against a simulator set of its
own (web services, account service, the three feeds and the order service), the callbacks it
receives recorded as events, and servers that can be taken down and brought back."""
import functools
import os
import re
import socket
import tempfile
import threading
import time
from collections import Counter, deque

from fixtures.certs import CERT_PASSWORD, make_pfx, openssl
from korvane.korvane import Korvane
from sim import equityfeed, homefeed, ledger, overseasfeed
from sim.homedesk import HomeDeskSim, OrderQueryApi
from sim.http import HttpSim
from sim.tcp import PATIENCE, _close as close_socket
from sim.webapi import SERVER_LIST_KEYS, WebApi

TCP_SESSIONS = ("homefeed", "overseasfeed", "equityfeed", "homedesk")
LEDGERS = ("homeledger", "overseasledger")
DEAD_URL = "http://127.0.0.1:1"  # refused at once: nothing listens on port 1
# Limits high enough that no sequence meets the per-second rate limiters, whose refusals hang
# on the clock; the subscription limits low enough that sequences meet them.
SUBSCRIPTION_LIMIT = 3
KEPT = 500  # quote records kept and checked at once: the latest, so a long run stays small
STAMP = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6} ")


class Events:
    """Every callback a facade's sessions make, in arrival order, as (session, kind, payload)."""

    def __init__(self):
        self._seen = []
        self._lock = threading.Condition()

    def add(self, event):
        with self._lock:
            self._seen.append(event)
            self._lock.notify_all()

    def since(self, mark):
        with self._lock:
            return list(self._seen[mark:])

    def mark(self):
        with self._lock:
            return len(self._seen)

    def wait(self, ready, timeout=PATIENCE):
        """Waits until ready(list of events) holds; False after timeout."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while not ready(self._seen):
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._lock.wait(left)
            return True


def reply_payload(record):
    """What an order reply record holds when it is handed over (the codec updates it later)."""
    return ("reply", record.seq, record.orderno, record.statuscode, record.orderstatus, record.price,
            record.orderqty, record.matchqty,
            record.nomatchqty, record.delqty)


def match_payload(record):
    return ("match", record.orderno, record.matchqty, record.matchseq)


@functools.cache
def certificate():
    """One PKCS#12 file for the whole run (made with the openssl command): its path."""
    folder = tempfile.mkdtemp(prefix="sequences-cert-")
    key, cert = f"{folder}/user.key", f"{folder}/user.crt"
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", key)
    openssl("req", "-new", "-x509", "-key", key, "-subj", "/CN=sequence user", "-days", "30", "-out", cert)
    return str(make_pfx(folder, "user", key, cert))


class Outage:
    """Takes a TcpSim's server down (refusing connections) and brings it back on the same port."""

    def __init__(self, tcp):
        self.tcp = tcp
        self.down = False

    def take_down(self):
        self.down = True
        close_socket(self.tcp._listener)  # shutdown wakes the accepting thread, which lets the port go
        self.tcp.drop()

    def bring_back(self):
        self.down = False
        self.tcp._listener = socket.create_server(("127.0.0.1", self.tcp.port))
        accepting = threading.Thread(target=self.tcp._accept, daemon=True)
        self.tcp._threads.append(accepting)
        accepting.start()


# Per feed: the push callback the steps replace, and the event its recording callback makes.
PUSH_CALLBACKS = {
    "homefeed": ("on_tick_data_trade", lambda r: ("homefeed", "trade", r.commodityid)),
    "overseasfeed": ("on_tick_data_trade", lambda r: ("overseasfeed", "trade", (r.symbol, r.ym))),
    "equityfeed": ("on_tick_data", lambda r: ("equityfeed", "tick", r.stock_code)),
}
CALLBACK_FAILURE = "callback failed"


def raising_callback(record):
    raise ValueError(CALLBACK_FAILURE)


class World:
    """signed: the login asks for the certificate check, and orders are signed with it. written:
    how often each line must be in the facade's log, shared by the worlds that log to one folder."""

    def __init__(self, folder, signed=False, written=None):
        self.folder = folder
        self.signed = signed
        self.written = Counter() if written is None else written
        os.makedirs(folder, exist_ok=True)
        self.web = HttpSim()
        self.api = WebApi(self.web)
        self.accounts = ledger.AccountService(self.web)
        self.accounts.rows["107"] = [ledger.domestic_margin_row()]
        self.accounts.rows["002"] = [ledger.foreign_position_row()]
        self.order_queries = OrderQueryApi(self.web)
        self.sims = {"homefeed": homefeed.HomeFeedSim(), "overseasfeed": overseasfeed.OverseasFeedSim(),
                     "equityfeed": equityfeed.EquityFeedSim(), "homedesk": HomeDeskSim(accept=True)}
        for product in ("TXFG5", "TXFH5"):
            self.sims["homefeed"].answer("20", product, [homefeed.trade(product)])
        self.tcp = {name: getattr(sim, "tcp", sim) for name, sim in self.sims.items()}
        self.outages = {name: Outage(tcp) for name, tcp in self.tcp.items()}
        for name, sim in self.sims.items():
            self.api.point(name, sim.host, sim.port)
        for name in ("homeledger", "overseasledger"):
            self.api.point(name, self.web.url, 0)
        for name in ("homefeed", "overseasfeed", "homedesk"):
            key = SERVER_LIST_KEYS.get(name, f"{name}_server_list")
            self.api.answer[key] = [{"name": "main", "ip": "127.0.0.1", "port": self.sims[name].port}]
        for name in LEDGERS:
            self.api.answer[f"{name}_server_list"] = [{"name": "main", "ip": self.web.url, "port": 0},
                                                      {"name": "dead", "ip": DEAD_URL, "port": 0}]
        self.api.answer.update(homedesk_limit_counts=10**6, homeledger_limit_counts=10**6,
                               overseasledger_limit_counts=10**6, hoemfeed_max_reg_counts=SUBSCRIPTION_LIMIT,
                               oversaesfeed_max_reg_counts=SUBSCRIPTION_LIMIT)
        if signed:
            self.api.answer["checkmode"] = "1"
        self.events = Events()
        self.kept = deque(maxlen=KEPT)
        self.k = Korvane()
        self._wire()

    def _wire(self):
        k, add = self.k, self.events.add
        k.on_error = lambda text: add(("korvane", "error", text))
        for name in TCP_SESSIONS:
            session = getattr(k, name)
            session.on_connected = lambda name=name: add((name, "connected", None))
            session.on_disonnected = lambda name=name: add((name, "disconnected", None))
        for name in LEDGERS:
            session = getattr(k, name)
            session.on_connected = lambda name=name: add((name, "connected", None))
            session.on_disconnected = lambda name=name: add((name, "disconnected", None))
        self.recorders = {feed: self._keeping(event_of) for feed, (_, event_of) in PUSH_CALLBACKS.items()}
        for feed in PUSH_CALLBACKS:
            self.set_push_callback(feed, "record")
        k.homedesk.on_reply = lambda r: add(("homedesk", "reply", reply_payload(r)))
        k.homedesk.on_match = lambda r: add(("homedesk", "match", match_payload(r)))

    def set_push_callback(self, feed, mode):
        """mode: "record" (the recording callback), "none" or "raising"."""
        callback = {"record": self.recorders[feed], "none": None, "raising": raising_callback}[mode]
        setattr(getattr(self.k, feed), PUSH_CALLBACKS[feed][0], callback)

    def _keeping(self, event_of):
        """A quote callback that records its event and keeps every other record it is handed, with
        a copy of its values: a kept record must never change, one let go may be filled again."""
        handed = [0]

        def callback(record):
            handed[0] += 1
            if handed[0] % 2:
                self.kept.append((record, repr(record)))
            self.events.add(event_of(record))
        return callback

    def changed_records(self):
        """The kept quote records whose values are no longer those they were handed with."""
        return [(was, repr(record)) for record, was in list(self.kept) if repr(record) != was]

    def login(self, password=None):
        """Logs in from the world's own folder, where its logs go."""
        here = os.getcwd()
        os.chdir(self.folder)
        try:
            ca_path, ca_password = (certificate(), CERT_PASSWORD) if self.signed else ("none.p12", "")
            return self.k.login(self.api.url, self.api.userid, password or self.api.password, ca_path, ca_password)
        finally:
            os.chdir(here)

    def log_lines(self, name):
        path = os.path.join(self.folder, "logs", f"{name}.txt")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [line.rstrip("\n").split(" ", 2)[2] for line in f]

    def broken_log_lines(self, settled):
        """Lines of any log file in the folder that are not one stamped line each (cut, or two run
        together). Unless settled, a file may be taking a batch: its unfinished end is left out."""
        folder = os.path.join(self.folder, "logs")
        broken = []
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
                lines = f.read().split("\n")
            end = lines.pop()
            if settled and end:
                broken.append((name, end))
            broken.extend((name, line) for line in lines
                          if not STAMP.match(line) or STAMP.search(line, len("2024-01-02 09:00:00.000000 ")))
        return broken

    def close(self):
        self.k.logout()
        for outage in self.outages.values():
            if outage.down:
                outage.bring_back()
        for sim in self.sims.values():
            sim.close()
        self.web.close()
