"""The broker's web services, simulated on 127.0.0.1 (standard library only).

    sim = HttpSim()                      # listens on an ephemeral port at once
    sim.url                              # "http://127.0.0.1:<port>"
    sim.route("POST", "/QZTR_webapi/login", handler)
    sim.route("GET", "/Bar", Reply(json=[...]))          # a fixed answer
    sim.function("107", handler)         # a function code of the /WS_GetJson envelope
    sim.requests                         # every Request received, in arrival order
    sim.close()                          # also ends answers that are still waiting

Routes match the method and the path exactly (the query string is not part of the path).
A handler is called as handler(request) and returns what is sent back:
  - a Reply, for full control (status, headers, gzip, delay, dropped connection);
  - bytes or str: status 200 with that body; a dict or list: status 200 with it as JSON.
A fixed Reply may stand in place of a handler. A handler that raises answers 500 with the
exception's text. Unknown routes answer 404. "HEAD /" answers 200 unless re-routed, so a
reachability test finds the server up.

Reply(status=200, body=None, json=None, headers=None, gzip=False, delay=0.0, drop=False,
      content_type=None):
  body      bytes, or str (sent as UTF-8); json: any value, sent with json.dumps (ensure_ascii=False)
  gzip      compress the body and send "Content-Encoding: gzip"
  delay     seconds to wait before answering (a time-out test)
  drop      close the connection without any answer

Request fields: method, path, query (dict of lists, as urllib.parse.parse_qs gives it),
raw_path (path with query, as sent), headers (case-insensitive, email.message.Message),
body (bytes); helpers json(), form() (dict of lists from a form body) and envelope() (the
function-code envelope of the form field "data", parsed).

The function-code service: POST <prefix>/WS_GetJson (prefix "" unless given to HttpSim) reads
the envelope and calls the handler registered for its FUNCTION with (request, body) where body
is the envelope's BODY. The handler returns either a Reply, or the answer's DATA rows, which
are sent as {"ROOT": {"HEAD": {..., "RETURNCODE": "0"}, "BODY": {"DATA": rows}}}. Use
envelope_answer(...) for other return codes. An unknown function answers RETURNCODE "2".

HttpSim(tls=(certfile, keyfile)) serves HTTPS with that certificate instead.
"""
import email.message
import gzip as gzip_module
import json as json_module
import ssl
import threading
import urllib.parse
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

_MISSING = object()


@dataclass
class Reply:
    status: int = 200
    body: object = None
    json: object = _MISSING
    headers: dict = None
    gzip: bool = False
    delay: float = 0.0
    drop: bool = False
    content_type: str = None

    def payload(self):
        """The body bytes and the content type they go out with."""
        if self.json is not _MISSING:
            data = json_module.dumps(self.json, ensure_ascii=False).encode("utf-8")
            return data, self.content_type or "application/json; charset=utf-8"
        if isinstance(self.body, str):
            return self.body.encode("utf-8"), self.content_type or "text/plain; charset=utf-8"
        return bytes(self.body or b""), self.content_type or "application/octet-stream"


@dataclass
class Request:
    method: str
    raw_path: str
    path: str
    query: dict
    headers: email.message.Message
    body: bytes = b""

    def json(self):
        return json_module.loads(self.body.decode("utf-8"))

    def form(self):
        return urllib.parse.parse_qs(self.body.decode("ascii"), keep_blank_values=True)

    def envelope(self):
        return json_module.loads(self.form()["data"][0])


def envelope_answer(data=_MISSING, returncode="0", body=_MISSING, status=200):
    """A function-code answer. With body given, BODY is that value; otherwise BODY is
    {"DATA": data} when data is given and left out when it is not."""
    root = {"HEAD": {"TIME": "000000000", "FUNCTION": "", "SYSTEMCODE": "API", "RETURNCODE": returncode}}
    if body is not _MISSING:
        root["BODY"] = body
    elif data is not _MISSING:
        root["BODY"] = {"DATA": data}
    return Reply(status=status, json={"ROOT": root})


def as_reply(answer):
    if isinstance(answer, Reply):
        return answer
    if isinstance(answer, (bytes, bytearray, str)):
        return Reply(body=answer)
    return Reply(json=answer)


class HttpSim:
    def __init__(self, function_prefix="", tls=None):
        self.requests = []
        self._routes = {}
        self._functions = {}
        self._lock = threading.Lock()
        self._closing = threading.Event()
        self.route("HEAD", "/", Reply())
        self.route("POST", function_prefix + "/WS_GetJson", self._function_call)
        self._server = ThreadingHTTPServer(("127.0.0.1", 0), _handler_class(self))
        self._server.daemon_threads = True
        scheme = "http"
        if tls:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*map(str, tls))
            self._server.socket = context.wrap_socket(self._server.socket, server_side=True)
            scheme = "https"
        self.port = self._server.server_address[1]
        self.url = f"{scheme}://127.0.0.1:{self.port}"
        self._thread = threading.Thread(target=self._server.serve_forever, kwargs={"poll_interval": 0.05},
                                        name="http-sim", daemon=True)
        self._thread.start()

    def route(self, method, path, handler):
        """Answers method + path with handler(request), or with a fixed Reply."""
        with self._lock:
            self._routes[(method.upper(), path)] = handler

    def function(self, code, handler):
        """Answers the function code with handler(request, body) (see the module text)."""
        with self._lock:
            self._functions[str(code)] = handler

    def requests_to(self, path, method=None):
        with self._lock:
            return [r for r in self.requests if r.path == path and (method is None or r.method == method)]

    def close(self):
        self._closing.set()
        self._server.shutdown()
        self._server.server_close()
        self._thread.join(timeout=5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # Internals used by the request handler.

    def _record(self, request):
        with self._lock:
            self.requests.append(request)
            return self._routes.get((request.method, request.path))

    def _function_call(self, request):
        envelope = request.envelope()
        code = str(envelope["ROOT"]["HEAD"]["FUNCTION"])
        with self._lock:
            handler = self._functions.get(code)
        if handler is None:
            return envelope_answer(returncode="2")
        answer = handler(request, envelope["ROOT"].get("BODY"))
        return answer if isinstance(answer, Reply) else envelope_answer(data=answer)

    def _wait(self, seconds):
        """Sleeps, but wakes as soon as the simulator closes; False when it did."""
        return not self._closing.wait(seconds)


def _handler_class(sim):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def _serve(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            parts = urllib.parse.urlsplit(self.path)
            request = Request(method=self.command, raw_path=self.path, path=parts.path,
                              query=urllib.parse.parse_qs(parts.query, keep_blank_values=True),
                              headers=self.headers, body=body)
            handler = sim._record(request)
            if handler is None:
                reply = Reply(status=404, body="not found")
            elif isinstance(handler, Reply):
                reply = handler
            else:
                try:
                    reply = as_reply(handler(request))
                except Exception as error:  # the test sees it as a 500 answer
                    reply = Reply(status=500, body=f"{type(error).__name__}: {error}")
            self._send(reply)

        def _send(self, reply):
            if reply.delay and not sim._wait(reply.delay):
                self.close_connection = True
                return
            if reply.drop:
                self.close_connection = True
                return
            data, content_type = reply.payload()
            if reply.gzip:
                data = gzip_module.compress(data)
            self.send_response(reply.status)
            self.send_header("Content-Type", content_type)
            if reply.gzip:
                self.send_header("Content-Encoding", "gzip")
            for name, value in (reply.headers or {}).items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(data)

        do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = _serve

    return Handler
