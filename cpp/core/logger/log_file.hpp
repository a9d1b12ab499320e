#pragma once
// One log file, shared by every logger on its path: lines are written with
// their time stamp in front. Only the background writer thread writes to it.
// Lines wait in memory until flush() writes them in one append, so another
// process appending to the file (a forked child) never lands inside a line.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/pattern_formatter.h>

namespace korvane::logger {

class LogFile {
public:
    explicit LogFile(const std::string& path);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void write(std::chrono::system_clock::time_point time, std::string_view line);
    // Throws std::system_error when the file cannot take the lines (a full
    // disk); they are dropped.
    void flush();

private:
    spdlog::pattern_formatter formatter_;
    std::string pending_;
    int fd_ = -1;
};

// The file open on `path`, opened (for appending) when no logger holds it.
std::shared_ptr<LogFile> shared_log_file(const std::string& path);

}  // namespace korvane::logger
