/*
 * Applies the liveness limits to a socket through one setsockopt call per option, so each option
 * stands alone and one that fails does not stop the rest.
 */
#include "transport/liveness.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace korvane::transport {

namespace {
// The result of setsockopt is dropped, so a refused option is never reported.
void set_int(int fd, int level, int name, int value) { ::setsockopt(fd, level, name, &value, sizeof value); }
}  // namespace

void set_liveness_options(int fd) {
    set_int(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    set_int(fd, IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(kKeepAliveIdle.count()));
    set_int(fd, IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(kKeepAliveInterval.count()));
    set_int(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveCount);
    // This option takes milliseconds, so the 30000 count goes in as it is.
    set_int(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUnacknowledgedLimit.count()));
}

}  // namespace korvane::transport
