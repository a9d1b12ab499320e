#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "crypto/certificate.hpp"
#include "crypto/digest.hpp"
#include "crypto/error.hpp"
#include "crypto/keys.hpp"
#include "crypto/pkcs12.hpp"
#include "crypto/pkcs12_cache.hpp"
#include "crypto/signature.hpp"

namespace fs = std::filesystem;
using namespace korvane::crypto;

namespace {

X509Ptr self_signed(EVP_PKEY* key, const char* common_name) {
    X509Ptr cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 42);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), name);
    X509_set_pubkey(cert.get(), key);
    X509_sign(cert.get(), key, EVP_sha256());
    return cert;
}

std::string pkcs12_bytes(EVP_PKEY* key, X509* cert, const char* password) {
    Pkcs12Ptr p12(PKCS12_create(password, "test", key, cert, nullptr, 0, 0, 0, 0, 0));
    BioPtr out = memory_writer();
    i2d_PKCS12_bio(out.get(), p12.get());
    return bio_text(out.get());
}

struct Identity {
    PkeyPtr key;
    X509Ptr cert;
};

Identity make_identity(long long key_length) {
    Identity id{generate_key(*key_choice_for_length(key_length)), nullptr};
    id.cert = self_signed(id.key.get(), "signer");
    return id;
}

FailureKind failure_of(const std::function<void()>& work) {
    try {
        work();
    } catch (const CryptoError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no failure";
    return FailureKind::Unsupported;
}

}  // namespace

TEST(Pkcs12, DecodesWithTheRightPasswordOnly) {
    Identity id = make_identity(2048);
    SecureBytes data(pkcs12_bytes(id.key.get(), id.cert.get(), "pw"));
    Pkcs12Bundle bundle = decode_pkcs12(data, SecureBytes("pw"));
    ASSERT_TRUE(bundle.key && bundle.cert);
    EXPECT_EQ(X509_cmp(bundle.cert.get(), id.cert.get()), 0);

    const std::pair<std::string, std::string> refused[] = {
        {data.view(), "wrong"},
        {data.view(), std::string("pw\0tail", 7)},  // would be cut at the NUL without the check
        {"not pkcs12", "pw"},
        {"", "pw"},
    };
    for (const auto& [bytes, password] : refused) {
        EXPECT_EQ(failure_of([&] { decode_pkcs12(SecureBytes(bytes), SecureBytes(password)); }),
                  FailureKind::InvalidValue);
    }
}

TEST(Signatures, Pkcs1VerifiesAndIsDeterministic) {
    Identity id = make_identity(2048);
    const EVP_MD* md = digest_by_name("SHA256");
    std::string signature = rsa_pkcs1_sign(id.key.get(), md, "text");
    EXPECT_EQ(signature.size(), 256u);
    EXPECT_EQ(signature, rsa_pkcs1_sign(id.key.get(), md, "text"));

    MdCtxPtr ctx(EVP_MD_CTX_new());
    ASSERT_EQ(EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, id.key.get()), 1);
    EXPECT_EQ(EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                               reinterpret_cast<const unsigned char*>("text"), 4),
              1);
}

TEST(Signatures, Pkcs1RefusalsSayWhy) {
    Identity ec = make_identity(256);
    const EVP_MD* md = digest_by_name("SHA256");
    EXPECT_EQ(failure_of([&] { rsa_pkcs1_sign(nullptr, md, "x"); }), FailureKind::MissingAttribute);
    EXPECT_EQ(failure_of([&] { rsa_pkcs1_sign(ec.key.get(), md, "x"); }), FailureKind::Unsupported);
    EXPECT_EQ(failure_of([&] { digest_by_name("sha256"); }), FailureKind::MissingAttribute);
    EXPECT_EQ(failure_of([&] { digest_by_name("MD5"); }), FailureKind::MissingAttribute);
}

TEST(Signatures, Pkcs7AttachedAndDetachedVerify) {
    for (long long key_length : {2048LL, 256LL}) {
        Identity id = make_identity(key_length);
        for (bool detached : {false, true}) {
            std::string der = pkcs7_sign(id.cert.get(), id.key.get(), digest_by_name("SHA256"), "a\r\nb", detached);
            auto start = reinterpret_cast<const unsigned char*>(der.data());
            Pkcs7Ptr p7(d2i_PKCS7(nullptr, &start, static_cast<long>(der.size())));
            ASSERT_TRUE(p7);
            EXPECT_EQ(PKCS7_get_detached(p7.get()), detached ? 1 : 0);
            EXPECT_EQ(sk_X509_num(p7->d.sign->cert), 1);
            PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7.get()), 0);
            EXPECT_EQ(PKCS7_get_signed_attributes(signer), nullptr);

            BioPtr content = memory_reader("a\r\nb", 4);
            BioPtr out = memory_writer();
            EXPECT_EQ(PKCS7_verify(p7.get(), nullptr, nullptr, detached ? content.get() : nullptr, out.get(),
                                   PKCS7_NOVERIFY | PKCS7_BINARY),
                      1);
            EXPECT_EQ(bio_text(out.get()), "a\r\nb");
        }
        EXPECT_EQ(failure_of([&] { pkcs7_sign(nullptr, id.key.get(), digest_by_name("SHA256"), "x", false); }),
                  FailureKind::Unsupported);
        EXPECT_EQ(failure_of([&] { pkcs7_sign(id.cert.get(), nullptr, digest_by_name("SHA256"), "x", false); }),
                  FailureKind::Unsupported);
    }
}

TEST(Pkcs12Cache, ServesTheSameBundleUntilTheFileChanges) {
    fs::path file = fs::temp_directory_path() / ("korvane-cache-" + std::to_string(::getpid()) + ".p12");
    Identity first = make_identity(256);
    Identity second = make_identity(256);
    std::ofstream(file, std::ios::binary) << pkcs12_bytes(first.key.get(), first.cert.get(), "pw");
    auto a = cached_pkcs12(file.string(), SecureBytes("pw"));
    EXPECT_EQ(a, cached_pkcs12(file.string(), SecureBytes("pw")));
    EXPECT_EQ(failure_of([&] { cached_pkcs12(file.string(), SecureBytes("other")); }), FailureKind::InvalidValue);

    std::ofstream(file, std::ios::binary | std::ios::trunc)
        << pkcs12_bytes(second.key.get(), second.cert.get(), "pw") << "trailing";
    auto b = cached_pkcs12(file.string(), SecureBytes("pw"));
    EXPECT_NE(a, b);
    EXPECT_EQ(X509_cmp(b->cert.get(), second.cert.get()), 0);
    fs::remove(file);
    EXPECT_EQ(failure_of([&] { cached_pkcs12(file.string(), SecureBytes("pw")); }), FailureKind::Io);
    clear_pkcs12_cache();
}
