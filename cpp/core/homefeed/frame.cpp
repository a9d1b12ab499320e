/*
 * Opens domestic futures frames. open_frame checks the header size and the body's UTF-8, then tags
 * the frame by head. cut_package splits a package into code and detail, and PushPackages walks the
 * "|" pieces of a push body. Every result is a string_view into the caller's bytes, which must
 * outlive it.
 */
#include "homefeed/frame.hpp"

#include <bit>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "frames/layout.hpp"
#include "text/byte_masks.hpp"

namespace korvane::homefeed {

namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

// The vector steps only skip ASCII and stop at the first high byte. Every multibyte sequence is
// judged by the scalar code, so results match with or without SSE2.
bool valid_utf8(std::string_view bytes) {
    const auto* const start = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* p = start;
    const auto* end = p + bytes.size();
    while (p < end) {
        // Runs of ASCII, the common case of a quote body, sixty-four bytes at
        // a time, then sixteen, then the body's last sixteen.
#if defined(__SSE2__)
        while (end - p >= 64) {
            const auto* block = reinterpret_cast<const __m128i*>(p);
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(block), _mm_loadu_si128(block + 1)),
                                             _mm_or_si128(_mm_loadu_si128(block + 2), _mm_loadu_si128(block + 3)));
            if (_mm_movemask_epi8(any) != 0) break;
            p += 64;
        }
        if (p == end) break;
        if (end - p >= 16) {
            // Bit k of the mask is the top bit of byte k, so the lowest set bit marks the first
            // non-ASCII byte.
            int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
            if (high == 0) {
                p += 16;
                continue;
            }
            p += std::countr_zero(static_cast<unsigned>(high));  // to the first byte that is not ASCII
        } else if (end - start >= 16) {
            // The last sixteen bytes of the body at once (those before p were checked already).
            const int checked = 16 - static_cast<int>(end - p);
            const auto* last = reinterpret_cast<const __m128i*>(end - 16);
            const unsigned high = static_cast<unsigned>(_mm_movemask_epi8(_mm_loadu_si128(last))) >> checked;
            if (high == 0) break;
            p += std::countr_zero(high);
        }
#endif
        unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        std::size_t extra;
        // Narrowing the first continuation byte rejects overlong forms after E0 and F0, surrogates
        // after ED, and values beyond U+10FFFF after F4. C0, C1 and F5 to FF fail outright.
        unsigned char low = 0x80, high = 0xBF;  // bounds of the first continuation byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // The lead and its extra bytes must all lie before end; "\xE2\x82" at the very end fails.
        if (static_cast<std::size_t>(end - p) <= extra) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t i = 2; i <= extra; ++i)
            if (!is_continuation(p[i])) return false;
        p += extra + 1;
    }
    return true;
}

// The length field is not read here: the body is every byte after the first 30, possibly none. QQ
// marks an answer, QR a push.
bool open_frame(std::string_view bytes, Frame& out, std::string& error) {
    if (bytes.size() < frames::kHeaderLength) {
        error = "frame of " + std::to_string(bytes.size()) + " bytes is shorter than its " +
                std::to_string(frames::kHeaderLength) + "-byte header";
        return false;
    }
    std::string_view head = bytes.substr(frames::kHeadOffset, frames::kHeadLength);
    out.body = bytes.substr(frames::kHeaderLength);
    if (!valid_utf8(out.body)) {
        error = "frame body is not valid UTF-8";
        return false;
    }
    if (head == frames::head::kQuery) out.role = FrameRole::Answer;
    else if (head == frames::head::kReal) out.role = FrameRole::Push;
    else out.role = FrameRole::Other;
    return true;
}

// "XAB12rest" gives code "XAB1" and detail "2rest", and "Q1" alone gives an empty detail. end
// holds only when the detail is exactly "END". package must not be empty, because front() is read.
Package cut_package(std::string_view package) {
    Package out;
    // Only a capital X opens a four-character code. Codes that select a kind
    // are ASCII, so a byte cut agrees with a character cut wherever it matters.
    std::size_t code_length = package.front() == 'X' ? 4 : 2;
    if (package.size() <= code_length) {
        out.code = package;
    } else {
        out.code = package.substr(0, code_length);
        out.detail = package.substr(code_length);
    }
    out.kind = kind_of_code(out.code);
    out.end = out.detail == frames::kEnd;
    return out;
}

// When find_near returns npos, next never yields a package.
PushPackages::PushPackages(std::string_view body) {
    std::size_t bar = text::find_near(body, frames::kPackageSeparator);
    done_ = bar == std::string_view::npos;
    if (!done_) rest_ = body.substr(bar + 1);
}

// Each call yields the text up to the next "|", and the remainder is yielded once at the end even
// if empty. For example, "a||b" gives "a", "", "b", then false.
bool PushPackages::next(std::string_view& package) {
    if (done_) return false;
    std::size_t bar = rest_.find(frames::kPackageSeparator);
    if (bar == std::string_view::npos) {
        package = rest_;
        done_ = true;
    } else {
        package = rest_.substr(0, bar);
        rest_ = rest_.substr(bar + 1);
    }
    return true;
}

}  // namespace korvane::homefeed
