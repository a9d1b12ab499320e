#pragma once
// Where a byte stands among sixteen of a text, as one mask: a walk that
// looks for several bytes at once (a package's end and its pieces' ends, a
// piece's separators) takes them from one look instead of one search each.
#include <bit>
#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvane::text {

// Bit i set when the byte at `at + i` of `text` is `byte`, for the up to
// sixteen bytes from `at` (none when `at` is the text's end). Nothing is read outside the
// text: near its end its last sixteen bytes are looked at, the lanes before
// `at` shifted out; a text shorter than sixteen bytes is looked at byte by byte.
[[gnu::always_inline]] inline unsigned byte_mask(std::string_view text, std::size_t at, char byte) {
#if defined(__SSE2__)
    if (text.size() >= 16) {
        const std::size_t start = text.size() - at >= 16 ? at : text.size() - 16;
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + start));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(byte)))) >> (at - start);
    }
#endif
    unsigned mask = 0;
    for (std::size_t i = 0; i < 16 && at + i < text.size(); ++i) mask |= unsigned(text[at + i] == byte) << i;
    return mask;
}

// The mask of the bytes before `count` (sixteen or more: all of them).
inline unsigned mask_below(std::size_t count) { return count >= 16 ? 0xFFFFu : (1u << count) - 1; }

// Where the first `byte` of `text` is (npos when none), looked for sixteen
// bytes at a time: for a byte mostly among a text's first few (the "|"
// after a body's lead) one look costs less than a library search sets up.
inline std::size_t find_near(std::string_view text, char byte) {
    for (std::size_t at = 0; at < text.size(); at += 16)
        if (const unsigned found = byte_mask(text, at, byte))
            return at + static_cast<std::size_t>(std::countr_zero(found));
    return std::string_view::npos;
}

}  // namespace korvane::text
