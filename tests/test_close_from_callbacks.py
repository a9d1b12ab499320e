"""Callbacks of two connections that close each other's connection at the same moment (a
program that logs out from whichever feed sees a loss first) both return: an I/O thread never
waits for another one to end."""
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

TESTS = pathlib.Path(__file__).parent

SCRIPT = textwrap.dedent("""
    import threading, time
    from korvane.core.tcpclient import QuoteSpec, TCPClient
    from sim.tcp import TcpSim

    sims = [TcpSim(), TcpSim()]
    both_in = threading.Barrier(2, timeout=10)
    clients, returned = [], []

    def closing(other):
        def on_message(frame):
            both_in.wait()
            clients[other].close()
            returned.append(other)
        return on_message

    for i, sim in enumerate(sims):
        clients.append(TCPClient(sim.host, sim.port, None, None, on_message=closing(1 - i)))
    for client, sim in zip(clients, sims):
        client.connect()
        assert sim.wait_connections(1)
    deadline = time.monotonic() + 10
    while not all(c.connected for c in clients) and time.monotonic() < deadline:
        time.sleep(0.01)
    for sim in sims:
        sim.push(QuoteSpec.HEAD_REAL, b"x")
    while len(returned) < 2 and time.monotonic() < deadline + 10:
        time.sleep(0.01)
    print(sorted(returned), flush=True)
""")


def test_two_callbacks_closing_each_others_connection_both_return(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, "-c", SCRIPT], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=60)
    assert (done.returncode, done.stdout) == (0, "[0, 1]\n"), done.stderr[-2000:]


# A callback that closes its own connection, so the exit does not join its thread, and then lets
# the GIL go while the program exits: its thread takes the GIL back as the interpreter ends and
# must park there, not crash the process. `closing(close)` is the callback, `wait()` returns once it runs.
CLOSING = """
    import threading, time
    entered = threading.Event()
    def closing(close):
        def callback(*args):
            close()
            entered.set()
            while True:
                time.sleep(0.001)
        return callback
"""
OWN_CLOSE = {
    "a client's frame handler": """
        from korvane.core.tcpclient import QuoteSpec, TCPClient
        from sim.tcp import TcpSim
        sim = TcpSim()
        client = TCPClient(sim.host, sim.port, None, None, on_message=closing(lambda: client.close()))
        client.connect()
        assert sim.wait_connections(1)
        sim.push(QuoteSpec.HEAD_REAL, b"x")
    """,
    "a client's connect handler": """
        from korvane.core.tcpclient import TCPClient
        from sim.tcp import TcpSim
        sim = TcpSim()
        client = TCPClient(sim.host, sim.port, None, None, on_connected=closing(lambda: client.close()))
        client.connect()
    """,
    # The handler fails; its failure goes to a hook that waits.
    "a client's failing frame handler": """
        import sys
        from korvane.core.tcpclient import QuoteSpec, TCPClient
        from sim.tcp import TcpSim
        def failing(frame):
            client.close()
            raise ValueError("refused")
        sys.unraisablehook = closing(lambda: None)
        sim = TcpSim()
        client = TCPClient(sim.host, sim.port, None, None, on_message=failing)
        client.connect()
        assert sim.wait_connections(1)
        sim.push(QuoteSpec.HEAD_REAL, b"x")
    """,
    "a feed's pushed record callback": """
        from fixtures.homefeed import homefeed_settings
        from korvane.quote.homefeed import HomeFeed
        from sim.homefeed import HomeFeedSim, package, trade
        sim = HomeFeedSim()
        feed = HomeFeed()
        feed._usersettings = homefeed_settings(homefeed_default_serverip=sim.host, homefeed_default_serverport=sim.port)
        feed.on_tick_data_trade = closing(lambda: feed.close())
        feed.start()
        assert sim.wait_connections(1) and sim.wait_frame("LI")
        sim.push(package("21", trade("TXFA4")))
    """,
    # The callback and on_error fail; the failure of on_error goes to a replaced logger that waits.
    "a feed's failure logged by a replaced logger": """
        from fixtures.homefeed import homefeed_settings
        from korvane.quote.homefeed import HomeFeed
        from sim.homefeed import HomeFeedSim, package, trade
        waiting = closing(lambda: None)
        class Logger:
            def log(self, line):
                if str(line).startswith("tcpclient_on_message"):
                    waiting()
        def failing(record):
            feed.close()
            raise ValueError("refused")
        def refusing(message):
            raise LookupError("no")
        sim = HomeFeedSim()
        feed = HomeFeed()
        feed._usersettings = homefeed_settings(homefeed_default_serverip=sim.host, homefeed_default_serverport=sim.port)
        feed.on_tick_data_trade, feed.on_error = failing, refusing
        feed.start()
        feed.logger = Logger()
        assert sim.wait_connections(1) and sim.wait_frame("LI")
        feed.subscribe_trade_bid_offer("TXFA4")
        sim.push(package("21", trade("TXFA4")))
    """,
    "a feed's connect callback": """
        from fixtures.homefeed import homefeed_settings
        from korvane.quote.homefeed import HomeFeed
        from sim.homefeed import HomeFeedSim
        sim = HomeFeedSim()
        feed = HomeFeed()
        feed._usersettings = homefeed_settings(homefeed_default_serverip=sim.host, homefeed_default_serverport=sim.port)
        feed.on_connected = closing(lambda: feed.close())
        feed.start()
    """,
}


@pytest.mark.parametrize("case", OWN_CLOSE)
def test_a_callback_that_closes_its_connection_then_waits_at_exit(case, tmp_path):
    script = textwrap.dedent(CLOSING) + textwrap.dedent(OWN_CLOSE[case]) + "assert entered.wait(20)\n"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
