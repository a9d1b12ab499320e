// Reading and writing JSON; see json_values.hpp.
#include "runtime/json_values.hpp"

#include <string_view>

#include "runtime/allocation.hpp"
#include "runtime/gil_release.hpp"
#include "runtime/names.hpp"
#include "runtime/pyops.hpp"

namespace korvane::bind {

namespace {

// What the interpreter's json lends: the C scanner json.loads reads with, and
// json.loads itself for the texts the scanner does not read whole; the C
// encoder json.dumps uses, with the arguments JSONEncoder().iterencode(value,
// _one_shot=True) gives it. Held for the life of the process: nothing here may
// be released after the interpreter ends.
struct InterpreterJson {
    PyObject* loads;
    PyObject* scan_once;     // a default JSONDecoder's scan_once, or null where the interpreter has no C scanner
    PyObject* dumps;         // called itself only where the interpreter has no C encoder
    PyObject* make_encoder;  // json.encoder.c_make_encoder, or None
    PyObject* default_;      // JSONEncoder().default: raises the interpreter's TypeError
    PyObject* encode_string;
    PyObject* key_separator;
    PyObject* item_separator;
};

InterpreterJson* g_json = nullptr;

nb::object imported(const char* name) {
    PyObject* module = run_or_park([name] { return PyImport_ImportModule(name); });
    if (!module) throw nb::python_error();
    return nb::steal(module);
}

Owned made(nb::handle cls) {
    PyObject* instance = run_or_park([&] { return PyObject_CallNoArgs(cls.ptr()); });
    if (!instance) throw nb::python_error();
    return nb::steal(instance);
}

// Looked up at first use, under the GIL. The import runs the modules' code, and
// may let the GIL go: a second thread may look up meanwhile, the first stored wins.
const InterpreterJson& interpreter_json() {
    if (g_json) return *g_json;
    nb::object encoder_module = imported("json.encoder");
    nb::object decoder_module = imported("json.decoder");
    nb::object scanner_module = imported("json.scanner");
    nb::object json = imported("json");
    Owned encoder = made(attribute<"JSONEncoder">(encoder_module));
    Owned scan_once;
    if (!attribute<"c_make_scanner">(scanner_module).is_none())
        scan_once = attribute<"scan_once">(made(attribute<"JSONDecoder">(decoder_module)));
    if (g_json) return *g_json;
    auto held = [](Owned value) { return value.release().ptr(); };
    g_json = new InterpreterJson{
        held(attribute<"loads">(json)),
        held(std::move(scan_once)),
        held(attribute<"dumps">(json)),
        held(attribute<"c_make_encoder">(encoder_module)),
        held(attribute<"default">(encoder)),
        held(attribute<"encode_basestring_ascii">(encoder_module)),
        held(attribute<"key_separator">(encoder)),
        held(attribute<"item_separator">(encoder)),
    };
    return *g_json;
}

// As json's detect_encoding: bytes read as UTF-8 have no byte order mark, and
// no NUL in the first two bytes of a text of two, or of four and more, bytes
// (UTF-32's big-endian mark starts with one).
bool detected_as_utf8(std::string_view bytes) {
    for (std::string_view mark : {"\xFE\xFF", "\xFF\xFE", "\xEF\xBB\xBF"})
        if (bytes.starts_with(mark)) return false;
    if (bytes.size() == 2 || bytes.size() >= 4) return bytes[0] != 0 && bytes[1] != 0;
    return true;
}

// The str json.loads scans, or null: a text that is no exact str or bytes, a
// str with a byte order mark (json.loads refuses it), bytes of another
// encoding, or bytes that do not decode; json.loads answers those itself.
nb::object scannable_text(nb::handle value) {
    if (PyUnicode_CheckExact(value.ptr())) {
        if (PyUnicode_GET_LENGTH(value.ptr()) > 0 && PyUnicode_READ_CHAR(value.ptr(), 0) == 0xFEFF) return {};
        return nb::borrow(value);
    }
    if (!PyBytes_CheckExact(value.ptr())) return {};
    std::string_view bytes(PyBytes_AS_STRING(value.ptr()), std::size_t(PyBytes_GET_SIZE(value.ptr())));
    if (!detected_as_utf8(bytes)) return {};
    PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), Py_ssize_t(bytes.size()), "surrogatepass");
    if (!text) {
        korvane::bind::drop_error();
        return {};
    }
    return nb::steal(text);
}

// The index of the first character from `at` on that is not JSON whitespace.
Py_ssize_t past_whitespace(nb::handle text, Py_ssize_t at) {
    const int kind = PyUnicode_KIND(text.ptr());
    const void* data = PyUnicode_DATA(text.ptr());
    const Py_ssize_t length = PyUnicode_GET_LENGTH(text.ptr());
    for (; at < length; ++at) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, at);
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    }
    return at;
}

// The value json.loads reads from `text`, scanned as it does, or null (no
// Python error set) when the scanner stops at an error or before the end: the
// error only json.loads words exactly. The scanner raises the interpreter's
// JSONDecodeError, a Python class, hence run_or_park.
nb::object scanned_whole(PyObject* scan_once, nb::handle text) {
    PyObject* start = PyLong_FromSsize_t(past_whitespace(text, 0));
    if (!start) throw nb::python_error();
    nb::object start_index = nb::steal(start);
    PyObject* args[] = {nullptr, text.ptr(), start};
    PyObject* result = run_or_park(
        [&] { return PyObject_Vectorcall(scan_once, args + 1, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr); });
    if (!result) {
        korvane::bind::drop_error();
        return {};
    }
    nb::object value_and_end = nb::steal(result);
    const Py_ssize_t end = PyLong_AsSsize_t(PyTuple_GET_ITEM(result, 1));
    if (end < 0 || past_whitespace(text, end) != PyUnicode_GET_LENGTH(text.ptr())) {
        korvane::bind::drop_error();
        return {};
    }
    return nb::borrow(PyTuple_GET_ITEM(result, 0));
}

}  // namespace

nb::object json_loads(nb::handle value) {
    const InterpreterJson& json = interpreter_json();
    if (json.scan_once) {
        nb::object text = scannable_text(value);
        if (text.is_valid()) {
            nb::object read = scanned_whole(json.scan_once, text);
            if (read.is_valid()) return read;
        }
    }
    // The interpreter's json makes plain values, handed to the caller.
    return call_or_park(nb::handle(json.loads), value).object();
}

nb::object json_dumps(nb::handle value) {
    const InterpreterJson& json = interpreter_json();
    if (json.make_encoder == Py_None) return call_or_park(nb::handle(json.dumps), value).object();
    PyObject* markers = PyDict_New();
    if (!markers) throw nb::python_error();
    nb::object circular_markers = nb::steal(markers);
    // The encoder calls `default` for a value it cannot write, the interpreter's own code.
    Owned encode =
        call_or_park(nb::handle(json.make_encoder), circular_markers, nb::handle(json.default_),
                     nb::handle(json.encode_string), nb::none(), nb::handle(json.key_separator),
                     nb::handle(json.item_separator), nb::handle(Py_False), nb::handle(Py_False), nb::handle(Py_True));
    Owned chunks = call_or_park(encode, value, nb::int_(0));
    PyObject* text = PyUnicode_Join(interned<"">().ptr(), chunks.ptr());
    if (!text) throw nb::python_error();
    return nb::steal(text);
}

}  // namespace korvane::bind
