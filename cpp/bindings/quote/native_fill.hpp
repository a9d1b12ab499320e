#pragma once
// Native records described by a core field table, and one field text put
// into a record as its type asks (every number read by the one core reader).
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/numbers.hpp"
#include "fieldread/field_types.hpp"
#include "runtime/namespace_names.hpp"
#include "records/native_record.hpp"
#include "runtime/text.hpp"
#include "text/fields.hpp"
#include "runtime/allocation.hpp"

namespace korvane::bind::quote {

inline native::Type type_of(fieldread::FieldType type) {
    switch (type) {
        case fieldread::FieldType::Text: return native::Type::Text;
        case fieldread::FieldType::Float: return native::Type::Float;
        case fieldread::FieldType::Int: return native::Type::Int;
        case fieldread::FieldType::FloatList: return native::Type::FloatList;
        case fieldread::FieldType::IntList: return native::Type::IntList;
    }
    return native::Type::Text;
}

// The native fields of a core table, in its order.
inline std::vector<native::FieldDef> fields_of(std::span<const fieldread::FieldSpec> table) {
    std::vector<native::FieldDef> fields;
    for (const fieldread::FieldSpec& field : table) fields.push_back({field.name, type_of(field.type)});
    return fields;
}

// Reads a float field (a plain decimal through the shared table of recent
// ones); the reader's refusal, if any.
inline convert::Refusal put_real(native::Filler& fill, std::size_t field, std::string_view text) {
    convert::Decimal decimal;
    if (convert::read_decimal(text, decimal)) {
        fill.decimal(field, decimal);
        return convert::Refusal::None;
    }
    double value = 0;
    convert::Refusal refusal = convert::read_real(text, value);
    if (refusal == convert::Refusal::None) fill.real(field, value);
    return refusal;
}

// Puts a text field, or reads a number field; the reader's refusal, if any.
inline convert::Refusal put_wire(native::Filler& fill, std::size_t field, fieldread::FieldType type,
                                 std::string_view text) {
    switch (type) {
        case fieldread::FieldType::Float: return put_real(fill, field, text);
        case fieldread::FieldType::Int: {
            std::int64_t value = 0;
            convert::Refusal refusal = convert::read_whole(text, value);
            if (refusal == convert::Refusal::None) fill.whole(field, value);
            return refusal;
        }
        default: fill.text(field, text); return convert::Refusal::None;
    }
}

// Bytes of text the fields of `table` take from `texts` (one text per field).
inline std::size_t text_bytes(std::span<const fieldread::FieldSpec> table, std::span<const std::string_view> texts) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < table.size() && i < texts.size(); ++i)
        if (table[i].type == fieldread::FieldType::Text) bytes += texts[i].size();
    return bytes;
}

// The CMake target that builds module `name` ("korvane.quote.sdata" is korvane_mod_quote_sdata).
inline std::string module_target(std::string name) {
    constexpr std::string_view package = "korvane.";
    if (name.starts_with(package)) name.erase(0, package.size());
    for (char& c : name)
        if (c == '.') c = '_';
    return "korvane_mod_" + name;
}

// ImportError unless the record type `name` of `layout`, which another module
// made, has `fields`, the fields `module` fills: modules built from two
// versions of a field table would write past the record's end. Names both
// modules and what to build again.
inline void require_fields(nb::handle module, const char* name, const native::Layout& layout,
                           std::span<const native::FieldDef> fields) {
    const std::size_t has = layout.fields.size();
    std::size_t same = 0;
    while (same < has && same < fields.size() && std::string_view(layout.fields[same].name) == fields[same].name &&
           layout.fields[same].type == fields[same].type)
        ++same;
    if (same == has && same == fields.size()) return;
    std::string filler = nb::cast<std::string>(module.attr(interned<"__name__">()));
    std::string maker =
        nb::cast<std::string>(nb::handle(reinterpret_cast<PyObject*>(layout.type)).attr(interned<"__module__">()));
    // In the order the modules are named: "28 fields and 27; field 3: serial and status_note".
    std::string difference = std::to_string(fields.size()) + " fields and " + std::to_string(has);
    if (same < fields.size() && same < has) {
        difference += "; field " + std::to_string(same) + ": " + fields[same].name + " and " + layout.fields[same].name;
        if (std::string_view(fields[same].name) == layout.fields[same].name) difference += ", typed otherwise";
    }
    std::string error = filler + " and " + maker + " were built from different field tables of " + name + " (" +
                        difference + "): build both again (make install, or cmake --build build/wheel --target " +
                        module_target(filler) + " " + module_target(maker) + ")";
    throw nb::import_error(error.c_str());
}

// Null with RuntimeError: a fill of `fields` fields handed a record type that
// has another number (made from another field table) never writes into it.
inline PyObject* layout_refused(const native::Layout& layout, std::size_t fields) {
    PyErr_Format(PyExc_RuntimeError,
                 "%s has %zu fields, the feed fills %zu: its module was built from another field table",
                 layout.name.c_str(), layout.fields.size(), fields);
    return nullptr;
}

// A native record type as a session module's namespace names it. While the
// namespace still names that type, with the constructor it was made with, the
// session fills its records straight from the wire; otherwise it calls what
// the namespace names, as Python code would. Kept for the life of the process.
class NamedRecord {
public:
    // `fields`: the record as this module fills it.
    void bind(nb::handle module, const char* name, std::span<const native::FieldDef> fields) {
        layout_ = &native::layout_of(module.attr(interned(name)));
        require_fields(module, name, *layout_, fields);
        namespace_ = Py_NewRef(PyModule_GetDict(module.ptr()));
        name_ = interned(name).release().ptr();
    }

    native::Layout& layout() const { return *layout_; }

    // What the namespace names now.
    nb::object named() const {
        PyObject* found = found_.find(namespace_, name_);
        if (found) return nb::borrow(found);
        if (!PyErr_Occurred()) PyErr_Format(PyExc_AttributeError, "module has no attribute '%U'", name_);
        throw nb::python_error();
    }

    bool untouched(nb::handle named) const { return native::is_untouched(*layout_, named); }

private:
    native::Layout* layout_ = nullptr;
    PyObject* namespace_ = nullptr;
    PyObject* name_ = nullptr;
    mutable NamespaceName found_;
};

// The fields of a package text as a list of str, for a record class a user put in place of the native one.
inline nb::list wire_texts(std::string_view text, char separator) {
    nb::list texts = empty_list();
    text::FieldCursor fields(text, separator);
    for (std::size_t n = text::count_fields(text, separator); n > 0; --n) texts.append(str_of(fields.next()));
    return texts;
}

}  // namespace korvane::bind::quote
