"""Two threads making a feed's first query or first subscription at once: the
tables kept beside the sessions are made on first use, and one thread making
one must not leave the other waiting while it holds the interpreter. (Their
making once ran Python code, which could hand the interpreter over midway;
it runs none now, so the two threads are simply started together.) Each case
runs in a process of its own, the only one where the use is the first."""
import os
import pathlib
import subprocess
import sys

import pytest

from sim.tcp import PATIENCE

TESTS = pathlib.Path(__file__).resolve().parent

SCRIPT = """
import threading
from fixtures.homefeed import homefeed_settings
from fixtures.waiting import poll_until
from sim.homefeed import HomeFeedSim, trade
from korvane.quote.homefeed import HomeFeed

PATIENCE = {patience}
sim = HomeFeedSim()
for product in ("TXFA4", "MXFA4"):
    sim.answer("20", product, [trade(product)])
feed = HomeFeed()
feed._usersettings = homefeed_settings(homefeed_default_serverip=sim.host, homefeed_default_serverport=sim.port)
connected = threading.Event()
feed.on_connected = connected.set
feed.start()
assert connected.wait(PATIENCE)
together = threading.Barrier(2)

def operation(product):
    together.wait(PATIENCE)
    {operation}

answers = {{}}
first = threading.Thread(target=lambda: answers.setdefault("first", operation("TXFA4")))
first.start()
answers["second"] = operation("MXFA4")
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
