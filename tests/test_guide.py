"""The user's guide lists every record's fields as the record classes declare them."""
import importlib
import pathlib
import re
import typing

from fixtures.package import MODULES

GUIDE = pathlib.Path(__file__).resolve().parent.parent / "docs" / "guide.md"
# Classes whose annotations declare callbacks, not record fields: the guide's callback table.
SESSIONS = {"HomeFeed", "OverseasFeed", "EquityFeed", "HomeDesk", "HomeLedger", "OverseasLedger", "Korvane"}


def annotation_text(annotation):
    if isinstance(annotation, str):
        return annotation
    return "Any" if annotation is typing.Any else annotation.__name__


def declared_records():
    """{module: {record: "`field: type`, ..."}} of every record class the package defines."""
    found = {}
    for name in MODULES:
        for attr, cls in vars(importlib.import_module(name)).items():
            if not isinstance(cls, type) or cls.__module__ != name or cls.__qualname__ != attr or attr in SESSIONS:
                continue
            if vars(cls).get("__annotations__"):
                fields = vars(cls)["__annotations__"].items()
                found.setdefault(name, {})[attr] = ", ".join(f"`{f}: {annotation_text(t)}`" for f, t in fields)
    return found


def guide_records():
    listed, module = {}, None
    for line in GUIDE.read_text(encoding="utf-8").split("\n## Records\n", 1)[1].splitlines():
        if heading := re.fullmatch(r"### `(.+)`", line):
            module = heading[1]
        elif row := re.fullmatch(r"\| `(\w+)` \| (.+) \|", line):
            listed.setdefault(module, {})[row[1]] = row[2]
    return listed


def test_guide_lists_every_record_with_its_declared_fields():
    assert guide_records() == declared_records()
