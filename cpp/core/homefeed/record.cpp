/*
 * Checks a package detail's field count against its kind's row, and builds the error text for a
 * field that does not read as a number. measure counts the "@"-separated fields. For a row with
 * list fields, the surplus beyond scalar_count must be even.
 */
#include "homefeed/record.hpp"

namespace korvane::homefeed {

std::string number_error(const KindRow& row, const FieldSpec& field, std::string_view text) {
    return std::string(row.record) + "." + field.name + ": not a number: '" + std::string(text) + "'";
}

bool measure(const KindRow& row, std::string_view detail, std::size_t& pairs, std::string& error) {
    std::size_t count = text::count_fields(detail, frames::kFieldSeparator);
    if (count < row.scalar_count) {
        error = std::string(row.record) + ": " + std::to_string(row.scalar_count) + " fields expected, " +
                std::to_string(count) + " received";
        return false;
    }
    pairs = 0;
    if (row.fields.size() == row.scalar_count) return true;  // extra wire fields are not read
    // Example: with scalar_count 8, a detail of 12 fields gives 2 pairs and 11 is refused.
    if ((count - row.scalar_count) % 2 != 0) {
        error = std::string(row.record) + ": price and quantity fields must come in pairs";
        return false;
    }
    pairs = (count - row.scalar_count) / 2;
    return true;
}

}  // namespace korvane::homefeed
