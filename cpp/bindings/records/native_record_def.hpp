#pragma once
// What a module declares of a native record type: its fields, their types
// and defaults, and how its constructor reads positional arguments.
#include <cstdint>
#include <span>

#include <nanobind/nanobind.h>

#include "records/records.hpp"

namespace korvane::bind::native {

enum class Type : std::uint8_t { Text, Int, Float, Bool, FloatList, IntList, Object };

struct FieldDef {
    const char* name;
    Type type;
    DefaultValue initial = Required{};  // used when the constructor is not given the field
    const char* declared = nullptr;     // the annotation as text, where the record declares one
};

// Builds a record from a constructor's positional arguments (no keywords);
// null with a Python error set. Without one, positional arguments fill the
// fields in order, as a data class's constructor does.
using PositionalConstructor = PyObject* (*)(PyTypeObject* type, PyObject* args);

struct RecordDef {
    const char* name;
    std::span<const FieldDef> fields;
    const char* doc = nullptr;
    PositionalConstructor from_args = nullptr;
    const char* from_args_keyword = nullptr;  // a keyword that passes from_args its one argument
    // The parameters from_args takes, as declared ("fields: Sequence[str]"),
    // where every field by keyword is the other way to make the record.
    const char* from_args_parameters = nullptr;
};

}  // namespace korvane::bind::native
