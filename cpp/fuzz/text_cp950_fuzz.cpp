// The code page 950 decoder and encoder: what decodes is UTF-8 that encodes
// and decodes back to itself; what encodes decodes back to the same text; a
// refusal names a byte inside the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "text/cp950.hpp"
#include "utf8.hpp"

namespace text = korvane::text;
using korvane::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const std::string decoded = text::cp950_to_utf8(bytes);
        check(korvane::fuzz::plain_utf8(decoded), "decoded text is UTF-8");
        check(text::cp950_to_utf8(text::utf8_to_cp950(decoded)) == decoded, "decoded text round-trips");
    } catch (const text::CodingError& error) {
        check(error.position() < size, "a refusal points into the input");
    }
    if (!korvane::fuzz::plain_utf8(bytes)) return 0;
    try {
        const std::string encoded = text::utf8_to_cp950(bytes);
        check(text::cp950_to_utf8(encoded) == bytes, "encoded text decodes back");
    } catch (const text::CodingError& error) {
        check(error.position() < size, "a refusal points into the input");
    }
    return 0;
}
