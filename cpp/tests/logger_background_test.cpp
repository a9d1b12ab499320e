#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "logger/background_logger.hpp"

namespace fs = std::filesystem;
using korvane::logger::BackgroundLogger;

namespace {

fs::path fresh_dir(const char* name) {
    auto dir = fs::temp_directory_path() / ("korvane-logger-" + std::string(name) + "-" +
                                            std::to_string(::getpid()));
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
