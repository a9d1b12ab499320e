#pragma once
// A file logger whose callers never wait on disk I/O: lines go to a shared
// background thread, and every logger on the same file shares one sink.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace spdlog { class async_logger; }

namespace korvane::logger {

class LoggerSink;

class BackgroundLogger {
public:
    BackgroundLogger(const std::string& directory, const std::string& file_name);
    ~BackgroundLogger();
    BackgroundLogger(const BackgroundLogger&) = delete;
    BackgroundLogger& operator=(const BackgroundLogger&) = delete;

    // A no-op once closed.
    void log(std::string_view line);
    // Writes out every line logged so far, then detaches; safe to call twice.
    void close();
    bool closed() const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
    mutable std::mutex mutex_;
    std::shared_ptr<LoggerSink> sink_;
    std::shared_ptr<spdlog::async_logger> logger_;
};

}  // namespace korvane::logger
