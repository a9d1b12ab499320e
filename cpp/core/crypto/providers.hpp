#pragma once
// OpenSSL provider set-up, done once per process before any other crypto call.

namespace korvane::crypto {

// Loads the default provider and, where the system has it, the legacy one, so
// PKCS#12 files protected with older ciphers (RC2, 3DES) still open.
void ensure_providers();

// True when the legacy provider was found and loaded.
bool legacy_provider_loaded();

}  // namespace korvane::crypto
