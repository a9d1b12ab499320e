// An event that throws on the I/O thread (an allocation that failed while a
// frame or a report was handed over) must not leave the connection stalled.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>
#include <new>
#include <ostream>
#include <string>

#include "frames/header.hpp"
#include "transport/name_lookup.hpp"
#include "transport/transport.hpp"
#include "transport_peer.hpp"

namespace frames = korvane::frames;
using namespace korvane::transport;
using namespace korvane::transport::test_peer;
using namespace std::chrono_literals;

namespace {

enum class Throwing { Nothing, Connected, Frames, Error };

// Throws std::bad_alloc from the chosen event, once.
class FailingOnce : public Recorder {
public:
    std::atomic<Throwing> throwing{Throwing::Nothing};

    void connected(const std::string& t) override {
        Recorder::connected(t);
        fail_if(Throwing::Connected);
    }
    void frames(std::span<const std::string_view> batch) override {
        Recorder::frames(batch);
        fail_if(Throwing::Frames);
    }
    void error(const std::string& t) override {
        Recorder::error(t);
        fail_if(Throwing::Error);
    }

    bool said(std::string_view part) {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const std::string& t) { return t.find(part) != std::string::npos; });
    }

private:
    void fail_if(Throwing at) {
        Throwing expected = at;
        if (throwing.compare_exchange_strong(expected, Throwing::Nothing)) throw std::bad_alloc();
    }
};

std::string frame(std::string_view body) { return frames::assemble({.head = "QR"}, body); }

Options quick_retries() {
    Options options;
    options.first_retry = 10ms;
    options.last_retry = 10ms;
    return options;
}

struct ThrowingCase {
    const char* name;
    Throwing at;
};
void PrintTo(const ThrowingCase& c, std::ostream* out) { *out << c.name; }

class EventThatThrows : public testing::TestWithParam<ThrowingCase> {};

// The connection is given up with a report and made again; frames flow on the new one.
TEST_P(EventThatThrows, OnAConnectionStartsItOverWithAReport) {
    auto rec = std::make_shared<FailingOnce>();
    Transport t(rec, quick_retries());
    Server server;
    if (GetParam().at == Throwing::Connected) rec->throwing = Throwing::Connected;
    t.connect("127.0.0.1", server.port);
    server.accept();
    // A connected event that threw is followed by the next connection at once
    // (the listener's backlog completes it), which may come before this looks.
    ASSERT_TRUE(rec->wait([&] { return rec->connects >= 1; }));
    if (GetParam().at == Throwing::Frames) {
        rec->throwing = Throwing::Frames;
        server.write(frame("lost with a report"));
    }
    ASSERT_TRUE(rec->wait([&] { return rec->said("std::bad_alloc"); }));
    EXPECT_TRUE(rec->said("disconnected from 127.0.0.1:" + server.port + ": std::bad_alloc"));
    server.accept();
    ASSERT_TRUE(rec->wait([&] { return rec->connects == 2; }));
    server.write(frame("after"));
    ASSERT_TRUE(rec->wait([&] { return !rec->frames_seen.empty() && rec->frames_seen.back() == frame("after"); }));
    t.send(frame("out"));
    EXPECT_EQ(server.read(frames::kHeaderLength + 3), frame("out"));
}

INSTANTIATE_TEST_SUITE_P(Transport, EventThatThrows,
                         testing::Values(ThrowingCase{"Connected", Throwing::Connected},
                                         ThrowingCase{"Frames", Throwing::Frames}),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed connection whose report threw is still tried again.
TEST(Transport, AConnectFailureWhoseReportThrowsIsRetried) {
    auto rec = std::make_shared<FailingOnce>();
    std::string port;
    {
        Server gone;  // a port nobody listens on once this closes
        port = gone.port;
    }
    rec->throwing = Throwing::Error;
    Transport t(rec, quick_retries());
    t.connect("127.0.0.1", port);
    ASSERT_TRUE(rec->wait([&] {
        return std::count_if(rec->texts.begin(), rec->texts.end(), [](const std::string& text) {
                   return text.find("connection refused") != std::string::npos ||
                          text.find("Connection refused") != std::string::npos;
               }) >= 2;
    }));
}

// The look-up runs on a thread of its own, where nothing may escape.
TEST(NameLookup, AnAnswerThatCannotBeHandedOverIsGivenAsNoMemory) {
    struct Calls {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<asio::error_code> codes;
    };
    auto calls = std::make_shared<Calls>();
    look_up("127.0.0.1", "1", [calls](const asio::error_code& ec, Addresses) {
        std::lock_guard lock(calls->mutex);
        calls->codes.push_back(ec);
        calls->changed.notify_all();
        if (calls->codes.size() == 1) throw std::bad_alloc();
    });
    std::unique_lock lock(calls->mutex);
    ASSERT_TRUE(calls->changed.wait_for(lock, 20s, [&] { return calls->codes.size() == 2; }));
    EXPECT_FALSE(calls->codes[0]);
    EXPECT_EQ(calls->codes[1], asio::error::no_memory);
}

}  // namespace
