#include "logger/log_writer.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace korvane::logger {

namespace {
// How long a line waits for the writer while lines keep coming; the wait grows
// to kIdleWait while none come, the longest a line can wait to reach its file.
constexpr auto kBusyWait = std::chrono::milliseconds(5);
constexpr auto kIdleWait = std::chrono::milliseconds(200);
// A burst this long wakes the writer before its time; a full queue makes
// callers wait, so a burst is slowed rather than losing lines.
constexpr std::size_t kWakeAt = 1 << 13;
constexpr std::size_t kCapacity = 1 << 16;
}  // namespace

// Kept for the life of the process: a thread still logging while the process
// exits finds it whole (its lines are then dropped).
LogWriter& LogWriter::instance() {
    static LogWriter* const writer = [] {
        auto* made = new LogWriter;
        std::atexit([] { instance().finish(); });
        return made;
    }();
    return *writer;
}

LogWriter::LogWriter() : thread_([this] { run(); }) {}

// At process exit: everything queued so far is written before the thread ends.
void LogWriter::finish() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_one();
    room_.notify_all();
    thread_.join();
}

bool LogWriter::queue(const std::shared_ptr<LogFile>& file, std::string_view line, bool wait) {
    const auto now = std::chrono::system_clock::now();
    std::unique_lock lock(mutex_);
    if (stopping_) return true;
    if (queue_.size() >= kCapacity) {
        if (!wait) return false;
        work_.notify_one();
        room_.wait(lock, [&] { return queue_.size() < kCapacity || stopping_; });
        if (stopping_) return true;
    }
    queue_.push_back(Entry{file, now, std::string(line), nullptr});
    if (queue_.size() == kWakeAt) work_.notify_one();
    return true;
}

bool LogWriter::flush(const std::shared_ptr<LogFile>& file, std::chrono::milliseconds limit) {
    auto flushed = std::make_shared<std::promise<void>>();
    std::future<void> done = flushed->get_future();
    {
        std::unique_lock lock(mutex_);
        if (stopping_) return false;
        queue_.push_back(Entry{file, {}, {}, std::move(flushed)});
        work_.notify_one();
    }
    return done.wait_for(limit) == std::future_status::ready;
}

void LogWriter::run() {
    std::vector<Entry> batch;
    auto wait = kBusyWait;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (queue_.empty()) {
            if (stopping_) return;
            work_.wait_for(lock, wait);
            wait = std::min<std::chrono::milliseconds>(wait * 2, kIdleWait);
            continue;
        }
        batch.swap(queue_);
        lock.unlock();
        room_.notify_all();
        write(batch);
        batch.clear();  // the last owner of a file may be this thread: closed unlocked
        wait = kBusyWait;
        lock.lock();
    }
}

namespace {
// A file that cannot be written (a full disk) loses the line; the writer and
// the other files go on.
template <typename Step>
void attempt(Step step) noexcept {
    try {
        step();
    } catch (const std::exception&) {
    }
}
}  // namespace

// Lines in queue order; each file written to is flushed once at the end of
// the batch, or at once when a flush request for it comes.
void LogWriter::write(std::vector<Entry>& batch) {
    std::vector<LogFile*> written;
    for (Entry& entry : batch) {
        LogFile* file = entry.file.get();
        if (entry.flushed) {
            attempt([&] { file->flush(); });
            std::erase(written, file);
            entry.flushed->set_value();
            continue;
        }
        attempt([&] { file->write(entry.time, entry.line); });
        if (std::find(written.begin(), written.end(), file) == written.end()) written.push_back(file);
    }
    for (LogFile* file : written) attempt([&] { file->flush(); });
}

}  // namespace korvane::logger
