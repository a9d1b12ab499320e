"""HomeDesk's order channel: the connect acknowledgement and the account
registrations it starts, and replies, fills and order errors turned into the
user's on_reply and on_match calls."""
import types

import pytest

from korvane.core.tcpclient import Raw, ServiceSpec
from fixtures.homedesk import desk_account, desk_log, desk_order, desk_wait_for

OWN, OTHER = "1234567", "9999999"
FAILURE = "tcpclient_on_message -Exception "


class Calls:
    """Records on_reply, on_match and on_error of a session in one list, in call order."""

    def __init__(self, desk, reply=True, match=True):
        self.seen = []
        desk.on_error = lambda text: self.seen.append(("error", text))
        if reply:
            desk.on_reply = lambda record: self.seen.append(("reply", record))
        if match:
            desk.on_match = lambda record: self.seen.append(("match", record))

    def kinds(self):
        return [kind for kind, _ in self.seen]


def test_acknowledgement_registers_every_account_in_order(homedesk_session):
    desk, sim = homedesk_session(prefix="ABCDE")

    frames = sim.registrations()
    desk.close()

    assert [(f.seq, f.body) for f in frames] == [
        (b"ABCDE0001", b"F002000\x011234567\x01\x01*"),
        (b"ABCDE0002", b"F002001\x017654321\x01\x01*"),
    ]
    assert all(f.raw.endswith(Raw.FRAME_TAIL) for f in frames)
    assert not any(line.startswith("tcpclient_on_message") for line in desk_log())


@pytest.mark.parametrize("company, actno", [
    ("F002000\x01OTHER", "1111111"),      # would register the account under another broker id
    ("F002000", "1111111\x01\x01*"),      # would end the body early
])
def test_an_account_whose_fields_hold_the_separator_is_not_registered(homedesk_session, company, actno):
    desk, sim = homedesk_session(prefix="ABCDE")
    calls = Calls(desk)
    desk._usersettings.accounts = {"1234567": desk_account("1234567"), actno: desk_account(actno, company),
                                   "7654321": desk_account("7654321", "F002001")}
    sim.tcp.drop()

    assert sim.wait_registrations(4) is not None
    assert [(f.seq, f.body) for f in sim.registrations()[2:]] == [
        (b"ABCDE0003", b"F002000\x011234567\x01\x01*"),
        (b"ABCDE0004", b"F002001\x017654321\x01\x01*"),
    ]
    refused = [text for kind, text in calls.seen if kind == "error"]
    assert len(refused) == 1 and refused[0].startswith(FAILURE + "account ")
    assert "holds the field separator byte 0x01" in refused[0] and "\x01" not in refused[0]


def test_acknowledgement_without_accounts_only_takes_the_prefix(homedesk_session):
    desk, sim = homedesk_session(prefix="QWERT", accounts={})
    assert desk._replylogic._beginseq == "QWERT"
    assert sim.registrations() == []
    assert desk._replylogic.getseq() == "QWERT0001"


def test_reconnect_takes_the_new_prefix_and_the_serial_goes_on(homedesk_session):
    desk, sim = homedesk_session(prefix="ABCDE")
    assert desk._replylogic.getseq() == "ABCDE0003"  # as an order would

    sim.prefix = "FGHIJ"
    sim.tcp.drop()

    assert sim.wait_registrations(4) is not None
    assert [f.seq for f in sim.registrations()[2:]] == [b"FGHIJ0004", b"FGHIJ0005"]
    assert desk._replylogic._beginseq == "FGHIJ"


class WritesThenFails:
    """A connection whose writes fail after the first `good` ones."""

    def __init__(self, good):
        self.good, self.sent = good, []

    def sendall(self, frame):
        if len(self.sent) == self.good:
            raise ConnectionError("broken pipe")
        self.sent.append(frame)


# A registration that cannot be written ends the acknowledgement's work: it is reported, the
# accounts after it wait for the next acknowledgement, and the new prefix stays in force.
def test_a_registration_that_cannot_be_written_is_reported_and_ends_the_registrations(homedesk_session):
    desk, sim = homedesk_session(prefix="ABCDE")
    calls = Calls(desk)
    desk._usersettings.accounts["5555555"] = desk_account("5555555", "F002002")
    real = desk._tcpclient
    socket = WritesThenFails(1)
    desk._tcpclient = types.SimpleNamespace(connected=True, socket=socket, close=real.close)

    desk._tcpclient_on_message(sim.acknowledgement("FGHIJ"))
    desk.close()

    assert desk._replylogic._beginseq == "FGHIJ"
    assert socket.sent == [ServiceSpec.msg("SU1", b"FGHIJ0003", b"F002000\x011234567\x01\x01*")[0]]
    assert calls.seen == [("error", FAILURE + "broken pipe")]
    assert desk_log()[-1] == FAILURE + "broken pipe"


class LoggerFailingOnce:
    """The session's logger, out of memory for the first line that starts with `start`."""

    def __init__(self, logger, start):
        self.logger, self.start, self.failed = logger, start, False

    def log(self, value):
        if not self.failed and str(value).startswith(self.start):
            self.failed = True
            raise MemoryError("out of memory")
        self.logger.log(value)

    def __getattr__(self, name):
        return getattr(self.logger, name)


# A connection the session ran out of memory on before its login frame went out used to stay
# up: orders went out on it, numbered without a prefix, to a service that never saw a login.
def test_a_connection_not_logged_in_for_want_of_memory_is_made_again(homedesk_session):
    desk, sim = homedesk_session(prefix="ABCDE")
    reports = []
    desk.on_error = reports.append
    desk.logger = LoggerFailingOnce(desk.logger, "connected to")
    sim.tcp.drop()

    assert sim.wait_registrations(4) is not None
    assert sim.tcp.wait_connections(3)
    assert desk_wait_for(lambda: desk._tcpclient.connected)
    assert reports.count("tcpclient_on_connected -Exception out of memory") == 1


# An acknowledgement whose prefix is no UTF-8 (its five bytes end inside a character) used
# to be reported and leave the earlier prefix in force: orders went out numbered under it.
def test_a_prefix_that_is_no_text_replaces_the_earlier_one_and_orders_are_refused(homedesk_session):
    desk, sim = homedesk_session(prefix="ABCDE")
    sim.prefix = "臺灣"
    sim.tcp.drop()
    assert desk_wait_for(lambda: desk._replylogic._beginseq != "ABCDE")
    assert desk._replylogic._beginseq == "臺\ufffd"
    answer = desk.order(desk_order())
    assert (answer.issend, answer.errorcode) == (False, "MSG016")
    assert sim.orders() == []


def test_replies_and_fills_arrive_over_the_connection(homedesk_session):
    desk, sim = homedesk_session()
    calls = Calls(desk)

    sim.push(sim.reply(seq="ABCDE0009", orderno="B0001", investoracno=OWN, exectype="0", orderqty="2"))
    sim.push(sim.fill(seq="ABCDE0009", orderno="B0001", investoracno=OWN, execid="E1", exectype="2",
                      matchqty="2", matchprice="21730.5"))

    assert desk_wait_for(lambda: len(calls.seen) == 3)
    assert calls.kinds() == ["reply", "reply", "match"]
    order, match = calls.seen[0][1], calls.seen[2][1]
    assert calls.seen[1][1] is order  # the codec's own record, updated in place
    assert (order.orderno, order.matchqty, order.statuscode) == ("B0001", 2, "0004")
    assert (match.orderno, match.matchqty, match.matchprice, match.matchseq) == ("B0001", 2, 21730.5, "E1")


# Each row: frames built by the simulator, which callbacks are set, and the calls expected.
DISPATCH = [
    ("own-reply", lambda s: [s.reply(orderno="C1", investoracno=OWN)], (True, True), ["reply"]),
    ("other-account-reply", lambda s: [s.reply(orderno="C1", investoracno=OTHER)], (True, True), []),
    ("fill", lambda s: [s.fill(orderno="C1", investoracno=OWN, execid="E1")], (True, True), ["reply", "match"]),
    ("fill-without-on_reply", lambda s: [s.fill(orderno="C1", investoracno=OWN, execid="E1")], (False, True),
     ["match"]),
    ("other-account-fill", lambda s: [s.fill(orderno="C1", investoracno=OTHER, execid="E1")], (True, True), []),
    ("repeated-fill", lambda s: [s.fill(orderno="C1", investoracno=OWN, execid="E1")] * 2, (True, True),
     ["reply", "match"]),
    ("accepted", lambda s: [s.answer("ABCDE0001", "0")], (True, True), []),
    ("accepted-padded", lambda s: [s.answer("ABCDE0001", " 0 ")], (True, True), []),
    ("refused-unknown-seq", lambda s: [s.answer("ZZZZZ0001", "E001", "錯誤")], (True, True), ["reply"]),
    ("refused-without-seq", lambda s: [s.answer("", "E001", "錯誤")], (True, True), ["reply"]),
    ("transformed-reply", lambda s: [s.reply(orderno="C1", investoracno=OWN, transformed=True)], (True, True),
     ["reply"]),
    ("other-function", lambda s: [s.data("XX1", "a\x01b")], (True, True), []),
    ("other-head", lambda s: [s.tcp.build(Raw.HEAD_ALIVE, "x")], (True, True), []),
]


@pytest.mark.parametrize("frames, callbacks, expected", [r[1:] for r in DISPATCH], ids=[r[0] for r in DISPATCH])
def test_dispatch(homedesk_session, frames, callbacks, expected):
    desk, sim = homedesk_session()
    calls = Calls(desk, *callbacks)

    for frame in frames(sim):
        desk._tcpclient_on_message(frame)

    assert calls.kinds() == expected
    if expected[:1] == ["reply"] and calls.seen[0][1] is not None:
        assert calls.seen[0][1].orderno == "C1"


def test_other_accounts_still_update_the_codec(homedesk_session):
    desk, sim = homedesk_session()
    desk._tcpclient_on_message(sim.reply(orderno="C9", investoracno=OTHER, orderqty="3"))
    assert desk._replylogic._ordernoData["C9"].investoracno == OTHER


def test_refusal_marks_the_tracked_order(homedesk_session):
    desk, sim = homedesk_session(accept=True)
    calls = Calls(desk)
    order = desk._replylogic
    sent = desk.order(desk_order())
    assert desk_wait_for(lambda: calls.kinds() == ["reply"])

    desk._tcpclient_on_message(sim.answer(sent.seq, "E01 ", "價格錯誤"))

    record = calls.seen[1][1]
    assert record is calls.seen[0][1]
    assert (record.orderstatus, record.statuscode) == ("中台回覆錯誤:E01  價格錯誤", "9999")
    assert order is desk._replylogic


def test_every_data_frame_is_logged(homedesk_session):
    desk, sim = homedesk_session()
    desk._tcpclient_on_message(sim.data("XX1", "甲\x01'b"))
    desk._tcpclient_on_message(sim.data("RP1", ""))  # an empty body: one empty field, too short
    desk.close()
    lines = [line for line in desk_log() if line.startswith("tcpclient_on_message -function")]
    assert lines == ["tcpclient_on_message -function b'XX1' reply ['甲', \"'b\"]",
                     "tcpclient_on_message -function b'RP1' reply ['']"]


# The logged field list is written as Python's repr() writes it, whatever the texts hold.
@pytest.mark.parametrize("function, fields", [
    ("R'1", ["'", '"', "'\"", "a\\b", "\t\n\r", "\x02\x7f", "中文\u3000", ""]),
    ('R"1', ["it's", 'say "hi"', "\\'"]),
    ("R\\1", ["plain"]),
], ids=["text-escapes", "quotes", "backslash-function"])
def test_logged_fields_read_as_python_writes_them(homedesk_session, function, fields):
    desk, sim = homedesk_session()
    desk._tcpclient_on_message(sim.data(function, "\x01".join(fields).encode("cp950")))
    desk.close()
    lines = [line for line in desk_log() if line.startswith("tcpclient_on_message -function")]
    assert lines == [f"tcpclient_on_message -function {function.encode()!r} reply {fields!r}"]


FAILURES = [
    ("short-frame", lambda s: b"VP12", "is shorter than its 30-byte header"),
    ("not-code-page-950", lambda s: s.data("RP1", b"\x80abc"), "code page 950"),
    ("too-few-fields", lambda s: s.reply(orderno="C1")[:40] + b"\x04", "list index out of range"),
    ("bad-quantity", lambda s: s.reply(orderno="C1", orderqty="many"), ""),
    ("negative-fill-total", lambda s: s.fill(orderno="C1", investoracno=OWN, execid="E1", cumqty="-1"),
     "quantity cumqty is negative: -1"),
]


@pytest.mark.parametrize("frame, detail", [r[1:] for r in FAILURES], ids=[r[0] for r in FAILURES])
def test_failures_are_reported_and_logged(homedesk_session, frame, detail):
    desk, sim = homedesk_session()
    calls = Calls(desk)

    desk._tcpclient_on_message(frame(sim))
    desk.close()

    assert calls.kinds() == ["error"]
    text = calls.seen[0][1]
    assert text.startswith(FAILURE) and detail in text
    assert desk_log()[-1] == text


# After a reconnect the service may tell the day's replies and fills again. Fills
# are known by their execution id; the new-order reply told again used to put
# back the order's whole quantity as left and its status as a new order's.
def test_replies_and_fills_told_again_after_a_reconnect_change_nothing(homedesk_session):
    desk, sim = homedesk_session(accept=True)
    calls = Calls(desk)
    sent = desk.order(desk_order(orderqty=5))
    assert desk_wait_for(lambda: calls.kinds() == ["reply"])
    order = calls.seen[0][1]
    told = [sim.reply(seq=sent.seq, oriseq=sent.seq, exectype="0", orderno=order.orderno, investoracno=OWN,
                      orderqty="5", befsqty="5", leavesqty="5", ordercondition="R", price="21730"),
            sim.fill(seq=sent.seq, orderno=order.orderno, investoracno=OWN, execid="E1", exectype="1",
                     matchqty="2", leavesqty="3", cumqty="2")]
    sim.push(told[1])
    assert desk_wait_for(lambda: calls.kinds() == ["reply", "reply", "match"])
    sim.tcp.drop()
    assert sim.wait_registrations(4) is not None

    for frame in told + [sim.reply(orderno="LAST", investoracno=OWN)]:
        sim.push(frame)

    assert desk_wait_for(lambda: calls.seen[-1][0] == "reply" and calls.seen[-1][1].orderno == "LAST")
    assert calls.kinds() == ["reply", "reply", "match", "reply", "reply"]
    assert calls.seen[3][1] is order
    assert (order.matchqty, order.nomatchqty, order.statuscode, order.orderstatus) == (2, 3, "0003", "部份成交")


# A fill without the order's sequence number that comes before the order's
# reply finds no order and is handed over on a record of its own; the reply
# used to file the order over that record, and the order showed none of it.
def test_a_fill_before_the_reply_without_sequence_number_counts_on_the_order(homedesk_session):
    desk, sim = homedesk_session()
    calls = Calls(desk)
    sent = desk.order(desk_order(orderqty=5))
    assert sim.wait_orders(1) is not None

    sim.push(sim.fill(orderno="B0001", investoracno=OWN, execid="E1", exectype="1", matchqty="2", leavesqty="3",
                      cumqty="2"))
    sim.push(sim.reply(seq=sent.seq, oriseq=sent.seq, exectype="0", orderno="B0001", investoracno=OWN,
                       orderqty="5", befsqty="5", leavesqty="5", ordercondition="R"))
    sim.push(sim.fill(orderno="B0001", investoracno=OWN, execid="E2", exectype="2", matchqty="3", leavesqty="0",
                      cumqty="5"))

    assert desk_wait_for(lambda: len(calls.seen) == 5)
    assert calls.kinds() == ["reply", "match", "reply", "reply", "match"]
    apart, order = calls.seen[0][1], calls.seen[2][1]
    assert order is not apart and order is calls.seen[3][1] is desk._replylogic._ordernoData["B0001"]
    assert order.seq == sent.seq
    assert (order.matchqty, order.nomatchqty, order.statuscode, order.orderstatus) == (5, 0, "0004", "完全成交")
    assert (apart.orderno, apart.matchqty, apart.rawstatus) == ("B0001", 2, "4E")


# A fill with the order's sequence number, then one without it whose cumqty
# includes the first, both before the reply: the reply used to count the first
# twice, and the order showed more filled than the broker had filled.
def test_a_fill_the_order_counted_is_not_counted_again_by_the_reply(homedesk_session):
    desk, sim = homedesk_session()
    calls = Calls(desk)
    sent = desk.order(desk_order(orderqty=5))
    assert sim.wait_orders(1) is not None

    sim.push(sim.fill(seq=sent.seq, orderno="B0001", investoracno=OWN, execid="E1", exectype="1", matchqty="2",
                      leavesqty="3", cumqty="2"))
    sim.push(sim.fill(orderno="B0001", investoracno=OWN, execid="E2", exectype="1", matchqty="1", leavesqty="2",
                      cumqty="3"))
    sim.push(sim.reply(seq=sent.seq, oriseq=sent.seq, exectype="0", orderno="B0001", investoracno=OWN,
                       orderqty="5", befsqty="5", leavesqty="5", ordercondition="R"))
    sim.push(sim.fill(orderno="B0001", investoracno=OWN, execid="E3", exectype="1", matchqty="1", leavesqty="1",
                      cumqty="4"))

    assert desk_wait_for(lambda: len(calls.seen) == 7)
    assert calls.kinds() == ["reply", "match", "reply", "match", "reply", "reply", "match"]
    order = desk._replylogic._ordernoData["B0001"]
    assert order is calls.seen[0][1] is calls.seen[4][1] is calls.seen[5][1] and order.seq == sent.seq
    assert (order.matchqty, order.nomatchqty, order.statuscode, order.orderstatus) == (4, 1, "0003", "部份成交")
    assert sum(record.matchqty for kind, record in calls.seen if kind == "match") == 4


def test_a_raising_on_reply_does_not_lose_the_fill(homedesk_session):
    desk, sim = homedesk_session()
    calls = Calls(desk)

    def broken(record):
        raise RuntimeError("user fault")
    desk.on_reply = broken

    desk._tcpclient_on_message(sim.fill(orderno="C1", investoracno=OWN, execid="E1"))
    desk._tcpclient_on_message(sim.reply(orderno="C2", investoracno=OWN))

    assert calls.seen[0] == ("error", FAILURE + "user fault")
    assert calls.kinds() == ["error", "match", "error"]


def test_a_raising_on_error_is_logged_and_stays_inside(homedesk_session):
    desk, sim = homedesk_session()
    matches = []

    def broken(record):
        raise RuntimeError("user fault")
    desk.on_reply = desk.on_error = broken
    desk.on_match = matches.append

    desk._tcpclient_on_message(sim.fill(orderno="C1", investoracno=OWN, execid="E1"))
    desk.close()

    assert len(matches) == 1
    assert desk_log()[-2:] == [FAILURE + "user fault", FAILURE + "user fault"]


def test_frames_after_close_are_dropped_quietly(homedesk_session):
    desk, sim = homedesk_session()
    calls = Calls(desk)
    desk.close()

    desk._tcpclient_on_message(sim.reply(orderno="C1", investoracno=OWN))
    desk._tcpclient_on_message(sim.acknowledgement("LATER"))
    desk._tcpclient_on_connected("late")

    assert calls.seen == []
    assert desk._replylogic._ordernoData["C1"].orderno == "C1"



def test_callbacks_run_on_the_connection_thread(homedesk_session):
    import threading
    desk, sim = homedesk_session()
    threads = []
    desk.on_reply = lambda record: threads.append(("reply", threading.current_thread()))
    desk.on_match = lambda record: threads.append(("match", threading.current_thread()))

    sim.push(sim.fill(orderno="C1", investoracno=OWN, execid="E1"))

    assert desk_wait_for(lambda: len(threads) == 2)
    assert [kind for kind, _ in threads] == ["reply", "match"]
    assert threads[0][1] is threads[1][1] is not threading.current_thread()
