"""Server names that misbehave: a name server that never answers (for a connection and for a web
call), and a name whose first address never answers.

The client runs in a subprocess with /etc/resolv.conf or /etc/hosts of the test's making,
bind-mounted in a mount namespace of its own. A name server that never answers is a UDP socket
on port 53 of a loopback address that reads queries and answers none (the system resolver then
takes minutes and cannot be interrupted); an address that never answers is a loopback listener
whose accept queue is full, which drops connection requests without a reply. Where mount
namespaces or port 53 are not allowed, or the resolver asks no name server for the name, the
tests are skipped."""
import contextlib
import os
import pathlib
import queue
import random
import shutil
import socket
import subprocess
import sys
import textwrap
import threading

import pytest

from sim.tcp import PATIENCE

TESTS = pathlib.Path(__file__).parent
NAME = "broker.korvane.test"

UNANSWERED_CLIENT = textwrap.dedent(f"""
    import threading
    from korvane.core.tcpclient import QuoteSpec, TCPClient

    failed = threading.Event()
    def on_error(text):
        print("error", text, flush=True)
        failed.set()
    client = TCPClient("{NAME}", "9000", QuoteSpec.alive("API"), None, on_error=on_error)
    client.connect()
    print("connecting", flush=True)
    failed.wait({PATIENCE})
    client.close()
    del client
    print("dropped", flush=True)
""")

WEB_CALL = textwrap.dedent(f"""
    from korvane.core.webcaller import WebCaller
    print("connecting", flush=True)
    print("answered", WebCaller("http://{NAME}:9", "/x", timeout=1).post("", {{}}), flush=True)
""")

TWO_ADDRESS_CLIENT = textwrap.dedent(f"""
    import socket, sys, threading
    from korvane.core.tcpclient import QuoteSpec, TCPClient

    print(" ".join(a[4][0] for a in socket.getaddrinfo("{NAME}", 1, type=socket.SOCK_STREAM)), flush=True)
    port = sys.stdin.readline().strip()
    connected = threading.Event()
    def on_connected(text):
        print("connected", text, flush=True)
        connected.set()
    client = TCPClient("{NAME}", port, QuoteSpec.alive("API"), None, on_connected=on_connected,
                       on_error=lambda text: print("error", text, flush=True))
    client.connect()
    connected.wait({PATIENCE})
    client.close()
""")


def run_with_own_file(tmp_path, target, content, script):
    """Starts `script` in a subprocess that sees `content` as the file `target`."""
    unshare = shutil.which("unshare")
    if unshare is None:
        pytest.skip("no unshare command")
    prefix = [unshare, "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        prefix.append("--map-root-user")
    probe = subprocess.run([*prefix, "true"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip(f"mount namespaces not allowed: {probe.stderr.decode(errors='replace').strip()}")
    own = tmp_path / pathlib.Path(target).name
    own.write_text(content)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")]))
    mount_then_run = 'mount --bind "$0" "$1" && shift && exec "$@"'
    return subprocess.Popen([*prefix, "sh", "-c", mount_then_run, str(own), target, sys.executable, "-c", script],
                            cwd=tmp_path, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


@contextlib.contextmanager
def finished(child):
    """Kills the child if the test leaves before it ended."""
    try:
        yield child
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()


def loopback_address():
    return f"127.{random.randint(64, 250)}.{random.randint(1, 250)}.{random.randint(1, 250)}"


@pytest.fixture
def silent_name_server():
    """A UDP socket on port 53 of a loopback address; yields (address, queue of queries)."""
    address = loopback_address()
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        server.bind((address, 53))
    except OSError as error:
        server.close()
        pytest.skip(f"cannot listen on {address}:53: {error}")
    queries = queue.Queue()

    def read():
        while True:
            try:
                queries.put(server.recv(4096))
            except OSError:
                return
    threading.Thread(target=read, daemon=True).start()
    yield address, queries
    with contextlib.suppress(OSError):  # unconnected: refused, yet the blocked read wakes
        server.shutdown(socket.SHUT_RDWR)
    server.close()


# What runs against the name server, and what it prints.
UNANSWERED = {
    "connection": (UNANSWERED_CLIENT, ["connecting", f"error connect to {NAME}:9000 failed: timed out", "dropped"]),
    "web call": (WEB_CALL, ["connecting",
                            "answered HttpResponse(ok=False, statuscode='', errormessage='Timeout', data=None)"]),
}


@pytest.mark.parametrize("case", UNANSWERED)
def test_a_name_server_that_never_answers_holds_up_neither_the_attempt_nor_close_nor_exit(
        tmp_path, silent_name_server, case):
    script, expected = UNANSWERED[case]
    address, queries = silent_name_server
    resolv = f"nameserver {address}\noptions timeout:30 attempts:5\n"
    with finished(run_with_own_file(tmp_path, "/etc/resolv.conf", resolv, script)) as child:
        try:
            queries.get(timeout=PATIENCE)
        except queue.Empty:
            pytest.skip("the system resolver asked no name server for the name")
        out, err = child.communicate(timeout=2 * PATIENCE)
    assert child.returncode == 0, err[-2000:]
    assert out.splitlines() == expected


def test_a_first_address_that_never_answers_leaves_time_to_connect_to_the_next(tmp_path):
    addresses = {loopback_address()}
    while len(addresses) < 2:
        addresses.add(loopback_address())
    hosts = "".join(f"{address} {NAME}\n" for address in addresses)
    with finished(run_with_own_file(tmp_path, "/etc/hosts", hosts, TWO_ADDRESS_CLIENT)) as child, \
            contextlib.ExitStack() as sockets:
        order = child.stdout.readline().split()
        if len(order) != 2:
            pytest.skip(f"the name resolves to {order} here, not to the two addresses of the hosts file")
        first, second = order
        hole = sockets.enter_context(socket.create_server((first, 0), backlog=0))
        port = hole.getsockname()[1]
        sockets.enter_context(socket.create_connection((first, port)))  # the accept queue is now full
        sockets.enter_context(socket.create_server((second, port)))
        child.stdin.write(f"{port}\n")
        child.stdin.flush()
        out, err = child.communicate(timeout=2 * PATIENCE)
    assert child.returncode == 0, err[-2000:]
    assert out.splitlines() == [f"connected connected to {NAME}:{port}"]
