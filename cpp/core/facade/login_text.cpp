/*
 * Builds two login text forms: the host piece cut from a URL between its first "//" and the next
 * one, and a percent-encoding that keeps only ASCII letters, digits and "_.-~/".
 */
#include "facade/login_text.hpp"

namespace korvane::facade {

std::string login_ip(std::string_view url) {
    std::size_t start = url.find("//");
    if (start == std::string_view::npos) return {};
    start += 2;
    std::size_t end = url.find("//", start);
    // With "a//b//c", start lands on "b" and end on the second "//", so "b" is returned; with
    // "a//b" the piece runs to the end.
    return std::string(url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::string quote_value(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Three bytes per input byte covers the worst case, where every byte is escaped.
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '-' || c == '~' || c == '/';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high and low nibbles pick the two hex digits: a space (0x20) becomes "%20".
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

}  // namespace korvane::facade
