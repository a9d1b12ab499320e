"""Two threads making a feed's first query or first subscription at once: the
tables kept beside the sessions are made on first use, and one thread making
one must not leave the other waiting while it holds the interpreter. Each case
runs in a process of its own, the only one where the use is the first."""
import os
import pathlib
import subprocess
import sys

import pytest

from sim.tcp import PATIENCE

TESTS = pathlib.Path(__file__).resolve().parent

# The first thread's making of the table waits, with the interpreter let go,
# until the second thread's operation has answered.
SCRIPT = """
import threading, weakref
from fixtures.homefeed import homefeed_settings
from fixtures.waiting import poll_until
from sim.homefeed import HomeFeedSim, trade
from korvane.quote.homefeed import HomeFeed

PATIENCE = {patience}
entered, second_done = threading.Event(), threading.Event()
made = []

class FirstWaits(weakref.WeakKeyDictionary):
    def __init__(self, *args):
        made.append(True)
        if len(made) == 1:
            entered.set()
            second_done.wait(PATIENCE)
        super().__init__(*args)

sim = HomeFeedSim()
for product in ("TXFA4", "MXFA4"):
    sim.answer("20", product, [trade(product)])
feed = HomeFeed()
feed._usersettings = homefeed_settings(homefeed_default_serverip=sim.host, homefeed_default_serverport=sim.port)
connected = threading.Event()
feed.on_connected = connected.set
feed.start()
assert connected.wait(PATIENCE)
weakref.WeakKeyDictionary = FirstWaits

def operation(product):
    {operation}

answers = {{}}
first = threading.Thread(target=lambda: answers.setdefault("first", operation("TXFA4")))
first.start()
assert entered.wait(PATIENCE)
answers["second"] = operation("MXFA4")
second_done.set()
first.join(PATIENCE)
print(answers["first"], answers["second"])
feed.close()
sim.close()
"""

# Each row: the operation both threads make, and what each answers.
OPERATIONS = [
    ("query", "return feed.query_tick_data_trade(product).ok", "True True"),
    ("subscribe", "return feed.subscribe_trade_bid_offer(product)", "(True, '') (True, '')"),
]


def environment():
    """This process's environment (a sanitizer run's too), the tests' folder first on the import path."""
    path = [str(TESTS)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]
    return {**os.environ, "PYTHONPATH": os.pathsep.join(path)}


@pytest.mark.parametrize("operation, answered", [r[1:] for r in OPERATIONS], ids=[r[0] for r in OPERATIONS])
def test_first_uses_from_two_threads_both_answer(tmp_path, operation, answered):
    script = SCRIPT.format(patience=PATIENCE, operation=operation)
    try:
        done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, capture_output=True, text=True,
                              timeout=PATIENCE * 2, env=environment())
    except subprocess.TimeoutExpired:
        pytest.fail("the process hung")
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[0] == answered
