#pragma once
// The one background thread every logger writes through. A caller only queues
// its line: it never wakes the thread, which takes what was queued at short
// intervals while lines keep coming and at longer ones when they stop. Only a
// flush, a queue filling up and the thread's end wake it.
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "logger/log_file.hpp"

namespace korvane::logger {

class LogWriter {
public:
    static LogWriter& instance();

    // Queues one line of `file`, stamped now. When the queue is full it waits
    // for room, or answers false (nothing queued) when `wait` is false.
    bool queue(const std::shared_ptr<LogFile>& file, std::string_view line, bool wait);
    // Returns once every line queued for `file` before the call is on disk,
    // or after `limit`; false then.
    bool flush(const std::shared_ptr<LogFile>& file, std::chrono::milliseconds limit);

private:
    struct Entry {
        std::shared_ptr<LogFile> file;
        std::chrono::system_clock::time_point time;
        std::string line;
        std::shared_ptr<std::promise<void>> flushed;  // set: a flush request, no line
    };

    LogWriter();
    void finish();
    void run();
    void write(std::vector<Entry>& batch);

    std::mutex mutex_;
    std::condition_variable work_;  // the writer waits here between batches
    std::condition_variable room_;  // callers wait here while the queue is full
    std::vector<Entry> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace korvane::logger
