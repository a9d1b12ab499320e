"""The user's guide lists every record's fields as the record classes declare them, every
session's operations as they are called and declared, every callback and the error texts; and
the examples it points to run."""
import ast
import importlib
import importlib.util
import inspect
import pathlib
import re
import typing

from fixtures.package import MODULES
from sim.homedesk import HomeDeskSim
from sim.tcp import PATIENCE

ROOT = pathlib.Path(__file__).resolve().parent.parent
GUIDE = ROOT / "docs" / "guide.md"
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
            if fields := inspect.get_annotations(cls).items():
                found.setdefault(name, {})[attr] = ", ".join(f"`{f}: {annotation_text(t)}`" for f, t in fields)
    return found


def guide_section(title):
    return GUIDE.read_text(encoding="utf-8").split(f"\n## {title}\n", 1)[1].split("\n## ", 1)[0]


def guide_records():
    listed, module = {}, None
    for line in guide_section("Records").splitlines():
        if heading := re.fullmatch(r"### `(.+)`", line):
            module = heading[1]
        elif row := re.fullmatch(r"\| `(\w+)` \| (.+) \|", line):
            listed.setdefault(module, {})[row[1]] = row[2]
    return listed


def test_guide_lists_every_record_with_its_declared_fields():
    assert guide_records() == declared_records()


# The classes of the guide's operation tables, by their headings.
OPERATION_CLASSES = {"Korvane": "korvane.korvane", "HomeFeed": "korvane.quote.homefeed",
                     "OverseasFeed": "korvane.quote.overseasfeed", "EquityFeed": "korvane.quote.equityfeed",
                     "HomeDesk": "korvane.trade.homedesk", "HomeLedger": "korvane.account.homeledger",
                     "OverseasLedger": "korvane.account.overseasledger"}


def guide_operations():
    """{class: {operation: (parameters, result, purpose)}} as the guide's tables list them."""
    listed, cls = {}, None
    for line in guide_section("Operations").splitlines():
        if heading := re.fullmatch(r"### `(\w+)` .*", line):
            cls = heading[1]
        elif row := re.fullmatch(r"\| `(\w+)\((.*)\)` \| `(.+)` \| (.*) \|", line):
            listed.setdefault(cls, {})[row[1]] = (row[2], row[3].replace("\\|", "|"), row[4].strip())
    return listed


def stub_class(cls_name):
    """The class's definition in the shipped stubs."""
    path = ROOT / "stubs" / (OPERATION_CLASSES[cls_name].replace(".", "/") + ".pyi")
    return next(node for node in ast.parse(path.read_text(encoding="utf-8")).body
                if isinstance(node, ast.ClassDef) and node.name == cls_name)


def parameters_text(operation):
    shown = []
    for p in list(inspect.signature(operation).parameters.values())[1:]:
        prefix = "*" if p.kind is p.VAR_POSITIONAL else ""
        shown.append(prefix + p.name + ("" if p.default is p.empty else f"={p.default!r}"))
    return ", ".join(shown)


def declared_operations():
    """The same, from the classes: each operation's parameters, the result its shipped stub
    declares and the first line of its help."""
    declared = {}
    for cls_name, module in OPERATION_CLASSES.items():
        cls = getattr(importlib.import_module(module), cls_name)
        for node in stub_class(cls_name).body:
            if isinstance(node, ast.FunctionDef) and not node.name.startswith("_"):
                operation = getattr(cls, node.name)
                purpose = (operation.__doc__ or "").split("\n", 1)[0].strip()
                declared.setdefault(cls_name, {})[node.name] = (parameters_text(operation),
                                                                ast.unparse(node.returns), purpose)
    return declared


def test_guide_lists_every_operation_as_it_is_called_and_declared():
    assert guide_operations() == declared_operations()


def test_guide_gives_every_error_constant_its_text():
    from korvane.core.error import Error
    listed = dict(re.findall(r"^\| `(MSG\d+)` \| (.+) \|$", guide_section("Errors you will meet"), re.M))
    assert listed == {name: value for name, value in vars(Error).items() if name.startswith("MSG")}


# The sessions of the guide's callback table, by the facade's attributes.
SESSION_CLASSES = {"Korvane": "Korvane", "homefeed": "HomeFeed", "overseasfeed": "OverseasFeed",
                   "equityfeed": "EquityFeed", "homedesk": "HomeDesk", "homeledger": "HomeLedger",
                   "overseasledger": "OverseasLedger"}


def test_guide_gives_every_callback_what_the_stubs_say_it_is_called_with():
    """A connection event with nothing, on_error with a report (Any), a record callback with its record."""
    listed = {}
    rows = r"^\| ((?:`\w+`(?:, )?)+) \| ((?:`on_\w+`(?:, )?)+) \| (.+) \|$"
    for row in re.finditer(rows, guide_section("Callbacks"), re.M):
        record = re.match(r"`(\w+)`", row[3])
        called_with = "" if row[3] == "nothing" else record[1] if record else "Any"
        for session in re.findall(r"`(\w+)`", row[1]):
            listed |= {(session, name): called_with for name in re.findall(r"`(\w+)`", row[2])}
    listed |= {(session, "on_error"): "Any" for session in SESSION_CLASSES if session != "Korvane"}  # "every session"
    declared = {}
    for session, cls_name in SESSION_CLASSES.items():
        for node in stub_class(cls_name).body:
            if isinstance(node, ast.AnnAssign) and node.target.id.startswith("on_"):
                callable_type = re.fullmatch(r"Optional\[Callable\[\[(.*)\], None\]\]", ast.unparse(node.annotation))
                declared[(session, node.target.id)] = callable_type[1]
    assert listed == declared


def load_example(name):
    spec = importlib.util.spec_from_file_location(name, ROOT / "examples" / f"{name}.py")
    example = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(example)
    return example


def test_demo_runs_every_subsystem_without_a_report(monkeypatch, capsys):
    demo = load_example("quickstart")
    monkeypatch.setattr(demo, "WAIT_SECONDS", PATIENCE)
    assert demo.main() == 0
    shown = capsys.readouterr().out
    assert "login: LoginResponse(ok=True" in shown and "order fill: DMatchReply(" in shown
    assert "base64 characters, Verified OK" in shown  # SealKit's signature, checked by openssl
    assert "on_error" not in shown


def test_typed_example_subscribes_and_orders_once_connected(webapi, homefeed_sim, monkeypatch, capsys):
    example = load_example("typed_order")
    monkeypatch.setattr(example, "WAIT_SECONDS", PATIENCE)
    desk = HomeDeskSim(accept=True)
    webapi.point("homefeed", homefeed_sim.host, homefeed_sim.port)
    webapi.point("homedesk", desk.host, desk.port)
    try:
        assert example.main([webapi.url, webapi.userid, webapi.password, "none.p12", "", "1234567", "TXFG5",
                             "17250"]) == 0
    finally:
        desk.close()
    shown = capsys.readouterr().out
    assert "\nsubscribed\n" in shown and "order reply: DOrderReply(" in shown
