"""Daemon threads busy inside the library while the interpreter exits: CPython ends such a thread
when it takes the GIL back during finalization, which must not abort the process (status 134).
Each case runs in subprocesses of its own, several at once."""
import concurrent.futures
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

TESTS = pathlib.Path(__file__).parent
RUNS = 4  # per case, at once; unhandled, the race hits most runs of every case

# Daemon threads changing one order, its marks set anew each time; `sendall` writes the change's frame.
CHANGES = """
    import types
    from fixtures.homedesk import desk_settings
    from korvane.trade.homedesk import HomeDesk
    from test_homedesk_orders import change, tracked
    class Sleeping:
        def __del__(self):
            time.sleep(0.001)
    def refuse(frame):  # a reply changed the order meanwhile: the change is not taken back
        desk._replylogic._ordernoData["A0001"].statuscode = "0003"
        raise ConnectionError("broken pipe")
    desk = HomeDesk()
    desk._usersettings = desk_settings()
    desk.start()
    desk._limmiter = types.SimpleNamespace(check_count_by_minute=lambda: True)
    desk._tcpclient = types.SimpleNamespace(connected=True, socket=types.SimpleNamespace(sendall={sendall}))
    def busy():
        record = tracked(desk)
        while True:
            for field in ("rawstatus", "statuscode", "orderstatus", "note"):
                setattr(record, field, Sleeping())
            desk.replace_order(change(orderno="A0001", replacetype="4"))
"""
# A collection falls due at an allocation of a tracked object (a record, a list, a tuple, a dict) when
# the youngest generation is full, and up to 3.11 would run right there, inside the library; from 3.12
# wherever the interpreter next looks. within() calls into the library with none of those objects to
# spare, and one cycle left for one of its next few allocations' collection to find: its finaliser lets
# the GIL go, but only inside that call.
COLLECTING = """
        import gc, random
        local = threading.local()
        thresholds = range(1, 7)  # the collection runs at the call's allocation of one of these numbers
        class Sleeping:
            __slots__ = ("cycle",)
            def __del__(self):
                if getattr(local, "inside", False):
                    time.sleep(0.05)
        def within(call, *args):
            local.held = None
            local.held = [([], {}, (n,), (n, n), (n, n, n)) for n in range(2100)]  # no spare ones left
            gc.set_threshold(random.choice(thresholds))
            gc.collect(0)
            cycle = Sleeping()
            cycle.cycle = cycle
            del cycle
            local.inside = True
            try:
                return call(*args)
            finally:
                local.inside = False
        # Let go as the interpreter ends, its sleeps hand the GIL to the busy threads: held by a module of
        # its own, which goes with sys.modules (__main__ stays while the threads run).
        class Ending:
            def __del__(self, sleep=time.sleep):
                for _ in range(10):
                    sleep(0.01)
        import types
        sys.modules["_ending"] = types.ModuleType("_ending")
        sys.modules["_ending"].ending = Ending()
"""
# Every script starts its busy daemon threads, lets them run a moment and returns from the main thread.
BUSY = "\nfor _ in range(3):\n    threading.Thread(target=busy, daemon=True).start()\ntime.sleep(0.2)\n"
CASES = {
    "logging": """
        from korvane.core.logger import BackgroundLogger
        log = BackgroundLogger("logs", log_file_name="x.txt")
        def busy():
            while True:
                log.log("x")
    """,
    "subscribing": """
        from fixtures.homefeed import homefeed_settings
        from korvane.quote.homefeed import HomeFeed
        from sim.homefeed import HomeFeedSim
        sim = HomeFeedSim()
        feed = HomeFeed()
        feed._usersettings = homefeed_settings(homefeed_default_serverip=sim.host, homefeed_default_serverport=sim.port)
        feed.start()
        assert sim.wait_connections(1)
        def busy():
            while True:
                feed.subscribe_trade_bid_offer("TXFA4")
                feed.get_subscribe_trade_bid_offer()
    """,
    "writing": """
        from korvane.core.tcpclient import QuoteSpec, TCPClient
        from sim.tcp import TcpSim
        sim = TcpSim()
        client = TCPClient(sim.host, sim.port, None, None)
        client.connect()
        assert sim.wait_connections(1)
        frame = QuoteSpec.alive("API")
        def busy():
            while True:
                try:
                    client.socket.sendall(frame)
                except ConnectionError:
                    pass
    """,
    "querying": """
        from fixtures.homefeed import homefeed_settings
        from korvane.quote.homefeed import HomeFeed
        from sim.homefeed import HomeFeedSim, trade
        sim = HomeFeedSim()
        sim.answer("20", "TXFA4", [trade("TXFA4")])
        feed = HomeFeed()
        feed._usersettings = homefeed_settings(homefeed_default_serverip=sim.host, homefeed_default_serverport=sim.port)
        feed.start()
        assert sim.wait_connections(1)
        def busy():
            while True:
                feed.query_tick_data_trade("TXFA4")
    """,
    # Refusals reported to an on_error that writes a file: the write lets the GIL go, and the
    # report is made on the calling thread from inside the library.
    "reporting refusals": """
        from fixtures.homedesk import desk_order, desk_settings
        from fixtures.homefeed import homefeed_settings
        from korvane.quote.homefeed import HomeFeed
        from korvane.trade.homedesk import HomeDesk
        out = open("reports.txt", "w")
        feed, desk = HomeFeed(), HomeDesk()
        feed._usersettings, desk._usersettings = homefeed_settings(), desk_settings()
        feed.on_error = desk.on_error = lambda message: print(message, file=out, flush=True)
        order = desk_order()
        def busy():
            while True:
                feed.query_tick_data_trade("TXFA4")
                feed.subscribe_trade_bid_offer("TXFA4")
                desk.order(order)
    """,
    # Queries that time out at once: the wait for an answer lets the GIL go inside the library.
    "querying with no answer": """
        from fixtures.homefeed import homefeed_settings
        from korvane.quote.homefeed import HomeFeed
        from sim.homefeed import HomeFeedSim
        sim = HomeFeedSim()
        feed = HomeFeed()
        feed._usersettings = homefeed_settings(homefeed_default_serverip=sim.host, homefeed_default_serverport=sim.port)
        feed.timeoutinterval = 0.002
        feed.start()
        assert sim.wait_connections(1)
        def busy():
            while True:
                feed.query_tick_data_trade("NONE")
    """,
    "signing": """
        from korvane.core.sign import Sign
        pfx, password = sys.argv[1], sys.argv[2]
        def busy():
            while True:
                Sign().sign("id", "text", pfx, password)
    """,
    # A callback that makes a blocking library call is on its connection's I/O thread, which the
    # exit joins: the call must not park there for good.
    "callback requests": """
        from fixtures.homefeed import homefeed_settings
        from korvane.core.webcaller import WebCaller
        from korvane.quote.homefeed import HomeFeed
        from sim.homefeed import HomeFeedSim, package, trade
        from sim.http import HttpSim
        web = HttpSim()
        web.route("GET", "/a", {"ok": True})
        caller = WebCaller(web.url, "/a")
        sim = HomeFeedSim()
        feed = HomeFeed()
        feed._usersettings = homefeed_settings(homefeed_default_serverip=sim.host, homefeed_default_serverport=sim.port)
        feed.on_tick_data_trade = lambda record: caller.get("")
        feed.start()
        assert sim.wait_connections(1) and sim.wait_frame("LI")
        feed.subscribe_trade_bid_offer("TXFA4")
        def busy():
            while True:
                try:
                    sim.push(package("21", trade("TXFA4")))
                except OSError:
                    pass
    """,
    # Pushed records handed to callbacks that let the GIL go, the frames given straight to each feed.
    "pushed records to callbacks that sleep": """
        from test_feed_record_reuse import FEEDS
        sessions = []
        for session_type, callback, make_package, make_frame in FEEDS.values():
            session = session_type()
            setattr(session, callback, lambda record: time.sleep(0.001))
            sessions.append((session, make_frame([make_package(n)[0] for n in range(3)])))
        def busy():
            while True:
                for session, frame in sessions:
                    session._tcpclient_on_message(frame)
    """,
    # Execution ids whose __hash__ lets the GIL go: the codec calls it midway through a fill.
    "filing fills under keys that sleep": """
        from korvane.trade.ordercodec import OrderCodec
        from test_ordercodec import FILL_FIELDS, field_list
        class Sleeping(str):
            def __hash__(self):
                time.sleep(0.001)
                return str.__hash__(self)
        def busy():
            codec = OrderCodec()
            for n in range(10**9):
                fill = OrderCodec.Response301(field_list(FILL_FIELDS, orderno="ab1"))
                fill.execid = Sleeping(f"X{n}")
                codec.parse_match(fill, "")
    """,
    # Pushed trades whose callback puts an object of its own into a list it keeps, then lets the list
    # go: the next trade's refill lets go of that object, whose finaliser lets the GIL go.
    "refilling records that held a program's objects": """
        from korvane.quote.homefeed import HomeFeed
        from test_feed_record_reuse import book_package, home_frame, trade_package
        class Sleeping:
            def __del__(self):
                time.sleep(0.001)
        frame = home_frame([trade_package(2)[0], book_package()] * 50)
        def busy():
            feed = HomeFeed()
            kept = []
            def on_trade(record):
                kept.append(record.matchqtydata)
                record.matchqtydata[0] = Sleeping()
            feed.on_tick_data_trade = on_trade
            feed.on_tick_data_bid_offer = lambda record: kept.clear()
            while True:
                feed._tcpclient_on_message(frame)
    """,
    # Pushed records given an object of the program's by their callback, let go after it returns.
    "letting go of pushed records that hold a program's objects": """
        from korvane.quote.homefeed import HomeFeed
        from test_feed_record_reuse import book_package, home_frame
        class Sleeping:
            def __del__(self):
                time.sleep(0.001)
        frame = home_frame([book_package()] * 50)
        def busy():
            feed = HomeFeed()
            feed.on_tick_data_bid_offer = lambda record: setattr(record, "bp1", Sleeping())
            while True:
                feed._tcpclient_on_message(frame)
    """,
    # Order fields whose old values' finalisers let the GIL go: the codec replaces them in a fill.
    # Unwound through the codec's frames, 3.13 crashed in every run (3.10 to 3.13 end such threads).
    "replacing fields whose finaliser sleeps": """
        from korvane.trade.ordercodec import OrderCodec
        from test_ordercodec import FILL_FIELDS, field_list
        class Sleeping:
            def __del__(self):
                time.sleep(0.001)
        def busy():
            codec = OrderCodec()
            for n in range(10**9):
                fill = OrderCodec.Response301(field_list(FILL_FIELDS, orderno="ab1", execid=f"X{n}"))
                order, _ = codec.parse_match(fill, "")
                order.tradedate, order.networkid = Sleeping(), Sleeping()
    """,
    # A fill seen before whose truth test drops the codec's entry for it, leaving the codec's own
    # reference the last, and whose finaliser lets the GIL go: released inside the codec's frames,
    # the process aborted at exit.
    "dropping an entry the codec holds": """
        from korvane.trade.ordercodec import OrderCodec
        from test_ordercodec import FILL_FIELDS, field_list
        def busy():
            codec = OrderCodec()
            class Seen:
                def __bool__(self):
                    codec._matchData.clear()
                    return True
                def __del__(self):
                    time.sleep(0.001)
            fill = field_list(FILL_FIELDS, orderno="ab1", execid="X")
            while True:
                codec._matchData["X"] = Seen()
                codec.parse_match(OrderCodec.Response301(fill), "")
    """,
    # A failed request's text is the failure's str(), here the program's own, which lets the GIL go.
    "web requests failing with a text that sleeps": """
        from korvane.core.webcaller import WebCaller
        class Failure(Exception):
            def __str__(self):
                time.sleep(0.001)
                return "failed"
        class Key:
            def __str__(self):
                raise Failure()
        caller = WebCaller("http://127.0.0.1:9", "/a")
        def busy():
            while True:
                caller.get("", {Key(): "v"})
    """,
    # Changes of an order whose marks hold objects of the program's: the codec replaces them as it
    # numbers the change, and the values kept to take the change back are the last to hold them,
    # whether the change went out or its frame was not written.
    "changing orders whose old marks' finaliser sleeps": CHANGES.format(sendall="len"),
    "unsent changes whose marks' finaliser sleeps": CHANGES.format(sendall="refuse"),
    # Orders refused before anything is sent, answered by a response type the program put on the
    # module, whose writes let the GIL go.
    "refused orders answered by a replaced response type": """
        from fixtures.homedesk import desk_order
        from korvane.trade import homedesk
        class Response:
            def __setattr__(self, name, value):
                time.sleep(0.001)
                object.__setattr__(self, name, value)
        homedesk.DOrderResponse = Response
        desk = homedesk.HomeDesk()
        order = desk_order()
        def busy():
            while True:
                desk.order(order)
    """,
    # Objects a program put on its sessions in place of the library's own, whose methods let the
    # GIL go: the connection a session connects and closes, the facade's sessions.
    "connecting a replaced client that sleeps": """
        import types
        from korvane.quote.homefeed import HomeFeed
        feed = HomeFeed()
        feed._enabled = True
        feed._tcpclient = types.SimpleNamespace(host="h", port=1, connect=lambda: time.sleep(0.001))
        def busy():
            while True:
                feed._connect()
    """,
    "asking a replaced bar client that sleeps": """
        import datetime, types
        from fixtures.homefeed import homefeed_settings
        from korvane.quote.homefeed import HomeFeed
        def get(route, params, token):
            time.sleep(0.001)
            return types.SimpleNamespace(ok=False, errormessage="refused")
        feed = HomeFeed()
        feed._enabled, feed._usersettings = True, homefeed_settings()
        feed.technicalanalysisclient = types.SimpleNamespace(get=get)
        start = datetime.datetime(2024, 1, 2)
        def busy():
            while True:
                feed.get_history_bardata("D", start, start, "1", "TXFA4", "5")
    """,
    "listing subscriptions kept in a replaced list that sleeps": """
        from korvane.quote.overseasfeed import OverseasFeed
        class Slow(list):
            def __len__(self):
                time.sleep(0.001)
                return list.__len__(self)
        feed = OverseasFeed()
        feed._enabled, feed.subscribes = True, Slow()
        def busy():
            while True:
                feed.get_subscribe()
    """,
    # A frame specification put on the module whose heartbeat frame is made slowly.
    "starting a feed whose replaced specification sleeps": """
        import types
        from fixtures.homefeed import homefeed_settings
        from korvane.quote import homefeed
        real = homefeed.QuoteSpec
        def alive(kind):
            time.sleep(0.001)
            return real.alive(kind)
        homefeed.QuoteSpec = types.SimpleNamespace(alive=alive, HEAD_REAL=real.HEAD_REAL, HEAD_QUERY=real.HEAD_QUERY)
        feed = homefeed.HomeFeed()
        feed._usersettings = homefeed_settings()
        def busy():
            while True:
                feed.start()
    """,
    "closing a replaced client that sleeps": """
        import types
        from korvane.quote.overseasfeed import OverseasFeed
        feed = OverseasFeed()
        feed._tcpclient = types.SimpleNamespace(close=lambda: time.sleep(0.001))
        def busy():
            while True:
                feed.close()
    """,
    "logging out of replaced sessions that sleep": """
        import types
        from korvane.korvane import Korvane
        k = Korvane()
        k.homedesk = types.SimpleNamespace(close=lambda: time.sleep(0.001))
        def busy():
            while True:
                k.logout()
    """,
    # A bar query's failure told to an on_error that lets the GIL go, from inside the library.
    "failed bar queries told to an on_error that sleeps": """
        from korvane.quote.homefeed import HomeFeed
        feed = HomeFeed()
        feed._enabled = True
        feed.on_error = lambda message: time.sleep(0.001)
        def busy():
            while True:
                feed.get_history_bardata("D", "2024-01-02", "2024-01-03", "1", "TXFA4", "5")
    """,
    "collecting inside pushed trades": COLLECTING + """
        from korvane.quote.homefeed import HomeFeed
        from test_feed_record_reuse import home_frame, trade_package
        frame = home_frame([trade_package(n)[0] for n in (2, 6, 10)])
        thresholds = range(1, 4)  # the trade's record and its two lists
        def busy():
            feed = HomeFeed()
            kept = []
            feed.on_tick_data_trade = kept.append  # a new record and lists for each trade
            while True:
                kept.clear()
                within(feed._tcpclient_on_message, frame)
    """,
    "collecting inside the order codec": COLLECTING + """
        from korvane.trade.ordercodec import OrderCodec
        from test_ordercodec import FILL_FIELDS, REPLY_FIELDS, field_list, message
        reply, fill = field_list(REPLY_FIELDS), field_list(FILL_FIELDS)
        execid, orderno = FILL_FIELDS.index("execid"), FILL_FIELDS.index("orderno")
        def busy():
            codec = OrderCodec()
            for n in range(10**9):
                within(codec.order_send, message(exectype="0", productid="TXFA4"))
                within(OrderCodec.Response300, reply)
                fill[execid], fill[orderno] = f"X{n}", f"o{n}"  # a new order's record too
                within(codec.parse_match, OrderCodec.Response301(fill), "")
    """,
    # A result nanobind used to convert (a pair), its allocation inside a conversion no unwind may leave.
    "collecting inside a result's pair": COLLECTING + """
        from korvane.core.common import Common
        thresholds = [1]  # the pair is the call's one allocation
        def busy():
            while True:
                within(Common.get_productid, "TXF", "", "202501", "", "", "", "", "", "", "")
    """,
    # The library's constructor runs Python code of its own: each feed's makes its answer queue.
    **{f"making {session} sessions": f"""
        from korvane.quote.{module} import {session}
        def busy():
            while True:
                {session}()
    """ for module, session in [("homefeed", "HomeFeed"), ("overseasfeed", "OverseasFeed"),
                                ("equityfeed", "EquityFeed")]},
    # History bars answered at once with the service's own answer: the library's json.loads is
    # bytecode, run inside the call.
    "history bars answered": """
        import datetime, types
        from fixtures.homefeed import homefeed_settings
        from korvane.core.webcaller import WebCaller
        from korvane.quote.homefeed import HomeFeed
        from sim.homefeed import bar, serve_bars
        from sim.http import HttpSim
        web = HttpSim()
        serve_bars(web, [bar(1), bar(2)])
        answer = WebCaller(web.url, "/Bar").get("")
        feed = HomeFeed()
        feed._enabled, feed._usersettings = True, homefeed_settings()
        feed.technicalanalysisclient = types.SimpleNamespace(get=lambda route, params, token: answer)
        start = datetime.datetime(2024, 1, 2)
        def busy():
            while True:
                feed.get_history_bardata("D", start, start, "1", "TXFA4", "5")
    """,
    # Plain calls handed a value whose own code lets the GIL go as the library reads it.
    "signing a file whose path is read slowly": """
        from korvane.core.sign import Sign
        class Path:
            def __fspath__(self):
                time.sleep(0.001)
                return sys.argv[1]
        pfx = Path()
        def busy():
            while True:
                Sign().sign("id", "text", pfx, sys.argv[2])
    """,
    "history bars between dates subtracted slowly": """
        import datetime
        from fixtures.homefeed import homefeed_settings
        from korvane.quote.homefeed import HomeFeed
        class Date(datetime.datetime):
            def __sub__(self, other):
                time.sleep(0.001)
                return datetime.datetime.__sub__(self, other)
        feed = HomeFeed()
        feed._enabled, feed._usersettings = True, homefeed_settings()
        start = Date(2024, 1, 2)
        def busy():
            while True:
                feed.get_history_bardata("D", start, start, "1", "TXFA4", "5")
    """,
    "the current server of a replaced client whose host is read slowly": """
        from korvane.quote.homefeed import HomeFeed
        class Client:
            port = 1
            @property
            def host(self):
                time.sleep(0.001)
                return "h"
        feed = HomeFeed()
        feed._enabled, feed._tcpclient = True, Client()
        def busy():
            while True:
                feed.get_current_server()
    """,
    "collecting inside the order codec's construction": COLLECTING + """
        from korvane.trade.ordercodec import OrderCodec
        def busy():
            while True:
                within(OrderCodec)
    """,
    # Threads running only Python of their own beside the library: the library's exit work must not
    # leave one waiting for the GIL to wake on the interpreter's freed state (3.10 frees it under such
    # a thread; the process crashed in about one exit in twenty as it lingered in its exit handlers).
    "running Python beside the library": """
        from korvane.quote.homefeed import HomeFeed
        HomeFeed()
        class Plain:
            def __init__(self):
                self.items = [1] * 20
        def busy():
            while True:
                Plain()
    """,
    # Objects held by threads that never called into the library, so never let the GIL go in it.
    "holding objects": """
        from korvane.core.webcaller import WebCaller
        def busy():
            caller = WebCaller("http://127.0.0.1:9", "/a")
            while True:
                time.sleep(0.01)
    """,
    "web requests": """
        from korvane.core.webcaller import WebCaller
        from sim.http import HttpSim
        sim = HttpSim()
        sim.route("GET", "/a", {"ok": True})
        caller = WebCaller(sim.url, "/a")
        def busy():
            while True:
                caller.get("")
    """,
}


def script(case):
    return "import sys, threading, time\n" + textwrap.dedent(CASES[case]) + BUSY


def run(case, folder, args):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, "-c", script(case), *args], cwd=folder, env=env,
                          capture_output=True, text=True, timeout=120)
    return done.returncode, done.stderr[-2000:]


@pytest.mark.parametrize("case", CASES)
def test_the_process_exits_cleanly_while_daemon_threads_are_busy(case, certs, tmp_path):
    args = [str(certs.rsa.pfx), certs.rsa.password]
    with concurrent.futures.ThreadPoolExecutor(RUNS) as pool:
        outcomes = list(pool.map(lambda _: run(case, tmp_path, args), range(RUNS)))
    # No abort, and no report of objects left over: the daemon threads still hold them.
    assert [(status, "leaked" in errors) for status, errors in outcomes] == [(0, False)] * RUNS, outcomes


# The program's own exit hook (registered before the library was imported, so it runs after the
# library's) stops a worker busy in a library call that lets the GIL go, and joins it.
JOINING_HOOK = """
import atexit, sys, threading, time
stop = threading.Event()
def finish():
    stop.set()
    worker.join(PATIENCE)
    print("joined", not worker.is_alive(), flush=True)
atexit.register(finish)
from sim.tcp import PATIENCE
"""
WORKS = {
    "closing a logger": """
        from korvane.core.logger import BackgroundLogger
        log = BackgroundLogger("logs", log_file_name="x.txt")
        work = log.close
    """,
    "signing": """
        from korvane.core.sign import Sign
        work = lambda: Sign().sign("id", "text", sys.argv[1], sys.argv[2])
    """,
}
JOINED_WORKER = """
def busy():
    while not stop.is_set():
        work()
worker = threading.Thread(target=busy, daemon=True)
worker.start()
time.sleep(0.2)
"""


@pytest.mark.parametrize("work", WORKS)
def test_a_programs_exit_hook_joins_a_worker_busy_in_the_library(work, certs, tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")]))
    script = JOINING_HOOK + textwrap.dedent(WORKS[work]) + JOINED_WORKER
    done = subprocess.run([sys.executable, "-c", script, str(certs.rsa.pfx), certs.rsa.password], cwd=tmp_path,
                          env=env, capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stdout) == (0, "joined True\n"), done.stderr[-2000:]
