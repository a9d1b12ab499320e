// parse_error: a gateway's refusal written on the order it refused.
#include <string>

#include <nanobind/nanobind.h>

#include "codec/constants.hpp"
#include "runtime/text.hpp"
#include "trade/ordercodec/python_values.hpp"
#include "trade/ordercodec/operations.hpp"
#include "trade/ordercodec/records.hpp"

namespace korvane::bind::trade::ordercodec {

// Writes a gateway's refusal onto the order filed under `seq` and returns that order. The order is
// looked up in seq_data first, then in new_seq_data. The result is None when `seq` is an empty
// text or when neither table holds it. The order's status text becomes the error prefix,
// `returncode`, a space and `message`; its code becomes the error code, and mdate becomes the
// current stamp.
nb::object parse_error(OrderCodec& codec, nb::handle returncode, nb::handle message, nb::handle seq) {
    const native::ReleasedAtEnd released;
    const TablesHold tables(codec);
    if (equals_text(seq, "")) return nb::none();
    Held object = lookup(codec.seq_data, seq);
    if (!object.is_valid()) object = lookup(codec.new_seq_data, seq);
    if (!object.is_valid()) return nb::none();
    // For example, returncode 7 and message "bad" give the prefix followed by "7 bad". A value
    // that is not text is turned into text by its own __str__.
    const std::string status = std::string(codec::kGatewayErrorPrefix) + text_of(returncode) + " " + text_of(message);
    const Order record = order_of(object);
    record.set(order_index("orderstatus"), status);
    record.set_constant(order_index("statuscode"), codec::kGatewayErrorCode);
    record.set(order_index("mdate"), stamp_now());
    return object;
}

}  // namespace korvane::bind::trade::ordercodec
