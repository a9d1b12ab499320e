"""EquityFeed registrations over the simulator: the frames the server receives, the list of items,
log lines, refusals, argument checks, failed writes, and registrations again after a reconnect."""
import types

import pytest

from fixtures.equityfeed import equityfeed_log
from fixtures.callbacks import raising_first_time
from fixtures.feeds import wait_for
from korvane.core.error import Error
from korvane.core.tcpclient import EquityFeedSpec
from sim.equityfeed import CODES

STOCK = [CODES.Data01, CODES.Data06, CODES.Data12]
OTC = [CODES.OTC_Data01, CODES.OTC_Data06, CODES.OTC_Data11]

# operation, registers, request codes in order, log stem, error stem, failure prefix
OPERATIONS = [
    ("sub_stock", True, STOCK, "sub_stock item", "sub_stock -Exception ", "註冊發生失敗 "),
    ("unsub_stock", False, STOCK, "unsub_stock  item", "unsub_stock -Exception ", "反註冊發生失敗 "),
    ("sub_otc", True, OTC, "sub_otc item", "sub_otc -Exception ", "註冊發生失敗 "),
    ("unsub_otc", False, OTC, "unsub_otc  item", "unsub_otc -Exception ", "反註冊發生失敗 "),
    ("sub_index", True, [CODES.Data10], "subscribe item", "subscribe -Exception ", "註冊商品發生失敗 "),
    ("unsub_index", False, [CODES.Data10], "unsub_index item", "unsub_index -Exception ", "反註冊指數發生失敗 "),
    ("sub_otc_index", True, [CODES.OTC_Data12], "subscribe item", "subscribe -Exception ", "註冊商品發生失敗 "),
    ("unsub_otc_index", False, [CODES.OTC_Data12], "unsub_otc_index item", "unsub_otc_index -Exception ",
     "反註冊櫃買發生失敗 "),
]
IDS = [o[0] for o in OPERATIONS]


def sent(sim, registers, count):
    """(userid, code, item) of the registration or unregistration frames, once `count` arrived."""
    head = EquityFeedSpec.REG_ITEM if registers else EquityFeedSpec.UNREG_ITEM
    if count:
        assert sim.wait_frame(head, count=count) is not None
    requests = sim.registrations() if registers else sim.unregistrations()
    return [(r.userid, r.code, r.item) for r in requests]


@pytest.mark.parametrize("operation, registers, codes, stem, error_stem, prefix", OPERATIONS, ids=IDS)
def test_frames_list_and_log(equityfeed_session, operation, registers, codes, stem, error_stem, prefix):
    feed, sim = equityfeed_session()
    if not registers:
        feed.subscribes.append("2330")

    assert getattr(feed, operation)(item="2330") == (True, "")

    assert sent(sim, registers, len(codes)) == [("tester", code, "2330") for code in codes]
    assert feed.get_subscribe() == (["2330"] if registers else [])
    feed.close()
    assert [line for line in equityfeed_log() if "item" in line] == [stem + "2330 begin", stem + "2330 finished"]


@pytest.mark.parametrize("operation, registers, codes, stem, error_stem, prefix", OPERATIONS, ids=IDS)
def test_repeated_calls_send_again_and_list_once(equityfeed_session, operation, registers, codes, stem, error_stem,
                                                 prefix):
    feed, sim = equityfeed_session()
    feed.subscribes.extend(["0050", "2317"])
    for _ in range(2):
        assert getattr(feed, operation)("2317") == (True, "")
    assert len(sent(sim, registers, 2 * len(codes))) == 2 * len(codes)
    assert feed.subscribes == (["0050", "2317"] if registers else ["0050"])


def test_entries_carry_no_kind(equityfeed_session):
    feed, sim = equityfeed_session()
    assert feed.sub_stock("2330") == (True, "")
    assert feed.sub_otc("2330") == (True, "")
    assert feed.sub_index("") == (True, "")   # any text is an item, the empty one included
    assert feed.subscribes == ["2330", ""]
    assert feed.unsub_otc("2330") == (True, "")
    assert feed.subscribes == [""]
    assert sent(sim, True, 7)[-1] == ("tester", CODES.Data10, "")


@pytest.mark.parametrize("state", ["never-started", "refused", "closed"])
@pytest.mark.parametrize("with_on_error", [True, False])
def test_refused_without_permission(equityfeed_session, state, with_on_error):
    from korvane.quote.equityfeed import EquityFeed
    if state == "never-started":
        feed, sim = EquityFeed(), None
    else:
        feed, sim = equityfeed_session(auth_equityfeed=state != "refused")
        if state == "closed":
            feed.close()
    errors = []
    if with_on_error:
        feed.on_error = errors.append

    assert feed.sub_stock("2330") == (False, Error.MSG011)
    assert feed.unsub_otc_index("IX0043") == (False, Error.MSG011)

    assert errors == ([Error.MSG011] * 2 if with_on_error else [])
    assert feed.subscribes == []
    if sim is not None:
        assert sim.registrations() == [] and sim.unregistrations() == []
        feed.close()
        assert not any("item" in line for line in equityfeed_log())


class Str(str):
    pass


@pytest.mark.parametrize("item, given", [(None, "NoneType"), (2330, "int"), (Str("2330"), "Str"), (b"2330", "bytes")],
                         ids=["none", "number", "str-subclass", "bytes"])
def test_item_must_be_exactly_text(equityfeed_session, item, given):
    feed, sim = equityfeed_session()
    errors = []
    feed.on_error = errors.append
    with pytest.raises(TypeError, match=rf"'item'.*expected str, got {given}"):
        feed.sub_stock(item)
    assert errors == [] and sim.registrations() == [] and feed.subscribes == []


class BreakingSocket:
    """Writes `good` frames, then fails every write."""

    def __init__(self, good):
        self.frames = []
        self.good = good

    def sendall(self, frame):
        if len(self.frames) >= self.good:
            raise OSError("broken pipe")
        self.frames.append(frame)


@pytest.mark.parametrize("operation, registers, codes, stem, error_stem, prefix", OPERATIONS, ids=IDS)
def test_failed_write(equityfeed_session, operation, registers, codes, stem, error_stem, prefix):
    feed, sim = equityfeed_session()
    feed.subscribes.append("2330")
    before = list(feed.subscribes)
    errors = []
    feed.on_error = errors.append
    socket = BreakingSocket(good=len(codes) - 1)
    client = feed._tcpclient
    feed._tcpclient = types.SimpleNamespace(connected=True, socket=socket, close=client.close)

    assert getattr(feed, operation)("2330") == (False, prefix + "broken pipe")

    assert len(socket.frames) == len(codes) - 1   # what was written stays written
    assert feed.subscribes == before
    assert errors == [error_stem + "broken pipe"]
    feed.close()
    assert equityfeed_log()[-2:] == [stem + "2330 begin", error_stem + "broken pipe"]


def test_without_a_connection_the_write_fails(equityfeed_session):
    feed, sim = equityfeed_session(connect=False)
    errors = []
    feed.on_error = errors.append
    ok, text = feed.sub_index("IX0001")
    assert ok is False and text.startswith("註冊商品發生失敗 ")
    assert errors == ["subscribe -Exception " + text[len("註冊商品發生失敗 "):]]
    assert feed.subscribes == []


def test_on_error_raising_on_the_refusal_takes_the_failure_path(equityfeed_session):
    feed, sim = equityfeed_session(auth_equityfeed=False)
    calls = []

    on_error = raising_first_time(calls, RuntimeError("user fault"))
    feed.on_error = on_error

    assert feed.sub_otc("5483") == (False, "註冊發生失敗 user fault")
    assert calls == [Error.MSG011, "sub_otc -Exception user fault"]


def test_reconnect_registers_each_item_as_it_was_registered(equityfeed_session):
    feed, sim = equityfeed_session()
    for operation, item in [("sub_stock", "2330"), ("sub_otc_index", "IX0043"), ("sub_otc", "2330"),
                            ("sub_index", "IX0001"), ("sub_otc", "5483"), ("unsub_otc", "5483")]:
        assert getattr(feed, operation)(item) == (True, "")
    first = len(sent(sim, True, 11))

    sim.drop()
    assert sim.wait_connections(2)
    assert sim.wait_frame(EquityFeedSpec.REG_ITEM, count=first + 8) is not None
    again = [(r.code, r.item) for r in sim.registrations()[first:]]

    assert again == [(c, "2330") for c in STOCK + OTC] + [(CODES.OTC_Data12, "IX0043"), (CODES.Data10, "IX0001")]
    heads = [f.head for f in sim.received]
    second_login = heads.index(b"LI", heads.index(b"LI") + 1)
    after = [h for h in heads[second_login + 1:] if h != b"AL"]
    assert after == [EquityFeedSpec.REG_ITEM] * 8   # right after the login
    assert feed.subscribes == ["2330", "IX0043", "IX0001"]


def test_close_forgets_what_to_register_again(equityfeed_session):
    from sim.equityfeed import EquityFeedSim
    feed, sim = equityfeed_session()
    assert feed.sub_stock("2330") == (True, "")
    feed.close()
    other = EquityFeedSim()
    try:
        feed._usersettings = types.SimpleNamespace(userid="tester", auth_equityfeed=True, intervalSeconds=30,
                                                   equityfeed_default_serverip=other.host,
                                                   equityfeed_default_serverport=other.port,
                                                   equityfeed_server_list={})
        feed.start()
        assert other.wait_frame("LI") is not None
        assert feed.sub_index("IX0001") == (True, "")
        wait_for(lambda: len(other.registrations()) >= 1)   # read before the drop, not lost with it
        other.drop()
        assert other.wait_frame("LI", count=2) is not None
        wait_for(lambda: len(other.registrations()) >= 2)
        # the connect handler may register a subscription made while it runs a second time: harmless
        assert {(r.code, r.item) for r in other.registrations()} == {(CODES.Data10, "IX0001")}
    finally:
        feed.close()
        other.close()
