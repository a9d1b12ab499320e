// A real transport over loopback, fed a frame stream in chunks of random
// sizes: it hands over exactly the frames a plain reference cutter finds, of
// the wanted heads, in order; a malformed header or an oversized frame drops
// the connection after the frames before it. One connection serves every
// input whose stream ends on a frame boundary; otherwise the rig reconnects.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "input.hpp"
#include "transport/transport.hpp"

namespace transport = korvane::transport;
using korvane::fuzz::check;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kHeaderLength = 30;
constexpr std::size_t kLengthOffset = 26;
constexpr std::uint32_t kMaxBody = 16u * 1024u * 1024u;
const std::vector<std::string> kWanted = {"QR", "FR", "SR", "VP"};
constexpr std::string_view kHeads[] = {"QR", "FR", "SR", "VP", "QQ", "AL", "CN", "ZZ"};

// What the transport must do with a stream, worked out without it.
struct Expected {
    std::vector<std::string> frames;
    enum class End { Boundary, Partial, Fault } end = End::Boundary;
};

Expected cut(std::string_view stream) {
    Expected out;
    while (!stream.empty()) {
        if (stream.size() < kHeaderLength) {
            out.end = Expected::End::Partial;
            return out;
        }
        const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
        const auto* p = reinterpret_cast<const unsigned char*>(stream.data() + kLengthOffset);
        const std::uint32_t length = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | p[2] << 8 | p[3];
        if (!capital(stream[0]) || !capital(stream[1]) || length > kMaxBody) {
            out.end = Expected::End::Fault;
            return out;
        }
        if (stream.size() < kHeaderLength + length) {
            out.end = Expected::End::Partial;
            return out;
        }
        const std::string_view frame = stream.substr(0, kHeaderLength + length);
        if (std::find(kWanted.begin(), kWanted.end(), frame.substr(0, 2)) != kWanted.end())
            out.frames.emplace_back(frame);
        stream.remove_prefix(frame.size());
    }
    return out;
}

class Recorder : public transport::Events {
public:
    void connected(const std::string&) override {
        note([&] { ++connects; });
    }
    void disconnected(const std::string&) override {
        note([&] { ++disconnects; });
    }
    void alive(const std::string&) override {}
    void error(const std::string&) override {}
    void frames(std::span<const std::string_view> batch) override {
        note([&] {
            for (std::string_view frame : batch) seen.emplace_back(frame);
        });
    }

    template <typename Ready>
    bool wait(Ready ready) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return ready(); });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;
    int connects = 0;
    int disconnects = 0;

private:
    template <typename Change>
    void note(Change change) {
        std::lock_guard lock(mutex);
        change();
        changed.notify_all();
    }
};

// A listening loopback socket, the transport connected to it, and the
// server's end of the current connection.
class Rig {
public:
    Rig() : recorder_(std::make_shared<Recorder>()) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        check(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind on loopback");
        check(::listen(listener_, 4) == 0, "listen");
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        transport::Options options;
        options.heads = kWanted;
        options.alive_interval = 1h;
        options.first_retry = 1ms;
        options.last_retry = 1ms;
        transport_ = std::make_unique<transport::Transport>(recorder_, options);
        transport_->connect("127.0.0.1", std::to_string(ntohs(address.sin_port)));
        accept(0);
    }
    ~Rig() {
        transport_->close();
        if (peer_ >= 0) ::close(peer_);
        ::close(listener_);
    }

    void run(std::string_view stream, korvane::fuzz::Input& chunks) {
        const Expected expected = cut(stream);
        int connects = 0, disconnects = 0;
        {
            std::lock_guard lock(recorder_->mutex);
            recorder_->seen.clear();
            connects = recorder_->connects;
            disconnects = recorder_->disconnects;
        }
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t left = stream.size() - at;
            const std::size_t chunk = chunks.empty() ? left : std::min<std::size_t>(left, 1 + chunks.byte() * 8u);
            const ssize_t sent = ::send(peer_, stream.data() + at, chunk, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR) continue;  // libFuzzer's timer
            if (sent <= 0) break;                      // dropped after a fault
            at += static_cast<std::size_t>(sent);
        }
        const bool delivered = recorder_->wait([&] {
            return recorder_->seen.size() >= expected.frames.size() &&
                   (expected.end != Expected::End::Fault || recorder_->disconnects > disconnects);
        });
        check(delivered, "the transport delivers every frame (and drops a faulty stream)");
        {
            std::lock_guard lock(recorder_->mutex);
            check(recorder_->seen == expected.frames, "the transport cuts as the reference does");
        }
        if (expected.end != Expected::End::Boundary) reconnect(connects, disconnects);
    }

private:
    // `connects`: the count before the connection was made.
    void accept(int connects) {
        do peer_ = ::accept(listener_, nullptr, nullptr);
        while (peer_ < 0 && errno == EINTR);
        check(peer_ >= 0, "accept");
        const int on = 1;
        ::setsockopt(peer_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        check(recorder_->wait([&] { return recorder_->connects > connects; }), "the transport connects");
    }

    // A stream that ended inside a frame or on a fault: start afresh.
    void reconnect(int connects, int disconnects) {
        ::close(peer_);
        peer_ = -1;
        check(recorder_->wait([&] { return recorder_->disconnects > disconnects; }), "the transport notices");
        accept(connects);
    }

    std::shared_ptr<Recorder> recorder_;
    std::unique_ptr<transport::Transport> transport_;
    int listener_ = -1;
    int peer_ = -1;
};

void append_frame(std::string& stream, std::string_view head, std::string_view body) {
    stream.append(head);
    stream.append(kHeaderLength - head.size() - 4, ' ');
    const auto length = static_cast<std::uint32_t>(body.size());
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<char>(length >> shift & 0xff));
    stream.append(body);
}

}  // namespace

// Input: one byte of chunk-size choice per write, then frames (head choice,
// body as a text) until a choice of 0xF0 or more, which appends raw bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Rig rig;
    korvane::fuzz::Input input(data, size);
    const std::size_t chunk_bytes = input.byte();
    korvane::fuzz::Input chunks(data + std::min(size, std::size_t{1}), std::min(chunk_bytes, size > 0 ? size - 1 : 0));
    input.take(chunk_bytes);
    std::string stream;
    while (!input.empty()) {
        const std::uint8_t choice = input.byte();
        if (choice >= 0xF0) {
            stream.append(input.rest());
            break;
        }
        append_frame(stream, kHeads[choice % std::size(kHeads)], input.text());
    }
    rig.run(stream, chunks);
    return 0;
}
