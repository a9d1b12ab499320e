#pragma once
// RSA PKCS#1 v1.5 signatures and PKCS#7 SignedData.
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace korvane::crypto {

// RSASSA-PKCS1-v1_5 over `data`. No key: MissingAttribute; not an RSA key:
// Unsupported; a key/hash pair OpenSSL refuses: InvalidValue.
std::string rsa_pkcs1_sign(EVP_PKEY* key, const EVP_MD* md, std::string_view data);

// DER of a SignedData with one signer (cert, key, md), no signed attributes,
// the signer's certificate as the only certificate, and `data` embedded unless
// `detached`. Any refusal throws Unsupported.
std::string pkcs7_sign(X509* cert, EVP_PKEY* key, const EVP_MD* md, std::string_view data, bool detached);

}  // namespace korvane::crypto
