/*
 * Decodes DER PKCS#12 bytes and decrypts them with a password into owned handles for key,
 * certificate and extra certificates. When decryption fails, the message names the legacy provider
 * as a cause only if that provider did not load.
 */
#include "crypto/pkcs12.hpp"

#include <string>

#include "crypto/error.hpp"
#include "crypto/providers.hpp"

namespace korvane::crypto {

Pkcs12Bundle decode_pkcs12(const SecureBytes& data, const SecureBytes& password) {
    ErrorQueueScope errors;
    ensure_providers();
    // OpenSSL takes the password as a C string; an embedded NUL would silently cut it.
    if (password.view().find('\0') != std::string::npos)
        throw CryptoError(FailureKind::InvalidValue, "password contains a null character");
    BioPtr in = memory_reader(data.view().data(), data.size());
    // d2i reads DER only, so PEM or other encodings fail here.
    Pkcs12Ptr p12(d2i_PKCS12_bio(in.get(), nullptr));
    if (!p12) throw_openssl(FailureKind::InvalidValue, "could not decode the PKCS#12 data");

    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* extra = nullptr;
    // PKCS12_parse gives the caller ownership of each out-pointer; they are wrapped on the next
    // return, and any left null becomes an empty handle.
    if (!PKCS12_parse(p12.get(), password.c_str(), &key, &cert, &extra)) {
        std::string what = "could not decrypt the PKCS#12 data (wrong password or damaged file";
        if (!legacy_provider_loaded())
            what += ", or a file protected with old ciphers that need OpenSSL's legacy provider";
        throw_openssl(FailureKind::InvalidValue, what + ")");
    }
    return Pkcs12Bundle{PkeyPtr(key), X509Ptr(cert), X509StackPtr(extra)};
}

}  // namespace korvane::crypto
