#pragma once
// One HTTP request over libcurl, blocking the calling thread. Certificates
// are always verified, only http and https are spoken, redirects are not
// followed, and every outcome comes back as a value: nothing throws.
#include <string>
#include <utility>
#include <vector>

namespace korvane::http {

struct Request {
    std::string method;                                        // "GET", "POST" or "HEAD"
    std::string url;                                           // sent as given, after encode_unsafe_characters
    std::vector<std::pair<std::string, std::string>> headers;  // an empty value is sent as an empty header
    std::string accept_encoding;                               // "gzip": asked for and decoded; empty: not asked for
    std::string body;                                          // POST only
    double timeout_seconds = 30;                               // whole request, connection included
};

enum class Outcome { Answered, Timeout, Failed };

struct Response {
    Outcome outcome = Outcome::Failed;
    long status = 0;
    std::string body;          // after content decoding
    std::string content_type;  // as the answer declares it, empty when none
    std::string error;         // failure text when not Answered
};

// Answers larger than this fail instead of exhausting memory.
inline constexpr std::size_t kMaxAnswerBytes = 256u * 1024u * 1024u;

// libcurl builds a request's head (request line and headers) in a buffer of
// this size and fails a larger one as "Out of memory"; such a request is
// refused beforehand with its size instead.
inline constexpr std::size_t kMaxRequestHeadBytes = 1024u * 1024u;

Response perform(const Request& request);

// The charset an answer's Content-Type declares ("text/html; charset=Big5" -> "Big5"), or "".
std::string declared_charset(const std::string& content_type);

}  // namespace korvane::http
