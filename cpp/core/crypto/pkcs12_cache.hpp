#pragma once
// Decoded PKCS#12 files kept per (path, file version, password), so a signer
// that signs every order doesn't read and decrypt the file each time.
#include <memory>
#include <string>

#include "crypto/pkcs12.hpp"
#include "crypto/secure_bytes.hpp"

namespace korvane::crypto {

// The bundle of `path` opened with `password`, from the cache while the file is
// unchanged. Throws as read_capped_file and decode_pkcs12 do. Thread-safe.
std::shared_ptr<const Pkcs12Bundle> cached_pkcs12(const std::string& path, const SecureBytes& password);

// Drops every cached bundle.
void clear_pkcs12_cache();

}  // namespace korvane::crypto
