"""Pushed foreign records per second through OverseasFeed._tcpclient_on_message into no-op
Python callbacks, and the record classes' own constructors for comparison, in one run.

    PYTHONPATH=<build>/pkg:tests python bench/overseasfeed_push.py [--frames N] [--packages P]
"""
import argparse
import struct
import time

from korvane.core.tcpclient import QuoteSpec
from korvane.quote import overseasrecs as recs
from korvane.quote.overseasfeed import OverseasFeed
from sim.overseasfeed import SEP, bid, contract, high_low, implied, offer, open_close, package, settle, trade

CALLBACKS = ["on_tick_data_trade", "on_tick_data_bid", "on_tick_data_offer", "on_tick_data_implied",
             "on_tick_data_high_low", "on_tick_data_open_close", "on_tick_data_settle"]


def frame_of(body):
    data = body.encode()
    return struct.pack(QuoteSpec.HEADER_FORMAT, QuoteSpec.FHEAD_REAL, b" " * 16, b"0", b"   ", b"    ",
                       len(data)) + data


def best(run, rounds=5):
    return min(run() for _ in range(rounds))


def pushed(pieces, frames, packages):
    feed = OverseasFeed()
    for name in CALLBACKS:
        setattr(feed, name, lambda record: None)
    data = frame_of("|".join(["lead"] + [package(contract(), *pieces)] * packages))
    handle = feed._tcpclient_on_message

    def run():
        started = time.perf_counter()
        for _ in range(frames):
            handle(data)
        return time.perf_counter() - started
    return frames * packages * len(pieces) / best(run)


def constructed(record_type, piece, count):
    key = recs.FContract("CME", "ES", "202512", "", "F", "4", "1")
    fields = piece.split(SEP)

    def run():
        started = time.perf_counter()
        for _ in range(count):
            record_type(key, fields)
        return time.perf_counter() - started
    return count / best(run)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--frames", type=int, default=400)
    parser.add_argument("--packages", type=int, default=50)
    args = parser.parse_args()
    count = args.frames * args.packages
    rows = [
        ("trade", [trade()], recs.FTickDataTrade),
        ("bid (20 levels)", [bid()], recs.FTickDataBid),
        ("high/low", [high_low()], recs.FTickDataHighLow),
        ("all seven kinds", [trade(), bid(), offer(), implied(), high_low(), open_close(), settle()], None),
    ]
    print(f"{'records':<18}{'pushed/s':>14}{'constructor/s':>16}")
    for name, pieces, record_type in rows:
        through_feed = pushed(pieces, args.frames, args.packages)
        alone = f"{constructed(record_type, pieces[0], count):>16,.0f}" if record_type else f"{'':>16}"
        print(f"{name:<18}{through_feed:>14,.0f}{alone}")


if __name__ == "__main__":
    main()
