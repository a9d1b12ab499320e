#include "http/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>

#include "http/url.hpp"
#include "lifecycle/openssl_work.hpp"

namespace korvane::http {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// About 31 years: "wait practically forever" without leaving curl's range.
constexpr double kMaxTimeoutMs = 1e12;

// Room for an answer its length announces, at most this much: a length
// announced but never sent takes no more memory than a common answer.
constexpr curl_off_t kMaxReservedBytes = 16 * 1024 * 1024;

struct Sink {
    std::string* body;
    CURL* easy;
    bool too_large = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    if (sink->body->size() + bytes > kMaxAnswerBytes) {
        sink->too_large = true;
        return 0;  // aborts the transfer
    }
    // A long answer arrives in many pieces: made room for once, it is not
    // copied again each time the text outgrows its room.
    curl_off_t announced = -1;
    if (sink->body->empty() &&
        curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > static_cast<curl_off_t>(bytes) && announced <= kMaxReservedBytes)
        sink->body->reserve(static_cast<size_t>(announced));
    sink->body->append(data, bytes);
    return bytes;
}

// A TLS transfer under way when the process exits gives up (within a second,
// as libcurl asks), so the exit need not wait out its time-out before
// OpenSSL's state goes.
int give_up_at_exit(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return lifecycle::openssl_work_stopping() ? 1 : 0;
}

bool has_line_break(const std::string& text) {
    return text.find_first_of("\r\n", 0) != std::string::npos || text.find('\0') != std::string::npos;
}

std::string scheme_head(const std::string& url) {
    std::string head;
    for (std::size_t i = 0; i < url.size() && i < 8; ++i)
        head += static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
    return head;
}

bool has_web_scheme(const std::string& url) {
    const std::string head = scheme_head(url);
    return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

bool is_https(const std::string& url) { return scheme_head(url).rfind("https://", 0) == 0; }

// The request line and headers, with room for the lines libcurl adds itself.
std::size_t head_bytes(const Request& request) {
    std::size_t bytes = request.method.size() + request.url.size() + 512;
    for (const auto& [name, value] : request.headers) bytes += name.size() + value.size() + 4;
    return bytes;
}

Response failed(std::string text) {
    Response response;
    response.outcome = Outcome::Failed;
    response.error = std::move(text);
    return response;
}

}  // namespace

std::string declared_charset(const std::string& content_type) {
    std::string lower;
    for (char c : content_type) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find("charset=");
    if (at == std::string::npos) return {};
    std::string value = content_type.substr(at + 8);
    const auto end = value.find_first_of("; \t");
    if (end != std::string::npos) value.resize(end);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

Response perform(const Request& request) {
    // An address without its scheme is refused rather than guessed.
    if (!has_web_scheme(request.url)) return failed("not an http:// or https:// address: " + request.url);
    if (!(request.timeout_seconds > 0) || !std::isfinite(request.timeout_seconds))
        return failed("timeout must be a positive number of seconds");
    for (const auto& [name, value] : request.headers)
        if (has_line_break(name) || has_line_break(value) || name.find(':') != std::string::npos)
            return failed("header " + name.substr(0, name.find_first_of("\r\n")) + " holds a line break");
    if (const std::size_t bytes = head_bytes(request); bytes > kMaxRequestHeadBytes)
        return failed("the request's address and headers take " + std::to_string(bytes) + " bytes, more than the " +
                      std::to_string(kMaxRequestHeadBytes) + " the HTTP client can send");

    // Only TLS runs inside OpenSSL; a plain transfer is left to the exit as it is.
    std::optional<lifecycle::OpenSslWork> openssl;
    if (is_https(request.url)) openssl.emplace();
    global_init();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return failed("the HTTP client could not be set up");
    CURL* h = easy.get();

    const std::string url = encode_unsafe_characters(request.url);
    std::string body;
    Sink sink{&body, h};
    char error_text[CURL_ERROR_SIZE] = {};
    // Capped before the conversion: a huge time-out must not overflow into a tiny one.
    const double wanted_ms = std::min(std::ceil(request.timeout_seconds * 1000.0), kMaxTimeoutMs);
    const long timeout_ms = std::max(1L, static_cast<long>(wanted_ms));

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // A request that timed out while its name was still being looked up would
    // otherwise wait for the resolver, minutes when a name server never answers.
    curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, give_up_at_exit);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    if (!request.accept_encoding.empty()) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, request.accept_encoding.c_str());

    if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    } else if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        return failed("unsupported method " + request.method);
    }

    curl_slist* raw_list = nullptr;
    // No "Expect: 100-continue" round trip before a larger POST body.
    raw_list = curl_slist_append(raw_list, "Expect:");
    for (const auto& [name, value] : request.headers) {
        // curl drops a header written as "Name:"; "Name;" sends it with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        raw_list = curl_slist_append(raw_list, line.c_str());
    }
    std::unique_ptr<curl_slist, ListDeleter> header_list(raw_list);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

    const CURLcode code = curl_easy_perform(h);
    if (code == CURLE_OPERATION_TIMEDOUT) {
        Response response;
        response.outcome = Outcome::Timeout;
        response.error = "Timeout";
        return response;
    }
    if (sink.too_large) return failed("the answer is larger than the client accepts");
    if (code != CURLE_OK) {
        std::string text = curl_easy_strerror(code);
        if (error_text[0] != '\0') text += std::string(": ") + error_text;
        return failed(std::move(text));
    }

    Response response;
    response.outcome = Outcome::Answered;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    const char* content_type = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &content_type) == CURLE_OK && content_type)
        response.content_type = content_type;
    response.body = std::move(body);
    return response;
}

}  // namespace korvane::http
