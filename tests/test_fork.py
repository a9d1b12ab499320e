"""A child process made by fork() after a connection was opened (os.fork, or multiprocessing's
fork start) inherits the connection's socket but not its I/O thread. The connection stays the
parent's: the child can neither write to it nor cut it, and closing it or exiting there (the
exit hook closes every client) neither crashes the child nor disturbs the parent."""
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

TESTS = pathlib.Path(__file__).parent

SCRIPT = textwrap.dedent("""
    import os, signal, sys, time
    from korvane.core.tcpclient import QuoteSpec, TCPClient
    from sim.tcp import TcpSim

    sim = TcpSim()
    client = TCPClient(sim.host, sim.port, None, None)
    client.connect()
    assert sim.wait_connections(1)
    while not client.connected:
        time.sleep(0.01)
    frame = QuoteSpec.alive("API")
    pid = os.fork()
    if pid == 0:
        signal.alarm(20)  # a hang ends the child
        print("child connected", client.connected, flush=True)
        try:
            client.socket.sendall(frame)
            print("child wrote", flush=True)
        except ConnectionError:
            print("child refused", flush=True)
        client.close()
        sys.exit(0)  # the exit hook closes the client again
    _, status = os.waitpid(pid, 0)
    print("child status", status, flush=True)
    client.socket.sendall(frame)
    assert sim.wait_frame() is not None
    print("parent frames", len(sim.received), flush=True)
    print("connections", sim.connections, flush=True)
""")


def test_a_forked_child_neither_writes_to_nor_cuts_the_parents_connection(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, "-W", "ignore", "-c", SCRIPT], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == ["child connected False", "child refused", "child status 0",
                                        "parent frames 1", "connections 1"]


# Children forked while other threads keep letting the GIL go in the library and taking it back:
# one of them may be on its way back at the fork, which the child's exit must not wait for.
BUSY_AT_FORK = textwrap.dedent("""
    import os, signal, sys, threading, time
    from korvane.core.logger import BackgroundLogger
    log = BackgroundLogger("logs", log_file_name="x.txt")
    def busy():
        while True:
            log.close()
    for _ in range(4):
        threading.Thread(target=busy, daemon=True).start()
    children = []
    for _ in range(10):
        time.sleep(0.01)
        pid = os.fork()
        if pid == 0:
            signal.alarm(20)  # a hang ends the child
            sys.exit(0)
        children.append(pid)
    print([os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) for pid in children], flush=True)
""")


def test_a_child_forked_while_threads_are_busy_in_the_library_exits(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, "-W", "ignore", "-c", BUSY_AT_FORK], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == [str([0] * 10)]


# An exit hook registered before the library was imported runs after the library's, which closed
# the exit gate; a child it forks is a process of its own, whose threads pass the gate (on 3.10 the
# child's worker parked in its first library call for good). From 3.12 a fork at exit is refused.
FORK_AT_EXIT = textwrap.dedent("""
    import atexit, os, signal, threading
    def late():
        pid = os.fork()
        if pid == 0:
            signal.alarm(20)  # a hang ends the child
            worker = threading.Thread(target=log.close)
            worker.start()
            worker.join()
            print("child worker done", flush=True)
            return  # the child goes on with its own exit
        print("child status", os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]), flush=True)
    atexit.register(late)
    from korvane.core.logger import BackgroundLogger
    log = BackgroundLogger("logs", log_file_name="x.txt")
""")


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="a fork at exit is refused from 3.12")
def test_a_child_forked_by_a_late_exit_hook_calls_into_the_library(tmp_path):
    done = subprocess.run([sys.executable, "-W", "ignore", "-c", FORK_AT_EXIT], cwd=tmp_path,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == ["child worker done", "child status 0"]
