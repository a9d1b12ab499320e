#pragma once
// Finding a package's kind from its code through a table made at compile
// time from a feed's kinds table: each code (one to four bytes) is packed
// with its length into one integer, so a look-up is a few integer compares.
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace korvane::text {

template <std::size_t N>
class CodeTable {
public:
    static constexpr std::size_t kLongest = 4;

    // The code of each row by `code_of`; codes must be distinct and one to four bytes long.
    template <typename Rows, typename CodeOf>
    consteval CodeTable(const Rows& rows, CodeOf code_of) {
        for (std::size_t k = 0; k < N; ++k) {
            std::string_view code = code_of(rows[k]);
            if (code.empty() || code.size() > kLongest) throw std::logic_error("a kind code is one to four bytes");
            keys_[k] = pack(code);
            lengths_ |= 1u << code.size();
            for (std::size_t j = 0; j < k; ++j)
                if (keys_[j] == keys_[k]) throw std::logic_error("two kinds share a code");
        }
    }

    // The row whose code is `code`, or -1.
    constexpr int find(std::string_view code) const {
        // A text of a length no code has (a contract's exchange, say) is none at once.
        if (code.size() > kLongest || !(lengths_ >> code.size() & 1)) return -1;
        std::uint64_t key = pack(code);
        for (std::size_t k = 0; k < N; ++k)
            if (keys_[k] == key) return static_cast<int>(k);
        return -1;
    }

private:
    static constexpr std::uint64_t pack(std::string_view code) {
        std::uint64_t key = code.size();
        for (char c : code) key = key << 8 | static_cast<unsigned char>(c);
        return key;
    }

    std::array<std::uint64_t, N> keys_{};
    unsigned lengths_ = 0;  // bit n set when a code is n bytes long
};

}  // namespace korvane::text
