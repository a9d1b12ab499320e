"""A record's size stated in the docs or the benchmarks ("`TickData` (27 columns)", "FTickDataBid
(7 contract values + 20 levels)") is the number of fields the record has: a field added to a record
fails here, naming each count that no longer holds, until the text follows."""
import dataclasses
import importlib
import pathlib
import re

ROOT = pathlib.Path(__file__).resolve().parent.parent
TEXTS = ("README.md", "docs/*.md", "bench/*.py", "examples/*.py")
RECORD_MODULES = ("korvane.quote.sdata", "korvane.quote.homerecs", "korvane.quote.overseasrecs",
                  "korvane.trade.homerecs", "korvane.account.homerecs", "korvane.account.overseasrecs")

# A record's name, then in brackets one count or several joined by "and" or "+".
COUNT = r"(\d+) [a-z ]*?(?:fields|columns|values|levels)"
STATED = re.compile(rf"\b([A-Z]\w+)`? \(({COUNT}(?: (?:and|\+) {COUNT})*)\)")


def records():
    """Every record type of the record modules, by name, with its number of fields."""
    found = {}
    for name in RECORD_MODULES:
        for attribute, value in vars(importlib.import_module(name)).items():
            if isinstance(value, type) and dataclasses.is_dataclass(value):
                found[attribute] = len(dataclasses.fields(value))
    return found


def stated_counts():
    """(where, record, stated count) for every size stated of a record type."""
    sizes = records()
    for pattern in TEXTS:
        for path in sorted(ROOT.glob(pattern)):
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                for match in STATED.finditer(line):
                    if match[1] in sizes:
                        stated = sum(int(count) for count in re.findall(r"\d+", match[2]))
                        yield f"{path.relative_to(ROOT)}:{number}", match[1], stated


def test_stated_field_counts_hold():
    sizes = records()
    counts = list(stated_counts())
    assert counts, "no record size found: the pattern no longer matches how the texts state one"
    stale = [f"{where}: {record} stated as {stated} fields, has {sizes[record]}"
             for where, record, stated in counts if stated != sizes[record]]
    assert not stale, "\n".join(stale)
