"""Pushed packages per second through the three market-data sessions, in one run.

For each feed (domestic book, foreign bid, stock tick), 1, 10 and 40 packages per frame, and three
callbacks (no-op, reading every field once, reading every field twice):

  korvane   frames through the session's _tcpclient_on_message into the callback
  python    the same frames through a fair plain-Python client: struct header, decode, str.split,
            typed values (a blank number as 0, as the feeds read it), a __slots__ object built in
            one call, the same callback
  floor     the same callback called once per package on one prebuilt __slots__ object

Then end to end over loopback (40 packages per frame, callback reading every field once): a
local sender process writes the frames; korvane's started session and the plain-Python socket
client each receive and deliver every package (counted, none lost).

In process the frames repeat one package, so its prices and quantities are always among the
numbers the records share; --fresh gives every package prices of its own and quantities up to
5,000 instead (the sharing tables then mostly miss).

    PYTHONPATH=<build>/pkg:tests python bench/feeds.py [--packages N] [--loopback N] [--turns N] [--fresh]
"""
import argparse
import dataclasses
import multiprocessing
import socket
import struct
import threading
import time
import types

from korvane.core.tcpclient import EquityFeedSpec, QuoteSpec, Raw
from korvane.quote.equityfeed import EquityFeed
from korvane.quote.homefeed import HomeFeed
from korvane.quote.homerecs import DTickDataBidOffer
from korvane.quote.overseasfeed import OverseasFeed
from korvane.quote.overseasrecs import FContract, FTickDataBid
from korvane.quote.sdata import TickData


def slots_class(name, fields):
    """A __slots__ class whose constructor takes every field positionally."""
    source = f"class {name}:\n    __slots__ = {tuple(fields)!r}\n    def __init__(self, {', '.join(fields)}):\n"
    source += "".join(f"        self.{f} = {f}\n" for f in fields)
    namespace = {}
    exec(source, namespace)
    return namespace[name]


def typed(field):
    """A record field's type by name ("str", "int", "float"), its annotation being the type or its name."""
    return getattr(field.type, "__name__", field.type)


def columns(fields, chosen):
    """The texts of `fields` in order: the chosen ones by name, any other a zero (or a blank text)."""
    return [chosen.get(field.name, "" if typed(field) == "str" else "0") for field in fields]


def read_typed(fields, texts, first):
    """The expressions reading texts[first:] as `fields` in order: a text kept, a number by int() or float()."""
    return [f"{texts}[{i}]" if typed(field) == "str" else f"{typed(field)}({texts}[{i}])"
            for i, field in enumerate(fields, first)]


def maker(cls, parameters, values):
    """The plain client's record maker: one call building `cls` from `values` (expressions of
    `parameters`), written out as a hand-made client would."""
    namespace = {cls.__name__: cls}
    exec(f"def make({parameters}):\n    return {cls.__name__}({', '.join(values)})\n", namespace)
    return namespace["make"]


CALLBACKS = ((0, "no-op"), (1, "read 1×"), (2, "read 2×"))  # fields read per package, and the label


def reader(fields, times):
    """A callback that reads every field `times` times (0: a no-op)."""
    body = "".join(f"    r.{f}\n" for f in fields) * times or "    pass\n"
    namespace = {}
    exec(f"def read(r):\n{body}", namespace)
    return namespace["read"]


def blanks_as_zero(texts, first):
    """The texts from `first` on with a blank one as "0": the feeds send a number left out as blank."""
    return texts[:first] + [text if text.strip() else "0" for text in texts[first:]]


# --- domestic: DTickDataBidOffer (21 fields) ------------------------------------------------------
HOME_FIELDS = [field.name for field in dataclasses.fields(DTickDataBidOffer)]
HomeBook = slots_class("HomeBook", HOME_FIELDS)


def home_columns(base, quantity):
    """A book's fields around `base`, the quantity of level i (0 to 9, bids first) quantity(i)."""
    chosen = {"commodityid": "TXFA4"}
    for level in range(5):
        chosen.update({f"bp{level + 1}": str(base - level), f"bq{level + 1}": quantity(level),
                       f"sp{level + 1}": str(base + 1 + level), f"sq{level + 1}": quantity(5 + level)})
    return columns(dataclasses.fields(DTickDataBidOffer), chosen)


HOME_DETAIL = "@".join(home_columns(17250, lambda level: str(level + 1)))


def fresh_quantity(n, level):
    """Quantities up to 5,000, so most are past the shared small numbers."""
    return str((n * 37 + level * 613) % 5000 + 1)


def home_detail(n):
    """Package n's book, its prices used by no other package."""
    return "@".join(home_columns(17250 + 10 * n, lambda level: fresh_quantity(n, level)))


def home_frame(count, first=None):
    details = [HOME_DETAIL] * count if first is None else [home_detail(first + i) for i in range(count)]
    body = ("lead|" + "|".join("22" + detail for detail in details)).encode()
    return struct.pack(QuoteSpec.HEADER_FORMAT, QuoteSpec.HEAD_REAL, b" " * 16, b"0", b"   ", b"    ",
                       len(body)) + body


home_book = maker(HomeBook, "f", read_typed(dataclasses.fields(DTickDataBidOffer), "f", 0))


def home_python(callback, header=struct.Struct(QuoteSpec.HEADER_FORMAT), length=Raw.HEADER_LENGTH,
                end=Raw.END.decode(), book=home_book):
    def handle(message):
        if header.unpack_from(message)[0] != QuoteSpec.HEAD_REAL:
            return
        for package in message[length:].decode("utf-8").split("|")[1:]:
            code, detail = (package[:4], package[4:]) if package[:1] == "X" else (package[:2], package[2:])
            if code != "22" or detail == end:
                continue
            f = detail.split("@")
            try:
                record = book(f)
            except ValueError:
                record = book(blanks_as_zero(f, 1))
            callback(record)
    return handle


def home_session(callback, port=None):
    feed = HomeFeed()
    feed.on_tick_data_bid_offer = callback
    feed._usersettings = types.SimpleNamespace(
        userid="bench", auth_homefeed=True, homefeed_default_serverip="127.0.0.1", homefeed_default_serverport=port,
        homefeed_server_list={}, hoemfeed_max_reg_counts=50, intervalSeconds=30,
        technical_analysis_ip="http://127.0.0.1:9", technical_analysis_token="")
    return feed


# --- foreign: FTickDataBid (7 contract values + 20 levels) ---------------------------------------
SEP = QuoteSpec.SPLIT_CODE
FOREIGN_FIELDS = [field.name for field in dataclasses.fields(FTickDataBid)]
ForeignBid = slots_class("ForeignBid", FOREIGN_FIELDS)
FOREIGN_CONTRACT = SEP.join(["CME", "ES", "202512", "", "F", "4", "1"])
CONTRACT_VALUES = len(dataclasses.fields(FContract))  # the record's first fields, from its contract piece


def foreign_package_of(base, quantity):
    """A package of bids below `base`, the quantity of level i (0 to 9) quantity(i)."""
    chosen = {}
    for level in range(10):
        chosen.update({f"BidDOM{level + 1}Price": f"{base - level}.25", f"BidDOM{level + 1}Volume": quantity(level)})
    values = columns(dataclasses.fields(FTickDataBid)[CONTRACT_VALUES:], chosen)
    return "PT" + FOREIGN_CONTRACT + "@" + SEP.join(["P2"] + values)


FOREIGN_PACKAGE = foreign_package_of(5000, lambda level: str(level + 1))


def foreign_package(n):
    """Package n's bids, their prices used by no other package."""
    return foreign_package_of(5000 + 10 * n, lambda level: fresh_quantity(n, level))


def foreign_frame(count, first=None):
    packages = [FOREIGN_PACKAGE] * count if first is None else [foreign_package(first + i) for i in range(count)]
    body = ("lead|" + "|".join(packages)).encode()
    return struct.pack(QuoteSpec.HEADER_FORMAT, QuoteSpec.FHEAD_REAL, b" " * 16, b"0", b"   ", b"    ",
                       len(body)) + body


foreign_bid = maker(ForeignBid, "c, f", ["c[0]", "c[1]", "c[2]", "c[4]", "c[3]", "float(c[5])", "float(c[6])"]
                    + read_typed(dataclasses.fields(FTickDataBid)[CONTRACT_VALUES:], "f", 1))


def foreign_python(callback, header=struct.Struct(QuoteSpec.HEADER_FORMAT), length=Raw.HEADER_LENGTH,
                   end=Raw.END.decode(), bid=foreign_bid):
    def handle(message):
        if header.unpack_from(message)[0] != QuoteSpec.FHEAD_REAL:
            return
        for package in message[length:].decode("utf-8").split("|")[1:]:
            detail = package[2:]
            if package[:2] != "PT" or detail == end:
                continue
            pieces = detail.split("@")
            c = pieces[0].split(SEP)
            for piece in pieces:
                f = piece.split(SEP)
                if f[0] != "P2":
                    continue
                try:
                    record = bid(c, f)
                except ValueError:
                    record = bid(blanks_as_zero(c, 5), blanks_as_zero(f, 1))
                callback(record)
    return handle


def foreign_session(callback, port=None):
    feed = OverseasFeed()
    feed.on_tick_data_bid = callback
    feed._usersettings = types.SimpleNamespace(
        userid="bench", auth_overseasfeed=True, overseasfeed_default_serverip="127.0.0.1",
        overseasfeed_default_serverport=port, overseasfeed_server_list={}, oversaesfeed_max_reg_counts=50,
        intervalSeconds=30, technical_analysis_ip="http://127.0.0.1:9", technical_analysis_token="")
    return feed


# --- stock: TickData (27 columns) ----------------------------------------------------------------
STOCK_SEP = EquityFeedSpec.SPLIT_CODE
STOCK_FIELDS = [field.name for field in dataclasses.fields(TickData)]
StockTick = slots_class("StockTick", STOCK_FIELDS)


def stock_columns(price, volume, level_quantity):
    """A tick's columns in the record's field order, the book around `price`."""
    chosen = {"stock_code": "2330", "match_time": "133000000000", "limit_up_down_note": "0", "status_note": "4",
              "cumulative_volume": "31234", "trade_price": f"{price:.1f}", "trade_volume": volume}
    for side, sign in (("bid", -1), ("ask", 1)):
        for level in range(1, 6):
            chosen[f"best_{side}_price_{level}"] = f"{price + sign * level:.1f}"
            chosen[f"best_{side}_volume_{level}"] = level_quantity(sign * level)
    return columns(dataclasses.fields(TickData), chosen)


STOCK_PACKAGE = STOCK_SEP.join(["6"] + stock_columns(1050.5, "12", lambda level: str(abs(level) * 10)))


def stock_package(n):
    """Package n's tick, its prices used by no other package."""
    base = 1050.5 + 10 * n
    return STOCK_SEP.join(["6"] + stock_columns(base, fresh_quantity(n, 10), lambda level: fresh_quantity(n, level)))


def stock_frame(count, first=None):
    packages = [STOCK_PACKAGE] * count if first is None else [stock_package(first + i) for i in range(count)]
    body = "|".join(packages).encode("cp950") + Raw.FRAME_TAIL
    return struct.pack(EquityFeedSpec.HEADER_FORMAT, EquityFeedSpec.HEAD_REAL, b" " * 16, b"0", b"   ", b"    ",
                       len(body)) + body


stock_tick = maker(StockTick, "c", read_typed(dataclasses.fields(TickData), "c", 1))


def stock_python(callback, header=struct.Struct(EquityFeedSpec.HEADER_FORMAT), length=Raw.HEADER_LENGTH,
                 tick=stock_tick):
    def handle(message):
        if header.unpack_from(message)[0] != EquityFeedSpec.HEAD_REAL:
            return
        for package in message[length:-1].decode("cp950").split("|"):
            c = package.split(STOCK_SEP)
            if c[0] != "6" or len(c) < 2:
                continue
            try:
                record = tick(c)
            except ValueError:
                record = tick(blanks_as_zero(c, 5))
            callback(record)
    return handle


def stock_session(callback, port=None):
    feed = EquityFeed()
    feed.on_tick_data = callback
    feed._usersettings = types.SimpleNamespace(
        userid="bench", auth_equityfeed=True, equityfeed_default_serverip="127.0.0.1",
        equityfeed_default_serverport=port, equityfeed_server_list={}, intervalSeconds=30)
    return feed


FEEDS = [
    ("domestic book", HOME_FIELDS, home_frame, home_python, home_session, HomeBook),
    ("foreign bid", FOREIGN_FIELDS, foreign_frame, foreign_python, foreign_session, ForeignBid),
    ("stock tick", STOCK_FIELDS, stock_frame, stock_python, stock_session, StockTick),
]


# --- in process -----------------------------------------------------------------------------------
def timed(handle, frames):
    started = time.perf_counter()
    for frame in frames:
        handle(frame)
    return time.perf_counter() - started


def floor_time(callback, record, count):
    started = time.perf_counter()
    for _ in range(count):
        callback(record)
    return time.perf_counter() - started


def in_process(feed, per_frame, packages, turns, fresh):
    """Packages per second with each callback of CALLBACKS: {reads: (korvane, plain Python, floor)}, each the
    best of `turns` turns. Every turn times every side with every callback, so a burst of load on the
    machine falls within one turn on all of them alike, and figures taken from two callbacks compare."""
    name, fields, make_frame, python_client, session, record_type = feed
    frames = max(1, packages // per_frame)
    if fresh:
        frame_list = [make_frame(per_frame, i * per_frame) for i in range(frames)]
    else:
        frame_list = [make_frame(per_frame)] * frames
    sample = record_type(*range(len(fields)))
    sides = {}
    for n, _ in CALLBACKS:
        callback = reader(fields, n)
        sides[n] = (session(callback)._tcpclient_on_message, python_client(callback), callback)
    best = {n: [float("inf")] * 3 for n in sides}
    for _ in range(turns):
        for n, (native, python, callback) in sides.items():
            best[n][0] = min(best[n][0], timed(native, frame_list))
            best[n][1] = min(best[n][1], timed(python, frame_list))
            best[n][2] = min(best[n][2], floor_time(callback, sample, frames * per_frame))
    return {n: [frames * per_frame / t for t in times] for n, times in best.items()}


# --- over loopback --------------------------------------------------------------------------------
def sender(listener, blob, repeats):
    conn, _ = listener.accept()
    conn.recv(65536)  # the session's login frame, or the plain client's hello
    for _ in range(repeats):
        conn.sendall(blob)
    conn.recv(1)
    conn.close()


def serve(frame, repeats):
    listener = socket.create_server(("127.0.0.1", 0))
    process = multiprocessing.get_context("fork").Process(target=sender, args=(listener, frame, repeats))
    process.start()
    port = listener.getsockname()[1]
    listener.close()
    return process, port


def counting(callback, expected, done):
    counted = [0]

    def count(record):
        callback(record)
        counted[0] += 1
        if counted[0] == expected:
            done.set()
    return count, counted


def native_loopback(feed, frame, repeats, expected):
    name, fields, make_frame, python_client, session, record_type = feed
    done = threading.Event()
    count, counted = counting(reader(fields, 1), expected, done)
    process, port = serve(frame, repeats)
    started = time.perf_counter()
    client = session(count, port)
    client.start()
    done.wait(300)
    elapsed = time.perf_counter() - started
    client.close()
    process.kill()
    process.join()
    return counted[0], elapsed


def python_loopback(feed, frame, repeats, expected, length=Raw.HEADER_LENGTH):
    name, fields, make_frame, python_client, session, record_type = feed
    done = threading.Event()
    count, counted = counting(reader(fields, 1), expected, done)
    handle = python_client(count)
    size_of = struct.Struct(">I")
    process, port = serve(frame, repeats)
    started = time.perf_counter()
    conn = socket.create_connection(("127.0.0.1", port))
    conn.sendall(b"hello")
    buffer = b""
    while not done.is_set():
        data = conn.recv(1 << 20)
        if not data:
            break
        buffer += data
        at = 0
        while len(buffer) - at >= length:
            end = at + length + size_of.unpack_from(buffer, at + length - 4)[0]
            if end > len(buffer):
                break
            handle(buffer[at:end])
            at = end
        buffer = buffer[at:]
    elapsed = time.perf_counter() - started
    conn.close()
    process.kill()
    process.join()
    return counted[0], elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--packages", type=int, default=40000, help="packages per timed turn")
    parser.add_argument("--loopback", type=int, default=400000, help="packages sent end to end")
    parser.add_argument("--turns", type=int, default=10, help="turns per side, the best one counted (more on a busy machine)")
    parser.add_argument("--fresh", action="store_true",
                        help="in process, every package with prices no other package has and quantities up to 5,000")
    args = parser.parse_args()

    repeats = "every package's prices new" if args.fresh else "one package repeated"
    print(f"In process, {repeats}, packages per second (korvane / plain Python / floor, best of {args.turns} turns):")
    print(f"{'feed':<15}{'pkgs/frame':>10}{'callback':>10}{'korvane':>13}{'python':>12}{'floor':>13}"
          f"{'k÷py':>7}{'floor÷k':>9}")
    second_reads = []
    read_once = {}  # (feed, packages per frame) -> korvane's rate, callback reading every field once
    for feed in FEEDS:
        for per_frame in (1, 10, 40):
            rates = in_process(feed, per_frame, args.packages, args.turns, args.fresh)
            read_once[feed[0], per_frame] = rates[1][0]
            for reads, label in CALLBACKS:
                native, python, floor = rates[reads]
                print(f"{feed[0]:<15}{per_frame:>10}{label:>10}{native:>13,.0f}{python:>12,.0f}{floor:>13,.0f}"
                      f"{native / python:>6.1f}×{floor / native:>8.2f}×")
            # What reading every field a second time costs, against the same reads on the floor's object.
            native_extra = 1 / rates[2][0] - 1 / rates[1][0]
            floor_extra = 1 / rates[2][2] - 1 / rates[1][2]
            second_reads.append((feed[0], per_frame, native_extra / floor_extra))
    print()
    print("Domestic packages per second ÷ each feed's, callback reads every field once (1 / 10 / 40 per frame):")
    domestic = FEEDS[0][0]
    for feed in FEEDS[1:]:
        ratios = " / ".join(f"{read_once[domestic, n] / read_once[feed[0], n]:.2f}×" for n in (1, 10, 40))
        print(f"  {feed[0]:<15}{ratios}")
    print()
    print("Second read of every field, korvane's record ÷ the floor's __slots__ object (time per package):")
    for name, per_frame, ratio in second_reads:
        print(f"  {name:<15}{per_frame:>3} per frame: {ratio:5.2f}×")

    print()
    print("End to end over loopback, 40 packages per frame, callback reads every field once:")
    for feed in FEEDS:
        frame = feed[2](40)
        batch = 64
        repeats = max(1, args.loopback // (40 * batch))
        expected = repeats * batch * 40
        got_native, native_time = native_loopback(feed, frame * batch, repeats, expected)
        got_python, python_time = python_loopback(feed, frame * batch, repeats, expected)
        print(f"  {feed[0]:<15} korvane {got_native / native_time:>12,.0f}/s ({got_native} of {expected})"
              f"   python {got_python / python_time:>12,.0f}/s ({got_python} of {expected})"
              f"   k÷py {got_native / native_time / (got_python / python_time):5.1f}×")


if __name__ == "__main__":
    main()
