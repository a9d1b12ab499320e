"""One cell's program: daemon threads call one operation in a loop while the main thread returns.

    python -m exit_matrix.cell OPERATION ordinary|waiting THREADS DELAY PFX PASSWORD

The operation's arguments come from its signature, each parameter's ordinary value by name, made
anew for every call (so a waiting value's finaliser runs too). A method is called on a session
logged in to the simulators where the class is one of the facade's, else on an object made with
ordinary arguments. An exception is an answer; only how the process ends counts. A set-up that
fails exits with status 3."""
import functools
import importlib
import inspect
import sys
import threading
import time
import traceback

from exit_matrix import values
from fixtures.waiting import poll_until

CONNECTED = ("homefeed", "overseasfeed", "equityfeed", "homedesk")  # the sessions a login connects
# The facade's sessions by class (the facade itself: None).
SESSIONS = {"Korvane": None, "HomeFeed": "homefeed", "OverseasFeed": "overseasfeed", "EquityFeed": "equityfeed",
            "HomeDesk": "homedesk", "HomeLedger": "homeledger", "OverseasLedger": "overseasledger",
            "FTrade": "ftrade"}


class World:
    """The simulators and the logged-in facade a cell's calls reach, made on first use."""

    @functools.cached_property
    def http(self):
        from sim import homefeed, overseasfeed
        from sim.http import HttpSim
        from sim.ledger import AccountService
        sim = HttpSim()
        homefeed.serve_bars(sim, [homefeed.bar(n) for n in range(3)])
        overseasfeed.serve_bars(sim, [overseasfeed.bar(n) for n in range(3)])
        AccountService(sim)
        for method in ("GET", "POST"):
            sim.route(method, "/a", {"ok": True})
        return sim

    @functools.cached_property
    def tcp(self):
        from sim.tcp import TcpSim
        return TcpSim()

    @functools.cached_property
    def facade(self):
        from korvane.korvane import Korvane
        from sim.equityfeed import EquityFeedSim
        from sim.homedesk import HomeDeskSim
        from sim.homefeed import HomeFeedSim
        from sim.overseasfeed import OverseasFeedSim
        from sim.webapi import WebApi
        api = WebApi(self.http)
        # kept, as the simulators serve for the process's life
        self.sims = {"homefeed": HomeFeedSim(), "overseasfeed": OverseasFeedSim(), "equityfeed": EquityFeedSim(),
                     "homedesk": HomeDeskSim(accept=True)}
        for name, sim in self.sims.items():
            api.point(name, sim.host, sim.port)
        for name in ("homeledger", "overseasledger"):
            api.point(name, self.http.url, 0)
        k = Korvane()
        login = k.login(api.url, api.userid, api.password, values.CERTIFICATE["path"], values.CERTIFICATE["password"])
        if not login.ok:
            raise RuntimeError(f"login refused: {login.error}")
        if not poll_until(lambda: all(getattr(k, name)._tcpclient.connected for name in CONNECTED)):
            raise RuntimeError("the sessions did not connect")
        return k

    def receiver(self, cls):
        """The object a method of cls is called on."""
        if cls.__name__ in SESSIONS:
            session = SESSIONS[cls.__name__]
            return getattr(self.facade, session) if session else self.facade
        if cls.__name__ in ("TCPClient", "FrameSocket"):
            from korvane.core.tcpclient import TCPClient
            from korvane.core.tcpspec import QuoteSpec
            client = TCPClient(self.tcp.host, self.tcp.port, QuoteSpec.alive("API"),
                               (QuoteSpec.HEAD_REAL, QuoteSpec.HEAD_QUERY))
            client.connect()
            if not poll_until(lambda: client.connected):
                raise RuntimeError("the client did not connect")
            return client if cls is TCPClient else client.socket
        if cls.__name__ == "WebCaller":
            return cls(self.http.url, "/a")
        positional, keyword = arguments(f"{cls.__qualname__}.__init__", constructor_signature(cls), "ordinary", cls)
        return cls(*positional, **keyword)


def constructor_signature(cls):
    try:
        return inspect.signature(cls)
    except ValueError:  # a native class may tell only its __init__'s
        signature = inspect.signature(cls.__init__)
        return signature.replace(parameters=list(signature.parameters.values())[1:])


def arguments(operation, signature, mode, cls=None):
    """(positional, keyword) arguments of one call. A record that takes positional arguments is made
    from them alone, as the feeds make it from the texts received."""
    parameters = [p for p in signature.parameters.values() if p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD)]
    positional_only = tuple(p.name for p in parameters if p.kind is p.POSITIONAL_ONLY)
    if positional_only:
        parameters = parameters[:len(positional_only)]
        if f"{operation}.{positional_only[0]}" not in values.BY_OPERATION:
            texts = values.record_texts(cls, positional_only)
            return [values.waiting(text) for text in texts] if mode == "waiting" else texts, {}
    positional, keyword = [], {}
    for parameter in parameters:
        try:
            value = values.ordinary(operation, parameter.name)
        except KeyError:
            if parameter.default is not parameter.empty:
                continue
            raise LookupError(f"no ordinary value for {operation}'s parameter {parameter.name!r}") from None
        if mode == "waiting":
            value = values.waiting(value, parameter.name)
        if parameter.kind is parameter.POSITIONAL_ONLY:
            positional.append(value)
        else:
            keyword[parameter.name] = value
    return positional, keyword


def call_of(operation, world):
    """(the callable, the name its arguments are looked up under, its signature, the class it makes)."""
    module_name, path = operation.split(":")
    owner = importlib.import_module(module_name)
    *classes, last = path.removesuffix("()").split(".")
    for name in classes:
        owner = getattr(owner, name)
    if path.endswith("()"):
        cls = getattr(owner, last)
        return cls, f"{cls.__qualname__}.__init__", constructor_signature(cls), cls
    if not classes:
        function = getattr(owner, last)
        return function, last, inspect.signature(function), None
    method = getattr(world.receiver(owner), last)
    return method, f"{owner.__qualname__}.{last}", inspect.signature(method), None


def main(operation, mode, threads, delay, pfx, password):
    values.CERTIFICATE.update(path=pfx, password=password)
    try:
        function, name, signature, cls = call_of(operation, World())
        arguments(name, signature, mode, cls)  # every parameter has its value
    except Exception:
        traceback.print_exc()
        sys.exit(3)

    def busy():
        while True:
            positional, keyword = arguments(name, signature, mode, cls)
            if mode == "waiting":
                values.Garbage()
            values.INSIDE.call = True
            try:
                function(*positional, **keyword)
            except Exception:
                pass
            finally:
                values.INSIDE.call = False

    for _ in range(threads):
        threading.Thread(target=busy, daemon=True).start()
    time.sleep(delay)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), sys.argv[5], sys.argv[6])
