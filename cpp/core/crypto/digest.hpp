#pragma once
// Hash algorithms selectable by name. Only the names of this fixed list are
// accepted, matched exactly; a caller's text never reaches OpenSSL's own look-up.
#include <string_view>
#include <vector>

#include <openssl/evp.h>

namespace korvane::crypto {

// SHA1, SHA224, SHA256, SHA384, SHA512, SHA512_224, SHA512_256,
// SHA3_224, SHA3_256, SHA3_384, SHA3_512.
std::vector<std::string_view> digest_names();

// The digest for an upper-case name of the list; throws CryptoError(MissingAttribute) otherwise.
const EVP_MD* digest_by_name(std::string_view upper_name);

}  // namespace korvane::crypto
