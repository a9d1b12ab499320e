#pragma once
// `Common.get_productid`'s reading of a single contract: (product kind,
// contract id) from the product code, month, call/put mark and strike
// price; also called directly by the position record while the record
// module's `Common` is korvane's own.
#include <string>
#include <utility>

#include <nanobind/nanobind.h>

#include "convert/product.hpp"
#include "records/answer_numbers.hpp"
#include "runtime/text.hpp"

namespace korvane::bind {

inline std::string required_text(nanobind::handle value, const char* what) {
    if (!PyUnicode_Check(value.ptr()))
        throw nanobind::type_error((std::string(what) + " must be text, not " + type_name_of(value)).c_str());
    return utf8_of(value);
}

inline std::pair<std::string, std::string> contract_id(nanobind::handle product, nanobind::handle month,
                                                       nanobind::handle call_put, nanobind::handle strike_price) {
    const std::string code = required_text(product, "product");
    const std::string ym = required_text(month, "month");
    const std::string right = call_put.is_none() ? std::string() : required_text(call_put, "call_put");
    const double strike = answer_numbers::parse_float(strike_price);
    return answer_numbers::refusing([&] { return convert::product_id(code, ym, right, strike); });
}

}  // namespace korvane::bind
