#pragma once
// An order message's frame and its logged form, sized first and then written
// straight into memory the caller provides (the Python objects themselves):
// no body, frame or escaped text is built on the way.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "codec/order_message.hpp"

namespace korvane::codec {

class OrderFrame {
public:
    // Makes the checks of frames::service::msg, throwing what it throws, or
    // first the separator error of order_body when a field holds a separator.
    OrderFrame(std::string_view function, std::string_view seq,
               std::span<const std::string_view, kMessageFieldCount> texts);

    std::size_t frame_size() const;
    // The size of the logged form when every field is printable ASCII: the
    // body with each separator escaped.
    std::size_t plain_logged_size() const;
    // Writes the frame into `frame` and that logged form into `logged`, in one
    // pass; false when a field is not printable ASCII, `logged` then holding
    // nothing of use (see logged()).
    bool write(char* frame, char* logged) const;
    // The logged form of any body; throws the separator error of order_body.
    std::string logged() const;

private:
    std::string_view function_;
    std::string_view seq_;
    std::span<const std::string_view, kMessageFieldCount> texts_;
    std::size_t body_size_ = 0;  // the fields and their separators, without the frame's tail
};

}  // namespace korvane::codec
