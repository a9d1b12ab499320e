"""Foreign contract keys, tick records built from one record piece, replies and bars."""
import dataclasses

import pytest

from korvane.quote import overseasrecs as recs

CONTRACT_HEAD = ["exchage", "symbol", "ym", "cp", "strike", "display_denominator", "display_multiply"]


def depth(side):
    return [f"{side}DOM{level}{what}" for level in range(1, 11) for what in ("Price", "Volume")]


# record, kind code, attributes after the contract's, a field list, the values expected
TICKS = [
    ("FTickDataTrade", "P1", ["total", "lastprice", "lastvolume", "time"],
     ["1520", "21000.25", "3", "093001"], [1520, 21000.25, 3, "093001"]),
    ("FTickDataBid", "P2", depth("Bid"),
     [v for level in range(10) for v in (f"{100 - level}.5", str(level + 1))],
     [v for level in range(10) for v in (100 - level + 0.5, level + 1)]),
    ("FTickDataOffer", "P3", depth("Offer"),
     [v for level in range(10) for v in (f"{101 + level}", str(10 - level))],
     [v for level in range(10) for v in (float(101 + level), 10 - level)]),
    ("FTickDataImplied", "P4", ["ImpliedBidPrice", "ImpliedBidVolume", "ImpliedOfferPrice", "ImpliedOfferVolume"],
     ["99.5", "4", "100.5", "6"], [99.5, 4, 100.5, 6]),
    ("FTickDataHighLow", "P5", ["High", "Low"], ["120", "80.75"], [120.0, 80.75]),
    ("FTickDataOpenclose", "P6", ["Opening", "Closing"], ["90", "95.5"], [90.0, 95.5]),
    ("FTickDataSettle", "P7", ["CurrStl", "NewStl"], ["101.25", "102"], [101.25, 102.0]),
]
TICK_IDS = [t[0] for t in TICKS]


@pytest.fixture
def contract():
    return recs.FContract("CME", "NQ", "202509", "0", "", "100", "2")


@pytest.mark.parametrize("name, code, attributes, fields, expected", TICKS, ids=TICK_IDS)
def test_tick_record_from_contract_and_fields(contract, name, code, attributes, fields, expected):
    record = getattr(recs, name)(contract, [code] + fields)
    assert [f.name for f in dataclasses.fields(record)] == CONTRACT_HEAD + attributes
    assert dataclasses.astuple(record) == ("CME", "NQ", "202509", "", "0", 100.0, 2.0) + tuple(expected)
    for attribute, value in zip(attributes, expected):
        assert type(getattr(record, attribute)) is type(value)


@pytest.mark.parametrize("name, code, attributes, fields, expected", TICKS, ids=TICK_IDS)
def test_tick_record_extra_fields_are_ignored_and_blank_fields_read_zero(contract, name, code, attributes, fields,
                                                                         expected):
    cls = getattr(recs, name)
    assert cls(contract, [code] + fields + ["spare"]) == cls(contract, [code] + fields)
    blank = cls(contract, [code] + [""] * len(fields))
    assert [getattr(blank, a) for a in attributes if a != "time"] == [0] * len([a for a in attributes if a != "time"])


@pytest.mark.parametrize("name, code, attributes, fields, expected", TICKS, ids=TICK_IDS)
@pytest.mark.parametrize("spoil", [
    lambda fields: fields[:-1],
    lambda fields: ["not-a-number"] + fields[1:],
], ids=["one-field-short", "bad-number"])
def test_refused_field_list_raises(contract, name, code, attributes, fields, expected, spoil):
    with pytest.raises(ValueError):
        getattr(recs, name)(contract, [code] + spoil(fields))


def test_subscription_key_with_integer_display_values(contract):
    key = recs.FContract("CME", "NQ", "202509", "0", "", 0, 0)
    record = recs.FTickDataHighLow(key, ["P5", "1", "2"])
    assert (record.display_denominator, record.display_multiply) == (0.0, 0.0)


def test_contract_key_compares_by_value_and_gives_values_back():
    key = recs.FContract("CME", "NQ", "202509", "15000", "C", 0, 0)
    assert (key.exchange, key.symbol, key.ym, key.strike, key.cp) == ("CME", "NQ", "202509", "15000", "C")
    assert key == recs.FContract("CME", "NQ", "202509", "15000", "C", 0, 0)
    assert key != recs.FContract("CME", "NQ", "202509", "15000", "P", 0, 0)
    subscribes = [key]
    assert recs.FContract("CME", "NQ", "202509", "15000", "C", 0, 0) in subscribes
    subscribes.remove(recs.FContract("CME", "NQ", "202509", "15000", "C", 0, 0))
    assert subscribes == []


REPLIES = [name + "Response" for name in TICK_IDS] + ["BarDataResponse"]


@pytest.mark.parametrize("name", REPLIES)
def test_replies_take_ok_error_data_by_keyword(name):
    cls = getattr(recs, name)
    reply = cls(ok=False, error="timeout", data=None)
    assert [f.name for f in dataclasses.fields(reply)] == ["ok", "error", "data"]
    assert reply == cls(ok=False, error="timeout", data=None)
    assert repr(reply) == f"{name}(ok=False, error='timeout', data=None)"
    with pytest.raises(TypeError):
        cls(ok=True, error="")


def test_bar_data_is_built_empty_and_filled_one_by_one():
    bar = recs.BarData()
    for attribute, value in [("productId", "NQ"), ("productkind", None), ("date", "20250701"), ("time", "084500"),
                             ("open", 1.0), ("high", 2.0), ("low", 0.5), ("close", 1.5), ("volume", 12)]:
        setattr(bar, attribute, value)
    assert dataclasses.astuple(bar) == ("NQ", None, "20250701", "084500", 1.0, 2.0, 0.5, 1.5, 12)
    reply = recs.BarDataResponse(ok=True, error="", data=[bar])
    assert reply.data[0] is bar


def test_module_names_in_order():
    assert [k for k in vars(recs) if not k.startswith("_")] == (
        ["FContract"] + TICK_IDS + [name + "Response" for name in TICK_IDS] + ["BarData", "BarDataResponse"])


@pytest.mark.parametrize("name, code, attributes, fields, expected", TICKS, ids=TICK_IDS)
def test_tick_records_copy_pickle_and_replace_as_data_classes(contract, name, code, attributes, fields, expected):
    import copy
    import pickle
    cls = getattr(recs, name)
    record = cls(contract, [code] + fields)
    for duplicate in (copy.copy(record), copy.deepcopy(record), pickle.loads(pickle.dumps(record))):
        assert duplicate == record and duplicate is not record and type(duplicate) is cls
    changed = dataclasses.replace(record, symbol="ES")
    assert changed.symbol == "ES" and changed != record
    assert cls(**dataclasses.asdict(record)) == record
    assert repr(record).startswith(f"{name}(exchage='CME', symbol='NQ'")
