// korvane.trade.homerecs: the order records that the order session and the
// order codec exchange with users. Native records that behave as data classes;
// the codec fills and updates the tracked order and fill records by position.
#include <vector>

#include <nanobind/stl/string.h>

#include "codec/order_records.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"
#include "records/native_record.hpp"

namespace nb = nanobind;
namespace native = korvane::bind::native;
namespace codec = korvane::codec;
using korvane::bind::NoneValue;
using native::FieldDef;
using native::Type;

namespace {

constexpr const char* kEmpty = "";
constexpr long long kZero = 0;
constexpr double kZeroPrice = 0.0;

const FieldDef kOrderObject[] = {
    {"actno", Type::Text, kEmpty},  {"subactno", Type::Text, kEmpty},       {"productid", Type::Text, kEmpty},
    {"bs", Type::Text, kEmpty},     {"ordertype", Type::Text, kEmpty},      {"price", Type::Float, kZeroPrice},
    {"orderqty", Type::Int, kZero}, {"ordercondition", Type::Text, kEmpty}, {"opencloseflag", Type::Text, kEmpty},
    {"homedesk", Type::Text, "N"},  {"note", Type::Text, kEmpty},
};

const FieldDef kReplaceObject[] = {
    {"replacetype", Type::Text, kEmpty}, {"orderno", Type::Text, kEmpty},        {"actno", Type::Text, kEmpty},
    {"note", Type::Text, kEmpty},        {"orderqty", Type::Int, kZero},         {"ordertype", Type::Text, kEmpty},
    {"price", Type::Float, kZeroPrice},  {"ordercondition", Type::Text, kEmpty},
};

const FieldDef kOrderResponse[] = {
    {"issend", Type::Bool, false}, {"errorcode", Type::Text, kEmpty}, {"errormsg", Type::Text, kEmpty},
    {"note", Type::Text, kEmpty},  {"seq", Type::Text, kEmpty},
};

// Answers of the reply and fill queries; `error` may hold an exception object.
const FieldDef kQueryResponse[] = {
    {"ok", Type::Bool, false},
    {"error", Type::Object, kEmpty},
    {"data", Type::Object, NoneValue{}},
};

// The tracked order and fill records, from the codec's tables of them.
template <std::size_t N>
std::vector<FieldDef> defs_of(const std::array<codec::RecordField, N>& fields) {
    std::vector<FieldDef> defs;
    for (const codec::RecordField& field : fields) {
        switch (field.initial) {
            case codec::Starts::Text: defs.push_back({field.name.data(), Type::Text, kEmpty}); break;
            case codec::Starts::Zero: defs.push_back({field.name.data(), Type::Int, kZero}); break;
            case codec::Starts::ZeroPrice: defs.push_back({field.name.data(), Type::Float, kZeroPrice}); break;
        }
    }
    return defs;
}

}  // namespace

NB_MODULE(homerecs, m) {
    // The definitions are read while the types are made; the layouts keep copies.
    const std::vector<FieldDef> order_reply = defs_of(codec::kOrderReplyFields);
    const std::vector<FieldDef> match_reply = defs_of(codec::kMatchReplyFields);
    native::make_type(m, {"DOrderObject", kOrderObject});
    native::make_type(m, {"DReplaceObject", kReplaceObject});
    native::make_type(m, {"DOrderResponse", kOrderResponse});
    // The state of one order; the codec updates the very object the user holds.
    native::make_type(m, {"DOrderReply", order_reply});
    native::make_type(m, {"DMatchReply", match_reply});
    native::make_type(m, {"DQueryReplyResponse", kQueryResponse});
    native::make_type(m, {"DQueryMatchResponse", kQueryResponse});
    korvane::bind::finish_module(m);
}
