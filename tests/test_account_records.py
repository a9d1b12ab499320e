"""Domestic and foreign account records read from positional answer rows, and their replies."""
import collections
import collections.abc
import copy
import dataclasses
import inspect
import os
import pickle
import subprocess
import sys
import types

import pytest

from korvane.account import homerecs, overseasrecs
from korvane.core.common import Common
from sim.ledger import (domestic_margin_row, domestic_position_row, domestic_unliquidation_row, foreign_margin_row,
                        foreign_position_row, foreign_unliquidation_row, row_of)

# Field names in declaration order, and each field's kind: I int, F float, T text, D formed by the record.
LAYOUTS = {
    "DMargin": (homerecs, "total_count current_count network_id company actno account_date currency exrate lctdab "
                "ltdab dwamt osprtlos prtlos optosprtlos optprtlos tpremium orignfee ctaxamt ordpremium ctdab "
                "ordiamt iamt mamt ordcexcess bpremium spremium optequity inirate matrate liquidation_ratio "
                "twdoptequity twdinirate twdordexcess securities_payment_amount tmp1prices optrate update_date "
                "update_time securities_valuation excerciseprice transaction_total_quota excess_margin "
                "data_source_type night_session_closing_ctdab night_session_optrate night_session_optequity "
                "night_session_iamt night_session_mamt",
                "IITTTTT" + "F" * 24 + "TFFFFTTTFFFT" + "F" * 5),
    "DPosition": (homerecs, "total_count current_count network_id company actno currency product month call_put "
                  "strike_price ot_qty_b ot_qty_s noworder_qty_b noworder_qty_s nowmatch_qty_b nowmatch_qty_s "
                  "today_close_position current_buy_open_position current_sell_open_position combined_buy_balance "
                  "combined_sell_balance open_buy_position_average_cost open_sell_position_average_cost buyer_IAMT "
                  "seller_IAMT buyer_MAMT seller_MAMT product_base_number reference_realPrice close_position_pnl "
                  "product_name buy_spread_points sell_spread_points floating_pnl data_source_type productkind "
                  "productid",
                  "IITTTTTTTF" + "I" * 9 + "F" * 8 + "IFFTFFFTDD"),
    "DUnliquidation": (homerecs, "total_count current_count network_id company actno productid bs totalotqty "
                       "avgmatchprice realprice reftotalpl ctaxamt commission_fee net_profit_loss "
                       "leg1_product_category leg1_product_date leg1_strike_price leg1_call_put leg1_buy_sell "
                       "leg1_average_price leg2_product_category leg2_product_date leg2_strike_price leg2_call_put "
                       "leg2_buy_sell leg2_average_price product_name leg1_productid leg2_productid multiname "
                       "data_source_type",
                       "IITTTTTIFFFFFFTTTTTFTTTTTFTTTTT"),
    "FMargin": (overseasrecs, "total_count current_count web_code web_serial currency previous_day_balance "
                "commission exchange_rate futures_tax deposit_withdrawal_amount close_pnl unrealized_pnl "
                "buy_option_market_value sell_option_market_value order_withholding_premium "
                "today_premium_income_expense net_value original_margin maintenance_margin available_balance "
                "order_available_margin today_order_margin performance_pnl variable_premium marking_time "
                "additional_payment yesterday_unrealized_pnl today_intraday_unrealized_pnl "
                "sell_vertical_spread_market_value strike_payment today_balance account_total_market_value "
                "full_original_margin total_market_value_risk risk_coefficient maintenance_rate company_type "
                "account group trader",
                "IITTT" + "F" * 19 + "T" + "F" * 11 + "TTTT"),
    "FUnliquidation": (overseasrecs, "total_count current_count company_type client_account exchange "
                       "buy_sell_type_1 trade_type_1 product_code_1 product_year_month_1 strike_price_1 "
                       "buy_sell_option_1 open_interest_1 settlement_price_1 spot_price_1 unrealized_pnl_1 "
                       "initial_margin_1 maintenance_margin_1 currency_1 deal_price_1 broker_code "
                       "unrealized_pnl_ntd_1 commission_1 business_tax_1 net_open_interest_pnl_1 "
                       "net_open_interest_pnl_ntd_1 group trader abbreviation backend_pricebase display_pricebase",
                       "IITTTTTTTFTIFFFFFTFTFFFFFTTTTT"),
    "FPosition": (overseasrecs, "total_count current_count web_code web_serial company_type client_account exchange "
                  "trade_type product_code product_year_month strike_price buy_sell_option net_buy net_sell "
                  "buyer_position seller_position buyer_transaction seller_transaction buyer_order seller_order "
                  "delivery_date currency average_deal_price instant_price unrealized_pnl close_volume close_pnl "
                  "group trader abbreviation price_base",
                  "IITTTTTTTTFT" + "I" * 8 + "TTFFFIFTTTT"),
}
ROWS = {
    "DMargin": domestic_margin_row, "DPosition": domestic_position_row,
    "DUnliquidation": domestic_unliquidation_row, "FMargin": foreign_margin_row,
    "FPosition": foreign_position_row, "FUnliquidation": foreign_unliquidation_row,
}
# Records that take only a dict itself; the others read any mapping.
DICT_ONLY = {"DPosition", "FMargin", "FUnliquidation", "FPosition"}
RECORDS = sorted(LAYOUTS)
TYPE_TEXT = {"I": "int", "F": "float", "T": "str", "D": "str"}


def record_class(name):
    return getattr(LAYOUTS[name][0], name)


def layout(name):
    return list(zip(LAYOUTS[name][1].split(), LAYOUTS[name][2], strict=True))


def tag_count(name):
    return sum(kind != "D" for _, kind in layout(name))


def numbered_row(name):
    """A row whose key i holds a number text of its own, so a misplaced field shows."""
    return row_of([str(100 + i) for i in range(tag_count(name))] + ["spare"])


@pytest.mark.parametrize("name", RECORDS)
def test_declared_fields_in_order_with_type_texts(name):
    cls = record_class(name)
    assert [(f.name, f.type) for f in dataclasses.fields(cls)] == [(n, TYPE_TEXT[k]) for n, k in layout(name)]
    assert cls.__annotations__ == {n: TYPE_TEXT[k] for n, k in layout(name)}


@pytest.mark.parametrize("name", RECORDS)
def test_field_i_comes_from_key_i_converted_by_its_type(name, monkeypatch):
    if name == "DPosition":  # numbers in place of product and month make no contract
        monkeypatch.setattr(homerecs, "Common", ContractIds(("kind", "id")))
    record = record_class(name)(numbered_row(name))
    for i, (field, kind) in enumerate(layout(name)):
        if kind == "D":
            continue
        value = getattr(record, field)
        expected = {"I": 100 + i, "F": float(100 + i), "T": str(100 + i)}[kind]
        assert (field, value, type(value)) == (field, expected, type(expected))


@pytest.mark.parametrize("name", RECORDS)
def test_sample_answer_rows_build_records(name):
    record = record_class(name)(ROWS[name]())
    assert record.total_count == 1 and record.current_count == 1
    assert repr(record).startswith(f"{name}(total_count=1, current_count=1, ")


@pytest.mark.parametrize("name, key, field", [
    ("DMargin", "TAG31", "twdinirate"), ("DMargin", "TAG36", "update_date"),
    ("DUnliquidation", "TAG16", "leg1_strike_price"), ("FMargin", "TAG2", "web_code"),
    ("FPosition", "TAG11", "buy_sell_option"), ("FUnliquidation", "TAG2", "company_type"),
    ("DPosition", "TAG30", "product_name"),
])
@pytest.mark.parametrize("held", ["1118.1", 20250619, 0, None], ids=repr)
def test_text_fields_keep_the_value_as_received(name, key, field, held):
    row = ROWS[name]()
    row[key] = held
    assert getattr(record_class(name)(row), field) is held


@pytest.mark.parametrize("name", sorted(set(RECORDS) - {"DPosition"}))
def test_common_conversions_decide_numbers(name, monkeypatch):
    seen = []

    class Recording:
        @staticmethod
        def parse_number(value):
            seen.append(("n", value))
            return ("number", value)

        @staticmethod
        def parse_float(value):
            seen.append(("f", value))
            return ("float", value)

    monkeypatch.setattr(LAYOUTS[name][0], "Common", Recording)
    row = numbered_row(name)
    record = record_class(name)(row)
    numbers = [(i, kind) for i, (_, kind) in enumerate(layout(name)) if kind in "IF"]
    assert seen == [("n" if kind == "I" else "f", row[f"TAG{i}"]) for i, kind in numbers]
    first_float = next(i for i, kind in numbers if kind == "F")
    assert getattr(record, layout(name)[first_float][0]) == ("float", row[f"TAG{first_float}"])


@pytest.mark.parametrize("reader, key, field", [("parse_number", "TAG0", "total_count"),
                                               ("parse_float", "TAG7", "exrate")])
def test_a_reader_replaced_on_common_itself_is_used(reader, key, field, monkeypatch):
    monkeypatch.setattr(Common, reader, staticmethod(lambda value: ("replaced", value)))
    row = domestic_margin_row()
    assert getattr(homerecs.DMargin(row), field) == ("replaced", row[key])


def test_readers_replaced_on_common_before_the_first_record_are_used():
    # A fresh interpreter, so no record has been made before the readers are replaced.
    out = subprocess.run([sys.executable, "-c",
        "from korvane.account import homerecs, overseasrecs\n"
        "from korvane.core.common import Common\n"
        "from sim.ledger import domestic_margin_row, domestic_position_row, foreign_margin_row\n"
        "Common.parse_number = staticmethod(lambda value: 'number')\n"
        "Common.parse_float = staticmethod(lambda value: 'float')\n"
        "Common.get_productid = staticmethod(lambda *args: ('kind', 'id'))\n"
        "margin = homerecs.DMargin(domestic_margin_row())\n"
        "foreign = overseasrecs.FMargin(foreign_margin_row())\n"
        "position = homerecs.DPosition(domestic_position_row())\n"
        "print(margin.total_count, margin.exrate, foreign.total_count, foreign.previous_day_balance,\n"
        "      position.productkind, position.productid)"],
        capture_output=True, text=True, timeout=60, env=dict(os.environ), check=True,
        cwd=os.path.dirname(os.path.abspath(__file__))).stdout
    assert out.split() == ["number", "float", "number", "float", "kind", "id"]


@pytest.mark.parametrize("name, key, value, error", [
    ("DMargin", "TAG0", "abc", ValueError),
    ("DMargin", "TAG7", "1,000", ValueError),
    ("DUnliquidation", "TAG7", "1.5", ValueError),
    ("FPosition", "TAG12", "x", ValueError),
    ("FMargin", "TAG5", [], TypeError),
])
def test_a_value_common_refuses_fails_the_record(name, key, value, error):
    row = ROWS[name]()
    row[key] = value
    with pytest.raises(error):
        record_class(name)(row)


@pytest.mark.parametrize("key, value, expected", [
    ("TAG0", "32", 32), ("TAG9", "0", 0.0), ("TAG10", 3.9, 3), ("TAG10", -3.9, -3), ("TAG9", 5, 5.0),
    ("TAG27", " 40000 ", 40000), ("TAG28", "1e3", 1000.0),
])
def test_position_converts_with_int_and_float(key, value, expected):
    row = domestic_position_row()
    row[key] = value
    field = layout("DPosition")[int(key[3:])][0]
    converted = getattr(homerecs.DPosition(row), field)
    assert (converted, type(converted)) == (expected, type(expected))


@pytest.mark.parametrize("key, value, error", [
    ("TAG10", "1.5", ValueError), ("TAG10", "", ValueError), ("TAG0", "one", ValueError),
    ("TAG9", "", ValueError), ("TAG27", None, TypeError), ("TAG19", None, TypeError),
])
def test_position_refuses_what_int_and_float_refuse(key, value, error):
    row = domestic_position_row()
    row[key] = value
    with pytest.raises(error):
        homerecs.DPosition(row)


class Text(str):
    def __int__(self):
        return 7

    def __float__(self):
        return 7.5


# Plain digits and decimals, the other forms int() and float() take, and texts where a reader
# of plain decimals alone would overflow, round, lose a sign or accept too much.
HOST_TEXTS = ["0", "-0", "007", "-12", "+5", "1_000", " 3", "3 ", "\u0663", "999999999999999999",
              "-99999999999999999", "1234567890123456789", "99999999999999999999", "0.1", "-0.0", ".5", "5.",
              "123456789012345", "1234567890123456", "9007199254740993", "0.30000000000000004", "21730.0000",
              "1e3", "nan", "-inf", "1.2.3", "-", ".", "", "12a", "--5", Text("5"), Text("5.5")]


@pytest.mark.parametrize("value", HOST_TEXTS, ids=repr)
@pytest.mark.parametrize("key, host", [("TAG10", int), ("TAG19", float)], ids=["int", "float"])
def test_position_numbers_are_what_int_and_float_make_of_them(key, host, value):
    row = domestic_position_row()
    row[key] = value
    try:
        expected = host(value)
    except ValueError as error:
        with pytest.raises(ValueError) as raised:
            homerecs.DPosition(row)
        assert str(raised.value) == str(error)
        return
    got = getattr(homerecs.DPosition(row), layout("DPosition")[int(key[3:])][0])
    assert (type(got), repr(got)) == (type(expected), repr(expected))


@pytest.mark.parametrize("name, removed, missing", [
    ("DMargin", ["TAG47"], "TAG47"), ("DMargin", ["TAG40", "TAG8"], "TAG8"),
    ("DPosition", ["TAG34"], "TAG34"), ("DUnliquidation", ["TAG30"], "TAG30"),
    ("FMargin", ["TAG37"], "TAG37"), ("FMargin", ["TAG7", "TAG5"], "TAG5"),
    ("FPosition", ["TAG30"], "TAG30"), ("FUnliquidation", ["TAG0"], "TAG0"),
])
def test_first_missing_key_in_declaration_order_fails(name, removed, missing):
    row = ROWS[name]()
    for key in removed:
        del row[key]
    with pytest.raises(KeyError) as raised:
        record_class(name)(row)
    assert raised.value.args == (missing,)


@pytest.mark.parametrize("name", RECORDS)
def test_keys_past_the_last_field_are_ignored(name):
    row = ROWS[name]()
    longer = dict(row, **{f"TAG{tag_count(name) + i}": "extra" for i in range(3)})
    assert record_class(name)(longer) == record_class(name)(row)


class Key(str):
    pass


# Rows whose keys are not in field order, or not plain texts: each value still comes from its own key.
REORDERED = {
    "reversed": lambda row: dict(reversed(row.items())),
    "extra-key-inside": lambda row: {**dict(list(row.items())[:3]), "TAG99": "x", **dict(list(row.items())[3:])},
    "key-of-a-text-subclass": lambda row: {Key(k) if k == "TAG1" else k: v for k, v in row.items()},
    "first-key-moved-last": lambda row: {**dict(list(row.items())[1:]), "TAG0": row["TAG0"]},
}


@pytest.mark.parametrize("name", RECORDS)
@pytest.mark.parametrize("reorder", list(REORDERED))
def test_rows_with_keys_out_of_field_order(name, reorder):
    row = numbered_row(name) if name != "DPosition" else ROWS[name](total=7, current=3)
    assert record_class(name)(REORDERED[reorder](row)) == record_class(name)(row)


class ReadCountingMapping(collections.abc.Mapping):
    def __init__(self, row):
        self.row, self.reads = row, []

    def __getitem__(self, key):
        self.reads.append(key)
        return self.row[key]

    def __iter__(self):
        return iter(self.row)

    def __len__(self):
        return len(self.row)


@pytest.mark.parametrize("name", RECORDS)
@pytest.mark.parametrize("wrap", ["mapping", "ordereddict", "none", "list"])
def test_row_types_each_record_accepts(name, wrap):
    row = ROWS[name]()
    data = {"mapping": ReadCountingMapping(row), "ordereddict": collections.OrderedDict(row),
            "none": None, "list": list(row.values())}[wrap]
    cls = record_class(name)
    if name in DICT_ONLY:
        with pytest.raises(TypeError) as raised:
            cls(data)
        assert str(raised.value) == (f"Argument 'data' has incorrect type (expected dict, got "
                                     f"{type(data).__name__})")
        assert getattr(data, "reads", []) == []
    elif wrap in ("none", "list"):
        with pytest.raises(TypeError):
            cls(data)
    else:
        assert cls(data) == cls(row)


@pytest.mark.parametrize("name", RECORDS)
@pytest.mark.parametrize("call", [lambda cls, row: cls(), lambda cls, row: cls(row, row),
                                  lambda cls, row: cls(row=row)], ids=["none", "two", "keyword"])
def test_constructor_takes_exactly_data(name, call):
    with pytest.raises(TypeError):
        call(record_class(name), ROWS[name]())
    assert record_class(name)(data=ROWS[name]()) == record_class(name)(ROWS[name]())


@pytest.mark.parametrize("name", RECORDS)
def test_records_compare_by_value_have_no_hash_and_stay_writable(name):
    cls = record_class(name)
    first, second = cls(ROWS[name]()), cls(ROWS[name]())
    assert first == second and first != types.SimpleNamespace(**dataclasses.asdict(first))
    with pytest.raises(TypeError):
        {first}
    second.total_count = 2
    assert first != second
    assert list(dataclasses.asdict(first)) == [n for n, _ in layout(name)]


@pytest.mark.parametrize("name", RECORDS)
def test_records_survive_copy_and_pickle_and_declare_their_constructor(name):
    cls = record_class(name)
    record = cls(ROWS[name]())
    for copied in (copy.copy(record), copy.deepcopy(record), pickle.loads(pickle.dumps(record))):
        assert type(copied) is cls and copied == record and copied is not record
    assert str(inspect.signature(cls)) == f"(data: '{'dict' if name in DICT_ONLY else 'object'}')"


class ContractIds:
    def __init__(self, answer):
        self.answer, self.calls = answer, []

    def get_productid(self, *args):
        self.calls.append(args)
        return self.answer


# Where the conversion is replaced: the module's Common, or the reader on the shared Common itself.
@pytest.mark.parametrize("replace", [lambda m, ids: m.setattr(homerecs, "Common", ids),
                                     lambda m, ids: m.setattr(Common, "get_productid",
                                                              staticmethod(ids.get_productid))],
                         ids=["module-common", "common-reader"])
def test_position_asks_common_for_its_contract_with_its_own_fields(monkeypatch, replace):
    ids = ContractIds(["7", "TXO21000G5"])
    replace(monkeypatch, ids)
    record = homerecs.DPosition(domestic_position_row(product="TXO", month="202507", call_put="C", strike="21000"))
    assert ids.calls == [("TXO", "", "202507", "", "C", "", 21000.0, "", "", "")]
    assert (record.productkind, record.productid) == ("7", "TXO21000G5")
    assert repr(record).endswith("data_source_type='RT', productkind='7', productid='TXO21000G5')")


def test_position_contract_from_the_shared_conversions():
    row = domestic_position_row(product="NY1", month="202507")
    row["TAG35"], row["TAG36"] = "kind-in-row", "id-in-row"
    record = homerecs.DPosition(row)
    assert (record.productkind, record.productid) == Common.get_productid("NY1", "", "202507", "", "", "", 0.0,
                                                                          "", "", "") == ("1", "NY1G5")


# Futures and options, a call/put mark that is no text, and fields the shared conversion refuses.
CONTRACTS = [("NY1", "202507", "", "0"), ("TXO", "202507", "C", "21000"), ("TXO", "202512", "p", "21000.5"),
             ("TXF", "202501", None, "0"), ("TXO", "202507", "C", "0"), ("TXF", "2025", "", "0"),
             ("TXF", "202513", "", "0"), (5, "202507", "", "0"), ("TXO", "202507", "X", "100"),
             ("TXO", "202507", 3, "100")]


@pytest.mark.parametrize("product, month, call_put, strike", CONTRACTS)
def test_position_contract_is_what_common_answers_for_its_fields(product, month, call_put, strike):
    row = domestic_position_row(product=product, month=month, call_put=call_put, strike=strike)
    try:
        expected = Common.get_productid(product, "", month, "", call_put, "", float(strike), "", "", "")
    except Exception as error:
        with pytest.raises(type(error)) as raised:
            homerecs.DPosition(row)
        assert str(raised.value) == str(error)
        return
    record = homerecs.DPosition(row)
    assert (record.productkind, record.productid) == expected


@pytest.mark.parametrize("answer, error", [(("1",), ValueError), (("1", "A", "B"), ValueError), (5, TypeError)])
def test_position_contract_answer_must_be_a_pair(monkeypatch, answer, error):
    monkeypatch.setattr(homerecs, "Common", ContractIds(answer))
    with pytest.raises(error):
        homerecs.DPosition(domestic_position_row())


REPLIES = [
    (homerecs, "DMarginResponse", "DMargin", "\n    保證金查詢回覆物件\n    "),
    (homerecs, "DPositionResponse", "List[DPosition]", "\n    即時部位查詢回覆物件\n    "),
    (homerecs, "DUnliquidationResponse", "List[DUnliquidation]", "\n    未平倉查詢回覆物件\n    "),
    (overseasrecs, "FMarginResponse", "FMargin", "\n    保證金查詢回覆物件\n    "),
    (overseasrecs, "FPositionResponse", "List[FPosition]", "\n    即時部位查詢回覆物件\n    "),
    (overseasrecs, "FUnliquidationResponse", "List[FUnliquidation]", "\n    未平倉查詢回覆物件\n    "),
]


@pytest.mark.parametrize("module, name, data_type, doc", REPLIES, ids=[r[1] for r in REPLIES])
def test_reply_records(module, name, data_type, doc):
    cls = getattr(module, name)
    assert cls.__annotations__ == {"ok": "bool", "error": "str", "data": data_type}
    assert cls.__doc__ == doc
    reply = cls(ok=False, error="x", data=None)
    assert reply == cls(False, "x", None) and repr(reply) == f"{name}(ok=False, error='x', data=None)"
    assert cls(True, "", []).data == []
    assert dataclasses.replace(reply, ok=True) == cls(True, "x", None)
    assert pickle.loads(pickle.dumps(reply)) == reply and copy.deepcopy(reply) == reply
    assert str(inspect.signature(cls)) == f"(ok: 'bool', error: 'str', data: '{data_type}') -> None"
    with pytest.raises(TypeError):
        cls(True, "")
    with pytest.raises(TypeError):
        {reply}


def test_plain_reply_has_no_data():
    assert homerecs.Response(True, "") == homerecs.Response(ok=True, error="")
    assert homerecs.Response.__annotations__ == {"ok": "bool", "error": "str"}
    assert homerecs.Response.__doc__ == "\n    回覆物件\n    "
    for call in (lambda: homerecs.Response(True, "", None), lambda: homerecs.Response(True, "", data=None)):
        with pytest.raises(TypeError):
            call()


@pytest.mark.parametrize("name, doc", [
    ("DMargin", "\n    內期保證金物件\n    "), ("DPosition", "\n    內期即時部位物件\n    "),
    ("DUnliquidation", "\n    內期未平倉物件\n    "), ("FMargin", " 外期保證金物件"),
    ("FPosition", " 外期即時部位物件"), ("FUnliquidation", " 外期未平倉物件"),
])
def test_record_help_texts(name, doc):
    assert record_class(name).__doc__ == doc


def test_modules_bring_their_imports():
    assert homerecs.__doc__ == "內期帳務物件"
    for module in (homerecs, overseasrecs):
        assert module.Common is Common
        assert module.dataclass is dataclasses.dataclass
        assert module.List is __import__("typing").List
