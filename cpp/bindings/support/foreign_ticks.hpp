#pragma once
// The seven foreign tick records: their values after the kind code, the
// contract values every one of them starts with, and how a field becomes a
// value. One table for the record module, which defines the classes, and
// the foreign feed, which fills them straight from the wire.
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <nanobind/nanobind.h>

#include "ffeed/numbers.hpp"
#include "support/text.hpp"

namespace korvane::bind::foreign {

namespace nb = nanobind;

enum class Conversion { Text, Float, Int };

struct TickValue {
    std::string name;
    Conversion conversion;
};

struct TickKind {
    const char* record;
    const char* reply;
    std::vector<TickValue> values;  // in the order the record piece carries them, after the kind code
};

inline std::vector<TickValue> depth(const char* side) {
    std::vector<TickValue> values;
    for (int level = 1; level <= 10; ++level) {
        std::string stem = std::string(side) + "DOM" + std::to_string(level);
        values.push_back({stem + "Price", Conversion::Float});
        values.push_back({stem + "Volume", Conversion::Int});
    }
    return values;
}

// In the order of the kind codes "P1" to "P7".
inline const std::vector<TickKind>& tick_kinds() {
    static const std::vector<TickKind> kinds = {
        {"FTickDataTrade", "FTickDataTradeResponse",
         {{"total", Conversion::Int}, {"lastprice", Conversion::Float}, {"lastvolume", Conversion::Int},
          {"time", Conversion::Text}}},
        {"FTickDataBid", "FTickDataBidResponse", depth("Bid")},
        {"FTickDataOffer", "FTickDataOfferResponse", depth("Offer")},
        {"FTickDataImplied", "FTickDataImpliedResponse",
         {{"ImpliedBidPrice", Conversion::Float}, {"ImpliedBidVolume", Conversion::Int},
          {"ImpliedOfferPrice", Conversion::Float}, {"ImpliedOfferVolume", Conversion::Int}}},
        {"FTickDataHighLow", "FTickDataHighLowResponse", {{"High", Conversion::Float}, {"Low", Conversion::Float}}},
        {"FTickDataOpenclose", "FTickDataOpencloseResponse",
         {{"Opening", Conversion::Float}, {"Closing", Conversion::Float}}},
        {"FTickDataSettle", "FTickDataSettleResponse", {{"CurrStl", Conversion::Float}, {"NewStl", Conversion::Float}}},
    };
    return kinds;
}

// Contract values every tick record starts with: attribute on the record,
// attribute read from the contract key.
struct ContractValue {
    const char* record_name;
    const char* contract_name;
    Conversion conversion;
};

inline constexpr ContractValue kContractValues[] = {
    {"exchage", "exchange", Conversion::Text},  {"symbol", "symbol", Conversion::Text},
    {"ym", "ym", Conversion::Text},             {"cp", "cp", Conversion::Text},
    {"strike", "strike", Conversion::Text},     {"display_denominator", "display_denominator", Conversion::Float},
    {"display_multiply", "display_multiply", Conversion::Float},
};
inline constexpr std::size_t kContractValueCount = std::size(kContractValues);

inline bool blank_text(nb::handle value) {
    if (!PyUnicode_Check(value.ptr())) return false;
    return PyUnicode_GetLength(nb::borrow<nb::str>(value).attr("strip")().ptr()) == 0;
}

// A value as the record holds it: texts as given, numbers by the
// interpreter's float() or int(). A blank field means the level carries no
// value yet; it reads as zero.
inline nb::object convert(nb::handle value, Conversion conversion) {
    if (conversion == Conversion::Text) return nb::borrow(value);
    if (blank_text(value)) return conversion == Conversion::Float ? nb::object(nb::float_(0.0)) : nb::object(nb::int_(0));
    PyObject* converted = conversion == Conversion::Float ? PyNumber_Float(value.ptr()) : PyNumber_Long(value.ptr());
    if (!converted) throw nb::python_error();
    return nb::steal(converted);
}

// The same value made straight from a field's UTF-8 text, without an
// intermediate str for the plain numbers that nearly every field holds.
inline nb::object wire_value(std::string_view field, Conversion conversion) {
    auto owned = [](PyObject* made) {
        if (!made) throw nb::python_error();
        return nb::steal(made);
    };
    if (conversion == Conversion::Float) {
        double real = 0;
        if (korvane::ffeed::read_plain_float(field, real)) return owned(PyFloat_FromDouble(real));
    } else if (conversion == Conversion::Int) {
        long long whole = 0;
        if (korvane::ffeed::read_plain_int(field, whole)) return owned(PyLong_FromLongLong(whole));
    }
    return convert(str_of(field), conversion);
}

}  // namespace korvane::bind::foreign
