/*
 * Owns one append-mode descriptor per log path. write() formats a timestamped line into a pending
 * buffer, and flush() writes that buffer out in full. shared_log_file gives callers naming the
 * same path string the same open file while any holder keeps it alive.
 */
#include "logger/log_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <system_error>

namespace korvane::logger {

namespace {
// What the pending lines may keep of a long batch once written.
constexpr std::size_t kKeptCapacity = 1 << 20;
}  // namespace

LogFile::LogFile(const std::string& path) : formatter_("%Y-%m-%d %H:%M:%S.%f %v") {
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "Failed opening file " + path + " for writing");
}

LogFile::~LogFile() {
    try {
        flush();
    } catch (const std::system_error&) {
    }
    ::close(fd_);
}

void LogFile::write(std::chrono::system_clock::time_point time, std::string_view line) {
    const spdlog::details::log_msg message(time, spdlog::source_loc{}, "", spdlog::level::info,
                                           spdlog::string_view_t(line.data(), line.size()));
    spdlog::memory_buf_t formatted;
    formatter_.format(message, formatted);
    pending_.append(formatted.data(), formatted.size());
}

void LogFile::flush() {
    std::string lines;
    lines.swap(pending_);
    for (std::size_t done = 0; done < lines.size();) {
        // A partial write resumes where it stopped, and a write interrupted by a signal is
        // retried.
        const ssize_t wrote = ::write(fd_, lines.data() + done, lines.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) throw std::system_error(errno, std::generic_category(), "writing the log file");
        done += static_cast<std::size_t>(wrote);
    }
    lines.clear();
    // The emptied buffer becomes pending_ again, so the next batch reuses its capacity, unless it
    // grew past 1 MiB; then it is freed here.
    if (lines.capacity() <= kKeptCapacity) pending_.swap(lines);
}

std::shared_ptr<LogFile> shared_log_file(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<LogFile>> open;
    std::lock_guard lock(mutex);
    // Expired entries are dropped first, so the map holds only paths whose file is still open.
    std::erase_if(open, [](const auto& entry) { return entry.second.expired(); });
    if (auto existing = open[path].lock()) return existing;
    auto file = std::make_shared<LogFile>(path);
    open[path] = file;
    return file;
}

}  // namespace korvane::logger
