// The transport driven from many threads at once, as the sessions drive it:
// frames from user threads and keep-alives, server switches, connections the
// server drops, and several closers. Meant for the ThreadSanitizer build as
// much as for what it checks itself.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frames/header.hpp"
#include "transport/transport.hpp"
#include "transport_peer.hpp"

namespace frames = korvane::frames;
using namespace korvane::transport;
using namespace korvane::transport::test_peer;
using namespace std::chrono_literals;

namespace {

// A sender's frame, told apart by its body and of a length that varies with it.
std::string numbered_frame(int sender, int seq) {
    std::string body = "s" + std::to_string(sender) + "-" + std::to_string(seq) + "-";
    body.append(static_cast<std::size_t>(seq * 37 % 3000), static_cast<char>('a' + sender));
    return frames::assemble({.head = "OR"}, body);
}

const std::string kAlive = frames::assemble({.head = "AL"}, "alive");

// Polls, bounded, for what no event announces.
template <typename Ready>
bool eventually(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    return ready();
}

// Checks what the events see: one event at a time, none once close() returned,
// the thread's last call once. Frames only ever come from the server, which
// sends none here: a frame seen is the transport's own, read back from a
// descriptor it should no longer have written to.
class Watcher : public Events {
public:
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> after_close{0};
    std::atomic<int> frames_seen{0};
    std::atomic<int> endings{0};
    std::atomic<bool> close_returned{false};
    Recorder log;  // connects and texts, for waiting on

    void connected(const std::string& what) override {
        Step step(*this);
        log.connected(what);
        log.add([&] { log.texts.push_back(what); });
    }
    void disconnected(const std::string& what) override {
        Step step(*this);
        log.disconnected(what);
    }
    void alive(const std::string&) override { Step step(*this); }
    void error(const std::string& what) override {
        Step step(*this);
        log.error(what);
    }
    void frames(std::span<const std::string_view> batch) override {
        Step step(*this);
        frames_seen += static_cast<int>(batch.size());
    }
    void thread_ending() override { ++endings; }

private:
    struct Step {
        explicit Step(Watcher& w) : w(w) {
            if (w.inside.fetch_add(1) != 0) ++w.overlaps;
            if (w.close_returned) ++w.after_close;
        }
        ~Step() { w.inside.fetch_sub(1); }
        Watcher& w;
    };
};

// A server that takes any number of connections and keeps each one's bytes.
class Listener {
public:
    Listener() : fd_(listen_on_loopback(64, port)) {
        acceptor_ = std::thread([this] { accept_all(); });
    }
    ~Listener() {
        ::shutdown(fd_, SHUT_RDWR);  // ends the accept
        acceptor_.join();
        drop_all();
        for (auto& r : readers_) r.join();
        for (int c : fds_) ::close(c);
        ::close(fd_);
    }
    // Cuts every connection so far, as a server going away does.
    void drop_all() {
        std::lock_guard lock(mutex_);
        for (int c : fds_) ::shutdown(c, SHUT_RDWR);
    }
    std::size_t connections() {
        std::lock_guard lock(mutex_);
        return fds_.size();
    }
    bool all_ended() {
        std::lock_guard lock(mutex_);
        return ended_ == fds_.size();
    }
    std::vector<std::string> streams() {
        std::lock_guard lock(mutex_);
        return streams_;
    }
    std::string port;

private:
    void accept_all() {
        for (;;) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            std::lock_guard lock(mutex_);
            const std::size_t index = fds_.size();
            fds_.push_back(c);
            streams_.emplace_back();
            readers_.emplace_back([this, c, index] { read_all(c, index); });
        }
    }
    void read_all(int c, std::size_t index) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
            std::lock_guard lock(mutex_);
            if (n <= 0) {
                ++ended_;
                return;
            }
            streams_[index].append(buffer, static_cast<std::size_t>(n));
        }
    }

    int fd_ = -1;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> fds_;
    std::vector<std::string> streams_;
    std::vector<std::thread> readers_;
    std::size_t ended_ = 0;
};

// Cuts a connection's bytes into frames: each whole frame must be a keep-alive
// or one a sender wrote, unchanged and never seen before; only the last may be
// cut short (the connection ended inside it). Counts the senders' frames.
void expect_whole_frames(const std::string& stream, std::map<std::string, int>& seen, int& numbered) {
    std::size_t pos = 0;
    while (stream.size() - pos >= frames::kHeaderLength) {
        const char* header = stream.data() + pos;
        ASSERT_EQ(frames::check_header(header), frames::HeaderCheck::Ok) << "at byte " << pos;
        const std::size_t total = frames::kHeaderLength + frames::body_length(header);
        if (stream.size() - pos < total) return;
        const std::string f = stream.substr(pos, total);
        pos += total;
        if (f == kAlive) continue;
        int sender = -1, seq = -1;
        ASSERT_EQ(std::sscanf(f.c_str() + frames::kHeaderLength, "s%d-%d-", &sender, &seq), 2) << f.substr(0, 80);
        ASSERT_EQ(f, numbered_frame(sender, seq)) << "sender " << sender << " frame " << seq;
        ASSERT_EQ(++seen[f], 1) << "sender " << sender << " frame " << seq << " written twice";
        ++numbered;
    }
}

Options busy_options() {
    Options options;
    options.alive_frame = kAlive;
    options.alive_interval = 1ms;
    options.first_retry = 5ms;
    options.last_retry = 20ms;
    return options;
}

void close_from_threads(Transport& t, Watcher& w, int closers) {
    std::vector<std::thread> threads;
    for (int i = 0; i < closers; ++i) threads.emplace_back([&] { t.close(); });
    for (auto& thread : threads) thread.join();
    w.close_returned = true;
}

// Senders, keep-alives, server switches and dropped connections at once, then
// closes from several threads: frames never interleave, are never repeated or
// written anywhere but to the server, the events never overlap, and the
// transport still connects and sends after the storm.
TEST(TransportThreads, SendersSwitchesDropsAndClosersAtOnce) {
    constexpr int kSenders = 4, kMostFrames = 20000, kSwitchers = 2, kSwitches = 30, kDrops = 20;
    auto w = std::make_shared<Watcher>();
    Listener a, b;
    Transport t(w, busy_options());
    t.connect("127.0.0.1", a.port);
    ASSERT_TRUE(w->log.wait([&] { return w->log.connects >= 1; }));

    // Senders write until the switches are over; each switch waits for its connection.
    std::atomic<int> attempts{0}, sent{0}, refused{0};
    std::atomic<bool> storming{true};
    std::vector<std::thread> senders, switchers;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&, s] {
            for (int i = 0; i < kMostFrames && storming; ++i) {
                ++attempts;
                try {
                    t.send(numbered_frame(s, i));
                    ++sent;
                } catch (const SendError&) {
                    ++refused;
                }
            }
        });
    for (int k = 0; k < kSwitchers; ++k)
        switchers.emplace_back([&, k] {
            for (int i = 0; i < kSwitches; ++i) {
                int before;
                {
                    std::lock_guard lock(w->log.mutex);
                    before = w->log.connects;
                }
                t.connect("127.0.0.1", (i + k) % 2 ? b.port : a.port);
                EXPECT_TRUE(w->log.wait([&] { return w->log.connects > before; }));
            }
        });
    std::thread dropper([&] {
        for (int i = 0; i < kDrops && storming; ++i) {
            (i % 2 ? b : a).drop_all();
            std::this_thread::sleep_for(2ms);
        }
    });
    for (auto& thread : switchers) thread.join();
    storming = false;
    for (auto& thread : senders) thread.join();
    dropper.join();

    // Settled on one server again, the transport still works.
    const int connects = [&] {
        std::lock_guard lock(w->log.mutex);
        return w->log.connects;
    }();
    t.connect("127.0.0.1", a.port);
    ASSERT_TRUE(w->log.wait(
        [&] { return w->log.connects > connects && w->log.texts.back() == "connected to 127.0.0.1:" + a.port; }));
    const std::string last = numbered_frame(kSenders, 0);
    bool delivered = false;
    for (int attempt = 0; attempt < 100 && !delivered; ++attempt) {
        try {
            t.send(last);
            delivered = true;
        } catch (const SendError&) {
            ASSERT_TRUE(w->log.wait([&] { return t.connected(); }));
        }
    }
    ASSERT_TRUE(delivered);

    std::thread late_sender([&] {
        for (int i = 1; i < 200; ++i) try {
                t.send(numbered_frame(kSenders, i));
            } catch (const SendError&) {
                return;
            }
    });
    close_from_threads(t, *w, 3);
    late_sender.join();

    EXPECT_EQ(w->overlaps, 0);
    EXPECT_EQ(w->after_close, 0);
    EXPECT_EQ(w->frames_seen, 0);
    EXPECT_EQ(w->endings, 1);
    EXPECT_EQ(sent + refused, attempts);
    // Each switch of one switcher waited for a connection; a listener takes
    // one from its backlog after the transport saw it made.
    EXPECT_TRUE(eventually([&] { return a.connections() + b.connections() >= std::size_t(kSwitches); }))
        << a.connections() + b.connections() << " connections taken";

    // Closed, the transport has ended every connection: the server has read each whole.
    std::map<std::string, int> seen;
    int numbered = 0;
    for (Listener* server : {&a, &b}) {
        ASSERT_TRUE(eventually([&] { return server->all_ended(); }));
        for (const std::string& stream : server->streams()) {
            expect_whole_frames(stream, seen, numbered);
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_GE(numbered, 1);
}

// Closers at once on a transport in each state it can be in.
enum class State { Connected, Streaming, Refused, Idle };

struct ClosingCase {
    const char* name;
    State state;
};
void PrintTo(const ClosingCase& c, std::ostream* out) { *out << c.name; }

class ClosersAtOnce : public testing::TestWithParam<ClosingCase> {};

TEST_P(ClosersAtOnce, AllReturnAndNoEventFollows) {
    for (int round = 0; round < 20; ++round) {
        auto w = std::make_shared<Watcher>();
        Listener server;
        std::string refused_port;
        {
            Server gone;  // nobody listens there once this closes
            refused_port = gone.port;
        }
        Transport t(w, busy_options());
        std::atomic<bool> sending{true};
        std::thread sender;
        switch (GetParam().state) {
            case State::Idle: break;
            case State::Refused:
                t.connect("127.0.0.1", refused_port);
                ASSERT_TRUE(w->log.wait([&] { return !w->log.texts.empty(); }));
                break;
            case State::Connected:
            case State::Streaming:
                t.connect("127.0.0.1", server.port);
                ASSERT_TRUE(w->log.wait([&] { return w->log.connects == 1; }));
                if (GetParam().state == State::Streaming)
                    sender = std::thread([&] {
                        for (int i = 0; sending; ++i) try {
                                t.send(numbered_frame(0, i % 1000));
                            } catch (const SendError&) {
                                return;
                            }
                    });
                break;
        }
        std::thread switcher([&] { t.connect("127.0.0.1", server.port); });
        close_from_threads(t, *w, 4);
        switcher.join();
        sending = false;
        if (sender.joinable()) sender.join();
        EXPECT_FALSE(t.connected());
        EXPECT_THROW(t.send(kAlive), SendError);
        EXPECT_EQ(w->overlaps, 0) << "round " << round;
        EXPECT_EQ(w->after_close, 0) << "round " << round;
        EXPECT_EQ(w->endings, 1) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Transport, ClosersAtOnce,
                         testing::Values(ClosingCase{"Idle", State::Idle}, ClosingCase{"Refused", State::Refused},
                                         ClosingCase{"Connected", State::Connected},
                                         ClosingCase{"Streaming", State::Streaming}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two connections whose events close each other's transport at the same
// moment (two sessions' callbacks logging out at once): neither waits for the
// other's thread, and every closed transport's thread ends.
class ClosesTheOther : public Recorder {
public:
    // Held as a caller holds the session it closes: the round's end may drop
    // the other transport while this event is still inside its close().
    std::weak_ptr<Transport> other;
    std::atomic<int> endings{0};
    void frames(std::span<const std::string_view> batch) override {
        Recorder::frames(batch);
        if (auto transport = other.lock()) transport->close();
    }
    void thread_ending() override { ++endings; }
};

TEST(TransportThreads, EventsClosingEachOthersTransportBothEnd) {
    for (int round = 0; round < 20; ++round) {
        auto first = std::make_shared<ClosesTheOther>(), second = std::make_shared<ClosesTheOther>();
        auto one = std::make_shared<Transport>(first, Options{});
        auto two = std::make_shared<Transport>(second, Options{});
        first->other = two;
        second->other = one;
        Server s1, s2;
        one->connect("127.0.0.1", s1.port);
        two->connect("127.0.0.1", s2.port);
        s1.accept();
        s2.accept();
        ASSERT_TRUE(first->wait([&] { return first->connects == 1; }));
        ASSERT_TRUE(second->wait([&] { return second->connects == 1; }));
        const std::string f = frames::assemble({.head = "QR"}, "bye");
        std::thread w1([&] { s1.write(f); });
        std::thread w2([&] { s2.write(f); });
        w1.join();
        w2.join();
        // Whichever event ran first closed the other transport, whose frame may then go unread.
        const bool ended = eventually([&] {
            return (one->closed() || two->closed()) && (!one->closed() || first->endings == 1) &&
                   (!two->closed() || second->endings == 1);
        });
        if (!ended) {
            // Their threads wait for each other: joining would hang the test.
            new std::shared_ptr<Transport>(std::move(one));
            new std::shared_ptr<Transport>(std::move(two));
            FAIL() << "round " << round << ": a closed transport's thread did not end";
        }
    }
}

}  // namespace
