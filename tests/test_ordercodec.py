"""Order codec: message records, order frame body, signing text, sequence
numbers and the tracking done when an order message is sent."""
import gc
import re
import sys
import threading

import pytest

from korvane.core.tcpclient import ServiceSpec
from korvane.trade import ordercodec
from korvane.trade.ordercodec import OrderCodec
from sim.homedesk import FILL_FIELDS, MESSAGE_FIELDS, REPLY_FIELDS

SIGNED_FIELDS = [f for f in MESSAGE_FIELDS if f not in ("oridata", "signdata")]

NUMBERS = {"orderqty", "befsqty", "leavesqty", "matchqty", "cumqty", "matchqty1", "matchqty2"}
PRICES = {"price", "matchprice", "matchprice1", "matchprice2"}


def field_list(names, **values):
    """A reply or fill body split into texts, with numeric fields at "0"."""
    return [str(values.get(n, "0" if n in NUMBERS | PRICES else f"<{n}>")) for n in names]


def message(**fields):
    send = OrderCodec.Send200()
    for name, value in fields.items():
        setattr(send, name, value)
    return send


def expected_body(send):
    def text(value):
        return value if isinstance(value, str) else str(value)

    return b"".join(text(getattr(send, f)).encode() + b"\x01" for f in MESSAGE_FIELDS)


class RecordingSpec:
    """Stands in for the frame builder; records each call."""

    HOMEDESK_ORDER = ServiceSpec.HOMEDESK_ORDER

    def __init__(self, result=None, error=None):
        self.calls = []
        self.result = result
        self.error = error

    def msg(self, code, seq, body):
        self.calls.append((code, seq, body))
        if self.error:
            raise self.error
        return self.result if self.result is not None else (b"FRAME:" + seq + b":" + body, "logged")


@pytest.fixture
def spec(monkeypatch):
    recording = RecordingSpec()
    monkeypatch.setattr(ordercodec, "ServiceSpec", recording)
    return recording


def test_send200_defaults():
    send = OrderCodec.Send200()
    values = {f: getattr(send, f) for f in MESSAGE_FIELDS}
    assert values.pop("price") == 0 and type(send.price) is int
    assert values.pop("orderqty") == 0 and type(send.orderqty) is int
    assert values == {**{f: "" for f in values}, "odrsrc": "s", "order_src": "A", "infor_src": "999",
                      "id": "N", "aeflag": "0"}


@pytest.mark.parametrize(
    "record, names",
    [(OrderCodec.Response300, REPLY_FIELDS), (OrderCodec.Response301, FILL_FIELDS)],
)
def test_reply_and_fill_records_take_fields_by_position(record, names):
    values = field_list(names, price="17500.5", matchprice="99.25", orderqty="3", matchqty="2", cumqty="7",
                        oriseq=" \tA0001 \n", opencloseflag=" 0 ")
    built = record(values + ["extra"])
    for index, name in enumerate(names):
        got = getattr(built, name)
        if name in NUMBERS:
            assert type(got) is int and got == int(values[index]), name
        elif name in PRICES:
            assert type(got) is float and got == float(values[index]), name
        elif name == "oriseq":
            assert got == "A0001"
        else:
            assert got is values[index], name  # kept as received, blanks included


# Plain digits are read in place; blanks, exponents and other forms take the
# general reader: both give what Python's int() and float() give.
@pytest.mark.parametrize("text", ["5", "9", "-3", "0", "1023", "1024", "987654321012", " 7 ", "12.00", "\t4", ""])
def test_quantity_texts_read_in_every_form(text):
    fill = OrderCodec.Response301(field_list(FILL_FIELDS, matchqty=text))
    assert type(fill.matchqty) is int and fill.matchqty == (int(float(text)) if text.strip() else 0)


@pytest.mark.parametrize("text", ["0", "7", "17500", "17500.25", "-0.5", "0.10", "123456789012345", "1234567890123456",
                                  " 9.5", "1e3", ".5", "5.", ""])
def test_price_texts_read_in_every_form(text):
    reply = OrderCodec.Response300(field_list(REPLY_FIELDS, price=text))
    assert type(reply.price) is float and reply.price == (float(text) if text else 0.0)


@pytest.mark.parametrize(
    "record, data, error",
    [
        (OrderCodec.Response300, field_list(REPLY_FIELDS)[:35], IndexError),
        (OrderCodec.Response301, field_list(FILL_FIELDS)[:31], IndexError),
        (OrderCodec.Response300, tuple(field_list(REPLY_FIELDS)), TypeError),
        (OrderCodec.Response301, None, TypeError),
        (OrderCodec.Response300, field_list(REPLY_FIELDS, orderqty="3x"), ValueError),
        (OrderCodec.Response301, field_list(FILL_FIELDS, matchprice="abc"), ValueError),
    ],
)
def test_reply_and_fill_records_refuse_bad_field_lists(record, data, error):
    with pytest.raises(error):
        record(data)


# A refused list's record reuses the memory of the record freed before it; it
# must release the items it took, never what that memory held.
@pytest.mark.parametrize(
    "record, names, bad",
    [(OrderCodec.Response300, REPLY_FIELDS, "orderqty"), (OrderCodec.Response301, FILL_FIELDS, "matchqty")],
)
def test_refused_field_list_releases_only_the_items_it_took(record, names, bad):
    items = field_list(names)
    held = [text for name, text in zip(names, items) if name not in NUMBERS | PRICES]
    counts = [sys.getrefcount(text) for text in held]
    record(items)  # made and freed at once: its memory is kept for the next record
    with pytest.raises(ValueError):
        record(field_list(names, **{bad: "3x"}))
    assert [sys.getrefcount(text) for text in held] == counts


# The record freed before lends its memory with its values: a field whose item
# is another object takes that item and lets the one it held go.
@pytest.mark.parametrize(
    "record, names",
    [(OrderCodec.Response300, REPLY_FIELDS), (OrderCodec.Response301, FILL_FIELDS)],
)
def test_field_list_record_takes_its_items_over_the_freed_ones(record, names):
    first = field_list(names)
    texts = [i for i, name in enumerate(names) if name not in NUMBERS | PRICES]
    counts = [sys.getrefcount(first[i]) for i in texts]
    # Every other text the very same object, the others new, every number changed.
    second = [first[i] if i in texts[::2] else first[i] + "'" if i in texts else "7" for i in range(len(names))]
    record(first)  # made and freed at once: its memory and values wait for the next record
    made = record(second)
    assert all(getattr(made, names[i]) is second[i] for i in texts)
    assert {getattr(made, name) for name in names if name in NUMBERS | PRICES} == {7}
    del made, second
    record(field_list(names))  # new texts only: nothing of the first list is held any more
    assert [sys.getrefcount(first[i]) for i in texts] == counts


# A freed record's memory and values wait for the next record, which lets
# them go once it is whole. A value that could run Python code when let go
# (here it shortens the list being read) cannot wait so: a field's descriptor
# writes nothing past the record, and a record given such a value through its
# own __setattr__ is let go with its value when freed, before the next record.
def test_field_list_record_lets_a_foreign_value_go_with_its_own_record():
    data = field_list(FILL_FIELDS)
    given = list(data)

    class Shortens:
        def __del__(self):
            del data[5:]

    freed = OrderCodec.Response301(field_list(FILL_FIELDS))
    with pytest.raises(AttributeError, match="readonly attribute"):
        type(freed).__dict__["brokerid"].__set__(freed, object())
    freed.brokerid = Shortens()
    del freed
    assert data == given[:5]
    made = OrderCodec.Response301(given)
    assert [getattr(made, name) for name in FILL_FIELDS if name not in NUMBERS | PRICES] == [
        text for name, text in zip(FILL_FIELDS, given) if name not in NUMBERS | PRICES]


def test_reply_and_fill_date_fields_keep_their_spelling():
    assert hasattr(OrderCodec.Response300(field_list(REPLY_FIELDS)), "acccountdate")
    assert not hasattr(OrderCodec.Response300(field_list(REPLY_FIELDS)), "accountdate")
    assert hasattr(OrderCodec.Response301(field_list(FILL_FIELDS)), "accountdate")


def test_constants_the_session_and_the_rules_compare():
    assert (OrderCodec.NEW_ORDER, OrderCodec.CANCEL_ORDER, OrderCodec.DELETE_ORDER, OrderCodec.CHANGE_ORDER,
            OrderCodec.ERROR_REPLY, OrderCodec.PART_MATCH, OrderCodec.FULL_MATCH) == ("0", "4", "5", "m", "8", "1", "2")
    assert (OrderCodec.START, OrderCodec.ORDERING, OrderCodec.ORDERED, OrderCodec.ORDERED_CODE) == (
        "STAR", "委託中", "委託成功", "0000")
    assert (OrderCodec.ERR2, OrderCodec.ERR2_CODE, OrderCodec.ERR5) == (
        "尚未開盤,委託傳送失敗", "ERR2", "已收盤,委託傳送失敗")
    names = [n for n in vars(OrderCodec) if n.isupper() or n.endswith("_CODE")]
    assert names[:3] == ["START", "ORDERING", "ORDERINGCANCEL"] and names[-4:] == [
        "ODRSRC", "ODRMEDIA", "ORDER_SRC", "INFOR_SRC"] and len(names) == 36


@pytest.mark.parametrize(
    "fields",
    [
        pytest.param({}, id="defaults"),
        pytest.param(dict(exectype="0", productkind="1", brokerid="F002000", investoracno="1234567",
                          productid="TXFA4", bs="B", ordertype="L", price=17500, orderqty=2,
                          ordercondition="R", opencloseflag="0", loginid="A123"), id="new order"),
        pytest.param(dict(exectype="5", orderno="ab123", price=17500.5, orderqty=1), id="reduce"),
        pytest.param(dict(exectype="m", orderno="ab123", ordertype="L", price=100.0, ordercondition="I"),
                     id="price change"),
        pytest.param(dict(exectype="4", orderno="ab123", note="取消單 test"), id="cancel, Chinese note"),
        pytest.param(dict(exectype="0", id="SIGNER", oridata="text ", signdata="c2ln"), id="signed"),
    ],
)
def test_order_body_and_signing_text(fields):
    send = message(**fields)
    body = OrderCodec().convert_to_bytes(send)
    assert body == expected_body(send)
    assert body.count(b"\x01") == 29
    signing = OrderCodec.convert_to_str(object(), send)
    assert signing == "".join(
        (getattr(send, f) if isinstance(getattr(send, f), str) else str(getattr(send, f))) + " "
        for f in SIGNED_FIELDS)


@pytest.mark.parametrize(
    "price, text",
    [(17500.5, b"17500.5"), (17500, b"17500"), (100.0, b"100.0"), (0, b"0"), ("17500.50", b"17500.50"),
     (None, b"None")],
)
def test_number_forms_in_body(price, text):
    body = OrderCodec().convert_to_bytes(message(price=price)).split(b"\x01")
    assert body[MESSAGE_FIELDS.index("price")] == text


def test_default_body_and_signing_text_sizes_and_unicode_widths():
    send = message()
    assert len(OrderCodec().convert_to_bytes(send)) == 38
    assert len(OrderCodec.convert_to_str(None, send)) == 36
    send.note = "台指"
    assert len(OrderCodec().convert_to_bytes(send)) == 38 + 6
    assert len(OrderCodec.convert_to_str(None, send)) == 36 + 2


def test_signing_text_ignores_signature_fields_but_body_carries_them():
    send = message(exectype="0")
    codec = OrderCodec()
    first, body = codec.convert_to_str(send), codec.convert_to_bytes(send)
    send.oridata, send.signdata = first, "sig"
    assert codec.convert_to_str(send) == first
    assert codec.convert_to_bytes(send) != body


@pytest.mark.parametrize("field", ["note", "productid", "loginid"])
def test_field_holding_the_separator_is_refused(field):
    with pytest.raises(ValueError, match=field):
        OrderCodec().convert_to_bytes(message(**{field: "a\x01b"}))


def test_field_that_is_not_utf8_encodable_is_refused():
    with pytest.raises(UnicodeEncodeError):
        OrderCodec().convert_to_bytes(message(note="\ud800"))


def test_sequence_numbers():
    codec = OrderCodec()
    assert (codec.getseq(), codec.getseq()) == ("0001", "0002")
    codec._beginseq = "ABCDE"
    assert codec.getseq() == "ABCDE0003"
    codec._order_current_serial = 9999
    assert codec.getseq() == "ABCDE10000"
    codec._beginseq = "VWXYZ"
    assert codec.getseq() == "VWXYZ10001" and codec._order_current_serial == 10001


@pytest.mark.parametrize("prefix", ["委託ABC", type("Prefix", (str,), {})("ABCDE")])
def test_sequence_prefix_of_any_text_leads_the_number(prefix):
    codec = OrderCodec()
    codec._beginseq = prefix
    seq = codec.getseq()
    assert type(seq) is str and seq == f"{prefix}0001"


@pytest.mark.parametrize("prefix", [b"ABCDE", 12345])
def test_sequence_prefix_that_is_not_text_is_refused(prefix):
    codec = OrderCodec()
    codec._beginseq = prefix
    with pytest.raises(TypeError):
        codec.getseq()
    codec._beginseq = "ABCDE"
    assert codec.getseq() == "ABCDE0002"


def test_sequence_numbers_under_many_threads_are_unique():
    codec = OrderCodec()
    codec._beginseq = "ABCDE"
    results, threads = [[] for _ in range(8)], []
    for bucket in results:
        threads.append(threading.Thread(target=lambda b=bucket: b.extend(codec.getseq() for _ in range(2000))))
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=30)
    numbers = [n for bucket in results for n in bucket]
    assert len(numbers) == 16000 == len(set(numbers)) == codec._order_current_serial
    assert all(re.fullmatch(r"ABCDE\d{4,5}", n) for n in numbers)


def test_new_order_is_tracked_under_its_sequence_number(spec):
    codec = OrderCodec()
    send = message(exectype="0", productid="TXFA4", bs="B", ordertype="L", price=17500.5, orderqty=5,
                   ordercondition="R", opencloseflag="0", note="n", loginid="A1", tradedate="19990101")
    seq, frame, oridata = codec.order_send(send)
    assert spec.calls == [(ServiceSpec.HOMEDESK_ORDER, seq.encode(), expected_body(send))]
    assert (frame, oridata) == (b"FRAME:" + seq.encode() + b":" + expected_body(send), "logged")
    record = codec._SeqData[seq]
    assert (record.seq, record.statuscode, record.orderstatus, record.rawstatus) == (seq, "STAR", "委託中", "1")
    assert (record.price, record.orderqty, record.productid, record.note, record.loginid) == (
        17500.5, 5, "TXFA4", "n", "A1")
    assert (record.matchqty, record.nomatchqty, record.delqty) == (0, 0, 0)
    assert re.fullmatch(r"\d\d:\d\d:\d\d", record.ordertime)
    assert re.fullmatch(r"\d{8}", record.tradedate) and record.tradedate != "19990101"
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", record.mdate)
    assert codec._ordernoData == codec._NewSeqData == codec._NetWorkidData == {}


@pytest.mark.parametrize("serial, seq, note", [
    (0, "ABCDE0001", "備註"), (99999, "ABCDE100000", "plain"), (5, "ABCDE0006", "tab\there\x7f"), (6, "ABCDE0007", ""),
])
def test_order_frame_comes_from_the_frame_builder(serial, seq, note):
    codec = OrderCodec()
    codec._beginseq, codec._order_current_serial = "ABCDE", serial
    send = message(exectype="0", note=note)
    got, frame, oridata = codec.order_send(send)
    assert got == seq
    assert (frame, oridata) == ServiceSpec.msg(ServiceSpec.HOMEDESK_ORDER, seq.encode(), expected_body(send))
    assert seq.encode() in frame  # the whole number, however long


@pytest.mark.parametrize("attribute, value, framed_as", [
    ("HOMEDESK_ORDER", "XY9", lambda seq, body: ServiceSpec.msg("XY9", seq, body)),
    ("msg", staticmethod(lambda code, seq, body: (b"OWN:" + code.encode() + seq, "own")),
     lambda seq, body: (b"OWN:" + ServiceSpec.HOMEDESK_ORDER.encode() + seq, "own")),
])
def test_frame_builder_changed_between_orders_is_honoured(monkeypatch, attribute, value, framed_as):
    codec = OrderCodec()
    send = message(exectype="0", note="n")
    seq, frame, oridata = codec.order_send(send)
    assert (frame, oridata) == ServiceSpec.msg(ServiceSpec.HOMEDESK_ORDER, seq.encode(), expected_body(send))
    monkeypatch.setattr(ServiceSpec, attribute, value)
    seq, frame, oridata = codec.order_send(send)
    assert (frame, oridata) == framed_as(seq.encode(), expected_body(send))
    monkeypatch.undo()
    seq, frame, oridata = codec.order_send(send)
    assert (frame, oridata) == ServiceSpec.msg(ServiceSpec.HOMEDESK_ORDER, seq.encode(), expected_body(send))


def test_collection_inside_order_send_that_changes_the_message():
    """A finalizer run by a collection while the order is sent may give the
    message new values: the order tracked is the order framed."""
    codec = OrderCodec()
    send = message(exectype="0", note="before", productid="TXFA4")

    class Changer:
        def __del__(self):
            send.note = "".join(["after", str(id(self))])  # held by the message alone
            send.productid = "".join(["MXF", "B5"])

    thresholds = gc.get_threshold()
    gc.set_threshold(1)
    try:
        for _ in range(20):
            changer = Changer()
            changer.cycle = changer
            del changer
            seq, frame, _ = codec.order_send(send)
            record = codec._SeqData[seq]
            fields = frame[30:-1].split(b"\x01")
            assert fields[MESSAGE_FIELDS.index("note")].decode() == record.note
            assert fields[MESSAGE_FIELDS.index("productid")].decode() == record.productid
    finally:
        gc.set_threshold(*thresholds)


def tracked_order(codec, orderno="ab123", **fields):
    record = ordercodec.DOrderReply(orderno=orderno, orderqty=5, rawstatus="12", statuscode="0000",
                                    orderstatus="委託成功", seq="0001", **fields)
    codec._ordernoData[orderno] = record
    return record


@pytest.mark.parametrize(
    "exectype, marks, code, status, repriced",
    [
        ("4", "1", "0002", "取消中", False),
        ("m", "1", "0006", "改價中", True),
        ("M", "1", "0006", "改價中", True),
        ("5", "12", "STAR", "減量中", False),
    ],
)
def test_change_message_marks_the_tracked_order(spec, exectype, marks, code, status, repriced):
    codec = OrderCodec()
    record = tracked_order(codec, ordertype="L", price=100.0, ordercondition="R")
    send = message(exectype=exectype, orderno="ab123", ordertype="M", price=101.5, ordercondition="I",
                   orderqty=2, note="chg")
    seq, _, _ = codec.order_send(send)
    assert codec._NewSeqData[seq] is record and seq not in codec._SeqData
    assert (record.rawstatus, record.statuscode, record.orderstatus, record.note) == (marks, code, status, "chg")
    assert (record.ordertype, record.price, record.ordercondition) == (
        ("M", 101.5, "I") if repriced else ("L", 100.0, "R"))
    assert (record.seq, record.orderqty) == ("0001", 5)
    assert spec.calls[0][2].startswith(exectype.encode() + b"\x01ab123\x01")


@pytest.mark.parametrize("exectype", ["4", "5", "m", "M"])
def test_change_message_for_unknown_order_fails_and_uses_a_serial(spec, exectype):
    codec = OrderCodec()
    with pytest.raises(KeyError):
        codec.order_send(message(exectype=exectype, orderno="nope"))
    assert spec.calls == []
    assert codec._NewSeqData == codec._SeqData == {}
    assert codec.getseq() == "0002"


def test_other_execution_type_tracks_nothing_but_is_framed(spec):
    codec = OrderCodec()
    seq, frame, _ = codec.order_send(message(exectype="8"))
    assert seq == "0001" and frame.startswith(b"FRAME:0001:8\x01")
    assert codec._SeqData == codec._NewSeqData == {}


@pytest.mark.parametrize(
    "fields, builder",
    [
        pytest.param(dict(exectype="0", note="a\x01b"), None, id="separator in a field"),
        pytest.param(dict(exectype="0"), RecordingSpec(error=RuntimeError("frame")), id="frame builder fails"),
        pytest.param(dict(exectype="0"), RecordingSpec(result=(b"only one",)), id="builder gives one value"),
        pytest.param(dict(exectype="4", orderno="ab123"), RecordingSpec(error=RuntimeError("frame")),
                     id="cancel not framed"),
    ],
)
def test_message_that_cannot_be_framed_leaves_no_tracked_order(monkeypatch, fields, builder):
    if builder is not None:
        monkeypatch.setattr(ordercodec, "ServiceSpec", builder)
    codec = OrderCodec()
    record = tracked_order(codec)
    with pytest.raises(Exception):
        codec.order_send(message(**fields))
    assert codec._SeqData == codec._NewSeqData == {}
    assert (record.rawstatus, record.statuscode) == ("12", "0000")
    assert codec._order_current_serial == 1


def test_message_read_by_name_from_any_object(spec):
    class Plain:
        pass

    plain = Plain()
    for name in MESSAGE_FIELDS:
        setattr(plain, name, getattr(OrderCodec.Send200(), name))
    plain.exectype = "0"
    seq, _, _ = OrderCodec().order_send(plain)
    assert seq == "0001"
    del plain.loginid
    with pytest.raises(AttributeError):
        OrderCodec().order_send(plain)
