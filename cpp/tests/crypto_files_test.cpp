#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "crypto/error.hpp"
#include "crypto/file_reader.hpp"

namespace fs = std::filesystem;
using korvane::crypto::CryptoError;
using korvane::crypto::FailureKind;
using korvane::crypto::read_capped_file;

namespace {

// A folder of this process's own, removed with everything in it when the test ends.
class CappedFile : public ::testing::Test {
protected:
    CappedFile() { fs::create_directories(folder); }
    ~CappedFile() override { fs::remove_all(folder); }

    const fs::path folder = fs::temp_directory_path() / ("korvane-crypto-" + std::to_string(::getpid()));
};

int refusal_errno(const std::string& path, std::uintmax_t cap) {
    try {
        read_capped_file(path, cap);
    } catch (const CryptoError& e) {
        EXPECT_EQ(e.kind(), FailureKind::Io);
        return e.sys_errno();
    }
    return 0;
}

}  // namespace

TEST_F(CappedFile, ReadsARegularFileWhole) {
    fs::path file = folder / "whole.bin";
    std::ofstream(file, std::ios::binary) << std::string("a\0b", 3);
    auto contents = read_capped_file(file.string(), 3);
    EXPECT_EQ(contents.bytes.view(), std::string("a\0b", 3));
    EXPECT_EQ(contents.stamp.size, 3u);
}

TEST_F(CappedFile, RefusesWhatIsNotASmallRegularFile) {
    fs::path big = folder / "big.bin";
    std::ofstream(big, std::ios::binary) << std::string(11, 'x');
    fs::path fifo = folder / "pipe";
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const std::pair<std::string, int> cases[] = {
        {(folder / "absent").string(), ENOENT},
        {folder.string(), EISDIR},
        {big.string(), EFBIG},
        {"/dev/zero", EINVAL},
        {fifo.string(), EINVAL},  // must not block waiting for a writer
        {std::string("a\0b", 3), EINVAL},
    };
    for (const auto& [path, err] : cases) EXPECT_EQ(refusal_errno(path, 10), err) << path;
}

TEST_F(CappedFile, StampChangesWhenTheFileDoes) {
    fs::path file = folder / "stamp.bin";
    std::ofstream(file) << "one";
    auto before = korvane::crypto::stamp_of(file.string());
    std::ofstream(file) << "three";
    EXPECT_FALSE(before == korvane::crypto::stamp_of(file.string()));
}
