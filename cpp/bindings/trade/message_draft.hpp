#pragma once
// An order message as the session builds it. While OrderCodec.Send200 is the
// codec module's own native type, its values are gathered by position and a
// record is made only when something needs one (signing, a codec of another
// kind): the session's own codec takes the values as they are, so an
// unsigned order makes and frees no message record. Any other type is called
// at once and its fields assigned, as RecordFields does.
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include <nanobind/nanobind.h>

#include "codec/field_index.hpp"
#include "codec/order_message.hpp"
#include "records/native_record.hpp"
#include "runtime/text.hpp"
#include "trade/record_fields.hpp"

namespace korvane::bind::trade {

class MessageDraft {
public:
    static constexpr std::size_t kFieldCount = korvane::codec::kMessageFieldCount;

    // Whether records of `layout` can be gathered: the codec's own fields in
    // its order, a default for every field.
    static bool gatherable(const native::Layout& layout) {
        if (layout.names.size() != kFieldCount || layout.defaults.size() != kFieldCount) return false;
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            const std::string_view field = korvane::codec::kMessageFields[i].name;
            if (!layout.defaults[i] || !PyUnicode_Check(layout.names[i]) || utf8_view(layout.names[i]) != field)
                return false;
        }
        return true;
    }

    // `type()`, to be filled: gathered while `type` is the untouched native
    // type of `layout` and `gather` allows it, else made as RecordFields::fresh makes it.
    static MessageDraft fresh(nanobind::handle type, native::Layout& layout, bool gather) {
        if (gather && native::is_untouched(layout, type)) return MessageDraft(layout);
        return MessageDraft(RecordFields::fresh(type, layout));
    }
    // A message made already.
    static MessageDraft of(RecordFields made) { return MessageDraft(std::move(made)); }

    template <NameText Field>
    void set(nanobind::handle value) {
        if (!gathered()) return record_fields().set<Field>(value);
        constexpr std::size_t index = korvane::codec::field_index(korvane::codec::kMessageFields, Field.chars);
        held_[index] = nanobind::borrow(value);
        values_[index] = value.ptr();
    }
    template <NameText... Fields>
    void copy(const RecordFields& source) {
        (set<Fields>(source.get<Fields>()), ...);
    }

    bool gathered() const { return layout_ != nullptr; }
    // The gathered values in field order, each field not set holding its default.
    PyObject* const* values() const { return values_.data(); }

    // The message as a record, made now from the gathered values if need be;
    // every field not set holds its default.
    nanobind::object record() {
        if (gathered()) {
            native::Record* made = native::allocate_values(*layout_);
            if (!made) throw nanobind::python_error();
            nanobind::object object = nanobind::steal(reinterpret_cast<PyObject*>(made));
            for (std::size_t i = 0; i < kFieldCount; ++i) native::cache_of(made)[i] = Py_NewRef(values_[i]);
            for (std::size_t i = 0; i < kFieldCount; ++i) native::detail::track_if_needed(made, values_[i]);
            fields_.emplace(object, layout_);
            record_ = std::move(object);
            layout_ = nullptr;
            held_ = {};
        }
        if (!record_.is_valid()) record_ = fields_->made();
        return record_;
    }

private:
    explicit MessageDraft(native::Layout& layout) : layout_(&layout) {
        std::copy(layout.defaults.begin(), layout.defaults.end(), values_.begin());  // the layout keeps them
    }
    explicit MessageDraft(RecordFields fields) : fields_(std::move(fields)) {}

    RecordFields& record_fields() { return *fields_; }

    native::Layout* layout_ = nullptr;  // while gathered
    std::array<PyObject*, kFieldCount> values_{};
    std::array<nanobind::object, kFieldCount> held_;  // the values set, referenced
    std::optional<RecordFields> fields_;              // once a record
    nanobind::object record_;                         // once made
};

}  // namespace korvane::bind::trade
