"""The simulators and docs/protocol.md speak the codes and record fields of the feeds' own kinds
tables, as the compiled modules give them."""
import dataclasses
import pathlib

import pytest

from korvane.core.tcpclient import EquityFeedSpec
from korvane.quote import equityfeed, homefeed, homerecs, overseasfeed, overseasrecs, sdata
from sim import homefeed as home_sim
from sim import overseasfeed as foreign_sim


def test_the_domestic_simulator_answers_each_request_in_an_incoming_code_of_its_kind():
    heads = {name[:-len("_HEAD")]: codes for name, codes in vars(homefeed.Format).items() if name.endswith("_HEAD")}
    for name, codes in heads.items():
        assert home_sim.ANSWER_CODES[getattr(homefeed.Format, name)] in codes
    x_requests = [name for name in vars(homefeed.Format) if name.startswith("X") and name != "X010"]
    assert all(home_sim.ANSWER_CODES[x] == x for x in x_requests)


@pytest.mark.parametrize("make, constant", [
    (foreign_sim.trade, "TICKDATATRADE"), (foreign_sim.bid, "TICKDATABID"), (foreign_sim.offer, "TICKDATAOFFER"),
    (foreign_sim.implied, "TICKDATAIMPLIED"), (foreign_sim.high_low, "TICKDATAHIGHLOW"),
    (foreign_sim.open_close, "TICKDATAOPENCLOSE"), (foreign_sim.settle, "TICKDATASETTLE"),
])
def test_the_foreign_simulator_writes_each_record_under_its_kinds_code(make, constant):
    assert make().split(foreign_sim.SEP)[0] == getattr(overseasfeed.Format, constant)


def test_the_stock_request_codes_are_the_routed_package_codes():
    codes = {name: value for name, value in vars(EquityFeedSpec.TransCode).items() if not name.startswith("_")}
    assert codes == {name: getattr(equityfeed.Format, name) for name in codes}
    assert sorted(codes) == ["Data01", "Data06", "Data10", "Data12", "OTC_Data01", "OTC_Data06", "OTC_Data11",
                             "OTC_Data12"]


PROTOCOL = pathlib.Path(__file__).resolve().parent.parent / "docs" / "protocol.md"


def documented_tables(heading):
    """The rows of the tables of one section, each a list of its cells without quotes or backticks."""
    section = PROTOCOL.read_text(encoding="utf-8").split(f"\n## {heading}\n", 1)[1].split("\n## ", 1)[0]
    tables, rows = [], None
    for line in section.splitlines():
        if not line.startswith("|"):
            rows = None
            continue
        if rows is None:
            rows = []
            tables.append(rows)
            continue  # the heading row
        if set(line) <= set("|-"):
            continue
        rows.append([cell.strip().replace('"', "").replace("`", "") for cell in line.strip("|").split("|")])
    return tables


def test_the_protocol_documents_each_feeds_kinds_table():
    domestic, foreign, stock = documented_tables("Kind codes")
    assert domestic == [[record, request, x_request, " ".join(codes)]
                        for record, request, x_request, codes in homefeed._KINDS]
    assert foreign == [[name, value] for name, value in vars(overseasfeed.Format).items() if name.startswith("TICK")]
    assert stock == [[name, value] for name, value in vars(EquityFeedSpec.TransCode).items()
                     if not name.startswith("_")]


def field_list(fields):
    return ", ".join(f"{field.name}: {field.type.__name__}" for field in fields)


def test_the_protocol_documents_each_records_fields():
    domestic, foreign, stock = documented_tables("Record fields")
    assert domestic == [[record, field_list(dataclasses.fields(getattr(homerecs, record)))]
                        for record, *_ in homefeed._KINDS]
    ticks = [name for name in vars(overseasrecs) if name.startswith("FTickData") and not name.endswith("Response")]
    contract = field_list(dataclasses.fields(overseasrecs.FTickDataTrade)[:7])
    assert foreign == [["(every record, first)", contract]] + [
        [name, field_list(dataclasses.fields(getattr(overseasrecs, name))[7:])] for name in ticks]
    assert all(field_list(dataclasses.fields(getattr(overseasrecs, name))[:7]) == contract for name in ticks)
    records = [name for name in vars(sdata) if not name.startswith("_") and not name.endswith("Response")]
    assert stock == [[name, field_list(dataclasses.fields(getattr(sdata, name)))] for name in records]
