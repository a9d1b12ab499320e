#pragma once
// What the transport tests share: events recorded for waiting on, and a
// one-connection loopback server.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transport/transport.hpp"

namespace korvane::transport::test_peer {

using namespace std::chrono_literals;

class Recorder : public Events {
public:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> frames_seen;
    std::vector<std::string> texts;
    int connects = 0;
    std::function<bool()> on_frame;  // false: stop the batch (the transport was closed)

    void connected(const std::string&) override {
        add([&] { ++connects; });
    }
    void disconnected(const std::string& t) override {
        add([&] { texts.push_back("disconnected " + t); });
    }
    void alive(const std::string&) override {}
    void error(const std::string& t) override {
        add([&] { texts.push_back("error " + t); });
    }
    void frames(std::span<const std::string_view> batch) override {
        for (std::string_view f : batch) {
            add([&] { frames_seen.emplace_back(f); });
            if (on_frame && !on_frame()) return;
        }
    }
    template <typename F>
    void add(F f) {
        std::lock_guard lock(mutex);
        f();
        changed.notify_all();
    }
    // Returns as soon as `ready` holds; the bound only ends a failing test, with room for a
    // sanitizer build on a busy machine.
    template <typename P>
    bool wait(P ready) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, ready);
    }
};

// A socket listening on an ephemeral loopback port; `port` gets its number.
inline int listen_on_loopback(int backlog, std::string& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, backlog);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = std::to_string(ntohs(a.sin_port));
    return fd;
}

// A one-connection server on an ephemeral loopback port.
class Server {
public:
    Server() : listener_(listen_on_loopback(4, port)) {}
    ~Server() {
        if (conn_ >= 0) ::close(conn_);
        ::close(listener_);
    }
    void accept() { conn_ = ::accept(listener_, nullptr, nullptr); }
    int connection() const { return conn_; }
    void write(std::string_view data) {
        ASSERT_EQ(::send(conn_, data.data(), data.size(), MSG_NOSIGNAL), (ssize_t)data.size());
    }
    std::string read(std::size_t n) {
        std::string out(n, '\0');
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(conn_, out.data() + got, n - got, 0);
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        out.resize(got);
        return out;
    }
    std::string port;

private:
    int listener_ = -1;
    int conn_ = -1;
};

}  // namespace korvane::transport::test_peer
