#include "logger/background_logger.hpp"

#include <chrono>
#include <filesystem>

#include "logger/log_file.hpp"
#include "logger/log_writer.hpp"

namespace korvane::logger {

BackgroundLogger::BackgroundLogger(const std::string& directory, const std::string& file_name) {
    namespace fs = std::filesystem;
    fs::path dir(directory);
    fs::create_directories(dir);
    path_ = fs::absolute(dir / file_name).lexically_normal().string();
    file_ = shared_log_file(path_);
}

BackgroundLogger::~BackgroundLogger() { close(); }

// close() lets go of the file under the writer's lock, which a line that
// does not wait is queued under, so no line queued after close() began can
// slip in behind its flush. A line that may wait for room also holds the
// logger's lock, which close() takes first: the file stays while it waits.
bool BackgroundLogger::queue(std::string& line, bool wait) {
    if (!wait) return LogWriter::instance().queue(file_, line, false);
    std::lock_guard lock(mutex_);
    return LogWriter::instance().queue(file_, line, true);
}

void BackgroundLogger::log(std::string line) { queue(line, true); }

bool BackgroundLogger::try_log(std::string& line) { return queue(line, false); }

void BackgroundLogger::close() {
    std::shared_ptr<LogFile> file;
    {
        std::lock_guard lock(mutex_);
        LogWriter::instance().detach(file_, file);
    }
    if (file) LogWriter::instance().flush(file, std::chrono::seconds(10));
}

bool write_everything_queued(std::chrono::milliseconds limit) { return LogWriter::instance().flush(nullptr, limit); }

bool BackgroundLogger::closed() const {
    std::lock_guard lock(mutex_);
    return !file_;
}

}  // namespace korvane::logger
