// korvane.quote.overseasrecs: foreign contract key, the seven foreign tick
// records, their replies and the history bars.
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "support/records.hpp"

namespace nb = nanobind;
using namespace korvane::bind;

namespace {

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

std::vector<TickValue> depth(const char* side) {
    std::vector<TickValue> values;
    for (int level = 1; level <= 10; ++level) {
        std::string stem = std::string(side) + "DOM" + std::to_string(level);
        values.push_back({stem + "Price", Conversion::Float});
        values.push_back({stem + "Volume", Conversion::Int});
    }
    return values;
}

std::vector<TickKind> tick_kinds() {
    return {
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
}

// Contract values every tick record starts with: attribute on the record,
// attribute read from the contract key.
struct ContractValue {
    const char* record_name;
    const char* contract_name;
    Conversion conversion;
};

constexpr ContractValue kContractValues[] = {
    {"exchage", "exchange", Conversion::Text},  {"symbol", "symbol", Conversion::Text},
    {"ym", "ym", Conversion::Text},             {"cp", "cp", Conversion::Text},
    {"strike", "strike", Conversion::Text},     {"display_denominator", "display_denominator", Conversion::Float},
    {"display_multiply", "display_multiply", Conversion::Float},
};

bool blank_text(nb::handle value) {
    if (!PyUnicode_Check(value.ptr())) return false;
    return PyUnicode_GetLength(nb::borrow<nb::str>(value).attr("strip")().ptr()) == 0;
}

// A blank field means the level carries no value yet; it reads as zero.
nb::object convert(nb::handle value, Conversion conversion) {
    if (conversion == Conversion::Text) return nb::borrow(value);
    if (blank_text(value)) return conversion == Conversion::Float ? nb::object(nb::float_(0.0)) : nb::object(nb::int_(0));
    PyObject* converted = conversion == Conversion::Float ? PyNumber_Float(value.ptr()) : PyNumber_Long(value.ptr());
    if (!converted) throw nb::python_error();
    return nb::steal(converted);
}

const char* type_name(Conversion conversion) {
    switch (conversion) {
        case Conversion::Float: return "float";
        case Conversion::Int: return "int";
        default: return "str";
    }
}

// Builds a tick record from the contract key and one record piece's fields
// (kind code first).
nb::object tick_constructor(const TickKind& kind) {
    std::vector<std::pair<nb::object, Conversion>> values;
    for (const TickValue& value : kind.values) values.emplace_back(nb::str(value.name.c_str()), value.conversion);
    std::string record = kind.record;
    return nb::cpp_function(
        [values, record](nb::handle self, nb::handle contract, nb::handle data) {
            for (const ContractValue& from : kContractValues) {
                nb::object value = convert(contract.attr(from.contract_name), from.conversion);
                nb::setattr(self, from.record_name, value);
            }
            Py_ssize_t given = PySequence_Size(data.ptr());
            if (given < 0) throw nb::python_error();
            Py_ssize_t needed = static_cast<Py_ssize_t>(values.size()) + 1;
            if (given < needed) {
                throw nb::value_error((record + " needs " + std::to_string(needed) + " fields, got " +
                                       std::to_string(given)).c_str());
            }
            nb::sequence fields = nb::borrow<nb::sequence>(data);
            for (size_t i = 0; i < values.size(); ++i) {
                nb::setattr(self, values[i].first, convert(fields[i + 1], values[i].second));
            }
        },
        nb::is_method(), nb::arg("contract"), nb::arg("data"), nb::name("__init__"));
}

void add_tick_record(nb::module_& m, const TickKind& kind) {
    std::vector<Field> fields;
    for (const ContractValue& value : kContractValues)
        fields.push_back({value.record_name, type_name(value.conversion), DefaultValue{Required{}}});
    for (const TickValue& value : kind.values)
        fields.push_back({value.name.c_str(), type_name(value.conversion), DefaultValue{Required{}}});
    nb::dict namespace_;
    namespace_["__init__"] = tick_constructor(kind);
    make_record(m, kind.record, fields, namespace_);
}

void add_reply(nb::module_& m, const char* name) {
    make_record(m, name,
                {{"ok", "bool", DefaultValue{Required{}}},
                 {"error", "str", DefaultValue{Required{}}},
                 {"data", "object", DefaultValue{Required{}}}});
}

}  // namespace

NB_MODULE(overseasrecs, m) {
    make_record(m, "FContract",
                {{"exchange", "str", DefaultValue{Required{}}},
                 {"symbol", "str", DefaultValue{Required{}}},
                 {"ym", "str", DefaultValue{Required{}}},
                 {"strike", "str", DefaultValue{Required{}}},
                 {"cp", "str", DefaultValue{Required{}}},
                 {"display_denominator", "object", DefaultValue{Required{}}},
                 {"display_multiply", "object", DefaultValue{Required{}}}});
    const std::vector<TickKind> kinds = tick_kinds();
    for (const TickKind& kind : kinds) add_tick_record(m, kind);
    for (const TickKind& kind : kinds) add_reply(m, kind.reply);
    make_record(m, "BarData",
                {{"productId", "str"}, {"productkind", "str"}, {"date", "str"}, {"time", "str"},
                 {"open", "float"}, {"high", "float"}, {"low", "float"}, {"close", "float"},
                 {"volume", "int"}});
    add_reply(m, "BarDataResponse");
}
