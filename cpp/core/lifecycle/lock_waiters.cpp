/*
 * Counts the caller's fellow threads by reading each one's current system call from
 * /proc/self/task, noting those blocked in a futex on an address inside a given range and those
 * reported running. The waiting function repeats this every millisecond until two looks in a row
 * are clear or its bound passes. Threads only seen runnable get a shorter bound of their own.
 */
#include "lifecycle/lock_waiters.hpp"

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace korvane::lifecycle {

namespace {

// /proc/self/task/<tid>/syscall: "<number> <first argument> ..." for a thread
// blocked in a system call, "running" for one running or ready to run; a
// futex wait's first argument is the futex's address.
void look_at(const char* tid, std::uintptr_t begin, std::uintptr_t end, OtherThreads& seen) {
    const std::string path = std::string("/proc/self/task/") + tid + "/syscall";
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return;  // the thread has ended meanwhile
    char line[256] = {};
    const bool read = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!read) return;
    if (std::strncmp(line, "running", 7) == 0) {
        ++seen.runnable;
        return;
    }
    char* rest = nullptr;
    const long number = std::strtol(line, &rest, 10);
    // Only a futex call counts; a line that does not start with a number, or names another system
    // call, adds nothing.
    if (rest == line || number != SYS_futex) return;
    const std::uintptr_t address = std::strtoull(rest, nullptr, 16);
    // The range is half-open, so an address equal to end lies outside it.
    seen.waiting += address >= begin && address < end;
}

}  // namespace

OtherThreads look_at_other_threads(const void* begin, std::size_t size) {
    const auto from = reinterpret_cast<std::uintptr_t>(begin);
    OtherThreads seen;
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return seen;
    const std::string own = std::to_string(::gettid());
    while (const dirent* entry = ::readdir(tasks)) {
        // Skips "." and ".." and the caller's own entry, so the caller never counts itself.
        if (entry->d_name[0] == '.' || own == entry->d_name) continue;
        look_at(entry->d_name, from, from + size, seen);
    }
    ::closedir(tasks);
    return seen;
}

int wait_until_none_waiting_within(const void* begin, std::size_t size, std::chrono::milliseconds bound,
                                   std::chrono::milliseconds runnable_bound) {
    const auto start = std::chrono::steady_clock::now();
    int clear_looks = 0;
    for (;;) {
        const OtherThreads seen = look_at_other_threads(begin, size);
        const auto waited = std::chrono::steady_clock::now() - start;
        const bool clear = seen.waiting == 0 && (seen.runnable == 0 || waited >= runnable_bound);
        // Any look that is not clear starts the count of clear looks over.
        clear_looks = clear ? clear_looks + 1 : 0;
        if (clear_looks == 2 || waited >= bound) return seen.waiting;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace korvane::lifecycle
