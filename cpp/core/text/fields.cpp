/*
 * Counts the fields of a text split on one byte, and measures a piece up to an end byte along with
 * the separators before it. Under SSE2 both step sixteen bytes at a time, keeping one 8-bit match
 * counter per lane that is summed after at most 255 steps, so no counter wraps. A byte-by-byte
 * loop takes what is left, or all of a text without SSE2.
 */
#include "text/fields.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvane::text {

std::size_t count_fields(std::string_view text, char separator) {
    // Fields are separators plus one, so an empty text has one field.
    std::size_t count = 1, i = 0;
#if defined(__SSE2__)
    // Sixteen bytes per step: each match subtracts -1 from its byte counter;
    // the counters are summed before any can overflow.
    const __m128i wanted = _mm_set1_epi8(separator);
    while (i + 16 <= text.size()) {
        __m128i counters = _mm_setzero_si128();
        for (int step = 0; step < 255 && i + 16 <= text.size(); ++step, i += 16) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, wanted));
        }
        // _mm_sad_epu8 adds each half's eight counters into a 16-bit sum at word 0 and word 4;
        // those two sums together are this batch's matches.
        __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < text.size(); ++i) count += text[i] == separator;
    return count;
}

Piece cut_piece(std::string_view text, char end, char separator) {
    Piece piece;
    const char* at = text.data();
    const char* const last = text.data() + text.size();
#if defined(__SSE2__)
    // Each separator subtracts -1 from its byte counter, as in count_fields;
    // in the block holding the end byte only those before it count.
    static constexpr char kBefore[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    const __m128i ends = _mm_set1_epi8(end);
    const __m128i separators = _mm_set1_epi8(separator);
    while (last - at >= 16) {
        __m128i counters = _mm_setzero_si128();
        // At most 255 blocks per batch, so no lane counter passes 255.
        const char* const stop = at + 16 * std::min<std::ptrdiff_t>((last - at) / 16, 255);
        int ending = 0;
        for (; at != stop; at += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            if ((ending = _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, ends)))) {
                const int before = std::countr_zero(static_cast<unsigned>(ending));
                const __m128i mask = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBefore + 16 - before));
                counters = _mm_sub_epi8(counters, _mm_and_si128(_mm_cmpeq_epi8(bytes, separators), mask));
                // Moves `at` onto the end byte, so the piece's size excludes it.
                at += before;
                break;
            }
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, separators));
        }
        const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
        piece.separators += static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
        if (ending) {
            piece.size = static_cast<std::size_t>(at - text.data());
            piece.ended = true;
            return piece;
        }
    }
    // Reached only with fewer than sixteen bytes left, after the loop has looked at least one
    // block with no end byte in it.
    if (at != last && text.size() >= 16) {
        // The text's last sixteen bytes at once, the lanes before `at` (looked at already) left out.
        const char* const base = last - 16;
        const auto lanes_before = [](std::ptrdiff_t n) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kBefore + 16 - n));
        };
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base));
        // For a twenty-byte text, the loop leaves `at` at byte 16, base is byte 4 and seen is 12.
        // An end byte at 18 gives stop 14, so lanes 12 and 13 are counted and the size is 18.
        const std::ptrdiff_t seen = at - base;
        const unsigned ending =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, ends))) & (0xFFFFu << seen);
        const std::ptrdiff_t stop = ending ? std::countr_zero(ending) : 16;
        const __m128i lanes = _mm_andnot_si128(lanes_before(seen), lanes_before(stop));
        const __m128i sums =
            _mm_sad_epu8(_mm_sub_epi8(_mm_setzero_si128(), _mm_and_si128(_mm_cmpeq_epi8(bytes, separators), lanes)),
                         _mm_setzero_si128());
        piece.separators += static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
        piece.size = static_cast<std::size_t>(base + stop - text.data());
        piece.ended = ending != 0;
        return piece;
    }
#endif
    // Texts shorter than sixteen bytes, or every text without SSE2.
    for (; at != last; ++at) {
        if (*at == end) {
            piece.ended = true;
            break;
        }
        piece.separators += *at == separator;
    }
    piece.size = static_cast<std::size_t>(at - text.data());
    return piece;
}

}  // namespace korvane::text
