#include "transport/transport.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <iterator>
#include <optional>
#include <thread>

#include <cxxabi.h>

#include <asio.hpp>

#include "frames/header.hpp"
#include "lifecycle/forced_unwind.hpp"
#include "transport/liveness.hpp"
#include "transport/name_lookup.hpp"
#include "transport/retry_schedule.hpp"

namespace korvane::transport {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {
constexpr std::size_t kInitialBuffer = 64 * 1024;
constexpr std::size_t kMinReadRoom = 16 * 1024;
constexpr auto kStartOverPause = std::chrono::milliseconds(100);

// Counts the fork() calls this process came out of as the child. A transport
// made before the last of them belongs to the parent: its I/O thread does not
// exist here, and its socket is the parent's connection, which a write or a
// shutdown from here would corrupt or cut.
std::atomic<unsigned> forks{0};

// True on every transport's I/O thread. Such a thread never joins another one:
// two of them closing each other's transport (callbacks of two connections
// logging out at once) would wait for each other for ever.
thread_local bool on_an_io_thread = false;

// A port given as digits beyond 65535 would be cut to 16 bits by the
// resolver and reach another port; names and other texts are the resolver's.
bool port_in_range(const std::string& port) {
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return true;
    const std::size_t digits = port.size() - std::min(port.find_first_not_of('0'), port.size());
    return digits < 5 || (digits == 5 && port.substr(port.size() - 5) <= "65535");
}

unsigned fork_count() {
    static const bool counting = [] {
        ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); });
        return true;
    }();
    (void)counting;
    return forks.load(std::memory_order_relaxed);
}
}  // namespace

// Everything below runs on the I/O thread unless marked otherwise. Completion
// handlers capture a plain pointer: they only ever run inside io.run(), whose
// thread owns a reference to the State.
struct Transport::State : std::enable_shared_from_this<Transport::State> {
    State(std::shared_ptr<Events> e, Options o)
        : work(asio::make_work_guard(io)),
          socket(io),
          retry_timer(io),
          alive_timer(io),
          connect_timer(io),
          events(std::move(e)),
          options(std::move(o)),
          retries(options.first_retry, options.last_retry),
          buffer(kInitialBuffer) {}

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    tcp::socket socket;
    asio::steady_timer retry_timer;
    asio::steady_timer alive_timer;
    asio::steady_timer connect_timer;
    std::shared_ptr<Events> events;
    Options options;

    const unsigned born_after_forks = fork_count();
    // True in a child process made by fork() after this transport.
    bool inherited() const { return fork_count() != born_after_forks; }

    std::mutex thread_mutex;  // guards thread (join or detach once)
    std::thread thread;
    std::atomic<std::thread::id> thread_id{};

    std::atomic<bool> closed{false};
    std::atomic<bool> is_connected{false};
    std::mutex write_mutex;  // serialises frames; guards fd and opening
    int fd = -1;
    // From a connection's start until its connected event wrote its first
    // frame or returned: frames of other threads wait, so a session's login
    // frame is the first on every connection.
    bool opening = false;
    std::condition_variable opened;
    // For shutdown() from any thread, never held long: the socket is closed
    // only after live_fd was reset under it, so a number reused by another
    // descriptor is never shut down.
    std::mutex live_mutex;
    int live_fd = -1;
    // Why a write gave up on the connection (guarded by live_mutex): its
    // shutdown also ends the read, which would otherwise blame the server.
    std::string write_failure;

    // I/O thread only.
    std::string host;
    std::string port;
    unsigned generation = 0;
    bool looking_up = false;  // the attempt of this generation waits for its addresses
    Clock::time_point attempt_deadline{};
    unsigned timer_step = 0;  // bumped whenever the connect timer's wait is replaced or over
    RetrySchedule retries;
    Clock::time_point connected_at{};
    std::vector<char> buffer;
    std::size_t filled = 0;
    std::vector<std::string_view> batch;

    std::string where() const { return host + ":" + port; }
    bool stale(unsigned gen) const { return closed.load() || gen != generation; }

    KORVANE_CATCHES_FORCED_UNWIND void run() {
        thread_id = std::this_thread::get_id();
        on_an_io_thread = true;
        for (;;) {
            try {
                io.run();
                break;
            } catch (abi::__forced_unwind&) {
                throw;  // thread cancellation must unwind
            } catch (const std::exception& e) {
                start_over(e.what());
            } catch (...) {
                start_over("unknown failure");
            }
        }
        events->thread_ending();
    }

    // A handler that threw (an allocation refused while a frame or a report
    // was handed over) left its chain unfinished: no read, retry or connect
    // would follow, and the connection would look alive while nothing came.
    // It is given up with a report and made again, as when it is lost; while
    // even that fails, the thread tries again after a pause.
    void start_over(const char* reason) noexcept {
        while (!closed) {
            try {
                ++generation;  // handlers of the abandoned attempt do nothing
                if (is_connected) {
                    lost(reason);
                } else {
                    drop_socket();
                    failed("connect to " + where() + " failed: " + reason);
                }
                return;
            } catch (...) {
                std::this_thread::sleep_for(kStartOverPause);
            }
        }
    }

    void emit_connected(const std::string& what) {
        if (!closed) events->connected(what);
    }
    void emit_disconnected(const std::string& what) {
        if (!closed) events->disconnected(what);
    }
    void emit_alive(const std::string& what) {
        if (!closed) events->alive(what);
    }
    void emit_error(const std::string& what) {
        if (!closed) events->error(what);
    }

    void move_to(std::string new_host, std::string new_port) {
        if (closed) return;
        const bool was_connected = is_connected.load();
        const std::string old = where();
        drop_socket();
        retry_timer.cancel();
        host = std::move(new_host);
        port = std::move(new_port);
        retries.restart();
        if (was_connected) emit_disconnected("disconnected from " + old + ": moving to " + where());
        start_connect();
    }

    void start_connect() {
        if (closed) return;
        const unsigned gen = ++generation;
        if (host.empty()) {
            emit_error("connect: no server address");
            return;
        }
        if (!port_in_range(port)) return failed("connect to " + where() + " failed: port out of range");
        // One limit for the whole attempt: a name server that never answers times out as a peer does.
        attempt_deadline = Clock::now() + options.connect_timeout;
        arm_connect_timer(gen, attempt_deadline);
        looking_up = true;
        look_up(host, port, [weak = weak_from_this(), gen](const asio::error_code& ec, Addresses addresses) {
            const std::shared_ptr<State> s = weak.lock();
            if (!s) return;
            asio::post(s->io,
                       [s = s.get(), gen, ec, addresses = std::move(addresses)] { s->looked_up(gen, ec, addresses); });
        });
    }

    void looked_up(unsigned gen, const asio::error_code& ec, const Addresses& addresses) {
        if (stale(gen) || !looking_up) return;
        looking_up = false;
        if (ec) return connect_failed(ec.message());
        connect_next(gen, addresses, addresses.begin(), asio::error::host_not_found);
    }

    // At `until` the look-up is given up, or the pending connect is closed
    // (it then ends with operation_aborted); unless the wait was replaced or
    // ended meanwhile: an expiry already queued must not close a connection made since.
    void arm_connect_timer(unsigned gen, Clock::time_point until) {
        const unsigned step = ++timer_step;
        connect_timer.expires_at(until);
        connect_timer.async_wait([this, gen, step](const asio::error_code& timer_ec) {
            if (timer_ec || stale(gen) || step != timer_step) return;
            if (looking_up) {
                looking_up = false;
                return connect_failed("timed out");
            }
            asio::error_code ignored;
            socket.close(ignored);
        });
    }

    void stop_connect_timer() {
        ++timer_step;
        connect_timer.cancel();
    }

    // The resolved addresses in turn, each on a socket of its own family and
    // with an equal share of the attempt's time left, so an address that never
    // answers leaves time for the next. The failure reported is the last
    // address's own: a socket that could not be opened (no descriptor left)
    // says so; the timer's close (operation_aborted) is "timed out".
    void connect_next(unsigned gen, const Addresses& results, Addresses::const_iterator next, asio::error_code last) {
        for (; next != results.end(); ++next) {
            asio::error_code ec;
            socket.close(ec);
            socket.open(next->endpoint().protocol(), ec);
            if (ec) {
                last = ec;
                continue;
            }
            const auto now = Clock::now();
            arm_connect_timer(gen, now + (attempt_deadline - now) / std::distance(next, results.end()));
            socket.async_connect(next->endpoint(), [this, gen, results, next](const asio::error_code& connect_ec) {
                if (stale(gen)) return;
                if (!connect_ec) {
                    stop_connect_timer();
                    return established(gen);
                }
                connect_next(gen, results, std::next(next), connect_ec);
            });
            return;
        }
        connect_failed(last == asio::error::operation_aborted ? "timed out" : last.message());
    }

    void connect_failed(const std::string& reason) {
        stop_connect_timer();
        asio::error_code ignored;
        socket.close(ignored);
        failed("connect to " + where() + " failed: " + reason);
    }

    void failed(const std::string& text) {
        emit_error(text);
        schedule_retry();
    }

    void schedule_retry() {
        if (closed) return;
        const unsigned gen = generation;
        retry_timer.expires_after(retries.take());
        retry_timer.async_wait([this, gen](const asio::error_code& ec) {
            if (ec || stale(gen)) return;
            start_connect();
        });
    }

    void established(unsigned gen) {
        asio::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        set_liveness_options(socket.native_handle());
        {
            // close() sets closed before it resets these under the same locks,
            // so a connection made while it runs is never left writable.
            std::scoped_lock lock(write_mutex, live_mutex);
            if (closed) return;
            fd = socket.native_handle();
            live_fd = fd;
            write_failure.clear();
            is_connected = true;
            opening = true;
        }
        connected_at = Clock::now();
        filled = 0;
        emit_connected("connected to " + where());
        end_opening();
        if (stale(gen)) return;
        start_alive(gen);
        start_read(gen);
    }

    void start_alive(unsigned gen) {
        if (options.alive_frame.empty()) return;
        alive_timer.expires_after(options.alive_interval);
        alive_timer.async_wait([this, gen](const asio::error_code& ec) {
            if (ec || stale(gen) || !is_connected) return;
            try {
                send(options.alive_frame);
            } catch (const SendError&) {
                return;  // the read side sees the dropped connection
            }
            emit_alive("keep-alive sent to " + where());
            if (!stale(gen)) start_alive(gen);
        });
    }

    void start_read(unsigned gen) {
        if (buffer.size() - filled < kMinReadRoom) buffer.resize(std::max(buffer.size() * 2, filled + kMinReadRoom));
        socket.async_read_some(asio::buffer(buffer.data() + filled, buffer.size() - filled),
                               [this, gen](const asio::error_code& ec, std::size_t n) {
                                   if (stale(gen)) return;
                                   if (ec) return lost(read_failure(ec));
                                   filled += n;
                                   if (deliver(gen)) start_read(gen);
                               });
    }

    std::string read_failure(const asio::error_code& ec) {
        {
            std::lock_guard lock(live_mutex);
            if (!write_failure.empty()) return write_failure;
        }
        return ec == asio::error::eof ? "closed by the server" : ec.message();
    }

    bool wanted(std::string_view head) const {
        if (options.heads.empty()) return true;
        return std::find(options.heads.begin(), options.heads.end(), head) != options.heads.end();
    }

    // Hands every complete frame to Events; false when reading must stop.
    // Frames before a malformed header still go out, then the connection drops.
    bool deliver(unsigned gen) {
        std::size_t pos = 0;
        std::size_t needed = 0;
        std::string fault;
        batch.clear();
        while (filled - pos >= frames::kHeaderLength) {
            const char* header = buffer.data() + pos;
            const frames::HeaderCheck check = frames::check_header(header);
            if (check == frames::HeaderCheck::BadHead) {
                fault = "malformed frame header from " + where();
                break;
            }
            if (check == frames::HeaderCheck::TooLong) {
                fault = "frame of " + std::to_string(frames::body_length(header)) + " bytes from " + where() +
                        " exceeds the limit of " + std::to_string(frames::kMaxBodyLength);
                break;
            }
            const std::size_t total = frames::kHeaderLength + frames::body_length(header);
            if (filled - pos < total) {
                needed = total;
                break;
            }
            if (wanted(std::string_view(header, frames::kHeadLength))) batch.emplace_back(header, total);
            pos += total;
        }
        if (!batch.empty() && !closed) events->frames(batch);
        batch.clear();
        if (stale(gen)) return false;
        if (!fault.empty()) {
            emit_error(fault);
            if (!stale(gen)) lost(fault);
            return false;
        }
        if (pos > 0) {
            std::memmove(buffer.data(), buffer.data() + pos, filled - pos);
            filled -= pos;
        }
        if (needed > buffer.size()) {
            buffer.resize(needed);
        } else if (needed == 0 && buffer.size() > 4 * kInitialBuffer && filled < kInitialBuffer) {
            buffer.resize(kInitialBuffer);  // give back the room a very large frame took
            buffer.shrink_to_fit();
        }
        return true;
    }

    void lost(const std::string& reason) {
        retries.connection_ended_after(Clock::now() - connected_at);
        const std::string old = where();
        drop_socket();
        emit_disconnected("disconnected from " + old + ": " + reason);
        schedule_retry();
    }

    // Lets the frames of other threads go on the connection.
    void end_opening() {
        {
            std::lock_guard lock(write_mutex);
            opening = false;
        }
        opened.notify_all();
    }

    void drop_socket() {
        looking_up = false;
        alive_timer.cancel();
        stop_connect_timer();
        is_connected = false;
        shutdown_live();
        {
            std::lock_guard lock(write_mutex);
            fd = -1;
            opening = false;
        }
        opened.notify_all();
        asio::error_code ignored;
        socket.close(ignored);
        filled = 0;
    }

    // Any thread: wakes a blocked writer and the pending read.
    void shutdown_live() {
        std::lock_guard lock(live_mutex);
        if (live_fd >= 0) ::shutdown(live_fd, SHUT_RDWR);
        live_fd = -1;
    }

    // Any thread.
    void send(std::string_view frame, const std::function<void()>& before_waiting = {}) {
        bool waited = false;
        auto about_to_wait = [&] {
            if (!waited && before_waiting) before_waiting();
            waited = true;
        };
        if (inherited()) throw SendError("not connected: the connection belongs to the parent process");
        std::unique_lock lock(write_mutex, std::try_to_lock);
        if (!lock) {
            about_to_wait();
            lock.lock();
        }
        const bool own_thread = std::this_thread::get_id() == thread_id.load();
        if (opening && !own_thread) {
            // Bounded, so a connected event that waits for this very frame only delays it.
            about_to_wait();
            opened.wait_for(lock, options.write_timeout, [&] { return !opening || closed || !is_connected; });
        }
        if (closed || !is_connected || fd < 0) throw SendError("not connected");
        // The clock is read only once a write must wait: a frame that fits in
        // the socket's buffer, as an order's does, goes out without it.
        std::optional<Clock::time_point> deadline;
        std::size_t done = 0;
        auto fail = [&](const std::string& reason) {
            std::string text = "write failed: " + reason;
            if (done > 0) text += " after " + std::to_string(done) + " of " + std::to_string(frame.size()) + " bytes";
            {
                std::lock_guard failure_lock(live_mutex);
                write_failure = text;
            }
            is_connected = false;
            ::shutdown(fd, SHUT_RDWR);
            throw SendError(text);
        };
        while (done < frame.size()) {
            const ssize_t r = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r > 0) {
                done += static_cast<std::size_t>(r);
                continue;
            }
            if (r < 0 && errno == EINTR) continue;
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const auto now = Clock::now();
                if (!deadline) deadline = now + options.write_timeout;
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count();
                if (left <= 0) fail("timed out");
                about_to_wait();
                pollfd pfd{fd, POLLOUT, 0};
                if (::poll(&pfd, 1, static_cast<int>(left)) < 0 && errno != EINTR) fail(std::strerror(errno));
                continue;
            }
            fail(r == 0 ? "connection closed" : std::strerror(errno));
        }
        if (opening && own_thread) {
            opening = false;
            opened.notify_all();
        }
    }
};

Transport::Transport(std::shared_ptr<Events> events, Options options)
    : state_(std::make_shared<State>(std::move(events), std::move(options))) {
    std::lock_guard lock(state_->thread_mutex);
    state_->thread = std::thread([state = state_] { state->run(); });
}

Transport::~Transport() { close(); }

void Transport::connect(std::string host, std::string port) {
    if (state_->closed || state_->inherited()) return;
    asio::post(state_->io, [s = state_.get(), host = std::move(host), port = std::move(port)]() mutable {
        s->move_to(std::move(host), std::move(port));
    });
}

void Transport::send(std::string_view frame, const std::function<void()>& before_waiting) {
    state_->send(frame, before_waiting);
}

bool Transport::connected() const { return state_->is_connected && !state_->closed && !state_->inherited(); }

bool Transport::closed() const { return state_->closed; }

bool Transport::on_io_thread() const { return std::this_thread::get_id() == state_->thread_id.load(); }

void Transport::close() {
    State& s = *state_;
    if (s.inherited()) {
        // The parent's connection and thread: nothing here to stop or join.
        s.closed = true;
        return;
    }
    const bool first = !s.closed.exchange(true);
    s.is_connected = false;
    s.shutdown_live();
    {
        std::lock_guard lock(s.write_mutex);
        s.fd = -1;
        s.opening = false;
    }
    s.opened.notify_all();
    if (first) {
        s.work.reset();
        s.io.stop();
    }
    if (on_an_io_thread) {
        // The thread ends by itself once its running handler returns (no event
        // starts after close). A closer on another thread may hold the lock
        // while it joins that thread: it will see it end.
        std::unique_lock lock(s.thread_mutex, std::try_to_lock);
        if (lock && s.thread.joinable()) s.thread.detach();
        return;
    }
    std::lock_guard lock(s.thread_mutex);
    if (!s.thread.joinable()) return;
    s.thread.join();
    asio::error_code ignored;
    s.socket.close(ignored);
}

}  // namespace korvane::transport
