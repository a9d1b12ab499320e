/*
 * Maps a requested key length to a curve or RSA size, generates keys, and converts private and
 * public keys to and from PEM through memory BIOs. Each entry point opens an ErrorQueueScope
 * around its OpenSSL calls; generation and loading call ensure_providers first.
 */
#include "crypto/keys.hpp"

#include <openssl/pem.h>

#include "crypto/error.hpp"
#include "crypto/providers.hpp"

namespace korvane::crypto {

// For example, 3072 yields Rsa with bits 3072 and no curve, while 512 and 521 both yield P-521.
std::optional<KeyChoice> key_choice_for_length(long long key_length) {
    switch (key_length) {
        case 256: return KeyChoice{KeyChoice::Type::Ec, "P-256"};
        case 384: return KeyChoice{KeyChoice::Type::Ec, "P-384"};
        case 521:
        case 512: return KeyChoice{KeyChoice::Type::Ec, "P-521"};
        case 1024:
        case 2048:
        case 3072:
        case 4096: return KeyChoice{KeyChoice::Type::Rsa, nullptr, static_cast<unsigned>(key_length)};
        default: return std::nullopt;
    }
}

PkeyPtr generate_key(const KeyChoice& choice) {
    ErrorQueueScope errors;
    ensure_providers();
    // Only the member matching the type is read: curve for Ec, bits for Rsa.
    PkeyPtr key(choice.type == KeyChoice::Type::Ec ? EVP_EC_gen(choice.curve) : EVP_RSA_gen(choice.bits));
    if (!key) throw_openssl(FailureKind::InvalidValue, "key generation was refused");
    return key;
}

SecureBytes private_key_pem(EVP_PKEY* key) {
    ErrorQueueScope errors;
    BioPtr out = memory_writer();
    if (PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw_openssl(FailureKind::Unsupported, "could not write the private key");
    // Copied straight from the BIO: a plain std::string on the way would free a copy of the key unwiped.
    char* data = nullptr;
    // `data` points into the BIO's own buffer, valid until `out` is freed at return, which is why
    // the copy and the wipe both come before then.
    long size = BIO_get_mem_data(out.get(), &data);
    SecureBytes pem(size > 0 ? std::string_view(data, static_cast<size_t>(size)) : std::string_view());
    // The memory BIO held the key too; wipe it before it is freed.
    if (size > 0) OPENSSL_cleanse(data, static_cast<size_t>(size));
    return pem;
}

std::string public_key_pem(EVP_PKEY* key) {
    ErrorQueueScope errors;
    BioPtr out = memory_writer();
    if (PEM_write_bio_PUBKEY(out.get(), key) != 1)
        throw_openssl(FailureKind::Unsupported, "could not write the public key");
    // A public key is not secret, so a plain string is returned.
    return bio_text(out.get());
}

PkeyPtr load_private_key_pem(const SecureBytes& pem) {
    ErrorQueueScope errors;
    ensure_providers();
    // `in` reads the caller's bytes without copying them, so `pem` must stay alive through the
    // read.
    BioPtr in = memory_reader(pem.view().data(), pem.size());
    PkeyPtr key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr));
    if (!key) throw_openssl(FailureKind::InvalidValue, "could not read the private key");
    return key;
}

}  // namespace korvane::crypto
