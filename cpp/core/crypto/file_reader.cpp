/*
 * Reads a whole file into a wiping buffer under a size cap and records the stat identity of the
 * version it read. read_capped_file opens without blocking, checks type and size with fstat on the
 * open descriptor, then reads to end of file. Past the size fstat gave, it grows the buffer only
 * up to cap + 1 bytes, so a file that grew meanwhile is still caught. stamp_of takes the same
 * stamp by path alone, so a caller can compare it against a version already read.
 */
#include "crypto/file_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "crypto/error.hpp"

namespace korvane::crypto {

namespace {

// Marked noreturn so callers can use it as the last step of a failing branch.
[[noreturn]] void throw_io(int err) { throw CryptoError(FailureKind::Io, std::strerror(err), err); }

FileStamp stamp_from(const struct stat& st) {
    // Times are folded into nanoseconds: tv_sec 2 with tv_nsec 5 gives 2000000005. ctime is kept
    // as well as mtime, so a rewrite whose mtime is set back still changes the stamp.
    return FileStamp{static_cast<std::uintmax_t>(st.st_dev), static_cast<std::uintmax_t>(st.st_ino),
                     static_cast<std::uintmax_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                     static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

void check_usable(const struct stat& st, std::uintmax_t cap) {
    // Directories are tested first so they report EISDIR rather than the generic non-regular
    // failure.
    if (S_ISDIR(st.st_mode)) throw_io(EISDIR);
    if (!S_ISREG(st.st_mode)) throw CryptoError(FailureKind::Io, "not a regular file", EINVAL);
    if (static_cast<std::uintmax_t>(st.st_size) > cap) throw_io(EFBIG);
}

// Grows `buffer` to `size` bytes; a move to a larger block wipes the old one first,
// since the bytes may hold key material.
void grow_wiped(std::string& buffer, size_t size) {
    // Within capacity, resize keeps the same block, so no old copy is left behind to wipe.
    if (size <= buffer.capacity()) {
        buffer.resize(size);
        return;
    }
    std::string larger;
    larger.reserve(size);
    larger.assign(buffer);
    larger.resize(size);
    // The copy into `larger` is made before the wipe; the swap then hands the wiped old block to
    // `larger`, which frees it on return.
    OPENSSL_cleanse(buffer.data(), buffer.size());
    buffer.swap(larger);
}

// Closes the descriptor on every exit, including the throws between open and return; copying is
// deleted so it is closed once, and a failed open (negative) is never closed.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

FileContents read_capped_file(const std::string& path, std::uintmax_t cap) {
    // A NUL would make c_str() name a shorter path than `path`, so such a path is refused before
    // open.
    if (path.find('\0') != std::string::npos) throw CryptoError(FailureKind::Io, "embedded null byte in path", EINVAL);
    // Non-blocking open so a FIFO can't stall us before the type check refuses it.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) throw_io(errno);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) throw_io(errno);
    // The checks use the descriptor's own stat, so the file checked is the file read even if the
    // path is replaced meanwhile.
    check_usable(st, cap);

    FileContents contents;
    contents.stamp = stamp_from(st);
    std::string& buffer = contents.bytes.buffer();
    buffer.resize(static_cast<size_t>(st.st_size));
    size_t used = 0;
    for (;;) {
        // Reading on to cap + 1 tells a file of exactly cap bytes from a larger one: with cap 10
        // and a file grown to 11, the buffer grows to 11, used reaches 11, and the check after the
        // loop throws EFBIG.
        if (used == buffer.size()) {
            // The file may have grown since fstat; keep reading up to the cap.
            if (buffer.size() >= cap + 1) break;
            grow_wiped(buffer, std::min<std::uintmax_t>(cap + 1, buffer.size() + 4096));
        }
        ssize_t n = ::read(fd.get(), buffer.data() + used, buffer.size() - used);
        if (n < 0) {
            // A read cut short by a signal is retried, not reported.
            if (errno == EINTR) continue;
            throw_io(errno);
        }
        // End of file; a file that shrank since fstat ends here with used below the first size.
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    if (used > cap) throw_io(EFBIG);
    buffer.resize(used);
    return contents;
}

// Uses stat on the path rather than an open descriptor, so no type or size check is made here.
FileStamp stamp_of(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw CryptoError(FailureKind::Io, "embedded null byte in path", EINVAL);
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) throw_io(errno);
    return stamp_from(st);
}

}  // namespace korvane::crypto
