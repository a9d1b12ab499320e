#pragma once
// Reading a record's fields in one pass when its field table is known at
// compile time: each field's conversion is chosen by the compiler, so a
// package costs no look-up of field types and no count of its fields first.
// Only the usual forms are taken (plain decimals, plain whole numbers, empty
// numbers as zero); anything else, or too few fields, makes the reader give
// up, and the caller reads the package with its feed's general reader, which
// takes every form and says what is wrong.
#include <algorithm>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "convert/numbers.hpp"

namespace korvane::fieldread {

// A record's fields as the feeds fill them: name and the native type each
// field text is converted to.
enum class FieldType : std::uint8_t { Text, Float, Int, FloatList, IntList };

struct FieldSpec {
    const char* name;
    FieldType type;
};

// The fields of a text split on one byte, handed out one after another;
// tells when the text has no more.
class WireFields {
public:
    WireFields(std::string_view text, char separator)
        : at_(text.data()), end_(text.data() + text.size()), separator_(separator) {}

    // The next field (possibly empty) into `field`; false past the last one.
    // Its end is looked for eight bytes at a time while eight are left.
    [[gnu::always_inline]] bool next(std::string_view& field) {
        if (done_) return false;
        const char* start = at_;
        const std::uint64_t separators = 0x0101010101010101ull * static_cast<unsigned char>(separator_);
        for (;;) {
            if (std::endian::native != std::endian::little || end_ - at_ < 8) {
                while (at_ != end_ && *at_ != separator_) ++at_;
                break;
            }
            std::uint64_t chunk;
            std::memcpy(&chunk, at_, sizeof chunk);
            chunk ^= separators;  // a separator's byte becomes 0
            // The lowest byte flagged here is the first zero byte (those above it may be flagged wrongly).
            const std::uint64_t zeros = (chunk - 0x0101010101010101ull) & ~chunk & 0x8080808080808080ull;
            if (zeros) {
                at_ += std::countr_zero(zeros) / 8;
                break;
            }
            at_ += 8;
        }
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

    // The next field read as a whole number, as next_number() reads it, the
    // usual one (plain digits) in the loop that finds its separator, or the
    // text's end (a package's last field).
    [[gnu::always_inline]] bool next_whole(std::int64_t& out) {
        const char* at = at_;
        std::uint64_t value = 0;
        while (at != end_ && unsigned(*at - '0') <= 9) value = value * 10 + unsigned(*at++ - '0');
        if (at != at_ && at - at_ <= 18) [[likely]] {
            if (at != end_ && *at == separator_) [[likely]] {
                out = static_cast<std::int64_t>(value);
                at_ = at + 1;
                return true;
            }
            if (at == end_) {
                out = static_cast<std::int64_t>(value);
                at_ = at;
                done_ = true;
                return true;
            }
        }
        return next_number<convert::scan_plain_whole>(out);
    }
    // The next field when it is a ShortDecimal whose separator lies within
    // the eight bytes where it starts (the usual price), taken from those
    // bytes at once; false, nothing moved, for any other.
    [[gnu::always_inline]] bool next_short_decimal(convert::ShortDecimal& out) {
        std::uint64_t chunk;
        if (end_ - at_ < 8) return false;
        std::memcpy(&chunk, at_, sizeof chunk);
        if (!out.take(chunk, separator_)) return false;
        at_ += out.length + 1;
        return true;
    }

    // The next field's bytes through its separator, the first in the low
    // byte and zeros past the separator, when that lies within the eight
    // bytes where the field starts: a key naming the field's text exactly
    // (its length by where the separator stands), by which a reader may find
    // the value of a text it read before without reading it again. Key 0 for
    // any other field. Nothing moved.
    struct ShortField {
        std::uint64_t key;
        std::size_t size;  // the field's bytes and its separator
    };
    [[gnu::always_inline]] ShortField short_field() const {
        if (std::endian::native != std::endian::little || end_ - at_ < 8) return {0, 0};
        std::uint64_t chunk;
        std::memcpy(&chunk, at_, sizeof chunk);
        const std::uint64_t x = chunk ^ (0x0101010101010101ull * static_cast<unsigned char>(separator_));
        // The lowest bit set here is the separator's high bit (those above it may be set wrongly).
        const std::uint64_t zeros = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
        if (!zeros) return {0, 0};
        return {chunk & (zeros ^ (zeros - 1)), static_cast<std::size_t>(std::countr_zero(zeros) / 8 + 1)};
    }
    // Moves past the field short_field() gave.
    [[gnu::always_inline]] void skip(const ShortField& field) { at_ += field.size; }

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

// The next field of `wire` read as a decimal and handed to `take`: a
// convert::ShortDecimal when it is one (the usual price), else a
// convert::Decimal (empty text is 0). False when the field is missing or not
// a plain decimal, or when `take` refuses it.
template <class Take>
[[gnu::always_inline]] inline bool next_decimal(WireFields& wire, Take&& take) {
    convert::ShortDecimal short_decimal;
    if (wire.next_short_decimal(short_decimal)) return take(short_decimal);
    convert::Decimal decimal;
    return wire.next_number<convert::scan_decimal<false>>(decimal) && take(decimal);
}

// One field text of type `Type` into field `i` of `out`: out.text(i, text),
// out.decimal(i, decimal) or out.whole(i, value), each false when it cannot
// take the value. False, nothing handed over, when the text is not in a
// usual form. Inlined: a call per text field cost about as much as its read.
template <FieldType Type, class Out>
[[gnu::always_inline]] inline bool read_field(std::string_view text, Out& out, std::size_t i) {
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

// An `Out` that may know a price by its text's short key: known_decimal(i,
// key) sets field `i` and answers true when it read that very text before.
// Quantities are read as they come: mostly a digit or two, their loop's
// steps are foreseen, where finding a key makes each next field wait for
// the bytes before it.
template <class Out>
concept KnowsShortDecimals = requires(Out& out, std::size_t i, std::uint64_t key) {
    { out.known_decimal(i, key) } -> std::same_as<bool>;
};

// The next field of `wire`, of type `Type`, into field `i` of `out`, as
// read_field() takes it; a number is read in the pass that finds the
// field's end, unless `out` knows a price by its short key.
template <FieldType Type, class Out>
[[gnu::always_inline]] inline bool read_next(WireFields& wire, Out& out, std::size_t i) {
    if constexpr (Type == FieldType::Float) {
        if constexpr (KnowsShortDecimals<Out>) {
            const WireFields::ShortField field = wire.short_field();
            if (field.key && out.known_decimal(i, field.key)) {
                wire.skip(field);
                return true;
            }
        }
        return next_decimal(
            wire, [&](const auto& decimal) __attribute__((always_inline)) { return out.decimal(i, decimal); });
    } else if constexpr (Type == FieldType::Int) {
        std::int64_t value = 0;  // empty text is 0
        return wire.next_whole(value) && out.whole(i, value);
    } else {
        std::string_view text;
        return wire.next(text) && read_field<Type>(text, out, i);
    }
}

template <const auto& Fields, class Out, std::size_t... I>
[[gnu::always_inline]] inline bool read_each(WireFields& wire, Out& out, std::size_t first, std::index_sequence<I...>) {
    return (read_next<Fields[I].type>(wire, out, first + I) && ...);
}

// The next fields of `wire`, read as `Fields` (a constexpr span of
// FieldSpec) says, into fields `first`, `first + 1`, ... of `out`; false at
// the first field missing or not read (`out` then holds the ones before it).
template <const auto& Fields, class Out>
bool read_fixed(WireFields& wire, Out& out, std::size_t first = 0) {
    // Walked on a copy no call can reach, so its place stays in a register.
    WireFields local = wire;
    const bool read = read_each<Fields>(local, out, first, std::make_index_sequence<std::size(Fields)>{});
    wire = local;
    return read;
}

}  // namespace korvane::fieldread
