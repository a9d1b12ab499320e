"""Order latency on a live session, against a plain-Python client doing the
same over the same kind of socket, in one run:

- order to wire: from calling `order()` to the last byte of the order frame
  received by a local order server's socket (a separate process, so it never
  waits for this process's interpreter): the kernel's receive time of that
  byte, so how late the server's own thread gets to read it (a scheduling
  wait on a shared machine, alike for every client) is not counted;
- frame to callback: from the server writing a reply or fill frame to the end
  of the client's `on_reply` / `on_match`, which reads every field.

Each is measured at a steady rate and at saturation (back to back); p50, p99
and p99.9 in microseconds. Both clients log the same lines through the same
background logger, number and track orders with the same rules (the plain one
with the plain-Python codec of bench/ordercodec.py) and build frames with the
same frame builder. Both processes read one monotonic clock.

Run: PYTHONPATH=<build>/pkg python bench/order_latency.py [samples]"""
import multiprocessing
import operator
import os
import pathlib
import socket
import struct
import sys
import tempfile
import threading
import time
import types

from korvane.core.common import Common
from korvane.core.logger import BackgroundLogger
from korvane.core.tcpclient import Raw, ServiceSpec, TCPClient

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))
from ordercodec import (PyCodec, PyMatchReply, PyOrderReply, PySend200, py_response300,  # noqa: E402
                        py_response301, slots_record)
from sim.homedesk import FILL_FIELDS, REPLY_FIELDS  # noqa: E402

HEADER = struct.Struct(ServiceSpec.HEADER_FORMAT)
ORDER, REPLY, FILL = (ServiceSpec.HOMEDESK_ORDER.encode(), ServiceSpec.HOMEDESK_RERLY.encode(),
                      ServiceSpec.HOMEDESK_MATCH.encode())
PREFIX = "ABCDE"
USERID = "A123456789"
ACTNO = "1234567"
STEADY_GAP_NS = 1_000_000  # one message a millisecond
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)  # Linux: receive times in the ancillary data
TIMESPEC = struct.Struct("qq")
ROUNDS = 10  # short turns: a burst of load on the shared machine falls on every side


def frame(head, body=b"", seq=b"", function=b"", return_code=b""):
    body += Raw.FRAME_TAIL
    return HEADER.pack(head, seq.ljust(16), b"0", function.ljust(3), return_code.ljust(4), len(body)) + body


def frames_in(buffer):
    """Whole frames at the front of `buffer` as (head, seq, function, return code, body), and the rest;
    read in place, so a read holding many frames costs no more per frame than one holding a few."""
    found, start = [], 0
    while len(buffer) - start >= HEADER.size:
        head, seq, _, function, return_code, length = HEADER.unpack_from(buffer, start)
        end = start + HEADER.size + length
        if len(buffer) < end:
            break
        found.append((head, seq, function, return_code, buffer[start + HEADER.size:end - 1]))
        start = end
    return found, buffer[start:]


def receive(sock):
    """The next bytes, or b"" once the socket is closed (by either side)."""
    try:
        return sock.recv(1 << 16)
    except OSError:
        return b""


def receive_stamped(sock):
    """The next bytes (b"" once the socket is closed) and when the kernel received the last of them, on
    perf_counter_ns's clock: the moment they came off the wire, however late this process reads them."""
    try:
        data, ancillary, _, _ = sock.recvmsg(1 << 16, 64)
    except OSError:
        return b"", None
    for level, kind, value in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
            seconds, nanoseconds = TIMESPEC.unpack(value)
            offset = time.clock_gettime_ns(time.CLOCK_REALTIME) - time.perf_counter_ns()
            return data, seconds * 1_000_000_000 + nanoseconds - offset
    return data, time.perf_counter_ns()


def run_first():
    """Lets this thread run before ordinary threads where the system allows (a real-time priority), so
    a busy machine rarely keeps the server from reading; without the right it runs as it is."""
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(1))
    except (AttributeError, OSError):
        pass


# ---- the order server (its own process) ---------------------------------------

def serve(commands):
    listener = socket.create_server(("127.0.0.1", 0))
    commands.send(listener.getsockname()[1])
    clients, stamps = [], []

    def read(conn):
        run_first()
        conn.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
        buffer = b""
        while True:
            chunk, arrived = receive_stamped(conn)  # the last byte of every frame completed by this read
            if not chunk:
                return
            found, buffer = frames_in(buffer + chunk)
            for head, _, function, _, _ in found:
                if head == Raw.HEAD_LOGIN:
                    conn.sendall(frame(Raw.HEAD_CONNECTED, seq=PREFIX.encode()))
                elif head == Raw.HEAD_VIPMSG and function == ORDER:
                    stamps.append(arrived)

    def accept():
        while True:
            conn, _ = listener.accept()
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            clients.append(conn)
            threading.Thread(target=read, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    while (command := commands.recv())[0] != "stop":
        if command[0] == "stamps":
            commands.send(stamps[:])
            stamps.clear()
        else:  # ("push", client, frames, gap in ns): written to the client'th connection, each stamped first
            _, client, pushed, gap = command
            conn, sent = clients[client], []
            next_at = time.perf_counter_ns()
            for data in pushed:
                while time.perf_counter_ns() < next_at:
                    pass
                sent.append(time.perf_counter_ns())
                conn.sendall(data)
                next_at = sent[-1] + gap
            commands.send(sent)


# ---- the plain-Python client ---------------------------------------------------

PyOrderResponse = slots_record("PyOrderResponse", ["issend", "errorcode", "errormsg", "note", "seq"],
                               lambda n: False if n == "issend" else "")
PyOrderObject = slots_record("PyOrderObject", ["actno", "subactno", "productid", "bs", "ordertype", "price",
                                               "orderqty", "ordercondition", "opencloseflag", "homedesk", "note"],
                             lambda n: "")


class PlainDesk:
    """What HomeDesk does for an order and for a reply or fill frame, as plain Python."""

    def __init__(self, port, accounts, log_folder):
        self.accounts = accounts
        self.logger = BackgroundLogger(log_folder, log_file_name="plaindesk.txt")
        self.codec = PyCodec()
        self.on_reply = self.on_match = None
        self.limit, self.sent_this_minute, self.minute = 10 ** 9, 0, 0
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.sendall(ServiceSpec.connecting(USERID.encode()))
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        self.ready.wait(10)

    def order(self, obj):
        response = PyOrderResponse()
        self.logger.log(f"order {obj} begin")
        minute = time.monotonic() // 60
        if minute != self.minute:
            self.minute, self.sent_this_minute = minute, 0
        self.sent_this_minute += 1
        if self.sent_this_minute > self.limit:
            response.errorcode = "MSG012"
            return response
        response.note = obj.note
        account = self.accounts.get(obj.actno)
        if account is None or not account.alloworder:
            response.errorcode = "MSG005"
            return response
        send = PySend200(exectype="0", productkind=Common.get_productkind(obj.productid), brokerid=account.company,
                         investoracno=obj.actno, subact=obj.subactno, productid=obj.productid, bs=obj.bs,
                         ordertype=obj.ordertype, price=obj.price, orderqty=obj.orderqty,
                         ordercondition=obj.ordercondition,
                         opencloseflag="2" if obj.homedesk == "Y" else obj.opencloseflag, loginid=USERID)
        seq, msg, oridata = self.codec.order_send(send)
        self.logger.log(f"order -seq {seq} data {oridata}")
        self.sock.sendall(msg)
        response.issend, response.seq = True, seq
        return response

    def _read(self):
        buffer = b""
        while chunk := receive(self.sock):
            found, buffer = frames_in(buffer + chunk)
            for head, seq, function, return_code, body in found:
                try:
                    self._frame(head, seq, function, body)
                except Exception as error:  # reported as HomeDesk reports it
                    self.logger.log(f"tcpclient_on_message -Exception {error}")

    def _frame(self, head, seq, function, body):
        if head == Raw.HEAD_CONNECTED:
            self.codec._beginseq = seq[:5].decode()
            self.ready.set()
            return
        if head != Raw.HEAD_VIPMSG:
            return
        fields = body.decode("cp950").split("\x01")
        self.logger.log(f"tcpclient_on_message -function {function!r} reply {fields!r}")
        if function == REPLY:
            record = self.codec.parse_reply(py_response300(fields), seq.decode())
            if record.investoracno in self.accounts and self.on_reply is not None:
                self.on_reply(record)
        elif function == FILL:
            result = self.codec.parse_match(py_response301(fields), seq.decode())
            if result is not None and result[0].investoracno in self.accounts:
                if self.on_reply is not None:
                    self.on_reply(result[0])
                if self.on_match is not None:
                    self.on_match(result[1])

    def close(self):
        self.sock.close()
        self.logger.close()


class FloorDesk:
    """The socket alone through a plain Python reader: a prebuilt order frame
    written, and a frame read and handed on as a prebuilt record; no decoding,
    logging or codec work."""

    def __init__(self, port, accounts, log_folder):
        self._prebuilt()
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.sendall(ServiceSpec.connecting(USERID.encode()))
        self.ready = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()
        self.ready.wait(10)

    def _prebuilt(self):
        self.on_reply = self.on_match = None
        self.orders = 0
        self.order_frame = ServiceSpec.msg(ServiceSpec.HOMEDESK_ORDER, b"ABCDE0001", b"0\x01" * 29)[0]
        self.record = PyOrderReply()
        self.match = PyMatchReply()

    def order(self, obj):
        self.orders += 1
        self.sock.sendall(self.order_frame)
        return PyOrderResponse(True, "", "", "", f"{PREFIX}{self.orders:04d}")

    def _read(self):
        buffer = b""
        while chunk := receive(self.sock):
            found, buffer = frames_in(buffer + chunk)
            for head, _, function, _, _ in found:
                if head == Raw.HEAD_CONNECTED:
                    self.ready.set()
                else:
                    self.hand_on(function)

    def hand_on(self, function):
        if function == REPLY and self.on_reply is not None:
            self.on_reply(self.record)
        elif function == FILL and self.on_match is not None:
            self.on_match(self.match)

    def close(self):
        self.sock.close()


class TransportFloorDesk(FloorDesk):
    """The socket alone through the compiled client's own transport (its I/O
    thread, its way of taking the GIL, its frame writer): the same prebuilt
    frame and records as FloorDesk, so the floor is measured exactly as the
    compiled client is."""

    def __init__(self, port, accounts, log_folder):
        self._prebuilt()
        self.ready = threading.Event()
        self.client = TCPClient("127.0.0.1", port, None, None, on_message=self._message,
                                on_connected=lambda _: self.client.sendall(ServiceSpec.connecting(USERID.encode())))
        self.client.connect()
        self.ready.wait(10)
        self.sock = self.client.socket

    def _message(self, data):
        head, _, _, function, _, _ = HEADER.unpack_from(data)
        if head == Raw.HEAD_CONNECTED:
            self.ready.set()
        else:
            self.hand_on(function)

    def close(self):
        self.client.close()


# ---- the compiled client ---------------------------------------------------------

def compiled_desk(port, accounts):
    from korvane.trade.homedesk import HomeDesk
    desk = HomeDesk()
    desk._usersettings = types.SimpleNamespace(
        userid=USERID, intervalSeconds=30, auth_homedesk=True, homedesk_default_serverip="127.0.0.1",
        homedesk_default_serverport=port, homedesk_server_list={}, homedesk_limit_counts=10 ** 9,
        url="http://127.0.0.1:9/QZTR_webapi", checkmode="0", signid=USERID, ca_path="", ca_password="",
        accounts=accounts)
    desk.start()
    deadline = time.monotonic() + 10
    while not (desk._replylogic._beginseq == PREFIX and desk._tcpclient.connected):
        if time.monotonic() > deadline:
            raise RuntimeError("the order session did not connect")
        time.sleep(0.01)
    return desk


# ---- measuring ---------------------------------------------------------------------

def percentiles(latencies_ns):
    ordered = sorted(latencies_ns)
    pick = lambda q: ordered[min(len(ordered) - 1, int(q * len(ordered)))] / 1000  # noqa: E731
    return pick(0.5), pick(0.99), pick(0.999)


def orders_to_wire(desk, order_type, server, count, gap_ns):
    obj = order_type(actno=ACTNO, subactno="", productid="TXFF5", bs="B", ordertype="L", price=21730, orderqty=2,
                     ordercondition="R", opencloseflag="0", homedesk="N", note="bench")
    started, seqs = [], []
    next_at = time.perf_counter_ns()
    for _ in range(count):
        while time.perf_counter_ns() < next_at:
            pass
        started.append(time.perf_counter_ns())
        seqs.append(desk.order(obj).seq)
        next_at = started[-1] + gap_ns
    deadline = time.monotonic() + 10
    while True:
        time.sleep(0.05)
        server.send(("stamps",))
        stamps = server.recv()
        if len(stamps) >= count or time.monotonic() > deadline:
            break
    if len(stamps) != count:
        raise RuntimeError(f"the server read {len(stamps)} of {count} orders")
    return [read - start for start, read in zip(started, stamps)], seqs


def frames_to_callback(desk, server, client, frames, gap_ns, fields, callback):
    done, arrived = threading.Event(), []
    read_all = operator.attrgetter(*fields)

    def stamp(record):
        read_all(record)
        arrived.append(time.perf_counter_ns())
        if len(arrived) == len(frames):
            done.set()

    setattr(desk, callback, stamp)
    server.send(("push", client, frames, gap_ns))
    sent = server.recv()
    if not done.wait(30):
        raise RuntimeError(f"{len(arrived)} of {len(frames)} frames reached {callback}")
    setattr(desk, callback, None)
    return [got - put for put, got in zip(sent, arrived)]


def reply_frames(seqs, first):
    return [frame(Raw.HEAD_VIPMSG, "\x01".join(dict(
        tradeseq="1", networkid=f"W{first + i}", orinetworkid=f"W{first + i}", exectype="0", ordertime="09:00:00",
        orderno=f"N{first + i}", productkind="1", brokerid="F002000", investoracno=ACTNO, subact="",
        productid="TXFF5", bs="B", ordertype="L", price="21730", orderqty="2", ordercondition="R",
        opencloseflag="0", befsqty="2", leavesqty="2", statuscode="0000", orderstatus="委託成功",
        oriseq=seq).get(name, "") for name in REPLY_FIELDS).encode("cp950"), seq.encode(), REPLY)
        for i, seq in enumerate(seqs)]


def fill_frames(seqs, first):
    return [frame(Raw.HEAD_VIPMSG, "\x01".join(dict(
        tradeseq="1", networkid=f"W{first + i}", orinetworkid=f"W{first + i}", exectype="1", matchtime="09:00:01",
        orderno=f"N{first + i}", productkind="1", brokerid="F002000", investoracno=ACTNO, productid="TXFF5",
        bs="B", matchprice="21730", matchqty="1", befsqty="2", leavesqty="1", cumqty="1",
        execid=f"E{first + i}").get(name, "0" if "qty" in name or "price" in name else "")
        for name in FILL_FIELDS).encode("cp950"), seq.encode(), FILL) for i, seq in enumerate(seqs)]


def measure(desk, order_type, server, client, count, first, reply_fields, match_fields):
    """Latencies (ns) of each case for `count` messages; `first` numbers the orders apart."""
    results = {}
    for mode, gap in (("steady", STEADY_GAP_NS), ("saturated", 0)):
        latencies, seqs = orders_to_wire(desk, order_type, server, count, gap)
        results[("order to wire", mode)] = latencies
        first += count
        results[("reply to on_reply", mode)] = frames_to_callback(
            desk, server, client, reply_frames(seqs, first), gap, reply_fields, "on_reply")
        results[("fill to on_match", mode)] = frames_to_callback(
            desk, server, client, fill_frames(seqs, first), gap, match_fields, "on_match")
    return results


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 3000
    from korvane.trade.homerecs import DMatchReply, DOrderObject, DOrderReply
    import dataclasses
    reply_fields = [f.name for f in dataclasses.fields(DOrderReply)]
    match_fields = [f.name for f in dataclasses.fields(DMatchReply)]
    context = multiprocessing.get_context("spawn")
    server, server_end = context.Pipe()
    process = context.Process(target=serve, args=(server_end,), daemon=True)
    process.start()
    port = server.recv()
    accounts = {ACTNO: types.SimpleNamespace(company="F002000", actno=ACTNO, signid=USERID, alloworder=True,
                                             groupno="G01")}
    with tempfile.TemporaryDirectory() as folder:
        os.chdir(folder)  # the session's logs go to ./logs
        # Connected in this order, they are the server's clients 0 to 3.
        sides = [(compiled_desk(port, accounts), DOrderObject),
                 (PlainDesk(port, accounts, os.path.join(folder, "logs")), PyOrderObject),
                 (FloorDesk(port, accounts, folder), PyOrderObject),
                 (TransportFloorDesk(port, accounts, folder), PyOrderObject)]
        # The sides take turns, a part of the messages each, so a change in the
        # machine's load falls on all of them alike.
        taken = [{} for _ in sides]
        for turn in range(ROUNDS):
            for client, ((desk, order_type), results) in enumerate(zip(sides, taken)):
                first = (turn * len(sides) + client) * 4 * count
                for key, latencies in measure(desk, order_type, server, client, count // ROUNDS, first,
                                              reply_fields, match_fields).items():
                    results.setdefault(key, []).extend(latencies)
        for desk, _ in sides:
            desk.close()
    compiled, plain, python_floor, transport_floor = (
        {key: percentiles(latencies) for key, latencies in results.items()} for results in taken)
    # Whichever reader is faster at each percentile: the least any client could take.
    floor = {key: tuple(map(min, python_floor[key], transport_floor[key])) for key in compiled}
    server.send(("stop",))
    process.join(10)
    print(f"{count} messages a case, in {ROUNDS} turns of each side; latencies in microseconds "
          "(p50 / p99 / p99.9); steady = one a millisecond, saturated = back to back. The floor is the socket alone (a prebuilt frame written; a frame read and "
          "handed on as a prebuilt record), through a plain Python reader and through the compiled client's own "
          "transport, the lower of the two at each percentile: no client work, the least any client could take. "
          "A client's own share is its p50 less the floor's.")
    for key in compiled:
        fast, slow, least = compiled[key], plain[key], floor[key]
        own_fast, own_slow = fast[0] - least[0], slow[0] - least[0]
        share = f"{own_slow / own_fast:5.1f}x" if own_fast > 0 else "  n/a"
        print(f"{key[0]:17s} {key[1]:9s} compiled {fast[0]:8.1f} {fast[1]:8.1f} {fast[2]:8.1f} | "
              f"plain Python {slow[0]:8.1f} {slow[1]:8.1f} {slow[2]:8.1f} | p50 {slow[0] / fast[0]:4.1f}x lower, "
              f"p99 {slow[1] / fast[1]:4.1f}x | floor {least[0]:7.1f} {least[1]:7.1f} {least[2]:7.1f} | "
              f"own share {own_fast:7.1f} vs {own_slow:7.1f}, {share} smaller")


if __name__ == "__main__":
    main()
