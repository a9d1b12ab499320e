#pragma once
// A file logger whose callers never wait on disk I/O: lines go to a shared
// background thread, and every logger on the same file shares one file.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace korvane::logger {

class LogFile;

class BackgroundLogger {
public:
    BackgroundLogger(const std::string& directory, const std::string& file_name);
    ~BackgroundLogger();
    BackgroundLogger(const BackgroundLogger&) = delete;
    BackgroundLogger& operator=(const BackgroundLogger&) = delete;

    // Queues one line, waiting only while the background queue is full. A
    // no-op once closed. The line's own buffer is what gets queued: a caller
    // that built it hands it over without a copy.
    void log(std::string line);
    // The same without ever waiting: takes the line and answers true, leaving
    // in its place an empty buffer for the next line (one a written line left
    // behind when there is one), or answers false and leaves it, nothing
    // queued, when the queue is full (the caller may then free what it holds
    // and call log()).
    bool try_log(std::string& line);
    // Writes out every line logged so far, then detaches; safe to call twice.
    void close();
    bool closed() const;
    const std::string& path() const { return path_; }

private:
    bool queue(std::string& line, bool wait);

    std::string path_;
    mutable std::mutex mutex_;
    // Null once closed; changed under both mutex_ and the writer's lock, read under either.
    std::shared_ptr<LogFile> file_;
};

// Writes out every line any logger queued so far, waiting at most `limit`;
// false when the time ran out. Called as the interpreter exits: lines still
// queued when the process itself exits are dropped.
bool write_everything_queued(std::chrono::milliseconds limit);

}  // namespace korvane::logger
