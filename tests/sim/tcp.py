"""The broker's TCP channels, simulated on 127.0.0.1 (standard library only).

    sim = TcpSim("quote")               # "quote" (both futures feeds), "equity" or "service"
    sim.host, sim.port                  # listens on an ephemeral port at once
    sim.wait_connections(1)             # True once the client has connected (n times in all)
    sim.wait_frame(Raw.HEAD_LOGIN)      # the first received Frame with that head, or None
    sim.received                        # every Frame received, in arrival order
    sim.push(head, body, function=...)  # a frame to the connected client
    sim.close()

Frames are read and built with the constants that korvane.core.tcpclient publishes
(Raw.HEADER_LENGTH, the channel's HEADER_FORMAT and Header), so the simulator speaks exactly
what the library speaks. On the "equity" and "service" channels every frame's body ends with
Raw.FRAME_TAIL: build() and push() append it, and Frame.body is the body without it.

Answering: sim.on(head, handler) registers handler(sim, frame) for received frames of that
head; sim.on(None, handler) for every frame. A handler returns None, one frame (bytes) or a
list of frames, which are sent back at once. Later issues teach the simulator each channel's
messages from their own files by registering handlers; a handler that raises is recorded in
sim.errors and the connection stays up.

Faults: drop() closes the current connection (the client then reconnects by itself); send_raw()
writes any bytes, for partial frames or garbage; hang() stops reading and answering until
resume() (the client's writes then fill the socket buffers).

Frame fields: header (the channel's Header record), head, seq, function (bytes, blanks
stripped), body (bytes), raw (the whole frame), fields() (the body split on SPLIT_CODE after
decoding: UTF-8 on "quote", code page 950 elsewhere).
"""
import socket
import struct
import threading
import time
from dataclasses import dataclass

from korvane.core.tcpclient import EquityFeedSpec, QuoteSpec, Raw, ServiceSpec

# How long a wait for something the client does may take: a wait returns as soon as it happens,
# so this only bounds a failing test, and it leaves room for a sanitizer build on a busy machine.
PATIENCE = 20.0

_SPECS = {"quote": QuoteSpec, "equity": EquityFeedSpec, "service": ServiceSpec}
_ENCODING = {"quote": "utf-8", "equity": "cp950", "service": "cp950"}


@dataclass
class Frame:
    header: object
    body: bytes
    raw: bytes
    encoding: str

    @property
    def head(self):
        return self.header.head

    @property
    def seq(self):
        return self.header.seq.strip()

    @property
    def function(self):
        return self.header.function.strip()

    def text(self):
        return self.body.decode(self.encoding)

    def fields(self):
        return self.text().split(QuoteSpec.SPLIT_CODE)


class TcpSim:
    def __init__(self, kind="quote"):
        if kind not in _SPECS:
            raise ValueError(f"unknown channel kind {kind!r}")
        self.kind = kind
        self.spec = _SPECS[kind]
        self.tail = kind != "quote"
        self.received = []
        self.errors = []
        self.connections = 0
        self._handlers = []
        self._lock = threading.Condition()
        self._conn = None
        self._closed = False
        self._reading = threading.Event()
        self._reading.set()
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.host, self.port = self._listener.getsockname()[:2]
        self._threads = [threading.Thread(target=self._accept, daemon=True)]
        self._threads[0].start()

    # --- set-up -----------------------------------------------------------
    def on(self, head, handler):
        """Calls handler(sim, frame) for each received frame of that head (None: every frame)."""
        self._handlers.append((head, handler))

    def build(self, head, body=b"", seq=b"", encode=b"0", function=b"", return_code=b""):
        """One frame of this channel; body may be text (encoded for the channel) or bytes."""
        if isinstance(body, str):
            body = body.encode(_ENCODING[self.kind])
        if self.tail:
            body += Raw.FRAME_TAIL
        header = struct.pack(self.spec.HEADER_FORMAT, _b(head), _b(seq).ljust(16), _b(encode),
                             _b(function).ljust(3), _b(return_code).ljust(4), len(body))
        return header + body

    # --- sending ----------------------------------------------------------
    def push(self, head, body=b"", **fields):
        """Builds a frame and sends it to the connected client."""
        self.send_raw(self.build(head, body, **fields))

    def send_raw(self, data):
        """Writes bytes as they are (a frame, part of one, several, or garbage)."""
        conn = self._conn
        if conn is None:
            raise ConnectionError("no client connected")
        conn.sendall(data)

    def send_later(self, frames, delay):
        """Writes the frames after `delay` seconds from a thread of its own (a late
        answer); a client gone by then is no error. Returns at once."""
        def send():
            time.sleep(delay)
            try:
                for data in frames:
                    self.send_raw(data)
            except OSError:
                pass
        threading.Thread(target=send, daemon=True).start()

    # --- faults -------------------------------------------------------------
    def drop(self):
        """Closes the current connection; returns once it is closed."""
        with self._lock:
            conn, self._conn = self._conn, None
        if conn is not None:
            _close(conn)

    def hang(self):
        """Stops reading and answering until resume()."""
        self._reading.clear()

    def resume(self):
        self._reading.set()

    # --- waiting ------------------------------------------------------------
    def wait_connections(self, count=1, timeout=PATIENCE):
        """True once `count` connections in all have been accepted."""
        return self._wait(lambda: self.connections >= count, timeout)

    def wait_frame(self, head=None, predicate=None, timeout=PATIENCE, count=1):
        """The count-th received frame with that head (and predicate), or None after timeout."""
        def matching():
            return [f for f in self.received
                    if (head is None or f.head == _b(head)) and (predicate is None or predicate(f))]
        found = []

        def ready():
            found[:] = matching()
            return len(found) >= count
        return found[count - 1] if self._wait(ready, timeout) else None

    def frames(self, head=None):
        with self._lock:
            return [f for f in self.received if head is None or f.head == _b(head)]

    def close(self):
        self._closed = True
        self._reading.set()
        _close(self._listener)
        self.drop()
        for thread in self._threads:
            thread.join(timeout=5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- inside -------------------------------------------------------------
    def _wait(self, ready, timeout):
        deadline = time.monotonic() + timeout
        with self._lock:
            while not ready():
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._lock.wait(left)
            return True

    def _accept(self):
        while not self._closed:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            with self._lock:
                old, self._conn = self._conn, conn
                self.connections += 1
                self._lock.notify_all()
            if old is not None:
                _close(old)
            reader = threading.Thread(target=self._read, args=(conn,), daemon=True)
            self._threads.append(reader)
            reader.start()

    def _read(self, conn):
        buffer = b""
        try:
            while not self._closed:
                self._reading.wait()
                if self._closed:
                    return
                chunk = conn.recv(65536)
                if not chunk:
                    return
                buffer += chunk
                while len(buffer) >= Raw.HEADER_LENGTH:
                    header = self.spec.Header(*struct.unpack(self.spec.HEADER_FORMAT, buffer[:Raw.HEADER_LENGTH]))
                    end = Raw.HEADER_LENGTH + header.length
                    if len(buffer) < end:
                        break
                    raw, buffer = buffer[:end], buffer[end:]
                    body = raw[Raw.HEADER_LENGTH:]
                    if self.tail and body.endswith(Raw.FRAME_TAIL):
                        body = body[:-1]
                    self._received(conn, Frame(header, body, raw, _ENCODING[self.kind]))
        except OSError:
            return
        finally:
            with self._lock:
                if self._conn is conn:
                    self._conn = None
                self._lock.notify_all()
            _close(conn)

    def _received(self, conn, frame):
        with self._lock:
            self.received.append(frame)
            self._lock.notify_all()
        for head, handler in list(self._handlers):
            if head is not None and _b(head) != frame.head:
                continue
            self._reading.wait()
            try:
                answer = handler(self, frame)
            except Exception as error:  # recorded for the test to inspect
                self.errors.append(error)
                continue
            for data in ([] if answer is None else [answer] if isinstance(answer, bytes) else answer):
                conn.sendall(data)


def _b(value):
    return value.encode("utf-8") if isinstance(value, str) else bytes(value)


def _close(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()
