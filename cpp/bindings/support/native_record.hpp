#pragma once
// Record types that keep their values natively and behave as Python data
// classes: field order, repr, ==, dataclasses.fields/asdict/replace, copy and
// pickle. Generated at module load from a table of fields.
//
// A record is filled by position from native values (text, whole number,
// real number, flag, number lists, or any Python object) by whichever module
// makes it: the type carries its Layout in a capsule, so a session module
// fills records of a type that a record module owns. The fill converts every
// field in one pass; each field's Python value is made once, as the number is
// put or (texts and lists) when the record is handed out, into a slot that the
// interpreter reads as fast as a __slots__ attribute (a lazily made value
// would need a descriptor call on every read, several times slower). Records
// are made and read with the GIL held.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <structmember.h>

#include "support/method.hpp"
#include "support/records.hpp"
#include "support/repr_text.hpp"
#include "support/shared_numbers.hpp"
#include "support/short_texts.hpp"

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

// What a record type's objects hold; one per type, kept for the process.
struct Layout {
    PyTypeObject* type = nullptr;
    std::string name;
    std::size_t row = 0;  // the maker's own number for the type, e.g. its row in a table of shapes
    std::vector<FieldDef> fields;
    std::vector<PyObject*> names;     // interned field names
    std::vector<PyObject*> defaults;  // null where the field is required
    std::vector<std::string> repr_prefixes;  // what precedes each value in the repr: "Name(first=", ", next="
    PositionalConstructor from_args = nullptr;
    PyObject* from_args_keyword = nullptr;  // interned
    bool plain = true;          // every field a text, number or flag: filled records stay untracked
    newfunc own_new = nullptr;  // the type's constructor slots as made
    initproc own_init = nullptr;
    reprfunc own_repr = nullptr;
    // The field of each keyword of the last call by keywords: a call site
    // passes the same tuple of names every time (a reference kept for the
    // process, as the layout is).
    PyObject* last_keywords = nullptr;
    std::vector<Py_ssize_t> last_keyword_fields;
    // Records freed lately, kept for reuse: a busy feed makes and drops one per package.
    static constexpr int kKept = 64;
    Record* kept[kKept] = {};
    int kept_count = 0;
};

inline constexpr const char* kLayoutAttribute = "__korvane_record__";
inline constexpr const char* kLayoutCapsule = "korvane.native_record.Layout.v1";

// One native value. Texts are ranges of the record's own text bytes; list
// fields are ranges of the slots that follow the fields' own.
union Slot {
    double real;
    std::int64_t whole;
    struct {
        std::uint32_t offset, size;
    } range;
};

// Followed by: the Python value of each field (the type's member slots), the
// native values (one per field, then the list items), then the text bytes.
// ob_size is the number of bytes after the header the allocation holds.
struct Record {
    PyObject_VAR_HEAD
    Layout* layout;
    std::uint32_t slot_count;
    std::uint32_t text_size;
    std::uint32_t text_capacity;
    std::uint32_t tracked;
};

inline Record* as_record(PyObject* self) { return reinterpret_cast<Record*>(self); }
inline std::size_t field_count(const Record* r) { return r->layout->fields.size(); }
inline PyObject** cache_of(Record* r) { return reinterpret_cast<PyObject**>(r + 1); }
inline Slot* slots_of(Record* r) { return reinterpret_cast<Slot*>(cache_of(r) + field_count(r)); }
inline char* text_of(Record* r) { return reinterpret_cast<char*>(slots_of(r) + r->slot_count); }

inline void track(Record* r) {
    if (!r->tracked) {
        PyObject_GC_Track(r);
        r->tracked = 1;
    }
}

namespace detail {
inline PyObject* materialize(Record* r, std::size_t i);

[[gnu::noinline]] inline bool is_plain_non_text(PyObject* value) {
    const PyTypeObject* type = Py_TYPE(value);
    return type == &PyLong_Type || type == &PyFloat_Type || value == Py_None || type == &PyBool_Type;
}

// A value that can hold no other object: a record holding only such values
// can form no reference cycle and stays out of the cycle collector. Texts,
// most values, take one comparison; the other types are looked at out of
// line, where the compiler can't fold all five comparisons into every call.
inline bool is_plain_value(PyObject* value) {
    return Py_TYPE(value) == &PyUnicode_Type || is_plain_non_text(value);
}

// Tracks the record once a field holds a value that could lead back to it.
inline void track_if_needed(Record* r, PyObject* value) {
    if (!r->tracked && !is_plain_value(value)) track(r);
}

}  // namespace detail

// A zeroed record of `slots` native slots and room for `text_bytes`; null when out of memory.
inline Record* allocate_slots(Layout& layout, std::size_t slots, std::size_t text_bytes) {
    std::size_t fields = layout.fields.size();
    std::size_t bytes = fields * sizeof(PyObject*) + slots * sizeof(Slot) + text_bytes;
    if (bytes > UINT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "record too large");
        return nullptr;
    }
    Record* r = nullptr;
    while (layout.kept_count > 0 && !r) {
        Record* candidate = layout.kept[--layout.kept_count];
        if (std::size_t(Py_SIZE(candidate)) >= bytes) r = candidate;
        else PyObject_GC_Del(candidate);
    }
    if (r) {
        PyObject_InitVar(reinterpret_cast<PyVarObject*>(r), layout.type, Py_SIZE(r));
    } else {
        std::size_t capacity = (bytes + 63) / 64 * 64;  // room to be reused for a longer one
        r = PyObject_GC_NewVar(Record, layout.type, static_cast<Py_ssize_t>(capacity));
        if (!r) return nullptr;
    }
    r->layout = &layout;
    r->slot_count = static_cast<std::uint32_t>(slots);
    r->text_size = 0;
    r->text_capacity = static_cast<std::uint32_t>(text_bytes);
    r->tracked = 0;
    std::memset(cache_of(r), 0, fields * sizeof(PyObject*) + slots * sizeof(Slot));
    return r;
}

// A zeroed record of `list_items` extra slots and room for `text_bytes`; null when out of memory.
inline Record* allocate(Layout& layout, std::size_t list_items, std::size_t text_bytes) {
    return allocate_slots(layout, layout.fields.size() + list_items, text_bytes);
}

// A zeroed record whose fields will all hold Python values: no native slots,
// so it stays small.
inline Record* allocate_values(Layout& layout) { return allocate_slots(layout, 0, 0); }

// Fills one record by position. Texts are UTF-8, copied in; together they
// must fit the `text_bytes` given, and list items the `list_items` given.
// A fill that breaks either gives no record (release() raises).
class Filler {
public:
    Filler(Layout& layout, std::size_t text_bytes, std::size_t list_items = 0)
        : record_(allocate(layout, list_items, text_bytes)), next_item_(layout.fields.size()) {}
    Filler(const Filler&) = delete;
    Filler& operator=(const Filler&) = delete;
    ~Filler() { Py_XDECREF(record_); }

    // False when the record could not be made (a Python error is set).
    explicit operator bool() const { return record_ != nullptr; }

    void text(std::size_t field, std::string_view utf8) {
        if (utf8.size() > record_->text_capacity - record_->text_size) {
            overflow_ = true;
            return;
        }
        if (!utf8.empty()) std::memcpy(text_of(record_) + record_->text_size, utf8.data(), utf8.size());
        slots_of(record_)[field].range = {record_->text_size, static_cast<std::uint32_t>(utf8.size())};
        record_->text_size += static_cast<std::uint32_t>(utf8.size());
    }
    // Numbers become their Python values at once: a second pass over the
    // fields would cost more than the values themselves.
    void whole(std::size_t field, std::int64_t value) {
        if (!failed_) put(field, whole_value(value));
    }
    void real(std::size_t field, double value) {
        if (!failed_) put(field, real_value(value));
    }
    void decimal(std::size_t field, const convert::Decimal& value) {
        if (!failed_) put(field, decimal_value(value));
    }
    void flag(std::size_t field, bool value) { put(field, PyBool_FromLong(value)); }
    void object(std::size_t field, PyObject* value) {
        objects_ = true;
        Py_INCREF(value);
        Py_XSETREF(cache_of(record_)[field], value);
    }
    // Room for the `count` items of a list field, to be written by the caller.
    std::span<double> reals(std::size_t field, std::size_t count) {
        Slot* items = items_for(field, count);
        return {items ? &items->real : nullptr, items ? count : 0};
    }
    std::span<std::int64_t> wholes(std::size_t field, std::size_t count) {
        Slot* items = items_for(field, count);
        return {items ? &items->whole : nullptr, items ? count : 0};
    }

    // The record (a new reference) with every field's Python value made, or
    // null with a Python error set.
    PyObject* release() {
        if (failed_) return nullptr;
        if (overflow_) {
            PyErr_SetString(PyExc_RuntimeError, "record filled past the room it was made with");
            return nullptr;
        }
        PyObject** values = cache_of(record_);
        const bool plain = record_->layout->plain && !objects_;
        for (std::size_t i = 0, n = field_count(record_); i < n; ++i) {
            if (!values[i] && !(values[i] = detail::materialize(record_, i))) return nullptr;
            if (!plain) detail::track_if_needed(record_, values[i]);
        }
        return reinterpret_cast<PyObject*>(std::exchange(record_, nullptr));
    }

private:
    // A value just made; null (out of memory, an error set) fails the record.
    void put(std::size_t field, PyObject* value) {
        if (!value) {
            failed_ = true;
            return;
        }
        Py_XSETREF(cache_of(record_)[field], value);
    }

    Slot* items_for(std::size_t field, std::size_t count) {
        if (count > record_->slot_count - next_item_) {
            overflow_ = true;
            return nullptr;
        }
        Slot* items = slots_of(record_) + next_item_;
        slots_of(record_)[field].range = {static_cast<std::uint32_t>(next_item_), static_cast<std::uint32_t>(count)};
        next_item_ += count;
        return items;
    }

    Record* record_;
    std::size_t next_item_;
    bool overflow_ = false;
    bool failed_ = false;
    bool objects_ = false;  // a field was given an object of any kind
};

// The layout of a native record type, for filling its records from another
// module; raises when `type` is none.
inline Layout& layout_of(nb::handle type) {
    nb::object capsule = nb::getattr(type, kLayoutAttribute, nb::none());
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

inline PyObject* list_of(Record* r, const Slot& field, bool reals) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(field.range.size));
    if (!list) return nullptr;
    const Slot* items = slots_of(r) + field.range.offset;
    for (std::uint32_t k = 0; k < field.range.size; ++k) {
        PyObject* item = reals ? real_value(items[k].real) : whole_value(items[k].whole);
        if (!item) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(k), item);
    }
    return list;
}

inline PyObject* materialize(Record* r, std::size_t i) {
    const Slot& slot = slots_of(r)[i];
    switch (r->layout->fields[i].type) {
        case Type::Text: return short_texts().get(text_of(r) + slot.range.offset, slot.range.size);
        case Type::Int: return whole_value(slot.whole);
        case Type::Float: return real_value(slot.real);
        case Type::Bool: return PyBool_FromLong(static_cast<long>(slot.whole));
        case Type::FloatList: return list_of(r, slot, true);
        case Type::IntList: return list_of(r, slot, false);
        case Type::Object: Py_RETURN_NONE;
    }
    Py_RETURN_NONE;
}

// A field's value (a new reference); AttributeError once it was deleted.
inline PyObject* get_field(PyObject* self, std::size_t i) {
    Record* r = as_record(self);
    PyObject* value = cache_of(r)[i];
    if (!value) {
        PyErr_Format(PyExc_AttributeError, "'%s' record has no value for field '%s'", r->layout->name.c_str(),
                     r->layout->fields[i].name);
        return nullptr;
    }
    Py_INCREF(value);
    return value;
}

inline int traverse(PyObject* self, visitproc visit, void* arg) {
    Record* r = as_record(self);
    for (std::size_t i = 0, n = field_count(r); i < n; ++i) Py_VISIT(cache_of(r)[i]);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

// An untracked record counts as no container at all: a dict or list holding
// only such records stays out of the collector too, so large tables of them
// are never walked. A record that takes a container field becomes one again.
inline int is_container(PyObject* self) { return as_record(self)->tracked != 0; }

inline int clear(PyObject* self) {
    Record* r = as_record(self);
    for (std::size_t i = 0, n = field_count(r); i < n; ++i) Py_CLEAR(cache_of(r)[i]);
    return 0;
}

inline void dealloc(PyObject* self) {
    Record* r = as_record(self);
    PyTypeObject* type = Py_TYPE(self);
    if (r->tracked) PyObject_GC_UnTrack(self);
    clear(self);
    Layout& layout = *r->layout;
    if (layout.kept_count < Layout::kKept) layout.kept[layout.kept_count++] = r;
    else PyObject_GC_Del(self);
    Py_DECREF(type);
}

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

// The field a keyword names, or -1.
inline Py_ssize_t field_named(const Layout& layout, PyObject* keyword) {
    std::size_t n = layout.names.size();
    for (std::size_t i = 0; i < n; ++i)
        if (layout.names[i] == keyword) return Py_ssize_t(i);  // keywords are usually the interned names
    for (std::size_t i = 0; i < n; ++i) {
        int same = PyUnicode_Check(keyword) ? PyUnicode_Compare(layout.names[i], keyword) : 1;
        if (same == 0) return Py_ssize_t(i);
    }
    return -1;
}

// Gives every field not set its default and tracks the record if a value
// needs it; false, with a TypeError set, when a required field is not set.
inline bool complete(Record* r) {
    const Layout& layout = *r->layout;
    PyObject** values = cache_of(r);
    const std::size_t n = layout.fields.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (values[i]) continue;
        if (!layout.defaults[i]) {
            PyErr_Format(PyExc_TypeError, "%s() missing argument '%s'", layout.name.c_str(), layout.fields[i].name);
            return false;
        }
        values[i] = Py_NewRef(layout.defaults[i]);
    }
    for (std::size_t i = 0; i < n; ++i) track_if_needed(r, values[i]);
    return true;
}

// A data class's constructor: positional values in field order, then
// keywords (each a name, its value and its field or -1 when not known yet,
// handed to the visitor by `keywords(visit)`), then defaults. A keyword's
// field once found is given to `found(position, field)`.
template <class Keywords, class Found = void (*)(Py_ssize_t, Py_ssize_t)>
PyObject* construct(Layout& layout, PyObject* const* args, Py_ssize_t given, Keywords&& keywords,
                    Found&& found = [](Py_ssize_t, Py_ssize_t) {}) {
    const char* name = layout.name.c_str();
    std::size_t n = layout.fields.size();
    if (std::size_t(given) > n) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zd positional arguments (%zd given)", name, n, given);
        return nullptr;
    }
    Record* r = allocate_values(layout);
    if (!r) return nullptr;
    PyObject** values = cache_of(r);
    for (Py_ssize_t i = 0; i < given; ++i) values[i] = Py_NewRef(args[i]);
    bool failed = false;
    Py_ssize_t position = 0;
    keywords([&](PyObject* keyword, PyObject* value, Py_ssize_t known) {
        if (failed) return;
        Py_ssize_t i = known >= 0 ? known : field_named(layout, keyword);
        found(position++, i);
        if (i < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument %R", name, keyword);
            failed = true;
        } else if (i < given) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", name, layout.fields[i].name);
            failed = true;
        } else {
            values[i] = Py_NewRef(value);
        }
    });
    if (failed || !complete(r)) {
        Py_DECREF(r);
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(r);
}

inline PyObject* construct(Layout& layout, PyObject* args, PyObject* kwargs) {
    return construct(layout, reinterpret_cast<PyTupleObject*>(args)->ob_item, PyTuple_GET_SIZE(args), [&](auto&& visit) {
        Py_ssize_t position = 0;
        PyObject *keyword, *value;
        while (kwargs && PyDict_Next(kwargs, &position, &keyword, &value)) visit(keyword, value, -1);
    });
}

// A record none of whose fields holds a value: one made blank, or one whose
// every field was deleted.
inline bool is_blank(Record* r) {
    PyObject** values = cache_of(r);
    for (std::size_t i = 0, n = field_count(r); i < n; ++i)
        if (values[i]) return false;
    return true;
}

// Gives `self` the values a constructor call with these arguments would give
// a new record, with the same checks; false with a Python error set, `self`
// unchanged, when they fail.
inline bool refill(PyObject* self, PyObject* args, PyObject* kwargs) {
    Record* r = as_record(self);
    PyObject* made = construct(*r->layout, args, kwargs);
    if (!made) return false;
    PyObject** values = cache_of(r);
    PyObject** given = cache_of(as_record(made));
    for (std::size_t i = 0, n = field_count(r); i < n; ++i) {
        std::swap(values[i], given[i]);
        track_if_needed(r, values[i]);
    }
    Py_DECREF(made);  // drops the values `self` held before
    return true;
}

inline PyObject* record_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    Layout* layout = layout_of_type(type);
    if (!layout) return nullptr;
    bool has_keywords = kwargs && PyDict_GET_SIZE(kwargs) > 0;
    // Called without arguments, as copy and pickle do, it makes the record
    // blank, for __init__ or __setstate__ to fill: a record holding itself is
    // then seen by the copy's memo before its values are copied.
    if (PyTuple_GET_SIZE(args) == 0 && !has_keywords) return reinterpret_cast<PyObject*>(allocate_values(*layout));
    if (layout->from_args && PyTuple_GET_SIZE(args) > 0) {
        if (!has_keywords) return layout->from_args(type, args);
        PyErr_Format(PyExc_TypeError, "%s() takes positional arguments or keywords, not both", layout->name.c_str());
        return nullptr;
    }
    if (layout->from_args_keyword && has_keywords && PyDict_GET_SIZE(kwargs) == 1) {
        PyObject* value = PyDict_GetItemWithError(kwargs, layout->from_args_keyword);
        if (value) {
            PyObject* one = PyTuple_Pack(1, value);
            PyObject* record = one ? layout->from_args(type, one) : nullptr;
            Py_XDECREF(one);
            return record;
        }
        if (PyErr_Occurred()) return nullptr;
    }
    return construct(*layout, args, kwargs);
}

// The type's `__new__` as callers see it, bound to the record type: the
// interpreter's own wrapper refuses to make a record once `__new__` has been
// replaced, so a replacement that calls the original, or the original put
// back, would stop working.
inline PyObject* record_new_of(PyObject* owner, PyObject* args, PyObject* kwargs) {
    const Py_ssize_t count = PyTuple_GET_SIZE(args);
    if (count < 1) {
        PyErr_Format(PyExc_TypeError, "%s.__new__(): not enough arguments", reinterpret_cast<PyTypeObject*>(owner)->tp_name);
        return nullptr;
    }
    PyObject* type = PyTuple_GET_ITEM(args, 0);
    if (!PyType_Check(type) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(type), reinterpret_cast<PyTypeObject*>(owner))) {
        PyErr_Format(PyExc_TypeError, "%s.__new__(X): X is not a subtype of %s", reinterpret_cast<PyTypeObject*>(owner)->tp_name,
                     reinterpret_cast<PyTypeObject*>(owner)->tp_name);
        return nullptr;
    }
    PyObject* rest = PyTuple_GetSlice(args, 1, count);
    if (!rest) return nullptr;
    PyObject* record = record_new(reinterpret_cast<PyTypeObject*>(type), rest, kwargs);
    Py_DECREF(rest);
    return record;
}

inline PyMethodDef kNewDef = {"__new__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(record_new_of)),
                              METH_VARARGS | METH_KEYWORDS,
                              "__new__($type, *args, **kwargs)\n--\n\nCreate and return a new object."};

// Calling the type without the tuple and dict of arguments that type.__call__
// builds: what record_new and the no-op record_init do together. A replaced
// __new__ or __init__, and keywords to a type with a positional constructor,
// take the usual way.
inline PyObject* record_vectorcall(PyObject* callable, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    auto* type = reinterpret_cast<PyTypeObject*>(callable);
    Layout* layout = made_layout(type);
    const Py_ssize_t given = PyVectorcall_NARGS(nargsf);
    const Py_ssize_t keyword_count = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    const bool untouched = layout && type->tp_new == layout->own_new && type->tp_init == layout->own_init;
    if (untouched && !layout->from_args) {
        const bool known = kwnames && kwnames == layout->last_keywords;
        std::vector<Py_ssize_t>& fields = layout->last_keyword_fields;
        if (kwnames && !known) {
            Py_CLEAR(layout->last_keywords);
            fields.assign(std::size_t(keyword_count), -1);
        }
        PyObject* record = construct(
            *layout, args, given,
            [&](auto&& visit) {
                for (Py_ssize_t k = 0; k < keyword_count; ++k)
                    visit(PyTuple_GET_ITEM(kwnames, k), args[given + k], known ? fields[std::size_t(k)] : -1);
            },
            [&](Py_ssize_t position, Py_ssize_t field) {
                if (!known) fields[std::size_t(position)] = field;
            });
        if (kwnames && !known && record) layout->last_keywords = Py_NewRef(kwnames);
        return record;
    }
    PyObject* positional = PyTuple_New(given);
    if (positional && untouched && given > 0 && !keyword_count) {
        for (Py_ssize_t i = 0; i < given; ++i) PyTuple_SET_ITEM(positional, i, Py_NewRef(args[i]));
        PyObject* record = layout->from_args(type, positional);
        Py_DECREF(positional);
        return record;
    }
    PyObject* keywords = keyword_count ? PyDict_New() : nullptr;
    PyObject* result = nullptr;
    if (positional && (keywords || !keyword_count)) {
        for (Py_ssize_t i = 0; i < given; ++i) PyTuple_SET_ITEM(positional, i, Py_NewRef(args[i]));
        bool filled = true;
        for (Py_ssize_t k = 0; k < keyword_count && filled; ++k)
            filled = PyDict_SetItem(keywords, PyTuple_GET_ITEM(kwnames, k), args[given + k]) == 0;
        if (filled) result = PyType_Type.tp_call(callable, positional, keywords);
    }
    Py_XDECREF(positional);
    Py_XDECREF(keywords);
    return result;
}

// Field assignment as usual; the record is tracked once a field holds a value
// that could lead back to it.
inline int record_setattro(PyObject* self, PyObject* name, PyObject* value) {
    const int result = PyObject_GenericSetAttr(self, name, value);
    if (result == 0 && value) track_if_needed(as_record(self), value);
    return result;
}

// The values are set when the record is made; __init__ takes the
// constructor's arguments and leaves them, so a replaced __init__ may still
// call the original one. A blank record (made by __new__ without arguments)
// is filled from them.
inline int record_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    if (!is_blank(as_record(self))) return 0;
    return refill(self, args, kwargs) ? 0 : -1;
}

inline bool append_repr(std::string& text, PyObject* value);

// Appends repr() of a list or dict itself, as Python writes it: its items'
// reprs between brackets, "[...]" or "{...}" where it is met again inside
// itself. An answer's rows are written so without a Python text per value.
inline bool append_container_repr(std::string& text, PyObject* value) {
    const bool is_list = PyList_CheckExact(value);
    const int busy = Py_ReprEnter(value);
    if (busy != 0) {
        if (busy > 0) text += is_list ? "[...]" : "{...}";
        return busy > 0;
    }
    if (Py_EnterRecursiveCall(" while getting the repr of an object")) {
        Py_ReprLeave(value);
        return false;
    }
    bool written = true;
    text += is_list ? '[' : '{';
    if (is_list) {
        // The list may change while an item's own repr runs: read its size anew.
        for (Py_ssize_t i = 0; written && i < PyList_GET_SIZE(value); ++i) {
            if (i > 0) text.append(", ", 2);
            PyObject* item = PyList_GET_ITEM(value, i);
            Py_INCREF(item);
            written = append_repr(text, item);
            Py_DECREF(item);
        }
    } else {
        Py_ssize_t position = 0;
        PyObject *key = nullptr, *item = nullptr;
        for (bool first = true; written && PyDict_Next(value, &position, &key, &item); first = false) {
            if (!first) text.append(", ", 2);
            Py_INCREF(key);
            Py_INCREF(item);
            written = append_repr(text, key);
            if (written) {
                text.append(": ", 2);
                written = append_repr(text, item);
            }
            Py_DECREF(key);
            Py_DECREF(item);
        }
    }
    text += is_list ? ']' : '}';
    Py_LeaveRecursiveCall();
    Py_ReprLeave(value);
    return written;
}

// Appends repr(value): texts, numbers, flags, None, lists and dicts written
// directly, anything else through its own repr. False with a Python error
// set on failure.
inline bool append_repr(std::string& text, PyObject* value) {
    Py_ssize_t size = 0;
    if (PyUnicode_CheckExact(value)) {
        // A text UTF-8 cannot carry (a lone surrogate) takes the general way.
        if (const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size)) {
            append_text_repr(text, std::string_view(utf8, static_cast<std::size_t>(size)));
            return true;
        }
        PyErr_Clear();
    }
    if (PyLong_CheckExact(value)) {
        int overflow = 0;
        const long long whole = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (!overflow && !(whole == -1 && PyErr_Occurred())) {
            char digits[24];
            text.append(digits, std::to_chars(digits, digits + sizeof digits, whole).ptr);
            return true;
        }
        PyErr_Clear();
    }
    if (value == Py_None || value == Py_True || value == Py_False) {
        text += value == Py_None ? "None" : value == Py_True ? "True" : "False";
        return true;
    }
    if (PyFloat_CheckExact(value)) {
        char* digits = PyOS_double_to_string(PyFloat_AS_DOUBLE(value), 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
        if (!digits) return false;
        text += digits;
        PyMem_Free(digits);
        return true;
    }
    if (PyList_CheckExact(value) || PyDict_CheckExact(value)) return append_container_repr(text, value);
    PyObject* repr = PyObject_Repr(value);
    const char* utf8 = repr ? PyUnicode_AsUTF8AndSize(repr, &size) : nullptr;
    if (utf8) text.append(utf8, static_cast<std::size_t>(size));
    Py_XDECREF(repr);
    return utf8 != nullptr;
}

// Appends "Name(field=value, ...)". False with a Python error set on failure.
inline bool append_record_repr(std::string& text, PyObject* self) {
    const Layout& layout = *as_record(self)->layout;
    if (layout.fields.empty()) text += layout.name + '(';
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
        text += layout.repr_prefixes[i];
        PyObject* value = get_field(self, i);
        const bool written = value && append_repr(text, value);
        Py_XDECREF(value);
        if (!written) return false;
    }
    text += ')';
    return true;
}

// A record met again inside its own repr is written "...", as a data class writes it.
inline PyObject* record_repr(PyObject* self) {
    int busy = Py_ReprEnter(self);
    if (busy != 0) return busy > 0 ? PyUnicode_FromString("...") : nullptr;
    std::string text;
    const bool written = append_record_repr(text, self);
    Py_ReprLeave(self);
    if (!written) return nullptr;
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

inline PyObject* record_compare(PyObject* a, PyObject* b, int op) {
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(a) != Py_TYPE(b)) Py_RETURN_NOTIMPLEMENTED;
    for (std::size_t i = 0, n = field_count(as_record(a)); i < n; ++i) {
        PyObject* x = get_field(a, i);
        PyObject* y = x ? get_field(b, i) : nullptr;
        int same = y ? PyObject_RichCompareBool(x, y, Py_EQ) : -1;
        Py_XDECREF(x);
        Py_XDECREF(y);
        if (same < 0) return nullptr;
        if (!same) return PyBool_FromLong(op == Py_NE);
    }
    return PyBool_FromLong(op == Py_EQ);
}

// The field values by name; AttributeError when a field was deleted.
inline PyObject* record_getstate(PyObject* self, PyObject*) {
    const Layout& layout = *as_record(self)->layout;
    PyObject* values = PyDict_New();
    if (!values) return nullptr;
    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
        PyObject* value = get_field(self, i);
        int failed = value ? PyDict_SetItem(values, layout.names[i], value) : -1;
        Py_XDECREF(value);
        if (failed) {
            Py_DECREF(values);
            return nullptr;
        }
    }
    return values;
}

// Sets every field from a state __getstate__ gave, as the constructor would
// from those keywords.
inline PyObject* record_setstate(PyObject* self, PyObject* state) {
    if (!PyDict_Check(state)) {
        PyErr_Format(PyExc_TypeError, "%s state must be a dict, not %s", as_record(self)->layout->name.c_str(),
                     Py_TYPE(state)->tp_name);
        return nullptr;
    }
    PyObject* no_arguments = PyTuple_New(0);
    const bool filled = no_arguments && refill(self, no_arguments, state);
    Py_XDECREF(no_arguments);
    if (!filled) return nullptr;
    Py_RETURN_NONE;
}

// copy, deepcopy and pickle make the record blank, remember it, then set its
// state, as they do for a data class: a record that holds itself (directly,
// through a list or through another record) is copied with its cycle.
// Pickles made by keyword construction (copyreg.__newobj_ex__) still load.
inline PyObject* record_reduce(PyObject* self, PyObject*) {
    static PyObject* new_object = nullptr;  // kept for the process
    if (!new_object) {
        PyObject* copyreg = PyImport_ImportModule("copyreg");
        new_object = copyreg ? PyObject_GetAttrString(copyreg, "__newobj__") : nullptr;
        Py_XDECREF(copyreg);
        if (!new_object) return nullptr;
    }
    PyObject* state = record_getstate(self, nullptr);
    if (!state) return nullptr;
    return Py_BuildValue("O(O)N", new_object, reinterpret_cast<PyObject*>(Py_TYPE(self)), state);
}

inline PyMethodDef kMethods[] = {
    {"__reduce__", record_reduce, METH_NOARGS, nullptr},
    {"__getstate__", record_getstate, METH_NOARGS, nullptr},
    {"__setstate__", record_setstate, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

inline const char* python_type_name(Type type) {
    switch (type) {
        case Type::Text: return "str";
        case Type::Int: return "int";
        case Type::Float: return "float";
        case Type::Bool: return "bool";
        case Type::FloatList:
        case Type::IntList: return "list";
        case Type::Object: return "object";
    }
    return "object";
}

// The signature of a record made either from the values its positional
// constructor takes (`parameters`, positional only) or from every field by
// keyword (`fields`, the data-class signature): one signature that binds
// both calls, so each parameter has a default, `...`, since the other way
// leaves it out.
inline nb::object either_form(nb::handle fields, const char* parameters) {
    nb::object keyword_only = nb::module_::import_("inspect").attr("Parameter").attr("KEYWORD_ONLY");
    std::string line = std::string("def __init__(") + parameters + ", /)";
    nb::object positional = method_detail::read_declaration(line, nb::none(), true).signature;
    nb::list both;
    for (nb::handle parameter : positional.attr("parameters").attr("values")())
        both.append(parameter.attr("replace")(nb::arg("default") = nb::ellipsis()));
    for (nb::handle parameter : fields.attr("parameters").attr("values")())
        both.append(parameter.attr("replace")(nb::arg("kind") = keyword_only, nb::arg("default") = nb::ellipsis()));
    return fields.attr("replace")(nb::arg("parameters") = both);
}

// Gives the native type the data-class description of an equivalent data class.
inline void describe_as_dataclass(nb::handle type, const RecordDef& def) {
    nb::module_ dataclasses = nb::module_::import_("dataclasses");
    nb::list specs;
    for (const FieldDef& field : def.fields) {
        nb::object annotation = field.declared ? nb::str(field.declared) : python_type(python_type_name(field.type));
        if (std::holds_alternative<Required>(field.initial)) {
            specs.append(nb::make_tuple(field.name, annotation));
        } else {
            nb::dict options;
            options["default"] = python_default(field.initial);
            specs.append(nb::make_tuple(field.name, annotation, dataclasses.attr("field")(**options)));
        }
    }
    nb::object shadow = dataclasses.attr("make_dataclass")(def.name, specs);
    for (const char* name : {"__dataclass_fields__", "__dataclass_params__", "__match_args__", "__annotations__"})
        nb::setattr(type, name, shadow.attr(name));
    // inspect.signature finds no constructor signature on a native type by itself.
    nb::object signature = nb::module_::import_("inspect").attr("signature")(shadow);
    if (def.from_args_parameters) signature = either_form(signature, def.from_args_parameters);
    if (!def.from_args || def.from_args_parameters) nb::setattr(type, "__signature__", signature);
}

}  // namespace detail

// Makes the record type, sets it as module attribute `def.name` and returns it.
inline nb::object make_type(nb::module_& m, const RecordDef& def) {
    // The layout, member table and names live as long as the process.
    auto* layout = new Layout;
    layout->name = def.name;
    layout->fields.assign(def.fields.begin(), def.fields.end());
    layout->from_args = def.from_args;
    if (def.from_args_keyword && !(layout->from_args_keyword = PyUnicode_InternFromString(def.from_args_keyword)))
        throw nb::python_error();
    for (const FieldDef& field : def.fields) {
        layout->plain &= field.type == Type::Text || field.type == Type::Int || field.type == Type::Float ||
                         field.type == Type::Bool;
        PyObject* name = PyUnicode_InternFromString(field.name);
        if (!name) throw nb::python_error();
        layout->names.push_back(name);
        layout->repr_prefixes.push_back((layout->repr_prefixes.empty() ? layout->name + "(" : ", ") + field.name + "=");
        layout->defaults.push_back(std::holds_alternative<Required>(field.initial)
                                       ? nullptr
                                       : python_default(field.initial).release().ptr());
    }
    auto* members = new PyMemberDef[def.fields.size() + 1]{};
    for (std::size_t i = 0; i < def.fields.size(); ++i)
        members[i] = {def.fields[i].name, T_OBJECT_EX, static_cast<Py_ssize_t>(sizeof(Record) + i * sizeof(PyObject*)),
                      0, nullptr};
    std::string module_name = nb::cast<std::string>(m.attr("__name__"));
    auto* qualified = new std::string(module_name + "." + def.name);
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(detail::record_new)},
        {Py_tp_init, reinterpret_cast<void*>(detail::record_init)},
        {Py_tp_dealloc, reinterpret_cast<void*>(detail::dealloc)},
        {Py_tp_traverse, reinterpret_cast<void*>(detail::traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(detail::clear)},
        {Py_tp_is_gc, reinterpret_cast<void*>(detail::is_container)},
        {Py_tp_repr, reinterpret_cast<void*>(detail::record_repr)},
        {Py_tp_setattro, reinterpret_cast<void*>(detail::record_setattro)},
        {Py_tp_richcompare, reinterpret_cast<void*>(detail::record_compare)},
        {Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)},
        {Py_tp_members, members},
        {Py_tp_methods, detail::kMethods},
        {Py_tp_doc, const_cast<char*>(def.doc ? def.doc : "")},
        {0, nullptr},
    };
    PyType_Spec spec{qualified->c_str(), static_cast<int>(sizeof(Record)), 1, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
                     slots};
    nb::object type = nb::steal(PyType_FromSpec(&spec));
    if (!type.is_valid()) throw nb::python_error();
    layout->type = reinterpret_cast<PyTypeObject*>(type.ptr());
    layout->own_new = layout->type->tp_new;
    layout->own_init = layout->type->tp_init;
    layout->own_repr = layout->type->tp_repr;
    // Not inherited: a subclass is called through type.__call__ as usual.
    layout->type->tp_vectorcall = detail::record_vectorcall;
    nb::object own_new = nb::steal(PyCFunction_NewEx(&detail::kNewDef, type.ptr(), nullptr));
    if (!own_new.is_valid() || PyDict_SetItemString(layout->type->tp_dict, "__new__", own_new.ptr()) != 0)
        throw nb::python_error();
    PyType_Modified(layout->type);
    detail::made_layouts().push_back(layout);
    nb::setattr(type, kLayoutAttribute, nb::capsule(layout, kLayoutCapsule));
    detail::describe_as_dataclass(type, def);
    m.attr(def.name) = type;
    return type;
}

// Appends str(object) when it is a record of `layout`'s type whose str and
// repr are its own and whose fields all hold plain values (none can lead back
// to it, so no recursion guard is needed): what str() would make, without the
// Python text in between. False, nothing appended, for anything else.
inline bool append_plain_str(std::string& text, PyObject* object, const Layout& layout) {
    PyTypeObject* type = Py_TYPE(object);
    if (type != layout.type || type->tp_repr != layout.own_repr || type->tp_str != PyBaseObject_Type.tp_str)
        return false;
    Record* r = as_record(object);
    for (std::size_t i = 0, n = field_count(r); i < n; ++i) {
        PyObject* value = cache_of(r)[i];
        if (!value || !detail::is_plain_value(value)) return false;
    }
    const std::size_t before = text.size();
    if (!detail::append_record_repr(text, object)) {
        text.resize(before);
        throw nb::python_error();
    }
    return true;
}

// Appends str(object) when it is a native record of any module whose str and
// repr are its own, values of any kind included: what str() would make,
// without the Python text in between. False, nothing appended and no error
// left set, for anything else or when a value's repr fails.
inline bool append_record_str(std::string& text, PyObject* object) {
    PyTypeObject* type = Py_TYPE(object);
    const Layout* layout = detail::layout_of_type(type);
    if (!layout) {
        PyErr_Clear();
        return false;
    }
    if (type->tp_repr != layout->own_repr || type->tp_str != PyBaseObject_Type.tp_str) return false;
    const std::size_t before = text.size();
    const int busy = Py_ReprEnter(object);
    if (busy != 0) {
        if (busy < 0) PyErr_Clear();
        return false;
    }
    const bool written = detail::append_record_repr(text, object);
    Py_ReprLeave(object);
    if (!written) {
        PyErr_Clear();
        text.resize(before);
    }
    return written;
}

}  // namespace korvane::bind::native
