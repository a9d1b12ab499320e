#pragma once
// Common's readers as korvane.core.common made them, published on Common
// when that module is made, so a record module tells them from a
// replacement put on Common or in its own namespace at any time, before its
// first record too, and runs them directly; and the reading of a single
// contract id that `Common.get_productid` and the position record share.
#include <string>
#include <utility>

#include <nanobind/nanobind.h>

#include "convert/product.hpp"
#include "records/answer_numbers.hpp"
#include "runtime/text.hpp"

namespace korvane::bind {

struct CommonReaders {
    PyTypeObject* type;  // Common; it and the readers are held by their module for the process
    PyObject* parse_number;
    PyObject* parse_float;
    PyObject* get_productid;
    PyObject* get_productkind;
};

inline constexpr const char* kCommonReadersCapsule = "korvane.common.CommonReaders.v2";

// The readers as made; all null (matching no reader found) while
// korvane.core.common's Common cannot be read. GIL held.
inline const CommonReaders& common_readers() {
    static const CommonReaders* known = nullptr;  // a raw pointer into korvane.core.common, kept for the process
    static const CommonReaders none{};
    if (known) return *known;
    // Reached from C calls, where no exception may pass: names by the C API.
    PyObject* module = PyImport_ImportModule("korvane.core.common");
    PyObject* common = module ? PyObject_GetAttrString(module, "Common") : nullptr;
    PyObject* capsule = common ? PyObject_GetAttrString(common, "__korvane_calls__") : nullptr;
    const auto* readers = capsule && PyCapsule_IsValid(capsule, kCommonReadersCapsule)
                              ? static_cast<const CommonReaders*>(PyCapsule_GetPointer(capsule, kCommonReadersCapsule))
                              : nullptr;
    Py_XDECREF(capsule);
    Py_XDECREF(common);
    Py_XDECREF(module);
    if (!readers) {
        korvane::bind::drop_error();
        return none;
    }
    known = readers;
    return *readers;
}

// `Common.get_productid`'s reading of a single contract: (product kind,
// contract id) from the product code, month, call/put mark and strike
// price; also called directly by the position record while the record
// module's `Common` is korvane's own.
inline std::string required_text(nanobind::handle value, const char* what) {
    if (!PyUnicode_Check(value.ptr()))
        throw nanobind::type_error((std::string(what) + " must be text, not " + type_name_of(value)).c_str());
    return utf8_of(value);
}

inline std::pair<std::string, std::string> contract_id(nanobind::handle product, nanobind::handle month,
                                                       nanobind::handle call_put, nanobind::handle strike_price) {
    const std::string code = required_text(product, "product");
    const std::string ym = required_text(month, "month");
    const std::string right = call_put.is_none() ? std::string() : required_text(call_put, "call_put");
    const double strike = answer_numbers::parse_float(strike_price);
    return answer_numbers::refusing([&] { return convert::product_id(code, ym, right, strike); });
}

}  // namespace korvane::bind
