"""Order codec: replies, fills and order errors applied to the tracked orders."""
import re
import sys
import threading
import time
import types

import pytest

from korvane.trade import ordercodec
from korvane.trade.ordercodec import DOrderReply, OrderCodec
from sim.tcp import PATIENCE
from test_ordercodec import FILL_FIELDS, REPLY_FIELDS, field_list, message

PAIRS = {"0000": "委託成功", "0001": "減量成功", "0002": "刪單成功", "0003": "部份成交", "0004": "完全成交",
         "0006": "改價成功", "STAR": "委託中", "9948": "錯誤暫停"}
STAMP = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d")


def reply(**values):
    values.setdefault("orderno", "ab123")
    return OrderCodec.Response300(field_list(REPLY_FIELDS, **values))


def fill(**values):
    values.setdefault("orderno", "ab123")
    values.setdefault("execid", "X1")
    return OrderCodec.Response301(field_list(FILL_FIELDS, **values))


def track(codec, orderqty=5, matchqty=0, delqty=0, nomatchqty=0, marks="12", code="0000", seq="0001",
          orderno="ab123"):
    record = DOrderReply(orderno=orderno, orderqty=orderqty, matchqty=matchqty, delqty=delqty,
                         nomatchqty=nomatchqty, rawstatus=marks, statuscode=code, orderstatus=PAIRS[code], seq=seq)
    codec._SeqData[seq] = record
    return record


def state(record):
    return (record.statuscode, record.orderstatus, record.rawstatus, record.delqty, record.nomatchqty)


# One row per branch of the status tables of a tracked order: the order's
# (orderqty, matchqty, delqty, nomatchqty, marks, statuscode), the reply's
# (exectype, ordercondition, befsqty, leavesqty), then the expected
# (statuscode, marks, delqty, nomatchqty).
TRACKED_REPLIES = [
    # marks without "e"
    ("new order", (5, 0, 0, 0, "1", "STAR"), ("0", "R", 0, 5), ("0000", "12", 0, 5)),
    ("cancel", (5, 2, 0, 3, "1", "0003"), ("4", "R", 3, 0), ("0002", "13E", 3, 0)),
    ("reduce filled R", (5, 4, 0, 1, "124", "0003"), ("5", "R", 5, 2), ("0001", "1243", 0, 1)),
    ("reduce filled I", (5, 4, 0, 1, "124", "0003"), ("5", "I", 5, 2), ("0002", "1243", 0, 1)),
    ("reduce to nothing", (5, 0, 2, 3, "123", "0001"), ("5", "R", 3, 0), ("0002", "1233", 5, 0)),
    ("reduce part", (5, 0, 0, 5, "12", "0000"), ("5", "R", 5, 3), ("0001", "123", 2, 3)),
    ("reprice filled part", (5, 2, 0, 3, "1", "0003"), ("m", "R", 0, 0), ("0006", "13E", 0, 3)),
    ("reprice filled whole", (5, 5, 0, 0, "1", "0004"), ("m", "R", 0, 0), ("0004", "13E", 0, 0)),
    ("reprice unfilled", (5, 0, 0, 5, "12", "0000"), ("m", "R", 0, 0), ("0006", "123", 0, 5)),
    ("error reply", (5, 0, 0, 5, "12", "0000"), ("8", "R", 5, 0), ("9948", "125", 0, 5)),
    ("upper-case M reply", (5, 0, 0, 5, "12", "0000"), ("M", "R", 5, 0), ("0000", "12", 0, 5)),
    ("cancel without order quantity", (0, 0, 1, 7, "12", "0000"), ("4", "R", 2, 0), ("0002", "123", 3, 7)),
    # marks with "e": a fill came first
    ("new R filled part", (5, 2, 0, 3, "14e", "0003"), ("0", "R", 0, 5), ("0003", "14e2", 0, 3)),
    ("new R filled whole", (5, 5, 0, 0, "14e", "0004"), ("0", "R", 0, 5), ("0004", "14e2", 0, 0)),
    ("new R nothing deleted", (5, 0, 0, 0, "14e", "STAR"), ("0", "R", 0, 5), ("0000", "14e2", 0, 0)),
    ("new R deleted", (5, 0, 1, 0, "14e", "STAR"), ("0", "R", 0, 5), ("STAR", "14e2", 1, 0)),
    ("new I filled part", (5, 2, 0, 3, "14e", "0003"), ("0", "I", 0, 5), ("0002", "14e2", 0, 3)),
    ("new F filled whole", (5, 5, 0, 0, "14e", "0004"), ("0", "F", 0, 5), ("0004", "14e2", 0, 0)),
    ("new I unfilled", (5, 0, 0, 0, "14e", "STAR"), ("0", "I", 0, 5), ("0002", "14e2", 0, 0)),
    ("cancel I", (5, 2, 0, 3, "14e", "0003"), ("4", "I", 3, 0), ("0002", "14e3E", 3, 0)),
    ("cancel R", (5, 2, 0, 3, "14e", "0003"), ("4", "R", 3, 0), ("0003", "14e3E", 3, 0)),
    ("reprice F filled whole", (5, 5, 0, 0, "14e", "0004"), ("m", "F", 0, 0), ("0004", "14e3E", 0, 0)),
    ("reprice I open", (5, 2, 0, 3, "14e", "0003"), ("m", "I", 0, 0), ("0002", "14e3E", 0, 3)),
    ("reprice R filled whole", (5, 5, 0, 0, "14e", "0004"), ("m", "R", 0, 0), ("0004", "14e3E", 0, 0)),
    ("reprice R open", (5, 2, 0, 3, "14e", "0003"), ("m", "R", 0, 0), ("0006", "14e3E", 0, 3)),
    ("reduce with e", (5, 2, 0, 3, "14e", "0003"), ("5", "R", 3, 2), ("0003", "14e3E", 1, 2)),
    ("error reply with e", (5, 2, 0, 3, "14e", "0003"), ("8", "R", 0, 0), ("0003", "14e5", 0, 3)),
    ("new other condition with e", (5, 2, 0, 3, "14e", "0003"), ("0", "", 0, 5), ("0003", "14e2", 0, 3)),
    ("reprice other condition with e", (5, 2, 0, 3, "14e", "0003"), ("m", "", 0, 0), ("0003", "14e3E", 0, 3)),
    # status held by code 9948
    ("held cancel", (5, 0, 0, 5, "125", "9948"), ("4", "R", 5, 0), ("9948", "125", 5, 0)),
    ("held new order", (5, 0, 0, 0, "15", "9948"), ("0", "R", 0, 5), ("9948", "15", 0, 5)),
]


@pytest.mark.parametrize("before, given, expected", [r[1:] for r in TRACKED_REPLIES],
                         ids=[r[0] for r in TRACKED_REPLIES])
def test_reply_on_tracked_order(before, given, expected):
    orderqty, matchqty, delqty, nomatchqty, marks, code = before
    exectype, condition, befsqty, leavesqty = given
    codec = OrderCodec()
    record = track(codec, orderqty, matchqty, delqty, nomatchqty, marks, code)
    result = codec.parse_reply(reply(exectype=exectype, ordercondition=condition, befsqty=befsqty,
                                     leavesqty=leavesqty, oriseq="0001", orinetworkid="N77", orderqty=orderqty,
                                     statuscode="9948", orderstatus=PAIRS["9948"]), " 0001 ")
    assert result is record
    code_out, marks_out, delqty_out, nomatchqty_out = expected
    assert state(record) == (code_out, PAIRS[code_out], marks_out, delqty_out, nomatchqty_out)
    filed = exectype == "0"
    assert (codec._ordernoData.get("ab123") is record) is filed
    assert (codec._NetWorkidData.get("N77") is record) is filed
    assert list(codec._SeqData) == ["0001"] and codec._NewSeqData == {} and codec._matchData == {}


# A new-order reply told again (after a reconnect or a new login) used to put
# back a new order's quantity left and status: a filled or cancelled order
# read as open. Marks holding "2" (its reply seen) or "3" (a change answered)
# make it a repeat, which changes nothing.
@pytest.mark.parametrize("before", [
    (5, 0, 0, 5, "12", "0000"),
    (5, 2, 0, 3, "124", "0003"),
    (5, 0, 5, 0, "13E", "0002"),
    (5, 1, 2, 2, "1243", "0001"),
], ids=["acknowledged", "partly filled", "cancelled", "filled and reduced"])
def test_new_order_reply_told_again_changes_nothing(before):
    codec = OrderCodec()
    record = track(codec, *before)
    record.price, record.ordertime = 100.0, "09:00:00"
    kept = (state(record), record.matchqty, record.price, record.ordertime, record.mdate)
    result = codec.parse_reply(reply(exectype="0", ordercondition="R", befsqty=5, leavesqty=5, oriseq="0001",
                                     orderqty=5, price="99", ordertime="08:45:00", orinetworkid="N77"), "0001")
    assert result is record
    assert (state(record), record.matchqty, record.price, record.ordertime, record.mdate) == kept
    assert codec._ordernoData == {} and codec._NetWorkidData == {}


# Sending a cancel or a price change sets the marks back to "1": a new-order
# reply told again before the change's reply (a reconnect in between) was then
# applied as a first one, and a partly filled order read as wholly open.
# Each row: how the order was first answered, the change sent, what came
# between; then the order's expected (statuscode, marks, delqty, nomatchqty)
# once the change's reply has come.
TOLD_AGAIN_AFTER_A_CHANGE = [
    ("price change", "tracked", "m", "", ("0006", "13E", 0, 3)),
    ("cancel", "tracked", "4", "", ("0002", "13E", 3, 0)),
    ("price change, refused", "tracked", "m", "error", ("9999", "1", 0, 3)),
    ("price change, then a fill", "tracked", "m", "fill", ("0006", "14e3E", 0, 2)),
    ("price change of an order placed elsewhere", "untracked", "m", "", ("0006", "13E", 0, 3)),
    # held by an error reply when answered: its marks never showed the reply
    ("price change of an order held", "held", "m", "", ("0006", "13E", 0, 3)),
    # the change sent under another number the order is filed under
    ("price change under another number", "filed twice", "m", "", ("0006", "13E", 0, 3)),
]


@pytest.mark.parametrize("answered, change, between, expected", [r[1:] for r in TOLD_AGAIN_AFTER_A_CHANGE],
                         ids=[r[0] for r in TOLD_AGAIN_AFTER_A_CHANGE])
def test_new_order_reply_told_again_after_a_change_was_sent_changes_nothing(sent, answered, change, between,
                                                                             expected):
    codec, seq, record = sent
    first = reply(exectype="0", leavesqty=5, oriseq=seq, orderqty=5, ordercondition="R")
    if answered == "untracked":
        seq = "ZZZZZ0001"
        first = reply(exectype="0", leavesqty=5, oriseq=seq, orderqty=5, ordercondition="R", orderno="zz9")
    elif answered == "held":
        codec.parse_reply(reply(exectype="8", oriseq=seq, statuscode="9948", orderstatus=PAIRS["9948"]), seq)
    record = codec.parse_reply(first, seq)
    codec.parse_match(fill(exectype="1", matchqty=2, cumqty=2, leavesqty=3, orderno=record.orderno), seq)
    change_no = record.orderno
    if answered == "filed twice":
        change_no = "zz8"
        codec._ordernoData[change_no] = record
    change_seq, _, _ = codec.order_send(message(exectype=change, orderno=change_no, price=17600,
                                                ordercondition="R"))
    if between == "error":
        codec.parse_error("E9", "改價失敗", change_seq)
    elif between == "fill":
        codec.parse_match(fill(exectype="1", matchqty=1, cumqty=3, leavesqty=2, execid="X2",
                               orderno=record.orderno), seq)
    kept = (state(record), record.matchqty, record.mdate)

    told_again = codec.parse_reply(first, seq)

    assert told_again is record and (state(record), record.matchqty, record.mdate) == kept
    if between != "error":
        codec.parse_reply(reply(exectype=change, befsqty=record.nomatchqty, leavesqty=0, oriseq=change_seq,
                                orderqty=5, ordercondition="R", orderno=record.orderno), change_seq)
    code, marks, delqty, nomatchqty = expected
    assert (record.statuscode, record.rawstatus, record.delqty, record.nomatchqty) == (code, marks, delqty, nomatchqty)


def test_reply_copies_its_fields_after_choosing_the_status():
    codec = OrderCodec()
    record = track(codec, orderqty=5, matchqty=5, marks="1", code="0004")
    codec.parse_reply(reply(exectype="m", orderqty="10", price="101.5", opencloseflag="  1 ", ordertype="L",
                            ordertime="09:01:02", networkid="NW9", oriseq="0001", tradedate="20240102"), "x")
    assert record.statuscode == "0004"  # chosen with the order's 5, not the reply's 10
    assert (record.orderqty, record.price, record.opencloseflag, record.ordertype) == (10, 101.5, "1", "L")
    assert (record.ordertime, record.networkid, record.tradedate, record.seq) == ("09:01:02", "NW9", "20240102", "0001")
    assert STAMP.fullmatch(record.mdate)


@pytest.mark.parametrize(
    "oriseq, found",
    [("0001", "by sequence"), ("", "by order number"), ("0404", "by order number")],
)
def test_reply_finds_its_order(oriseq, found):
    codec = OrderCodec()
    by_seq = track(codec, seq="0001", orderno="other")
    by_number = DOrderReply(orderno="ab123", orderqty=5, rawstatus="12", statuscode="0000")
    codec._ordernoData["ab123"] = by_number
    result = codec.parse_reply(reply(exectype="4", befsqty=5, leavesqty=0, oriseq=oriseq), "")
    assert result is (by_seq if found == "by sequence" else by_number)


@pytest.mark.parametrize(
    "exectype, code, marks, delqty, nomatchqty",
    [
        ("0", "0000", "2", 0, 4),
        ("4", "0002", "3E", 2, 4),
        ("5", "0001", "3E", 2, 4),
        ("m", "0006", "3E", 0, 4),
        ("8", "9948", "", 0, 0),
        ("Z", "", "", 0, 4),
    ],
)
def test_reply_for_untracked_order_makes_a_record(exectype, code, marks, delqty, nomatchqty):
    codec = OrderCodec()
    result = codec.parse_reply(reply(exectype=exectype, befsqty=6, leavesqty=4, statuscode="9948",
                                     orderstatus=PAIRS["9948"], orinetworkid="N1", investoracno="1234567",
                                     productid="TXFA4"), " 0042 ")
    assert (result.statuscode, result.rawstatus, result.delqty, result.nomatchqty) == (code, marks, delqty, nomatchqty)
    assert result.orderstatus == PAIRS.get(code, "")
    assert (result.seq, result.investoracno, result.productid, result.orderno) == (" 0042 ", "1234567", "TXFA4", "ab123")
    assert codec._SeqData == {"0042": result}
    assert codec._NetWorkidData == {"N1": result} and codec._ordernoData == {"ab123": result}


@pytest.mark.parametrize("seq", ["", "   "])
def test_untracked_reply_without_sequence_number_is_filed_by_order_number_only(seq):
    codec = OrderCodec()
    result = codec.parse_reply(reply(exectype="0", orinetworkid=""), seq)
    assert codec._SeqData == {} and codec._NetWorkidData == {} and codec._ordernoData == {"ab123": result}


# A tracked order, then a fill: (orderqty, matchqty, delqty, nomatchqty, marks,
# statuscode), the fill's (exectype, matchqty), expected (matchqty, nomatchqty,
# statuscode, marks).
TRACKED_FILLS = [
    ("partial", (5, 2, 0, 3, "12", "0000"), ("1", 1), (3, 2, "0003", "124")),
    ("completing", (5, 3, 0, 2, "124", "0003"), ("2", 2), (5, 0, "0004", "1244")),
    ("larger than open", (5, 4, 0, 1, "12", "0003"), ("1", 3), (7, 0, "0004", "124")),
    ("after a reduction", (5, 1, 2, 2, "1243", "0001"), ("1", 1), (2, 1, "0003", "12434")),
    ("no order quantity", (0, 0, 0, 9, "12", "0000"), ("1", 1), (1, 9, "0004", "124")),
    ("held", (5, 0, 0, 5, "125", "9948"), ("1", 2), (2, 3, "9948", "1254")),
    ("error exec type", (5, 2, 0, 3, "1", "0003"), ("8", 1), (2, 3, "0003", "14e")),
    ("before acknowledgement", (5, 0, 0, 0, "1", "STAR"), ("1", 2), (2, 3, "0003", "14e")),
    ("other exec type", (5, 0, 0, 5, "12", "0000"), ("0", 2), (2, 3, "0000", "124")),
]


@pytest.mark.parametrize("before, given, expected", [r[1:] for r in TRACKED_FILLS], ids=[r[0] for r in TRACKED_FILLS])
def test_fill_on_tracked_order(before, given, expected):
    codec = OrderCodec()
    record = track(codec, *before)
    exectype, quantity = given
    result = codec.parse_match(fill(exectype=exectype, matchqty=quantity, networkid="NW", tradedate="20240102",
                                    matchprice="17500.5"), "0001")
    assert result[0] is record
    assert (record.matchqty, record.nomatchqty, record.statuscode, record.rawstatus) == expected
    assert record.orderstatus == PAIRS[expected[2]]
    assert (record.networkid, record.tradedate, record.seq) == ("NW", "20240102", "0001")
    assert codec._matchData == {"X1": result[1]}
    assert list(codec._SeqData) == ["0001"] and codec._ordernoData == {} and codec._NetWorkidData == {}


class GivesOtherMarks:
    """A field's old value whose finaliser gives its record other marks."""

    def __init__(self, record, ran):
        self.record, self.ran = record, ran

    def __del__(self):
        self.ran.append(self.record.rawstatus)
        self.record.rawstatus = "".join(["9", "9"])


# The marks are read before the fields are written, and the old value of a
# field written before them holds the only reference to the text they were
# read from: its finaliser runs once the message is applied, and finds those
# marks extended.
MARKS_DROPPED_MIDWAY = [
    ("fill", "networkid", "12", lambda codec: codec.parse_match(fill(exectype="1", matchqty=1), "0001"), "124"),
    ("new-order reply", "nomatchqty", "11",
     lambda codec: codec.parse_reply(reply(exectype="0", leavesqty=5, orderqty=5, oriseq="0001"), "0001"), "112"),
]


@pytest.mark.parametrize("field, marks, apply, expected", [r[1:] for r in MARKS_DROPPED_MIDWAY],
                         ids=[r[0] for r in MARKS_DROPPED_MIDWAY])
def test_marks_dropped_while_a_message_is_applied_are_still_extended(field, marks, apply, expected):
    codec = OrderCodec()
    record = track(codec, marks="".join(marks))  # a text only the record holds
    ran = []
    setattr(record, field, GivesOtherMarks(record, ran))
    apply(codec)
    assert ran == [expected] and record.rawstatus == "99"


def test_fill_record_fields():
    codec = OrderCodec()
    track(codec)
    _, match = codec.parse_match(fill(execid="E9", matchprice="101.5", matchqty="2", matchprice1="50.5",
                                      matchprice2="51", matchtime="10:11:12", investoracno="1234567"), "0001")
    assert (match.matchseq, match.matchprice, match.matchqty, match.matchpricefoot1, match.matchpricefoot2) == (
        "E9", 101.5, 2, 50.5, 51.0)
    assert (match.matchtime, match.investoracno, match.orderno, match.note) == ("10:11:12", "1234567", "ab123", "")
    assert STAMP.fullmatch(match.mdate)


@pytest.mark.parametrize(
    "seq, found",
    [("0001", "by sequence"), ("0001  ", "by sequence"), ("", "by order number"), ("0404", "by order number")],
)
def test_fill_finds_its_order(seq, found):
    codec = OrderCodec()
    by_seq = track(codec, seq="0001", orderno="other")
    by_number = DOrderReply(orderno="ab123", orderqty=5, rawstatus="12", statuscode="0000", seq="0007")
    codec._ordernoData["ab123"] = by_number
    record, _ = codec.parse_match(fill(exectype="1", matchqty=1), seq)
    assert record is (by_seq if found == "by sequence" else by_number)


def test_fill_sets_sequence_number_only_on_a_record_without_one():
    codec = OrderCodec()
    record = DOrderReply(orderno="ab123", orderqty=5, rawstatus="12", seq="")
    codec._ordernoData["ab123"] = record
    codec.parse_match(fill(exectype="1", matchqty=1), " 0099 ")
    assert record.seq == " 0099 "


@pytest.mark.parametrize(
    "seq, networkid, seq_key",
    [(" 0042 ", "NW1", "0042"), ("", "", None), ("   ", "NW1", None)],
)
def test_fill_for_untracked_order_makes_a_record(seq, networkid, seq_key):
    codec = OrderCodec()
    record, match = codec.parse_match(fill(exectype="1", matchqty=2, leavesqty=3, cumqty=4, matchprice="99.5",
                                           networkid=networkid, productid="TXFA4"), seq)
    assert (record.price, record.nomatchqty, record.matchqty, record.rawstatus) == (99.5, 3, 4, "4E")
    assert (record.statuscode, record.orderqty, record.seq, record.productid) == ("", 0, seq, "TXFA4")
    assert codec._ordernoData == {"ab123": record}
    assert codec._SeqData == ({seq_key: record} if seq_key else {})
    assert codec._NetWorkidData == ({networkid: record} if networkid else {})
    assert codec._matchData == {"X1": match}


def test_repeated_fill_is_ignored():
    codec = OrderCodec()
    record = track(codec, nomatchqty=5)
    assert codec.parse_match(fill(exectype="1", matchqty=2), "0001") is not None
    before = state(record), record.matchqty
    assert codec.parse_match(fill(exectype="1", matchqty=2), "0001") is None
    assert (state(record), record.matchqty) == before


# Every answer is a pair of its own: one still held keeps its own fill, and the codec keeps no
# reference to the items of one let go.
def test_fill_answers_held_or_let_go_each_hold_their_own_fill():
    codec = OrderCodec()
    orders = [track(codec, seq=f"000{i}", orderno=f"N{i}") for i in range(3)]

    def answer(i):
        return codec.parse_match(fill(orderno=f"N{i}", execid=f"E{i}", exectype="1", matchqty=1), f"000{i}")

    held = answer(0)
    first = tuple(held)
    record, match = answer(1)  # the pair itself let go once unpacked
    references = [sys.getrefcount(item) for item in (record, match)]
    last = answer(2)
    assert held == first and held[0] is orders[0] and held[1].matchseq == "E0"
    assert record is orders[1] and match.matchseq == "E1"
    assert [sys.getrefcount(item) for item in (record, match)] == references
    assert last[0] is orders[2] and last[1].matchseq == "E2" and last is not held


def test_fill_whose_recorded_entry_cannot_be_tested_raises_that_error():
    class Untestable:
        def __bool__(self):
            raise RuntimeError("no truth value")

    codec = OrderCodec()
    record = track(codec)
    codec._matchData["X1"] = Untestable()
    with pytest.raises(RuntimeError, match="no truth value"):
        codec.parse_match(fill(exectype="1", matchqty=2), "0001")
    assert record.matchqty == 0


@pytest.mark.parametrize("entry", [None, "", 0, False])
def test_fill_whose_recorded_entry_is_false_counts_and_replaces_it(entry):
    codec = OrderCodec()
    record = track(codec)
    codec._matchData["X1"] = entry
    _, match = codec.parse_match(fill(exectype="1", matchqty=2), "0001")
    assert record.matchqty == 2 and codec._matchData == {"X1": match}


@pytest.mark.parametrize("execid", ["", "   "])
def test_fills_without_execution_id_all_count(execid):
    codec = OrderCodec()
    record = track(codec)
    for _ in range(2):
        assert codec.parse_match(fill(exectype="1", matchqty=1, execid=execid), "0001") is not None
    assert record.matchqty == 2


def test_fill_that_failed_is_not_recorded_as_seen():
    codec = OrderCodec()
    record = track(codec)
    record.matchqty = "broken"
    with pytest.raises(TypeError):
        codec.parse_match(fill(exectype="1", matchqty=2), "0001")
    assert codec._matchData == {} and record.rawstatus == "12"
    record.matchqty = 0
    codec.parse_match(fill(exectype="1", matchqty=2), "0001")
    assert record.matchqty == 2 and "X1" in codec._matchData


# Quantities below zero, or a reduction of less than nothing, used to be applied:
# an order of 5 read matchqty -1 with 6 left, or delqty -3 with 8 left. Such a
# frame is now refused with ValueError before anything changes.
REFUSED = [  # the tracked order's marks, the frame, its fields, the refusal
    ("cancel below nothing", "12", "reply", dict(exectype="4", befsqty=3, leavesqty=5),
     "befsqty 3 is below leavesqty 5"),
    ("reduce negative befsqty", "12", "reply", dict(exectype="5", befsqty=-1, leavesqty=0), "befsqty is negative"),
    ("new order negative left", "1", "reply", dict(exectype="0", leavesqty=-1), "leavesqty is negative"),
    ("untracked cancel below nothing", "12", "reply", dict(exectype="4", befsqty=0, leavesqty=2, orderno="zz9",
                                                           oriseq=""), "befsqty 0 is below leavesqty 2"),
    ("fill negative", "12", "fill", dict(exectype="1", matchqty=-1), "matchqty is negative"),
    ("untracked fill negative total", "12", "fill", dict(exectype="2", matchqty=1, cumqty=-1, orderno="zz9"),
     "cumqty is negative"),
    ("untracked fill negative left", "12", "fill", dict(exectype="1", matchqty=1, leavesqty=-2, orderno="zz9"),
     "leavesqty is negative"),
]


@pytest.mark.parametrize("marks, kind, values, message", [r[1:] for r in REFUSED], ids=[r[0] for r in REFUSED])
def test_negative_quantities_are_refused_before_anything_changes(marks, kind, values, message):
    codec = OrderCodec()
    record = track(codec, nomatchqty=5, marks=marks)
    before = (state(record), record.matchqty, record.mdate)
    tables = {name: dict(getattr(codec, name)) for name in ("_SeqData", "_ordernoData", "_NetWorkidData")}
    seq = "" if values.get("orderno") else "0001"
    with pytest.raises(ValueError, match=message):
        if kind == "reply":
            codec.parse_reply(reply(**{"oriseq": "0001", **values}), seq)
        else:
            codec.parse_match(fill(**values), seq)
    assert (state(record), record.matchqty, record.mdate) == before
    assert {name: dict(getattr(codec, name)) for name in tables} == tables and codec._matchData == {}


# Each failure raises one type however the call is written: by position (straight to the codec),
# by keyword or through the class (nanobind's way).
CALL_FORMS = {
    "by position": lambda codec, obj, seq: codec.parse_match(obj, seq),
    "by keyword": lambda codec, obj, seq: codec.parse_match(obj=obj, seq=seq),
    "seq by keyword": lambda codec, obj, seq: codec.parse_match(obj, seq=seq),
    "through the class": lambda codec, obj, seq: OrderCodec.parse_match(codec, obj, seq),
}
FAILURES = [  # the tracked order's matchqty, the fill's, the Python type raised
    ("quantity past 64 bits", 2**63 - 1, 5, OverflowError),
    ("quantity not whole", "broken", 2, TypeError),
    ("negative quantity", 0, -1, ValueError),
]


@pytest.mark.parametrize("form", CALL_FORMS)
@pytest.mark.parametrize("held, matchqty, raised", [f[1:] for f in FAILURES], ids=[f[0] for f in FAILURES])
def test_a_failure_raises_one_type_whatever_the_call_form(form, held, matchqty, raised):
    codec = OrderCodec()
    record = track(codec, matchqty=held)
    with pytest.raises(raised):
        CALL_FORMS[form](codec, fill(exectype="1", matchqty=matchqty), "0001")
    assert record.matchqty == held and codec._matchData == {}


def test_error_frame_marks_the_order():
    codec = OrderCodec()
    record = track(codec, nomatchqty=5, marks="12")
    assert codec.parse_error("E01 ", "價格超過漲跌停", "0001") is record
    assert (record.orderstatus, record.statuscode) == ("中台回覆錯誤:E01  價格超過漲跌停", "9999")
    assert (record.rawstatus, record.nomatchqty) == ("12", 5)
    assert STAMP.fullmatch(record.mdate)


def test_error_frame_looks_up_orders_before_change_requests():
    codec = OrderCodec()
    order = track(codec, seq="0005")
    change = DOrderReply(orderno="x", statuscode="0002")
    codec._NewSeqData["0005"] = change
    codec._NewSeqData["0006"] = change
    assert codec.parse_error("1", "m", "0005") is order and change.statuscode == "0002"
    assert codec.parse_error("1", "m", "0006") is change and change.statuscode == "9999"
    assert codec.parse_error("1", "m", "") is None
    assert codec.parse_error("1", "m", "0404") is None


@pytest.fixture
def sent(monkeypatch):
    """A codec with one new order of 5 sent; returns (codec, seq, record)."""
    codec = OrderCodec()
    codec._beginseq = "ABCDE"
    seq, _, _ = codec.order_send(message(exectype="0", orderqty=5, price=17500, ordercondition="R",
                                         investoracno="1234567", productid="TXFA4"))
    return codec, seq, codec._SeqData[seq]


def test_story_new_order_partial_fill_then_cancel(sent):
    codec, seq, record = sent
    assert codec.parse_reply(reply(exectype="0", leavesqty=5, oriseq=seq, orderqty=5, ordercondition="R"), seq) is record
    assert codec._ordernoData["ab123"] is record and state(record)[:3] == ("0000", "委託成功", "12")
    got, _ = codec.parse_match(fill(exectype="1", matchqty=2), "")
    assert got is record and state(record) == ("0003", "部份成交", "124", 0, 3)
    cancel_seq, _, _ = codec.order_send(message(exectype="4", orderno="ab123"))
    assert codec._NewSeqData[cancel_seq] is record and state(record)[:3] == ("0002", "取消中", "1")
    got = codec.parse_reply(reply(exectype="4", befsqty=3, leavesqty=0, oriseq=cancel_seq, orderqty=5), cancel_seq)
    assert got is record
    assert state(record) == ("0002", "刪單成功", "13E", 3, 0) and record.matchqty == 2 and record.seq == seq


def test_story_fill_before_the_new_order_reply(sent):
    codec, seq, record = sent
    got, _ = codec.parse_match(fill(exectype="1", matchqty=2), seq)
    assert got is record and state(record) == ("0003", "部份成交", "14e", 0, 3)
    codec.parse_reply(reply(exectype="0", leavesqty=5, oriseq=seq, orderqty=5, ordercondition="R"), seq)
    assert state(record) == ("0003", "部份成交", "14e2", 0, 3)
    codec.parse_match(fill(exectype="2", matchqty=3, execid="X2"), "")
    assert state(record) == ("0004", "完全成交", "14e24", 0, 0) and record.matchqty == 5


# Fills that come before their order's new-order reply without the order's
# sequence number find no order: they make a record of their own under the
# order number. The reply, finding the order by its sequence number, used to
# file it over that record, and the order showed none of those fills.
# A fill without the number whose cumqty includes fills the order counted
# itself, with the number, used to have them counted twice.
# Each row: the fills before the reply, (sequence number or "", exectype,
# matchqty, cumqty); the reply's ordercondition; then the order's expected
# (matchqty, nomatchqty, statuscode, marks).
FILLS_BEFORE_THE_REPLY = [
    ("part, rest of day", [("", "1", 2, 2)], "R", (2, 3, "0003", "14e2")),
    ("whole, rest of day", [("", "2", 5, 5)], "R", (5, 0, "0004", "14e2")),
    ("part, immediate or cancel", [("", "1", 2, 2)], "I", (2, 3, "0002", "14e2")),
    ("whole, fill or kill", [("", "2", 5, 5)], "F", (5, 0, "0004", "14e2")),
    ("part, other condition", [("", "1", 2, 2)], "", (2, 3, "0003", "14e2")),
    ("two without the number", [("", "1", 1, 1), ("", "1", 2, 3)], "R", (3, 2, "0003", "14e4e2")),
    ("without, then with the number", [("", "1", 1, 1), ("own", "1", 2, 3)], "R", (3, 2, "0003", "14e4e2")),
    ("with, then without the number", [("own", "1", 1, 1), ("", "1", 2, 3)], "R", (3, 2, "0003", "14e4e2")),
    ("with, without, with", [("own", "1", 1, 1), ("", "1", 2, 3), ("own", "1", 1, 4)], "R",
     (4, 1, "0003", "14e4e4e2")),
    ("with twice, then without, wholly", [("own", "1", 1, 1), ("own", "1", 1, 2), ("", "2", 3, 5)], "F",
     (5, 0, "0004", "14e4e4e2")),
    ("without, counting a fill never seen", [("", "1", 2, 3)], "R", (3, 2, "0003", "14e2")),
    ("with, then without counting one never seen", [("own", "1", 1, 1), ("", "1", 1, 3)], "R",
     (3, 2, "0003", "14e4e2")),
]


@pytest.mark.parametrize("fills, condition, expected", [r[1:] for r in FILLS_BEFORE_THE_REPLY],
                         ids=[r[0] for r in FILLS_BEFORE_THE_REPLY])
def test_fills_before_the_reply_count_on_the_order_placed(sent, fills, condition, expected):
    codec, seq, record = sent
    apart = []
    for n, (fill_seq, exectype, matchqty, cumqty) in enumerate(fills):
        got, _ = codec.parse_match(fill(exectype=exectype, matchqty=matchqty, cumqty=cumqty, leavesqty=5 - cumqty,
                                        execid=f"X{n}", networkid="W1"), seq if fill_seq == "own" else fill_seq)
        apart += [] if got is record else [got]
    kept = [(r.matchqty, r.rawstatus, r.orderno) for r in apart]

    got = codec.parse_reply(reply(exectype="0", leavesqty=5, oriseq=seq, orderqty=5, ordercondition=condition,
                                  orinetworkid="W0"), seq)

    assert got is record and codec._ordernoData["ab123"] is record
    matchqty, nomatchqty, code, marks = expected
    assert (record.matchqty, record.nomatchqty, record.statuscode, record.orderstatus, record.rawstatus) == (
        matchqty, nomatchqty, code, PAIRS[code], marks)
    # The records the fills were handed stay as they were, and stay where they were filed.
    assert apart and [(r.matchqty, r.rawstatus, r.orderno) for r in apart] == kept
    assert codec._NetWorkidData == {"W1": apart[0], "W0": record}
    assert sorted(codec._matchData) == [f"X{n}" for n in range(len(fills))]


# An order this session did not place (another terminal's, on one of the
# login's accounts) filled before its new-order reply came: its fills made a
# record, which the reply finds by sequence number or order number. The reply
# used to set its open quantity to the reply's leavesqty, what was open when
# the order was accepted, and its status to "委託成功": filled lots counted
# as open again. Each row: the fills (matchqty, cumqty), the reply's
# ordercondition and oriseq; then the record's expected
# (matchqty, nomatchqty, statuscode, marks).
FILLS_BEFORE_THE_REPLY_OF_AN_ORDER_PLACED_ELSEWHERE = [
    ("part, rest of day", [(2, 2)], "R", "ZZZZZ0007", (2, 3, "0003", "4E2")),
    ("part, found by order number", [(2, 2)], "R", "", (2, 3, "0003", "4E2")),
    ("whole, rest of day", [(5, 5)], "R", "ZZZZZ0007", (5, 0, "0004", "4E2")),
    ("part, immediate or cancel", [(2, 2)], "I", "ZZZZZ0007", (2, 3, "0002", "4E2")),
    ("whole, fill or kill", [(5, 5)], "F", "", (5, 0, "0004", "4E2")),
    ("two fills", [(1, 1), (2, 3)], "R", "ZZZZZ0007", (3, 2, "0003", "4E4e2")),
    ("after a fill never seen", [(2, 3)], "R", "", (3, 2, "0003", "4E2")),
]


@pytest.mark.parametrize("fills, condition, oriseq, expected",
                         [r[1:] for r in FILLS_BEFORE_THE_REPLY_OF_AN_ORDER_PLACED_ELSEWHERE],
                         ids=[r[0] for r in FILLS_BEFORE_THE_REPLY_OF_AN_ORDER_PLACED_ELSEWHERE])
def test_fills_before_the_reply_of_an_order_placed_elsewhere_stay_filled(fills, condition, oriseq, expected):
    codec = OrderCodec()
    for n, (matchqty, cumqty) in enumerate(fills):
        record, _ = codec.parse_match(fill(exectype="1" if cumqty < 5 else "2", matchqty=matchqty, cumqty=cumqty,
                                           leavesqty=5 - cumqty, execid=f"X{n}"), "ZZZZZ0007")

    got = codec.parse_reply(reply(exectype="0", leavesqty=5, oriseq=oriseq, orderqty=5, ordercondition=condition),
                            "ZZZZZ0007")

    matchqty, nomatchqty, code, marks = expected
    assert got is record and (record.matchqty, record.nomatchqty, record.orderqty) == (matchqty, nomatchqty, 5)
    assert (record.statuscode, record.orderstatus, record.rawstatus) == (code, PAIRS[code], marks)
    assert codec.parse_reply(reply(exectype="0", leavesqty=5, oriseq=oriseq, orderqty=5), "ZZZZZ0007") is record
    assert (record.matchqty, record.nomatchqty, record.statuscode) == (matchqty, nomatchqty, code)


# A record under the order number that learned anything but fills is not the
# placed order's fills: the reply files the order over it, as it always did.
@pytest.mark.parametrize("marks", ["2", "4E3E", "14e", "4E5", "4e", ""])
def test_a_record_not_made_by_fills_alone_is_not_taken_over(sent, marks):
    codec, seq, record = sent
    other = DOrderReply(orderno="ab123", matchqty=2, rawstatus=marks)
    codec._ordernoData["ab123"] = other
    codec.parse_reply(reply(exectype="0", leavesqty=5, oriseq=seq, orderqty=5, ordercondition="R"), seq)
    assert (record.matchqty, record.nomatchqty, record.statuscode, record.rawstatus) == (0, 5, "0000", "12")
    assert codec._ordernoData["ab123"] is record and (other.matchqty, other.rawstatus) == (2, marks)


def test_story_reprice_then_refusal(sent):
    codec, seq, record = sent
    codec.parse_reply(reply(exectype="0", leavesqty=5, oriseq=seq, orderqty=5), seq)
    change_seq, _, _ = codec.order_send(message(exectype="m", orderno="ab123", price=17600, ordertype="L",
                                                ordercondition="R"))
    assert (record.price, record.statuscode) == (17600, "0006")
    assert codec.parse_error("E9", "改價失敗", change_seq) is record
    assert (record.statuscode, record.orderstatus, record.nomatchqty) == ("9999", "中台回覆錯誤:E9 改價失敗", 5)


def test_waiting_for_the_codec_lock_does_not_hold_the_interpreter():
    codec = OrderCodec()
    done = []
    codec._lock.acquire()
    try:
        worker = threading.Thread(target=lambda: done.append(codec.getseq()))
        worker.start()
        time.sleep(0.2)
        assert done == []  # getseq waits for the codec's own lock
    finally:
        codec._lock.release()
    worker.join(timeout=10)
    assert done == ["0001"]



# Python code run inside an order (here a replaced record type) sees `_lock`
# held; whatever it does with it, the order leaves one free, working lock.
@pytest.mark.parametrize("inside, seen_inside", [
    (lambda lock: (lock.locked(), lock.acquire(False)), (True, False)),
    (lambda lock: lock.release(), None),
], ids=["looks", "releases"])
def test_an_order_holds_the_codec_lock_as_python_sees_it(monkeypatch, inside, seen_inside):
    codec = OrderCodec()
    seen = []
    monkeypatch.setattr(ordercodec, "DOrderReply", lambda: seen.append(inside(codec._lock)) or types.SimpleNamespace())
    codec.order_send(message(exectype="0", orderqty=5))
    assert seen == [seen_inside]
    assert not codec._lock.locked()
    assert codec._lock.acquire(False) and not codec._lock.acquire(False)
    codec._lock.release()

def test_replies_fills_and_errors_do_not_wait_for_the_serial_lock(sent):
    codec, seq, record = sent
    applied = []

    def receive():
        codec.parse_reply(reply(exectype="0", leavesqty=5, oriseq=seq, orderqty=5), seq)
        codec.parse_match(fill(exectype="1", matchqty=2), seq)
        applied.append(codec.parse_error("E9", "failed", seq))

    with codec._lock:  # guards the serial number only
        worker = threading.Thread(target=receive)
        worker.start()
        worker.join(timeout=10)
    assert applied == [record] and record.statuscode == "9999"


# Python code an order runs (here a replaced record type) may let the GIL go;
# a fill that comes meanwhile waits for the tables until the order is done.
def test_a_fill_waits_while_an_order_holds_the_tables(monkeypatch):
    codec = OrderCodec()
    record = track(codec, seq="0900")  # apart from the order's own number
    inside, calling, leave = threading.Event(), threading.Event(), threading.Event()
    seen, applied = [], []

    def made():
        inside.set()
        leave.wait(PATIENCE)
        seen.append(dict(codec._matchData))
        return types.SimpleNamespace()

    def receive():
        calling.set()
        applied.append(codec.parse_match(fill(exectype="1", matchqty=1), "0900"))

    monkeypatch.setattr(ordercodec, "DOrderReply", made)
    sender = threading.Thread(target=codec.order_send, args=(message(exectype="0", orderqty=5),))
    sender.start()
    assert inside.wait(PATIENCE)
    receiver = threading.Thread(target=receive)
    receiver.start()
    assert calling.wait(PATIENCE)
    leave.set()
    for thread in (sender, receiver):
        thread.join(PATIENCE)
    assert not sender.is_alive() and not receiver.is_alive()
    assert seen == [{}] and applied[0][0] is record and record.rawstatus == "124"


def test_order_threads_and_receive_thread_share_the_codec():
    codec = OrderCodec()
    codec._beginseq = "ABCDE"
    record = track(codec, orderqty=10 ** 6, nomatchqty=10 ** 6)
    codec._ordernoData["ab123"] = record
    fills, senders, per_sender = 2000, 4, 300
    errors = []

    def receive():
        try:
            for i in range(fills):
                codec.parse_match(fill(exectype="1", matchqty=1, execid=f"E{i}"), "0001")
                codec.parse_reply(reply(exectype="Z", oriseq="0001"), "0001")
        except Exception as error:  # reported below
            errors.append(error)

    def send():
        try:
            for _ in range(per_sender):
                codec.order_send(message(exectype="0", orderqty=1))
                codec.order_send(message(exectype="5", orderno="ab123"))
        except Exception as error:
            errors.append(error)

    threads = [threading.Thread(target=receive)] + [threading.Thread(target=send) for _ in range(senders)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert not any(t.is_alive() for t in threads) and errors == []
    assert record.matchqty == fills and record.rawstatus.count("4") == fills
    assert len(codec._SeqData) == 1 + senders * per_sender
    assert len(codec._NewSeqData) == senders * per_sender
    assert codec._order_current_serial == 2 * senders * per_sender


@pytest.mark.parametrize("codec_type", [OrderCodec, type("CodecSubclass", (OrderCodec,), {})])
@pytest.mark.parametrize("by_keyword", [False, True])
def test_operations_by_position_or_by_keyword(codec_type, by_keyword):
    codec = codec_type()
    codec._beginseq = "ABCDE"

    def call(operation, **arguments):
        return operation(**arguments) if by_keyword else operation(*arguments.values())

    seq, _, _ = call(codec.order_send, obj=message(exectype="0", orderqty=5))
    record = call(codec.parse_reply, obj=reply(exectype="0", leavesqty=5, oriseq=seq, orderqty=5), seq=seq)
    got, match = call(codec.parse_match, obj=fill(exectype="1", matchqty=2), seq=seq)
    assert got is record is codec._SeqData[seq] and (record.statuscode, record.matchqty, match.matchqty) == (
        "0003", 2, 2)


# None given for an argument reaches the operation whatever the call's form
# (the direct path by position, nanobind's by name used to refuse it): the
# operation answers for it. A reply or fill of a tracked order is applied
# without the sequence text, as the order is found by its numbers; a missing
# record fails on its first field. Each row: the operation, its arguments
# for a codec tracking order "ab123" under "0001", then what it answers (the
# tracked record, or the error's type) and the serial numbers it took.
NONE_ARGUMENTS = [
    ("order_send", lambda: {"obj": None}, AttributeError, 1),
    ("parse_reply", lambda: {"obj": reply(exectype="0", leavesqty=5), "seq": None}, "tracked", 0),
    ("parse_reply", lambda: {"obj": None, "seq": "0001"}, AttributeError, 0),
    ("parse_match", lambda: {"obj": None, "seq": "0001"}, AttributeError, 0),
    ("parse_match", lambda: {"obj": fill(exectype="1", matchqty=2), "seq": None}, "tracked", 0),
]


@pytest.mark.parametrize("operation, arguments, answer, serials", NONE_ARGUMENTS,
                         ids=["order_send(None)", "parse_reply(reply, None)", "parse_reply(None, seq)",
                              "parse_match(None, seq)", "parse_match(fill, None)"])
@pytest.mark.parametrize("by_keyword", [False, True], ids=["by position", "by keyword"])
def test_none_arguments_answer_alike_by_position_and_by_keyword(operation, arguments, answer, serials, by_keyword):
    codec = OrderCodec()
    record = track(codec)
    codec._ordernoData["ab123"] = record
    given = arguments()
    call = getattr(codec, operation)
    if answer == "tracked":
        got = call(**given) if by_keyword else call(*given.values())
        assert (got[0] if isinstance(got, tuple) else got) is record
    else:
        with pytest.raises(answer):
            call(**given) if by_keyword else call(*given.values())
    assert codec._order_current_serial == serials


@pytest.mark.parametrize("call", [
    lambda codec: codec.parse_reply(reply()),
    lambda codec: codec.parse_match(fill(), "", ""),
    lambda codec: OrderCodec.order_send(object(), message()),
    lambda codec: codec.parse_reply(obj=reply(), sequence=""),
], ids=["missing", "extra", "not a codec", "unknown keyword"])
def test_operations_refuse_a_wrong_call(call):
    with pytest.raises(TypeError):
        call(OrderCodec())
