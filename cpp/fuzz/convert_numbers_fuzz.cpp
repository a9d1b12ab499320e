// The core's number reader against the C library: a text a reader
// accepts reads as strtod/strtoll read it, whole; a plain decimal text in
// range that a reader's form allows is accepted. The one-pass reader of
// separated fields takes the same fields, and gives the same values, as
// cutting each field out first and reading it.
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include <vector>

#include "check.hpp"
#include "convert/numbers.hpp"
#include "fieldread/fixed_fields.hpp"

using korvane::fuzz::check;

namespace {

struct Shape {
    bool sign_allowed = true;
    bool fraction = true;    // digits after a point
    bool lone_point = true;  // "5." and ".5"
    bool exponent = true;
    bool zero_fraction_only = false;
};

std::size_t digits(std::string_view text, std::size_t at) {
    std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - start;
}

// A plain decimal of the given shape, nothing around it.
bool plain(std::string_view text, const Shape& shape) {
    std::size_t at = 0;
    if (shape.sign_allowed && at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t whole = digits(text, at);
    at += whole;
    std::size_t fraction = 0;
    if (shape.fraction && at < text.size() && text[at] == '.') {
        ++at;
        fraction = digits(text, at);
        if (shape.zero_fraction_only)
            for (std::size_t i = at; i < at + fraction; ++i)
                if (text[i] != '0') return false;
        at += fraction;
        if (!shape.lone_point && (whole == 0 || fraction == 0)) return false;
    }
    if (whole + fraction == 0) return false;
    if (shape.exponent && at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        const std::size_t power = digits(text, at);
        if (power == 0) return false;
        at += power;
    }
    return at == text.size();
}

std::string_view trimmed(std::string_view text, std::string_view blanks) {
    while (!text.empty() && blanks.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
    while (!text.empty() && blanks.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
    return text;
}

struct CReading {
    bool whole_text;  // the C reader took every byte
    bool in_range;    // and saw no range error
    double real;
    long long integer;
};

CReading c_real(std::string_view text) {
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(copy.c_str(), &end);
    return {!copy.empty() && end == copy.c_str() + copy.size(), errno == 0 && std::isfinite(value), value, 0};
}

CReading c_integer(std::string_view text) {
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(copy.c_str(), &end, 10);
    return {!copy.empty() && end == copy.c_str() + copy.size(), errno == 0, 0, value};
}

// accepted ⇒ the C reader reads the same whole text; plain in range ⇒ accepted.
void agree_real(bool accepted, double value, std::string_view text, bool is_plain, std::string_view what) {
    if (text.empty()) return check(!accepted || value == 0, what);
    const CReading c = c_real(text);
    if (accepted) check(c.whole_text && c.real == value, what);
    if (is_plain && c.whole_text && c.in_range) check(accepted, what);
}

void agree_integer(bool accepted, long long value, std::string_view text, bool is_plain, std::string_view what) {
    if (text.empty()) return check(!accepted || value == 0, what);
    const CReading c = c_integer(text);
    if (accepted) check(c.whole_text && c.in_range && c.integer == value, what);
    if (is_plain && c.whole_text && c.in_range) check(accepted, what);
}

template <typename Number, typename Read>
bool reads(Read read, Number& out) {
    try {
        out = read();
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

// What a field reader hands over, in order: wholes, and decimals as digits and scale.
struct Values {
    std::vector<std::int64_t> items;
    bool text(std::size_t, std::string_view) { return true; }
    bool whole(std::size_t, std::int64_t value) { return put(value); }
    bool decimal(std::size_t, const korvane::convert::Decimal& value) {
        return put(value.negative ? -value.digits : value.digits) && put(value.scale);
    }
    bool put(std::int64_t value) {
        items.push_back(value);
        return true;
    }
    bool operator==(const Values&) const = default;
};

// The same, from a reader that keeps each short decimal by the key of its
// text and answers a field whose key it holds from there, as the feeds'
// table of recent prices does.
struct KnowingValues : Values {
    std::map<std::uint64_t, korvane::convert::Decimal> decimals;
    bool decimal(std::size_t i, const korvane::convert::ShortDecimal& value) {
        decimals[value.key] = value.decimal();
        return Values::decimal(i, value);
    }
    bool decimal(std::size_t i, const korvane::convert::Decimal& value) { return Values::decimal(i, value); }
    bool known_decimal(std::size_t i, std::uint64_t key) {
        auto found = decimals.find(key);
        return found != decimals.end() && Values::decimal(i, found->second);
    }
};

using korvane::fieldread::FieldSpec;
using korvane::fieldread::FieldType;
constexpr FieldSpec kMixed[] = {{"a", FieldType::Float},
                                {"b", FieldType::Int},
                                {"c", FieldType::Text},
                                {"d", FieldType::Int},
                                {"e", FieldType::Float}};

void one_pass_agrees(std::string_view text) {
    korvane::fieldread::WireFields wire(text, '@');
    Values fused;
    const bool fused_read = korvane::fieldread::read_fixed<kMixed>(wire, fused);

    korvane::fieldread::WireFields cut(text, '@');
    Values apart;
    std::string_view field;
    const bool apart_read = cut.next(field) && korvane::fieldread::read_field<FieldType::Float>(field, apart, 0) &&
                            cut.next(field) && korvane::fieldread::read_field<FieldType::Int>(field, apart, 1) &&
                            cut.next(field) && korvane::fieldread::read_field<FieldType::Text>(field, apart, 2) &&
                            cut.next(field) && korvane::fieldread::read_field<FieldType::Int>(field, apart, 3) &&
                            cut.next(field) && korvane::fieldread::read_field<FieldType::Float>(field, apart, 4);
    check(fused_read == apart_read, "one-pass reader takes what cutting first takes");
    if (fused_read) check(fused == apart && wire.remaining() == cut.remaining(), "one-pass reader's values");

    KnowingValues knowing;
    for (int pass = 0; pass < 2; ++pass) {  // the first learns the keys, the second reads by them
        korvane::fieldread::WireFields again(text, '@');
        knowing.items.clear();
        const bool known_read = korvane::fieldread::read_fixed<kMixed>(again, knowing);
        check(known_read == fused_read, "a reader knowing prices by their texts takes the same fields");
        if (known_read)
            check(knowing.items == fused.items && again.remaining() == wire.remaining(),
                  "a reader knowing prices by their texts reads the same values");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    one_pass_agrees(text);
    if (text.find('\0') != std::string_view::npos) return 0;  // the C readers stop there

    const std::string_view spaces = trimmed(text, " \t\n\r\f\v");
    double real = 0;
    long long integer = 0;
    bool ok = reads(([&] { return korvane::convert::parse_float(text); }), real);
    agree_real(ok, real, spaces, plain(spaces, {}), "convert::parse_float");

    ok = reads(([&] { return korvane::convert::parse_number(text); }), integer);
    const std::string_view whole_part = spaces.substr(0, spaces.find('.'));
    const Shape number_shape{.lone_point = true, .exponent = false, .zero_fraction_only = true};
    agree_integer(
        ok, integer, whole_part,
        plain(spaces, number_shape) && !whole_part.empty() && whole_part.back() >= '0' && whole_part.back() <= '9',
        "convert::parse_number");

    return 0;
}
