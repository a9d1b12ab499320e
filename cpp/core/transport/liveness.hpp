#pragma once
// Socket options that make a vanished peer (no FIN, no RST) show up as a
// failed read or write in bounded time instead of a quiet connection.
#include <chrono>

namespace korvane::transport {

// Probes start after this much silence, repeat at this interval, and give up
// after this many unanswered ones: idle 10 s + 4 × 5 s = 30 s.
constexpr std::chrono::seconds kKeepAliveIdle{10};
constexpr std::chrono::seconds kKeepAliveInterval{5};
constexpr int kKeepAliveCount = 4;
// Written data left unacknowledged this long fails the connection; it also
// bounds the keep-alive probing above.
constexpr std::chrono::milliseconds kUnacknowledgedLimit{30000};

// Sets keep-alive and the unacknowledged-data limit on a connected TCP
// socket. Best effort: a failing option leaves the connection as it was.
void set_liveness_options(int fd);

}  // namespace korvane::transport
