/*
 * Five field tables, each an ordered list of field names with their Python type text, and a doc
 * text per table. The product modules pass a table and its doc to make_row_record, so a data-class
 * record and its plain counterpart built from one table (HomeInstrument and K56, OverseasSeries
 * and TICKERLISTING) carry the same fields in the same order. Changing a list changes every record
 * made from it.
 */
#pragma once
// Field lists of the product and contract tables; the data-class records and
// their plain counterparts share them.
#include "records/row_classes.hpp"

namespace korvane::bind::product {

inline constexpr RowField kHomeInstrumentFields[] = {
    {"kind_id", "str"},         {"name", "str"},
    {"stock_id", "str"},        {"subtype", "str"},
    {"contract_size", "float"}, {"strike_price_decimal_locator", "int"},
};
inline constexpr const char* kHomeInstrumentDoc = "內期商品";

// The contract row's stikeprice is a float, while the foreign contract's strikeprice is text.
inline constexpr RowField kHomeSeriesFields[] = {
    {"prod_id", "str"},    {"month", "str"},      {"cp", "str"},        {"stikeprice", "float"},
    {"maxprice", "float"}, {"minprice", "float"}, {"premium", "float"},
};
inline constexpr const char* kHomeSeriesDoc = "內期商品合約檔";

inline constexpr RowField kOverseasSeriesFields[] = {
    {"exchange", "str"},    {"symbol", "str"}, {"type", "str"},          {"monthyear", "str"},
    {"strikeprice", "str"}, {"cp", "str"},     {"lasttradedate", "str"},
};
inline constexpr const char* kOverseasSeriesDoc = "外期商品合約檔";

inline constexpr RowField kForeignProductFields[] = {
    {"exchange", "str"},  {"symbol", "str"},  {"type", "str"},     {"name", "str"},
    {"shortname", "str"}, {"country", "str"}, {"currency", "str"},
};
inline constexpr const char* kForeignProductDoc = "外期商品";

inline constexpr RowField kExchangeFields[] = {
    {"exchange", "str"}, {"name", "str"}, {"country", "str"}, {"currency", "str"}, {"shortname", "str"},
};
inline constexpr const char* kExchangeDoc = "外期交易所";

}  // namespace korvane::bind::product
