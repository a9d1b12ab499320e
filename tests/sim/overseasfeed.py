"""The foreign futures market-data channel, simulated on top of sim.tcp (standard library only).

    sim = OverseasFeedSim()                     # a TcpSim("quote") that speaks the foreign feed
    sim.answer(("CME", "ES", "202512", "F", ""), [trade(), bid()])   # records of a snapshot answer
    sim.push(package(contract("CME", "ES"), trade(), bid()))         # one push frame
    sim.logins(), sim.registrations(), sim.unregistrations(), sim.queries()
    sim.close()

Requests arrive as QuoteSpec.overseasrecs frames; Request gives their fields (userid, format,
exchange, symbol, ym, cp, strike) and `key`, the contract as (exchange, symbol, ym, cp, strike).

Snapshot answers. Every query frame is answered, whatever kind the client wants, with one frame
"lead|PT<contract>@<records...>|PT0": one package of records, then the end mark. What is sent
is decided per contract key:
  sim.answer(key, records, delay=0.0, as_contract=None)
                                        records: record pieces (trade(), bid(), ...); [] answers
                                        with the end mark only; as_contract: the contract piece
                                        sent (default: the one of the key)
  sim.silence(key)                      no answer at all (the client times out)
Contracts not set up are answered with one record of every kind. A delayed answer is sent from
a thread of its own, so it may arrive after the client gave up.

Record pieces: trade(), bid(), offer(), implied(), high_low(), open_close(), settle() build the
kind code and the fields of one record; contract(exchange, symbol, ym, strike, cp) the contract
piece; package(contract, *records) a "PT" package. push(*packages) sends packages in one frame
after a leading piece; push_body(text) any body.

History bars: serve_bars(http_sim, bars) answers GET /Bar_fmarket of an HttpSim with those bar
objects (bar(n) makes one), as the history-bar service does.
"""
from dataclasses import dataclass

from korvane.core.tcpclient import QuoteSpec, Raw

from sim.tcp import TcpSim

SEP = QuoteSpec.SPLIT_CODE
END = Raw.END.decode()


@dataclass
class Request:
    head: bytes
    userid: str
    format: str
    exchange: str
    symbol: str
    ym: str
    cp: str
    strike: str

    @property
    def key(self):
        return (self.exchange, self.symbol, self.ym, self.cp, self.strike)


def contract(exchange="CME", symbol="ES", ym="202512", strike="", cp="F", denominator="4", multiply="1"):
    return SEP.join([exchange, symbol, ym, strike, cp, denominator, multiply])


def trade(total="120", price="5012.25", volume="3", time_="093015"):
    return SEP.join(["P1", total, price, volume, time_])


def _depth(code, base, step):
    fields = [code]
    for level in range(10):
        fields += [str(base + step * level), str(level + 1)]
    return SEP.join(fields)


def bid(base=5012):
    return _depth("P2", base, -1)


def offer(base=5013):
    return _depth("P3", base, 1)


def implied(bid_price="5011.5", bid_volume="2", offer_price="5013.5", offer_volume="4"):
    return SEP.join(["P4", bid_price, bid_volume, offer_price, offer_volume])


def high_low(high="5030", low="4990"):
    return SEP.join(["P5", high, low])


def open_close(opening="5000", closing="5010"):
    return SEP.join(["P6", opening, closing])


def settle(current="5008", new="5009"):
    return SEP.join(["P7", current, new])


ALL_KINDS = [trade, bid, offer, implied, high_low, open_close, settle]


def package(contract_piece, *records):
    return "PT" + "@".join([contract_piece, *records])


def contract_of(key):
    """The contract piece of a key (exchange, symbol, ym, cp, strike)."""
    exchange, symbol, ym, cp, strike = key
    return contract(exchange, symbol, ym, strike, cp)


def bar(n, productid="CME|ES|202512|F|"):
    return {"productId": productid, "productkind": "1", "date": "20240301", "time": f"09{n:04d}",
            "open": "5012.5", "high": 5030, "low": "4990", "close": 5010.25, "volume": str(n)}


def serve_bars(http_sim, bars):
    from sim.http import Reply
    http_sim.route("GET", "/Bar_fmarket", Reply(json={"success": True, "message": "", "data": list(bars)}))


class OverseasFeedSim(TcpSim):
    def __init__(self):
        super().__init__("quote")
        self._answers = {}
        self.on(QuoteSpec.FHEAD_QUERY, self._answer_query)

    # --- set-up -----------------------------------------------------------
    def answer(self, key, records, delay=0.0, as_contract=None):
        self._answers[tuple(key)] = (list(records), delay, as_contract or contract_of(key))

    def silence(self, key):
        self._answers[tuple(key)] = None

    # --- sending ----------------------------------------------------------
    def push(self, *packages, lead="lead"):
        """One push frame: the leading piece, then every package, joined by "|"."""
        super().push(QuoteSpec.FHEAD_REAL, "|".join([lead, *packages]))

    def push_body(self, body, head=None):
        super().push(head or QuoteSpec.FHEAD_REAL, body)

    def answer_frame(self, contract_piece, records):
        """The one frame of a snapshot answer: the records' package (if any), then the end mark."""
        packages = [package(contract_piece, *records)] if records else []
        return self.build(QuoteSpec.FHEAD_QUERY, "|".join(["lead", *packages, "PT0"]))

    # --- reading ----------------------------------------------------------
    def requests(self, head):
        return [_request(f) for f in self.frames(head)]

    def logins(self):
        return [f.text() for f in self.frames(Raw.HEAD_LOGIN)]

    def registrations(self):
        return self.requests(QuoteSpec.FREG_ITEM)

    def unregistrations(self):
        return self.requests(QuoteSpec.FUNREG_ITEM)

    def queries(self):
        return self.requests(QuoteSpec.FHEAD_QUERY)

    # --- inside -------------------------------------------------------------
    def _answer_query(self, sim, frame):
        request = _request(frame)
        plan = self._answers.get(request.key, ([kind() for kind in ALL_KINDS], 0.0, contract_of(request.key)))
        if plan is None:
            return None
        records, delay, contract_piece = plan
        data = self.answer_frame(contract_piece, records)
        if not delay:
            return data
        self.send_later([data], delay)
        return None


def _request(frame):
    return Request(frame.head, *frame.fields())
