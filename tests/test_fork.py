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


# A child forked while a thread of the parent is inside one of the library's operations, running
# the program's code there (a key's __hash__, a frame builder, a list of the program's): the child
# has no such thread, so a lock that thread held must neither hang the child's own calls nor let
# them into state the thread left half-changed. Each case's parent thread waits inside `busy` until
# the fork; the child then calls `calls` and prints each answer or its error.
CODEC_SETUP = """
    from korvane.trade import ordercodec
    from korvane.trade.ordercodec import OrderCodec
    from test_ordercodec import FILL_FIELDS, REPLY_FIELDS, field_list, message
    codec = OrderCodec()
    def waiting():
        if os.getpid() == PARENT:
            inside.set()
            go.wait()
    class Key(str):
        def __hash__(self):
            waiting()
            return str.__hash__(self)
    class Builder:
        HOMEDESK_ORDER = ordercodec.ServiceSpec.HOMEDESK_ORDER
        def msg(self, code, seq, body):
            waiting()
            return b"frame", "logged"
    ordercodec.ServiceSpec = Builder()
    def fill(execid):
        made = OrderCodec.Response301(field_list(FILL_FIELDS, exectype="1", matchqty="1"))
        made.execid = execid
        return made
    def reply():
        return OrderCodec.Response300(field_list(REPLY_FIELDS, exectype="0"))
    def calls():
        yield "parse_match", lambda: codec.parse_match(fill("E2"), "")[1].matchseq
        yield "order_send", lambda: codec.order_send(message(exectype="0"))[0]
        yield "parse_reply", lambda: codec.parse_reply(reply(), "0001").orderno
        yield "getseq", lambda: codec.getseq()
"""
FEED_SETUP = """
    from fixtures.homefeed import homefeed_settings
    from fixtures.waiting import poll_until
    from korvane.quote.homefeed import HomeFeed
    from sim.homefeed import HomeFeedSim
    class Listed(list):
        def __contains__(self, entry):
            if os.getpid() == PARENT:
                inside.set()
                go.wait()
            return list.__contains__(self, entry)
    sim = HomeFeedSim()
    feed = HomeFeed()
    feed._usersettings = homefeed_settings(homefeed_default_serverip=sim.host,
                                           homefeed_default_serverport=sim.port)
    feed.start()
    assert sim.wait_connections(1) and sim.wait_frame("LI") is not None
    assert poll_until(lambda: feed._tcpclient.connected)
    feed.i023_subscribes = Listed()
    def calls():
        yield "subscribe_open", lambda: feed.subscribe_open("TXFB4")[0]
        yield "unsubscribe_open", lambda: feed.unsubscribe_open("TXFB4")[0]
        yield "close", feed.close
"""
# The sanitizers' allocator keeps its own locks, which fork() does not take first: a child made
# while one of the library's threads (a feed's I/O thread, the log writer) is inside the allocator
# waits for that lock for ever.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
IN_USE = "RuntimeError: the OrderCodec was made before fork() and was in use by another thread of the " \
         "parent; make a new one in the child"
# case: (setup, what the parent's thread runs, the child's answers, whether the library runs
# threads of its own)
BUSY_IN_THE_PARENT = {
    # The codec's tables are half-changed by the thread that holds them: refused.
    "parse_match in a key's __hash__": (CODEC_SETUP, 'codec.parse_match(fill(Key("E1")), "")',
                                        [f"parse_match {IN_USE}", f"order_send {IN_USE}",
                                         f"parse_reply {IN_USE}", "getseq 0001"], False),
    # The codec's lock is held too; the sequence numbers it guards are whole.
    "order_send in the frame builder": (CODEC_SETUP, 'codec.order_send(message(exectype="0"))',
                                        [f"parse_match {IN_USE}", f"order_send {IN_USE}",
                                         f"parse_reply {IN_USE}", "getseq 0002"], False),
    # A subscription's lists are the program's, whole at every call: the child registers as it
    # can on the parent's connection, which is not its to write to.
    "subscribe_open in the list's __contains__": (FEED_SETUP, 'feed.subscribe_open("TXFA4")',
                                                  ["subscribe_open False", "unsubscribe_open False",
                                                   "close None"], True),
}
FORK_WHILE_BUSY = """
    import os, signal, threading
    PARENT = os.getpid()
    inside, go = threading.Event(), threading.Event()
{setup}
    worker = threading.Thread(target=lambda: {busy}, daemon=True)
    worker.start()
    assert inside.wait(20)
    pid = os.fork()
    if pid == 0:
        signal.alarm(20)  # a hang ends the child
        for name, call in calls():
            try:
                print(name, call(), flush=True)
            except Exception as error:
                print(name, f"{{type(error).__name__}}: {{error}}", flush=True)
        os._exit(0)
    _, status = os.waitpid(pid, 0)
    go.set()
    worker.join(20)
    print("child status", os.waitstatus_to_exitcode(status), flush=True)
"""


@pytest.mark.parametrize("case", BUSY_IN_THE_PARENT)
def test_a_child_forked_while_a_parent_thread_runs_program_code_in_the_library(tmp_path, case):
    setup, busy, answers, threads = BUSY_IN_THE_PARENT[case]
    if threads and SANITIZED:
        pytest.skip("the sanitizer runtime's allocator is not fork-safe")
    script = textwrap.dedent(FORK_WHILE_BUSY.format(setup=textwrap.indent(textwrap.dedent(setup), "    "),
                                                    busy=busy))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, "-W", "ignore", "-c", script], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.splitlines() == answers + ["child status 0"], done.stderr[-2000:]


# The thread inside the operation is the one that forks: it goes on in the child, which finishes
# the operation and uses the codec as before (and so does the parent).
FORK_INSIDE = textwrap.dedent("""
    import os, signal
    from korvane.trade.ordercodec import OrderCodec
    from test_ordercodec import FILL_FIELDS, field_list, message
    codec = OrderCodec()
    forked = []
    class Key(str):
        def __hash__(self):
            if not forked:
                forked.append(os.fork())
                if forked[0] == 0:
                    signal.alarm(20)  # a hang ends the child
            return str.__hash__(self)
    def fill(execid):
        made = OrderCodec.Response301(field_list(FILL_FIELDS, exectype="1", matchqty="1"))
        made.execid = execid
        return made
    first = codec.parse_match(fill(Key("E1")), "")[1].matchseq
    second = codec.parse_match(fill("E2"), "")[1].matchseq
    # One write each: the two processes share the pipe.
    line = f"{'child' if forked[0] == 0 else 'parent'} {first} {second} {codec.order_send(message(exectype='0'))[0]}\\n"
    os.write(1, line.encode())
    if forked[0] == 0:
        os._exit(0)
    print("child status", os.waitstatus_to_exitcode(os.waitpid(forked[0], 0)[1]), flush=True)
""")


def test_a_child_forked_inside_an_operation_finishes_it(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, "-W", "ignore", "-c", FORK_INSIDE], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    assert sorted(done.stdout.splitlines()) == ["child E1 E2 0001", "child status 0", "parent E1 E2 0001"]
