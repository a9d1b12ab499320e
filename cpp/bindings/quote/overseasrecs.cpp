// korvane.quote.overseasrecs: foreign contract key, the seven foreign tick
// records, their replies and the history bars.
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "support/foreign_ticks.hpp"
#include "support/records.hpp"

namespace nb = nanobind;
using namespace korvane::bind;
namespace foreign = korvane::bind::foreign;

namespace {

using foreign::Conversion;
using foreign::TickKind;
using foreign::TickValue;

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
    struct Named {
        nb::object name;
        nb::object source;  // attribute of the contract key; none for a field value
        Conversion conversion;
    };
    std::vector<Named> contract_values, values;
    for (const foreign::ContractValue& value : foreign::kContractValues)
        contract_values.push_back({nb::str(value.record_name), nb::str(value.contract_name), value.conversion});
    for (const TickValue& value : kind.values) values.push_back({nb::str(value.name.c_str()), nb::none(), value.conversion});
    std::string record = kind.record;
    return nb::cpp_function(
        [contract_values, values, record](nb::handle self, nb::handle contract, nb::handle data) {
            for (const Named& from : contract_values)
                nb::setattr(self, from.name, foreign::convert(nb::getattr(contract, from.source), from.conversion));
            Py_ssize_t given = PySequence_Size(data.ptr());
            if (given < 0) throw nb::python_error();
            Py_ssize_t needed = static_cast<Py_ssize_t>(values.size()) + 1;
            if (given < needed) {
                throw nb::value_error((record + " needs " + std::to_string(needed) + " fields, got " +
                                       std::to_string(given)).c_str());
            }
            nb::sequence fields = nb::borrow<nb::sequence>(data);
            for (size_t i = 0; i < values.size(); ++i)
                nb::setattr(self, values[i].name, foreign::convert(fields[i + 1], values[i].conversion));
        },
        nb::is_method(), nb::arg("contract"), nb::arg("data"), nb::name("__init__"));
}

void add_tick_record(nb::module_& m, const TickKind& kind) {
    std::vector<Field> fields;
    for (const foreign::ContractValue& value : foreign::kContractValues)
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
    const std::vector<TickKind>& kinds = foreign::tick_kinds();
    for (const TickKind& kind : kinds) add_tick_record(m, kind);
    for (const TickKind& kind : kinds) add_reply(m, kind.reply);
    make_record(m, "BarData",
                {{"productId", "str"}, {"productkind", "str"}, {"date", "str"}, {"time", "str"},
                 {"open", "float"}, {"high", "float"}, {"low", "float"}, {"close", "float"},
                 {"volume", "int"}});
    add_reply(m, "BarDataResponse");
}
