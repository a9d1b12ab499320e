"""The bindings' sources keep the rule the exit design rests on (docs/architecture.md, "Calling into
Python"): at a call, an attribute of an object the program can reach (a session's own `self`
included: a program may subclass it or replace what it holds) is read and written through the
helpers (`attribute<>`, `attribute_or`, `set_attribute`), which run it parked, never through
nanobind's own accessor, which runs a property, `__getattr__` or a replaced value's finaliser
inside the library. nanobind's accessor stays in the code that runs while a module is imported;
the compiler already refuses it on a value the helpers answered (`Owned`). Likewise a pending error
is dropped through `drop_error`, never `PyErr_Clear`: an error the program's code raised holds, in
its traceback, frames whose locals are the program's, and letting it go runs their finalisers."""
import pathlib
import re

BINDINGS = pathlib.Path(__file__).resolve().parent.parent / "cpp" / "bindings"
ACCESSOR = re.compile(r"\.attr\(|\b(?:nb|nanobind)::(?:getattr|setattr|hasattr)\(")
ON_SELF = re.compile(r"\bself\.attr\(|\b(?:nb|nanobind)::(?:getattr|setattr|hasattr)\(\s*self\b")

# Files whose module set-up uses nanobind's accessor (on the module, the classes it defines, the
# standard library's modules it imports), and how often. A use added at a call goes through the
# helpers instead; one added to a module's set-up raises its count here.
AT_IMPORT = {
    "account/overseasledger.cpp": 2, "core/common.cpp": 6, "core/error.cpp": 1, "core/logger.cpp": 1,
    "core/tcpclient.cpp": 6, "core/tcpspec.cpp": 3, "core/webcaller.cpp": 1, "korvane/help.cpp": 1,
    "korvane/login.cpp": 1, "korvane/module.cpp": 5, "korvane/products.cpp": 1, "korvane/session_set.cpp": 4,
    "product/homeinstrument.cpp": 2, "product/homeseries.cpp": 2, "product/overseasseries.cpp": 2,
    "quote/history_bars.hpp": 1, "quote/homefeed/module.cpp": 3, "quote/overseasfeed/incoming.cpp": 4,
    "quote/push_dispatch.hpp": 6, "records/native_layout.hpp": 1, "records/native_record.hpp": 18,
    "records/records.hpp": 2, "records/row_records.hpp": 7, "runtime/gil_release.hpp": 2,
    "runtime/imports.cpp": 9, "runtime/method.cpp": 41, "runtime/module_setup.hpp": 1,
    "runtime/python_class.hpp": 3, "sealkit/sealengine.cpp": 10, "sealkit/sealkit.cpp": 4, "session/class.hpp": 4,
    "session/docs.cpp": 2, "trade/homedesk.cpp": 7, "trade/ordercodec/codec_state.hpp": 3,
    "trade/ordercodec/module.cpp": 7, "trade/ordercodec/order_messages.cpp": 1,
    "trade/ordercodec/record_defs.cpp": 2,
}


def code_lines(path):
    for number, line in enumerate(path.read_text().splitlines(), 1):
        yield number, line.split("//", 1)[0]


def sources():
    return sorted(p for p in BINDINGS.rglob("*") if p.suffix in (".cpp", ".hpp"))


def test_no_attribute_of_a_session_is_read_through_nanobinds_accessor():
    found = [f"{path.relative_to(BINDINGS)}:{number}" for path in sources()
             for number, code in code_lines(path) if ON_SELF.search(code)]
    assert found == []


def test_nanobinds_accessor_is_used_only_where_modules_are_set_up():
    counts = {}
    for path in sources():
        uses = sum(len(ACCESSOR.findall(code)) for _, code in code_lines(path))
        if uses:
            counts[str(path.relative_to(BINDINGS))] = uses
    assert counts == AT_IMPORT


def test_a_pending_error_is_dropped_through_the_helper():
    # The exposure check's own profile function is the exception: it runs inside the interpreter's
    # call of it and restores the error it found.
    found = [f"{path.relative_to(BINDINGS)}:{number}" for path in sources()
             if path.name != "exposure.cpp"
             for number, code in code_lines(path) if "PyErr_Clear(" in code]
    assert found == []
