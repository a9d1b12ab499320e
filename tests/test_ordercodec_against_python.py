"""Order codec against the benchmark's plain-Python codec: random sequences of
orders, changes, replies, fills and order errors given to both; after every
step both return the same and hold the same records under the same keys."""
import dataclasses
import importlib.util
import pathlib
import random

from korvane.trade.homerecs import DMatchReply, DOrderReply
from korvane.trade.ordercodec import OrderCodec
from test_ordercodec import FILL_FIELDS, MESSAGE_FIELDS, REPLY_FIELDS, field_list


def load_bench():
    path = pathlib.Path(__file__).resolve().parent.parent / "bench" / "ordercodec.py"
    spec = importlib.util.spec_from_file_location("bench_ordercodec", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


bench = load_bench()

TABLES = ("_SeqData", "_NewSeqData", "_ordernoData", "_matchData", "_NetWorkidData")
ORDER_FIELDS = [f.name for f in dataclasses.fields(DOrderReply)]
MATCH_FIELDS = [f.name for f in dataclasses.fields(DMatchReply)]
# Read from the clock by each codec at its own moment; the frames give
# letters instead, so a value starting with a digit came from the clock.
CLOCK_FIELDS = {"mdate", "ordertime", "tradedate"}
ORDERNOS = ("N1", "N2", "N3", "N4")
# Small quantities come often, so that fills use up orders and reductions overshoot.
QUANTITIES = (0, 1, 1, 2, 2, 3, 5, -1, "", "2.0", " 3 ", 2**40)
# Enough to reach every status row either codec can reach.
SEQUENCES, STEPS = 100, 40
CONDITIONS = ("R", "R", "I", "F", "", "X")


class PythonCodec(bench.PyCodec):
    """The benchmark's codec with the order errors it has no use for."""

    def parse_error(self, returncode, message, seq):
        with self._lock:
            if seq == "":
                return None
            record = self._SeqData.get(seq) or self._NewSeqData.get(seq)
            if record is None:
                return None
            record.orderstatus = f"中台回覆錯誤:{returncode} {message}"
            record.statuscode = "9999"
            record.mdate = self._clock.now()[1]
            return record


def fields_of(record, names):
    """Each field as its type and value; a clock reading only as "clock"."""
    values = {}
    for name in names:
        value = getattr(record, name)
        clocked = name in CLOCK_FIELDS and isinstance(value, str) and value[:1].isdigit()
        values[name] = "clock" if clocked else (type(value).__name__, value)
    return values


def shape(result):
    """A result with every record replaced by its fields."""
    if isinstance(result, tuple):
        return tuple(shape(item) for item in result)
    if hasattr(result, "rawstatus"):
        return fields_of(result, ORDER_FIELDS)
    if hasattr(result, "matchseq"):
        return fields_of(result, MATCH_FIELDS)
    return result


def tables_of(codec):
    """Every table's records by key, each also named by the first place it
    was seen in, so that a record filed twice shows as one."""
    first_seen, view = {}, {}
    for table in TABLES:
        view[table] = {key: (first_seen.setdefault(id(record), (table, key)), shape(record))
                       for key, record in getattr(codec, table).items()}
    return view


def outcome(call):
    try:
        return "returned", shape(call())
    except Exception as error:
        return "raised", type(error).__name__


class Sides:
    """Both codecs, each step given to both; `outcomes` holds the last step's."""

    def __init__(self):
        self.compiled = OrderCodec()
        self.python = PythonCodec()
        self.seqs = []
        self.outcomes = None

    def send(self, **fields):
        # Every other text field distinct, so that one taken from the wrong place shows.
        given = {**{n: f"<{n}>" for n in MESSAGE_FIELDS if n not in ("price", "orderqty")}, **fields}
        messages = OrderCodec.Send200(), bench.PySend200()
        for message in messages:
            for name, value in given.items():
                setattr(message, name, value)
        self.step(lambda codec, message: codec.order_send(message), messages)
        kind, result = self.outcomes[0]
        if kind == "returned":
            self.seqs.append(result[0])

    def reply(self, seq, **values):
        data = field_list(REPLY_FIELDS, **values)
        self.step(lambda codec, record: codec.parse_reply(record, seq),
                  (OrderCodec.Response300(list(data)), bench.py_response300(list(data))))

    def fill(self, seq, **values):
        data = field_list(FILL_FIELDS, **values)
        self.step(lambda codec, record: codec.parse_match(record, seq),
                  (OrderCodec.Response301(list(data)), bench.py_response301(list(data))))

    def error(self, seq):
        self.step(lambda codec, _: codec.parse_error("E42", "refused", seq), (None, None))

    def step(self, call, arguments):
        self.outcomes = [outcome(lambda: call(codec, argument))
                         for codec, argument in zip((self.compiled, self.python), arguments)]


def random_step(sides, rng):
    seq = rng.choice(sides.seqs + [s + " " for s in sides.seqs[-1:]] + ["", " ", "9999"])
    orderno = rng.choice(ORDERNOS)
    condition = rng.choice(CONDITIONS)

    def quantity():
        return rng.choice(QUANTITIES)

    kind = rng.random()
    if kind < 0.25:
        sides.send(exectype="0", orderno=rng.choice(("", orderno)), orderqty=rng.choice((0, 1, 2, 3, 5, -2)),
                   price=100, ordercondition=condition)
    elif kind < 0.35:
        sides.send(exectype=rng.choice(("4", "5", "m", "M")), orderno=orderno, orderqty=rng.choice((0, 1, 3)),
                   price=99, ordercondition=condition)
    elif kind < 0.65:
        statuscode = rng.choice(("0000", "9948", "0001"))
        sides.reply(rng.choice((seq, "")), exectype=rng.choice(("0", "0", "4", "5", "m", "M", "8", "1", "x")),
                    orderno=orderno, oriseq=rng.choice((seq, "", "9999")), orinetworkid=rng.choice(("W1", "")),
                    orderqty=quantity(), befsqty=quantity(), leavesqty=quantity(), ordercondition=condition,
                    statuscode=statuscode, orderstatus=f"s{statuscode}", ordertime="T1", tradedate="D1")
    elif kind < 0.9:
        sides.fill(rng.choice((seq, "")), exectype=rng.choice(("1", "2", "2", "8", "0", "4")), orderno=orderno,
                   execid=rng.choice(("X1", "X2", "X3", "", " ", f"X{rng.randrange(1000)}")),
                   networkid=rng.choice(("W1", "W2", "")), matchqty=quantity(), leavesqty=quantity(),
                   cumqty=quantity(), matchprice=100, tradedate="D1")
    else:
        sides.error(seq)


def test_random_sequences_leave_both_codecs_alike():
    for seed in range(SEQUENCES):
        rng = random.Random(seed)
        sides = Sides()
        for step in range(STEPS):
            random_step(sides, rng)
            compiled, python = sides.outcomes
            assert compiled == python, (seed, step)
            assert tables_of(sides.compiled) == tables_of(sides.python), (seed, step)
