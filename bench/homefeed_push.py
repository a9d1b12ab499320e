"""Pushed domestic quotes per second, in one run:

  native     frames through HomeFeed._tcpclient_on_message into a no-op Python callback
  python     the same frames through a plain-Python parse (header, UTF-8, split on "|" and "@",
             an ordinary object with the same typed fields) into the same callback
  floor      the callback called with one prebuilt record, once per package
  loopback   packages per second sustained from a local sender over TCP into a started HomeFeed,
             every package counted (none lost)

    PYTHONPATH=<build>/pkg:tests python bench/homefeed_push.py [--frames N] [--packages P]
"""
import argparse
import multiprocessing
import socket
import struct
import threading
import time
import types

from korvane.core.tcpclient import QuoteSpec, Raw
from korvane.quote.homefeed import HomeFeed

TRADE = "TXFA4@084500@17250.5@2@100@10@12@084500123@17250@1@17251@1"
BOOK = "TXFA4@17250@17249@17248@17247@17246@1@2@3@4@5@17251@17252@17253@17254@17255@6@7@8@9@10"


def frame_of(packages):
    body = ("lead|" + "|".join(packages)).encode()
    return struct.pack(QuoteSpec.HEADER_FORMAT, QuoteSpec.HEAD_REAL, b" " * 16, b"0", b"   ", b"    ",
                       len(body)) + body


def packages_of(count):
    return ["21" + TRADE if n % 2 == 0 else "22" + BOOK for n in range(count)]


def best_times(runs, rounds=5):
    """The shortest time of each run over several rounds, the runs taking turns
    so that a busy moment of the machine weighs on all of them alike."""
    times = [float("inf")] * len(runs)
    for _ in range(rounds):
        for i, run in enumerate(runs):
            times[i] = min(times[i], run())
    return times


# --- native -------------------------------------------------------------------
def native(frame, frames):
    feed = HomeFeed()
    feed.on_tick_data_trade = feed.on_tick_data_bid_offer = lambda record: None
    handle = feed._tcpclient_on_message
    started = time.perf_counter()
    for _ in range(frames):
        handle(frame)
    return time.perf_counter() - started


# --- plain Python ---------------------------------------------------------------
TRADE_FIELDS = ["commodityid", "infotime", "matchprice", "matchquantity", "matchtotalqty", "matchbuycnt",
                "matchsellcnt", "matchtime"]
BOOK_FIELDS = (["commodityid"] + [f"bp{i}" for i in range(1, 6)] + [f"bq{i}" for i in range(1, 6)]
               + [f"sp{i}" for i in range(1, 6)] + [f"sq{i}" for i in range(1, 6)])


class Record:
    pass


def python_trade(fields):
    r = Record()
    r.commodityid, r.infotime, r.matchtime = fields[0], fields[1], fields[7]
    r.matchprice = float(fields[2])
    r.matchquantity, r.matchtotalqty, r.matchbuycnt, r.matchsellcnt = (int(v) for v in fields[3:7])
    r.matchpricedata = [float(v) for v in fields[8::2]]
    r.matchqtydata = [int(v) for v in fields[9::2]]
    return r


def python_book(fields):
    r = Record()
    r.commodityid = fields[0]
    for i, name in enumerate(BOOK_FIELDS[1:], 1):
        setattr(r, name, float(fields[i]) if name[1] == "p" else int(fields[i]))
    return r


def python_parse(message, callbacks, header=struct.Struct(QuoteSpec.HEADER_FORMAT), end=Raw.END.decode()):
    head = header.unpack(message[:Raw.HEADER_LENGTH])[0]
    body = message[Raw.HEADER_LENGTH:].decode("utf-8")
    if head != QuoteSpec.HEAD_REAL:
        return
    for package in body.split("|")[1:]:
        code, detail = (package[:4], package[4:]) if package[0] == "X" else (package[:2], package[2:])
        if detail == end:
            continue
        entry = callbacks.get(code)
        if entry is not None:
            entry[1](entry[0](detail.split("@")))


def python(frame, frames):
    noop = lambda record: None
    callbacks = {"21": (python_trade, noop), "22": (python_book, noop)}
    started = time.perf_counter()
    for _ in range(frames):
        python_parse(frame, callbacks)
    return time.perf_counter() - started


# --- floor ----------------------------------------------------------------------
def floor(count):
    callback = lambda record: None
    record = Record()
    started = time.perf_counter()
    for _ in range(count):
        callback(record)
    return time.perf_counter() - started


# --- loopback ---------------------------------------------------------------------
def sender(listener, blob, repeats):
    conn, _ = listener.accept()
    conn.recv(65536)  # the login frame
    for _ in range(repeats):
        conn.sendall(blob)
    conn.recv(1)
    conn.close()


def loopback(frame, frames, per_frame):
    batch = 64
    listener = socket.create_server(("127.0.0.1", 0))
    repeats = frames // batch
    process = multiprocessing.get_context("fork").Process(target=sender, args=(listener, frame * batch, repeats))
    process.start()
    port = listener.getsockname()[1]
    listener.close()
    expected = repeats * batch * per_frame
    counted = [0]
    done = threading.Event()

    def count(record):
        counted[0] += 1
        if counted[0] == expected:
            done.set()
    feed = HomeFeed()
    feed.on_tick_data_trade = feed.on_tick_data_bid_offer = count
    feed._usersettings = types.SimpleNamespace(
        userid="bench", auth_homefeed=True, homefeed_default_serverip="127.0.0.1", homefeed_default_serverport=port,
        homefeed_server_list={}, hoemfeed_max_reg_counts=50, intervalSeconds=30,
        technical_analysis_ip="http://127.0.0.1:9", technical_analysis_token="")
    started = time.perf_counter()
    feed.start()
    done.wait(600)
    elapsed = time.perf_counter() - started
    feed.close()
    process.kill()
    process.join()
    return counted[0], expected, elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames", type=int, default=20000)
    parser.add_argument("--packages", type=int, default=40, help="packages per frame")
    args = parser.parse_args()
    frame = frame_of(packages_of(args.packages))
    total = args.frames * args.packages

    python_frames = max(1, args.frames // 10)
    native_time, python_time, floor_time = best_times(
        [lambda: native(frame, args.frames), lambda: python(frame, python_frames), lambda: floor(total)])
    native_rate = total / native_time
    python_rate = python_frames * args.packages / python_time
    floor_rate = total / floor_time
    counted, expected, elapsed = loopback(frame, args.frames, args.packages)

    print(f"packages per frame: {args.packages}, frames: {args.frames}")
    print(f"native   {native_rate:14,.0f} packages/s")
    print(f"python   {python_rate:14,.0f} packages/s")
    print(f"floor    {floor_rate:14,.0f} packages/s")
    print(f"native / python: {native_rate / python_rate:6.1f}x")
    print(f"floor / native:  {floor_rate / native_rate:6.2f}x")
    print(f"loopback {counted / elapsed:14,.0f} packages/s sustained, {counted} of {expected} received")


if __name__ == "__main__":
    main()
