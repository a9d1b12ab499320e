/*
 * Keeps up to eight decoded bundles in a most-recently-used list behind one mutex, each keyed by
 * path, file stamp and an HMAC of the password. A lookup hashes the password and stats the file
 * before locking; a hit moves its entry to the front. On a miss the file is read and decoded with
 * the lock released. The new entry then replaces any entry for the same path and password, and the
 * oldest entry is dropped past the limit. Bundles are shared pointers, so one evicted or cleared
 * stays alive for whoever still holds it.
 */
#include "crypto/pkcs12_cache.hpp"

#include <array>
#include <cstring>
#include <list>
#include <mutex>
#include <new>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "crypto/error.hpp"
#include "crypto/file_reader.hpp"

namespace korvane::crypto {

namespace {

using PasswordTag = std::array<unsigned char, 32>;

constexpr size_t kMaxEntries = 8;

struct Entry {
    std::string path;
    FileStamp stamp;
    PasswordTag tag;
    std::shared_ptr<const Pkcs12Bundle> bundle;
};

// Passwords are kept only as a keyed hash under a per-process random key.
class PasswordTagger {
public:
    PasswordTagger() {
        // A failed random draw throws, so the tagger is never built without its key; the throw
        // escapes the static Cache's construction, which is attempted again on the next call.
        if (RAND_bytes(key_.data(), static_cast<int>(key_.size())) != 1) throw std::bad_alloc();
    }
    ~PasswordTagger() { OPENSSL_cleanse(key_.data(), key_.size()); }

    // Equal passwords give equal tags within one process; another process draws a different key
    // and so different tags.
    PasswordTag tag(const SecureBytes& password) const {
        ErrorQueueScope errors;
        PasswordTag out{};
        unsigned int size = 0;
        if (!HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
                  reinterpret_cast<const unsigned char*>(password.view().data()), password.size(), out.data(), &size))
            throw_openssl(FailureKind::Unsupported, "could not hash the password");
        return out;
    }

private:
    std::array<unsigned char, 32> key_{};
};

struct Cache {
    std::mutex mutex;
    std::list<Entry> entries;  // most recently used first
    PasswordTagger tagger;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

}  // namespace

std::shared_ptr<const Pkcs12Bundle> cached_pkcs12(const std::string& path, const SecureBytes& password) {
    Cache& c = cache();
    const PasswordTag tag = c.tagger.tag(password);
    const FileStamp stamp = stamp_of(path);
    {
        std::lock_guard lock(c.mutex);
        for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
            if (it->path == path && it->stamp == stamp && it->tag == tag) {
                // splice relinks the node without invalidating `it`, so returning through it is
                // valid.
                c.entries.splice(c.entries.begin(), c.entries, it);
                return it->bundle;
            }
        }
    }
    // Two threads missing on the same key both read and decode; the remove_if below leaves only
    // the later insert.
    FileContents file = read_capped_file(path);
    auto bundle = std::make_shared<const Pkcs12Bundle>(decode_pkcs12(file.bytes, password));
    std::lock_guard lock(c.mutex);
    // The stamp is left out of the match so the stale version for this path and password is
    // dropped too.
    c.entries.remove_if([&](const Entry& e) { return e.path == path && e.tag == tag; });
    // The stored stamp is the one fstat gave while reading, which may differ from `stamp` taken
    // before the read; later lookups compare against it.
    c.entries.push_front(Entry{path, file.stamp, tag, bundle});
    // One insert adds one entry, so dropping one keeps the list at kMaxEntries.
    if (c.entries.size() > kMaxEntries) c.entries.pop_back();
    return bundle;
}

void clear_pkcs12_cache() {
    Cache& c = cache();
    std::lock_guard lock(c.mutex);
    c.entries.clear();
}

}  // namespace korvane::crypto
