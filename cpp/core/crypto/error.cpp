#include "crypto/error.hpp"

#include <openssl/err.h>

namespace korvane::crypto {

[[noreturn]] void throw_openssl(FailureKind kind, const std::string& what) {
    std::string message = what;
    // The first queued error is the root cause; later ones only repeat the call chain.
    if (unsigned long code = ERR_get_error(); code != 0) {
        if (const char* reason = ERR_reason_error_string(code)) message += ": " + std::string(reason);
    }
    ERR_clear_error();
    throw CryptoError(kind, message);
}

ErrorQueueScope::ErrorQueueScope() noexcept { ERR_clear_error(); }

ErrorQueueScope::~ErrorQueueScope() { ERR_clear_error(); }

}  // namespace korvane::crypto
