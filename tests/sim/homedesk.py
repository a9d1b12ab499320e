"""The broker's domestic order service on a TcpSim("service") (standard library only).

    sim = HomeDeskSim(prefix="ABCDE")    # answers every login frame with an acknowledgement
    sim.host, sim.port
    sim.wait_registrations(2)            # the account-report registrations received, or None
    sim.wait_orders(1)                   # the order messages received (OrderMessage), or None
    sim.push(sim.reply(orderno="A0001", investoracno="1234567", oriseq="ABCDE0001"))
    sim.push(sim.fill(execid="X1", orderno="A0001", matchqty="1"))
    sim.push(sim.answer("ABCDE0001", "E001", "價格超出漲跌幅"))   # an order refused by the gateway
    sim.close()

Frames the service sends: reply() (an order reply, "RP1"), fill() ("MT1") and answer() (the
answer to an order message, "OR1", with its return code in the header); each takes the
header's sequence number `seq`, and `transformed=True` sends the body rotated as the service
does when it sets the encode flag. Body fields not given are "" (quantities and prices "0").

With `accept=True` every new order message is answered at once with a return code "0" and an
order reply that gives it the next order number ("A0001", ...), so a whole order story runs.
While `holding` is set, an accepted order's answer and reply go to `held` instead, one list of
frames per order, for a test to push once frames of its own (fills that beat the reply) went.
Received order messages are parsed into OrderMessage(seq, fields) with the fields by name.

The web API's reply and fill queries, on an HttpSim:

    api = OrderQueryApi(http_sim)        # POST /QZTR_webapi/DOrderReply and /DMatchReply
    api.url                              # the base address the session's web client gets
    api.replies, api.matches             # rows answered, those of the asked investorNo only
    api.override("/DOrderReply", Reply(status=500, body="busy"))
"""
import dataclasses
import threading

from korvane.core.tcpclient import Raw, ServiceSpec
from sim.codec import shift_body_left
from sim.http import Reply
from sim.tcp import PATIENCE, TcpSim

SPLIT = "\x01"

# The order message's fields in wire order; each field ends with 0x01.
MESSAGE_FIELDS = (
    "exectype", "orderno", "productkind", "brokerid", "investoracno", "subact", "productid", "bs", "ordertype",
    "price", "orderqty", "ordercondition", "opencloseflag", "ae", "odrsrc", "odrmedia", "order_src", "infor_src",
    "device", "flowgroup", "tradedate", "ip", "id", "oridata", "signdata", "note", "op", "aeflag", "loginid")

REPLY_FIELDS = (
    "tradeseq", "networkid", "orinetworkid", "exectype", "ordertime", "orderno", "productkind", "brokerid",
    "investoracno", "subact", "productid", "bs", "ordertype", "price", "orderqty", "ordercondition",
    "opencloseflag", "befsqty", "leavesqty", "statuscode", "orderstatus", "ordernoserialno", "orderreplyserialno",
    "ae", "odrsrc", "odrmedia", "order_src", "flowgroup", "tradedate", "acccountdate", "note", "op", "aeflag",
    "loginid", "sourcecode", "oriseq")

FILL_FIELDS = (
    "tradeseq", "networkid", "orinetworkid", "exectype", "matchtime", "orderno", "productkind", "brokerid",
    "investoracno", "subact", "productid", "bs", "matchprice", "matchqty", "opencloseflag", "befsqty", "leavesqty",
    "cumqty", "execid", "ae", "productid1", "bs1", "matchprice1", "matchqty1", "productid2", "bs2", "matchprice2",
    "matchqty2", "cuttype", "flowgroup", "tradedate", "accountdate")

NUMBERS = {"price", "orderqty", "befsqty", "leavesqty", "matchprice", "matchqty", "cumqty", "matchprice1",
           "matchqty1", "matchprice2", "matchqty2"}


@dataclasses.dataclass
class OrderMessage:
    seq: str
    fields: dict
    frame: object


def body_of(names, values):
    unknown = set(values) - set(names)
    if unknown:
        raise ValueError(f"no such fields: {sorted(unknown)}")
    return SPLIT.join(str(values.get(name, "0" if name in NUMBERS else "")) for name in names)


class HomeDeskSim:
    def __init__(self, prefix="ABCDE", accept=False):
        self.tcp = TcpSim("service")
        self.prefix = prefix
        self.accept = accept
        self.holding = False
        self.held = []
        self.host, self.port = self.tcp.host, self.tcp.port
        self._orders = 0
        self._lock = threading.Lock()
        self.tcp.on(Raw.HEAD_LOGIN, self._login)
        self.tcp.on(Raw.HEAD_VIPMSG, self._message)

    # --- frames the service sends ---------------------------------------------
    def acknowledgement(self, prefix=None):
        return self.tcp.build(Raw.HEAD_CONNECTED, seq=(self.prefix if prefix is None else prefix).encode())

    def data(self, function, body, seq="", return_code="", transformed=False):
        frame = self.tcp.build(Raw.HEAD_VIPMSG, body, seq=seq.encode(), encode=b"1" if transformed else b"0",
                               function=function.encode(), return_code=return_code.encode())
        return shift_body_left(Raw.HEADER_LENGTH, frame) if transformed else frame

    def reply(self, seq="", transformed=False, **fields):
        return self.data(ServiceSpec.HOMEDESK_RERLY, body_of(REPLY_FIELDS, fields), seq, transformed=transformed)

    def fill(self, seq="", transformed=False, **fields):
        return self.data(ServiceSpec.HOMEDESK_MATCH, body_of(FILL_FIELDS, fields), seq, transformed=transformed)

    def answer(self, seq, return_code, message=""):
        return self.data(ServiceSpec.HOMEDESK_ORDER, message, seq, return_code)

    def push(self, frame):
        self.tcp.send_raw(frame)

    # --- what the client sent ---------------------------------------------------
    def registrations(self):
        return [f for f in self.tcp.frames(Raw.HEAD_VIPMSG) if f.function == b"SU1"]

    def orders(self):
        return [self._parse(f) for f in self.tcp.frames(Raw.HEAD_VIPMSG) if f.function == ServiceSpec.HOMEDESK_ORDER.encode()]

    def wait_registrations(self, count, timeout=PATIENCE):
        found = self.tcp.wait_frame(Raw.HEAD_VIPMSG, lambda f: f.function == b"SU1", timeout=timeout, count=count)
        return None if found is None else self.registrations()

    def wait_orders(self, count, timeout=PATIENCE):
        code = ServiceSpec.HOMEDESK_ORDER.encode()
        found = self.tcp.wait_frame(Raw.HEAD_VIPMSG, lambda f: f.function == code, timeout=timeout, count=count)
        return None if found is None else self.orders()

    def close(self):
        self.tcp.close()

    # --- inside -------------------------------------------------------------------
    @staticmethod
    def _parse(frame):
        texts = frame.text().split(SPLIT)
        if len(texts) != len(MESSAGE_FIELDS) + 1 or texts[-1] != "":
            raise ValueError(f"an order message has {len(MESSAGE_FIELDS)} fields each ended by 0x01: {texts!r}")
        return OrderMessage(frame.seq.decode(), dict(zip(MESSAGE_FIELDS, texts)), frame)

    def _login(self, sim, frame):
        return self.acknowledgement()

    def _message(self, sim, frame):
        if not self.accept or frame.function != ServiceSpec.HOMEDESK_ORDER.encode():
            return None
        order = self._parse(frame)
        fields = order.fields
        if fields["exectype"] != "0":
            return self.answer(order.seq, "0")
        with self._lock:
            self._orders += 1
            orderno = f"A{self._orders:04d}"
        reply = self.reply(seq=order.seq, oriseq=order.seq, exectype="0", orderno=orderno,
                           investoracno=fields["investoracno"], brokerid=fields["brokerid"],
                           productid=fields["productid"], productkind=fields["productkind"], bs=fields["bs"],
                           ordertype=fields["ordertype"], price=fields["price"], orderqty=fields["orderqty"],
                           ordercondition=fields["ordercondition"], befsqty=fields["orderqty"],
                           leavesqty=fields["orderqty"], statuscode="0000", orderstatus="委託成功")
        answers = [self.answer(order.seq, "0"), reply]
        if self.holding:
            self.held.append(answers)
            return None
        return answers


class OrderQueryApi:
    PREFIX = "/QZTR_webapi"

    def __init__(self, http_sim):
        self.sim = http_sim
        self.url = http_sim.url + self.PREFIX
        self.replies = []
        self.matches = []
        for route, rows in (("/DOrderReply", lambda: self.replies), ("/DMatchReply", lambda: self.matches)):
            http_sim.route("POST", self.PREFIX + route, self._answer(rows))

    def override(self, route, handler):
        self.sim.route("POST", self.PREFIX + route, handler)

    def requests(self, route):
        return self.sim.requests_to(self.PREFIX + route, "POST")

    @staticmethod
    def _answer(rows):
        def handler(request):
            if request.json() != "":
                return Reply(status=400, body="body must be the JSON empty text")
            investor = request.query.get("investorNo", [""])[0]
            return Reply(json=[row for row in rows() if row.get("investoracno") == investor])
        return handler
