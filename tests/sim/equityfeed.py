"""The stock market-data channel, simulated on top of sim.tcp (standard library only).

    sim = EquityFeedSim()                     # a TcpSim("equity") that speaks the stock feed
    sim.answer("1", "2330", [base("2330")])   # packages answering a query of that code and item
    sim.push(tick("2330"), index("IX0001"))   # one push frame of those packages
    sim.logins(), sim.registrations(), sim.unregistrations(), sim.queries()
    sim.close()

Requests arrive as EquityFeedSpec.data frames; Request gives their fields (userid, code, item).

Snapshot answers. Every query frame is answered with one reply frame whose packages are decided
per (code, item):
  sim.answer(code, item, packages, delay=0.0)   packages: package texts; [] answers nothing
  sim.silence(code, item)                       no answer at all (the client times out)
Queries not set up are answered with one package of the asked code for the asked item. A delayed
answer is sent from a thread of its own, so it may arrive after the client gave up.

Packages: base(), otc_base(), tick(), open_close(), index() build one package (code first, then
the columns, joined by SPLIT_CODE); package(code, *columns) any package. push(*packages) sends
them in one frame; reply(*packages) answers them in one frame unasked; push_body(body, head)
sends any body (text or bytes) under any head.
"""
from dataclasses import dataclass

from korvane.core.tcpclient import EquityFeedSpec

from sim.tcp import TcpSim

SEP = EquityFeedSpec.SPLIT_CODE
CODES = EquityFeedSpec.TransCode


@dataclass
class Request:
    head: bytes
    userid: str
    code: str
    item: str


def package(code, *columns):
    return SEP.join([code, *columns])


def base_columns(stock="2330", name="台積電" + " " * 10, otc=False):
    columns = [stock, name, "24", "  ", "0"]
    if otc:
        columns.append("48")
    columns += ["1055.0000", "1160.0000", "950.0000", " ", " ", " ", "A", "Y", "Y", "0"]
    if not otc:
        columns.append(" ")
    return columns + ["1000", "   "]


def base(stock="2330", name="台積電" + " " * 10, code=CODES.Data01):
    return package(code, *base_columns(stock, name))


def otc_base(stock="5483", name="中美晶" + " " * 10, code=CODES.OTC_Data01):
    return package(code, *base_columns(stock, name, otc=True))


def tick_columns(stock="2330", price="1050.5", volume="12"):
    columns = [stock, "133000000000", "0", "4", "31234", price, volume]
    for side, sign in (("bid", -1), ("ask", 1)):
        for level in range(1, 6):
            columns += [f"{float(price) + sign * level:.1f}", str(level * 10)]
    return columns


def tick(stock="2330", price="1050.5", volume="12", code=CODES.Data06):
    return package(code, *tick_columns(stock, price, volume))


def open_close(stock="2330", open_="1040", high="1060", low="1035", last="1050", code=CODES.Data12):
    return package(code, stock, open_, high, low, last, "31234", "999999999999")


def index(code_="IX0001", value="22003.5", code=CODES.Data10):
    return package(code, code_, "999999", value)


def _default_answer(code, item):
    makers = {CODES.Data01: base, CODES.OTC_Data01: otc_base, CODES.Data06: tick, CODES.OTC_Data06: tick,
              CODES.Data12: open_close, CODES.OTC_Data11: open_close, CODES.Data10: index, CODES.OTC_Data12: index}
    return [makers[code](item, code=code)]


class EquityFeedSim(TcpSim):
    def __init__(self):
        super().__init__("equity")
        self._answers = {}
        self.on(EquityFeedSpec.HEAD_QUERY, self._answer_query)

    # --- set-up -----------------------------------------------------------
    def answer(self, code, item, packages, delay=0.0):
        self._answers[(code, item)] = (list(packages), delay)

    def silence(self, code, item):
        self._answers[(code, item)] = None

    # --- sending ----------------------------------------------------------
    def push(self, *packages):
        super().push(EquityFeedSpec.HEAD_REAL, "|".join(packages))

    def reply(self, *packages):
        super().push(EquityFeedSpec.HEAD_REPLY, "|".join(packages))

    def push_body(self, body, head=None):
        super().push(head or EquityFeedSpec.HEAD_REAL, body)

    # --- reading ----------------------------------------------------------
    def requests(self, head):
        return [_request(f) for f in self.frames(head)]

    def logins(self):
        return [f.fields()[0] for f in self.frames("LI")]

    def queries(self):
        return self.requests(EquityFeedSpec.HEAD_QUERY)

    def registrations(self):
        return self.requests(EquityFeedSpec.REG_ITEM)

    def unregistrations(self):
        return self.requests(EquityFeedSpec.UNREG_ITEM)

    # --- inside -------------------------------------------------------------
    def _answer_query(self, sim, frame):
        request = _request(frame)
        setting = self._answers.get((request.code, request.item), (_default_answer(request.code, request.item), 0.0))
        if setting is None:
            return None
        packages, delay = setting
        if not packages:
            return None
        answer = self.build(EquityFeedSpec.HEAD_REPLY, "|".join(packages))
        if not delay:
            return answer
        self.send_later([answer], delay)
        return None


def _request(frame):
    userid, code, item = frame.fields()
    return Request(frame.head, userid, code, item)
