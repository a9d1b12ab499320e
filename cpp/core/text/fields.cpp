#include "text/fields.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvane::text {

std::size_t count_fields(std::string_view text, char separator) {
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
        __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < text.size(); ++i) count += text[i] == separator;
    return count;
}

}  // namespace korvane::text
