#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "logger/background_logger.hpp"
#include "logger/log_file.hpp"

namespace fs = std::filesystem;
using korvane::logger::BackgroundLogger;
using korvane::logger::LogFile;

namespace {

fs::path fresh_dir(const char* name) {
    auto dir = fs::temp_directory_path() / ("korvane-logger-" + std::string(name) + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    return dir;
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(BackgroundLogger, ManyThreadsLoseNoLineAndCloseFlushes) {
    auto dir = fresh_dir("threads");
    BackgroundLogger logger(dir.string(), "many.txt");
    constexpr int kThreads = 8, kLines = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) logger.log("t" + std::to_string(t) + " " + std::to_string(i));
        });
    }
    for (auto& thread : threads) thread.join();
    logger.close();
    EXPECT_EQ(lines_of(dir / "many.txt").size(), std::size_t(kThreads * kLines));
    fs::remove_all(dir);
}

TEST(BackgroundLogger, CloseTwiceAndLogAfterCloseAreHarmless) {
    auto dir = fresh_dir("close");
    BackgroundLogger logger(dir.string(), "c.txt");
    logger.log("one");
    logger.close();
    logger.close();
    logger.log("ignored");
    EXPECT_TRUE(logger.closed());
    auto lines = lines_of(dir / "c.txt");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" one"), std::string::npos);
    fs::remove_all(dir);
}

TEST(BackgroundLogger, LoggersOnOneFileShareItAndAppend) {
    auto dir = fresh_dir("share");
    {
        BackgroundLogger first(dir.string(), "s.txt");
        BackgroundLogger second(dir.string(), "s.txt");
        first.log("a");
        second.log("b");
    }
    BackgroundLogger third(dir.string(), "s.txt");
    third.log("c");
    third.close();
    EXPECT_EQ(lines_of(dir / "s.txt").size(), 3u);
    fs::remove_all(dir);
}

namespace {

// Polls up to twenty seconds (room for a sanitizer build on a busy machine); lines
// that are never flushed fail it.
template <typename Ready>
bool eventually(Ready ready) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ready();
}

}  // namespace

TEST(BackgroundLogger, EveryFileIsCompleteWhileItsLoggersStayOpenThoughOthersWriteAtOnce) {
    auto dir = fresh_dir("open");
    constexpr int kFiles = 6, kThreads = 8, kLines = 3000;
    std::vector<std::unique_ptr<BackgroundLogger>> loggers;
    for (int f = 0; f < kFiles; ++f)
        loggers.push_back(std::make_unique<BackgroundLogger>(dir.string(), std::to_string(f) + ".txt"));
    loggers.push_back(std::make_unique<BackgroundLogger>(dir.string(), "0.txt"));  // a second logger on one file
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) loggers[(t + i) % loggers.size()]->log("line " + std::to_string(i));
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<std::size_t> expected(kFiles, 0);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i) ++expected[((t + i) % loggers.size()) % kFiles];
    for (int f = 0; f < kFiles; ++f) {
        const fs::path file = dir / (std::to_string(f) + ".txt");
        EXPECT_TRUE(eventually([&] { return lines_of(file).size() == expected[f]; }))
            << file << ": " << lines_of(file).size() << " of " << expected[f] << " lines while open";
    }
    for (auto& logger : loggers) logger->close();
    fs::remove_all(dir);
}

TEST(BackgroundLogger, CloseWaitsForItsOwnLinesWhenAnotherLoggerOfTheFileHasMoreQueued) {
    auto dir = fresh_dir("shared");
    constexpr std::size_t kStamp = 27;  // "YYYY-mm-dd HH:MM:SS.ffffff "
    const std::string wide(8192, 'c');  // the closing logger's lines take the writer a while
    for (int round = 0; round < 5; ++round) {
        const std::string name = "shared" + std::to_string(round) + ".txt";
        BackgroundLogger busy(dir.string(), name);
        BackgroundLogger closing(dir.string(), name);
        std::size_t bytes = 0;
        for (int i = 0; i < 60000; ++i) {
            const std::string line = "busy " + std::to_string(i);
            busy.log(line);
            bytes += kStamp + line.size() + 1;
        }
        std::atomic<bool> busy_closing{false};
        std::thread other([&] {
            busy_closing = true;
            busy.close();  // its flush is queued behind its 60,000 lines
        });
        while (!busy_closing) std::this_thread::yield();
        for (int i = 0; i < 1000; ++i) closing.log(wide);
        bytes += 1000 * (kStamp + wide.size() + 1);
        closing.close();
        EXPECT_EQ(fs::file_size(dir / name), bytes) << "round " << round;
        other.join();
    }
    fs::remove_all(dir);
}

// Another process appending to the same file (a forked child logging) must
// land between two of the writer's lines, never inside one: a batch reaches
// the file whole at its flush, and nothing of it before.
TEST(LogFile, ABatchReachesTheFileWholeSoAnotherAppenderNeverLandsInsideALine) {
    auto dir = fresh_dir("append");
    fs::create_directories(dir);
    const fs::path path = dir / "shared.txt";
    LogFile file(path.string());
    constexpr int kLines = 2000;  // far more than any stdio buffer holds
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < kLines; ++i) file.write(now, "line " + std::to_string(i) + " of the batch");
    EXPECT_EQ(fs::file_size(path), 0u);

    std::ofstream(path, std::ios::app) << "the other appender\n";
    file.flush();

    std::vector<std::string> lines = lines_of(path);
    ASSERT_EQ(lines.size(), std::size_t(kLines + 1));
    EXPECT_EQ(lines[0], "the other appender");
    for (int i = 0; i < kLines; ++i)
        EXPECT_TRUE(lines[i + 1].ends_with(" line " + std::to_string(i) + " of the batch")) << lines[i + 1];
    fs::remove_all(dir);
}

// A caller that builds each line in the buffer the logger gave back for its
// last one, as the sessions do: the buffers go round between the threads and
// the writer, so a buffer given back holding an earlier line, or one still
// being written, shows as a line run into another or lost. Lengths cross the
// size past which a buffer is freed rather than kept.
TEST(BackgroundLogger, LinesBuiltInGivenBackBuffersStayWholeAndInOrderPerThread) {
    auto dir = fresh_dir("spares");
    BackgroundLogger logger(dir.string(), "spares.txt");
    constexpr int kThreads = 6, kLines = 4000;
    const std::size_t lengths[] = {0, 7, 40, 300, 1500};
    auto text_of = [&](int t, int i) {
        return "t" + std::to_string(t) + " " + std::to_string(i) + " " + std::string(lengths[i % 5], 'x') + ".";
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::string line;
            for (int i = 0; i < kLines; ++i) {
                EXPECT_TRUE(line.empty()) << line;
                line += text_of(t, i);
                if (!logger.try_log(line)) {
                    logger.log(std::move(line));
                    line.clear();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    logger.close();

    std::vector<int> next(kThreads, 0);
    const std::vector<std::string> lines = lines_of(dir / "spares.txt");
    ASSERT_EQ(lines.size(), std::size_t(kThreads * kLines));
    for (const std::string& line : lines) {
        const std::size_t start = line.find(" t");
        ASSERT_NE(start, std::string::npos) << line;
        const int t = std::stoi(line.substr(start + 2));
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        EXPECT_EQ(line.substr(start + 1), text_of(t, next[t])) << "thread " << t;
        ++next[t];
    }
    fs::remove_all(dir);
}

// Loggers opened and closed on one file by many threads at once, while another
// thread asks for everything queued to be written: the file is shared, made
// anew once its last logger is gone (possibly on the writer's thread), and a
// logger's close finds each of its own lines in the file.
TEST(BackgroundLogger, LoggersComingAndGoingOnOneFileLoseNoLine) {
    auto dir = fresh_dir("churn");
    constexpr int kThreads = 6, kLoggers = 40, kLines = 50;
    std::atomic<bool> running{true};
    std::thread flusher([&] {
        while (running) korvane::logger::write_everything_queued(std::chrono::seconds(20));
    });
    std::vector<std::thread> threads;
    std::atomic<int> missing{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int l = 0; l < kLoggers; ++l) {
                BackgroundLogger logger(dir.string(), "churn.txt");
                const std::string mark = " t" + std::to_string(t) + " l" + std::to_string(l) + " ";
                std::string line;
                for (int i = 0; i < kLines; ++i) {
                    line += mark + std::to_string(i);
                    if (!logger.try_log(line)) {
                        logger.log(std::move(line));
                        line.clear();
                    }
                }
                logger.close();
                const std::string last = mark + std::to_string(kLines - 1);
                const auto lines = lines_of(dir / "churn.txt");
                if (std::none_of(lines.begin(), lines.end(), [&](const std::string& x) { return x.ends_with(last); }))
                    ++missing;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    running = false;
    flusher.join();
    EXPECT_EQ(missing, 0) << "loggers whose last line was not in the file once they closed";
    EXPECT_EQ(lines_of(dir / "churn.txt").size(), std::size_t(kThreads * kLoggers * kLines));
    fs::remove_all(dir);
}

// Lines that never wait are queued without the logger's own lock: one queued
// while close() runs is either in the file when close() returns or dropped,
// never written after it.
TEST(BackgroundLogger, NoLineReachesTheFileAfterCloseReturns) {
    auto dir = fresh_dir("closing");
    constexpr int kRounds = 20, kThreads = 4;
    for (int round = 0; round < kRounds; ++round) {
        const std::string name = "closing" + std::to_string(round) + ".txt";
        BackgroundLogger logger(dir.string(), name);
        std::atomic<int> started{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                ++started;
                std::string line;
                while (!logger.closed()) {
                    line = "line";
                    logger.try_log(line);
                }
                for (int i = 0; i < 100; ++i) {
                    line = "late";
                    logger.try_log(line);
                }
            });
        }
        while (started < kThreads) std::this_thread::yield();
        logger.close();
        const std::size_t at_close = lines_of(dir / name).size();
        for (auto& thread : threads) thread.join();
        ASSERT_TRUE(korvane::logger::write_everything_queued(std::chrono::seconds(20)));
        const auto lines = lines_of(dir / name);
        EXPECT_EQ(lines.size(), at_close) << "round " << round;
        EXPECT_TRUE(
            std::none_of(lines.begin(), lines.end(), [](const std::string& x) { return x.ends_with(" late"); }));
    }
    fs::remove_all(dir);
}
