"""TCPClient over loopback against the simulated channels."""
import os
import pathlib
import struct
import subprocess
import sys
import threading
import time

import pytest

from korvane.core.tcpclient import EquityFeedSpec, QuoteSpec, Raw, ServiceSpec, TCPClient
from fixtures.waiting import poll_until
from sim.tcp import PATIENCE

HEADS = {QuoteSpec.HEAD_REAL, QuoteSpec.HEAD_QUERY}
SEP_JOIN = EquityFeedSpec.SPLIT_CODE.join


class Recorder:
    """The five handlers of a TCPClient, recording every call with its thread."""

    def __init__(self):
        self.events = []
        self.cond = threading.Condition()
        self.on_message_hook = None

    def _add(self, kind, value):
        with self.cond:
            self.events.append((kind, value, threading.get_ident()))
            self.cond.notify_all()

    def on_connected(self, value):
        self._add("connected", value)

    def on_disonnected(self, value):
        self._add("disconnected", value)

    def on_alive(self, value):
        self._add("alive", value)

    def on_error(self, value):
        self._add("error", value)

    def on_message(self, frame):
        self._add("message", frame)
        if self.on_message_hook:
            self.on_message_hook(frame)

    def handlers(self):
        return dict(on_connected=self.on_connected, on_disonnected=self.on_disonnected,
                    on_alive=self.on_alive, on_message=self.on_message, on_error=self.on_error)

    def of(self, kind):
        with self.cond:
            return [value for k, value, _ in self.events if k == kind]

    def wait(self, kind, count=1, timeout=PATIENCE):
        deadline = time.monotonic() + timeout
        with self.cond:
            while len([e for e in self.events if e[0] == kind]) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.cond.wait(left)
            return True


@pytest.fixture
def client_for():
    clients = []

    def make(sim, heads=HEADS, alive=None, recorder=None, **options):
        recorder = recorder or Recorder()
        client = TCPClient(sim.host, sim.port, QuoteSpec.alive("API") if alive is None else alive, heads,
                           **recorder.handlers(), **options)
        clients.append(client)
        return client, recorder
    yield make
    for client in clients:
        client.close()


def connected_pair(tcp_sim, client_for, kind="quote", **options):
    sim = tcp_sim(kind)
    client, rec = client_for(sim, **options)
    client.connect()
    assert rec.wait("connected") and sim.wait_connections(1)
    return sim, client, rec


def quote_frame(sim, index, head=QuoteSpec.HEAD_REAL):
    return sim.build(head, f"|21{index}@x".encode())


def test_connect_delivers_login_and_keepalive_on_the_io_thread(tcp_sim, client_for):
    sim = tcp_sim("quote")
    rec = Recorder()
    rec.on_connected = lambda value: (client.socket.sendall(QuoteSpec.connecting("user1")), rec._add("connected", value))
    client, _ = client_for(sim, recorder=rec, alive_interval=0.05)
    assert not client.connected
    client.connect()
    assert rec.wait("connected")
    login = sim.wait_frame(Raw.HEAD_LOGIN)
    assert login is not None and login.text() == "user1"
    assert sim.wait_frame(Raw.HEAD_ALIVE, count=2) is not None
    assert sim.frames(Raw.HEAD_ALIVE)[0].text() == "API"
    assert rec.wait("alive")
    assert client.connected
    assert {ident for _, _, ident in rec.events} != {threading.get_ident()}
    assert threading.get_ident() not in {ident for _, _, ident in rec.events}


@pytest.mark.parametrize("chunking", ["one write", "byte by byte", "split inside header", "split inside body"])
def test_frames_arrive_whole_and_in_order_however_the_bytes_are_cut(tcp_sim, client_for, chunking):
    sim, client, rec = connected_pair(tcp_sim, client_for)
    frames = [quote_frame(sim, i) for i in range(50)]
    stream = b"".join(frames)
    if chunking == "one write":
        sim.send_raw(stream)
    elif chunking == "byte by byte":
        for i in range(0, 3 * len(frames[0])):
            sim.send_raw(stream[i:i + 1])
            time.sleep(0.0005)
        sim.send_raw(stream[3 * len(frames[0]):])
    else:
        cut = 10 if chunking == "split inside header" else Raw.HEADER_LENGTH + 2
        for frame in frames:
            sim.send_raw(frame[:cut])
            time.sleep(0.001)
            sim.send_raw(frame[cut:])
    assert rec.wait("message", len(frames))
    assert rec.of("message") == frames


def test_large_frame_and_frames_of_other_heads(tcp_sim, client_for):
    sim, client, rec = connected_pair(tcp_sim, client_for)
    big = sim.build(QuoteSpec.HEAD_QUERY, b"21" + b"x" * 3_000_000)
    sim.send_raw(sim.build(QuoteSpec.FHEAD_REAL, b"|PT") + sim.build(Raw.HEAD_ALIVE, b"API") + big
                 + quote_frame(sim, 1))
    assert rec.wait("message", 2)
    assert rec.of("message") == [big, quote_frame(sim, 1)]


def test_frames_of_every_head_arrive_when_no_heads_are_given(tcp_sim, client_for):
    sim, client, rec = connected_pair(tcp_sim, client_for, heads=None)
    other = sim.build(QuoteSpec.FHEAD_REAL, b"|PT")
    sim.send_raw(other)
    assert rec.wait("message") and rec.of("message") == [other]


def test_server_drop_reconnects_and_connects_again(tcp_sim, client_for):
    sim, client, rec = connected_pair(tcp_sim, client_for)
    sim.drop()
    assert rec.wait("disconnected")
    assert rec.wait("connected", 2)
    assert sim.wait_connections(2)
    assert client.connected
    sim.push(QuoteSpec.HEAD_REAL, b"|21a@b")
    assert rec.wait("message")


def test_refused_connect_is_reported_and_retried(tcp_sim, client_for, refused_port):
    sim = tcp_sim("quote")
    client, rec = client_for(sim)
    client.port = port = refused_port
    client.connect()
    assert rec.wait("error", 2)
    assert all(str(port) in text for text in rec.of("error"))
    assert not rec.of("connected") and not client.connected


def test_reassigned_address_moves_the_live_connection(tcp_sim, client_for):
    first, client, rec = connected_pair(tcp_sim, client_for)
    second = tcp_sim("quote")
    client.host, client.port = second.host, str(second.port)
    assert (client.host, client.port) == (second.host, str(second.port))
    client.connect()
    assert second.wait_connections(1)
    assert rec.wait("connected", 2)
    client.sendall(QuoteSpec.connecting("u"))
    assert second.wait_frame(Raw.HEAD_LOGIN) is not None
    assert first.wait_frame(Raw.HEAD_LOGIN, timeout=0.2) is None


@pytest.mark.parametrize("host", [None, "no-such-host.invalid"])
def test_unusable_address_is_reported_not_raised(tcp_sim, client_for, host):
    sim = tcp_sim("quote")
    client, rec = client_for(sim)
    client.host = host
    client.connect()
    assert rec.wait("error")
    assert not client.connected


def test_port_beyond_the_range_is_reported_not_cut_to_another_port(tcp_sim, client_for):
    # The resolver would cut 65536 + p to p and reach a server the client was never given.
    sim = tcp_sim("quote")
    client, rec = client_for(sim)
    client.port = sim.port + 65536
    client.connect()
    assert rec.wait("error")
    assert rec.of("error")[0] == f"connect to {sim.host}:{sim.port + 65536} failed: port out of range"
    assert not rec.of("connected") and sim.connections == 0


def test_sendall_raises_when_not_connected(tcp_sim, client_for):
    sim = tcp_sim("quote")
    client, rec = client_for(sim)
    with pytest.raises(ConnectionError):
        client.socket.sendall(QuoteSpec.connecting("u"))
    client.close()
    with pytest.raises(ConnectionError):
        client.sendall(QuoteSpec.connecting("u"))


def test_concurrent_sendall_never_interleaves_frames(tcp_sim, client_for):
    sim, client, rec = connected_pair(tcp_sim, client_for, kind="service")
    threads, per_thread = 8, 200

    def writer(n):
        for i in range(per_thread):
            frame, _ = ServiceSpec.msg(ServiceSpec.HOMEDESK_ORDER, f"T{n}-{i}".encode(),
                                       (f"{n}:{i}:".encode() + b"z" * (i * 37 % 5000)))
            client.socket.sendall(frame)
    workers = [threading.Thread(target=writer, args=(n,)) for n in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join(timeout=PATIENCE)
    assert sim.wait_frame(b"VP", count=threads * per_thread) is not None
    seen = {}
    for frame in sim.frames(b"VP"):
        n, i, rest = frame.body.split(b":", 2)
        assert frame.seq == f"T{int(n)}-{int(i)}".encode()
        assert rest == b"z" * (int(i) * 37 % 5000)
        seen.setdefault(int(n), []).append(int(i))
    assert seen == {n: list(range(per_thread)) for n in range(threads)}


def test_sendall_inside_handlers_writes_directly(tcp_sim, client_for):
    sim = tcp_sim("quote")
    rec = Recorder()
    client, _ = client_for(sim, recorder=rec)
    rec.on_message_hook = lambda frame: client.socket.sendall(QuoteSpec.connecting("echo"))
    client.connect()
    assert sim.wait_connections(1)
    sim.push(QuoteSpec.HEAD_REAL, b"|21a")
    assert sim.wait_frame(Raw.HEAD_LOGIN) is not None
    assert not rec.of("error")


def test_handler_exception_is_logged_reported_and_later_frames_still_arrive(tcp_sim, client_for, monkeypatch):
    logged = []
    monkeypatch.setattr(sys, "unraisablehook", logged.append)
    sim, client, rec = connected_pair(tcp_sim, client_for)

    def fail_on_first(frame):
        if len(rec.of("message")) == 1:
            raise ValueError("bad frame")
    rec.on_message_hook = fail_on_first
    sim.send_raw(quote_frame(sim, 0) + quote_frame(sim, 1))
    assert rec.wait("message", 2) and rec.wait("error")
    assert "ValueError: bad frame" in rec.of("error")[0]
    assert [type(entry.exc_value) for entry in logged] == [ValueError]
    sim.push(QuoteSpec.HEAD_REAL, b"|21later")
    assert rec.wait("message", 3)
    assert client.connected


@pytest.mark.parametrize("garbage", [
    pytest.param(lambda sim: b"\x00\xffnot a frame" + b"x" * 40, id="binary garbage"),
    pytest.param(lambda sim: b"GET / HTTP/1.1\r\nHost: x\r\n\r\n" + b"x" * 40, id="text line"),
    pytest.param(lambda sim: struct.pack(QuoteSpec.HEADER_FORMAT, b"QR", b"", b"0", b"", b"", Raw.MAX_BODY_LENGTH + 1),
                 id="oversized"),
])
def test_malformed_header_is_reported_and_survived(tcp_sim, client_for, garbage):
    sim, client, rec = connected_pair(tcp_sim, client_for)
    sim.send_raw(quote_frame(sim, 0) + garbage(sim))
    assert rec.wait("error") and rec.wait("disconnected")
    assert rec.wait("connected", 2) and sim.wait_connections(2)
    sim.push(QuoteSpec.HEAD_REAL, b"|21after")
    assert rec.wait("message", 2)
    assert rec.of("message")[0] == quote_frame(sim, 0)


def test_close_while_frames_flow_is_prompt_and_final(tcp_sim, client_for):
    sim, client, rec = connected_pair(tcp_sim, client_for)
    stop = threading.Event()

    def flood():
        frame = quote_frame(sim, 7) * 200
        while not stop.is_set():
            try:
                sim.send_raw(frame)
            except OSError:
                return
    flooder = threading.Thread(target=flood)
    flooder.start()
    try:
        assert rec.wait("message", 1000)
        closer = threading.Thread(target=client.close)
        closer.start()
        closer.join(timeout=30)
        assert not closer.is_alive()   # close() must not wait for the flood to end
        count = len(rec.events)
        time.sleep(0.2)
        assert len(rec.events) == count
        assert not client.connected
        client.close()
    finally:
        stop.set()
        flooder.join(timeout=5)


def test_close_after_a_drop_cancels_the_pending_reconnect(tcp_sim, client_for):
    sim, client, rec = connected_pair(tcp_sim, client_for)
    sim.drop()
    assert rec.wait("disconnected")
    client.close()
    assert not sim.wait_connections(2, timeout=1.6)
    assert len(rec.of("connected")) == 1


@pytest.mark.parametrize("where", ["on_message", "on_connected"])
def test_close_from_inside_a_handler(tcp_sim, client_for, where):
    sim = tcp_sim("quote")
    rec = Recorder()
    returned = threading.Event()

    def close_here(*_):
        client.close()
        returned.set()
    if where == "on_message":
        rec.on_message_hook = close_here
    else:
        rec.on_connected = close_here
    client, _ = client_for(sim, recorder=rec)
    client.connect()
    assert sim.wait_connections(1)
    if where == "on_message":
        sim.send_raw(quote_frame(sim, 0) + quote_frame(sim, 1))
    assert returned.wait(PATIENCE)
    time.sleep(0.2)
    assert len(rec.of("message")) <= 1
    assert not rec.of("disconnected") and not client.connected


def test_no_handler_runs_after_close_even_with_a_slow_handler(tcp_sim, client_for):
    sim, client, rec = connected_pair(tcp_sim, client_for)
    inside = threading.Event()
    rec.on_message_hook = lambda frame: (inside.set(), time.sleep(0.3))
    sim.send_raw(quote_frame(sim, 0) + quote_frame(sim, 1) + quote_frame(sim, 2))
    assert inside.wait(PATIENCE)
    client.close()
    count = len(rec.of("message"))
    time.sleep(0.5)
    assert rec.of("message") == [quote_frame(sim, 0)][:count] and count == 1


def test_hung_server_makes_sendall_fail_drop_and_reconnect(tcp_sim, client_for):
    sim, client, rec = connected_pair(tcp_sim, client_for, kind="equity", write_timeout=0.5)
    sim.hang()
    frame = EquityFeedSpec.data("u", EquityFeedSpec.HEAD_QUERY, EquityFeedSpec.TransCode.Data06, "2330")
    with pytest.raises(ConnectionError) as failed:
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            client.sendall(frame * 10000)
    assert rec.wait("disconnected")
    # The loss is the write's, not a close by the server.
    assert rec.of("disconnected") == [f"disconnected from {sim.host}:{sim.port}: {failed.value}"]
    sim.resume()
    assert rec.wait("connected", 2) and sim.wait_connections(2)
    client.sendall(frame)


@pytest.mark.parametrize("option", ["alive_interval", "write_timeout"])
@pytest.mark.parametrize("seconds", [0, -1, float("nan"), float("inf"), 86400.5, 1e300])
def test_timing_options_out_of_range_are_refused(tcp_sim, option, seconds):
    sim = tcp_sim("quote")
    with pytest.raises(ValueError, match=option):
        TCPClient(sim.host, sim.port, QuoteSpec.alive("API"), HEADS, **{option: seconds})


def test_transport_is_true_and_closes_twice(tcp_sim, client_for):
    sim = tcp_sim("quote")
    client, _ = client_for(sim)
    assert client
    client.close()
    client.close()
    assert client


EXIT_WITHOUT_CLOSE = """
import sys, time
from sim.tcp import TcpSim
from korvane.core.tcpclient import TCPClient, QuoteSpec

class Session:
    def __init__(self, sim):
        self.count = 0
        self.client = TCPClient(sim.host, sim.port, QuoteSpec.alive("API"), {QuoteSpec.HEAD_REAL},
                                on_connected=self.on_event, on_disonnected=self.on_event,
                                on_message=self.on_message, alive_interval=0.01)

    def on_event(self, value):
        pass

    def on_message(self, frame):
        self.count += 1
        time.sleep(0.001)

sim = TcpSim("quote")
session = Session(sim)
session.client.connect()
assert sim.wait_connections(1)
sim.send_raw(sim.build(QuoteSpec.HEAD_REAL, b"|21x") * 20000)
while session.count == 0:
    time.sleep(0.001)
print("leaving", flush=True)
"""


def run_script(script, cwd, timeout=60):
    """Runs script in a fresh interpreter that imports the simulator and the built package."""
    tests = pathlib.Path(__file__).parent
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(tests), *sys.path]))
    return subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=timeout, env=env, cwd=cwd)


def test_interpreter_exit_without_close_stops_the_transport(tmp_path):
    done = run_script(EXIT_WITHOUT_CLOSE, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "leaving\n"
    assert "Fatal" not in done.stderr and "leaked" not in done.stderr


# A handler that closes its own client while another thread is already closing
# it: the two closers must not wait for each other.
CLOSE_FROM_BOTH_SIDES = """
import threading, time
from sim.tcp import TcpSim
from korvane.core.tcpclient import TCPClient, QuoteSpec

sim = TcpSim("quote")
inside, handler_closed = threading.Event(), threading.Event()

def on_message(frame):
    inside.set()
    time.sleep(0.3)
    client.close()
    handler_closed.set()

client = TCPClient(sim.host, sim.port, QuoteSpec.alive("API"), {QuoteSpec.HEAD_REAL}, on_message=on_message)
client.connect()
assert sim.wait_connections(1)
time.sleep(0.05)
sim.push(QuoteSpec.HEAD_REAL, b"|21x")
assert inside.wait(20)
client.close()
print("closed", handler_closed.is_set(), flush=True)
"""


def test_close_from_a_handler_while_another_thread_closes(tmp_path):
    try:
        done = run_script(CLOSE_FROM_BOTH_SIDES, tmp_path)
    except subprocess.TimeoutExpired:
        pytest.fail("the two close() calls waited for each other")
    assert done.returncode == 0, done.stderr
    assert done.stdout == "closed True\n"


# Every descriptor is taken when the client connects: the report names that cause.
NO_DESCRIPTOR_LEFT = """
import errno, os, resource, socket, threading
from korvane.core.tcpclient import TCPClient, QuoteSpec

server = socket.create_server(("127.0.0.1", 0))
errors, reported = [], threading.Event()

def on_error(text):
    errors.append(text)
    reported.set()

client = TCPClient("127.0.0.1", server.getsockname()[1], QuoteSpec.alive("API"), None, on_error=on_error)
resource.setrlimit(resource.RLIMIT_NOFILE, (len(os.listdir("/proc/self/fd")) + 8, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
held = []
try:
    while True:
        held.append(os.open(os.devnull, os.O_RDONLY))
except OSError:
    pass
client.connect()
reported.wait(20)
for fd in held:
    os.close(fd)
client.close()
print(errors[0] == f"connect to 127.0.0.1:{server.getsockname()[1]} failed: {os.strerror(errno.EMFILE)}", errors[:1])
"""


# The sanitizers' runtime checks an object's type by writing its memory to a
# pipe of its own, which it can't open with no descriptor left, and then
# reports every such check as a fault of the program.
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer runtime needs free descriptors of its own")
def test_connect_without_a_free_descriptor_reports_the_cause(tmp_path):
    done = run_script(NO_DESCRIPTOR_LEFT, tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith("True "), done.stdout


def test_handler_may_drop_the_last_reference_to_its_client(tcp_sim):
    sim = tcp_sim("quote")
    seen = []
    holder = {}

    def on_message(frame):
        seen.append(frame)
        holder.pop("client", None)
    holder["client"] = TCPClient(sim.host, sim.port, QuoteSpec.alive("API"), HEADS, on_message=on_message)
    holder["client"].connect()
    assert sim.wait_connections(1)
    time.sleep(0.05)
    sim.send_raw(quote_frame(sim, 0) + quote_frame(sim, 1))
    assert poll_until(lambda: "client" not in holder)
    time.sleep(0.1)
    assert seen == [quote_frame(sim, 0)]


def test_handlers_keep_their_thread_local_data(tcp_sim, client_for):
    local = threading.local()
    values = []
    sim, client, rec = connected_pair(tcp_sim, client_for)

    def count(frame):
        local.n = getattr(local, "n", 0) + 1
        values.append(local.n)
    rec.on_message_hook = count
    for i in range(3):
        sim.push(QuoteSpec.HEAD_REAL, b"|21x")
        assert rec.wait("message", i + 1)
    assert values == [1, 2, 3]


def test_simulator_hook_answers_a_query(tcp_sim, client_for):
    sim = tcp_sim("equity")
    sim.on(EquityFeedSpec.HEAD_QUERY,
           lambda s, frame: s.build(EquityFeedSpec.HEAD_REPLY, SEP_JOIN([frame.fields()[1], "台積電"])))
    client, rec = client_for(sim, heads={EquityFeedSpec.HEAD_REPLY})
    client.connect()
    assert rec.wait("connected")
    client.sendall(EquityFeedSpec.data("u", EquityFeedSpec.HEAD_QUERY, EquityFeedSpec.TransCode.Data01, "2330"))
    assert rec.wait("message")
    body = rec.of("message")[0][Raw.HEADER_LENGTH:-1].decode("cp950")
    assert body == SEP_JOIN([EquityFeedSpec.TransCode.Data01, "台積電"])
    assert not sim.errors


def test_server_closing_at_once_is_connected_to_again_each_time(tcp_sim, client_for):
    # How long each wait is (growing while the server keeps closing) is the retry schedule's own test.
    sim = tcp_sim("quote")
    client, rec = client_for(sim)
    client.connect()
    for n in (1, 2, 3):
        assert sim.wait_connections(n)
        sim.drop()
