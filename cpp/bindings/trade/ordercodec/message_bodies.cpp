// convert_to_bytes and convert_to_str: an order message's body and the
// text that is signed.
#include <string>

#include <nanobind/nanobind.h>

#include "codec/order_frame.hpp"
#include "codec/order_message.hpp"
#include "trade/ordercodec/message_texts.hpp"
#include "trade/ordercodec/operations.hpp"

namespace korvane::bind::trade::ordercodec {

namespace {

nb::bytes body_of(const MessageTexts& message) {
    const std::string body = codec::order_body(message.views());
    return nb::bytes(body.data(), body.size());
}

}  // namespace

nb::bytes convert_to_bytes(nb::handle, nb::handle obj) {
    const native::ReleasedAtEnd released;
    return body_of(MessageTexts(obj));
}

nb::object convert_to_str(nb::handle, nb::handle obj) {
    const native::ReleasedAtEnd released;
    return str_of(codec::signing_text(MessageTexts(obj).views()));
}

}  // namespace korvane::bind::trade::ordercodec
