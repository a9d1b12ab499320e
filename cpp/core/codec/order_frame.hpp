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
    // Makes the checks of order_body and then of frames::service::msg, in
    // that order, throwing what they throw.
    OrderFrame(std::string_view function, std::string_view seq,
               std::span<const std::string_view, kMessageFieldCount> texts);

    std::size_t frame_size() const;
    void write_frame(char* out) const;

    // True when every field is printable ASCII: the logged form is then the
    // body with each separator escaped, written by write_logged.
    bool plain() const { return plain_; }
    std::size_t plain_logged_size() const;
    void write_logged(char* out) const;
    // The logged form of any body.
    std::string logged() const;

private:
    std::string_view function_;
    std::string_view seq_;
    std::span<const std::string_view, kMessageFieldCount> texts_;
    std::size_t body_size_ = 0;  // the fields and their separators, without the frame's tail
    bool plain_ = true;
};

}  // namespace korvane::codec
