#include "crypto/providers.hpp"

#include <openssl/err.h>
#include <openssl/provider.h>

namespace korvane::crypto {

namespace {

struct Providers {
    bool legacy = false;

    Providers() {
        // Loading any provider explicitly turns off the implicit default one, so
        // the default is loaded by hand as well. The handles stay for the process.
        legacy = OSSL_PROVIDER_load(nullptr, "legacy") != nullptr;
        OSSL_PROVIDER_load(nullptr, "default");
        ERR_clear_error();
    }
};

const Providers& providers() {
    static const Providers instance;
    return instance;
}

}  // namespace

void ensure_providers() { providers(); }

bool legacy_provider_loaded() { return providers().legacy; }

}  // namespace korvane::crypto
