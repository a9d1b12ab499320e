// What the signing core reads from a user's files and arguments: a DER
// certificate, a PKCS#12 bundle (password "fuzz", as the seeds use) and a PEM
// private key. Whatever reads is described; a failure is a CryptoError only.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "crypto/certificate.hpp"
#include "crypto/error.hpp"
#include "crypto/keys.hpp"
#include "crypto/pkcs12.hpp"

namespace crypto = korvane::crypto;
using korvane::fuzz::check;

namespace {

void describe(X509* cert) {
    try {
        const crypto::CertificateDescription description = crypto::describe_certificate(cert);
        check(!description.version.empty() && !description.public_key_pem.empty(), "a description is whole");
    } catch (const crypto::CryptoError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 3) {
            case 0: describe(crypto::parse_der_certificate(bytes).get()); break;
            case 1: {
                const crypto::Pkcs12Bundle bundle =
                    crypto::decode_pkcs12(crypto::SecureBytes(bytes), crypto::SecureBytes("fuzz"));
                if (bundle.cert) describe(bundle.cert.get());
                if (bundle.key) crypto::public_key_pem(bundle.key.get());
                break;
            }
            default: crypto::public_key_pem(crypto::load_private_key_pem(crypto::SecureBytes(bytes)).get()); break;
        }
    } catch (const crypto::CryptoError&) {
    }
    return 0;
}
