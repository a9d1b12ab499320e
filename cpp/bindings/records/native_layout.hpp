#pragma once
// A native record type's definition, as a module declares it (its fields,
// their types and defaults, how its constructor reads positional arguments),
// and its layout: what its objects hold, kept for the process and carried by
// the type in a capsule, and how a type's layout is found.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "records/records.hpp"

namespace korvane::bind::native {

namespace nb = nanobind;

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

struct Record;

inline constexpr Py_ssize_t kKeywordsKept = 32;

// What a record type's objects hold; one per type, kept for the process.
struct Layout {
    PyTypeObject* type = nullptr;
    std::string name;
    std::size_t row = 0;  // the maker's own number for the type, e.g. its row in a table of shapes
    std::vector<FieldDef> fields;
    std::vector<PyObject*> names;            // interned field names
    std::vector<PyObject*> defaults;         // null where the field is required
    std::vector<std::string> repr_prefixes;  // what precedes each value in the repr: "Name(first=", ", next="
    const PyMemberDef* members = nullptr;    // the type's members, one per field in order (read-only)
    PositionalConstructor from_args = nullptr;
    PyObject* from_args_keyword = nullptr;  // interned
    bool plain = true;                      // every field a text, number or flag: filled records stay untracked
    newfunc own_new = nullptr;              // the type's constructor slots as made
    initproc own_init = nullptr;
    reprfunc own_repr = nullptr;
    // The field of each keyword of the last call by up to kKeywordsKept
    // keywords: a call site passes the same tuple of names every time (a
    // reference kept for the process, as the layout is).
    PyObject* last_keywords = nullptr;
    Py_ssize_t last_keyword_fields[kKeywordsKept] = {};
    // A type whose freed records are kept with their values (each an atom or
    // null), for a filler that writes only the fields whose value changed;
    // every other maker releases them when it takes the record. Guarded by
    // the GIL (the modules declare no free-threading support), as every
    // member here that changes.
    bool keeps_values = false;
    static constexpr int kKept = 64;
    Record* kept[kKept] = {};
    int kept_count = 0;
};

inline constexpr const char* kLayoutAttribute = "__korvane_record__";
inline constexpr const char* kLayoutCapsule = "korvane.native_record.Layout.v1";

// The layout of a native record type, for filling its records from another
// module; raises when `type` is none.
inline Layout& layout_of(nb::handle type) {
    nb::object capsule = nb::getattr(type, interned(kLayoutAttribute), nb::none());
    auto* layout = static_cast<Layout*>(PyCapsule_GetPointer(capsule.ptr(), kLayoutCapsule));
    if (!layout) throw nb::python_error();
    if (reinterpret_cast<PyObject*>(layout->type) != type.ptr())
        throw nb::type_error("the record layout belongs to another type");
    return *layout;
}

// True while `named` (what a module namespace names now) is still the type
// itself with the constructor it was made with: a module may then fill its
// records directly instead of calling the type.
inline bool is_untouched(const Layout& layout, nb::handle named) {
    return named.ptr() == reinterpret_cast<PyObject*>(layout.type) && layout.type->tp_new == layout.own_new &&
           layout.type->tp_init == layout.own_init;
}

namespace detail {

// The layouts of the types this module made, found without an attribute look-up.
inline std::vector<Layout*>& made_layouts() {
    static auto* layouts = new std::vector<Layout*>;  // kept for the process, as the layouts are
    return *layouts;
}

inline Layout* made_layout(PyTypeObject* type) {
    for (Layout* layout : made_layouts())
        if (layout->type == type) return layout;
    return nullptr;
}

inline Layout* layout_of_type(PyTypeObject* type) {
    if (Layout* layout = made_layout(type)) return layout;
    // Reached from type slots, where no exception may pass: interned by hand.
    static PyObject* attribute = PyUnicode_InternFromString(kLayoutAttribute);  // kept for the process
    if (!attribute) return nullptr;
    PyObject* capsule = PyObject_GetAttr(reinterpret_cast<PyObject*>(type), attribute);
    if (!capsule) return nullptr;
    auto* layout = static_cast<Layout*>(PyCapsule_GetPointer(capsule, kLayoutCapsule));
    Py_DECREF(capsule);
    if (layout && layout->type != type) {
        PyErr_SetString(PyExc_TypeError, "the record layout belongs to another type");
        return nullptr;
    }
    return layout;
}

}  // namespace detail

}  // namespace korvane::bind::native
