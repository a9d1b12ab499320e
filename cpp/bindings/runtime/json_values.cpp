// Reading and writing JSON; see json_values.hpp.
#include "runtime/json_values.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/allocation.hpp"
#include "runtime/gil_release.hpp"
#include "runtime/names.hpp"

namespace korvane::bind {

namespace {

// Text nested deeper is left to the interpreter, whose own limit then answers.
constexpr std::size_t kMaxDepth = 64;

// What the interpreter's json lends: json.loads for the texts the reader
// leaves to it, and the C encoder json.dumps uses, with the arguments
// JSONEncoder().iterencode(value, _one_shot=True) gives it. Held for the life
// of the process: nothing here may be released after the interpreter ends.
struct InterpreterJson {
    PyObject* loads;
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

// Looked up at first use, under the GIL. The import runs the modules' code, and
// may let the GIL go: a second thread may look up meanwhile, the first stored wins.
const InterpreterJson& interpreter_json() {
    if (g_json) return *g_json;
    nb::object encoder_module = imported("json.encoder");
    nb::object json = imported("json");
    nb::object encoder_class = json.attr(interned<"JSONEncoder">());
    PyObject* made = run_or_park([&] { return PyObject_CallNoArgs(encoder_class.ptr()); });
    if (!made) throw nb::python_error();
    nb::object encoder = nb::steal(made);
    if (g_json) return *g_json;
    auto held = [](nb::object value) { return value.release().ptr(); };
    g_json = new InterpreterJson{
        held(json.attr(interned<"loads">())),
        held(json.attr(interned<"dumps">())),
        held(encoder_module.attr(interned<"c_make_encoder">())),
        held(encoder.attr(interned<"default">())),
        held(encoder_module.attr(interned<"encode_basestring_ascii">())),
        held(encoder.attr(interned<"key_separator">())),
        held(encoder.attr(interned<"item_separator">())),
    };
    return *g_json;
}

// Builds the Python values of a JSON text from the reader's events, as
// json.loads makes them. A false answer stops the reader; the text is then
// left to the interpreter (a Python error may be set).
class PythonValues {
public:
    using number_integer_t = std::int64_t;
    using number_unsigned_t = std::uint64_t;
    using number_float_t = double;
    using string_t = std::string;
    using binary_t = nlohmann::json::binary_t;

    bool null() { return add(Py_NewRef(Py_None)); }
    bool boolean(bool value) { return add(Py_NewRef(value ? Py_True : Py_False)); }
    bool number_integer(std::int64_t value) { return add(PyLong_FromLongLong(value)); }
    bool number_unsigned(std::uint64_t value) { return add(PyLong_FromUnsignedLongLong(value)); }

    // The reader sends an int too long for 64 bits here as well: its digits
    // make the int. A float is read from its text as float() reads it; the
    // reader writes the locale's decimal point into that text.
    bool number_float(double, const std::string& text) {
        std::string number = text;
        bool whole = true;
        for (char& c : number) {
            if (c == 'e' || c == 'E') {
                whole = false;
            } else if ((c < '0' || c > '9') && c != '-' && c != '+') {
                c = '.';
                whole = false;
            }
        }
        if (whole) return add(PyLong_FromString(number.c_str(), nullptr, 10));
        double value = PyOS_string_to_double(number.c_str(), nullptr, nullptr);
        if (value == -1.0 && PyErr_Occurred()) return false;
        return add(PyFloat_FromDouble(value));
    }

    bool string(std::string& text) { return add(PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), nullptr)); }
    bool binary(binary_t&) { return false; }

    bool start_object(std::size_t) { return stack_.size() < kMaxDepth && open(new_dict(), false); }
    bool start_array(std::size_t) { return stack_.size() < kMaxDepth && open(new_list(0), true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Keys repeat in every row of a table: one text each, as json.loads shares them.
    bool key(std::string& text) {
        auto found = keys_.find(text);
        if (found == keys_.end()) {
            PyObject* made = PyUnicode_DecodeUTF8(text.data(), Py_ssize_t(text.size()), nullptr);
            if (!made) return false;
            found = keys_.emplace(text, nb::steal(made)).first;
        }
        stack_.back().key = found->second;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

    nb::object result() { return std::move(result_); }

private:
    struct Open {
        nb::object container;
        nb::object key;  // of the value an object takes next
        bool is_list;
    };

    bool open(PyObject* made, bool is_list) {
        if (!made) return false;
        stack_.push_back({nb::steal(made), nb::object(), is_list});
        return true;
    }

    // A container joins its parent once complete, as json.loads adds it.
    bool close() {
        nb::object done = std::move(stack_.back().container);
        stack_.pop_back();
        return add(done.release().ptr());
    }

    // Takes `made`, a new reference or null with the Python error set.
    bool add(PyObject* made) {
        if (!made) return false;
        nb::object value = nb::steal(made);
        if (stack_.empty()) {
            result_ = std::move(value);
            return true;
        }
        Open& top = stack_.back();
        // A repeated key keeps its first place and takes the last value, as in json.loads.
        if (top.is_list) return PyList_Append(top.container.ptr(), value.ptr()) == 0;
        return PyDict_SetItem(top.container.ptr(), top.key.ptr(), value.ptr()) == 0;
    }

    std::vector<Open> stack_;
    std::unordered_map<std::string, nb::object> keys_;
    nb::object result_;
};

// The text json.loads reads the way the reader does, or null: a text that is
// no exact str or bytes, a str with a byte order mark (json.loads refuses it,
// the reader skips it) or lone surrogates, and a NUL anywhere (the reader
// takes it for the end of the text).
std::string_view readable_text(nb::handle text) {
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyUnicode_CheckExact(text.ptr())) {
        if (PyUnicode_GET_LENGTH(text.ptr()) > 0 && PyUnicode_READ_CHAR(text.ptr(), 0) == 0xFEFF) return {};
        data = PyUnicode_AsUTF8AndSize(text.ptr(), &size);
        if (!data) {
            PyErr_Clear();
            return {};
        }
    } else if (PyBytes_CheckExact(text.ptr())) {
        data = PyBytes_AS_STRING(text.ptr());
        size = PyBytes_GET_SIZE(text.ptr());
    } else {
        return {};
    }
    if (size == 0 || std::memchr(data, 0, std::size_t(size))) return {};
    return {data, std::size_t(size)};
}

}  // namespace

nb::object json_loads(nb::handle text) {
    std::string_view readable = readable_text(text);
    if (!readable.empty()) {
        PythonValues values;
        if (nlohmann::json::sax_parse(readable.begin(), readable.end(), &values)) return values.result();
        PyErr_Clear();
    }
    // What the reader leaves (an error, NaN, a lone surrogate, deep nesting, ...)
    // only the interpreter answers exactly.
    return call_or_park(nb::handle(interpreter_json().loads), text);
}

nb::object json_dumps(nb::handle value) {
    const InterpreterJson& json = interpreter_json();
    if (json.make_encoder == Py_None) return call_or_park(nb::handle(json.dumps), value);
    PyObject* markers = new_dict();
    if (!markers) throw nb::python_error();
    nb::object circular_markers = nb::steal(markers);
    // The encoder calls `default` for a value it cannot write, the interpreter's own code.
    nb::object encode =
        call_or_park(nb::handle(json.make_encoder), circular_markers, nb::handle(json.default_),
                     nb::handle(json.encode_string), nb::none(), nb::handle(json.key_separator),
                     nb::handle(json.item_separator), nb::handle(Py_False), nb::handle(Py_False), nb::handle(Py_True));
    nb::object chunks = call_or_park(encode, value, nb::int_(0));
    PyObject* text = PyUnicode_Join(interned<"">().ptr(), chunks.ptr());
    if (!text) throw nb::python_error();
    return nb::steal(text);
}

}  // namespace korvane::bind
