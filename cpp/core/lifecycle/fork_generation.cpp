#include "lifecycle/fork_generation.hpp"

#include <pthread.h>

namespace korvane::lifecycle {

namespace detail {
std::atomic<std::uint64_t> g_fork_generation{0};
}

namespace {

constexpr std::uint64_t kNotForked = ~std::uint64_t{0};

// The thread that forked this process, and the first generation it ran in:
// a thread keeps its thread-locals across a fork, a thread started later has
// none yet, so a thread is never taken for one that ran before it.
std::atomic<unsigned long> g_forker{0};
std::atomic<std::uint64_t> g_forker_since{kNotForked};
thread_local std::uint64_t t_running_since = kNotForked;

void forked() {
    const std::uint64_t parent = detail::g_fork_generation.load();
    if (t_running_since == kNotForked) t_running_since = parent;
    g_forker.store(static_cast<unsigned long>(pthread_self()));
    g_forker_since.store(t_running_since);
    detail::g_fork_generation.store(parent + 1);
}

const bool g_watching = (pthread_atfork(nullptr, nullptr, forked), true);

}  // namespace

bool runs_here(std::uint64_t generation, unsigned long thread) {
    if (generation == fork_generation()) return true;
    return thread == g_forker.load() && generation >= g_forker_since.load();
}

}  // namespace korvane::lifecycle
