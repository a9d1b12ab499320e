"""Orders encoded and replies/fills parsed per second: the compiled OrderCodec
against a plain-Python codec doing the same work (same records, same
conversions, same frame builder), in the same run.

Run: PYTHONPATH=<build>/pkg python bench/ordercodec.py [orders-per-round]"""
import pathlib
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


def append_reply_marks(record, kind, error_reply_mark):
    if kind == "0":
        record.rawstatus += "2"
    elif kind in ("4", "5", "m"):
        record.rawstatus += "3"
        if "2" not in record.rawstatus:
            record.rawstatus += "E"
    elif kind == "8" and error_reply_mark:
        record.rawstatus += "5"


class PySend200:
    def __init__(self):
        for name in MESSAGE_FIELDS:
            setattr(self, name, "")
        self.price = self.orderqty = 0
        self.odrsrc, self.order_src, self.infor_src, self.id, self.aeflag = "s", "A", "999", "N", "0"


class PyResponse300:
    def __init__(self, data):
        if not isinstance(data, list):
            raise TypeError("data must be a list")
        for index, name in enumerate(REPLY_FIELDS):
            item = data[index]
            if name == "price":
                item = Common.parse_float(item)
            elif name in REPLY_NUMBERS:
                item = Common.parse_number(item)
            elif name == "oriseq":
                item = item.strip()
            setattr(self, name, item)


class PyResponse301:
    def __init__(self, data):
        if not isinstance(data, list):
            raise TypeError("data must be a list")
        for index, name in enumerate(FILL_FIELDS):
            item = data[index]
            if name.startswith("matchprice"):
                item = Common.parse_float(item)
            elif name in FILL_NUMBERS:
                item = Common.parse_number(item)
            setattr(self, name, item)


def now(pattern):
    return time.strftime(pattern, time.localtime())


class PyCodec:
    """The same rules written as ordinary Python."""

    def __init__(self):
        self._SeqData, self._NewSeqData, self._ordernoData, self._matchData, self._NetWorkidData = {}, {}, {}, {}, {}
        self._order_current_serial = 0
        self._lock = threading.Lock()
        self._beginseq = ""

    def getseq(self):
        with self._lock:
            self._order_current_serial += 1
            return f"{self._beginseq}{self._order_current_serial:04d}"

    @staticmethod
    def convert_to_bytes(obj):
        out = []
        for name in MESSAGE_FIELDS:
            value = getattr(obj, name)
            text = value if isinstance(value, str) else str(value)
            if "\x01" in text:
                raise ValueError(f"order field {name} holds the field separator byte 0x01")
            out.append(text.encode())
        return b"\x01".join(out) + b"\x01"

    @staticmethod
    def convert_to_str(obj):
        return "".join(f"{getattr(obj, name)} " for name in SIGNED)

    def order_send(self, obj):
        seq = self.getseq()
        kind = obj.exectype
        record = self._ordernoData[obj.orderno] if kind in ("4", "5", "m", "M") else None
        msg, oridata = ServiceSpec.msg(ServiceSpec.HOMEDESK_ORDER, seq.encode(), self.convert_to_bytes(obj))
        with self._lock:
            if kind == "0":
                record = DOrderReply()
                record.seq, record.ordertime, record.mdate = seq, now("%H:%M:%S"), now("%Y-%m-%d %H:%M:%S")
                for name in ("orderno", "productkind", "brokerid", "investoracno", "subact", "productid", "bs",
                             "ordertype", "price", "orderqty", "ordercondition", "opencloseflag"):
                    setattr(record, name, getattr(obj, name))
                record.matchqty = record.nomatchqty = record.delqty = 0
                record.statuscode, record.orderstatus = "STAR", "委託中"
                record.ae, record.odrmedia, record.order_src = obj.ae, obj.odrmedia, obj.order_src
                record.tradedate = now("%Y%m%d")
                record.op, record.aeflag, record.loginid, record.note = obj.op, obj.aeflag, obj.loginid, obj.note
                record.rawstatus = "1"
                self._SeqData[seq] = record
            elif record is not None:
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
            d = obj.befsqty - obj.leavesqty if kind in ("4", "5") else 0
            if record is not None:
                early = "e" in record.rawstatus
                if kind in ("4", "5"):
                    if record.orderqty > 0:
                        if (record.orderqty - record.matchqty) - (record.delqty + d) >= 0:
                            record.delqty += d
                        record.nomatchqty = record.orderqty - record.matchqty - record.delqty
                    else:
                        record.delqty += d
                elif kind == "0" and not early:
                    record.nomatchqty = obj.leavesqty
                if record.statuscode != "9948":
                    pair = self._early_status(record, kind, condition) if early else self._status(record, obj)
                    if pair:
                        record.orderstatus, record.statuscode = pair
                    append_reply_marks(record, kind, error_reply_mark=True)
                if kind == "0":
                    if obj.orinetworkid != "":
                        self._NetWorkidData[obj.orinetworkid] = record
                    self._ordernoData[obj.orderno] = record
            else:
                record = DOrderReply()
                for name in ("productkind", "brokerid", "investoracno", "subact", "productid", "bs"):
                    setattr(record, name, getattr(obj, name))
                record.seq = seq
                if kind != "8":
                    record.nomatchqty = obj.leavesqty
                    record.delqty = record.delqty + d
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
            for name in ("ordertype", "ordercondition", "orderqty", "price", "ae", "odrsrc", "odrmedia", "order_src",
                         "tradedate", "op", "aeflag", "loginid"):
                setattr(record, name, getattr(obj, name))
            record.mdate = now("%Y-%m-%d %H:%M:%S")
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
            match = DMatchReply()
            for name in ("brokerid", "investoracno", "networkid", "matchtime", "orderno", "subact", "productkind",
                         "productid", "bs", "matchprice", "matchqty"):
                setattr(match, name, getattr(obj, name))
            match.matchseq, match.matchpricefoot1, match.matchpricefoot2 = obj.execid, obj.matchprice1, obj.matchprice2
            match.mdate = now("%Y-%m-%d %H:%M:%S")
            key = seq.strip()
            record = self._SeqData.get(key) if key else None
            if record is None:
                record = self._ordernoData.get(obj.orderno)
            if record is not None:
                record.orderno, record.tradedate = obj.orderno, obj.tradedate
                if not record.seq:
                    record.seq = seq
                record.mdate = now("%Y-%m-%d %H:%M:%S")
                record.networkid = obj.networkid
                if obj.exectype != "8":
                    record.matchqty += obj.matchqty
                    if record.orderqty > 0:
                        record.nomatchqty = max(record.orderqty - record.matchqty - record.delqty, 0)
                if record.statuscode != "9948" and obj.exectype in ("1", "2"):
                    partly = record.orderqty > 0 and record.nomatchqty > 0
                    record.orderstatus, record.statuscode = ("部份成交", "0003") if partly else ("完全成交", "0004")
                record.rawstatus += "4"
                if "2" not in record.rawstatus:
                    record.rawstatus += "e"
            else:
                record = DOrderReply()
                for name in ("networkid", "orderno", "productkind", "brokerid", "investoracno", "subact", "productid",
                             "bs"):
                    setattr(record, name, getattr(obj, name))
                record.price, record.seq, record.mdate = obj.matchprice, seq, now("%Y-%m-%d %H:%M:%S")
                if obj.exectype != "8":
                    record.nomatchqty, record.matchqty = obj.leavesqty, obj.cumqty
                record.rawstatus += "4"
                if "2" not in record.rawstatus:
                    record.rawstatus += "E"
                if key:
                    self._SeqData[key] = record
                if obj.networkid:
                    self._NetWorkidData[obj.networkid] = record
                self._ordernoData[obj.orderno] = record
            self._matchData[obj.execid] = match
            return record, match


def fields(names, **values):
    return [values.get(n, "0" if "qty" in n or "price" in n else "x") for n in names]


def send_orders(codec, send_type, count):
    for i in range(count):
        send = send_type()
        send.exectype, send.productkind, send.brokerid, send.investoracno = "0", "1", "F002000", "1234567"
        send.productid, send.bs, send.ordertype, send.price, send.orderqty = "TXFA4", "B", "L", 17500, 5
        send.ordercondition, send.opencloseflag, send.loginid = "R", "0", "A123456789"
        codec.order_send(send)


def run(codec_type, send_type, reply_type, fill_type, count):
    """Seconds for: count orders sent, their new-order replies, one fill each."""
    codec = codec_type()
    codec._beginseq = "ABCDE"
    started = time.perf_counter()
    send_orders(codec, send_type, count)
    sent = time.perf_counter()
    seqs = list(codec._SeqData)
    replies = [fields(REPLY_FIELDS, exectype="0", orderno=f"N{i}", oriseq=s, leavesqty="5", orderqty="5",
                      price="17500", ordercondition="R") for i, s in enumerate(seqs)]
    fills = [fields(FILL_FIELDS, exectype="1", orderno=f"N{i}", execid=f"E{i}", matchqty="2", matchprice="17500")
             for i in range(len(seqs))]
    before_replies = time.perf_counter()
    for seq, data in zip(seqs, replies):
        codec.parse_reply(reply_type(data), seq)
    replied = time.perf_counter()
    for data in fills:
        codec.parse_match(fill_type(data), "")
    filled = time.perf_counter()
    last = codec._ordernoData[f"N{count - 1}"]
    if (last.statuscode, last.matchqty, last.nomatchqty, last.rawstatus) != ("0003", 2, 3, "124"):
        raise RuntimeError(f"{codec_type.__name__} ended in the wrong state: {last}")
    return sent - started, replied - before_replies, filled - replied


def best(codec_type, send_type, reply_type, fill_type, count, rounds=3):
    results = [run(codec_type, send_type, reply_type, fill_type, count) for _ in range(rounds)]
    return [count / min(r[i] for r in results) for i in range(3)]


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
    compiled = best(OrderCodec, OrderCodec.Send200, OrderCodec.Response300, OrderCodec.Response301, count)
    python = best(PyCodec, PySend200, PyResponse300, PyResponse301, count)
    for label, fast, slow in zip(("orders encoded", "replies parsed", "fills parsed"), compiled, python):
        print(f"{label:15s} {fast:12,.0f}/s compiled  {slow:12,.0f}/s plain Python  ratio {fast / slow:5.2f}x")


if __name__ == "__main__":
    main()
