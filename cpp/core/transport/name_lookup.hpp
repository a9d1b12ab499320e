#pragma once
// Name resolution nobody has to wait for. The system resolver cannot be
// interrupted and may take minutes (a name server that never answers), so each
// look-up runs on a detached thread of its own: a transport closed or destroyed
// meanwhile returns at once instead of joining it.
#include <functional>
#include <string>

#include <asio.hpp>

namespace korvane::transport {

using Addresses = asio::ip::tcp::resolver::results_type;
using LookupDone = std::function<void(const asio::error_code&, Addresses)>;

// Resolves host and port as the resolver of a TCP socket would (any address
// family) and calls `done` once: on the look-up's thread, or on the caller's
// when no thread can be started.
void look_up(const std::string& host, const std::string& port, LookupDone done);

}  // namespace korvane::transport
