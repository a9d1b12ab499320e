"""A server name whose name server never answers. The system resolver then takes minutes and
cannot be interrupted: the connection attempt still times out after its 10 s, and closing and
dropping the client, and the process's exit, do not wait for the resolver.

The client runs in a subprocess whose /etc/resolv.conf (bind-mounted in a mount namespace of its
own) names a loopback address where this test holds a UDP socket that reads queries and never
answers. Where mount namespaces or port 53 are not allowed, or the resolver asks no name server
for the name, the test is skipped."""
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

CLIENT = textwrap.dedent(f"""
    import sys, threading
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


def unshare_prefix():
    unshare = shutil.which("unshare")
    if unshare is None:
        pytest.skip("no unshare command")
    prefix = [unshare, "--mount", "--propagation", "private"]
    if os.geteuid() != 0:
        prefix.append("--map-root-user")
    probe = subprocess.run([*prefix, "true"], capture_output=True)
    if probe.returncode != 0:
        pytest.skip(f"mount namespaces not allowed: {probe.stderr.decode(errors='replace').strip()}")
    return prefix


@pytest.fixture
def silent_name_server():
    """A UDP socket on port 53 of a loopback address; yields (address, queue of queries)."""
    address = f"127.{random.randint(64, 250)}.{random.randint(1, 250)}.{random.randint(1, 250)}"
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


def test_a_name_server_that_never_answers_holds_up_neither_the_attempt_nor_close_nor_exit(
        tmp_path, silent_name_server):
    prefix = unshare_prefix()
    address, queries = silent_name_server
    resolv = tmp_path / "resolv.conf"
    resolv.write_text(f"nameserver {address}\noptions timeout:30 attempts:5\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")]))
    mount_then_run = 'mount --bind "$0" /etc/resolv.conf && exec "$@"'
    child = subprocess.Popen([*prefix, "sh", "-c", mount_then_run, str(resolv), sys.executable, "-c", CLIENT],
                             cwd=tmp_path, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        try:
            queries.get(timeout=PATIENCE)
        except queue.Empty:
            pytest.skip("the system resolver asked no name server for the name")
        out, err = child.communicate(timeout=2 * PATIENCE)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert child.returncode == 0, err[-2000:]
    assert out.splitlines() == ["connecting", f"error connect to {NAME}:9000 failed: timed out", "dropped"]
