"""Order records: field order, starting values and data-class behaviour."""
import copy
import dataclasses
import gc
import pickle
import weakref

import pytest

from korvane.trade import homerecs

ORDER_REPLY_FIELDS = (
    "brokerid investoracno networkid ordertime orderno subact productkind productid bs ordertype "
    "price orderqty nomatchqty matchqty delqty ordercondition opencloseflag ae odrsrc odrmedia "
    "order_src tradedate note op aeflag loginid mdate orderstatus statuscode seq rawstatus"
).split()
MATCH_REPLY_FIELDS = (
    "brokerid investoracno networkid matchtime orderno subact productkind productid bs matchprice "
    "matchqty matchseq matchpricefoot1 matchpricefoot2 note mdate"
).split()


@pytest.mark.parametrize(
    "name, fields",
    [
        ("DOrderReply", ORDER_REPLY_FIELDS),
        ("DMatchReply", MATCH_REPLY_FIELDS),
        ("DOrderResponse", ["issend", "errorcode", "errormsg", "note", "seq"]),
        ("DQueryReplyResponse", ["ok", "error", "data"]),
        ("DQueryMatchResponse", ["ok", "error", "data"]),
        ("DOrderObject", ["actno", "subactno", "productid", "bs", "ordertype", "price", "orderqty",
                          "ordercondition", "opencloseflag", "homedesk", "note"]),
    ],
)
def test_field_order(name, fields):
    record_type = getattr(homerecs, name)
    assert [f.name for f in dataclasses.fields(record_type)] == fields


def test_new_order_reply_starts_empty_with_integer_quantities():
    reply = homerecs.DOrderReply()
    for field in ("orderqty", "nomatchqty", "matchqty", "delqty"):
        value = getattr(reply, field)
        assert value == 0 and type(value) is int, field
    assert reply.rawstatus == "" and reply.seq == "" and reply.op == "" and reply.statuscode == ""


@pytest.mark.parametrize(
    "record, expected",
    [
        (homerecs.DOrderResponse(), {"issend": False, "errorcode": "", "errormsg": "", "note": "", "seq": ""}),
        (homerecs.DQueryReplyResponse(), {"ok": False, "error": "", "data": None}),
        (homerecs.DReplaceObject(replacetype="4", orderno="A1", actno="123"),
         {"replacetype": "4", "orderno": "A1", "actno": "123", "note": ""}),
    ],
)
def test_starting_values(record, expected):
    values = dataclasses.asdict(record)
    assert {k: values[k] for k in expected} == expected


def test_records_behave_as_data_classes():
    a = homerecs.DOrderReply()
    a.orderno = "X1"
    b = homerecs.DOrderReply(orderno="X1")
    assert a == b and a is not b
    assert repr(a).startswith("DOrderReply(brokerid='', ")
    match = homerecs.DMatchReply()
    match.mdate = "2024-01-02 03:04:05"
    assert dataclasses.asdict(match)["mdate"] == "2024-01-02 03:04:05"
    error = ValueError("bad")
    response = homerecs.DQueryMatchResponse(ok=False, error=error, data=None)
    assert response.error is error


ORDER_PATH_RECORDS = [
    pytest.param(lambda: homerecs.DOrderReply(orderno="A1", orderqty=5, price=17500.5, rawstatus="12"),
                 id="DOrderReply"),
    pytest.param(lambda: homerecs.DMatchReply(matchseq="X1", matchqty=2, matchprice=99.5), id="DMatchReply"),
    pytest.param(lambda: homerecs.DOrderObject(actno="123", productid="TXFA4", price=1.5, orderqty=2),
                 id="DOrderObject"),
    pytest.param(lambda: homerecs.DReplaceObject(replacetype="4", orderno="A1"), id="DReplaceObject"),
    pytest.param(lambda: homerecs.DOrderResponse(issend=True, seq="0001"), id="DOrderResponse"),
    pytest.param(lambda: homerecs.DQueryReplyResponse(ok=True, error="", data=[homerecs.DOrderReply()]),
                 id="DQueryReplyResponse"),
]


@pytest.mark.parametrize("make", ORDER_PATH_RECORDS)
def test_order_records_copy_pickle_and_replace_as_data_classes(make):
    record = make()
    for twin in (copy.copy(record), copy.deepcopy(record), pickle.loads(pickle.dumps(record))):
        assert twin == record and twin is not record and type(twin) is type(record)
    first = dataclasses.fields(record)[0].name
    changed = dataclasses.replace(record, **{first: "other"})
    assert getattr(changed, first) == "other" and changed != record
    assert dataclasses.asdict(changed)[first] == "other"


def test_positional_construction_follows_field_order():
    reply = homerecs.DOrderResponse(True, "E1", "failed", seq="0001")
    assert (reply.issend, reply.errorcode, reply.errormsg, reply.note, reply.seq) == (True, "E1", "failed", "", "0001")


@pytest.mark.parametrize(
    "args, kwargs, error",
    [
        ((), {"nonsense": 1}, "unexpected keyword argument 'nonsense'"),
        ((True,), {"issend": False}, "multiple values for argument 'issend'"),
        ((True, "", "", "", "", "extra"), {}, "at most 5 positional arguments"),
    ],
)
def test_construction_refuses_what_a_data_class_refuses(args, kwargs, error):
    with pytest.raises(TypeError, match=error):
        homerecs.DOrderResponse(*args, **kwargs)



def test_a_replaced_init_or_new_is_called(monkeypatch):
    calls = []
    original_init = homerecs.DOrderResponse.__init__

    def counted_init(self, *args, **kwargs):
        calls.append(kwargs)
        original_init(self, *args, **kwargs)

    monkeypatch.setattr(homerecs.DOrderResponse, "__init__", counted_init)
    reply = homerecs.DOrderResponse(issend=True, seq="0001")
    assert calls == [{"issend": True, "seq": "0001"}] and (reply.issend, reply.seq) == (True, "0001")
    assert homerecs.DOrderResponse() == homerecs.DOrderResponse(issend=False, seq="")  # made blank, then filled
    monkeypatch.setattr(homerecs.DOrderResponse, "__new__", staticmethod(lambda cls, **kwargs: ("made", kwargs)))
    assert homerecs.DOrderResponse(seq="0002") == ("made", {"seq": "0002"})


class _Holder:
    pass


@pytest.mark.parametrize("attach", [
    pytest.param(lambda holder: homerecs.DOrderReply(note=holder), id="made-with-it"),
    pytest.param(lambda holder: setattr(reply := homerecs.DOrderReply(), "note", holder) or reply, id="set-later"),
])
def test_a_record_in_a_reference_cycle_is_collected(attach):
    # Records of plain values stay out of the cycle collector; one that holds
    # another object must be seen by it.
    assert not gc.is_tracked(homerecs.DOrderReply(orderno="A1", price=1.5))
    holder = _Holder()
    holder.record = attach(holder)
    assert gc.is_tracked(holder.record)
    gone = weakref.ref(holder)
    del holder
    gc.collect()
    assert gone() is None


def test_a_table_of_plain_records_stays_out_of_the_collector():
    # The codec's tables hold tens of thousands of records: no collection should walk them.
    table = {"A1": homerecs.DOrderReply(orderno="A1"), "E1": homerecs.DMatchReply(matchqty=1)}
    assert not any(gc.is_tracked(record) for record in table.values())
    table["A1"].note = [table["E1"]]
    assert gc.is_tracked(table["A1"])
    assert gc.is_tracked({"A1": table["A1"]})


def test_a_call_site_repeated_fills_the_same_fields_and_refuses_the_same_misuse():
    # One call site passes the same keyword names every time: each call fills
    # the named fields and each misuse is refused, however often it repeats.
    def make(*args):
        return homerecs.DReplaceObject(*args, orderno="A1", note="n")

    def unknown():
        return homerecs.DReplaceObject(orderno="A1", nonsense=1)

    for _ in range(3):
        made = make("R")
        assert (made.replacetype, made.orderno, made.note) == ("R", "A1", "n")
        with pytest.raises(TypeError, match="multiple values for argument 'orderno'"):
            make("R", "A2")
        with pytest.raises(TypeError, match="unexpected keyword argument 'nonsense'"):
            unknown()


def test_a_replaced_new_may_call_the_original_and_be_put_back(monkeypatch):
    original_new = homerecs.DOrderReply.__new__
    monkeypatch.setattr(homerecs.DOrderReply, "__new__",
                        lambda cls, *args, **kwargs: original_new(cls, *args, **kwargs))
    assert homerecs.DOrderReply(orderno="A1").orderno == "A1"
    monkeypatch.undo()
    assert homerecs.DOrderReply(orderno="A2").orderno == "A2"
    assert homerecs.DOrderReply.__new__(homerecs.DOrderReply, orderno="A3").orderno == "A3"
    with pytest.raises(TypeError, match="not a subtype"):
        homerecs.DOrderReply.__new__(homerecs.DMatchReply)
