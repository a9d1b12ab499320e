/*
 * Builds memory BIOs and reads them back, turning a null result into std::bad_alloc so callers
 * always get a usable handle.
 */
#include "crypto/handles.hpp"

#include <limits>
#include <new>
#include <string>

namespace korvane::crypto {

BioPtr memory_reader(const void* data, size_t size) {
    // BIO_new_mem_buf takes an int length, so larger inputs are refused rather than truncated.
    if (size > static_cast<size_t>(std::numeric_limits<int>::max())) throw std::length_error("input too large");
    BioPtr bio(BIO_new_mem_buf(data, static_cast<int>(size)));
    if (!bio) throw std::bad_alloc();
    return bio;
}

BioPtr memory_writer() {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) throw std::bad_alloc();
    return bio;
}

std::string bio_text(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    // An empty BIO gives an empty string.
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace korvane::crypto
