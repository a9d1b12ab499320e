#pragma once
// Key pairs: generation, PEM in and out.
#include <optional>
#include <string>

#include "crypto/handles.hpp"
#include "crypto/secure_bytes.hpp"

namespace korvane::crypto {

struct KeyChoice {
    enum class Type { Ec, Rsa } type;
    const char* curve = nullptr;  // EC only
    unsigned bits = 0;            // RSA only
};

// 256/384/521 select P-256/P-384/P-521 (512 selects P-521 too); 1024, 2048,
// 3072 and 4096 select RSA with exponent 65537; anything else is not offered.
std::optional<KeyChoice> key_choice_for_length(long long key_length);

// Throws CryptoError(InvalidValue) when OpenSSL refuses to generate.
PkeyPtr generate_key(const KeyChoice& choice);

// Unencrypted PKCS#8 PEM.
SecureBytes private_key_pem(EVP_PKEY* key);
// SubjectPublicKeyInfo PEM.
std::string public_key_pem(EVP_PKEY* key);
// An unencrypted PEM private key; throws CryptoError(InvalidValue).
PkeyPtr load_private_key_pem(const SecureBytes& pem);

}  // namespace korvane::crypto
