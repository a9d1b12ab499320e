#pragma once
// Reading and describing X.509 certificates.
#include <string>
#include <string_view>

#include "crypto/handles.hpp"

namespace korvane::crypto {

struct CertificateDescription {
    std::string subject;           // RFC 4514
    std::string issuer;            // RFC 4514
    std::string serial_decimal;    // any length, may carry a minus sign
    std::string version;           // "v1", "v3", ...
    std::string public_key_pem;    // SubjectPublicKeyInfo
    std::string not_valid_before;  // YYYY-MM-DDTHH:MM:SS+00:00
    std::string not_valid_after;
    std::string signature_algorithm;       // e.g. sha256WithRSAEncryption
    std::string signature_hash_algorithm;  // e.g. sha256
    std::string signature_hex;             // lower case, two digits a byte
};

// Exactly one DER certificate, nothing after it; otherwise CryptoError(InvalidValue).
X509Ptr parse_der_certificate(std::string_view der);

// Throws CryptoError(MissingAttribute) for a signature algorithm without a separate
// hash (such as Ed25519), whose hash name can't be given.
CertificateDescription describe_certificate(X509* cert);

// RFC 4514 text of a distinguished name, non-ASCII characters kept as UTF-8.
std::string rfc4514_name(const X509_NAME* name);

}  // namespace korvane::crypto
