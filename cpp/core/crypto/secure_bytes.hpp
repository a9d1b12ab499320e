/*
 * Holds a std::string whose bytes are cleansed wherever they would otherwise be dropped: on
 * destruction, before assignment over them, and in the source of a move. buffer() gives the string
 * itself for filling in place; wiping any reallocation made through it is the caller's job.
 */
#pragma once
// A byte string that is wiped when it goes away: passwords and key files.
#include <string>
#include <string_view>

#include <openssl/crypto.h>

namespace korvane::crypto {

class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(std::string_view data) : data_(data) {}
    SecureBytes(const SecureBytes&) = default;
    SecureBytes& operator=(const SecureBytes& other) {
        if (this != &other) {
            wipe();
            data_ = other.data_;
        }
        return *this;
    }
    // A moved-from string is left in an unspecified state that may still hold the bytes, so the
    // source is wiped as well.
    SecureBytes(SecureBytes&& other) noexcept : data_(std::move(other.data_)) { other.wipe(); }
    SecureBytes& operator=(SecureBytes&& other) noexcept {
        if (this != &other) {
            wipe();
            data_ = std::move(other.data_);
            other.wipe();
        }
        return *this;
    }
    ~SecureBytes() { wipe(); }

    std::string& buffer() { return data_; }
    const std::string& view() const { return data_; }
    // The result is NUL-terminated, so an embedded NUL ends it early for C callers.
    const char* c_str() const { return data_.c_str(); }
    size_t size() const { return data_.size(); }

private:
    void wipe() noexcept {
        // clear() after the cleanse keeps the capacity but drops the size to zero.
        if (!data_.empty()) OPENSSL_cleanse(data_.data(), data_.size());
        data_.clear();
    }
    std::string data_;
};

}  // namespace korvane::crypto
