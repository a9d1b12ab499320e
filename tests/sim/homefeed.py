"""The domestic futures market-data channel, simulated on top of sim.tcp (standard library only).

    sim = HomeFeedSim()                  # a TcpSim("quote") that speaks the domestic feed
    sim.answer("20", "TXFA4", [trade("TXFA4")])   # query answer: data packages, then the end marker
    sim.push(trade("TXFA4"), book("TXFA4"))        # one push frame holding several packages
    sim.logins(), sim.registrations(), sim.unregistrations(), sim.queries()
    sim.close()

Requests arrive as QuoteSpec.data/xdata frames; Request gives their fields (userid, kind,
productkind, productid) and whether they came in the X form (function "XDT").

Query answers. The answer to a request of kind K (a Format request kind such as "20" or "X020")
comes back in the incoming code of the same record type (ANSWER_CODES, read from the feed module's
kinds table), one frame per data package
and then one end frame "<code>END". What is sent is decided per (kind, productid):
  sim.answer(kind, productid, details, delay=0.0)  details: list of package details ("@"-joined
                                                   fields); [] answers with the end marker only
  sim.silence(kind, productid)                     no answer at all (the client times out)
Unknown requests are answered with the end marker only. A delayed answer is sent from a thread of
its own, so it may arrive after the client gave up.

Package details: trade(), high_low(), before_trade(), open_price(), index(), book(), settle() build
the "@"-joined field texts of each record type in wire order; package(code, detail) prefixes a
kind code, and push(*packages) sends them in one frame after a leading piece ("lead|...").

History bars: serve_bars(http_sim, bars) answers GET /Bar on a sim.http.HttpSim with
{"success": true, "message": "", "data": bars}; bar(n) makes one bar object.
"""
from dataclasses import dataclass

from korvane.core.tcpclient import QuoteSpec, Raw
from korvane.quote.homefeed import _KINDS

from sim.tcp import TcpSim

# Request kind -> incoming kind code of the answer, from the feed's own kinds table: a request's
# answer comes in the kind's first code, an X request's in the X code itself.
ANSWER_CODES = {request: codes[0] for _, request, _, codes in _KINDS} | {x: x for _, _, x, _ in _KINDS if x}
END = Raw.END.decode()


@dataclass
class Request:
    head: bytes
    userid: str
    kind: str
    productkind: str
    productid: str
    x_form: bool

    @property
    def key(self):
        """(kind, productkind, productid): what one registration asks for."""
        return (self.kind, self.productkind, self.productid)


def package(code, detail):
    return code + detail


def trade(product, price="17250.5", quantity="2", time_="084500000", pairs=(("17250", "1"), ("17251", "1"))):
    fields = [product, "084500", price, quantity, "100", "10", "12", time_]
    for p, q in pairs:
        fields += [p, q]
    return "@".join(fields)


def before_trade(product, price="17240", quantity="3"):
    return "@".join([product, "084400", price, quantity, "30", "3", "4", "084400000"])


def high_low(product, high="17300", low="17100"):
    return "@".join([product, "090000", high, low])


def open_price(product, price="17200", quantity="5"):
    return "@".join([product, "084500", price, quantity])


def index(code, value="20123.45"):
    return "@".join([code, "090000", value])


def book(product, base=17250):
    bids = [str(base - i) for i in range(5)]
    asks = [str(base + 1 + i) for i in range(5)]
    return "@".join([product] + bids + ["1", "2", "3", "4", "5"] + asks + ["6", "7", "8", "9", "10"])


def settle(product):
    return "@".join([product] + ["17300", "17000", "17280", "17100", "17200", "17249", "17251", "17250"]
                    + [str(n) for n in range(100, 111)] + ["17250.5", "85000", "12"])


def bar(n, product="TXFA4"):
    return {"productId": product, "productkind": "1", "date": "20240102", "time": f"09{n:04d}",
            "open": "17250.5", "high": 17300, "low": "17200", "close": 17260.25, "volume": str(n)}


def serve_bars(http_sim, bars):
    from sim.http import Reply
    http_sim.route("GET", "/Bar", Reply(json={"success": True, "message": "", "data": list(bars)}))


class HomeFeedSim(TcpSim):
    def __init__(self):
        super().__init__("quote")
        self._answers = {}
        self.on(QuoteSpec.HEAD_QUERY, self._answer_query)

    # --- set-up -----------------------------------------------------------
    def answer(self, kind, productid, details, delay=0.0):
        self._answers[(kind, productid)] = (list(details), delay)

    def silence(self, kind, productid):
        self._answers[(kind, productid)] = None

    # --- sending ----------------------------------------------------------
    def push(self, *packages, lead="lead"):
        """One push frame: the leading piece, then every package, joined by "|"."""
        super().push(QuoteSpec.HEAD_REAL, "|".join([lead, *packages]))

    def push_body(self, body):
        super().push(QuoteSpec.HEAD_REAL, body)

    def answer_frames(self, code, details):
        """The frames of one query answer: each data package, then the end package."""
        return [self.build(QuoteSpec.HEAD_QUERY, code + d) for d in details] + \
            [self.build(QuoteSpec.HEAD_QUERY, code + END)]

    # --- reading ----------------------------------------------------------
    def requests(self, head):
        return [_request(f) for f in self.frames(head)]

    def logins(self):
        return [f.text() for f in self.frames(Raw.HEAD_LOGIN)]

    def registrations(self):
        return self.requests(QuoteSpec.REG_ITEM)

    def unregistrations(self):
        return self.requests(QuoteSpec.UNREG_ITEM)

    def queries(self):
        return self.requests(QuoteSpec.HEAD_QUERY)

    # --- inside -------------------------------------------------------------
    def _answer_query(self, sim, frame):
        request = _request(frame)
        plan = self._answers.get((request.kind, request.productid), ([], 0.0))
        if plan is None:
            return None
        details, delay = plan
        frames = self.answer_frames(ANSWER_CODES.get(request.kind, request.kind), details)
        if not delay:
            return frames
        self.send_later(frames, delay)
        return None


def _request(frame):
    userid, kind, productkind, productid = frame.fields()
    return Request(frame.head, userid, kind, productkind, productid, frame.function == b"XDT")
