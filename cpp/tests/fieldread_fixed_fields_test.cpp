#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "convert/numbers.hpp"
#include "fieldread/fixed_fields.hpp"

using korvane::convert::Decimal;
using korvane::convert::ShortDecimal;
using korvane::fieldread::FieldSpec;
using korvane::fieldread::FieldType;
using korvane::fieldread::read_field;
using korvane::fieldread::read_fixed;
using korvane::fieldread::WireFields;

namespace {

using Value = std::variant<std::string, std::int64_t, double>;

// Takes whatever the reader hands over, in order.
struct Taken {
    std::vector<Value> values;
    bool text(std::size_t, std::string_view text) { return take(std::string(text)); }
    bool whole(std::size_t, std::int64_t value) { return take(value); }
    bool decimal(std::size_t, const Decimal& value) { return take(value.value()); }
    bool take(Value value) {
        values.push_back(std::move(value));
        return true;
    }
};

constexpr FieldSpec kFloatBetweenTexts[] = {{"a", FieldType::Text}, {"n", FieldType::Float}, {"b", FieldType::Text}};
constexpr FieldSpec kIntBetweenTexts[] = {{"a", FieldType::Text}, {"n", FieldType::Int}, {"b", FieldType::Text}};

// A last field long enough that a short number before it is read from the
// eight bytes where it starts.
constexpr std::string_view kLongLast = "yyyyyyyy";

// The one-pass reading of "x@<field>@<last>": nothing when it gives up.
template <const auto& Fields>
std::optional<std::vector<Value>> one_pass(std::string_view field, std::string_view last = "y") {
    const std::string wire = "x@" + std::string(field) + "@" + std::string(last);
    WireFields fields(wire, '@');
    Taken taken;
    if (!read_fixed<Fields>(fields, taken)) return std::nullopt;
    return taken.values;
}

// The same field cut out first and read on its own.
template <FieldType Type>
std::optional<std::vector<Value>> cut_then_read(std::string_view field, std::string_view last = "y") {
    Taken taken;
    taken.text(0, "x");
    if (!read_field<Type>(field, taken, 1)) return std::nullopt;
    taken.text(2, last);
    return taken.values;
}

// A reader that keeps every short decimal it is handed by the key of its
// text, as the feeds' table of recent prices does, and answers the next
// field whose key it holds from there.
struct Knowing : Taken {
    std::map<std::uint64_t, double> decimals;
    bool decimal(std::size_t i, const ShortDecimal& value) {
        decimals[value.key] = value.decimal().value();
        return Taken::decimal(i, value);
    }
    bool decimal(std::size_t i, const Decimal& value) { return Taken::decimal(i, value); }
    bool known_decimal(std::size_t, std::uint64_t key) {
        auto found = decimals.find(key);
        return found != decimals.end() && take(found->second);
    }
};
static_assert(korvane::fieldread::KnowsShortDecimals<Knowing>);

constexpr FieldSpec kFloatLast[] = {{"a", FieldType::Text}, {"n", FieldType::Float}};
constexpr FieldSpec kIntLast[] = {{"a", FieldType::Text}, {"n", FieldType::Int}};

// The one-pass reading of the whole of `wire` by `knowing`: nothing when it
// gives up or leaves a field unread.
template <const auto& Fields>
std::optional<std::vector<Value>> known_pass(Knowing& knowing, std::string_view wire) {
    WireFields fields(wire, '@');
    knowing.values.clear();
    std::string_view more;
    if (!read_fixed<Fields>(fields, knowing) || fields.remaining() != 0 || fields.next(more)) return std::nullopt;
    return knowing.values;
}

// "<lead>@<field>" cut first and read on its own.
template <FieldType Type>
std::optional<std::vector<Value>> cut_last(std::string_view lead, std::string_view field) {
    Taken taken;
    taken.text(0, lead);
    if (!read_field<Type>(field, taken, 1)) return std::nullopt;
    return taken.values;
}

}  // namespace

TEST(FixedFields, ANumberKnownByTheKeyOfItsTextReadsAsItsTextDoes) {
    using namespace std::string_literals;
    // Numbers that fill the eight bytes with their separator or not, texts
    // that start alike, bytes the separator test may take for one.
    const std::string fields[] = {
        "",
        "0",
        "7",
        "12",
        "-7",
        "1050.5",
        "17250",
        "17250.2",
        "1234567",
        "12345678",
        "123456789",
        "123456.",
        ".123456",
        ".",
        "1.2.3",
        "12a",
        "1\x01",
        "\x80"
        "1",
        "12\0"s,
        "1\0"s + "2",
        "\0"s + "12",
        "007",
        "7.0",
    };
    // Every place of the number against the end of the text: the field
    // after it from empty to past eight bytes, or none, after a first field
    // from empty to past eight bytes.
    for (std::size_t other = 0; other < 10; ++other) {
        const std::string text(other, 'y');
        Knowing knowing;
        for (int pass = 0; pass < 2; ++pass) {  // the first learns the keys, the second reads by them
            for (const std::string& field : fields) {
                const std::string between = "x@" + field + "@" + text;
                EXPECT_EQ(known_pass<kFloatBetweenTexts>(knowing, between),
                          cut_then_read<FieldType::Float>(field, text))
                    << between << ", pass " << pass;
                EXPECT_EQ(known_pass<kIntBetweenTexts>(knowing, between), cut_then_read<FieldType::Int>(field, text))
                    << between << ", pass " << pass;
                const std::string last = text + "@" + field;
                EXPECT_EQ(known_pass<kFloatLast>(knowing, last), cut_last<FieldType::Float>(text, field))
                    << last << ", pass " << pass;
                EXPECT_EQ(known_pass<kIntLast>(knowing, last), cut_last<FieldType::Int>(text, field))
                    << last << ", pass " << pass;
            }
        }
        EXPECT_FALSE(knowing.decimals.empty());
    }
}

TEST(FixedFields, ANumberReadWhileFindingItsEndIsTheNumberCutOutFirst) {
    const char* fields[] = {
        "",
        "0",
        "7",
        "-7",
        "12",
        "1050.5",
        "-1050.5",
        "17250.25",
        ".5",
        "-.5",
        "5.",
        "-",
        ".",
        "-.",
        "--1",
        "+1",
        "1..2",
        "1.2.3",
        "12a",
        "a12",
        " 12",
        "12 ",
        "1e3",
        "123456789012345",
        "1234567890.12345",
        "1234567890123456",
        "12345678.901234567",
        "123456789012345678",
        "-12345678901234567",
        "1234567890123456789",
        "-123456789012345678",
        "99999999999999999999999999999999999999",
        "\x80"
        "1",
        "1\x01",
        // around the seven characters a short decimal may have
        "1234567",
        "12345678",
        "123456.7",
        "1234.567",
        ".123456",
        "123456.",
        "007",
        "0.0",
        "9.9\x80",
    };
    for (std::string_view field : fields) {
        EXPECT_EQ(one_pass<kFloatBetweenTexts>(field), cut_then_read<FieldType::Float>(field)) << field;
        EXPECT_EQ(one_pass<kIntBetweenTexts>(field), cut_then_read<FieldType::Int>(field)) << field;
        EXPECT_EQ(one_pass<kFloatBetweenTexts>(field, kLongLast), cut_then_read<FieldType::Float>(field, kLongLast))
            << field;
        EXPECT_EQ(one_pass<kIntBetweenTexts>(field, kLongLast), cut_then_read<FieldType::Int>(field, kLongLast))
            << field;
    }
}

TEST(FixedFields, NumbersAtTheEndAndEmptyOnesAreRead) {
    constexpr static FieldSpec numbers[] = {{"p", FieldType::Float}, {"q", FieldType::Int}, {"r", FieldType::Float}};
    const std::pair<std::string_view, std::vector<Value>> cases[] = {
        {"1.5@2@3", {1.5, std::int64_t(2), 3.0}},
        {"@@", {0.0, std::int64_t(0), 0.0}},
        {"1.5@2@", {1.5, std::int64_t(2), 0.0}},
        {"1.5@2@3@extra", {1.5, std::int64_t(2), 3.0}},
    };
    for (const auto& [wire, expected] : cases) {
        WireFields fields(wire, '@');
        Taken taken;
        EXPECT_TRUE(read_fixed<numbers>(fields, taken)) << wire;
        EXPECT_EQ(taken.values, expected) << wire;
    }
    for (std::string_view short_wire : {"1.5@2", "1.5"}) {
        WireFields fields(short_wire, '@');
        Taken taken;
        EXPECT_FALSE(read_fixed<numbers>(fields, taken)) << short_wire;
    }
}

// A whole number that ends the text (a package's last field) is taken in
// the loop that reads its digits, up to the end: every length around the
// eighteen digits it may have, signed or not, with a byte after its digits
// or none, after a first field from empty to past eight bytes.
TEST(FixedFields, AWholeNumberEndingTheTextIsTheNumberCutOutFirst) {
    for (std::size_t lead = 0; lead < 10; ++lead) {
        const std::string first(lead, 'y');
        for (std::size_t digits = 0; digits <= 20; ++digits) {
            for (std::string_view sign : {"", "-"}) {
                for (std::string_view after : {"", "a", ".", "@"}) {
                    const std::string field = std::string(sign) + std::string(digits, '7') + std::string(after);
                    const std::string wire = first + "@" + field;
                    WireFields fields(wire, '@');
                    Taken taken;
                    std::optional<std::vector<Value>> read;
                    std::string_view more;
                    if (read_fixed<kIntLast>(fields, taken) && !fields.next(more)) read = taken.values;
                    EXPECT_EQ(read, cut_last<FieldType::Int>(first, field)) << wire;
                }
            }
        }
    }
}

TEST(FixedFields, TextsAreCutAtTheirSeparatorWhereverItFallsInTheEightByteSteps) {
    constexpr static FieldSpec texts[] = {{"a", FieldType::Text}, {"b", FieldType::Text}, {"c", FieldType::Text}};
    for (std::size_t first = 0; first < 20; ++first) {
        for (std::size_t second = 0; second < 20; ++second) {
            for (std::size_t last = 0; last < 12; ++last) {
                const std::vector<Value> expected{std::string(first, 'a'), std::string(second, 'b'),
                                                  std::string(last, 'c')};
                // What follows the text (another separator) is not part of it.
                const std::string received =
                    std::string(first, 'a') + "@" + std::string(second, 'b') + "@" + std::string(last, 'c') + "@";
                WireFields fields(std::string_view(received).substr(0, received.size() - 1), '@');
                Taken taken;
                EXPECT_TRUE(read_fixed<texts>(fields, taken)) << received;
                EXPECT_EQ(taken.values, expected) << received;
                std::string_view more;
                EXPECT_FALSE(fields.next(more)) << received;
            }
        }
    }
}
