#pragma once
// The one background thread every logger writes through. A caller only queues
// its line: it never wakes the thread, which takes what was queued at short
// intervals while lines keep coming and at longer ones when they stop. Only a
// flush, a queue filling up and the thread's end wake it.
// A child made by fork() gets no copy of the thread: it starts its own writer
// for its own lines when it first logs (the parent writes what it queued).
#include <atomic>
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

    // Queues one line of `file`, stamped now, taking its buffer and leaving
    // in its place an empty one a written line left behind, when there is
    // one, for the caller's next line. When the queue is full it waits for
    // room, or answers false (nothing queued, the line left as it was) when
    // `wait` is false. `file` is read under the writer's lock: a null one
    // (a closed logger's) queues nothing.
    bool queue(const std::shared_ptr<LogFile>& file, std::string& line, bool wait);
    // Moves `file` into `into` under the writer's lock.
    void detach(std::shared_ptr<LogFile>& file, std::shared_ptr<LogFile>& into);
    // Returns once every line queued for `file` (every file when null) before
    // the call is on disk, or after `limit`; false then.
    bool flush(const std::shared_ptr<LogFile>& file, std::chrono::milliseconds limit);

private:
    struct Entry {
        std::shared_ptr<LogFile> file;
        std::chrono::system_clock::time_point time;
        std::string line;
        std::shared_ptr<std::promise<void>> flushed;  // set: a flush request (of every file when no file), no line
    };

    // What the threads wait on. A child of fork() gets fresh ones: the copies
    // may record waiters that only exist in the parent.
    struct Signals {
        std::mutex mutex;              // guards the queue and the writer's start and end
        std::mutex writing;            // held while a batch is written
        std::condition_variable work;  // the writer waits here between batches
        std::condition_variable room;  // callers wait here while the queue is full
    };

    LogWriter() = default;
    void finish();
    void run();
    bool start_writer();  // with signals_->mutex held; false: no thread could be made
    void write(std::vector<Entry>& batch);
    void keep_spares(std::vector<Entry>& batch, std::size_t room, std::vector<std::string>& kept);
    void before_fork();
    void after_fork_in_parent();
    void after_fork_in_child();

    Signals* signals_ = new Signals;  // replaced, never freed, in a forked child
    std::vector<Entry> queue_;
    // Buffers of written lines, emptied, handed to callers in exchange for
    // the lines they queue: a line's buffer is made once and reused instead of
    // made by a caller's thread and freed by the writer's for every line.
    std::vector<std::string> spares_;
    bool stopping_ = false;
    std::atomic<bool> abandoned_ = false;  // process exit: the writer stops after its current line
    std::thread* writer_ = nullptr;        // this process's writer, never joined; a forked child drops the parent's
};

}  // namespace korvane::logger
