/*
 * Turns the "@"-separated field texts of a quote package into typed values. split_fields, or
 * count_fields followed by cut_fields, divides the text. parse_record checks the count against the
 * record spec, reads the scalar fields by type, then reads any further fields as (price, quantity)
 * pairs into the reals and wholes arrays. read_whole and read_real take a fast path for plain
 * digits and fall back to std::from_chars for every other form. A failure returns false, with a
 * message naming the record and the field.
 */
#include "feed/record.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frames/layout.hpp"

namespace korvane::feed {

namespace {

// Only spaces and tabs are stripped; other white space stays and makes the number fail.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// 10^0 .. 10^22, each exact as a double.
constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Called only with non-empty trimmed text. from_chars takes no leading '+', so one is dropped
// here, and "+-5" is refused rather than read as -5. The whole text must be consumed, and a float
// must be finite, so "inf" and "nan" fail.
template <typename Number>
bool read_fallback(std::string_view text, Number& out) {
    if (text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return false;
    }
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    if constexpr (std::is_floating_point_v<Number>) return std::isfinite(out);
    return true;
}

}  // namespace

bool read_whole(std::string_view text, std::int64_t& out) {
    text = trimmed(text);
    // A blank field reads as 0 and counts as a success.
    if (text.empty()) {
        out = 0;
        return true;
    }
    // Plain digits up to 18 of them cannot overflow: the usual case, without a library call.
    std::size_t start = text.front() == '-' || text.front() == '+' ? 1 : 0;
    // A lone sign has size equal to start and goes to the fallback, which refuses it.
    if (text.size() > start && text.size() - start <= 18) {
        std::int64_t value = 0;
        std::size_t i = start;
        // The loop stops at the first non-digit; "12a" or "1.5" leave i short of the end and go to
        // the fallback.
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
        if (i == text.size()) {
            out = text.front() == '-' ? -value : value;
            return true;
        }
    }
    // More than 18 digits, or any odd form, goes to from_chars, which reports overflow as an
    // error.
    return read_fallback(text, out);
}

bool read_real(std::string_view text, double& out) {
    text = trimmed(text);
    if (text.empty()) {
        out = 0;
        return true;
    }
    // Digits with at most one point and 15 significant digits: the mantissa and
    // the power of ten are both exact, so one division rounds correctly.
    std::size_t start = text.front() == '-' || text.front() == '+' ? 1 : 0;
    std::int64_t mantissa = 0;
    int digits = 0, decimals = -1;
    bool plain = text.size() > start;
    for (std::size_t i = start; plain && i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            mantissa = mantissa * 10 + (c - '0');
            // Fifteen digits stay below 10^15 < 2^53, so the mantissa is exact as a double.
            // Leading zeros count too, so a long zero-padded field takes the fallback.
            if (++digits > 15) plain = false;
            if (decimals >= 0) ++decimals;
        } else if (c == '.' && decimals < 0) {
            decimals = 0;
        } else {
            plain = false;
        }
    }
    // digits > 0 keeps "." and "-." out of the fast path; from_chars then refuses them.
    if (plain && digits > 0) {
        // "12.50" gives mantissa 1250 with 2 decimals, and 1250 / 100 = 12.5; "12." has 0 decimals
        // and is divided by 1.
        double value = static_cast<double>(mantissa) / kPowersOfTen[decimals < 0 ? 0 : decimals];
        out = text.front() == '-' ? -value : value;
        return true;
    }
    return read_fallback(text, out);
}

// The message has the form "Record.field: not a number: 'text'".
std::string number_error(const RecordSpec& spec, const FieldSpec& field, std::string_view text) {
    return std::string(spec.name) + "." + field.name + ": not a number: '" + std::string(text) + "'";
}


// n separators give n + 1 fields, so empty text gives one empty field. The fields view detail,
// which must outlive them.
void split_fields(std::string_view detail, std::vector<std::string_view>& fields) {
    fields.clear();
    for (;;) {
        std::size_t at = detail.find(frames::kFieldSeparator);
        if (at == std::string_view::npos) {
            fields.push_back(detail);
            return;
        }
        fields.push_back(detail.substr(0, at));
        detail.remove_prefix(at + 1);
    }
}

namespace {

// True means refused. There must be enough fields for the scalars. When the spec has list fields,
// the surplus must be even: with scalar_count 5, eight fields leave 3 and are refused. Without
// list fields, a surplus is allowed.
bool count_error(const RecordSpec& spec, std::size_t fields, std::string& error) {
    if (fields < spec.scalar_count) {
        error = std::string(spec.name) + ": " + std::to_string(spec.scalar_count) + " fields expected, " +
                std::to_string(fields) + " received";
        return true;
    }
    if (spec.fields.size() != spec.scalar_count && (fields - spec.scalar_count) % 2 != 0) {
        error = std::string(spec.name) + ": price and quantity fields must come in pairs";
        return true;
    }
    return false;
}

// Returns false, so a caller can return its result directly.
bool number_failure(const RecordSpec& spec, const FieldSpec& field, std::string_view text, std::string& error) {
    error = number_error(spec, field, text);
    return false;
}

}  // namespace

// The result is the number of separators plus one.
std::size_t count_fields(std::string_view detail) {
    std::size_t count = 1, i = 0;
#if defined(__SSE2__)
    // Sixteen bytes per step: each match subtracts -1 from its byte counter;
    // the counters are summed before any can overflow.
    const __m128i separator = _mm_set1_epi8(frames::kFieldSeparator);
    while (i + 16 <= detail.size()) {
        __m128i counters = _mm_setzero_si128();
        // Each match compares as 0xFF (-1), and subtracting it adds 1. Capping at 255 steps keeps
        // every byte counter within 255.
        for (int step = 0; step < 255 && i + 16 <= detail.size(); ++step, i += 16) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(detail.data() + i));
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, separator));
        }
        __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
        // _mm_sad_epu8 against zero sums each 8-byte half into its own 64-bit lane. The low 32
        // bits hold one sum and 16-bit word 4 holds the other; each is at most 2040.
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
#endif
    // This covers the tail of fewer than 16 bytes, or the whole text without SSE2.
    for (; i < detail.size(); ++i) count += detail[i] == frames::kFieldSeparator;
    return count;
}

// Writes count_error's message into error when the count is refused; the result is false either
// way.
bool field_count_refused(const RecordSpec& spec, std::size_t count, std::string& error) {
    count_error(spec, count, error);
    return false;
}

// refs needs room for count_fields(detail) entries, and offsets and lengths are 32-bit. "a@@b"
// gives {0,1}, {2,0}, {3,1}.
void cut_fields(std::string_view detail, FieldRef* refs) {
    // Fields are a few bytes long: a plain loop beats a library search per field.
    const char* data = detail.data();
    auto size = static_cast<std::uint32_t>(detail.size());
    std::uint32_t start = 0;
    for (std::uint32_t i = 0; i < size; ++i) {
        if (data[i] == frames::kFieldSeparator) {
            *refs++ = {start, i - start};
            start = i + 1;
        }
    }
    *refs = {start, size - start};
}

bool parse_record(Kind kind, std::span<const std::string_view> fields, ParsedRecord& out, std::string& error) {
    const RecordSpec& spec = record_spec(kind);
    // Every value is reset first; on failure, out still holds the fields read before the bad one.
    out.values.assign(spec.fields.size(), Value{});
    out.reals.clear();
    out.wholes.clear();
    out.text_bytes = 0;
    if (count_error(spec, fields.size(), error)) return false;
    using enum FieldType;
    for (std::size_t i = 0; i < spec.scalar_count; ++i) {
        const FieldSpec& field = spec.fields[i];
        Value& value = out.values[i];
        switch (field.type) {
            case Text:
                // The text views the caller's field text, which must outlive out.
                value.text = fields[i];
                out.text_bytes += fields[i].size();
                break;
            case Float:
                if (!read_real(fields[i], value.real)) return number_failure(spec, field, fields[i], error);
                break;
            case Int:
                if (!read_whole(fields[i], value.whole)) return number_failure(spec, field, fields[i], error);
                break;
            // List field types in the scalar range are left at their defaults.
            default:
                break;
        }
    }
    if (spec.fields.size() == spec.scalar_count) return true;  // extra wire fields are not read

    // The two list fields: (price, quantity) pairs after the scalar fields.
    std::size_t pair_fields = fields.size() - spec.scalar_count;
    const FieldSpec& prices = spec.fields[spec.scalar_count];
    const FieldSpec& quantities = spec.fields[spec.scalar_count + 1];
    std::size_t pairs = pair_fields / 2;
    out.reals.resize(pairs);
    out.wholes.resize(pairs);
    for (std::size_t k = 0; k < pairs; ++k) {
        std::string_view price = fields[spec.scalar_count + 2 * k];
        std::string_view quantity = fields[spec.scalar_count + 2 * k + 1];
        if (!read_real(price, out.reals[k])) return number_failure(spec, prices, price, error);
        if (!read_whole(quantity, out.wholes[k])) return number_failure(spec, quantities, quantity, error);
    }
    // Both list values keep first at 0 and count equal to pairs; one indexes reals, the other
    // wholes.
    out.values[spec.scalar_count].count = static_cast<std::uint32_t>(pairs);
    out.values[spec.scalar_count + 1].count = static_cast<std::uint32_t>(pairs);
    return true;
}

}  // namespace korvane::feed
