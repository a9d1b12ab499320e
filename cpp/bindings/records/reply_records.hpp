#pragma once
// The reply records of the feeds' queries (ok, error, data) and the history
// bar record, as native records.
// `error` holds the reply's text, or the exception object of a failure.
#include "records/native_record.hpp"

namespace korvane::bind::native {

// Every field given: the foreign and stock replies.
inline constexpr FieldDef kReplyFields[] = {{"ok", Type::Bool}, {"error", Type::Text}, {"data", Type::Object}};
// The stock replies declare their error as any object.
inline constexpr FieldDef kObjectErrorReplyFields[] = {
    {"ok", Type::Bool}, {"error", Type::Object}, {"data", Type::Object}};
// Every field defaulted (False, "", None): the domestic replies.
inline constexpr FieldDef kDefaultedReplyFields[] = {{"ok", Type::Bool, DefaultValue{false}},
                                                     {"error", Type::Text, DefaultValue{""}},
                                                     {"data", Type::Object, DefaultValue{NoneValue{}}}};

// The history bar inside BarDataResponse: made with no arguments, every
// field None, then set field by field from the bar service's answer.
inline constexpr FieldDef kBarFields[] = {
    {"productId", Type::Text, DefaultValue{NoneValue{}}}, {"productkind", Type::Text, DefaultValue{NoneValue{}}},
    {"date", Type::Text, DefaultValue{NoneValue{}}},      {"time", Type::Text, DefaultValue{NoneValue{}}},
    {"open", Type::Float, DefaultValue{NoneValue{}}},     {"high", Type::Float, DefaultValue{NoneValue{}}},
    {"low", Type::Float, DefaultValue{NoneValue{}}},      {"close", Type::Float, DefaultValue{NoneValue{}}},
    {"volume", Type::Int, DefaultValue{NoneValue{}}},
};
inline constexpr const char* kBarDoc = "歷史K線: 商品代碼、商品類別、日期、時間、開高低收與成交量。";

}  // namespace korvane::bind::native
