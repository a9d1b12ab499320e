"""Product, contract, foreign product and exchange records built from one answer row."""
import collections
import dataclasses
import importlib
import inspect

import pytest

PRODUCT_ROW = {"kind_id": "TXF", "name": "臺指", "stock_id": "", "subtype": "I", "contract_size": 200,
               "strike_price_decimal_locator": 0}
CONTRACT_ROW = {"prod_id": "TXFG5", "month": "202507", "cp": None, "stikeprice": 0, "maxprice": 24200,
                "minprice": 19700, "premium": 22000}
FOREIGN_CONTRACT_ROW = {"exchange": "CME", "symbol": "ADO", "type": "O", "monthyear": "202507",
                        "strikeprice": "1600.0000000", "cp": "C", "lasttradedate": "20250703"}
FOREIGN_PRODUCT_ROW = {"exchange": "CBT", "symbol": "ZC", "type": "F", "name": "玉米", "shortname": "玉米",
                       "country": "USA", "currency": "USD"}
EXCHANGE_ROW = {"exchange": "CBT", "name": "芝加哥期貨交易所", "country": "USA", "currency": "USD",
                "shortname": "CBOT"}

# module, class, row, data class?, docstring
RECORDS = [
    ("homeinstrument", "HomeInstrument", PRODUCT_ROW, True, "內期商品"),
    ("homeseries", "HomeSeries", CONTRACT_ROW, True, "內期商品合約檔"),
    ("overseasseries", "OverseasSeries", FOREIGN_CONTRACT_ROW, True, "外期商品合約檔"),
    ("k56", "K56", PRODUCT_ROW, False, "內期商品"),
    ("k54", "K54", CONTRACT_ROW, False, "內期商品合約檔"),
    ("tickerlisting", "TICKERLISTING", FOREIGN_CONTRACT_ROW, False, "外期商品合約檔"),
    ("foreignproduct", "ForeignProduct", FOREIGN_PRODUCT_ROW, True, "外期商品"),
    ("exchange", "EXCHANGE", EXCHANGE_ROW, True, "外期交易所"),
]
DATA_CLASSES = [r for r in RECORDS if r[3]]
PLAIN_CLASSES = [r for r in RECORDS if not r[3]]


def record_class(module, name):
    return getattr(importlib.import_module(f"korvane.product.{module}"), name)


def ids(cases):
    return [case[1] for case in cases]


@pytest.mark.parametrize("module, name, row, _dc, doc", RECORDS, ids=ids(RECORDS))
def test_row_values_are_kept_as_the_same_objects(module, name, row, _dc, doc):
    cls = record_class(module, name)
    source = dict(row, extra_key=[1, 2])
    record = cls(source)
    assert list(cls.__annotations__) == list(row)
    for key in row:
        assert getattr(record, key) is source[key]
    assert not hasattr(record, "extra_key")
    assert cls.__doc__ == doc
    assert cls.__module__ == f"korvane.product.{module}"
    assert cls.__qualname__ == name
    assert cls.__bases__ == (object,)


@pytest.mark.parametrize("module, name, _row, _dc, _doc", RECORDS, ids=ids(RECORDS))
def test_constructor_declares_one_dict_argument(module, name, _row, _dc, _doc):
    cls = record_class(module, name)
    assert cls.__init__.__annotations__ == {"data": "dict"}
    assert str(inspect.signature(cls)) == "(data: 'dict')"


@pytest.mark.parametrize("module, name, row, _dc, _doc", RECORDS, ids=ids(RECORDS))
def test_keyword_and_positional_construction_agree(module, name, row, _dc, _doc):
    cls = record_class(module, name)
    by_position, by_keyword = cls(row), cls(data=row)
    assert [getattr(by_position, k) for k in row] == [getattr(by_keyword, k) for k in row]


@pytest.mark.parametrize("module, name, row, _dc, _doc", RECORDS, ids=ids(RECORDS))
@pytest.mark.parametrize("call", [
    lambda cls, row: cls(),
    lambda cls, row: cls(row, row),
    lambda cls, row: cls(row, data=row),
    lambda cls, row: cls(rows=row),
], ids=["no-argument", "two-rows", "data-twice", "unknown-keyword"])
def test_wrong_arguments_are_refused(module, name, row, _dc, _doc, call):
    with pytest.raises(TypeError):
        call(record_class(module, name), row)


@pytest.mark.parametrize("module, name, row, _dc, _doc", RECORDS, ids=ids(RECORDS))
@pytest.mark.parametrize("make, type_name", [
    (lambda row: collections.OrderedDict(row), "OrderedDict"),
    (lambda row: collections.defaultdict(str, row), "defaultdict"),
    (lambda row: None, "NoneType"),
    (lambda row: list(row.items()), "list"),
    (lambda row: type("RowDict", (dict,), {})(row), "RowDict"),
], ids=["ordered", "default", "none", "pairs", "subclass"])
def test_anything_but_an_exact_dict_is_refused_before_assignment(module, name, row, _dc, _doc, make, type_name):
    cls = record_class(module, name)
    seen = []

    class Watching(cls):
        def __setattr__(self, key, value):
            seen.append(key)
            super().__setattr__(key, value)

    with pytest.raises(TypeError) as refused:
        Watching(make(row))
    assert "data" in str(refused.value) and "dict" in str(refused.value) and type_name in str(refused.value)
    assert seen == []


@pytest.mark.parametrize("module, name, row, _dc, _doc", RECORDS, ids=ids(RECORDS))
def test_missing_key_stops_at_that_field(module, name, row, _dc, _doc):
    cls = record_class(module, name)
    keys = list(row)
    missing = keys[1]
    seen = []

    class Watching(cls):
        def __setattr__(self, key, value):
            seen.append(key)
            super().__setattr__(key, value)

    with pytest.raises(KeyError) as failed:
        Watching({k: v for k, v in row.items() if k != missing})
    assert failed.value.args == (missing,)
    assert seen == keys[:1]
    with pytest.raises(KeyError) as failed:
        cls({k: v for k, v in row.items() if k != missing})
    assert failed.value.args == (missing,)


def watching_setattr(seen):
    def __setattr__(self, key, value):
        seen.append(key)
        object.__setattr__(self, key, value)
    return __setattr__


def silent_init(seen):
    def __init__(self, data):
        seen.append("init")
    return __init__


# what the class itself is given, what a call then shows (from the row), whether its fields are set
REPLACEMENTS = [
    ("__setattr__", watching_setattr, list, True),
    ("__init__", silent_init, lambda row: ["init"], False),
]


@pytest.mark.parametrize("module, name, row, _dc, _doc", RECORDS, ids=ids(RECORDS))
@pytest.mark.parametrize("attribute, replacement, expected, filled", REPLACEMENTS, ids=[r[0] for r in REPLACEMENTS])
def test_what_the_class_itself_is_given_is_called_until_taken_back(module, name, row, _dc, _doc, attribute,
                                                                    replacement, expected, filled):
    cls = record_class(module, name)
    original = cls.__dict__.get(attribute)
    seen = []
    setattr(cls, attribute, replacement(seen))
    try:
        record = cls(row)
    finally:
        if original is None:
            delattr(cls, attribute)
        else:
            setattr(cls, attribute, original)
    assert seen == expected(row)
    assert all(hasattr(record, key) == filled for key in row)
    again = cls(row)
    assert seen == expected(row)
    assert [getattr(again, key) for key in row] == list(row.values())


@pytest.mark.parametrize("module, name, row, _dc, _doc", DATA_CLASSES, ids=ids(DATA_CLASSES))
def test_data_class_behaviour(module, name, row, _dc, _doc):
    cls = record_class(module, name)
    record = cls(row)
    assert dataclasses.is_dataclass(record)
    assert [f.name for f in dataclasses.fields(record)] == list(row)
    assert all(f.default is dataclasses.MISSING for f in dataclasses.fields(record))
    assert dataclasses.asdict(record) == row
    assert dataclasses.astuple(record) == tuple(row.values())
    assert record == cls(dict(row)) and record is not cls(dict(row))
    assert record != cls(dict(row, **{list(row)[0]: "OTHER"}))
    assert repr(record) == name + "(" + ", ".join(f"{k}={v!r}" for k, v in row.items()) + ")"
    with pytest.raises(TypeError):
        hash(record)
    with pytest.raises(TypeError):
        _ = record < record


@pytest.mark.parametrize("module, name, row, _dc, _doc", PLAIN_CLASSES, ids=ids(PLAIN_CLASSES))
def test_plain_class_behaviour(module, name, row, _dc, _doc):
    cls = record_class(module, name)
    record = cls(row)
    assert not dataclasses.is_dataclass(record)
    assert record != cls(row)
    assert len({record, cls(row)}) == 2
    assert repr(record).startswith(f"<korvane.product.{module}.{name} object at 0x")


@pytest.mark.parametrize("data_class, plain, row", [
    ("homeinstrument.HomeInstrument", "k56.K56", PRODUCT_ROW),
    ("homeseries.HomeSeries", "k54.K54", CONTRACT_ROW),
    ("overseasseries.OverseasSeries", "tickerlisting.TICKERLISTING", FOREIGN_CONTRACT_ROW),
])
def test_data_class_never_equals_its_plain_counterpart(data_class, plain, row):
    first, second = (record_class(*path.split(".")) for path in (data_class, plain))
    assert first(row) != second(row) and second(row) != first(row)
    assert first.__annotations__ == second.__annotations__


@pytest.mark.parametrize("module, row, expected", [
    ("homeinstrument.HomeInstrument", PRODUCT_ROW,
     "HomeInstrument(kind_id='TXF', name='臺指', stock_id='', subtype='I', contract_size=200, "
     "strike_price_decimal_locator=0)"),
    ("homeseries.HomeSeries", CONTRACT_ROW,
     "HomeSeries(prod_id='TXFG5', month='202507', cp=None, stikeprice=0, maxprice=24200, minprice=19700, "
     "premium=22000)"),
    ("overseasseries.OverseasSeries", FOREIGN_CONTRACT_ROW,
     "OverseasSeries(exchange='CME', symbol='ADO', type='O', monthyear='202507', strikeprice='1600.0000000', "
     "cp='C', lasttradedate='20250703')"),
])
def test_documented_representations(module, row, expected):
    assert repr(record_class(*module.split("."))(row)) == expected


def test_records_stay_mutable():
    record = record_class("homeinstrument", "HomeInstrument")(PRODUCT_ROW)
    record.name = "小臺指"
    record.note = "added"
    assert record.name == "小臺指" and record.note == "added"
