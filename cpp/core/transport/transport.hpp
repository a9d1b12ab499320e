#pragma once
// One long-lived TCP connection with an I/O thread of its own: connects and
// reconnects with a bounded back-off, sends keep-alive frames, splits the byte
// stream into whole frames and hands them to Events on that thread.
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::transport {

// Called on the I/O thread only, one call at a time, never after close().
// Implementations must not throw.
class Events {
public:
    virtual ~Events() = default;
    virtual void connected(const std::string& what) = 0;
    virtual void disconnected(const std::string& what) = 0;
    virtual void alive(const std::string& what) = 0;
    virtual void error(const std::string& what) = 0;
    // Every complete frame of one read, header first, in arrival order. The
    // views are valid during the call only. An implementation that lets
    // close() run between two frames stops at the next frame once closed().
    virtual void frames(std::span<const std::string_view> frames) = 0;
    // Last call on the I/O thread, after close(): releases what the events kept for it.
    virtual void thread_ending() {}
};

struct Options {
    std::string alive_frame;         // written every alive_interval while connected; empty: none
    std::vector<std::string> heads;  // frames with another head are dropped; empty: keep all
    std::chrono::milliseconds alive_interval{10000};
    std::chrono::milliseconds first_retry{1000};
    std::chrono::milliseconds last_retry{30000};
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds write_timeout{10000};
};

class SendError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Transport {
public:
    Transport(std::shared_ptr<Events> events, Options options);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Leaves any current connection and connects to host:port; returns at
    // once, the outcome arrives through Events.
    void connect(std::string host, std::string port);
    // Writes one whole frame from any thread, the I/O thread included; frames
    // of concurrent calls never interleave. Throws SendError when not
    // connected or when the write fails (a failed write drops the connection).
    // On a new connection, a frame of another thread waits until the
    // connected event has written its first frame (a login) or returned, at
    // most write_timeout. `before_waiting`, when given, runs once before the
    // call would wait: for the connected event, another thread's frame or
    // room in the socket's buffer.
    void send(std::string_view frame, const std::function<void()>& before_waiting = {});
    bool connected() const;
    // Idempotent. Stops reconnecting and the thread; joins it unless called
    // on an I/O thread (this transport's or another's). No event starts afterwards.
    void close();
    bool closed() const;
    bool on_io_thread() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace korvane::transport
