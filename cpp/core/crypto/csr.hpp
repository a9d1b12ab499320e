#pragma once
// Certificate signing requests.
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "crypto/handles.hpp"

namespace korvane::crypto {

// (attribute NID, UTF-8 value) in the order they appear in the name.
using NameEntries = std::vector<std::pair<int, std::string>>;

// One relative distinguished name per entry. A value the attribute type refuses
// (a three-letter country, an empty common name, ...) throws CryptoError(InvalidValue).
X509NamePtr build_name(const NameEntries& entries);

// A PKCS#10 request for `subject`, no attributes or extensions, signed with
// `key` and `md`; returned as PEM. A refusal throws CryptoError(InvalidValue).
std::string build_csr_pem(EVP_PKEY* key, const EVP_MD* md, const X509_NAME* subject);

}  // namespace korvane::crypto
