#include "logger/background_logger.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/details/file_helper.h>

namespace korvane::logger {

// Wraps the file sink so close() can wait until the background thread has
// actually written a flush it asked for. Lines also reach the file whenever
// the background queue runs empty, so a running program's log is readable
// and a crash loses at most the burst in flight.
class FlushSignallingSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // `pool` is the thread that runs sink_it_, so it outlives every call.
    FlushSignallingSink(const std::string& path, spdlog::details::thread_pool* pool) : pool_(pool) {
        file_.open(path, false);
    }

    std::uint64_t flushes() {
        std::lock_guard lock(state_mutex_);
        return flushes_;
    }
    bool wait_flush_after(std::uint64_t seen, std::chrono::milliseconds limit) {
        std::unique_lock lock(state_mutex_);
        return flushed_.wait_for(lock, limit, [&] { return flushes_ > seen; });
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        file_.write(formatted);
        if (pool_->queue_size() == 0) file_.flush();
    }
    void flush_() override {
        file_.flush();
        {
            std::lock_guard lock(state_mutex_);
            ++flushes_;
        }
        flushed_.notify_all();
    }

private:
    spdlog::details::thread_pool* pool_;
    spdlog::details::file_helper file_;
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

std::shared_ptr<FlushSignallingSink> sink_for(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<FlushSignallingSink>> sinks;
    std::lock_guard lock(mutex);
    for (auto it = sinks.begin(); it != sinks.end();) {
        it = it->second.expired() ? sinks.erase(it) : std::next(it);
    }
    if (auto existing = sinks[path].lock()) return existing;
    auto sink = std::make_shared<FlushSignallingSink>(path, shared_pool().get());
    sink->set_pattern("%Y-%m-%d %H:%M:%S.%f %v");
    sinks[path] = sink;
    return sink;
}

}  // namespace

BackgroundLogger::BackgroundLogger(const std::string& directory, const std::string& file_name) {
    namespace fs = std::filesystem;
    fs::path dir(directory);
    fs::create_directories(dir);
    path_ = fs::absolute(dir / file_name).lexically_normal().string();
    sink_ = sink_for(path_);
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
    std::shared_ptr<FlushSignallingSink> sink;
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
