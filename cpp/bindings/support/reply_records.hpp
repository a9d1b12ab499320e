#pragma once
// The reply records of the feeds' queries (ok, error, data) as native records.
// `error` holds the reply's text, or the exception object of a failure.
#include "support/native_record.hpp"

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

}  // namespace korvane::bind::native
