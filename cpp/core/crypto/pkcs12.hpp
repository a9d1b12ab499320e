#pragma once
// PKCS#12 decoding.
#include "crypto/handles.hpp"
#include "crypto/secure_bytes.hpp"

namespace korvane::crypto {

// What a PKCS#12 file holds; key and certificate may each be absent.
struct Pkcs12Bundle {
    PkeyPtr key;
    X509Ptr cert;
    X509StackPtr additional_certs;
};

// Decodes `data` with the password's bytes (empty means the empty password).
// A wrong password or damaged data throws CryptoError(InvalidValue).
Pkcs12Bundle decode_pkcs12(const SecureBytes& data, const SecureBytes& password);

}  // namespace korvane::crypto
