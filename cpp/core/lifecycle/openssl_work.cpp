#include "lifecycle/openssl_work.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace korvane::lifecycle {

namespace {

// A signature with a large key or a costly key file takes well under this.
constexpr auto kLongestWait = std::chrono::seconds(10);

std::atomic<bool> stopping{false};
std::atomic<std::thread::id> stopper{};
std::atomic<int> working{0};

// A child of fork has none of its parent's other threads, so none of their work.
void forget_work_of_other_threads() { working.store(0); }

void watch_forks() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, forget_work_of_other_threads); });
}

}  // namespace

OpenSslWork::OpenSslWork() {
    watch_forks();
    // Counted in before it looks at `stopping`, which stop_openssl_work() sets
    // before it looks at the count: the work is either waited for or never starts.
    working.fetch_add(1);
    if (stopping.load() && std::this_thread::get_id() != stopper.load()) {
        working.fetch_sub(1);
        for (;;) ::pause();
    }
}

OpenSslWork::~OpenSslWork() { working.fetch_sub(1); }

void stop_openssl_work() {
    stopper.store(std::this_thread::get_id());
    stopping.store(true);
    const auto deadline = std::chrono::steady_clock::now() + kLongestWait;
    while (working.load() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool openssl_work_stopping() { return stopping.load(std::memory_order_relaxed); }

}  // namespace korvane::lifecycle
