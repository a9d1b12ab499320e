#include "facade/login_text.hpp"

#include <charconv>
#include <stdexcept>

namespace korvane::facade {

std::string login_ip(std::string_view url) {
    std::size_t start = url.find("//");
    if (start == std::string_view::npos) return {};
    start += 2;
    std::size_t end = url.find("//", start);
    return std::string(url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::string quote_value(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '-' || c == '~' || c == '/';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

long long version_number(std::string_view version) {
    std::string digits;
    for (char c : version) {
        if (c == '.') continue;
        if (c < '0' || c > '9') throw std::invalid_argument("invalid version text: '" + std::string(version) + "'");
        digits.push_back(c);
    }
    if (digits.empty()) throw std::invalid_argument("invalid version text: '" + std::string(version) + "'");
    long long value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range) throw std::out_of_range("version number too large: '" + std::string(version) + "'");
    return value;
}

}  // namespace korvane::facade
