"""Native records copied and pickled as data classes are: made first, then given their values, so
a record that holds itself comes back holding its copy; pickles of earlier releases still load;
a record made but never given its values, as a malformed pickle leaves it, only raises."""
import copy
import dataclasses
import gc
import pickle

import pytest

from korvane.core.tcpspec import Server
from korvane.korvane import LoginResponse
from korvane.quote.overseasrecs import FTickDataTrade
from korvane.trade.homerecs import DOrderReply, DOrderResponse


def filled(record_type):
    """A record of every field given a value of its declared type."""
    samples = {"str": "A1", "int": 7, "float": 1.5, "bool": True}
    return record_type(**{field.name: samples.get(getattr(field.type, "__name__", field.type), None)
                          for field in dataclasses.fields(record_type)})


# One type per shape: fields with defaults, required fields, a constructor taking an answer
# row, a reply whose fields hold any object.
SHAPES = {
    "defaults": lambda: DOrderReply(orderno="A1", price=1.5),
    "required": lambda: filled(FTickDataTrade),
    "row": lambda: Server({"name": "quote", "ip": "10.0.0.1", "port": 443}),
    "reply": lambda: LoginResponse(ok=True, error=""),
}


def first_field(record):
    return dataclasses.fields(record)[0].name


def holding_itself(record):
    setattr(record, first_field(record), record)
    return record


def holding_a_list_with_itself(record):
    setattr(record, first_field(record), [1, record])
    return record


def holding_a_record_that_holds_it(record):
    other = copy.copy(record)
    setattr(other, first_field(record), record)
    setattr(record, first_field(record), other)
    return record


CYCLES = {
    holding_itself: lambda twin, name: getattr(twin, name) is twin,
    holding_a_list_with_itself: lambda twin, name: getattr(twin, name)[1] is twin,
    holding_a_record_that_holds_it: lambda twin, name: getattr(getattr(twin, name), name) is twin
    and getattr(twin, name) is not twin,
}

DUPLICATES = [pytest.param(copy.deepcopy, id="deepcopy")] + [
    pytest.param(lambda record, protocol=protocol: pickle.loads(pickle.dumps(record, protocol)),
                 id=f"pickle{protocol}") for protocol in range(pickle.HIGHEST_PROTOCOL + 1)]


@pytest.mark.parametrize("duplicate", DUPLICATES)
@pytest.mark.parametrize("cycle", list(CYCLES), ids=lambda cycle: cycle.__name__)
@pytest.mark.parametrize("shape", list(SHAPES))
def test_a_record_holding_itself_is_duplicated_with_its_cycle(shape, cycle, duplicate):
    record = cycle(SHAPES[shape]())
    name = first_field(record)
    twin = duplicate(record)
    assert type(twin) is type(record) and twin is not record
    assert CYCLES[cycle](twin, name)
    rest = [field.name for field in dataclasses.fields(record)][1:]
    assert [getattr(twin, field) for field in rest] == [getattr(record, field) for field in rest]


@pytest.mark.parametrize("shape", list(SHAPES))
def test_a_record_is_replaced_as_a_data_class_is(shape):
    # copy.replace (3.13+) calls __replace__, which native records have on every version.
    record = SHAPES[shape]()
    name = first_field(record)
    replacers = [lambda record, **changes: record.__replace__(**changes)] + (
        [copy.replace] if hasattr(copy, "replace") else [])
    for replace in replacers:
        changed = replace(record, **{name: "other"})
        assert type(changed) is type(record) and getattr(changed, name) == "other" != getattr(record, name)
        assert dataclasses.asdict(changed) == dataclasses.asdict(record) | {name: "other"}
        same = replace(record)
        assert same == record and same is not record
        with pytest.raises(TypeError, match="unknown"):
            replace(record, unknown=1)
    with pytest.raises(TypeError, match="no positional arguments"):
        record.__replace__(record)


@pytest.mark.parametrize("cycle, text", [
    (holding_itself, "LoginResponse(ok=..., error='')"),
    (holding_a_list_with_itself, "LoginResponse(ok=[1, ...], error='')"),
    (holding_a_record_that_holds_it, "LoginResponse(ok=LoginResponse(ok=..., error=''), error='')"),
], ids=["itself", "list", "other-record"])
def test_a_record_met_again_in_its_repr_is_written_as_a_data_class_writes_it(cycle, text):
    assert repr(cycle(LoginResponse(ok=True, error=""))) == text


# Made by this package's earlier releases, which rebuilt a record by keyword.
EARLIER_PICKLES = [
    (b"ccopy_reg\n__newobj_ex__\np0\n(ckorvane.trade.homerecs\nDOrderResponse\np1\n(t(dp2\nVissend\np3\nI01\n"
     b"sVerrorcode\np4\nV\np5\nsVerrormsg\np6\nV\\u5931\\u6557\np7\nsVnote\np8\ng5\nsVseq\np9\nV0001\np10\nstp11\n"
     b"Rp12\n.", DOrderResponse(issend=True, errormsg="失敗", seq="0001")),
    (b"\x80\x02cfunctools\npartial\nq\x00c__builtin__\ngetattr\nq\x01ckorvane.trade.homerecs\nDOrderResponse\nq\x02"
     b"X\x07\x00\x00\x00__new__q\x03\x86q\x04Rq\x05\x85q\x06Rq\x07(h\x05h\x02\x85q\x08}q\t(X\x06\x00\x00\x00issendq"
     b"\n\x88X\t\x00\x00\x00errorcodeq\x0bX\x00\x00\x00\x00q\x0cX\x08\x00\x00\x00errormsgq\rX\x06\x00\x00\x00\xe5"
     b"\xa4\xb1\xe6\x95\x97q\x0eX\x04\x00\x00\x00noteq\x0fh\x0cX\x03\x00\x00\x00seqq\x10X\x04\x00\x00\x000001q\x11"
     b"uNtq\x12b)Rq\x13.", DOrderResponse(issend=True, errormsg="失敗", seq="0001")),
    (b"\x80\x04\x95S\x00\x00\x00\x00\x00\x00\x00\x8c\x14korvane.core.tcpspec\x94\x8c\x06Server\x94\x93\x94)}\x94("
     b"\x8c\x04name\x94\x8c\x05quote\x94\x8c\x02ip\x94\x8c\x0810.0.0.1\x94\x8c\x04port\x94M\xbb\x01u\x92\x94.",
     Server({"name": "quote", "ip": "10.0.0.1", "port": 443})),
]


@pytest.mark.parametrize("data, expected", EARLIER_PICKLES, ids=["protocol0", "protocol2", "protocol4-row"])
def test_pickles_of_earlier_releases_still_load(data, expected):
    loaded = pickle.loads(data)
    assert type(loaded) is type(expected) and loaded == expected


NEW_ORDER_RESPONSE = b"\x80\x04\x8c\x16korvane.trade.homerecs\x94\x8c\x0eDOrderResponse\x94\x93\x94)\x81\x94"


def test_a_record_a_pickle_never_gives_values_raises_wherever_it_is_read():
    blank = pickle.loads(NEW_ORDER_RESPONSE + b".")
    assert type(blank) is DOrderResponse
    for use in (repr, lambda record: record == record, lambda record: record.issend, copy.deepcopy, pickle.dumps,
                dataclasses.asdict):
        with pytest.raises(AttributeError):
            use(blank)
    blank.note = [blank]
    del blank
    gc.collect()


@pytest.mark.parametrize("state, error", [
    (b"N", "state must be a dict, not NoneType"),
    (b"]\x94", "state must be a dict, not list"),
    (b"}\x94\x8c\x07unknown\x94K\x01s", "unexpected keyword argument 'unknown'"),
    (b"}\x94K\x01K\x01s", "unexpected keyword argument 1"),
], ids=["none", "list", "unknown-field", "not-a-name"])
def test_a_malformed_state_in_a_pickle_raises(state, error):
    with pytest.raises(TypeError, match=error):
        pickle.loads(NEW_ORDER_RESPONSE + state + b"b.")


@pytest.mark.parametrize("record_type, state, expected", [
    (DOrderResponse, {"seq": "0002"}, DOrderResponse(seq="0002")),
    (FTickDataTrade, {}, TypeError("missing argument 'exchage'")),
    (Server, {"name": "quote", "ip": "10.0.0.1"}, TypeError("missing argument 'port'")),
], ids=["defaults-filled", "required-missing", "row-missing"])
def test_a_state_is_checked_and_completed_as_the_constructor_does(record_type, state, expected):
    record = record_type.__new__(record_type)
    if isinstance(expected, Exception):
        with pytest.raises(type(expected), match=str(expected)):
            record.__setstate__(state)
    else:
        record.__setstate__(state)
        assert record == expected
