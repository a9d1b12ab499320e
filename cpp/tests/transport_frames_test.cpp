/*
 * Runs a Transport against the local test Server and a Recorder of its events. The tests cover
 * cutting a byte stream into frames of the wanted heads, closing from inside an event, an
 * oversized frame, the waiting step of send, senders racing close, and a frame from the connected
 * event going out ahead of other threads' frames. Each test connects, accepts on the server and
 * waits for the connected event before any frame moves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

// Builds a whole frame whose header carries the given head.
std::string frame(std::string_view head, std::string_view body) { return frames::assemble({.head = head}, body); }

TEST(Transport, SplitsAByteStreamIntoWholeFramesOfTheWantedHeads) {
    auto rec = std::make_shared<Recorder>();
    Options options;
    // Only frames headed "QR" are handed on; the "FR" frame in the stream must be dropped.
    options.heads = {"QR"};
    Transport t(rec, options);
    Server server;
    t.connect("127.0.0.1", server.port);
    server.accept();
    ASSERT_TRUE(rec->wait([&] { return rec->connects == 1; }));
    const std::string wanted = frame("QR", "one"), other = frame("FR", "skip"),
                      big = frame("QR", std::string(200000, 'z'));
    const std::string stream = wanted + other + big + wanted;
    // The first hundred bytes go one at a time with short sleeps, so headers and bodies arrive cut
    // across many reads; the rest, mostly the 200000-byte body, goes in one write.
    for (std::size_t i = 0; i < 100; ++i) {
        server.write(stream.substr(i, 1));
        std::this_thread::sleep_for(100us);
    }
    server.write(stream.substr(100));
    ASSERT_TRUE(rec->wait([&] { return rec->frames_seen.size() == 3; }));
    EXPECT_EQ(rec->frames_seen, (std::vector<std::string>{wanted, big, wanted}));
    t.send(frame("LI", "me"));
    EXPECT_EQ(server.read(frames::kHeaderLength + 2), frame("LI", "me"));
}

TEST(Transport, CloseInsideAnEventStopsFurtherEvents) {
    auto rec = std::make_shared<Recorder>();
    Transport t(rec, Options{});
    // The event closes the transport while handling the first frame it sees.
    rec->on_frame = [&] {
        t.close();
        return !t.closed();
    };
    Server server;
    t.connect("127.0.0.1", server.port);
    server.accept();
    ASSERT_TRUE(rec->wait([&] { return rec->connects == 1; }));
    // Both frames go in one write, so the second is likely already read when close runs, and it
    // must still not be handed on.
    server.write(frame("QR", "a") + frame("QR", "b"));
    ASSERT_TRUE(rec->wait([&] { return !rec->frames_seen.empty(); }));
    // The sleep gives the I/O thread time to deliver anything it still would.
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(rec->mutex);
    EXPECT_EQ(rec->frames_seen.size(), 1u);
    // A close asked for gives neither an error nor a disconnected report.
    EXPECT_TRUE(rec->texts.empty());
    EXPECT_FALSE(t.connected());
    EXPECT_THROW(t.send(frame("LI", "x")), SendError);
}

TEST(Transport, OversizedFrameIsReportedAndDropsTheConnection) {
    auto rec = std::make_shared<Recorder>();
    Transport t(rec, Options{});
    Server server;
    t.connect("127.0.0.1", server.port);
    server.accept();
    ASSERT_TRUE(rec->wait([&] { return rec->connects == 1; }));
    std::string header = frame("QR", "");
    // This byte makes the header announce a body too large to take.
    header[frames::kLengthOffset] = '\x7f';
    server.write(frame("QR", "before") + header);
    // The frame before the bad header is still delivered; the two texts are the error report and
    // then the disconnected report.
    ASSERT_TRUE(rec->wait([&] { return rec->texts.size() == 2; }));
    EXPECT_EQ(rec->frames_seen.size(), 1u);
    EXPECT_EQ(rec->texts[0].rfind("error frame of", 0), 0u) << rec->texts[0];
    EXPECT_EQ(rec->texts[1].rfind("disconnected", 0), 0u) << rec->texts[1];
    EXPECT_FALSE(t.connected());
}

// The step before waiting is where a caller lets others run (the bindings let
// go of the GIL there): never for a frame that fits, once for one that must wait.
TEST(Transport, SendRunsItsWaitingStepOnlyWhenTheWriteMustWait) {
    auto rec = std::make_shared<Recorder>();
    Transport t(rec, Options{});
    Server server;
    t.connect("127.0.0.1", server.port);
    server.accept();
    ASSERT_TRUE(rec->wait([&] { return rec->connects == 1; }));
    // The first frame may wait for the connected event to return (see below).
    const std::string small = frame("LI", "small");
    t.send(small);
    EXPECT_EQ(server.read(small.size()), small);
    std::atomic<int> waits{0};
    // A small frame fits in the socket's buffer, so the waiting step is not run.
    t.send(small, [&] { ++waits; });
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(server.read(small.size()), small);
    const std::string large(32 << 20, 'b');  // more than both sockets' buffers hold
    // The send blocks until the server reads, so it runs on its own thread while this one reads;
    // EXPECT_TRUE avoids printing 32 MiB on failure.
    std::thread writer([&] { t.send(large, [&] { ++waits; }); });
    EXPECT_TRUE(server.read(large.size()) == large);
    writer.join();
    EXPECT_EQ(waits, 1);
}

TEST(Transport, SendersRacingCloseEitherWriteWholeFramesOrThrow) {
    auto rec = std::make_shared<Recorder>();
    Transport t(rec, Options{});
    Server server;
    t.connect("127.0.0.1", server.port);
    server.accept();
    ASSERT_TRUE(rec->wait([&] { return rec->connects == 1; }));
    const std::string f = frame("VP", std::string(1000, 'v'));
    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 4; ++i)
        senders.emplace_back([&] {
            for (int k = 0; k < 200; ++k) {
                try {
                    t.send(f);
                    ++sent;
                } catch (const SendError&) {
                    return;
                }
            }
        });
    // The reader takes frame-sized chunks until the connection ends; any chunk that is not exactly
    // the frame means a frame was cut or interleaved.
    std::thread reader([&] {
        for (;;) {
            const std::string got = server.read(f.size());
            if (got.size() < f.size()) return;
            EXPECT_EQ(got, f);
        }
    });
    // Lets the senders get going before the close.
    std::this_thread::sleep_for(5ms);
    t.close();
    for (auto& s : senders) s.join();
    // A second close, after all senders have stopped, must return without harm.
    t.close();
    reader.join();
    EXPECT_FALSE(t.connected());
}

// A connected event that writes its login only once another thread's frame is
// about to go out: the login still goes first on the connection.
class LoginOnConnect : public Recorder {
public:
    Transport* transport = nullptr;
    // Set through the recorder's add, which the connected event waits on.
    bool other_waiting = false;
    void connected(const std::string& what) override {
        Recorder::connected(what);
        // Blocks the connected event until the main thread's send has reached its waiting step.
        wait([&] { return other_waiting; });
        transport->send(frame("LI", "me"));
    }
};

TEST(Transport, TheConnectedEventsFirstFrameGoesBeforeOtherThreadsFrames) {
    auto events = std::make_shared<LoginOnConnect>();
    Transport t(events, Options{});
    events->transport = &t;
    Server server;
    t.connect("127.0.0.1", server.port);
    server.accept();
    ASSERT_TRUE(events->wait([&] { return events->connects == 1; }));
    int waits = 0;
    // This send must wait for the connected event, so its waiting step runs once and releases that
    // event, which then sends its login.
    t.send(frame("OR", "der"), [&] {
        ++waits;
        events->add([&] { events->other_waiting = true; });
    });
    EXPECT_EQ(waits, 1);
    // The login reaches the server before the other thread's frame, though it was written later.
    EXPECT_EQ(server.read(2 * frames::kHeaderLength + 5), frame("LI", "me") + frame("OR", "der"));
}

}  // namespace
