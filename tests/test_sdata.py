"""Stock records built from a package's columns: field order and conversions, the empty record,
short and long column lists, garbled numbers, replies, and what data classes promise."""
import copy
import dataclasses
import pickle

import pytest

from korvane.quote import sdata
from sim.equityfeed import base_columns, tick_columns

BASE_FIELDS = ["stock_code", "product_name", "industry", "security_type", "stock_abnormal_code", "reference_price",
               "upper_limit_price", "lower_limit_price", "non_10_denomination", "abnormal_recommendation_note",
               "special_abnormal_security_note", "day_trading_note", "exempt_short_selling_note",
               "exempt_borrowing_short_selling_note", "matching_cycle_seconds", "foreign_stock_identifier",
               "trading_unit", "trading_currency_code"]
OTC_BASE_FIELDS = BASE_FIELDS[:5] + ["stock_type"] + BASE_FIELDS[5:15] + BASE_FIELDS[16:]
BOOK = [f"best_{side}_{what}_{level}" for side in ("bid", "ask") for level in range(1, 6)
        for what in ("price", "volume")]
TICK_FIELDS = ["stock_code", "match_time", "limit_up_down_note", "status_note", "cumulative_volume", "trade_price",
               "trade_volume"] + BOOK
OPEN_CLOSE_FIELDS = ["stock_code", "open_price", "high_price", "low_price", "last_trade_price", "cumulative_volume",
                     "time"]
INDEX_FIELDS = ["index_code", "index_time", "latest_index"]

# record, its fields in order, a full column list as the service sends it
RECORDS = [
    ("BaseData", BASE_FIELDS, base_columns("2330")),
    ("OTCBaseData", OTC_BASE_FIELDS, base_columns("5483", otc=True)),
    ("TickData", TICK_FIELDS, tick_columns("2330")),
    ("TickDataOpenClose", OPEN_CLOSE_FIELDS, ["2330", "1040", "1060.5", "1035", "1050", "31234", "999999999999"]),
    ("IndexData", INDEX_FIELDS, ["IX0001", "999999", "22003.5"]),
]
IDS = [r[0] for r in RECORDS]
NUMBERS = {"TickData": {"cumulative_volume": int, "trade_price": float, "trade_volume": int,
                        **{name: float if "price" in name else int for name in BOOK}},
           "TickDataOpenClose": {"open_price": float, "high_price": float, "low_price": float,
                                 "last_trade_price": float, "cumulative_volume": int},
           "IndexData": {"latest_index": float}}


@pytest.mark.parametrize("record, fields, columns", RECORDS, ids=IDS)
def test_columns_fill_the_fields_in_order(record, fields, columns):
    built = getattr(sdata, record)(columns)
    assert [f.name for f in dataclasses.fields(built)] == fields
    numbers = NUMBERS.get(record, {})
    for name, column in zip(fields, columns):
        value = getattr(built, name)
        if name in numbers:
            assert type(value) is numbers[name] and value == numbers[name](float(column)), name
        else:
            assert value is column, name  # texts as received, blanks included


@pytest.mark.parametrize("record, fields, columns", RECORDS, ids=IDS)
def test_no_columns_give_the_empty_record(record, fields, columns):
    built = getattr(sdata, record)([])
    numbers = NUMBERS.get(record, {})
    assert dataclasses.asdict(built) == {name: numbers[name](0) if name in numbers else "" for name in fields}


@pytest.mark.parametrize("record, fields, columns", RECORDS, ids=IDS)
def test_short_and_long_column_lists(record, fields, columns):
    with pytest.raises(ValueError, match=f"{record} needs {len(fields)} columns, got {len(fields) - 1}"):
        getattr(sdata, record)(columns[:-1])
    assert getattr(sdata, record)(columns + ["extra"]) == getattr(sdata, record)(columns)


@pytest.mark.parametrize(
    "record, columns, expected",
    [
        ("IndexData", ["IX0001", "999999", "  "], 0.0),
        ("IndexData", ["IX0001", "999999", " 22003.50 "], 22003.5),
        ("TickDataOpenClose", ["2330", "1", "2", "3", "4", "", "t"], 0),
        ("TickDataOpenClose", ["2330", "1", "2", "3", "4", "-7", "t"], -7),
    ],
    ids=["blank-decimal", "padded-decimal", "blank-integer", "negative-integer"],
)
def test_number_columns(record, columns, expected):
    built = getattr(sdata, record)(columns)
    value = built.latest_index if record == "IndexData" else built.cumulative_volume
    assert value == expected and type(value) is type(expected)


@pytest.mark.parametrize(
    "record, columns, error",
    [
        ("IndexData", ["IX0001", "999999", "22,003.5"], ValueError),
        ("IndexData", ["IX0001", "999999", "nan"], ValueError),
        ("TickDataOpenClose", ["2330", "1", "2", "3", "4", "12.5", "t"], ValueError),
        ("TickDataOpenClose", ["2330", "1", "2", "3", "4", "1e3", "t"], ValueError),
        ("IndexData", ["IX0001", "999999", 22003.5], TypeError),
        ("IndexData", None, TypeError),
    ],
    ids=["grouped-digits", "nan", "fractional-volume", "exponent-volume", "number-not-text", "not-a-list"],
)
def test_garbled_columns_fail(record, columns, error):
    with pytest.raises(error):
        getattr(sdata, record)(columns)


def test_text_form():
    assert repr(sdata.IndexData(["IX0001", "999999", "22003.5"])) == \
        "IndexData(index_code='IX0001', index_time='999999', latest_index=22003.5)"
    assert str(sdata.IndexData(["IX0001", "999999", "22003.5"])).startswith("IndexData(index_code='IX0001'")


@pytest.mark.parametrize("record, fields, columns", RECORDS, ids=IDS)
def test_records_copy_and_pickle(record, fields, columns):
    built = getattr(sdata, record)(columns)
    assert copy.copy(built) == built and copy.deepcopy(built) == built
    assert pickle.loads(pickle.dumps(built)) == built
    other = getattr(sdata, record)(columns)
    setattr(other, fields[0], "other")
    assert other != built


@pytest.mark.parametrize("reply, record", [(r + "Response", r) for r in IDS], ids=IDS)
def test_replies(reply, record):
    reply_type = getattr(sdata, reply)
    assert [f.name for f in dataclasses.fields(reply_type)] == ["ok", "error", "data"]
    data = getattr(sdata, record)([])
    assert reply_type(ok=True, error="", data=data).data is data
    failure = OSError("broken pipe")
    assert reply_type(ok=False, error=failure, data=None).error is failure
    assert pickle.loads(pickle.dumps(reply_type(ok=True, error="", data=data))) == reply_type(True, "", data)
