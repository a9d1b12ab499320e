#include "logger/log_file.hpp"

#include <map>
#include <mutex>

namespace korvane::logger {

LogFile::LogFile(const std::string& path) : formatter_("%Y-%m-%d %H:%M:%S.%f %v") { file_.open(path, false); }

void LogFile::write(std::chrono::system_clock::time_point time, std::string_view line) {
    const spdlog::details::log_msg message(time, spdlog::source_loc{}, "", spdlog::level::info,
                                           spdlog::string_view_t(line.data(), line.size()));
    spdlog::memory_buf_t formatted;
    formatter_.format(message, formatted);
    file_.write(formatted);
}

void LogFile::flush() { file_.flush(); }

std::shared_ptr<LogFile> shared_log_file(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<LogFile>> open;
    std::lock_guard lock(mutex);
    std::erase_if(open, [](const auto& entry) { return entry.second.expired(); });
    if (auto existing = open[path].lock()) return existing;
    auto file = std::make_shared<LogFile>(path);
    open[path] = file;
    return file;
}

}  // namespace korvane::logger
