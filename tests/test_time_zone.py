"""The times the library writes itself (order records, log lines) are the local time of the
process's TZ, whatever the machine's: a trader abroad sets TZ to get the exchange's time."""
import datetime
import json
import os
import subprocess
import sys
import textwrap
import time

import pytest

from korvane.trade.ordercodec import OrderCodec
from sim.tcp import PATIENCE

# The child reports the clock before and after its work, so a text made in any second
# between the two is accepted.
CHILD = textwrap.dedent("""
    import json, sys, time
    from korvane.core.logger import BackgroundLogger
    from korvane.trade.ordercodec import OrderCodec

    codec = OrderCodec()
    codec._beginseq = "ABCDE"
    send = OrderCodec.Send200()
    send.exectype = "0"
    before = time.time()
    seq, _, _ = codec.order_send(send)
    logger = BackgroundLogger(sys.argv[1], log_file_name="t.txt")
    logger.log("line")
    logger.close()
    after = time.time()
    record = codec._SeqData[seq]
    stamp = open(sys.argv[1] + "/t.txt", encoding="utf-8").read()[:19]
    print(json.dumps([before, after, record.ordertime, record.tradedate, record.mdate, stamp]))
""")


@pytest.mark.parametrize("tz, hours", [
    ("TPE-8", 8),          # the exchange's own time
    ("NYC+5", -5),         # a trader in New York on a machine set to it
    ("XXX-13:30", 13.5),   # a zone whose offset has minutes, past the date line
    ("UTC0", 0),
])
def test_order_texts_and_log_stamps_follow_the_process_time_zone(tmp_path, tz, hours):
    run = subprocess.run([sys.executable, "-c", CHILD, str(tmp_path)], env={**os.environ, "TZ": tz},
                         capture_output=True, text=True, check=True)
    before, after, ordertime, tradedate, mdate, stamp = json.loads(run.stdout)
    zone = datetime.timezone(datetime.timedelta(hours=hours))
    moments = [datetime.datetime.fromtimestamp(second, zone) for second in range(int(before), int(after) + 1)]
    assert ordertime in {m.strftime("%H:%M:%S") for m in moments}
    assert tradedate in {m.strftime("%Y%m%d") for m in moments}
    assert mdate in {m.strftime("%Y-%m-%d %H:%M:%S") for m in moments}
    assert stamp in {m.strftime("%Y-%m-%d %H:%M:%S") for m in moments}


# The records' time texts are made once a second, and the clock's second is read from the coarse
# clock while that reads well inside a second; just after a second turns the coarse clock can still
# read the second before. A record made once time.time() has read the new second must show it.
def test_a_record_made_after_time_time_saw_a_second_turn_shows_that_second():
    codec = OrderCodec()
    codec._beginseq = "ABCDE"
    send = OrderCodec.Send200()
    send.exectype = "0"
    seq, _, _ = codec.order_send(send)
    made = {}   # records made per second of time.time() before them
    time.sleep(max(0.0, 0.95 - time.time() % 1))
    give_up = time.monotonic() + PATIENCE
    while len(made) < 2 or made[max(made)] < 5000:
        assert time.monotonic() < give_up, f"the clock turned no second: {made}"
        before = time.time()
        mdate = codec.parse_error("E1", "refused", seq).mdate
        after = time.time()
        assert mdate in {time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(second))
                         for second in range(int(before), int(after) + 1)}, (before, after)
        made[int(before)] = made.get(int(before), 0) + 1
