#include "logger/background_logger.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/details/file_helper.h>

namespace korvane::logger {

namespace {
// The longest a written line waits in a file's buffer while other files keep
// the background queue busy.
constexpr auto kFlushInterval = std::chrono::milliseconds(200);
}  // namespace

// The file of one path, shared by every logger on it. A line reaches the file
// at once when the background queue is empty after it, otherwise at the
// flusher's next sweep: a busy queue never holds a file's lines back for long,
// and a burst is not slowed by a flush per line.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // `pool` is the thread that runs sink_it_, so it outlives every call.
    FileSink(const std::string& path, spdlog::details::thread_pool* pool) : pool_(pool) { file_.open(path, false); }

    bool unflushed() const { return unflushed_; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        file_.write(formatted);
        if (pool_->queue_size() == 0) flush_();
        else unflushed_ = true;
    }
    void flush_() override {
        file_.flush();
        unflushed_ = false;
    }

private:
    spdlog::details::thread_pool* pool_;
    spdlog::details::file_helper file_;
    std::atomic<bool> unflushed_{false};
};

// What one logger writes through: the shared file, and a count of this
// logger's own flushes, so close() waits for its own lines, not for a flush
// another logger of the same file asked for.
class LoggerSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit LoggerSink(std::shared_ptr<FileSink> file) : file_(std::move(file)) {}

    std::uint64_t flushes() {
        std::lock_guard lock(state_mutex_);
        return flushes_;
    }
    bool wait_flush_after(std::uint64_t seen, std::chrono::milliseconds limit) {
        std::unique_lock lock(state_mutex_);
        return flushed_.wait_for(lock, limit, [&] { return flushes_ > seen; });
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override { file_->log(msg); }
    void flush_() override {
        file_->flush();
        {
            std::lock_guard lock(state_mutex_);
            ++flushes_;
        }
        flushed_.notify_all();
    }

private:
    std::shared_ptr<FileSink> file_;
    std::mutex state_mutex_;
    std::condition_variable flushed_;
    std::uint64_t flushes_ = 0;
};

namespace {

std::shared_ptr<spdlog::details::thread_pool> shared_pool() {
    // Large queue and the blocking policy: a burst waits briefly rather than losing lines.
    static auto pool = std::make_shared<spdlog::details::thread_pool>(1 << 16, 1);
    return pool;
}

// The one sink of each open file, and a thread that flushes every file with
// lines still in its buffer every kFlushInterval.
class Files {
public:
    static Files& instance() {
        static Files files;
        return files;
    }

    std::shared_ptr<FileSink> sink_for(const std::string& path) {
        std::lock_guard lock(mutex_);
        std::erase_if(sinks_, [](const auto& entry) { return entry.second.expired(); });
        if (auto existing = sinks_[path].lock()) return existing;
        auto sink = std::make_shared<FileSink>(path, shared_pool().get());
        sink->set_pattern("%Y-%m-%d %H:%M:%S.%f %v");
        sinks_[path] = sink;
        if (!flusher_.joinable()) flusher_ = std::thread([this] { sweep_until_stopped(); });
        return sink;
    }

    ~Files() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (flusher_.joinable()) flusher_.join();
    }

private:
    void sweep_until_stopped() {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, kFlushInterval, [&] { return stopping_; })) {
            std::vector<std::shared_ptr<FileSink>> open;
            for (const auto& [path, weak] : sinks_)
                if (auto sink = weak.lock(); sink && sink->unflushed()) open.push_back(std::move(sink));
            lock.unlock();
            for (const auto& sink : open) sink->flush();
            open.clear();  // the last owner of a sink may be this thread: close it unlocked
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::map<std::string, std::weak_ptr<FileSink>> sinks_;
    std::thread flusher_;
};

}  // namespace

BackgroundLogger::BackgroundLogger(const std::string& directory, const std::string& file_name) {
    namespace fs = std::filesystem;
    fs::path dir(directory);
    fs::create_directories(dir);
    path_ = fs::absolute(dir / file_name).lexically_normal().string();
    sink_ = std::make_shared<LoggerSink>(Files::instance().sink_for(path_));
    logger_ = std::make_shared<spdlog::async_logger>(
        path_, sink_, shared_pool(), spdlog::async_overflow_policy::block);
    logger_->set_level(spdlog::level::info);
    logger_->flush_on(spdlog::level::err);
}

BackgroundLogger::~BackgroundLogger() { close(); }

void BackgroundLogger::log(std::string_view line) {
    std::shared_ptr<spdlog::async_logger> logger;
    {
        std::lock_guard lock(mutex_);
        logger = logger_;
    }
    if (logger) logger->info(line);
}

void BackgroundLogger::close() {
    std::shared_ptr<spdlog::async_logger> logger;
    std::shared_ptr<LoggerSink> sink;
    {
        std::lock_guard lock(mutex_);
        logger.swap(logger_);
        sink.swap(sink_);
    }
    if (!logger) return;
    auto seen = sink->flushes();
    logger->flush();
    sink->wait_flush_after(seen, std::chrono::seconds(10));
}

bool BackgroundLogger::closed() const {
    std::lock_guard lock(mutex_);
    return !logger_;
}

}  // namespace korvane::logger
