// The field definitions of the codec's message records and the records
// themselves, declared inside OrderCodec.
#include <span>
#include <string>
#include <vector>

#include <nanobind/nanobind.h>

#include "codec/order_message.hpp"
#include "codec/reply_fields.hpp"
#include "records/native_record.hpp"
#include "trade/ordercodec/operations.hpp"

namespace korvane::bind::trade::ordercodec {

std::vector<native::FieldDef> message_defs() {
    std::vector<native::FieldDef> defs;
    for (const codec::MessageField& field : codec::kMessageFields) {
        // Each field in kMessageFields order: one with a numeric default becomes an Int starting
        // at 0, any other a Text starting at its own text default.
        if (field.numeric_default) defs.push_back({field.name.data(), native::Type::Int, 0LL});
        else defs.push_back({field.name.data(), native::Type::Text, field.text_default.data()});
    }
    return defs;
}

namespace {

native::Type type_of(codec::Conversion conversion) {
    switch (conversion) {
        // Only Float and Number map to numeric types; every other conversion is read as Text.
        case codec::Conversion::Float: return native::Type::Float;
        case codec::Conversion::Number: return native::Type::Int;
        default: return native::Type::Text;
    }
}

}  // namespace

std::vector<native::FieldDef> reply_defs(std::span<const codec::ReplyField> fields) {
    std::vector<native::FieldDef> defs;
    // One definition per field in the span's order, so a field's position matches its index in
    // `fields`; no default is given here.
    for (const codec::ReplyField& field : fields) defs.push_back({field.name.data(), type_of(field.conversion)});
    return defs;
}

// Makes a record type declared inside OrderCodec, as `OrderCodec.<name>`.
native::Layout* nested_record(nb::module_& m, nb::handle owner, const native::RecordDef& def) {
    nb::object type = native::make_type(m, def);
    // make_type leaves the new type under its name on the module; removing it there leaves it
    // reachable only through `owner`.
    nb::delattr(m, interned(def.name));
    // Sets the qualified name so the type's repr and pickling path read `OrderCodec.<name>`.
    type.attr(interned<"__qualname__">()) = std::string("OrderCodec.") + def.name;
    owner.attr(interned(def.name)) = type;
    return &native::layout_of(type);
}

}  // namespace korvane::bind::trade::ordercodec
