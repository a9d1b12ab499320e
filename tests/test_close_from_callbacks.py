"""Callbacks of two connections that close each other's connection at the same moment (a
program that logs out from whichever feed sees a loss first) both return: an I/O thread never
waits for another one to end."""
import os
import pathlib
import subprocess
import sys
import textwrap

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
