#pragma once
// URL text helpers. Every value put into a URL's query string goes through
// percent_encode, so a value can never add, end or replace a parameter.
#include <string>
#include <string_view>

namespace korvane::http {

// RFC 3986: unreserved characters (letters, digits, "-", ".", "_", "~") stay,
// every other byte becomes "%XX" (upper-case hex). UTF-8 text is encoded byte by byte.
std::string percent_encode(std::string_view value);

// application/x-www-form-urlencoded value: as percent_encode, but a blank becomes "+".
std::string form_encode(std::string_view value);

// Makes a whole address safe to send without changing what it means: bytes that may not
// appear in a URL (controls, blanks, non-ASCII, quotes, "<>\\^`{|}") are percent-encoded;
// reserved characters and existing "%XX" escapes stay as given.
std::string encode_unsafe_characters(std::string_view address);

}  // namespace korvane::http
