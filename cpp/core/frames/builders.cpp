/*
 * Builds the request frames of the futures, stock and order channels and an escaped text form of
 * order-channel bodies for logs. Each builder validates its values through the check helpers,
 * which throw FieldError, joins body fields with kSplitCode where there are several, and hands
 * head, function code and body to assemble. Stock bodies are also converted to code page 950, and
 * stock and order bodies end with kFrameTail. Every builder checks the body size against
 * kMaxBodyLength before assembling.
 */
#include "frames/builders.hpp"

#include <algorithm>
#include <initializer_list>

#include "text/cp950.hpp"

namespace korvane::frames {

namespace {

bool control_byte(unsigned char c) { return c < 0x20 || c == 0x7f; }

// value must be at most width bytes, because put_padded pads width minus size blanks. Bytes up to
// 0x20 and from 0x7f up are refused, which rules out blanks, controls, DEL and non-ASCII. With
// required false an empty value passes; an empty seq becomes sixteen blanks.
void check_header_field(const char* name, std::string_view value, std::size_t width, bool required) {
    if (required && value.empty()) throw FieldError(std::string(name) + " must not be empty");
    if (value.size() > width)
        throw FieldError(std::string(name) + " is longer than " + std::to_string(width) + " bytes");
    for (unsigned char c : value)
        if (c <= 0x20 || c >= 0x7f)
            throw FieldError(std::string(name) + " may hold only printable ASCII without blanks");
}

// control_byte covers 0x01, so a field can hold neither kSplitCode nor the domestic "|" and "@",
// and cannot start a new field or package.
void check_body_field(const char* name, std::string_view value) {
    for (unsigned char c : value) {
        if (control_byte(c) || c == kPackageSeparator || c == kFieldSeparator)
            throw FieldError(std::string(name) + " holds a separator or control byte");
    }
}

// Only after no allowed head matches is the list joined into the message, e.g. "head must be one
// of QQ, QG, QU".
void check_head(std::string_view head, std::initializer_list<std::string_view> allowed) {
    for (std::string_view candidate : allowed)
        if (head == candidate) return;
    std::string names;
    for (std::string_view candidate : allowed) {
        if (!names.empty()) names += ", ";
        names += candidate;
    }
    throw FieldError("head must be one of " + names);
}

void check_body_size(std::size_t size) {
    if (size > kMaxBodyLength) throw FieldError("body is longer than " + std::to_string(kMaxBodyLength) + " bytes");
}

struct NamedField {
    const char* name;
    std::string_view value;
};

// Fields are checked in the order given, and separators go only between them, so "a","b" gives
// "a\x01b" and an empty first field still yields "\x01b".
std::string joined_fields(std::initializer_list<NamedField> fields) {
    std::string body;
    bool first = true;
    for (const NamedField& field : fields) {
        check_body_field(field.name, field.value);
        if (!first) body.append(kSplitCode);
        body.append(field.value);
        first = false;
    }
    check_body_size(body.size());
    return body;
}

// The tail adds one byte, so the size is checked again after it. An empty body becomes the lone
// kFrameTail.
std::string with_tail(std::string body) {
    body.push_back(kFrameTail);
    check_body_size(body.size());
    return body;
}

// The fields are joined as UTF-8, then converted, then given the tail, so the last size check sees
// the converted text. A CodingError is rethrown as FieldError so callers handle one exception
// type.
std::string stock_body(std::initializer_list<NamedField> fields) {
    try {
        return with_tail(text::utf8_to_cp950(joined_fields(fields)));
    } catch (const text::CodingError& error) {
        throw FieldError(std::string("request field: ") + error.what());
    }
}

std::string quote_request(std::string_view function, std::string_view userid, std::string_view head,
                          std::string_view kind, std::string_view productkind, std::string_view productid) {
    check_head(head, {head::kQuery, head::kRegItem, head::kUnregItem});
    const std::string body =
        joined_fields({{"userid", userid}, {"kind", kind}, {"productkind", productkind}, {"productid", productid}});
    return assemble({.head = head, .function = function}, body);
}

}  // namespace

// A byte from 0x80 up starts a copied run only when it is 0xc2 to 0xf4 and enough continuation
// bytes follow. Otherwise that single byte becomes \xNN and the scan moves one byte on. For
// example, 61 01 c3 gives the nine characters a\x01\xc3, while c3 a9 is copied unchanged.
std::string printable(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Written into room for the longest outcome (every byte escaped), then cut to size.
    std::string out(bytes.size() * 4, '\0');
    char* write = out.data();
    auto escape = [&](unsigned char c) {
        *write++ = '\\';
        *write++ = 'x';
        *write++ = kHex[c >> 4];
        *write++ = kHex[c & 0xf];
    };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            if (control_byte(c)) escape(c);
            else *write++ = static_cast<char>(c);
            ++i;
            continue;
        }
        // Length of a well-formed UTF-8 sequence starting here, or 0.
        std::size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        if (length != 0 && i + length <= bytes.size()) {
            for (std::size_t k = 1; k < length; ++k)
                if ((static_cast<unsigned char>(bytes[i + k]) & 0xc0) != 0x80) length = 0;
        } else {
            length = 0;
        }
        if (length == 0) {
            escape(c);
            ++i;
        } else {
            write = std::copy_n(bytes.data() + i, length, write);
            i += length;
        }
    }
    // Copied runs take one output byte per input byte and escapes take four, so write stays inside
    // the buffer. The string is then cut to what was written.
    out.resize(static_cast<std::size_t>(write - out.data()));
    return out;
}

namespace quote {

std::string alive(std::string_view text) { return assemble({.head = head::kAlive}, joined_fields({{"text", text}})); }

std::string connecting(std::string_view userid) {
    return assemble({.head = head::kLogin}, joined_fields({{"userid", userid}}));
}

std::string data(std::string_view userid, std::string_view head, std::string_view kind, std::string_view productkind,
                 std::string_view productid) {
    return quote_request(function::kData, userid, head, kind, productkind, productid);
}

std::string xdata(std::string_view userid, std::string_view head, std::string_view kind, std::string_view productkind,
                  std::string_view productid) {
    return quote_request(function::kXData, userid, head, kind, productkind, productid);
}

std::string overseasrecs(std::string_view userid, std::string_view head, std::string_view format,
                         std::string_view exchange, std::string_view symbol, std::string_view ym, std::string_view cp,
                         std::string_view strike) {
    check_head(head, {head::kForeignQuery, head::kForeignRegItem, head::kForeignUnregItem});
    const std::string body = joined_fields({{"userid", userid},
                                            {"format", format},
                                            {"exchange", exchange},
                                            {"symbol", symbol},
                                            {"ym", ym},
                                            {"cp", cp},
                                            {"strike", strike}});
    return assemble({.head = head, .function = function::kForeignData}, body);
}

}  // namespace quote

namespace equity {

std::string alive(std::string_view text) { return assemble({.head = head::kAlive}, stock_body({{"text", text}})); }

std::string connecting(std::string_view userid) {
    return assemble({.head = head::kLogin}, stock_body({{"userid", userid}}));
}

std::string data(std::string_view userid, std::string_view head, std::string_view code, std::string_view item) {
    check_head(head, {head::kStockQuery, head::kStockRegItem, head::kStockUnregItem});
    const std::string body = stock_body({{"userid", userid}, {"code", code}, {"item", item}});
    return assemble({.head = head, .function = function::kStockData}, body);
}

}  // namespace equity

namespace service {

// The body is the tail byte alone, so the length field reads 1.
std::string alive() { return assemble({.head = head::kAlive}, with_tail({})); }

// userid gets only the body-field check. It is not converted and is framed as it stands, followed
// by the tail.
std::string connecting(std::string_view userid) {
    check_body_field("userid", userid);
    return assemble({.head = head::kLogin}, with_tail(std::string(userid)));
}

// body_size + 1 counts the tail that msg adds, so a body of exactly kMaxBodyLength bytes is
// refused. function must not be empty, but seq may be.
void check_msg(std::string_view function, std::string_view seq, std::size_t body_size) {
    check_header_field("function", function, kFunctionLength, true);
    check_header_field("seq", seq, kSeqLength, false);
    check_body_size(body_size + 1);
}

// encode keeps its default "0". logged escapes the body without the tail.
Message msg(std::string_view function, std::string_view seq, std::string_view body) {
    check_msg(function, seq, body.size());
    std::string framed = with_tail(std::string(body));
    return {assemble({.head = head::kVipMsg, .seq = seq, .function = function}, framed), printable(body)};
}

}  // namespace service

}  // namespace korvane::frames
