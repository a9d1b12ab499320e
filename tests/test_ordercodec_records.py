"""Order codec: its message records as data classes, and the codec working
with records, frame builders and field values that are not its own."""
import copy
import dataclasses
import gc
import pickle
import weakref

import pytest

from korvane.core.tcpclient import ServiceSpec
from korvane.trade import ordercodec
from korvane.trade.ordercodec import OrderCodec
from test_ordercodec import FILL_FIELDS, MESSAGE_FIELDS, REPLY_FIELDS, field_list, message


@pytest.mark.parametrize(
    "make, names",
    [
        (lambda: message(exectype="0", price=17500.5, note="取消"), MESSAGE_FIELDS),
        (lambda: OrderCodec.Response300(field_list(REPLY_FIELDS, oriseq=" A1 ")), REPLY_FIELDS),
        (lambda: OrderCodec.Response301(field_list(FILL_FIELDS, matchqty="3")), FILL_FIELDS),
    ],
    ids=["Send200", "Response300", "Response301"],
)
def test_message_records_are_data_classes_inside_the_codec(make, names):
    record = make()
    assert [f.name for f in dataclasses.fields(record)] == list(names)
    assert type(record).__qualname__.startswith("OrderCodec.") and repr(record).startswith(
        type(record).__name__ + "(")
    for twin in (copy.copy(record), pickle.loads(pickle.dumps(record))):
        assert twin == record and type(twin) is type(record)
    assert getattr(dataclasses.replace(record, **{names[0]: "x"}), names[0]) == "x"


# A record's repr writes each value as repr() does, whatever the value.
@pytest.mark.parametrize("value", [
    "", "plain", "it's", 'say "hi"', "'\"", "a\\b\t\n\x00\x7f", "中文\u3000\u00a0é", "\ud800", "\U0001f600",
    0, -7, 2 ** 70, -(2 ** 63), True, 17500.5, float("nan"), None, [1, "x"], b"\x01'",
], ids=repr)
def test_a_record_shows_each_value_as_repr_does(value):
    record = OrderCodec.Send200(note=value, orderqty=value)
    shown = ", ".join(f"{f.name}={getattr(record, f.name)!r}" for f in dataclasses.fields(record))
    assert repr(record) == f"Send200({shown})"


def test_records_come_from_a_replaced_record_class(monkeypatch):
    @dataclasses.dataclass
    class OwnReply:
        brokerid: str = ""
        investoracno: str = ""
        orderno: str = ""
        productkind: str = ""
        productid: str = ""
        bs: str = ""
        subact: str = ""
        ordertype: str = ""
        price: float = 0.0
        orderqty: int = 0
        ordercondition: str = ""
        opencloseflag: str = ""
        matchqty: int = 0
        nomatchqty: int = 0
        delqty: int = 0
        statuscode: str = ""
        orderstatus: str = ""
        ae: str = ""
        odrmedia: str = ""
        order_src: str = ""
        tradedate: str = ""
        op: str = ""
        aeflag: str = ""
        loginid: str = ""
        note: str = ""
        rawstatus: str = ""
        seq: str = ""
        ordertime: str = ""
        mdate: str = ""

    monkeypatch.setattr(ordercodec, "DOrderReply", OwnReply)
    codec = OrderCodec()
    seq, _, _ = codec.order_send(message(exectype="0", orderqty=5, productid="TXFA4"))
    record = codec._SeqData[seq]
    assert type(record) is OwnReply
    assert (record.seq, record.orderqty, record.productid, record.rawstatus) == (seq, 5, "TXFA4", "1")


def test_fill_record_class_replaced_in_the_module_is_made_for_new_fills_only(monkeypatch):
    made = []

    class OwnMatch:
        def __init__(self):
            made.append(self)

    monkeypatch.setattr(ordercodec, "DMatchReply", OwnMatch)
    codec = OrderCodec()
    frame = OrderCodec.Response301(field_list(FILL_FIELDS, exectype="1", orderno="ab1", execid="X1", matchqty="2"))
    _, match = codec.parse_match(frame, "")
    assert codec.parse_match(frame, "") is None
    assert made == [match] and match.matchseq == "X1" and codec._matchData == {"X1": match}


def test_record_class_replaced_between_fills_is_seen_at_the_next_one(monkeypatch):
    class OwnMatch:
        pass

    codec = OrderCodec()
    fill = lambda execid: OrderCodec.Response301(field_list(FILL_FIELDS, exectype="1", orderno="ab1", execid=execid))
    made = [codec.parse_match(fill("X1"), "")[1]]
    monkeypatch.setattr(ordercodec, "DMatchReply", OwnMatch)
    made.append(codec.parse_match(fill("X2"), "")[1])
    monkeypatch.undo()
    made.append(codec.parse_match(fill("X3"), "")[1])
    assert [type(match) for match in made] == [ordercodec.DMatchReply, OwnMatch, ordercodec.DMatchReply]


def test_frame_builder_replaced_on_the_class_is_used(monkeypatch):
    calls = []

    def msg(code, seq, body):
        calls.append((code, seq))
        return b"FRAME", "logged"

    monkeypatch.setattr(ServiceSpec, "msg", staticmethod(msg))
    seq, frame, oridata = OrderCodec().order_send(message(exectype="0"))
    assert (frame, oridata) == (b"FRAME", "logged") and calls == [(ServiceSpec.HOMEDESK_ORDER, seq.encode())]


@pytest.mark.parametrize("text, expected", [(" 0 ", "0"), ("\u30000\u3000", "0"), ("0", "0"), ("", "")])
def test_reply_strips_white_space_of_any_kind(text, expected):
    codec = OrderCodec()
    record = codec.parse_reply(OrderCodec.Response300(field_list(REPLY_FIELDS, exectype="0", opencloseflag=text,
                                                                 oriseq=text)), "0001")
    assert record.opencloseflag == expected


def test_tracked_record_holding_a_cycle_is_collected():
    class Note:
        pass

    note = Note()
    codec = OrderCodec()
    seq, _, _ = codec.order_send(message(exectype="0", note=note))
    note.record = codec._SeqData.pop(seq)
    probe = weakref.ref(note)
    del note
    gc.collect()
    assert probe() is None


@pytest.mark.parametrize("make, fields", [(OrderCodec.Response300, REPLY_FIELDS), (OrderCodec.Response301, FILL_FIELDS)],
                         ids=["Response300", "Response301"])
def test_a_value_a_live_reply_or_fill_drops_for_its_state_is_released_at_once(make, fields):
    """__setstate__ on a record in use releases the value it replaces there and then."""
    released = []

    class Noted:
        def __del__(self):
            released.append(True)

    record = make(field_list(fields))
    state = record.__getstate__()
    setattr(record, fields[0], Noted())
    record.__setstate__(state)
    assert (released, record.__getstate__()) == ([True], state)


def test_a_reply_that_fails_midway_lets_go_of_what_it_took():
    """A field list whose price is no number fails after the program's own object was written to a
    field: the record it was being made into is freed with it, not kept for the next reply."""
    class Seq(str):
        pass

    held = Seq("1")
    gone = weakref.ref(held)
    data = [held] + ["x"] * 12 + ["not a price"] + ["0"] * 22
    with pytest.raises(ValueError):
        OrderCodec.Response300(data)
    del held, data
    gc.collect()
    assert gone() is None
