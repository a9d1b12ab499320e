#pragma once
// Reading a record's fields in one pass when its field table is known at
// compile time: each field's conversion is chosen by the compiler, so a
// package costs no look-up of field types and no count of its fields first.
// Only the usual forms are taken (plain decimals, plain whole numbers, empty
// numbers as zero); anything else, or too few fields, makes the reader give
// up, and the caller reads the package with its feed's general reader, which
// takes every form and says what is wrong.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "convert/numbers.hpp"
#include "records/fields.hpp"

namespace korvane::records {

// The fields of a text split on one byte, handed out one after another;
// tells when the text has no more.
class WireFields {
public:
    WireFields(std::string_view text, char separator)
        : at_(text.data()), end_(text.data() + text.size()), separator_(separator) {}

    // The next field (possibly empty) into `field`; false past the last one.
    [[gnu::always_inline]] bool next(std::string_view& field) {
        if (done_) return false;
        const char* start = at_;
        while (at_ != end_ && *at_ != separator_) ++at_;
        field = std::string_view(start, static_cast<std::size_t>(at_ - start));
        if (at_ == end_) done_ = true;
        else ++at_;
        return true;
    }

    // The next field read as a number by `Scan` (convert::scan_decimal or
    // convert::scan_plain_whole) in the pass that finds its end; an empty
    // field leaves `out` as it was. False past the last field, or when the
    // field is not all one number in the scanned form.
    template <auto Scan, class Value>
    [[gnu::always_inline]] bool next_number(Value& out) {
        if (done_) return false;
        const char* stop = at_;
        if (stop != end_ && *stop != separator_ && !(stop = Scan(stop, end_, out))) return false;
        if (stop == end_) done_ = true;
        else if (*stop != separator_) return false;
        at_ = stop + !done_;
        return true;
    }

    // How many fields are left (0 past the last one).
    std::size_t remaining() const {
        if (done_) return 0;
        return 1 + static_cast<std::size_t>(std::count(at_, end_, separator_));
    }

private:
    const char* at_;
    const char* end_;
    char separator_;
    bool done_ = false;
};

// One field text of type `Type` into field `i` of `out`: out.text(i, text),
// out.decimal(i, decimal) or out.whole(i, value), each false when it cannot
// take the value. False, nothing handed over, when the text is not in a
// usual form.
template <FieldType Type, class Out>
inline bool read_field(std::string_view text, Out& out, std::size_t i) {
    if constexpr (Type == FieldType::Text) {
        return out.text(i, text);
    } else if constexpr (Type == FieldType::Float) {
        convert::Decimal decimal;  // empty text is 0
        return (text.empty() || convert::read_decimal(text, decimal)) && out.decimal(i, decimal);
    } else if constexpr (Type == FieldType::Int) {
        std::int64_t value = 0;  // empty text is 0
        return (text.empty() || convert::read_plain_whole(text, value)) && out.whole(i, value);
    } else {
        static_assert(Type != Type, "list fields have no fixed place on the wire");
    }
}

// The next field of `wire`, of type `Type`, into field `i` of `out`, as
// read_field() takes it; a number is read in the pass that finds the
// field's end.
template <FieldType Type, class Out>
[[gnu::always_inline]] inline bool read_next(WireFields& wire, Out& out, std::size_t i) {
    if constexpr (Type == FieldType::Float) {
        convert::Decimal decimal;  // empty text is 0
        return wire.template next_number<convert::scan_decimal>(decimal) && out.decimal(i, decimal);
    } else if constexpr (Type == FieldType::Int) {
        std::int64_t value = 0;  // empty text is 0
        return wire.template next_number<convert::scan_plain_whole>(value) && out.whole(i, value);
    } else {
        std::string_view text;
        return wire.next(text) && read_field<Type>(text, out, i);
    }
}

// The next fields of `wire`, read as `Fields` (a constexpr span of
// FieldSpec) says, into fields `first`, `first + 1`, ... of `out`; false at
// the first field missing or not read (`out` then holds the ones before it).
template <const auto& Fields, class Out>
bool read_fixed(WireFields& wire, Out& out, std::size_t first = 0) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (read_next<Fields[I].type>(wire, out, first + I) && ...);
    }(std::make_index_sequence<std::size(Fields)>{});
}

}  // namespace korvane::records
