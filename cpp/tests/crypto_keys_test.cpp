#include <gtest/gtest.h>

#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include "crypto/certificate.hpp"
#include "crypto/csr.hpp"
#include "crypto/digest.hpp"
#include "crypto/error.hpp"
#include "crypto/keys.hpp"

using namespace korvane::crypto;

TEST(KeyChoices, OnlyTheOfferedLengths) {
    struct Case {
        long long length;
        bool offered;
        KeyChoice::Type type;
        std::string curve;
    };
    const Case cases[] = {
        {256, true, KeyChoice::Type::Ec, "P-256"},
        {384, true, KeyChoice::Type::Ec, "P-384"},
        {521, true, KeyChoice::Type::Ec, "P-521"},
        {512, true, KeyChoice::Type::Ec, "P-521"},
        {1024, true, KeyChoice::Type::Rsa, ""},
        {4096, true, KeyChoice::Type::Rsa, ""},
        {128, false, {}, ""},
        {8192, false, {}, ""},
        {-256, false, {}, ""},
        {0, false, {}, ""},
    };
    for (const auto& c : cases) {
        auto choice = key_choice_for_length(c.length);
        ASSERT_EQ(choice.has_value(), c.offered) << c.length;
        if (!choice) continue;
        EXPECT_EQ(choice->type, c.type);
        if (choice->type == KeyChoice::Type::Ec) EXPECT_EQ(choice->curve, c.curve);
        else EXPECT_EQ(choice->bits, static_cast<unsigned>(c.length));
    }
}

TEST(Keys, PemRoundTrip) {
    PkeyPtr key = generate_key(*key_choice_for_length(384));
    SecureBytes pem = private_key_pem(key.get());
    EXPECT_EQ(pem.view().rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    PkeyPtr loaded = load_private_key_pem(pem);
    EXPECT_EQ(EVP_PKEY_eq(key.get(), loaded.get()), 1);
    EXPECT_EQ(public_key_pem(loaded.get()), public_key_pem(key.get()));
    EXPECT_THROW(load_private_key_pem(SecureBytes("not a key")), CryptoError);
}

TEST(Names, EntriesKeepTheirOrderAndBadValuesAreRefused) {
    X509NamePtr name = build_name({{NID_commonName, "王小明"}, {NID_countryName, "TW"}});
    EXPECT_EQ(rfc4514_name(name.get()), "C=TW,CN=王小明");  // RFC 4514 lists the last RDN first
    EXPECT_EQ(rfc4514_name(build_name({}).get()), "");
    for (const NameEntries& bad : {NameEntries{{NID_countryName, "TWN"}}, NameEntries{{NID_commonName, ""}},
                                   NameEntries{{NID_commonName, std::string(65, 'x')}}}) {
        EXPECT_THROW(build_name(bad), CryptoError);
    }
}

TEST(Requests, SignedRequestVerifiesWithItsKey) {
    for (long long length : {256LL, 1024LL}) {
        PkeyPtr key = generate_key(*key_choice_for_length(length));
        X509NamePtr name = build_name({{NID_commonName, "x"}});
        std::string pem = build_csr_pem(key.get(), digest_by_name("SHA384"), name.get());
        BioPtr in = memory_reader(pem.data(), pem.size());
        X509ReqPtr request(PEM_read_bio_X509_REQ(in.get(), nullptr, nullptr, nullptr));
        ASSERT_TRUE(request);
        EXPECT_EQ(X509_REQ_verify(request.get(), key.get()), 1);
        EXPECT_EQ(X509_REQ_get_attr_count(request.get()), 0);
        EXPECT_EQ(X509_REQ_get_version(request.get()), 0);
    }
}

TEST(Digests, FixedListOfUpperCaseNames) {
    for (std::string_view name : digest_names()) {
        EXPECT_NE(digest_by_name(name), nullptr) << name;
        for (char c : name) EXPECT_FALSE(c >= 'a' && c <= 'z') << name;
    }
    for (const char* unknown : {"", "SHA999", "SHAKE128", "BLAKE2B512", "sha256", "SHA-256", "RSA-SHA256"}) {
        EXPECT_THROW(digest_by_name(unknown), CryptoError) << unknown;
    }
}
