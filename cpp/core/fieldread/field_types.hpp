#pragma once
// A record's fields as the feeds fill them: name and the native type each
// field text is converted to.
#include <cstdint>

namespace korvane::fieldread {

enum class FieldType : std::uint8_t { Text, Float, Int, FloatList, IntList };

struct FieldSpec {
    const char* name;
    FieldType type;
};

}  // namespace korvane::fieldread
