"""Orders encoded and replies/fills parsed per second: the compiled OrderCodec
against the best plain-Python codec doing the same work in the same run (the
same rules, the same frame builder; its records are __slots__ data classes
built in one call, its time texts made once per second).

Run: PYTHONPATH=<build>/pkg python bench/ordercodec.py [orders-per-round]"""
import dataclasses
import gc
import operator
import pathlib
import re
import statistics
import sys
import threading
import time

from korvane.core.common import Common
from korvane.core.tcpclient import ServiceSpec
from korvane.trade.homerecs import DMatchReply, DOrderReply
from korvane.trade.ordercodec import OrderCodec

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from sim.homedesk import FILL_FIELDS, MESSAGE_FIELDS, REPLY_FIELDS  # noqa: E402

SIGNED = [f for f in MESSAGE_FIELDS if f not in ("oridata", "signdata")]
REPLY_NUMBERS = {"orderqty", "befsqty", "leavesqty"}
FILL_NUMBERS = {"matchqty", "befsqty", "leavesqty", "cumqty", "matchqty1", "matchqty2"}


def count(quantity, name):
    if quantity < 0:
        raise ValueError(f"quantity {name} is negative: {quantity}")
    return quantity


def taken_off(obj):
    before, left = count(obj.befsqty, "befsqty"), count(obj.leavesqty, "leavesqty")
    if before < left:
        raise ValueError(f"befsqty {before} is below leavesqty {left}")
    return before - left


def append_reply_marks(record, kind, error_reply_mark):
    if kind == "0":
        record.rawstatus += "2"
    elif kind in ("4", "5", "m"):
        record.rawstatus += "3"
        if "2" not in record.rawstatus:
            record.rawstatus += "E"
    elif kind == "8" and error_reply_mark:
        record.rawstatus += "5"


FILL_MARKS = re.compile(r"4E(4e)*")


def made_by_fills(record):
    """A record made by a fill of an order the codec did not know, given fills alone since."""
    return (isinstance(record.rawstatus, str) and FILL_MARKS.fullmatch(record.rawstatus) is not None
            and isinstance(record.matchqty, int) and record.matchqty >= 0)


def filled_before(fill):
    """What the broker had filled of the order before `fill`, 0 when the fill tells nothing sound."""
    whole = all(isinstance(q, int) and q >= 0 for q in (fill.matchqty, fill.cumqty))
    return max(fill.cumqty - fill.matchqty, 0) if fill.exectype != "8" and whole else 0


def take_over(record, apart, earlier):
    """The fills `apart` learned, applied to their order as if they had found it, less what the
    order counted before apart's first fill (`earlier`, which that fill's cumqty included)."""
    record.matchqty += apart.matchqty - max(0, min(record.matchqty, earlier, apart.matchqty))
    if record.orderqty > 0:
        record.nomatchqty = max(record.orderqty - record.matchqty - record.delqty, 0)
    if record.statuscode != "9948":
        partly = record.orderqty > 0 and record.nomatchqty > 0
        record.orderstatus, record.statuscode = ("部份成交", "0003") if partly else ("完全成交", "0004")
    record.rawstatus += "4e" * apart.rawstatus.count("4")


def slots_record(name, names, defaults):
    """A __slots__ data class with every field defaulted as `defaults` gives."""
    return dataclasses.make_dataclass(name, [(n, object, dataclasses.field(default=defaults(n))) for n in names],
                                      slots=True)


PySend200 = slots_record("PySend200", MESSAGE_FIELDS, lambda n: dict(
    price=0, orderqty=0, odrsrc="s", order_src="A", infor_src="999", id="N", aeflag="0").get(n, ""))
PyOrderReply = slots_record("PyOrderReply", [f.name for f in dataclasses.fields(DOrderReply)],
                            lambda n: {f.name: f.default for f in dataclasses.fields(DOrderReply)}[n])
PyMatchReply = slots_record("PyMatchReply", [f.name for f in dataclasses.fields(DMatchReply)],
                            lambda n: {f.name: f.default for f in dataclasses.fields(DMatchReply)}[n])
PyResponse300 = slots_record("PyResponse300", REPLY_FIELDS, lambda n: None)
PyResponse301 = slots_record("PyResponse301", FILL_FIELDS, lambda n: None)


def list_reader(name, record, names, conversion):
    """`name(data)`: the record from a field list in one call, each item
    converted as written out by hand (the source is made here only to save
    writing 36 items twice)."""
    items = ", ".join(conversion(n).format(f"data[{i}]") for i, n in enumerate(names))
    source = (f"def {name}(data):\n"
              f"    if type(data) is not list:\n"
              f"        raise TypeError('data must be a list')\n"
              f"    return record({items})\n")
    scope = {"record": record, "parse_float": Common.parse_float, "parse_number": Common.parse_number}
    exec(source, scope)
    return scope[name]


py_response300 = list_reader("py_response300", PyResponse300, REPLY_FIELDS, lambda n: (
    "parse_float({})" if n == "price" else "parse_number({})" if n in REPLY_NUMBERS
    else "{}.strip()" if n == "oriseq" else "{}"))
py_response301 = list_reader("py_response301", PyResponse301, FILL_FIELDS, lambda n: (
    "parse_float({})" if n.startswith("matchprice") else "parse_number({})" if n in FILL_NUMBERS else "{}"))


class Clock:
    """The three time texts, made once per second."""

    def __init__(self):
        self.second = None

    def now(self):
        second = int(time.time())
        if second != self.second:
            local = time.localtime(second)
            self.texts = (time.strftime("%H:%M:%S", local), time.strftime("%Y-%m-%d %H:%M:%S", local),
                          time.strftime("%Y%m%d", local))
            self.second = second
        return self.texts


MESSAGE_VALUES = operator.attrgetter(*MESSAGE_FIELDS)
SIGNED_VALUES = operator.attrgetter(*SIGNED)


class PyCodec:
    """The same rules written as ordinary Python."""

    def __init__(self):
        self._SeqData, self._NewSeqData, self._ordernoData, self._matchData, self._NetWorkidData = {}, {}, {}, {}, {}
        self._filled_before = {}
        # id -> the record whose new-order reply was applied, where its marks no longer show it
        self._answered = {}
        self._order_current_serial = 0
        self._lock = threading.Lock()
        self._beginseq = ""
        self._clock = Clock()

    def getseq(self):
        with self._lock:
            self._order_current_serial += 1
            return f"{self._beginseq}{self._order_current_serial:04d}"

    @staticmethod
    def convert_to_bytes(obj):
        body = "\x01".join(map(str, MESSAGE_VALUES(obj))) + "\x01"
        if body.count("\x01") != len(MESSAGE_FIELDS):
            raise ValueError("an order field holds the field separator byte 0x01")
        return body.encode()

    @staticmethod
    def convert_to_str(obj):
        return " ".join(map(str, SIGNED_VALUES(obj))) + " "

    def order_send(self, obj):
        with self._lock:
            self._order_current_serial += 1
            seq = f"{self._beginseq}{self._order_current_serial:04d}"
            kind = obj.exectype
            record = self._ordernoData[obj.orderno] if kind in ("4", "5", "m", "M") else None
            msg, oridata = ServiceSpec.msg(ServiceSpec.HOMEDESK_ORDER, seq.encode(), self.convert_to_bytes(obj))
            if kind == "0":
                ordertime, mdate, tradedate = self._clock.now()
                self._SeqData[seq] = PyOrderReply(
                    obj.brokerid, obj.investoracno, "", ordertime, obj.orderno, obj.subact, obj.productkind,
                    obj.productid, obj.bs, obj.ordertype, obj.price, obj.orderqty, 0, 0, 0, obj.ordercondition,
                    obj.opencloseflag, obj.ae, "", obj.odrmedia, obj.order_src, tradedate, obj.note, obj.op,
                    obj.aeflag, obj.loginid, mdate, "委託中", "STAR", seq, "1")
            elif record is not None:
                if kind in ("4", "m", "M") and "2" in record.rawstatus:
                    self._answered[id(record)] = record  # the marks set back below showed the reply
                if kind == "4":
                    record.rawstatus, record.statuscode, record.orderstatus = "1", "0002", "取消中"
                elif kind == "5":
                    record.statuscode, record.orderstatus = "STAR", "減量中"
                else:
                    record.rawstatus = "1"
                    record.ordertype, record.ordercondition, record.price = obj.ordertype, obj.ordercondition, obj.price
                    record.statuscode, record.orderstatus = "0006", "改價中"
                record.note = obj.note
                self._NewSeqData[seq] = record
        return seq, msg, oridata

    def parse_reply(self, obj, seq):
        with self._lock:
            record = self._SeqData.get(obj.oriseq) if obj.oriseq != "" else None
            if record is None:
                record = self._ordernoData.get(obj.orderno)
            kind, condition = obj.exectype, obj.ordercondition
            if record is not None:
                if kind == "0" and ("2" in record.rawstatus or "3" in record.rawstatus
                                    or self._answered.get(id(record)) is record):
                    return record  # told again: changes nothing
                apart = self._ordernoData.get(obj.orderno) if kind == "0" else None
                taken = apart is not None and apart is not record and made_by_fills(apart)
                if taken:
                    take_over(record, apart, self._filled_before.get(obj.orderno, 0))
                early = "e" in record.rawstatus
                if (kind == "0" and not taken and made_by_fills(record) and isinstance(obj.orderqty, int)
                        and obj.orderqty > 0):
                    # a record fills made learns its order's quantity: they came before the reply
                    record.orderqty = obj.orderqty
                    record.nomatchqty = max(obj.orderqty - record.matchqty - record.delqty, 0)
                    early = True
                if kind in ("4", "5"):
                    d = taken_off(obj)
                    if record.orderqty > 0:
                        if (record.orderqty - record.matchqty) - (record.delqty + d) >= 0:
                            record.delqty += d
                        record.nomatchqty = record.orderqty - record.matchqty - record.delqty
                    else:
                        record.delqty += d
                elif kind == "0" and not early:
                    record.nomatchqty = count(obj.leavesqty, "leavesqty")
                if record.statuscode != "9948":
                    pair = self._early_status(record, kind, condition) if early else self._status(record, obj)
                    if pair:
                        record.orderstatus, record.statuscode = pair
                    append_reply_marks(record, kind, error_reply_mark=True)
                if kind == "0":
                    if obj.orinetworkid != "":
                        self._NetWorkidData[obj.orinetworkid] = record
                    self._ordernoData[obj.orderno] = record
                    if taken:
                        self._filled_before.pop(obj.orderno, None)
                    if record.statuscode == "9948":
                        self._answered[id(record)] = record  # a held status froze the marks
            else:
                record = PyOrderReply(productkind=obj.productkind, brokerid=obj.brokerid,
                                      investoracno=obj.investoracno, subact=obj.subact, productid=obj.productid,
                                      bs=obj.bs, seq=seq)
                if kind != "8":
                    record.nomatchqty = count(obj.leavesqty, "leavesqty")
                    record.delqty = record.delqty + (taken_off(obj) if kind in ("4", "5") else 0)
                pair = self._untracked_status(record, obj)
                if pair:
                    record.orderstatus, record.statuscode = pair
                append_reply_marks(record, kind, error_reply_mark=False)
                key = seq.strip()
                if key:
                    self._SeqData[key] = record
                if obj.orinetworkid != "":
                    self._NetWorkidData[obj.orinetworkid] = record
                self._ordernoData[obj.orderno] = record
            record.orderno, record.ordertime, record.networkid = obj.orderno, obj.ordertime, obj.networkid
            record.opencloseflag = obj.opencloseflag.strip()
            record.ordertype, record.ordercondition, record.orderqty, record.price = (
                obj.ordertype, obj.ordercondition, obj.orderqty, obj.price)
            record.ae, record.odrsrc, record.odrmedia, record.order_src = obj.ae, obj.odrsrc, obj.odrmedia, obj.order_src
            record.tradedate, record.op, record.aeflag, record.loginid = obj.tradedate, obj.op, obj.aeflag, obj.loginid
            record.mdate = self._clock.now()[1]
            return record

    @staticmethod
    def _status(record, obj):
        kind = obj.exectype
        if kind == "0":
            return "委託成功", "0000"
        if kind == "4":
            return "刪單成功", "0002"
        if kind == "5":
            if record.matchqty > 0:
                return ("減量成功", "0001") if obj.ordercondition == "R" else ("刪單成功", "0002")
            return ("刪單成功", "0002") if record.nomatchqty == 0 else ("減量成功", "0001")
        if kind == "m":
            if record.matchqty > 0:
                return ("改價成功", "0006") if record.orderqty - record.matchqty > 0 else ("完全成交", "0004")
            return "改價成功", "0006"
        if kind == "8":
            return obj.orderstatus, obj.statuscode
        return None

    @staticmethod
    def _early_status(record, kind, condition):
        open_ = record.orderqty - record.matchqty
        if kind == "0" and condition == "R":
            if record.matchqty > 0:
                return ("部份成交", "0003") if open_ > 0 else ("完全成交", "0004")
            return ("委託成功", "0000") if record.delqty == 0 else None
        if kind == "0" and condition in ("I", "F"):
            if record.matchqty > 0:
                return ("刪單成功", "0002") if open_ > 0 else ("完全成交", "0004")
            return "刪單成功", "0002"
        if kind == "4" and condition in ("I", "F"):
            return "刪單成功", "0002"
        if kind == "m" and condition in ("I", "F"):
            return ("完全成交", "0004") if open_ == 0 else ("刪單成功", "0002")
        if kind == "m" and condition == "R":
            return ("完全成交", "0004") if record.matchqty > 0 and open_ == 0 else ("改價成功", "0006")
        return None

    @staticmethod
    def _untracked_status(record, obj):
        kind = obj.exectype
        if kind == "0":
            return "委託成功", "0000"
        if kind in ("4", "5", "m") and record.matchqty > 0 and record.orderqty - record.matchqty > 0:
            return "部份成交", "0003"
        if kind in ("4", "5") and record.matchqty > 0:
            return "完全成交", "0004"
        if kind == "4":
            return "刪單成功", "0002"
        if kind == "5":
            return "減量成功", "0001"
        if kind == "m":
            return "改價成功", "0006"
        if kind == "8":
            return obj.orderstatus, obj.statuscode
        return None

    def parse_match(self, obj, seq):
        with self._lock:
            if obj.execid.strip() and self._matchData.get(obj.execid):
                return None
            mdate = self._clock.now()[1]
            match = PyMatchReply(obj.brokerid, obj.investoracno, obj.networkid, obj.matchtime, obj.orderno, obj.subact,
                                 obj.productkind, obj.productid, obj.bs, obj.matchprice, obj.matchqty, obj.execid,
                                 obj.matchprice1, obj.matchprice2, "", mdate)
            key = seq.strip()
            record = self._SeqData.get(key) if key else None
            if record is None:
                record = self._ordernoData.get(obj.orderno)
            if record is not None:
                matchqty = count(obj.matchqty, "matchqty") if obj.exectype != "8" else 0
                record.orderno, record.tradedate = obj.orderno, obj.tradedate
                if not record.seq:
                    record.seq = seq
                record.mdate = mdate
                record.networkid = obj.networkid
                if obj.exectype != "8":
                    record.matchqty += matchqty
                    if record.orderqty > 0:
                        record.nomatchqty = max(record.orderqty - record.matchqty - record.delqty, 0)
                if record.statuscode != "9948" and obj.exectype in ("1", "2"):
                    partly = record.orderqty > 0 and record.nomatchqty > 0
                    record.orderstatus, record.statuscode = ("部份成交", "0003") if partly else ("完全成交", "0004")
                record.rawstatus += "4"
                if "2" not in record.rawstatus:
                    record.rawstatus += "e"
            else:
                exact = obj.exectype != "8"
                record = PyOrderReply(
                    networkid=obj.networkid, orderno=obj.orderno, productkind=obj.productkind, brokerid=obj.brokerid,
                    investoracno=obj.investoracno, subact=obj.subact, productid=obj.productid, bs=obj.bs,
                    price=obj.matchprice, seq=seq, mdate=mdate, nomatchqty=count(obj.leavesqty, "leavesqty") if exact else 0,
                    matchqty=count(obj.cumqty, "cumqty") if exact else 0, rawstatus="4E")
                if key:
                    self._SeqData[key] = record
                if obj.networkid:
                    self._NetWorkidData[obj.networkid] = record
                self._ordernoData[obj.orderno] = record
                earlier = filled_before(obj)
                if earlier:
                    self._filled_before[obj.orderno] = earlier
                else:
                    self._filled_before.pop(obj.orderno, None)
            self._matchData[obj.execid] = match
            return record, match


def fields(names, **values):
    return [values.get(n, "0" if "qty" in n or "price" in n else "x") for n in names]


def send_orders(codec, send_type, count):
    for i in range(count):
        codec.order_send(send_type(exectype="0", productkind="1", brokerid="F002000", investoracno="1234567",
                                   productid="TXFA4", bs="B", ordertype="L", price=17500, orderqty=5,
                                   ordercondition="R", opencloseflag="0", loginid="A123456789"))


class Floor:
    """The loops alone: each message made as a dict or tuple and handed to a
    method that does nothing (a figure of the harness, not of any codec)."""

    def __init__(self):
        self._SeqData = {}
        self._ordernoData = {}
        self._beginseq = ""

    def order_send(self, obj):
        self._SeqData[len(self._SeqData)] = None

    def parse_reply(self, obj, seq):
        pass

    def parse_match(self, obj, seq):
        pass


def run(codec_type, send_type, reply_type, fill_type, count):
    """Seconds for: count orders sent, their new-order replies, one fill each."""
    codec = codec_type()
    codec._beginseq = "ABCDE"
    started = time.perf_counter()
    send_orders(codec, send_type, count)
    sent = time.perf_counter()
    seqs = list(codec._SeqData)
    replies = [fields(REPLY_FIELDS, exectype="0", orderno=f"N{i}", oriseq=str(s), leavesqty="5", orderqty="5",
                      price="17500", ordercondition="R") for i, s in enumerate(seqs)]
    fills = [fields(FILL_FIELDS, exectype="1", orderno=f"N{i}", execid=f"E{i}", matchqty="2", matchprice="17500")
             for i in range(len(seqs))]
    # The prepared frames stay out of the collector's way: it then sees only
    # what the codec makes.
    gc.collect()
    gc.freeze()
    before_replies = time.perf_counter()
    for seq, data in zip(seqs, replies):
        codec.parse_reply(reply_type(data), seq)
    replied = time.perf_counter()
    # The young generations are collected between the timed loops: the tables
    # the replies filled reach the old generation there, as a program's other
    # allocations would long since have taken them, and not inside the fills'
    # loop (the compiled replies allocate nothing that lasts, so no collection
    # runs during them and their tables are still young when the fills start).
    gc.collect(1)
    filled_from = time.perf_counter()
    for data in fills:
        codec.parse_match(fill_type(data), "")
    filled = time.perf_counter()
    gc.unfreeze()
    if codec_type is not Floor:
        last = codec._ordernoData[f"N{count - 1}"]
        if (last.statuscode, last.matchqty, last.nomatchqty, last.rawstatus) != ("0003", 2, 3, "124"):
            raise RuntimeError(f"{codec_type.__name__} ended in the wrong state: {last}")
    return sent - started, replied - before_replies, filled - filled_from


def median_rates(sides, count, rounds=5):
    """Per side, the median rate of each kind of work over `rounds` rounds; the
    sides take turns within each round, so a change in the machine's load
    falls on all of them alike."""
    results = [[] for _ in sides]
    for _ in range(rounds):
        for taken, side in zip(results, sides):
            taken.append(run(*side, count))
    return [[count / statistics.median(r[i] for r in taken) for i in range(3)] for taken in results]


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    compiled, python, floor = median_rates([
        (OrderCodec, OrderCodec.Send200, OrderCodec.Response300, OrderCodec.Response301),
        (PyCodec, PySend200, py_response300, py_response301),
        (Floor, dict, tuple, tuple)], count)
    print(f"{count} orders a round, median of 5 rounds, the three sides in turn within each round. The floor is the same loop with a dict or tuple as the "
          "message and a method that does nothing: no codec work, only the loop's own cost.")
    for label, fast, slow, least in zip(("orders encoded", "replies parsed", "fills parsed"), compiled, python, floor):
        print(f"{label:15s} compiled {fast:10,.0f}/s  plain Python {slow:10,.0f}/s  ratio {fast / slow:5.2f}x   "
              f"floor {least:10,.0f}/s  compiled at {fast / least:4.0%} of the floor's rate")


if __name__ == "__main__":
    main()
