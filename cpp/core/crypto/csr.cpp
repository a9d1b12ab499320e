/*
 * Builds the parts of a PKCS#10 signing request. build_name turns ordered (NID, UTF-8 value) pairs
 * into an X509_NAME. build_csr_pem then takes such a name with a key and a digest, fills a new
 * request, signs it and returns PEM text. Both clear OpenSSL's error queue for their span and load
 * providers first; a refused step throws CryptoError.
 */
#include "crypto/csr.hpp"

#include <limits>

#include <openssl/objects.h>
#include <openssl/pem.h>

#include "crypto/error.hpp"
#include "crypto/providers.hpp"

namespace korvane::crypto {

X509NamePtr build_name(const NameEntries& entries) {
    ErrorQueueScope errors;
    ensure_providers();
    X509NamePtr name(X509_NAME_new());
    if (!name) throw std::bad_alloc();
    for (const auto& [nid, value] : entries) {
        // The OpenSSL call takes an int length, so longer values are refused before the cast.
        if (value.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
            throw CryptoError(FailureKind::InvalidValue, "name value too long");
        auto bytes = reinterpret_cast<const unsigned char*>(value.data());
        // loc -1 appends at the end and set 0 opens a new RDN, so each entry becomes its own RDN
        // in input order.
        if (X509_NAME_add_entry_by_NID(name.get(), nid, MBSTRING_UTF8, bytes, static_cast<int>(value.size()), -1, 0) !=
            1)
            throw_openssl(FailureKind::InvalidValue, std::string("invalid value for ") + OBJ_nid2ln(nid));
    }
    return name;
}

std::string build_csr_pem(EVP_PKEY* key, const EVP_MD* md, const X509_NAME* subject) {
    ErrorQueueScope errors;
    ensure_providers();
    X509ReqPtr request(X509_REQ_new());
    if (!request) throw std::bad_alloc();
    // Version 0 is the encoding of PKCS#10 v1.
    if (X509_REQ_set_version(request.get(), 0) != 1 || X509_REQ_set_subject_name(request.get(), subject) != 1 ||
        X509_REQ_set_pubkey(request.get(), key) != 1)
        throw_openssl(FailureKind::InvalidValue, "could not build the request");
    // X509_REQ_sign returns the signature size on success, so zero or less means failure.
    if (X509_REQ_sign(request.get(), key, md) <= 0)
        throw_openssl(FailureKind::InvalidValue, "could not sign the request");
    BioPtr out = memory_writer();
    if (PEM_write_bio_X509_REQ(out.get(), request.get()) != 1)
        throw_openssl(FailureKind::Unsupported, "could not write the request");
    return bio_text(out.get());
}

}  // namespace korvane::crypto
