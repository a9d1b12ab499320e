/*
 * Checks the socket options a Transport sets on a live connection: keep-alive probing with the
 * idle, interval and count constants, TCP_USER_TIMEOUT as the bound on unacknowledged writes, and
 * TCP_NODELAY. As the transport does not expose its socket, the test finds the client's descriptor
 * by matching addresses, since both ends live in this process.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

#include "transport/liveness.hpp"
#include "transport/transport.hpp"
#include "transport_peer.hpp"

using namespace korvane::transport;
using namespace korvane::transport::test_peer;

namespace {

// Lengths are compared first; both structures start zeroed, so padding bytes compare equal as
// well.
bool same_address(const sockaddr_storage& a, socklen_t a_len, const sockaddr_storage& b, socklen_t b_len) {
    return a_len == b_len && std::memcmp(&a, &b, a_len) == 0;
}

// The transport keeps its socket to itself: find it as the descriptor whose
// local address is the peer address the server saw.
int client_end_of(int server_conn) {
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    if (::getpeername(server_conn, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) return -1;
    // Descriptors that are not open or not sockets fail getsockname and are passed over; the
    // server's own connection is skipped because it is the other end.
    for (int fd = 0; fd < 4096; ++fd) {
        if (fd == server_conn) continue;
        sockaddr_storage local{};
        socklen_t local_len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) == 0 &&
            same_address(local, local_len, peer, peer_len))
            return fd;
    }
    // No match gives -1, which the test rejects.
    return -1;
}

int option(int fd, int level, int name) {
    // A failed getsockopt leaves -1, which no expected value matches, and EXPECT_EQ records the
    // failure without stopping the test.
    int value = -1;
    socklen_t len = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &len), 0);
    return value;
}

TEST(Transport, ALiveConnectionProbesItsPeerAndBoundsUnacknowledgedWrites) {
    auto rec = std::make_shared<Recorder>();
    Transport t(rec, Options{});
    Server server;
    t.connect("127.0.0.1", server.port);
    server.accept();
    ASSERT_TRUE(rec->wait([&] { return rec->connects == 1; }));
    const int fd = client_end_of(server.connection());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    // The kernel reports the idle and interval times in seconds and the user timeout in
    // milliseconds, so the constants' raw counts are compared in those units.
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPIDLE), kKeepAliveIdle.count());
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPINTVL), kKeepAliveInterval.count());
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_KEEPCNT), kKeepAliveCount);
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), kUnacknowledgedLimit.count());
    EXPECT_EQ(option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
}

}  // namespace
