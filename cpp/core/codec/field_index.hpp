#pragma once
// Compile-time position of a named field in one of the codec's field lists.
#include <cstddef>
#include <string_view>

namespace korvane::codec {

// A name missing from the list fails to compile.
template <class Fields>
consteval std::size_t field_index(const Fields& fields, std::string_view name) {
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name == name) return i;
    throw "no such field";
}

}  // namespace korvane::codec
