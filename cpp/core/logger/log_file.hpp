#pragma once
// One log file, shared by every logger on its path: lines are written with
// their time stamp in front. Only the background writer thread writes to it.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/details/file_helper.h>
#include <spdlog/pattern_formatter.h>

namespace korvane::logger {

class LogFile {
public:
    explicit LogFile(const std::string& path);
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void write(std::chrono::system_clock::time_point time, std::string_view line);
    void flush();

private:
    spdlog::pattern_formatter formatter_;
    spdlog::details::file_helper file_;
};

// The file open on `path`, opened (for appending) when no logger holds it.
std::shared_ptr<LogFile> shared_log_file(const std::string& path);

}  // namespace korvane::logger
