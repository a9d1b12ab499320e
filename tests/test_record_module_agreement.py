"""A feed fills, straight from the wire, record types its records module made: a feed built from
another version of the field table than its records module is refused at import, naming both
modules and what to build, instead of writing past the records. Each case runs in a fresh
interpreter whose records module names, in a record's place, another of its types, as one built
from another table would."""
import dataclasses
import importlib
import pathlib
import subprocess
import sys

import pytest

from sim.tcp import PATIENCE

IMPORT_BESIDE = """
import importlib, sys, types
records = importlib.import_module({records!r})
other = types.ModuleType(records.__name__)
vars(other).update({{name: value for name, value in vars(records).items() if not name.startswith("__")}})
setattr(other, {record!r}, getattr(records, {substitute!r}))
sys.modules[records.__name__] = other
try:
    importlib.import_module({feed!r})
except ImportError as error:
    print(error)
else:
    print("imported")
"""

# feed, records module, record, the type put in its place (fewer fields, or as many named otherwise)
CASES = {
    "stock, fewer fields": ("korvane.quote.equityfeed", "korvane.quote.sdata", "TickData", "TickDataOpenClose"),
    "domestic, other names": ("korvane.quote.homefeed", "korvane.quote.homerecs", "DTickDataOpen",
                              "DTickDataHighLow"),
    "foreign, fewer fields": ("korvane.quote.overseasfeed", "korvane.quote.overseasrecs", "FTickDataBid",
                              "FTickDataTrade"),
}


def field_names(module, record):
    return [field.name for field in dataclasses.fields(getattr(importlib.import_module(module), record))]


def target(module):
    return "korvane_mod_" + module.removeprefix("korvane.").replace(".", "_")


@pytest.mark.parametrize("case", CASES)
def test_a_feed_beside_records_of_another_table_is_refused(case):
    feed, records, record, substitute = CASES[case]
    script = IMPORT_BESIDE.format(feed=feed, records=records, record=record, substitute=substitute)
    done = subprocess.run([sys.executable, "-c", script], cwd=pathlib.Path(__file__).parent, capture_output=True,
                          text=True, timeout=PATIENCE * 6)
    assert done.returncode == 0, done.stderr[-2000:]
    filled, made = field_names(records, record), field_names(records, substitute)
    first = next(i for i, (one, other) in enumerate(zip(filled, made)) if one != other)
    assert done.stdout == (
        f"{feed} and {records} were built from different field tables of {record} ({len(filled)} fields and "
        f"{len(made)}; field {first}: {filled[first]} and {made[first]}): build both again (make install, or "
        f"cmake --build build/wheel --target {target(feed)} {target(records)})\n")
