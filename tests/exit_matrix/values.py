"""The arguments a cell's calls are given: an ordinary value per parameter name, and the same value
made to wait (its hooks sleep) for the waiting run."""
import dataclasses
import datetime
import threading
import time

from korvane.core.tcpspec import EquityFeedSpec, QuoteSpec
from korvane.quote.overseasrecs import FContract
from korvane.trade.homerecs import DOrderObject, DReplaceObject
from korvane.trade.ordercodec import OrderCodec
from sim import ledger, webapi

DATE = datetime.datetime(2024, 1, 2, 9, 0)
# The signing certificate, set by the cell's program from its command line.
CERTIFICATE = {"path": "", "password": ""}
# Parameters that name a file: a path object when waiting, since a text is used as it is.
PATHS = {"pfx_path", "pfx_file", "ca_path"}
PASSWORDS = {"pfx_password", "ca_password"}

# Ordinary values by parameter name; a parameter with a default is given one only where it is named here.
ORDINARY = {
    "action": "3", "actno": "1234567", "alive": QuoteSpec.alive("API"), "alive_interval": 10.0,
    "begin_match_time": "080000", "begin_order_time": "080000", "body": b"body", "bs1": "B", "bs2": "S",
    "call_put": "", "callput1": "", "callput2": "", "code": "9", "comno1": "TXF", "comno2": "TXF",
    "comym1": "202501", "comym2": "202502", "count": 5, "cp": "F", "currency": "TWD", "data": {"a": "1"},
    "detached": False, "directory": "logs", "display_denominator": 4, "display_multiply": 1, "encode": "0",
    "end_match_time": "235959", "end_order_time": "235959", "enddate": DATE + datetime.timedelta(days=1),
    "error": "failed", "errormessage": "", "exchange": "CME", "format": "0", "frame": b"AB\x00\x05hello",
    "fucntion": "T001", "function": "0", "groupid": "", "hash_algorithm": "SHA256", "head": QuoteSpec.HEAD_QUERY,
    "header_length": 4, "heads": (QuoteSpec.HEAD_REAL, QuoteSpec.HEAD_QUERY), "host": "127.0.0.1",
    "index": "TXF", "interval": "D", "isok": True, "item": "2330", "key_length": 2048, "kind": "1", "length": 0,
    "log_file_name": "cell.txt", "message": "refused", "month": "202501", "network_id_end": "",
    "network_id_start": "", "num_of_query": 10, "ok": True, "params": {"a": "1"}, "password": webapi.PASSWORD,
    "path": "/a", "plaintext": "text", "port": 9, "product": "TXF", "productid": "TXFA4", "productkind": "1",
    "qty1": 1, "qty2": 1, "request": {"a": "1"}, "return_code": "0", "returnCode": "0", "returncode": "0",
    "route": "", "row": {"name": "A", "ip": "127.0.0.1", "port": 9}, "seq": "1", "servername": "A",
    "signid": webapi.USERID, "sort": "", "spare1": "", "spare2": "", "spare3": "", "spare4": "", "spare5": "",
    "spare6": "", "startdate": DATE, "statuscode": 200, "strike": "", "strike_price": "", "strikeprice1": "",
    "strikeprice2": "", "subject": {"CN": "cell"}, "symbol": "ES", "systemcode": "API", "text": "text",
    "timeout": 1, "token": "", "trader": "", "type": "F", "url": "http://127.0.0.1:9", "userid": webapi.USERID,
    "value": "15", "version_str": "1.0.0", "window": 60, "write_timeout": 10.0, "ym": "202512",
}


def _order_message():
    send = OrderCodec.Send200()
    send.exectype, send.productid, send.investoracno = "0", "TXFA4", "1234567"
    return send


def _fields(kind):
    import test_ordercodec  # pytest with it: only for the cells that need it
    return test_ordercodec.field_list(getattr(test_ordercodec, kind), orderno="A0001", execid="X1")


# Where one name means different things, by "Class.operation.parameter" (a constructor's operation is
# "__init__"); a callable is called for each value.
BY_OPERATION = {
    "HomeDesk.order.obj": lambda: DOrderObject(actno="1234567", productid="TXFF5", bs="B", ordertype="L",
                                               price=21730, orderqty=2, ordercondition="R", opencloseflag="0"),
    "HomeDesk.replace_order.obj": lambda: DReplaceObject(replacetype="4", orderno="A0001", actno="1234567",
                                                         orderqty=1),
    "OrderCodec.order_send.obj": _order_message,
    "OrderCodec.convert_to_bytes.obj": _order_message,
    "OrderCodec.convert_to_str.obj": _order_message,
    "OrderCodec.parse_reply.obj": lambda: OrderCodec.Response300(_fields("REPLY_FIELDS")),
    "OrderCodec.parse_match.obj": lambda: OrderCodec.Response301(_fields("FILL_FIELDS")),
    "OrderCodec.Response300.__init__.data": lambda: _fields("REPLY_FIELDS"),
    "OrderCodec.Response301.__init__.data": lambda: _fields("FILL_FIELDS"),
    "EquityFeedSpec.data.head": EquityFeedSpec.HEAD_QUERY,
    "QuoteSpec.overseasrecs.head": QuoteSpec.FHEAD_QUERY,
    "FrameSocket.sendall.data": QuoteSpec.alive("API"),
    "TCPClient.sendall.data": QuoteSpec.alive("API"),
    # Records made from a row the services send.
    "account.__init__.data": lambda: webapi.accounts_rows()[0],
    "UserSettings.__init__.data": lambda: webapi.login_answer("http://127.0.0.1:9"),
    "EXCHANGE.__init__.data": webapi.EXCHANGES[0],
    "ForeignProduct.__init__.data": webapi.FOREIGN_PRODUCTS[0],
    "HomeInstrument.__init__.data": webapi.PRODUCTS[0],
    "K56.__init__.data": webapi.PRODUCTS[0],
    "HomeSeries.__init__.data": webapi.FUTURES["TXF"][0],
    "K54.__init__.data": webapi.FUTURES["TXF"][0],
    "OverseasSeries.__init__.data": webapi.TICKERS[0],
    "TICKERLISTING.__init__.data": webapi.TICKERS[0],
    "DMargin.__init__.data": ledger.domestic_margin_row,
    "DPosition.__init__.data": ledger.domestic_position_row,
    "DUnliquidation.__init__.data": ledger.domestic_unliquidation_row,
    "FMargin.__init__.data": ledger.foreign_margin_row,
    "FPosition.__init__.data": ledger.foreign_position_row,
    "FUnliquidation.__init__.data": ledger.foreign_unliquidation_row,
}


def ordinary(operation, name):
    """The ordinary value of a parameter, or KeyError."""
    value = BY_OPERATION.get(f"{operation}.{name}")
    if value is not None:
        return value() if callable(value) else value
    if name in PATHS:
        return CERTIFICATE["path"]
    if name in PASSWORDS:
        return CERTIFICATE["password"]
    return ORDINARY[name]


def record_texts(cls, names):
    """A quote record's positional arguments, by its positional parameters: one blank text per field
    received (a foreign record's contract values first, its values after the kind code)."""
    texts = ["" for field in dataclasses.fields(cls) if field.type is not list]
    if names == ("contract", "data"):
        return [FContract("CME", "ES", "202512", "", "F", 1, 1), ["00", *texts[7:]]]
    return [texts]


# Set on a thread while it is inside a call: a hook sleeps only then, where the sleep lets the GIL
# go inside the library, and not as the program makes or drops its arguments.
INSIDE = threading.local()


def wait():
    if getattr(INSIDE, "call", False):
        time.sleep(0.001)


def _waiting_class(base, hooks):
    """A subclass of base whose hooks sleep before doing what base does, and whose finaliser sleeps."""
    def waiting_hook(name):
        def hook(self, *args):
            wait()
            return getattr(base, name)(self, *args)
        return hook

    namespace = {name: waiting_hook(name) for name in hooks}
    namespace["__del__"] = lambda self: wait()
    return type("Waiting" + base.__name__.capitalize(), (base,), namespace)


COMMON = ("__str__", "__repr__", "__eq__", "__ne__", "__hash__")
WaitingStr = _waiting_class(str, COMMON + ("__len__", "__iter__", "__getitem__", "__contains__"))
WaitingBytes = _waiting_class(bytes, COMMON + ("__len__", "__iter__", "__getitem__"))
WaitingInt = _waiting_class(int, COMMON + ("__bool__", "__index__", "__int__", "__float__", "__lt__", "__gt__"))
WaitingFloat = _waiting_class(float, COMMON + ("__bool__", "__int__", "__float__", "__lt__", "__gt__"))
WaitingDate = _waiting_class(datetime.datetime, COMMON + ("__sub__", "__rsub__", "__lt__", "__gt__"))
WaitingList = _waiting_class(list, ("__len__", "__iter__", "__getitem__", "__eq__"))
WaitingTuple = _waiting_class(tuple, ("__len__", "__iter__", "__getitem__", "__eq__", "__hash__"))


class Garbage:
    """Left by each call of the waiting run: it holds itself, so only a collection frees it, at
    whatever allocation starts one (up to 3.11 inside the library's too), and its finaliser sleeps."""

    def __init__(self):
        self.cycle = self

    def __del__(self):
        wait()


class WaitingPath:
    """A file's path whose __fspath__, __str__ and finaliser sleep."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        wait()
        return self.path

    def __str__(self):
        wait()
        return self.path

    def __del__(self):
        wait()


def _waiting_object(value):
    """An object whose every public attribute of value is a property that sleeps and answers that
    attribute made to wait, as a program's own record or settings object may read slowly."""
    names = [name for name in dir(value) if not name.startswith("_") and not callable(getattr(value, name))]

    def reader(name):
        def read(self):
            wait()
            return waiting(getattr(value, name))
        return property(read)

    namespace = {name: reader(name) for name in names}
    namespace["__del__"] = lambda self: wait()
    return type("Waiting" + type(value).__name__, (), namespace)()


# By exact type: a bool becomes a waiting int (bool takes no subclass).
_BY_TYPE = {
    bool: WaitingInt, str: WaitingStr, bytes: WaitingBytes, int: WaitingInt, float: WaitingFloat,
    datetime.datetime: lambda value: WaitingDate(*value.timetuple()[:6]),
    list: lambda value: WaitingList(map(waiting, value)),
    tuple: lambda value: WaitingTuple(map(waiting, value)),
    # A plain dict, as the library takes only exact ones: its keys' __hash__ and __eq__ run on look-ups.
    dict: lambda value: {waiting(key): waiting(item) for key, item in value.items()},
}


def waiting(value, name=""):
    """value made to wait: of a subclass of its type where one can be made, else an object that
    answers alike."""
    if value is None:
        return None
    if name in PATHS:
        return WaitingPath(value)
    make = _BY_TYPE.get(type(value))
    return make(value) if make else _waiting_object(value)
