"""The program's code that a library call runs by its own release or walk (a finaliser, a sequence's
__iter__) runs inside the parking helpers, once the call's writes are complete, and no collection
runs inside the library's own work: the exposure log (KORVANE_EXPOSURE_LOG) shows none of it, and a
finaliser sees what the call leaves. Each case runs
in a child process with a log of its own, so that an open fault fails its case only."""
import os
import subprocess
import sys
import textwrap

import pytest

TESTS = os.path.dirname(os.path.abspath(__file__))

TRANSPORT = textwrap.dedent("""
    class Transport:
        host = port = None
        connected = True
        def __init__(self):
            self.socket = self
        def sendall(self, frame): pass
        def connect(self): pass
        def close(self): pass
        def is_connected(self): return True
""")

# A record type the codec names, replaced by a callable that puts the original back when called:
# the codec's reference is the last, and its finaliser notes the codec's tables.
RECORD_TYPE = textwrap.dedent("""
    from korvane.trade import ordercodec
    from korvane.trade.ordercodec import OrderCodec
    from test_ordercodec import FILL_FIELDS, REPLY_FIELDS, field_list

    def tables(codec):
        return {n: dict(getattr(codec, n)) for n in ("_SeqData", "_ordernoData", "_matchData", "_NetWorkidData")}

    class Restoring:
        def __init__(self, name, codec, seen):
            self.name, self.original, self.codec, self.seen = name, getattr(ordercodec, name), codec, seen
        def __call__(self):
            setattr(ordercodec, self.name, self.original)
            return self.original()
        def __del__(self):
            self.seen.append(tables(self.codec))

    codec, seen = OrderCodec(), []
    setattr(ordercodec, NAME, Restoring(NAME, codec, seen))
    CALL
    print("as left" if seen == [tables(codec)] else "half-written")
""")

NOTED = textwrap.dedent("""
    class Noted:
        def __del__(self):
            pass
""")


# An error of the program's whose frame holds a finaliser: once the program let go of it, the
# library's copy of the error is the last hold on that frame.
NOTED = textwrap.dedent("""
    class Noted:
        def __del__(self):
            pass
""")


def replaced_record_type(name, call):
    return RECORD_TYPE.replace("NAME", repr(name)).replace("CALL", call)


CASES = {
    # A Python error the library catches and lets go, whose traceback's frame holds the program's
    # object: the library's copy of the error is the last reference to it.
    "an error of the program's print that the facade's banner lets go": ("made", NOTED + textwrap.dedent("""
        import builtins
        from korvane.korvane import Korvane

        def failing_print(*values):
            noted = Noted()
            raise ValueError("closed")

        printing, builtins.print = builtins.print, failing_print
        Korvane()
        builtins.print = printing
        print("made")
    """)),
    "a second session's failing close that logout lets go": ("raised first", NOTED + textwrap.dedent("""
        from korvane.korvane import Korvane

        class Closing:
            def __init__(self, text):
                self.text = text
            def close(self):
                noted = Noted()
                raise ValueError(self.text)

        k = Korvane()
        k.homedesk, k.ftrade = Closing("first"), Closing("second")
        try:
            k.logout()
        except ValueError as error:
            print("raised", error)
    """)),
    "a logger failing as login reports its own failure": ("False", NOTED + textwrap.dedent("""
        from korvane.korvane import Korvane

        class Logger:
            def log(self, line):
                noted = Noted()
                raise ValueError("full")
            def close(self): pass

        class Facade(Korvane):
            logger = property(lambda self: Logger(), lambda self, given: None)

        print(Facade().login("http://127.0.0.1:1", "user", "password", "", "").ok)
    """)),
    "a row record with a finaliser of the program's, made of a row that lacks a field": ("refused", """
        from korvane.product import k54

        k54.K54.__del__ = lambda self: None
        try:
            k54.K54({})
        except KeyError:
            print("refused")
    """),
    # The callback's own result, which nothing else holds.
    "a callback's result let go by the facade": ("called", NOTED + textwrap.dedent("""
        from korvane.korvane import Korvane

        Korvane()._callback(lambda: Noted())
        print("called")
    """)),
    "a key pair of the program's text that reading raises on": ("''", NOTED + textwrap.dedent("""
        from korvane.sealkit import sealengine

        class Text(str):
            def startswith(self, *prefix):
                noted = Noted()
                raise ValueError("unreadable")

        class Engine:
            @staticmethod
            def generate_key_pair(key_length):
                return Text("{}")

        original, sealengine.SealEngine = sealengine.SealEngine, Engine
        print(repr(original.generate_csr(None, None, None)))
    """)),
    "a replaced fill record type let go by parse_match": ("as left", replaced_record_type("DMatchReply", (
        'codec.parse_match(OrderCodec.Response301(field_list(FILL_FIELDS, exectype="1", matchqty=2, orderno="ab1", '
        'execid="X1")), "0001")'))),
    "a replaced order record type let go by parse_reply": ("as left", replaced_record_type("DOrderReply", (
        'codec.parse_reply(OrderCodec.Response300(field_list(REPLY_FIELDS, orderno="ab1")), "0001")'))),
    # A value the session read of the program's, whose other references the program's code it
    # called dropped: the session's own is the last.
    "an order callback that unsets itself, let go by the order session": ("delivered", """
        import types
        from korvane.trade.homedesk import HomeDesk
        from sim.homedesk import HomeDeskSim

        class Callback:
            def __init__(self, desk):
                self.desk = desk
            def __call__(self, record):
                self.desk.on_reply = None
            def __del__(self):
                pass

        sim, desk = HomeDeskSim("ABCDE"), HomeDesk()
        account = types.SimpleNamespace(company="F002000", actno="1234567")
        desk._usersettings = types.SimpleNamespace(accounts={"1234567": account})
        desk._replylogic._beginseq = "ABCDE"
        desk.on_reply = Callback(desk)
        desk._tcpclient_on_message(sim.reply(orderno="N1", investoracno="1234567", orderqty="5"))
        sim.close()
        print("delivered" if desk.on_reply is None else "not delivered")
    """),
    "a logger that takes itself off its account service as it closes": ("closed", """
        from korvane.account.homeledger import HomeLedger

        class Logger:
            def __init__(self, ledger):
                self.ledger = ledger
            def close(self):
                self.ledger.logger = None
            def __del__(self):
                pass

        ledger = HomeLedger()
        ledger.logger = Logger(ledger)
        ledger.close()
        print("closed")
    """),
    "a replaced seal engine's answer of the wrong type": ("refused", """
        from korvane.sealkit import sealkit

        class Code:
            def __del__(self):
                pass

        class Engine:
            @staticmethod
            def get_error_code():
                return Code()

        sealkit.SealEngine = Engine
        try:
            sealkit.SealKit.get_error_code()
        except TypeError:
            print("refused")
    """),
    "a subscribed product let go by unsubscribe": ("(True, '')", TRANSPORT + textwrap.dedent("""
        from korvane.quote.homefeed import HomeFeed
        from fixtures.homefeed import homefeed_settings

        class Product(str):
            def __del__(self):
                pass

        feed = HomeFeed()
        feed._usersettings, feed._tcpclient, feed._enabled = homefeed_settings(), Transport(), True
        feed.subscribe_high_low(Product("TXFA4"))  # held by the subscription list alone
        print(feed.unsubscribe_high_low("TXFA4"))
    """)),
    "a disconnect callback that unsets itself, let go by the feed": ("None", """
        from korvane.quote.homefeed import HomeFeed

        class Callback:
            def __call__(self):
                feed.on_disonnected = None  # the feed's read of it is now the last reference
            def __del__(self):
                pass

        feed = HomeFeed()
        feed.on_disonnected = Callback()
        feed._tcpclient_on_disconnected(None)
        print(feed.on_disonnected)
    """),
    "a session subclass whose on_error is a property": ("False", """
        from korvane.quote.homefeed import HomeFeed

        class Feed(HomeFeed):
            @property
            def on_error(self):
                return self.__dict__.get("reports")
            @on_error.setter
            def on_error(self, value):
                self.__dict__["reports"] = value

        print(Feed().subscribe_high_low("TXFA4")[0])  # refused, and reported
    """),
    "a foreign record's fields, texts of the program's own kind": ("120.0 0.0", """
        from korvane.quote import overseasrecs as recs

        class Field(str):
            def strip(self):
                return str.strip(self)
            def __float__(self):
                return float(str(self))

        contract = recs.FContract("CME", "NQ", "202509", "0", "", "100", "2")
        record = recs.FTickDataHighLow(contract, ["P5", Field("120"), Field(" ")])
        print(record.High, record.Low)
    """),
    "an equity record made from the program's sequence": ("refused", """
        from korvane.quote import sdata

        class Columns(list):
            def __iter__(self):
                return iter(list.__iter__(self))

        try:
            sdata.TickData(Columns(["2330"]))
        except ValueError:
            print("refused")
    """),
    "a list the program let go of, held by the record a feed fills again": ("filled", """
        import dataclasses
        import random
        from korvane.quote.homefeed import HomeFeed
        from sim import random_packages as packages

        class Noted:
            def __del__(self):
                pass

        kept = []
        def on_trade(record):
            if not kept:  # the record's lists kept, each given a value of the program's
                for field in dataclasses.fields(record):
                    if isinstance(getattr(record, field.name), list):
                        getattr(record, field.name).append(Noted())
                        kept.append(getattr(record, field.name))

        def trade(rng):
            while True:
                text, calls = packages.home_package(rng, False)
                if calls and calls[0][0] == "on_tick_data_trade" and calls[0][1] and len(calls[0][1][-1]) == 3:
                    return text

        feed, rng = HomeFeed(), random.Random(5)
        feed.on_tick_data_trade = on_trade
        feed._tcpclient_on_message(packages.home_frame([trade(rng)]))
        kept.clear()  # the lists now held by the record the feed keeps for the next trade
        feed._tcpclient_on_message(packages.home_frame([trade(rng)]))
        print("filled")
    """),
    # A facade whose state is the program's properties: every read and write of it is the
    # program's code.
    "a facade whose attributes are the program's properties": ("read", """
        from korvane.korvane import Korvane

        class Settings:
            accounts = {"1": object()}
            auth_ftrade = True
            auth_overseasfeed = False

        class Logger:
            def log(self, line): pass
            def close(self): pass

        def kept(value):
            return property(lambda self: value, lambda self, given: None)

        class Facade(Korvane):
            login_status_flag = kept(True)
            _usersettings = kept(Settings())
            logger = kept(Logger())

        k = Facade()
        assert k.get_accounts() == ["1"]
        assert k.get_domestic_products() is not None and k.get_exchanges() is not None
        k._callback(lambda: 1 / 0)
        k.logout()
        print("read")
    """),
    # Garbage whose collection runs the program's code (a weak set's callback, as threading keeps
    # its threads), and a collection due at every allocation: the facade's constructor formats its
    # banner, where the interpreter runs a collection that is due (from 3.12), and allocates.
    "a collection due while the facade is made": ("made", """
        import gc
        import weakref
        from korvane.korvane import Korvane

        class Cycle:
            def __init__(self):
                self.me = self

        kept = weakref.WeakSet()
        for _ in range(20):
            for _ in range(20):
                kept.add(Cycle())
            gc.set_threshold(1)
            Korvane()
            gc.set_threshold(700)
        print("made")
    """),
    "an on_error that raises, let go by the feed once it logged the failure": ("reported", NOTED + textwrap.dedent("""
        from korvane.quote.homefeed import HomeFeed
        from sim import random_packages as packages

        def on_error(text):
            held = Noted()
            raise ValueError("refused")

        feed = HomeFeed()
        feed.on_error = on_error
        feed._tcpclient_on_message(packages.home_frame(["", ""]))  # two empty packages, each reported
        print("reported")
    """)),
    "a second interrupt of a frame, let go while the first passes on": ("passed on", NOTED + textwrap.dedent("""
        import random
        from korvane.quote.homefeed import HomeFeed
        from sim import random_packages as packages

        def on_trade(record):
            held = Noted()
            raise KeyboardInterrupt

        def trade(rng):
            while True:
                text, calls = packages.home_package(rng, False)
                if calls and calls[0][0] == "on_tick_data_trade":
                    return text

        feed, rng = HomeFeed(), random.Random(5)
        feed.on_tick_data_trade = on_trade
        try:
            feed._tcpclient_on_message(packages.home_frame([trade(rng), trade(rng)]))
        except KeyboardInterrupt:
            print("passed on")
    """)),
    "a subtraction the program refused, let go for the error that names the dates": (
        "startdate and enddate must be datetime objects, not str and Day", NOTED + textwrap.dedent("""
        from korvane.quote.homefeed import HomeFeed
        from fixtures.homefeed import homefeed_settings

        class Day:
            def __sub__(self, other):
                held = Noted()
                raise TypeError("no span")

        feed = HomeFeed()
        feed._usersettings, feed._enabled = homefeed_settings(), True
        print(feed.get_history_bardata("D", "2024-01-02", Day(), "1", "TXFA4", "5").error)
    """)),
    "a transport's 'not connected', let go for the query's refusal": (
        "尚未連線", TRANSPORT + NOTED + textwrap.dedent("""
        from korvane.quote.homefeed import HomeFeed
        from fixtures.homefeed import homefeed_settings

        class Refusing(Transport):
            def sendall(self, frame):
                held = Noted()
                raise ConnectionError("not connected")

        feed = HomeFeed()
        feed._usersettings, feed._tcpclient, feed._enabled = homefeed_settings(), Refusing(), True
        print(feed.query_tick_data_trade(productid="TXFA4").error)
    """)),
    "an answer queue of the program's that is empty, let go by the query": (
        "timeout", TRANSPORT + NOTED + textwrap.dedent("""
        import queue
        from korvane.quote.homefeed import HomeFeed
        from fixtures.homefeed import homefeed_settings

        class Answers:
            def get(self, block, timeout=None):
                held = Noted()
                raise queue.Empty

        feed = HomeFeed()
        feed._usersettings, feed._tcpclient, feed._enabled = homefeed_settings(), Transport(), True
        feed.i020_queue = Answers()  # drained first, then waited on
        print(feed.query_tick_data_trade(productid="TXFA4").error)
    """)),
    "a certificate path whose own code fails, let go by the signer": (
        "憑證檔無法讀取: no such name", NOTED + textwrap.dedent("""
        from korvane.core.sign import Sign

        class Path:
            def __fspath__(self):
                held = Noted()
                raise ValueError("no such name")

        print(Sign().sign("id", "text", Path(), "pw").errormsg)
    """)),
    # On the client's receive thread: a handler's failure that has no text, and a MemoryError
    # before the login, for which the connection is made again.
    "a handler's failure whose text fails, let go by the client": (
        "['tcpclient on_connected -Exception exception']", NOTED + textwrap.dedent("""
        import threading
        from sim.tcp import TcpSim
        from korvane.core.tcpclient import TCPClient, QuoteSpec

        class Unprintable(Exception):
            def __str__(self):
                held = Noted()
                raise ValueError("no text")

        reported, texts = threading.Event(), []

        def on_connected(error):
            raise Unprintable()

        def on_error(text):
            texts.append(text)
            reported.set()

        sim = TcpSim("quote")
        client = TCPClient(sim.host, sim.port, QuoteSpec.alive("API"), {QuoteSpec.HEAD_REAL},
                           on_connected=on_connected, on_error=on_error)
        client.connect()
        reported.wait(20)
        client.close()
        sim.close()
        print(texts[:1])
    """)),
    "a MemoryError of on_connected, let go as the client connects again": ("2 2", NOTED + textwrap.dedent("""
        import threading
        from sim.tcp import TcpSim
        from korvane.core.tcpclient import TCPClient, QuoteSpec

        connected, calls = threading.Event(), []

        def on_connected(error):
            calls.append(error)
            if len(calls) == 1:
                held = Noted()
                raise MemoryError
            connected.set()

        sim = TcpSim("quote")
        client = TCPClient(sim.host, sim.port, QuoteSpec.alive("API"), {QuoteSpec.HEAD_REAL}, on_connected=on_connected)
        client.connect()
        connected.wait(20)
        client.close()
        sim.close()
        print(len(calls), sim.connections)
    """)),
    # close() ends the query waiting on the queue after the client's close failed; the end fails too.
    "a failed close, let go when ending the waiting query fails": (
        "['timeout']", TRANSPORT + NOTED + textwrap.dedent("""
        import queue
        import threading
        from korvane.quote.homefeed import HomeFeed
        from fixtures.homefeed import homefeed_settings

        class Answers:
            def __init__(self):
                self.waiting, self.ended = threading.Event(), threading.Event()
            def get(self, block, timeout=None):
                if block:
                    self.waiting.set()
                    self.ended.wait(20)
                raise queue.Empty
            def put(self, item):
                self.ended.set()
                raise RuntimeError("no room")

        class Closing(Transport):
            def close(self):
                held = Noted()
                raise ValueError("closing")

        feed, answers, errors = HomeFeed(), Answers(), []
        feed._usersettings, feed._tcpclient, feed._enabled = homefeed_settings(), Closing(), True
        feed.i020_queue = answers
        query = threading.Thread(target=lambda: errors.append(feed.query_tick_data_trade(productid="TXFA4").error))
        query.start()
        answers.waiting.wait(20)
        try:
            feed.close()
        except RuntimeError:
            query.join(20)
            print(errors)
    """)),
}


@pytest.mark.parametrize("case", CASES)
def test_program_code_a_call_runs_itself_runs_parked_once_the_call_is_complete(case, tmp_path):
    expected, script = CASES[case]
    log = tmp_path / "exposure"
    env = dict(os.environ, KORVANE_EXPOSURE_LOG=str(log), PYTHONPATH=os.pathsep.join([TESTS] + sys.path))
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=env, cwd=tmp_path,
                          capture_output=True, text=True, timeout=120)
    # The last line: the facade prints its banner first.
    assert (done.returncode, done.stdout.strip().splitlines()[-1:]) == (0, [expected]), done.stderr[-2000:]
    assert not log.exists(), log.read_text()
