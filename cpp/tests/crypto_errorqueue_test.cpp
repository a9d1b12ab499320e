// OpenSSL keeps one error queue per thread, shared with every other user of the
// library on that thread (the interpreter's ssl and hashlib, libcurl). Each core
// operation must leave it empty, and must report its own cause, not a stale one.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "crypto/certificate.hpp"
#include "crypto/csr.hpp"
#include "crypto/digest.hpp"
#include "crypto/error.hpp"
#include "crypto/keys.hpp"
#include "crypto/pkcs12.hpp"
#include "crypto/signature.hpp"

using namespace korvane::crypto;

namespace {

// An entry another user of OpenSSL left behind, with a reason none of ours has.
constexpr int kStaleReason = ERR_R_PASSED_NULL_PARAMETER;

struct Fixture {
    PkeyPtr rsa = generate_key(*key_choice_for_length(2048));
    PkeyPtr ec = generate_key(*key_choice_for_length(256));
    PkeyPtr ed;
    X509Ptr cert;
    X509Ptr ed_cert;
    SecureBytes p12;
    SecureBytes p12_empty_password;
    std::string cert_der;
    std::string ed_cert_der;

    Fixture() {
        PkeyCtxPtr ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
        EVP_PKEY* raw = nullptr;
        EVP_PKEY_keygen_init(ctx.get());
        EVP_PKEY_keygen(ctx.get(), &raw);
        ed.reset(raw);
        cert = self_signed(rsa.get(), EVP_sha256());
        ed_cert = self_signed(ed.get(), nullptr);
        p12 = pkcs12_of("pw");
        p12_empty_password = pkcs12_of("");
        cert_der = der_of(cert.get());
        ed_cert_der = der_of(ed_cert.get());
        ERR_clear_error();
    }

    static X509Ptr self_signed(EVP_PKEY* key, const EVP_MD* md) {
        X509Ptr c(X509_new());
        X509_set_version(c.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(c.get()), 9);
        X509_gmtime_adj(X509_getm_notBefore(c.get()), 0);
        X509_gmtime_adj(X509_getm_notAfter(c.get()), 3600);
        X509_NAME* name = X509_get_subject_name(c.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("q"), -1, -1, 0);
        X509_set_issuer_name(c.get(), name);
        X509_set_pubkey(c.get(), key);
        X509_sign(c.get(), key, md);
        return c;
    }

    SecureBytes pkcs12_of(const char* password) const {
        Pkcs12Ptr bundle(PKCS12_create(password, "q", rsa.get(), cert.get(), nullptr, 0, 0, 0, 0, 0));
        BioPtr out = memory_writer();
        i2d_PKCS12_bio(out.get(), bundle.get());
        return SecureBytes(bio_text(out.get()));
    }

    static std::string der_of(X509* c) {
        BioPtr out = memory_writer();
        i2d_X509_bio(out.get(), c);
        return bio_text(out.get());
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void push_stale_error() { ERR_raise(ERR_LIB_USER, kStaleReason); }

struct Case {
    const char* name;
    std::function<void()> work;
};

}  // namespace

class ErrorQueue : public ::testing::TestWithParam<Case> {};

TEST_P(ErrorQueue, IsEmptyAfterwardsAndAFailureNamesItsOwnCause) {
    fixture();
    push_stale_error();
    try {
        GetParam().work();
    } catch (const CryptoError& e) {
        const std::string stale = ERR_reason_error_string(ERR_PACK(ERR_LIB_USER, 0, kStaleReason));
        EXPECT_EQ(std::string(e.what()).find(stale), std::string::npos) << e.what();
    }
    EXPECT_EQ(ERR_peek_error(), 0UL) << ERR_reason_error_string(ERR_peek_error());
    ERR_clear_error();
}

INSTANTIATE_TEST_SUITE_P(
    CoreOperations, ErrorQueue,
    ::testing::Values(
        Case{"Pkcs12Decoded", [] { decode_pkcs12(fixture().p12, SecureBytes("pw")); }},
        Case{"Pkcs12EmptyPassword", [] { decode_pkcs12(fixture().p12_empty_password, SecureBytes()); }},
        Case{"Pkcs12WrongPassword", [] { decode_pkcs12(fixture().p12, SecureBytes("wrong")); }},
        Case{"Pkcs12Garbage", [] { decode_pkcs12(SecureBytes("garbage"), SecureBytes("pw")); }},
        Case{"Pkcs1Signed", [] { rsa_pkcs1_sign(fixture().rsa.get(), EVP_sha256(), "x"); }},
        Case{"Pkcs1DigestTooBigForKey",
             [] {
                 PkeyPtr small(EVP_RSA_gen(512));
                 ERR_clear_error();
                 push_stale_error();
                 rsa_pkcs1_sign(small.get(), EVP_sha512(), "x");
             }},
        Case{"Pkcs7Signed", [] { pkcs7_sign(fixture().cert.get(), fixture().rsa.get(), EVP_sha256(), "x", false); }},
        Case{"Pkcs7SignerRefused",
             [] { pkcs7_sign(fixture().cert.get(), fixture().ec.get(), EVP_sha256(), "x", true); }},
        Case{"KeyGenerated", [] { generate_key(*key_choice_for_length(384)); }},
        Case{"KeyWrittenAndReadBack",
             [] {
                 public_key_pem(fixture().ec.get());
                 load_private_key_pem(private_key_pem(fixture().ec.get()));
             }},
        Case{"KeyNotPem", [] { load_private_key_pem(SecureBytes("-----BEGIN PRIVATE KEY-----\nAAAA\n")); }},
        Case{"CertificateDescribed", [] { describe_certificate(parse_der_certificate(fixture().cert_der).get()); }},
        Case{"CertificateGarbage",
             [] {
                 parse_der_certificate(
                     "\x30\x03"
                     "abc");
             }},
        Case{"CertificateWithoutSeparateHash",
             [] { describe_certificate(parse_der_certificate(fixture().ed_cert_der).get()); }},
        Case{"NameRefused", [] { build_name({{NID_countryName, "TWN"}}); }},
        Case{"RequestSigned",
             [] {
                 X509NamePtr name = build_name({{NID_commonName, "q"}});
                 build_csr_pem(fixture().ec.get(), digest_by_name("SHA256"), name.get());
             }}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
