#pragma once
// Which threads of this process are blocked waiting on a lock or condition
// that lies in a given stretch of memory (a futex there, as the kernel reports
// each thread's current system call). The exiting thread uses it to hold the
// interpreter's state until no thread still waits for the interpreter's lock:
// such a thread reads that state when its wait times out.
#include <chrono>
#include <cstddef>

namespace korvane::lifecycle {

struct OtherThreads {
    int waiting = 0;   // blocked on a futex in the stretch
    int runnable = 0;  // running or ready to: maybe just woken from such a wait
};

// The threads other than the caller, as they are now.
OtherThreads look_at_other_threads(const void* begin, std::size_t size);

// Returns once two looks a millisecond apart have seen no other thread
// waiting in the stretch and none runnable, or once `bound` has passed;
// threads only seen runnable (computing, maybe) are waited for at most
// `runnable_bound`. Answers how many still waited in the stretch.
int wait_until_none_waiting_within(const void* begin, std::size_t size, std::chrono::milliseconds bound,
                                   std::chrono::milliseconds runnable_bound);

}  // namespace korvane::lifecycle
