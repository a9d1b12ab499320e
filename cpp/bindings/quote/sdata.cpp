// korvane.quote.sdata: the stock market-data records and their replies. A
// record is built from the columns of one package after its code.
#include <string>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "convert/numbers.hpp"
#include "support/records.hpp"

namespace nb = nanobind;
using namespace korvane::bind;

namespace {

enum class Conversion { Text, Int, Decimal };

struct Column {
    std::string name;
    Conversion conversion;
};

struct Shape {
    const char* record;
    const char* reply;
    std::vector<Column> columns;  // in wire order
};

std::vector<Column> texts(std::initializer_list<const char*> names) {
    std::vector<Column> columns;
    for (const char* name : names) columns.push_back({name, Conversion::Text});
    return columns;
}

std::vector<Column> base_columns(bool otc) {
    std::vector<Column> columns = texts({"stock_code", "product_name", "industry", "security_type",
                                         "stock_abnormal_code"});
    if (otc) columns.push_back({"stock_type", Conversion::Text});
    for (const Column& c : texts({"reference_price", "upper_limit_price", "lower_limit_price", "non_10_denomination",
                                  "abnormal_recommendation_note", "special_abnormal_security_note",
                                  "day_trading_note", "exempt_short_selling_note",
                                  "exempt_borrowing_short_selling_note", "matching_cycle_seconds"}))
        columns.push_back(c);
    if (!otc) columns.push_back({"foreign_stock_identifier", Conversion::Text});
    columns.push_back({"trading_unit", Conversion::Text});
    columns.push_back({"trading_currency_code", Conversion::Text});
    return columns;
}

std::vector<Column> tick_columns() {
    std::vector<Column> columns = texts({"stock_code", "match_time", "limit_up_down_note", "status_note"});
    columns.push_back({"cumulative_volume", Conversion::Int});
    columns.push_back({"trade_price", Conversion::Decimal});
    columns.push_back({"trade_volume", Conversion::Int});
    for (const char* side : {"bid", "ask"}) {
        for (int level = 1; level <= 5; ++level) {
            std::string suffix = "_" + std::to_string(level);
            columns.push_back({std::string("best_") + side + "_price" + suffix, Conversion::Decimal});
            columns.push_back({std::string("best_") + side + "_volume" + suffix, Conversion::Int});
        }
    }
    return columns;
}

std::vector<Shape> shapes() {
    return {
        {"BaseData", "BaseDataResponse", base_columns(false)},
        {"OTCBaseData", "OTCBaseDataResponse", base_columns(true)},
        {"TickData", "TickDataResponse", tick_columns()},
        {"TickDataOpenClose", "TickDataOpenCloseResponse",
         {{"stock_code", Conversion::Text},
          {"open_price", Conversion::Decimal},
          {"high_price", Conversion::Decimal},
          {"low_price", Conversion::Decimal},
          {"last_trade_price", Conversion::Decimal},
          {"cumulative_volume", Conversion::Int},
          {"time", Conversion::Text}}},
        {"IndexData", "IndexDataResponse",
         {{"index_code", Conversion::Text}, {"index_time", Conversion::Text}, {"latest_index", Conversion::Decimal}}},
    };
}

const char* type_name(Conversion conversion) {
    switch (conversion) {
        case Conversion::Int: return "int";
        case Conversion::Decimal: return "float";
        default: return "str";
    }
}

nb::object empty_value(Conversion conversion) {
    switch (conversion) {
        case Conversion::Int: return nb::int_(0);
        case Conversion::Decimal: return nb::float_(0.0);
        default: return nb::str("");
    }
}

// A number column read strictly (blank is 0), so a garbled column fails the
// record instead of turning into a wrong price or volume.
nb::object number(nb::handle value, Conversion conversion, const std::string& where) {
    if (!PyUnicode_Check(value.ptr())) {
        throw nb::type_error((where + " must be text, not " + Py_TYPE(value.ptr())->tp_name).c_str());
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (!data) nb::raise_python_error();
    std::string_view text(data, static_cast<std::size_t>(size));
    try {
        if (conversion == Conversion::Int) return nb::int_(korvane::convert::parse_number(text));
        return nb::float_(korvane::convert::parse_float(text));
    } catch (const std::invalid_argument& e) {
        throw nb::value_error((where + ": " + e.what()).c_str());
    }
}

// __init__(self, data): the columns in wire order. No columns at all (a reply
// that holds only its code) gives the empty record; fewer columns than the
// record has fail; columns past the record's own are ignored.
nb::object constructor(const Shape& shape) {
    std::vector<std::pair<nb::object, Conversion>> columns;
    for (const Column& column : shape.columns) columns.emplace_back(nb::str(column.name.c_str()), column.conversion);
    std::string record = shape.record;
    return nb::cpp_function(
        [columns, record](nb::handle self, nb::handle data) {
            nb::object items = nb::steal(PySequence_Fast(data.ptr(), "data must be a sequence of texts"));
            if (!items.is_valid()) nb::raise_python_error();
            Py_ssize_t given = PySequence_Fast_GET_SIZE(items.ptr());
            Py_ssize_t needed = static_cast<Py_ssize_t>(columns.size());
            if (given != 0 && given < needed) {
                throw nb::value_error((record + " needs " + std::to_string(needed) + " columns, got " +
                                       std::to_string(given)).c_str());
            }
            PyObject** values = PySequence_Fast_ITEMS(items.ptr());
            for (Py_ssize_t i = 0; i < needed; ++i) {
                const auto& [name, conversion] = columns[static_cast<std::size_t>(i)];
                nb::object value;
                if (given == 0) value = empty_value(conversion);
                else if (conversion == Conversion::Text) value = nb::borrow(values[i]);
                else value = number(values[i], conversion, record + "." + nb::cast<std::string>(name));
                if (PyObject_SetAttr(self.ptr(), name.ptr(), value.ptr()) < 0) nb::raise_python_error();
            }
        },
        nb::is_method(), nb::arg("data"), nb::name("__init__"));
}

void add_record(nb::module_& m, const Shape& shape) {
    std::vector<Field> fields;
    for (const Column& column : shape.columns)
        fields.push_back({column.name.c_str(), type_name(column.conversion), DefaultValue{Required{}}});
    nb::dict namespace_;
    namespace_["__init__"] = constructor(shape);
    make_record(m, shape.record, fields, namespace_);
}

void add_reply(nb::module_& m, const char* name) {
    make_record(m, name,
                {{"ok", "bool", DefaultValue{Required{}}},
                 {"error", "object", DefaultValue{Required{}}},
                 {"data", "object", DefaultValue{Required{}}}});
}

}  // namespace

NB_MODULE(sdata, m) {
    static const std::vector<Shape> kShapes = shapes();
    for (const Shape& shape : kShapes) add_record(m, shape);
    for (const Shape& shape : kShapes) add_reply(m, shape.reply);
}
