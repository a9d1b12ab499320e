#pragma once
// Text forms the login builds: the address piece it announces, the quoting of
// the certificate-check values and the signing text.
#include <string>
#include <string_view>

namespace korvane::facade {

// Appended to the signer id to form the text the certificate check signs.
inline constexpr std::string_view kSigningSuffix = "KorvaneLoginSig";

// The piece of `url` after its first "//", up to the next "//" or the end.
// Empty when `url` holds no "//".
std::string login_ip(std::string_view url);

// Percent-encodes every byte except ASCII letters, digits and "_.-~/", with
// upper-case hexadecimal digits ("+" becomes "%2B", "=" becomes "%3D").
std::string quote_value(std::string_view text);

}  // namespace korvane::facade
