// korvane.core.common: conversions shared by the sessions and the records.
#include <string>
#include <string_view>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "records/answer_numbers.hpp"
#include "records/common_readers.hpp"
#include "runtime/allocation.hpp"
#include "runtime/pyops.hpp"
#include "runtime/method.hpp"

#include "convert/product.hpp"
#include "convert/shift.hpp"
#include "runtime/module_setup.hpp"
#include "runtime/text.hpp"
#include "runtime/names.hpp"

namespace nb = nanobind;
using korvane::bind::interned;
namespace convert = korvane::convert;
using korvane::bind::utf8_of;

namespace {

// An empty type that only carries the static conversions below; its no-argument init still lets it
// be instantiated.
struct Common {};

using korvane::bind::required_text;

using korvane::bind::answer_numbers::parse_float;
using korvane::bind::answer_numbers::parse_number;
using korvane::bind::answer_numbers::refusing;

// Only None and zero-length str count as blank. For example, 0, False or b"" in a spare slot is
// not blank and is refused.
bool is_blank_slot(nb::handle value) {
    return value.is_none() || (PyUnicode_Check(value.ptr()) && PyUnicode_GetLength(value.ptr()) == 0);
}

// The pair made here, not by nanobind's conversion of the result, which may
// not be left by an unwind.
nb::typed<nb::tuple, nb::str, nb::str> get_productid(nb::handle product, nb::handle spare1, nb::handle month,
                                                     nb::handle spare2, nb::handle call_put, nb::handle spare3,
                                                     nb::handle strike_price, nb::handle spare4, nb::handle spare5,
                                                     nb::handle spare6) {
    // All six spare slots are checked before contract_id runs, so a single filled slot raises
    // ValueError with no contract read.
    for (nb::handle spare : {spare1, spare2, spare3, spare4, spare5, spare6})
        if (!is_blank_slot(spare))
            throw nb::value_error("only single contracts are supported: spare arguments must be empty");
    // contract_id reads product, month, call_put and strike_price and gives the product kind and
    // the contract id.
    auto [kind, id] = korvane::bind::contract_id(product, month, call_put, strike_price);
    return nb::borrow<nb::typed<nb::tuple, nb::str, nb::str>>(korvane::bind::tuple_of(kind, id));
}

// Read as a slice bound is: any integer (or object with __index__); a cast would answer
// anything else with "std::bad_cast".
long long header_length_of(nb::handle header_length) {
    // Another object's __index__ is the program's code.
    korvane::bind::Owned index = PyLong_CheckExact(header_length.ptr())
                                     ? korvane::bind::Owned(nb::borrow(header_length))
                                     : korvane::bind::parked([&] { return PyNumber_Index(header_length.ptr()); });
    // An int past the long long range sets overflow instead of failing. Positive overflow, e.g.
    // 2**70, is too long for any frame, while -1 or negative overflow is refused as negative. True
    // is not an exact int, so it goes through __index__ and gives 1.
    int overflow = 0;
    const long long length = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
    if (overflow > 0) throw nb::value_error("header length is longer than any frame");
    if (length < 0 || overflow < 0) throw nb::value_error("header length must not be negative");
    return length;
}

// The length is checked before the buffer is taken, so a bad header_length raises with no buffer
// held. Any object exporting a simple buffer, such as bytes, bytearray or memoryview, is accepted;
// a str has no buffer and raises TypeError.
nb::bytes bit_array_to_shift_right(nb::handle header_length, nb::handle frame) {
    const long long length = header_length_of(header_length);
    Py_buffer view;
    if (PyObject_GetBuffer(frame.ptr(), &view, PyBUF_SIMPLE) != 0) throw nb::python_error();
    std::string restored;
    try {
        // The restored body is a std::string of its own, so the view can be released before the
        // bytes result is built from it.
        restored = convert::shift_body_right(static_cast<std::size_t>(length),
                                             std::string_view(static_cast<const char*>(view.buf), view.len));
    } catch (const std::invalid_argument& error) {
        // On this path the view is released before the invalid_argument is raised again as
        // ValueError.
        PyBuffer_Release(&view);
        throw nb::value_error(error.what());
    }
    PyBuffer_Release(&view);
    return nb::bytes(restored.data(), restored.size());
}

}  // namespace

NB_MODULE(common, m) {
    korvane::bind::begin_module(m);
    nb::class_<Common>(m, "Common", "Conversions shared by the sessions and the records; call them on the class.")
        .def(nb::init<>())
        .def_static(
            "get_productkind",
            [](nb::handle productid) {
                // productid goes through required_text, which is given "productid" to name in its
                // errors.
                const std::string id = required_text(productid, "productid");
                return refusing([&] { return convert::product_kind(id); });
            },
            nb::arg("productid").none(), "\"2\" for an option id, \"1\" for any other product id.")
        .def_static(
            "check_symbol",
            [](nb::handle exchange, nb::handle symbol) {
                // Arguments that are not str answer False instead of raising.
                if (!PyUnicode_Check(exchange.ptr()) || !PyUnicode_Check(symbol.ptr())) return false;
                // Valid symbols are ASCII; text UTF-8 cannot carry is simply not one.
                Py_ssize_t exchange_size = 0, symbol_size = 0;
                const char* exchange_text = PyUnicode_AsUTF8AndSize(exchange.ptr(), &exchange_size);
                // symbol is only converted when exchange converted. A failure in either, e.g. a
                // lone surrogate, clears the Python error and gives False.
                const char* symbol_text = exchange_text ? PyUnicode_AsUTF8AndSize(symbol.ptr(), &symbol_size) : nullptr;
                if (!symbol_text) {
                    korvane::bind::drop_error();
                    return false;
                }
                // The views carry explicit sizes, so an embedded NUL stays part of the text.
                return convert::is_valid_symbol(std::string_view(exchange_text, exchange_size),
                                                std::string_view(symbol_text, symbol_size));
            },
            nb::arg("exchange").none(), nb::arg("symbol").none(),
            "Whether an exchange code and symbol can name a foreign contract.")
        .def_static("parse_number", &parse_number, nb::arg("value").none(),
                    "An integer from an answer field; empty text is 0, malformed text raises ValueError.")
        .def_static("parse_float", &parse_float, nb::arg("value").none(),
                    "A float from an answer field; empty text is 0.0, malformed text raises ValueError.")
        .def_static("get_productid", &get_productid, nb::arg("product").none(), nb::arg("spare1").none(),
                    nb::arg("month").none(), nb::arg("spare2").none(), nb::arg("call_put").none(),
                    nb::arg("spare3").none(), nb::arg("strike_price").none(), nb::arg("spare4").none(),
                    nb::arg("spare5").none(), nb::arg("spare6").none(),
                    "(product kind, contract id) of a contract, e.g. (\"1\", \"NY1G5\") for NY1, 202507.")
        .def_static("bit_array_to_shift_right", &bit_array_to_shift_right, nb::arg("header_length").none(),
                    nb::arg("frame").none(), "Restores the body of an order-channel frame whose encode flag is \"1\".");
    korvane::bind::finish_module(m);
    // The readers as made (finish_module gave them their signatures), for the record modules.
    static korvane::bind::CommonReaders readers;
    // The function objects are read from the class after finish_module. Each is released into a
    // bare pointer, so its reference is kept for as long as the static readers that hold it.
    nb::object common = m.attr(interned<"Common">());
    readers.type = reinterpret_cast<PyTypeObject*>(common.ptr());
    readers.parse_number = nb::object(common.attr(interned<"parse_number">())).release().ptr();
    readers.parse_float = nb::object(common.attr(interned<"parse_float">())).release().ptr();
    readers.get_productid = nb::object(common.attr(interned<"get_productid">())).release().ptr();
    readers.get_productkind = nb::object(common.attr(interned<"get_productkind">())).release().ptr();
    // The capsule points at the static struct under the kCommonReadersCapsule name, reached
    // through Common.__korvane_calls__.
    nb::setattr(common, interned<"__korvane_calls__">(), nb::capsule(&readers, korvane::bind::kCommonReadersCapsule));
}
