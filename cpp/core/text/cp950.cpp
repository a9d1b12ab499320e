#include "text/cp950.hpp"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace korvane::text {

namespace {

// One descriptor per thread and direction: opening one costs far more than a
// conversion, and a descriptor keeps shift state, so it is never shared
// between threads and is reset before each conversion.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("no converter from ") + from + " to " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    std::string run(std::string_view input, const char* what) {
        std::string out;
        append(out, input, 0, what);
        return out;
    }

    // Appends the conversion of `input`, which starts at byte `offset` of the
    // whole text (the position a failure names).
    void append(std::string& out, std::string_view input, std::size_t offset, const char* what) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::size_t written = out.size();
        out.resize(written + input.size() * 2 + 8);
        char* in_ptr = const_cast<char*>(input.data());
        std::size_t in_left = input.size();
        while (in_left > 0) {
            char* out_ptr = out.data() + written;
            std::size_t out_left = out.size() - written;
            const std::size_t rc = iconv(cd_, &in_ptr, &in_left, &out_ptr, &out_left);
            written = out.size() - out_left;
            if (rc != static_cast<std::size_t>(-1)) break;
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
                continue;
            }
            const std::size_t position = offset + input.size() - in_left;
            throw CodingError(std::string(what) + " at byte " + std::to_string(position), position);
        }
        // Flush any pending state (none for these code pages, but cheap).
        char* out_ptr = out.data() + written;
        std::size_t out_left = out.size() - written;
        iconv(cd_, nullptr, nullptr, &out_ptr, &out_left);
        out.resize(out.size() - out_left);
    }

private:
    iconv_t cd_;
};

// iconv passes 0x80 and 0xff as single characters; the code page has no
// character there, so they are refused before conversion.
void refuse_lone_bytes(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) continue;
        if (c == 0x80 || c == 0xff) throw CodingError("not a code page 950 character at byte " + std::to_string(i), i);
        ++i;  // lead byte: the trail byte is iconv's to judge
    }
}

}  // namespace

bool is_ascii(std::string_view s) {
    // A stock frame's body is checked whole on arrival: thirty-two bytes per
    // step, then eight, then its last eight at once (bytes seen twice change
    // nothing).
    const char* at = s.data();
    const char* const end = at + s.size();
    std::uint64_t high = 0;
    for (; end - at >= 32; at += 32) {
        std::uint64_t words[4];
        std::memcpy(words, at, sizeof words);
        high |= (words[0] | words[1]) | (words[2] | words[3]);
    }
    std::uint64_t word;
    for (; end - at >= 8; at += 8) {
        std::memcpy(&word, at, 8);
        high |= word;
    }
    if (at != end) {
        if (s.size() >= 8) {
            std::memcpy(&word, end - 8, 8);
            high |= word;
        } else {
            for (; at != end; ++at) high |= static_cast<unsigned char>(*at);
        }
    }
    return (high & 0x8080808080808080ull) == 0;
}

// ASCII reads the same in both: it is copied as it is, and the converter
// (several times slower per byte) gets only the runs of two-byte characters.
// A run ends after a trail byte, as characters do, so it converts as it would
// within the whole text.
std::string cp950_to_utf8(std::string_view bytes) {
    if (is_ascii(bytes)) return std::string(bytes);
    refuse_lone_bytes(bytes);
    thread_local Converter converter("UTF-8", "CP950");
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t start = i;
        while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
        out.append(bytes.substr(start, i - start));
        start = i;
        while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) >= 0x80) i = std::min(i + 2, bytes.size());
        if (i > start) converter.append(out, bytes.substr(start, i - start), start, "not a code page 950 character");
    }
    return out;
}

std::string utf8_to_cp950(std::string_view text) {
    if (is_ascii(text)) return std::string(text);
    thread_local Converter converter("CP950", "UTF-8");
    return converter.run(text, "no code page 950 form for the character");
}

}  // namespace korvane::text
