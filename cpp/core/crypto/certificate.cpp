/*
 * Parses DER certificates and turns a certificate into a CertificateDescription made of plain
 * strings. Each public function holds an ErrorQueueScope, so OpenSSL's per-thread queue starts
 * empty and throw_openssl reports this call's own reason. describe_certificate fills its fields in
 * order through the unnamed-namespace helpers and rfc4514_name, so the first field that fails
 * throws CryptoError and no partial description is returned.
 */
#include "crypto/certificate.hpp"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include "crypto/error.hpp"
#include "crypto/providers.hpp"

namespace korvane::crypto {

namespace {

void free_openssl_text(char* text) { OPENSSL_free(text); }

// ASN1_TIME_to_tm reads both UTCTime and GeneralizedTime; tm_year counts from 1900 and tm_mon from
// 0, hence the +1900 and +1 below.
std::string iso_utc(const ASN1_TIME* time) {
    struct tm parts{};
    if (ASN1_TIME_to_tm(time, &parts) != 1) throw_openssl(FailureKind::InvalidValue, "invalid validity time");
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

std::string serial_decimal(const X509* cert) {
    // Going through a BIGNUM prints serials of any length in full decimal, with a minus sign for
    // negative ones.
    std::unique_ptr<BIGNUM, Deleter<BN_free>> bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
    if (!bn) throw_openssl(FailureKind::InvalidValue, "invalid serial number");
    std::unique_ptr<char, Deleter<free_openssl_text>> text(BN_bn2dec(bn.get()));
    // A null from BN_bn2dec is treated as an allocation failure.
    if (!text) throw std::bad_alloc();
    return text.get();
}

std::string object_name(const ASN1_OBJECT* object) {
    int nid = OBJ_obj2nid(object);
    // Known objects give OpenSSL's long name; unknown ones fall back to dotted numeric text,
    // because the last argument of 1 forbids names.
    if (nid != NID_undef) return OBJ_nid2ln(nid);
    char dotted[128];
    OBJ_obj2txt(dotted, sizeof dotted, object, 1);
    return dotted;
}

std::string signature_hash_name(const X509* cert) {
    int md_nid = NID_undef;
    // X509_get_signature_info also reads the hash out of RSASSA-PSS parameters.
    if (X509_get_signature_info(const_cast<X509*>(cert), &md_nid, nullptr, nullptr, nullptr) != 1 ||
        md_nid == NID_undef) {
        ERR_clear_error();
        throw CryptoError(FailureKind::MissingAttribute, "the signature algorithm uses no separate hash");
    }
    // The short name is lower-cased, so "SHA256" becomes "sha256".
    std::string name = OBJ_nid2sn(md_nid);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

std::string lower_hex(const ASN1_BIT_STRING* bits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    const unsigned char* data = ASN1_STRING_get0_data(bits);
    int size = ASN1_STRING_length(bits);
    std::string hex;
    hex.reserve(static_cast<size_t>(size) * 2);
    for (int i = 0; i < size; ++i) {
        // The high nibble comes first, then the low nibble, so byte 0x3A gives "3a".
        hex += kDigits[data[i] >> 4];
        hex += kDigits[data[i] & 15];
    }
    return hex;
}

}  // namespace

std::string rfc4514_name(const X509_NAME* name) {
    ErrorQueueScope errors;
    BioPtr out = memory_writer();
    // Reversed order and escaping as RFC 4514 asks, but UTF-8 left readable.
    unsigned long flags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
    if (X509_NAME_print_ex(out.get(), name, 0, flags) < 0) throw_openssl(FailureKind::InvalidValue, "invalid name");
    return bio_text(out.get());
}

X509Ptr parse_der_certificate(std::string_view der) {
    ErrorQueueScope errors;
    ensure_providers();
    auto start = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* cursor = start;
    X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!cert) throw_openssl(FailureKind::InvalidValue, "not a DER X.509 certificate");
    // d2i_X509 moves the cursor past what it consumed, so any bytes left over mean the input holds
    // more than one certificate.
    if (cursor != start + der.size()) throw CryptoError(FailureKind::InvalidValue, "data after the certificate");
    return cert;
}

CertificateDescription describe_certificate(X509* cert) {
    ErrorQueueScope errors;
    ensure_providers();
    CertificateDescription d;
    d.subject = rfc4514_name(X509_get_subject_name(cert));
    d.issuer = rfc4514_name(X509_get_issuer_name(cert));
    d.serial_decimal = serial_decimal(cert);
    d.version = "v";
    // X509_get_version is zero-based, so a value of 2 gives "v3".
    d.version += std::to_string(X509_get_version(cert) + 1);

    BioPtr pem = memory_writer();
    if (PEM_write_bio_PUBKEY(pem.get(), X509_get0_pubkey(cert)) != 1)
        throw_openssl(FailureKind::Unsupported, "could not read the public key");
    d.public_key_pem = bio_text(pem.get());

    d.not_valid_before = iso_utc(X509_get0_notBefore(cert));
    d.not_valid_after = iso_utc(X509_get0_notAfter(cert));

    const ASN1_BIT_STRING* signature = nullptr;
    const X509_ALGOR* algorithm = nullptr;
    X509_get0_signature(&signature, &algorithm, cert);
    const ASN1_OBJECT* oid = nullptr;
    // The OID comes from the certificate's outer signature AlgorithmIdentifier.
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    d.signature_algorithm = object_name(oid);
    d.signature_hash_algorithm = signature_hash_name(cert);
    d.signature_hex = lower_hex(signature);
    return d;
}

}  // namespace korvane::crypto
