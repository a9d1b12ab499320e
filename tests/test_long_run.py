"""A trading program's whole life, repeated in one process, leaves nothing behind: after a warm-up,
each cycle of a facade made, logged in, its feeds subscribed and pushed, its connections dropped by
the service and made again, an order with its reply, fill and cancel, an account query, a signature,
the logout and the facade dropped, gives back every descriptor and thread it took, and keeps no
native memory. The cycles run in a child process and the simulator in this one, so the child's
descriptors and threads are the library's own."""
import ctypes
import gc
import json
import os
import pathlib
import subprocess
import sys
import threading

import pytest

from fixtures.waiting import poll_until
from korvane.core.tcpclient import EquityFeedSpec, QuoteSpec, Raw
from sim import equityfeed, homefeed, ledger, overseasfeed
from sim.homedesk import HomeDeskSim
from sim.tcp import PATIENCE

TESTS = pathlib.Path(__file__).resolve().parent
WARM_UP, CYCLES = 2, 8
# A connection kept per cycle holds its 64 KiB read buffer alone: four sessions over CYCLES cycles
# are 2 MiB. What the heap moves by otherwise (a log line's buffer, a dict grown) stays far below.
HEAP_SLACK = 512 * 1024
ACCOUNT, PRODUCT, DROPPING = "1234567", "TXFG5", "DROP1"


def pushing_and_dropping(sims):
    """Each feed pushes a trade for every registration, and drops the connection once it has
    answered a snapshot query that names DROPPING; the order service fills every new order and drops
    the connection on a cancel."""
    def push(frame):
        return lambda sim, request: frame

    def drop(sim, request):
        sim.drop()

    def drop_after_answer(sim, request):
        if DROPPING in request.fields():
            sim.drop()
    home, foreign, stock, desk = sims["homefeed"], sims["overseasfeed"], sims["equityfeed"], sims["homedesk"]
    home.on(QuoteSpec.REG_ITEM, push(home.build(QuoteSpec.HEAD_REAL, "lead|" + homefeed.package(
        "21", homefeed.trade(PRODUCT)))))
    foreign.on(QuoteSpec.FREG_ITEM, push(foreign.build(QuoteSpec.FHEAD_REAL, "lead|" + overseasfeed.package(
        overseasfeed.contract(), overseasfeed.trade()))))
    stock.on(EquityFeedSpec.REG_ITEM, push(stock.build(EquityFeedSpec.HEAD_REAL, equityfeed.tick())))
    home.answer("20", DROPPING, [homefeed.trade(DROPPING)])
    for sim, head in ((home, QuoteSpec.HEAD_QUERY), (foreign, QuoteSpec.FHEAD_QUERY),
                      (stock, EquityFeedSpec.HEAD_QUERY)):
        sim.on(head, drop_after_answer)

    def fill_or_drop(sim, frame):
        orders = desk.orders()
        if not orders or orders[-1].frame is not frame:
            return None
        if orders[-1].fields["exectype"] == "4":
            return drop(sim, frame)
        # The service numbered it as its new orders so far: A0001, ...
        number = sum(order.fields["exectype"] == "0" for order in orders)
        return desk.fill(seq=orders[-1].seq, orderno=f"A{number:04d}", investoracno=ACCOUNT, execid=f"E{number}",
                         exectype="2", productid=PRODUCT, bs="B", matchprice="17250", matchqty="1")
    desk.tcp.on(Raw.HEAD_VIPMSG, fill_or_drop)


@pytest.fixture
def service(http_sim, webapi):
    ledger.AccountService(http_sim).rows["107"] = [ledger.domestic_margin_row()]
    sims = {"homefeed": homefeed.HomeFeedSim(), "overseasfeed": overseasfeed.OverseasFeedSim(),
            "equityfeed": equityfeed.EquityFeedSim(), "homedesk": HomeDeskSim(accept=True)}
    for name, sim in sims.items():
        webapi.point(name, sim.host, sim.port)
    webapi.point("homeledger", http_sim.url, 0)
    pushing_and_dropping(sims)
    yield webapi
    for sim in sims.values():
        sim.close()


def test_whole_lives_give_back_descriptors_threads_and_memory(service, certs, tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")]))
    login = [service.url, service.userid, service.password, str(certs.rsa.pfx), certs.rsa.password]
    call = f"import test_long_run; test_long_run.child(*{login!r})"
    done = subprocess.run([sys.executable, "-c", call], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=60 + 10 * PATIENCE)
    assert done.returncode == 0, done.stderr[-3000:]
    before, after = json.loads(done.stdout.splitlines()[-1])
    assert (after["descriptors"], after["threads"]) == (before["descriptors"], before["threads"])
    assert after["heap"] - before["heap"] < HEAP_SLACK


# ---------------------------------------------------------------- the child process

def child(*login):
    for _ in range(WARM_UP):
        life(login)
    before = counts()
    for _ in range(CYCLES):
        life(login)
    # A name look-up's thread ends on its own a moment after it handed over the addresses.
    poll_until(lambda: {key: counts()[key] for key in ("descriptors", "threads")} ==
               {key: before[key] for key in ("descriptors", "threads")})
    print(json.dumps([before, counts()]))


class Count:
    """A callback that counts its calls, and a bounded wait for a number of them."""

    def __init__(self):
        self.calls = 0
        self.changed = threading.Condition()

    def __call__(self, *_):
        with self.changed:
            self.calls += 1
            self.changed.notify_all()

    def reach(self, calls, what):
        with self.changed:
            if not self.changed.wait_for(lambda: self.calls >= calls, PATIENCE):
                raise AssertionError(f"{what}: {self.calls} of {calls}")


def life(login):
    from korvane.core.sign import Sign
    from korvane.korvane import Korvane
    from korvane.trade.homerecs import DOrderObject, DReplaceObject

    k = Korvane()
    connected = {name: Count() for name in ("homefeed", "overseasfeed", "equityfeed", "homedesk")}
    for name, count in connected.items():
        getattr(k, name).on_connected = count
    assert k.login(*login).ok
    for name, count in connected.items():
        count.reach(1, f"{name} connected")

    pushed = Count()
    k.homefeed.on_tick_data_trade = k.overseasfeed.on_tick_data_trade = k.equityfeed.on_tick_data = pushed
    assert k.homefeed.subscribe_trade_bid_offer(PRODUCT)[0]
    assert k.overseasfeed.subscribe("CME", "ES", "202512", "F", "")[0]
    assert k.equityfeed.sub_stock("2330")[0]
    pushed.reach(3, "pushed records")
    assert k.homefeed.unsubscribe_trade_bid_offer(PRODUCT)[0]
    assert k.overseasfeed.unsubscribe("CME", "ES", "202512", "F", "")[0]
    assert k.equityfeed.unsub_stock("2330")[0]
    assert k.homefeed.query_tick_data_trade(DROPPING).ok
    assert k.overseasfeed.query_tick_data_trade("CME", DROPPING, "202512", "", "F").ok
    assert k.equityfeed.query_tick_data(DROPPING).ok
    for name in ("homefeed", "overseasfeed", "equityfeed"):
        connected[name].reach(2, f"{name} connected again")

    replies, fills = Count(), Count()
    answered = []
    k.homedesk.on_reply = lambda reply: (answered.append(reply.orderno), replies())
    k.homedesk.on_match = fills
    order = DOrderObject(actno=ACCOUNT, productid=PRODUCT, bs="B", ordertype="L", price=17250.0, orderqty=2,
                         ordercondition="R", opencloseflag="", note="cycle")
    assert k.homedesk.order(order).issend
    replies.reach(1, "order reply")
    fills.reach(1, "fill")
    assert k.homedesk.replace_order(DReplaceObject(replacetype="4", orderno=answered[0], actno=ACCOUNT)).issend
    connected["homedesk"].reach(2, "homedesk connected again")

    assert k.homeledger.get_margin(ACCOUNT, "TWD").ok
    assert Sign().sign(login[1], "text", login[3], login[4]).isok
    k.logout()


def counts():
    gc.collect()
    libc = ctypes.CDLL(None)
    libc.malloc_trim(0)
    heap = MallInfo.of(libc)
    return {"descriptors": sorted(os.listdir("/proc/self/fd")), "threads": len(os.listdir("/proc/self/task")),
            "heap": heap.uordblks + heap.hblkhd}


class MallInfo(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks",
                                                     "fsmblks", "uordblks", "fordblks", "keepcost")]

    @classmethod
    def of(cls, libc):
        libc.mallinfo2.restype = cls
        return libc.mallinfo2()
