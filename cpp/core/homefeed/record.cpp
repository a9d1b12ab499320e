#include "homefeed/record.hpp"

#include <cstring>

#include "convert/numbers.hpp"
#include "frames/layout.hpp"

namespace korvane::homefeed {

std::string number_error(const KindRow& spec, const FieldSpec& field, std::string_view text) {
    return std::string(spec.record) + "." + field.name + ": not a number: '" + std::string(text) + "'";
}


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

bool count_error(const KindRow& spec, std::size_t fields, std::string& error) {
    if (fields < spec.scalar_count) {
        error = std::string(spec.record) + ": " + std::to_string(spec.scalar_count) + " fields expected, " +
                std::to_string(fields) + " received";
        return true;
    }
    if (spec.fields.size() != spec.scalar_count && (fields - spec.scalar_count) % 2 != 0) {
        error = std::string(spec.record) + ": price and quantity fields must come in pairs";
        return true;
    }
    return false;
}

bool reads_real(std::string_view text, double& out) {
    return convert::read_real(text, out) == convert::Refusal::None;
}

bool reads_whole(std::string_view text, std::int64_t& out) {
    return convert::read_whole(text, out) == convert::Refusal::None;
}

bool number_failure(const KindRow& spec, const FieldSpec& field, std::string_view text, std::string& error) {
    error = number_error(spec, field, text);
    return false;
}

}  // namespace

bool field_count_refused(const KindRow& spec, std::size_t count, std::string& error) {
    count_error(spec, count, error);
    return false;
}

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
    const KindRow& spec = row_of(kind);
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
                value.text = fields[i];
                out.text_bytes += fields[i].size();
                break;
            case Float:
                if (!reads_real(fields[i], value.real)) return number_failure(spec, field, fields[i], error);
                break;
            case Int:
                if (!reads_whole(fields[i], value.whole)) return number_failure(spec, field, fields[i], error);
                break;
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
        if (!reads_real(price, out.reals[k])) return number_failure(spec, prices, price, error);
        if (!reads_whole(quantity, out.wholes[k])) return number_failure(spec, quantities, quantity, error);
    }
    out.values[spec.scalar_count].count = static_cast<std::uint32_t>(pairs);
    out.values[spec.scalar_count + 1].count = static_cast<std::uint32_t>(pairs);
    return true;
}

}  // namespace korvane::homefeed
