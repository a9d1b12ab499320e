"""Random pushed packages of the three feeds, each with its plain-Python reading: str.split, and numbers
read by Python itself (foreign feed) or by a regular expression of the strict form (domestic and
stock feeds; blank reads as 0).

Every maker takes a random.Random and `bad` (make a malformed package) and answers (package text,
outcomes): one (callback name, field values) per record the package carries, values None where the
record is malformed and must be reported instead; no outcome for a package the feed passes over.
"""
import dataclasses
import re
import struct

from korvane.core.tcpclient import EquityFeedSpec, QuoteSpec, Raw
from korvane.quote import homerecs, overseasrecs, sdata

# --- the plain readings ---------------------------------------------------------------------------
STRICT_REAL = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?", re.ASCII)
STRICT_WHOLE = re.compile(r"([+-]?\d+)(\.0*)?", re.ASCII)  # a fraction of zeros is still whole
ASCII_SPACE = " \t\n\r\f\v"


def strict_number(kind, text):
    text = text.strip(ASCII_SPACE)
    if not text:
        return kind(0)
    pattern = STRICT_WHOLE if kind is int else STRICT_REAL
    if not pattern.fullmatch(text):
        raise ValueError(text)
    if kind is int:
        value = int(STRICT_WHOLE.fullmatch(text).group(1))
        if not -2**63 <= value < 2**63:
            raise ValueError(text)
        return value
    value = float(text)
    if value in (float("inf"), float("-inf")):
        raise ValueError(text)
    return value


def python_number(kind, text):
    return kind(text) if text.strip() else kind(0)


def reading(fields, texts, read):
    """The values of `fields` from their texts, or None when a number does not read."""
    try:
        return [text if field.type is str else read(field.type, text) for field, text in zip(fields, texts)]
    except ValueError:
        return None


# --- random field texts ---------------------------------------------------------------------------
WHOLES = ["0", "-0", "7", "-42", "+5", "007", "", " ", " 12", "12 ", "12.00", "5.", "1023", "1024", "99999",
          "123456789012345", "999999999999999999", "9223372036854775807", "-9223372036854775808", "1073741824"]
REALS = ["0", "-0", "17250", "17250.5", "-3.25", "+4.5", "0017.50", "", " 9.5 ", ".5", "5.", "1e3", "-2.5E-2",
         "123456789012345", "0.123456789012345", "1234567890123456", "3.14159265358979323846",
         "12345678901234567890", "1e308", "4.9e-324", "100.000"]
BAD_WHOLES = ["12x", "1.5", "--1", "9223372036854775808", "0x10", "1e3", "+", "-"]
BAD_REALS = ["12x", "1.2.3", "nan", "inf", "--1", "1e999", "0x1p3", ".", "e5", "+"]
PYTHON_FORMS = ["1_000", " +7 ", "\u00a012", "１２"]  # what int() and float() take beyond the strict form


def digits(rng):
    return "0" * rng.choice([0, 0, 0, 1, 3]) + "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 20)))


def random_whole(rng):
    return rng.choice(["", "", "-", "+"]) + digits(rng)


def random_real(rng):
    text = digits(rng)
    if rng.random() < 0.7:
        point = rng.randint(0, len(text))
        text = text[:point] + "." + text[point:]
    if rng.random() < 0.1:
        text += rng.choice("eE") + rng.choice(["", "-", "+"]) + str(rng.randint(0, 30))
    return rng.choice(["", "", "-", "+"]) + text


def scrambled(rng):
    """Number-like text that may or may not read: the reading decides."""
    return "".join(rng.choice("0123456789.+-eE _\t\v\f１٣") for _ in range(rng.randrange(9)))


def number(rng, kind, bad):
    if bad:
        return rng.choice(BAD_WHOLES if kind is int else BAD_REALS) if rng.random() < 0.5 else scrambled(rng)
    if rng.random() < 0.6:
        return rng.choice(WHOLES if kind is int else REALS)
    return random_whole(rng) if kind is int else random_real(rng)


def field_texts(rng, fields, texts, bad_at=None, python_forms=False):
    """A text for each field: one of `texts` for a str field, a number otherwise (malformed at bad_at)."""
    out = []
    for i, field in enumerate(fields):
        if field.type is str:
            out.append(rng.choice(texts))
        elif python_forms and rng.random() < 0.05:
            out.append(rng.choice(PYTHON_FORMS))
        else:
            out.append(number(rng, field.type, i == bad_at))
    return out


def bad_number_at(rng, fields):
    return rng.choice([i for i, field in enumerate(fields) if field.type is not str])


def frame(spec, head, body):
    return struct.pack(spec.HEADER_FORMAT, head, b" " * 16, b"0", b"   ", b"    ", len(body)) + body


# --- domestic -------------------------------------------------------------------------------------
HOME_KINDS = [  # record, callback, incoming codes
    (homerecs.DTickDataTrade, "on_tick_data_trade", ["21", "51", "X020"]),
    (homerecs.DTickDataHighLow, "on_tick_data_high_low", ["25", "55", "X021"]),
    (homerecs.DTickDataBeforeTrade, "on_tick_data_before_trade", ["27", "57"]),
    (homerecs.DTickDataOpen, "on_tick_data_open", ["26", "56"]),
    (homerecs.DTickDataBidOffer, "on_tick_data_bid_offer", ["22", "52", "X080"]),
    (homerecs.DTickDataBeforeBidOffer, "on_tick_data_before_bid_offer", ["28", "58"]),
    (homerecs.DIndexData, "on_index_data", ["15", "X060"]),
    (homerecs.DTickDataSettle, "on_tick_data_settle", ["33", "63"]),
]
HOME_TEXTS = ["TXFA4", "", " ", "MXF", "臺指期", "a b", "000123", "+1", "-", "ÉÜ", "x" * 40]
HOME_PASSED_OVER = ["99", "X010", "10", "2", "22END", "21END"]
HOME_MALFORMED = ["", "22", "X080"]  # an empty package; a code without fields


def home_package(rng, bad):
    shape = rng.random()
    if shape < 0.03:
        return rng.choice(HOME_PASSED_OVER), []
    if shape < 0.05:
        return rng.choice(HOME_MALFORMED), [("", None)]
    record, callback, codes = rng.choice(HOME_KINDS)
    # The fields read one to one: all but the trade's (price, quantity) lists, which come last.
    fields = [field for field in dataclasses.fields(record) if field.type is not list]
    scalars = len(fields)
    texts = field_texts(rng, fields, HOME_TEXTS, bad_number_at(rng, fields) if bad and shape < 0.5 else None)
    if bad and shape >= 0.5:
        texts = texts[:rng.randrange(scalars)]  # too few fields
    values = reading(fields, texts, strict_number) if len(texts) == scalars else None
    wire = texts
    if record is homerecs.DTickDataTrade and len(texts) == scalars:
        pairs = [(number(rng, float, False), number(rng, int, False)) for _ in range(rng.randrange(30))]
        wire = texts + [text for pair in pairs for text in pair]
        try:
            lists = [[strict_number(float, price) for price, _ in pairs], [strict_number(int, q) for _, q in pairs]]
            values = None if values is None else values + lists
        except ValueError:
            values = None
    if shape > 0.95 and len(texts) == scalars:
        wire = wire + [rng.choice(HOME_TEXTS)]  # one field more: not read, or half a pair for a trade
        values = None if record is homerecs.DTickDataTrade else values
    return rng.choice(codes) + "@".join(wire), [(callback, values)]


def home_frame(packages):
    return frame(QuoteSpec, QuoteSpec.HEAD_REAL, "|".join(["lead"] + packages).encode())


# --- foreign --------------------------------------------------------------------------------------
FSEP = QuoteSpec.SPLIT_CODE
FOREIGN_KINDS = [
    ("P1", overseasrecs.FTickDataTrade, "on_tick_data_trade"),
    ("P2", overseasrecs.FTickDataBid, "on_tick_data_bid"),
    ("P3", overseasrecs.FTickDataOffer, "on_tick_data_offer"),
    ("P4", overseasrecs.FTickDataImplied, "on_tick_data_implied"),
    ("P5", overseasrecs.FTickDataHighLow, "on_tick_data_high_low"),
    ("P6", overseasrecs.FTickDataOpenclose, "on_tick_data_open_close"),
    ("P7", overseasrecs.FTickDataSettle, "on_tick_data_settle"),
]
FOREIGN_TEXTS = ["CME", "ES", "202512", "", " ", "F", "C", "P", "5000.5", "歐元", "x" * 30]
FOREIGN_PASSED_OVER = ["P0", "P8", "P", "Q1", ""]  # record codes no record has


def foreign_package(rng, bad):
    # On the wire: exchange, symbol, ym, strike, cp; in the record: exchage, symbol, ym, cp, strike.
    contract = [rng.choice(FOREIGN_TEXTS) for _ in range(5)] + [
        number(rng, float, bad and rng.random() < 0.2), number(rng, float, False)]
    contract_values = reading(dataclasses.fields(overseasrecs.FTickDataTrade)[:7],
                              [contract[i] for i in (0, 1, 2, 4, 3, 5, 6)], python_number)
    head = FSEP.join(contract)
    shape = rng.random()
    if shape < 0.03:
        return rng.choice(["PTEND", "XX" + head, "", "P", "PT" + head]), []
    if shape < 0.05:
        return "PT" + FSEP.join(contract[:rng.randrange(7)]), [("", None)]  # a short contract piece
    pieces, outcomes = [], []
    for _ in range(rng.randrange(1, 4)):
        if rng.random() < 0.05:
            pieces.append(FSEP.join([rng.choice(FOREIGN_PASSED_OVER), "1", "2"]))
            continue
        code, record, callback = rng.choice(FOREIGN_KINDS)
        fields = dataclasses.fields(record)[7:]
        bad_at = bad_number_at(rng, fields) if bad and not outcomes else None
        texts = field_texts(rng, fields, FOREIGN_TEXTS, bad_at, python_forms=True)
        values = reading(fields, texts, python_number)
        values = None if values is None or contract_values is None else contract_values + values
        cut = rng.random() < 0.05
        if cut:
            texts, values = texts[:rng.randrange(len(fields))], None
        elif rng.random() < 0.05:
            texts = texts + ["9", "x"]  # fields past the record's: not read
        pieces.append(FSEP.join([code] + texts))
        outcomes.append((callback, values))
    return "PT" + "@".join([head] + pieces), outcomes


def foreign_frame(packages):
    return frame(QuoteSpec, QuoteSpec.FHEAD_REAL, "|".join(["lead"] + packages).encode())


# --- stock ----------------------------------------------------------------------------------------
SSEP = EquityFeedSpec.SPLIT_CODE
STOCK_KINDS = [
    ("1", sdata.BaseData, "on_base_data"),
    ("22", sdata.OTCBaseData, "on_otc_base_data"),
    ("6", sdata.TickData, "on_tick_data"),
    ("27", sdata.TickData, "on_otc_tick_data"),
    ("12", sdata.TickDataOpenClose, "on_tick_data_open_close"),
    ("32", sdata.TickDataOpenClose, "on_otc_tick_data_open_close"),
    ("10", sdata.IndexData, "on_index_data"),
    ("33", sdata.IndexData, "on_otc_index_data"),
]
NUMBERED_STOCK_KINDS = [kind for kind in STOCK_KINDS if any(f.type is not str for f in dataclasses.fields(kind[1]))]
STOCK_TEXTS = ["2330", "", " ", "台積電" + " " * 10, "中美晶", "0050", "+1", "133000000000", "Y", "x" * 30]
STOCK_PASSED_OVER = ["", "6", "99" + SSEP + "1", "3" + SSEP + "x", "24" + SSEP + "y", " 6" + SSEP + "1"]


def cp950(text):
    return text.encode("cp950", "ignore").decode("cp950")


def stock_package(rng, bad):
    shape = rng.random()
    if shape < 0.03:
        return rng.choice(STOCK_PASSED_OVER), []
    code, record, callback = rng.choice(NUMBERED_STOCK_KINDS if bad else STOCK_KINDS)
    fields = dataclasses.fields(record)
    texts = [cp950(text) for text in field_texts(rng, fields, STOCK_TEXTS, bad_number_at(rng, fields) if bad else None)]
    values = reading(fields, texts, strict_number)
    if shape > 0.97:
        texts, values = texts[:rng.randrange(1, len(fields))], None  # too few columns
    elif shape > 0.94:
        texts = texts + ["extra", "1"]  # columns past the record's: not read
    return SSEP.join([code] + texts), [(callback, values)]


def stock_frame(packages):
    return frame(EquityFeedSpec, EquityFeedSpec.HEAD_REAL, ("|".join(packages)).encode("cp950") + Raw.FRAME_TAIL)
