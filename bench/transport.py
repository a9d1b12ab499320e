"""Frames per second from a local sender through TCPClient into a no-op Python handler,
against a plain-Python socket reader (recv, split by the same header, call the same handler),
in the same run.

    PYTHONPATH=<build>/pkg python bench/transport.py [--frames N] [--body BYTES]
"""
import argparse
import multiprocessing
import socket
import struct
import threading
import time

from korvane.core.tcpclient import QuoteSpec, Raw, TCPClient


def handler(frame):
    pass


def sender(listener, blob, repeats):
    conn, _ = listener.accept()
    for _ in range(repeats):
        conn.sendall(blob)
    conn.shutdown(socket.SHUT_WR)
    conn.recv(1)
    conn.close()


def start_sender(blob, repeats):
    listener = socket.create_server(("127.0.0.1", 0))
    process = multiprocessing.get_context("fork").Process(target=sender, args=(listener, blob, repeats))
    process.start()
    port = listener.getsockname()[1]
    listener.close()
    return port, process


def through_tcpclient(blob, repeats):
    port, process = start_sender(blob, repeats)
    done = threading.Event()
    client = TCPClient("127.0.0.1", port, QuoteSpec.alive("API"), {QuoteSpec.HEAD_REAL},
                       on_message=handler, on_disonnected=lambda _: done.set(), alive_interval=3600)
    started = time.perf_counter()
    client.connect()
    done.wait(300)
    elapsed = time.perf_counter() - started
    client.close()
    process.join()
    return elapsed


def through_python_reader(blob, repeats):
    port, process = start_sender(blob, repeats)
    started = time.perf_counter()
    sock = socket.create_connection(("127.0.0.1", port))
    unpack = struct.Struct(QuoteSpec.HEADER_FORMAT).unpack_from
    header_length = Raw.HEADER_LENGTH
    buffer = b""
    while True:
        chunk = sock.recv(262144)
        if not chunk:
            break
        buffer += chunk
        pos, size = 0, len(buffer)
        while size - pos >= header_length:
            end = pos + header_length + unpack(buffer, pos)[5]
            if end > size:
                break
            handler(buffer[pos:end])
            pos = end
        buffer = buffer[pos:]
    elapsed = time.perf_counter() - started
    sock.close()
    process.join()
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--frames", type=int, default=1_000_000)
    parser.add_argument("--body", type=int, default=80, help="body bytes per frame")
    args = parser.parse_args()
    frame = struct.pack(QuoteSpec.HEADER_FORMAT, QuoteSpec.HEAD_REAL, b" " * 16, b"0", b"   ", b"    ",
                        args.body) + b"x" * args.body
    per_blob = 1000
    repeats = max(1, args.frames // per_blob)
    count = per_blob * repeats
    blob = frame * per_blob
    native = through_tcpclient(blob, repeats)
    python = through_python_reader(blob, repeats)
    print(f"frames: {count} of {len(frame)} bytes")
    print(f"TCPClient:            {count / native:12,.0f} frames/s")
    print(f"plain-Python reader:  {count / python:12,.0f} frames/s")
    print(f"ratio:                {python / native:12.2f}x")


if __name__ == "__main__":
    main()
