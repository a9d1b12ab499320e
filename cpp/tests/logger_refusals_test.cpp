// The log writer when the system refuses it a thread or memory: the process
// goes on, and lines written once the condition passes reach their file.
// This program stands in for pthread_create and operator new to refuse them
// on demand.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "logger/background_logger.hpp"

namespace fs = std::filesystem;
using korvane::logger::BackgroundLogger;

namespace {

std::atomic<bool> refuse_threads{false};
// Allocations are refused on every thread but this one while it is set.
std::atomic<std::thread::id> only_allocating{};

bool allocation_refused() {
    const std::thread::id allowed = only_allocating.load();
    return allowed != std::thread::id{} && allowed != std::this_thread::get_id();
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (refuse_threads) return EAGAIN;
    return real(thread, attr, start, arg);
}

void* operator new(std::size_t size) {
    if (allocation_refused()) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

fs::path fresh_dir(const char* name) {
    auto dir = fs::temp_directory_path() / ("korvane-refusals-" + std::string(name) + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    return dir;
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(line.find(' ', line.find(' ') + 1) + 1));
    return lines;
}

// Runs first: the writer thread is made at the process's first line.
TEST(LogWriter, LinesWaitForAWriterThreadTheSystemRefused) {
    const auto dir = fresh_dir("thread");
    {
        refuse_threads = true;
        BackgroundLogger dropped(dir.string(), "dropped.txt");
        EXPECT_NO_THROW(dropped.log("queued while no thread can be made"));
        EXPECT_NO_THROW(dropped.close());
    }
    BackgroundLogger logger(dir.string(), "kept.txt");
    EXPECT_NO_THROW(logger.log("one"));
    refuse_threads = false;
    logger.log("two");
    logger.close();
    EXPECT_EQ(lines_of(dir / "kept.txt"), (std::vector<std::string>{"one", "two"}));
    fs::remove_all(dir);
}

TEST(LogWriter, WriterOutOfMemoryGoesOnWithTheNextLines) {
    const auto dir = fresh_dir("memory");
    BackgroundLogger logger(dir.string(), "m.txt");
    logger.log("before");
    ASSERT_TRUE(korvane::logger::write_everything_queued(std::chrono::seconds(20)));
    only_allocating = std::this_thread::get_id();
    logger.log(std::string(4096, 'x'));  // no room for its formatted text, nor for the batch's list of files
    korvane::logger::write_everything_queued(std::chrono::seconds(20));
    only_allocating = std::thread::id{};
    logger.log("after");
    logger.close();
    const auto lines = lines_of(dir / "m.txt");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "before");
    EXPECT_EQ(lines.back(), "after");
    fs::remove_all(dir);
}

}  // namespace
