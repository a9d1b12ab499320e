"""A feed fills, straight from the wire, record types its records module made: a feed built from
another version of the field table than its records module is refused at import, naming both
modules and what to build, instead of writing past the records. Each case runs in a fresh
interpreter whose records module names, in a record's place, another of its types, as one built
from another table would."""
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

# feed, records module, record, the type put in its place, what the refusal says of their fields
CASES = {
    "stock, fewer fields": ("korvane.quote.equityfeed", "korvane.quote.sdata", "TickData", "TickDataOpenClose",
                            "27 fields and 7; field 1: match_time and open_price"),
    "domestic, other names": ("korvane.quote.homefeed", "korvane.quote.homerecs", "DTickDataOpen",
                              "DTickDataHighLow", "4 fields and 4; field 1: opentime and showtime"),
    "foreign, fewer fields": ("korvane.quote.overseasfeed", "korvane.quote.overseasrecs", "FTickDataBid",
                              "FTickDataTrade", "27 fields and 11; field 7:"),
}


@pytest.mark.parametrize("case", CASES)
def test_a_feed_beside_records_of_another_table_is_refused(case):
    feed, records, record, substitute, difference = CASES[case]
    script = IMPORT_BESIDE.format(feed=feed, records=records, record=record, substitute=substitute)
    done = subprocess.run([sys.executable, "-c", script], cwd=pathlib.Path(__file__).parent, capture_output=True,
                          text=True, timeout=PATIENCE * 6)
    assert done.returncode == 0, done.stderr[-2000:]
    target = lambda module: "korvane_mod_" + module.removeprefix("korvane.").replace(".", "_")
    assert done.stdout.startswith(f"{feed} and {records} were built from different field tables of {record} "
                                  f"({difference}")
    assert done.stdout.rstrip().endswith(f"--target {target(feed)} {target(records)})")
