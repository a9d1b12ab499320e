#include "logger/log_writer.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <new>

#include <pthread.h>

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
// Spare buffers kept for callers: enough for a burst of the writer's interval
// at a few lines an order; a buffer grown past kSpareSize by a long line is
// freed, so the spares hold no more than a few hundred KB.
constexpr std::size_t kSpares = 256;
constexpr std::size_t kSpareSize = 1024;
}  // namespace

// Kept for the life of the process: a thread still logging while the process
// exits finds it whole (its lines are then dropped).
LogWriter& LogWriter::instance() {
    static LogWriter* const writer = [] {
        auto* made = new LogWriter;
        std::atexit([] { instance().finish(); });
        ::pthread_atfork([] { instance().before_fork(); }, [] { instance().after_fork_in_parent(); },
                         [] { instance().after_fork_in_child(); });
        return made;
    }();
    return *writer;
}

// A thread the system refuses (too many threads, no memory) is asked for
// again by the next line or flush; the lines queued meanwhile wait for it.
bool LogWriter::start_writer() {
    if (writer_) return true;
    try {
        writer_ = new std::thread([this] { run(); });
    } catch (const std::exception&) {
    }
    return writer_ != nullptr;
}

// At process exit: the writer stops after the line it is writing, and what is
// still queued is dropped. Lines are written out before that, when the
// interpreter exits (see write_everything_queued). No waiting for the thread
// to end: daemon threads may go on queueing to the very end, so there is no
// last line to wait for. Holding `writing` keeps the writer off the files
// while the process closes them.
void LogWriter::finish() {
    {
        std::lock_guard lock(signals_->mutex);
        stopping_ = true;
        abandoned_ = true;
    }
    signals_->writing.lock();
}

// No batch is being written and nobody holds the queue while the process is
// copied: the child's files have nothing of the parent's left in their buffers.
void LogWriter::before_fork() {
    signals_->writing.lock();
    signals_->mutex.lock();
}

void LogWriter::after_fork_in_parent() {
    signals_->mutex.unlock();
    signals_->writing.unlock();
}

// The parent's thread does not exist here and the parent writes the lines it
// queued; the child starts over with its own signals and, once it logs, its
// own writer. The parent's signals and thread handle are left unreleased.
void LogWriter::after_fork_in_child() {
    signals_ = new Signals;
    writer_ = nullptr;
    queue_.clear();
}

bool LogWriter::queue(const std::shared_ptr<LogFile>& file, std::string& line, bool wait) {
    const auto now = std::chrono::system_clock::now();
    Signals& signals = *signals_;
    std::unique_lock lock(signals.mutex);
    if (stopping_ || !file) return true;
    const bool writing = start_writer();
    if (queue_.size() >= kCapacity) {
        if (!writing) return true;  // nothing would make room: the line is dropped
        if (!wait) return false;
        signals.work.notify_one();
        signals.room.wait(lock, [&] { return queue_.size() < kCapacity || stopping_; });
        if (stopping_) return true;
    }
    queue_.push_back(Entry{file, now, std::move(line), nullptr});
    line.clear();
    if (!spares_.empty()) {
        line.swap(spares_.back());
        spares_.pop_back();
    }
    if (queue_.size() == kWakeAt) signals.work.notify_one();
    return true;
}

void LogWriter::detach(std::shared_ptr<LogFile>& file, std::shared_ptr<LogFile>& into) {
    std::lock_guard lock(signals_->mutex);
    into.swap(file);
}

bool LogWriter::flush(const std::shared_ptr<LogFile>& file, std::chrono::milliseconds limit) {
    auto flushed = std::make_shared<std::promise<void>>();
    std::future<void> done = flushed->get_future();
    {
        Signals& signals = *signals_;
        std::unique_lock lock(signals.mutex);
        if (stopping_ || !start_writer()) return false;
        queue_.push_back(Entry{file, {}, {}, std::move(flushed)});
        signals.work.notify_one();
    }
    return done.wait_for(limit) == std::future_status::ready;
}

void LogWriter::run() {
    Signals& signals = *signals_;
    std::vector<Entry> batch;
    std::vector<std::string> kept;
    auto wait = kBusyWait;
    std::unique_lock lock(signals.mutex);
    for (;;) {
        if (stopping_) return;
        if (queue_.empty()) {
            signals.work.wait_for(lock, wait);
            wait = std::min<std::chrono::milliseconds>(wait * 2, kIdleWait);
            continue;
        }
        batch.swap(queue_);
        // Callers only take spares while the batch is written: the room
        // counted now keeps them at kSpares at most.
        const std::size_t room = kSpares - std::min(kSpares, spares_.size());
        lock.unlock();
        signals.room.notify_all();
        {
            std::lock_guard writing(signals.writing);
            write(batch);
            try {
                keep_spares(batch, room, kept);
            } catch (const std::bad_alloc&) {
                // spares only save allocations: none kept this time
            }
            batch.clear();  // the last owner of a file may be this thread: closed unlocked
        }
        wait = kBusyWait;
        lock.lock();
        try {
            for (std::string& spare : kept) spares_.push_back(std::move(spare));
        } catch (const std::bad_alloc&) {
        }
        kept.clear();
    }
}

// Takes from the written batch up to `room` buffers, emptied.
void LogWriter::keep_spares(std::vector<Entry>& batch, std::size_t room, std::vector<std::string>& kept) {
    for (Entry& entry : batch) {
        if (kept.size() == room) return;
        if (entry.flushed || entry.line.capacity() > kSpareSize) continue;
        entry.line.clear();
        kept.push_back(std::move(entry.line));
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
        if (abandoned_) return;
        LogFile* file = entry.file.get();
        if (entry.flushed) {
            if (file) {
                attempt([&] { file->flush(); });
                std::erase(written, file);
            } else {
                for (LogFile* each : written) attempt([&] { each->flush(); });
                written.clear();
            }
            entry.flushed->set_value();
            continue;
        }
        attempt([&] { file->write(entry.time, entry.line); });
        if (std::find(written.begin(), written.end(), file) != written.end()) continue;
        try {
            written.push_back(file);
        } catch (const std::bad_alloc&) {
            attempt([&] { file->flush(); });  // no room to remember it: written out now
        }
    }
    for (LogFile* file : written) attempt([&] { file->flush(); });
}

}  // namespace korvane::logger
