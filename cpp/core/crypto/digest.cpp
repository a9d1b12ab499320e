/*
 * Maps a fixed table of upper-case names to OpenSSL digest constructors. digest_names lists the
 * table in order, and digest_by_name scans it for an exact, case-sensitive match, so "sha256" is
 * refused.
 */
#include "crypto/digest.hpp"

#include <string>

#include "crypto/error.hpp"
#include "crypto/providers.hpp"

namespace korvane::crypto {

namespace {

struct DigestEntry {
    std::string_view name;
    // Holds the EVP_sha* function itself, which is called on each lookup to get the digest.
    const EVP_MD* (*make)();
};

// MD5 is left out on purpose: nothing should still sign with it.
constexpr DigestEntry kDigests[] = {
    {"SHA1", EVP_sha1},
    {"SHA224", EVP_sha224},
    {"SHA256", EVP_sha256},
    {"SHA384", EVP_sha384},
    {"SHA512", EVP_sha512},
    {"SHA512_224", EVP_sha512_224},
    {"SHA512_256", EVP_sha512_256},
    {"SHA3_224", EVP_sha3_224},
    {"SHA3_256", EVP_sha3_256},
    {"SHA3_384", EVP_sha3_384},
    {"SHA3_512", EVP_sha3_512},
};

}  // namespace

std::vector<std::string_view> digest_names() {
    std::vector<std::string_view> names;
    for (const auto& entry : kDigests) names.push_back(entry.name);
    return names;
}

const EVP_MD* digest_by_name(std::string_view upper_name) {
    // Providers are loaded before any constructor in the table runs.
    ensure_providers();
    for (const auto& entry : kDigests) {
        // A linear scan of the eleven entries, where only an identical name matches.
        if (entry.name == upper_name) return entry.make();
    }
    throw CryptoError(FailureKind::MissingAttribute, "unknown hash algorithm: " + std::string(upper_name));
}

}  // namespace korvane::crypto
