#pragma once
// Text forms the login builds: the address piece it announces, the quoting of
// the certificate-check values, the version number and the signing text.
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

// A dotted version read as one decimal integer once its dots are removed
// ("1.2.3" is 123). Throws std::invalid_argument when what remains is not
// made of decimal digits only, or std::out_of_range when it is too large.
long long version_number(std::string_view version);

}  // namespace korvane::facade
