#pragma once
// Failures of the crypto core, sorted by what the caller can do about them.
#include <stdexcept>
#include <string>

namespace korvane::crypto {

enum class FailureKind {
    Io,                // the file cannot be opened or read, or is no regular file of sane size
    InvalidValue,      // data or a value refused as invalid: wrong password, damaged input, bad parameters
    MissingAttribute,  // something the operation needs is absent: unknown hash name, no private key
    Unsupported,       // the operation cannot be done with what was given: key type, signer refused
};

class CryptoError : public std::runtime_error {
public:
    CryptoError(FailureKind kind, const std::string& message, int sys_errno = 0)
        : std::runtime_error(message), kind_(kind), sys_errno_(sys_errno) {}
    FailureKind kind() const noexcept { return kind_; }
    int sys_errno() const noexcept { return sys_errno_; }

private:
    FailureKind kind_;
    int sys_errno_;
};

// Throws `kind` with `what` followed by OpenSSL's queued reason, and clears the queue.
[[noreturn]] void throw_openssl(FailureKind kind, const std::string& what);

// Held for the length of each operation: OpenSSL's error queue is per thread and
// shared with every other user of the library on it (the interpreter's ssl, libcurl),
// so an entry someone left there would be reported as our cause, and one we left
// would be theirs. Empties the queue on entry and on the way out.
class ErrorQueueScope {
public:
    ErrorQueueScope() noexcept;
    ~ErrorQueueScope();
    ErrorQueueScope(const ErrorQueueScope&) = delete;
    ErrorQueueScope& operator=(const ErrorQueueScope&) = delete;
};

}  // namespace korvane::crypto
