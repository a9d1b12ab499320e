#pragma once
// Reads a certificate file whole, refusing anything that is not a regular file
// of reasonable size (a device or a pipe would never end or never answer).
#include <cstdint>
#include <string>

#include "crypto/secure_bytes.hpp"

namespace korvane::crypto {

inline constexpr std::uintmax_t kMaxCertificateFileBytes = 10u * 1024u * 1024u;

// What identifies one version of a file: a change to it changes the stamp.
struct FileStamp {
    std::uintmax_t device = 0;
    std::uintmax_t inode = 0;
    std::uintmax_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

struct FileContents {
    SecureBytes bytes;
    FileStamp stamp;
};

// Throws CryptoError(Io) with the system's errno when the file can't be used.
FileContents read_capped_file(const std::string& path, std::uintmax_t cap = kMaxCertificateFileBytes);

// The stamp of the file as it is now; throws CryptoError(Io).
FileStamp stamp_of(const std::string& path);

}  // namespace korvane::crypto
