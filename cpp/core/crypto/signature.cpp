/*
 * Produces raw RSA PKCS#1 v1.5 signatures and DER PKCS#7 SignedData from a key, a certificate and
 * a digest. Each function checks its inputs, opens an ErrorQueueScope, and calls ensure_providers
 * before any signing call. Results come back as byte strings sized by OpenSSL's reported lengths.
 */
#include "crypto/signature.hpp"

#include <new>

#include <openssl/pkcs7.h>
#include <openssl/rsa.h>

#include "crypto/error.hpp"
#include "crypto/handles.hpp"
#include "crypto/providers.hpp"

namespace korvane::crypto {

std::string rsa_pkcs1_sign(EVP_PKEY* key, const EVP_MD* md, std::string_view data) {
    ErrorQueueScope errors;
    ensure_providers();
    if (key == nullptr) throw CryptoError(FailureKind::MissingAttribute, "the certificate file holds no private key");
    // Only plain RSA keys pass; an RSA-PSS key has a different base id and is refused here.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        throw CryptoError(FailureKind::Unsupported, "the private key is not an RSA key");
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx) throw std::bad_alloc();
    EVP_PKEY_CTX* pctx = nullptr;
    // The padding is set on the key context that DigestSignInit returns; `pctx` belongs to `ctx`
    // and is freed with it.
    if (EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) <= 0)
        throw_openssl(FailureKind::InvalidValue, "could not start the signature");
    size_t size = 0;
    auto bytes = reinterpret_cast<const unsigned char*>(data.data());
    // With a null output the first call only reports the largest signature size.
    if (EVP_DigestSign(ctx.get(), nullptr, &size, bytes, data.size()) != 1)
        throw_openssl(FailureKind::InvalidValue, "could not sign");
    std::string signature(size, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytes, data.size()) != 1)
        throw_openssl(FailureKind::InvalidValue, "could not sign");
    // The second call stores the written length, which may be below the first estimate.
    signature.resize(size);
    return signature;
}

std::string pkcs7_sign(X509* cert, EVP_PKEY* key, const EVP_MD* md, std::string_view data, bool detached) {
    ErrorQueueScope errors;
    ensure_providers();
    if (cert == nullptr) throw CryptoError(FailureKind::Unsupported, "the certificate file holds no certificate");
    if (key == nullptr) throw CryptoError(FailureKind::Unsupported, "the certificate file holds no private key");
    // Binary: the text is signed byte for byte, with no line-ending conversion.
    int flags = PKCS7_BINARY | PKCS7_NOATTR | PKCS7_PARTIAL | (detached ? PKCS7_DETACHED : 0);
    // With PKCS7_PARTIAL and no signer this builds an empty SignedData for the signer to be added
    // before PKCS7_final.
    Pkcs7Ptr p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!p7) throw_openssl(FailureKind::Unsupported, "could not start the signed data");
    if (PKCS7_sign_add_signer(p7.get(), cert, key, md, flags) == nullptr)
        throw_openssl(FailureKind::Unsupported, "the signer was refused");
    BioPtr content = memory_reader(data.data(), data.size());
    // PKCS7_final reads the content from the memory BIO and computes the digest; with
    // PKCS7_DETACHED the content is left out of the output.
    if (PKCS7_final(p7.get(), content.get(), flags) != 1) throw_openssl(FailureKind::Unsupported, "could not sign");
    BioPtr out = memory_writer();
    if (i2d_PKCS7_bio(out.get(), p7.get()) != 1)
        throw_openssl(FailureKind::Unsupported, "could not encode the signed data");
    // The DER may contain zero bytes; bio_text copies by length, so they are kept.
    return bio_text(out.get());
}

}  // namespace korvane::crypto
