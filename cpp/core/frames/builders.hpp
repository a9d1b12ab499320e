#pragma once
// Request frames of every channel. Each builder checks its values and throws
// FieldError rather than truncate a value or let it forge a field: header
// fields must fit their width and hold printable ASCII without blanks; body
// fields of the market-data requests may hold no separator ("\x01", "|", "@")
// and no control byte.
#include <stdexcept>
#include <string>
#include <string_view>

#include "frames/header.hpp"

namespace korvane::frames {

class FieldError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Futures channels (domestic and foreign): UTF-8 bodies, no frame tail.
namespace quote {
std::string alive(std::string_view text);
std::string connecting(std::string_view userid);
// head: kQuery, kRegItem or kUnregItem. Body: userid, kind, productkind,
// productid joined by kSplitCode; xdata differs only in its function code.
std::string data(std::string_view userid, std::string_view head, std::string_view kind, std::string_view productkind,
                 std::string_view productid);
std::string xdata(std::string_view userid, std::string_view head, std::string_view kind, std::string_view productkind,
                  std::string_view productid);
// head: kForeignQuery, kForeignRegItem or kForeignUnregItem.
std::string overseasrecs(std::string_view userid, std::string_view head, std::string_view format,
                         std::string_view exchange, std::string_view symbol, std::string_view ym, std::string_view cp,
                         std::string_view strike);
}  // namespace quote

// Stock channel: code page 950 bodies (arguments are UTF-8), ended by kFrameTail.
namespace equity {
std::string alive(std::string_view text);
std::string connecting(std::string_view userid);
// head: kStockQuery, kStockRegItem or kStockUnregItem; code: a request code.
std::string data(std::string_view userid, std::string_view head, std::string_view code, std::string_view item);
}  // namespace equity

// Order channel: bodies are opaque bytes, ended by kFrameTail.
namespace service {
std::string alive();
std::string connecting(std::string_view userid);
struct Message {
    std::string frame;
    // The body in a form fit for a log line: control bytes and bytes that are
    // not UTF-8 appear as \xNN.
    std::string logged;
};
// Only the function code and the sequence number are checked; the body passes unchanged.
Message msg(std::string_view function, std::string_view seq, std::string_view body);
// The checks msg makes, for a body of `body_size` bytes (without the tail)
// that the caller frames itself.
void check_msg(std::string_view function, std::string_view seq, std::size_t body_size);
}  // namespace service

// The \xNN-escaped text form used by service::msg.
std::string printable(std::string_view bytes);

}  // namespace korvane::frames
