"""The domestic quote records: built from one list of field texts in wire order, typed, and
behaving as data classes; their reply records and the history-bar records."""
import dataclasses
import gc
import weakref

import pytest

from korvane.quote import homerecs
from sim.homefeed import before_trade, book, high_low, index, open_price, settle, trade

BOOK_FIELDS = (["commodityid"] + [f"bp{i}" for i in range(1, 6)] + [f"bq{i}" for i in range(1, 6)]
               + [f"sp{i}" for i in range(1, 6)] + [f"sq{i}" for i in range(1, 6)])
TRADE_FIELDS = ["commodityid", "infotime", "matchprice", "matchquantity", "matchtotalqty", "matchbuycnt",
                "matchsellcnt", "matchtime", "matchpricedata", "matchqtydata"]
SETTLE_FIELDS = ["commodityid", "period_high_price", "period_low_price", "daily_high_price", "daily_low_price",
                 "open_price", "last_bid_price", "last_ask_price", "close_price", "total_bid_orders",
                 "total_bid_volume", "total_ask_orders", "total_ask_volume", "total_trades", "total_trade_volume",
                 "merged_bid_orders", "merged_bid_volume", "merged_ask_orders", "merged_ask_volume", "merged_volume",
                 "settlement_price", "open_interest", "block_trade_volume"]

RECORDS = [
    ("DTickDataTrade", trade("TXFA4"), TRADE_FIELDS),
    ("DTickDataBeforeTrade", before_trade("TXFA4"), TRADE_FIELDS[:8]),
    ("DTickDataHighLow", high_low("TXFA4"), ["commodityid", "showtime", "dayhighprice", "daylowprice"]),
    ("DTickDataOpen", open_price("TXFA4"), ["commodityid", "opentime", "openprice", "openquantity"]),
    ("DIndexData", index("TAIEX"), ["index_kind", "index_time", "index_value"]),
    ("DTickDataBidOffer", book("TXFA4"), BOOK_FIELDS),
    ("DTickDataBeforeBidOffer", book("TXFA4"), BOOK_FIELDS),
    ("DTickDataSettle", settle("TXFA4"), SETTLE_FIELDS),
]


@pytest.mark.parametrize("name, detail, fields", RECORDS, ids=[r[0] for r in RECORDS])
def test_record_fields_types_and_data_class_behaviour(name, detail, fields):
    record_type = getattr(homerecs, name)
    record = record_type(detail.split("@"))

    assert [f.name for f in dataclasses.fields(record)] == fields
    values = dataclasses.asdict(record)
    assert list(values) == fields
    for field, value in values.items():
        if field in ("commodityid", "index_kind") or field.endswith("time"):
            assert isinstance(value, str), field
        elif field.endswith("data"):
            assert isinstance(value, list), field
        elif "price" in field or field.startswith(("bp", "sp")) or field.endswith(("value", "highprice", "lowprice")):
            assert isinstance(value, float), field
        else:
            assert isinstance(value, int), field
    assert record and record == record_type(detail.split("@"))
    assert repr(record).startswith(f"{name}({fields[0]}=")
    assert dataclasses.replace(record, **{fields[0]: "OTHER"}) != record
    assert record_type(**values) == record


def test_trade_values_in_wire_order():
    record = homerecs.DTickDataTrade(
        "TXFA4@084500@17250.5@2@100@10@12@084500123@17250@1@17251.5@3".split("@"))
    assert (record.commodityid, record.infotime, record.matchprice, record.matchquantity, record.matchtotalqty,
            record.matchbuycnt, record.matchsellcnt, record.matchtime) == \
        ("TXFA4", "084500", 17250.5, 2, 100, 10, 12, "084500123")
    assert (record.matchpricedata, record.matchqtydata) == ([17250.0, 17251.5], [1, 3])
    # Each value is made once and kept: a later read hands back the same object.
    assert record.commodityid is record.commodityid and record.matchpricedata is record.matchpricedata


@pytest.mark.parametrize("name, fields, message", [
    ("DTickDataOpen", ["TXFA4", "0845", "17250"], "4 fields expected, 3 received"),
    ("DTickDataHighLow", ["TXFA4", "0845", "17300", "low"], "DTickDataHighLow.daylowprice: not a number"),
    ("DTickDataTrade", ["TXFA4", "0845", "1", "2", "3", "4", "5", "0845", "17250"], "pairs"),
    ("DIndexData", ["TAIEX", "0900", "1e999"], "not a number"),
], ids=["short", "bad-number", "unpaired-price", "overflow"])
def test_malformed_field_lists_are_refused(name, fields, message):
    with pytest.raises(ValueError, match=message):
        getattr(homerecs, name)(fields)


@pytest.mark.parametrize("build, error", [
    (lambda: homerecs.DIndexData(), TypeError),
    (lambda: homerecs.DIndexData(["TAIEX", "0900", "1"], index_kind="x"), TypeError),
    (lambda: homerecs.DIndexData(index_kind="TAIEX"), TypeError),
    (lambda: homerecs.DIndexData(["TAIEX", 900, "1"]), TypeError),
    (lambda: homerecs.DIndexData(None), TypeError),
], ids=["nothing", "list-and-keyword", "missing-keyword", "not-texts", "not-a-list"])
def test_constructor_misuse_raises(build, error):
    with pytest.raises(error):
        build()


def test_empty_number_fields_read_as_zero_and_fields_can_be_set_or_deleted():
    record = homerecs.DTickDataOpen(["TXFA4", "0845", "", " "])
    assert (record.openprice, record.openquantity) == (0.0, 0)
    record.openprice = 1.5
    assert record.openprice == 1.5
    del record.openprice
    with pytest.raises(AttributeError):
        record.openprice
    with pytest.raises(AttributeError):
        repr(record)


def test_records_in_a_cycle_are_collected():
    class Marker:
        pass
    marker = Marker()
    alive = weakref.ref(marker)
    record = homerecs.DIndexData(["TAIEX", "0900", "1"])
    record.index_time = [record, marker]
    del record, marker
    gc.collect()
    assert alive() is None


def test_filled_records_are_seen_by_the_collector_only_when_a_field_can_hold_another_object():
    # A record of texts and numbers stays out of the collector; one with list
    # fields is in it from the start, so a cycle through a list is collected.
    assert not gc.is_tracked(homerecs.DTickDataBidOffer(book("TXFA4").split("@")))
    class Marker:
        pass
    marker = Marker()
    alive = weakref.ref(marker)
    record = homerecs.DTickDataTrade(trade("TXFA4").split("@"))
    assert gc.is_tracked(record)
    record.matchpricedata.extend([record, marker])
    del record, marker
    gc.collect()
    assert alive() is None


def test_records_are_unhashable_like_data_classes():
    with pytest.raises(TypeError):
        hash(homerecs.DIndexData(["TAIEX", "0900", "1"]))


REPLIES = ["DTickDataTradeResponse", "DTickDataHighLowResponse", "DTickDataBeforeTradeResponse",
           "DTickDataOpenResponse", "DIndexDataResponse", "DTickDataBidOfferResponse",
           "DTickDataBeforeBidOfferResponse", "DTickDataSettleResponse", "BarDataResponse"]


@pytest.mark.parametrize("name", REPLIES)
def test_reply_records(name):
    reply_type = getattr(homerecs, name)
    assert dataclasses.is_dataclass(reply_type)
    assert [f.name for f in dataclasses.fields(reply_type)] == ["ok", "error", "data"]
    assert reply_type(ok=True, error="", data=1) == reply_type(True, "", 1)


def test_bar_data_is_built_empty_and_filled_field_by_field():
    bar = homerecs.BarData()
    assert [f.name for f in dataclasses.fields(bar)] == \
        ["productId", "productkind", "date", "time", "open", "high", "low", "close", "volume"]
    assert all(value is None for value in dataclasses.astuple(bar))
    bar.close = 1.5
    assert bar.close == 1.5


def test_records_copy_and_pickle():
    import copy
    import pickle
    record = homerecs.DTickDataTrade(trade("TXFA4").split("@"))
    record.matchquantity = 9
    for duplicate in (copy.copy(record), copy.deepcopy(record), pickle.loads(pickle.dumps(record))):
        assert duplicate == record and duplicate is not record
    assert copy.deepcopy(record).matchpricedata is not record.matchpricedata
