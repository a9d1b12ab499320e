#pragma once
// Which process of a line of forks this is, so that a lock of the library can
// tell in a child whether the thread holding it came along. Only the thread
// that called fork() goes on in the child: a lock that records, when taken,
// the number below and its holder is held in a child only when it was taken
// there, or by that thread. Threads are named as pthread_self() names them,
// as the interpreter's thread idents do.
#include <atomic>
#include <cstdint>

namespace korvane::lifecycle {

namespace detail {
extern std::atomic<std::uint64_t> g_fork_generation;
}

// 0 in a process not forked since the library was loaded; in a child, one
// more than in its parent.
inline std::uint64_t fork_generation() { return detail::g_fork_generation.load(std::memory_order_relaxed); }

// Whether `thread`, which ran in the process of `generation` of this line,
// runs in this one (true for every thread when `generation` is this one's).
bool runs_here(std::uint64_t generation, unsigned long thread);

}  // namespace korvane::lifecycle
