#pragma once
// Python's repr() of texts, bytes and lists of texts, written straight from
// UTF-8 / raw bytes: log lines that show what arrived keep Python's exact form
// without making a Python object per value.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include <Python.h>

namespace korvane::bind {

namespace detail {

inline void hex_escape(std::string& out, char kind, std::uint32_t value, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '\\';
    out += kind;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xf];
}

// Python picks double quotes only for a text holding ' and no ".
inline char quote_for(std::string_view text) {
    return text.find('\'') != std::string_view::npos && text.find('"') == std::string_view::npos ? '"' : '\'';
}

// The escapes bytes and texts share below 0x80; false for a character that
// stays as it is.
inline bool escape_ascii(std::string& out, unsigned char c, char quote) {
    switch (c) {
        case '\t': out += "\\t"; return true;
        case '\n': out += "\\n"; return true;
        case '\r': out += "\\r"; return true;
        case '\\': out += "\\\\"; return true;
        default: break;
    }
    if (c == static_cast<unsigned char>(quote)) {
        out += '\\';
        out += quote;
        return true;
    }
    if (c < ' ' || c == 0x7f) {
        hex_escape(out, 'x', c, 2);
        return true;
    }
    return false;
}

// The code point starting at `text[i]` (valid UTF-8) and its length.
inline std::uint32_t code_point(std::string_view text, std::size_t i, std::size_t& length) {
    const auto byte = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + k]));
    };
    const std::uint32_t lead = byte(0);
    if (lead < 0xe0) {
        length = 2;
        return ((lead & 0x1f) << 6) | (byte(1) & 0x3f);
    }
    if (lead < 0xf0) {
        length = 3;
        return ((lead & 0x0f) << 12) | ((byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
    }
    length = 4;
    return ((lead & 0x07) << 18) | ((byte(1) & 0x3f) << 12) | ((byte(2) & 0x3f) << 6) | (byte(3) & 0x3f);
}

// Printable ASCII without ' or \, as nearly every field is: its repr is the
// text as it is between single quotes.
inline bool shows_as_is(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= ' ' && u < 0x7f && u != '\'' && u != '\\';
    });
}

}  // namespace detail

// repr() of the text whose valid UTF-8 is `text`, appended to `out`.
inline void append_text_repr(std::string& out, std::string_view text) {
    // A short text that shows as it is, appended in one step.
    constexpr std::size_t kShort = 62;
    if (text.size() <= kShort && detail::shows_as_is(text)) {
        char quoted[kShort + 2];
        quoted[0] = '\'';
        std::copy(text.begin(), text.end(), quoted + 1);
        quoted[text.size() + 1] = '\'';
        out.append(quoted, text.size() + 2);
        return;
    }
    const char quote = detail::quote_for(text);
    out.reserve(out.size() + text.size() + 2);
    out += quote;
    for (std::size_t i = 0; i < text.size();) {
        // A run of ASCII that stays as it is goes in whole.
        std::size_t run = i;
        while (run < text.size()) {
            const auto c = static_cast<unsigned char>(text[run]);
            if (c >= 0x7f || c < ' ' || c == '\\' || c == static_cast<unsigned char>(quote)) break;
            ++run;
        }
        out.append(text, i, run - i);
        i = run;
        if (i == text.size()) break;
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            detail::escape_ascii(out, c, quote);
            ++i;
            continue;
        }
        std::size_t length = 1;
        const std::uint32_t point = detail::code_point(text, i, length);
        if (Py_UNICODE_ISPRINTABLE(static_cast<Py_UCS4>(point))) out.append(text.substr(i, length));
        else if (point <= 0xff) detail::hex_escape(out, 'x', point, 2);
        else if (point <= 0xffff) detail::hex_escape(out, 'u', point, 4);
        else detail::hex_escape(out, 'U', point, 8);
        i += length;
    }
    out += quote;
}

// repr() of a bytes object holding `bytes`, appended to `out`.
inline void append_bytes_repr(std::string& out, std::string_view bytes) {
    const char quote = detail::quote_for(bytes);
    out += 'b';
    out += quote;
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x80) detail::hex_escape(out, 'x', c, 2);
        else if (!detail::escape_ascii(out, c, quote)) out += byte;
    }
    out += quote;
}

// repr() of a list of texts, appended to `out`. Texts that show as they are
// (nearly all) are gathered with their quotes and commas and appended a
// buffer at a time; any other goes through append_text_repr.
inline void append_list_repr(std::string& out, std::span<const std::string_view> texts) {
    char gathered[1024];
    std::size_t used = 0;
    const auto flush = [&] {
        out.append(gathered, used);
        used = 0;
    };
    const auto put = [&](std::string_view part) {
        if (used + part.size() > sizeof gathered) flush();
        if (part.size() > sizeof gathered) return out.append(part), void();
        std::memcpy(gathered + used, part.data(), part.size());
        used += part.size();
    };
    put("[");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) put(", ");
        if (detail::shows_as_is(texts[i])) {
            put("'");
            put(texts[i]);
            put("'");
        } else {
            flush();
            append_text_repr(out, texts[i]);
        }
    }
    put("]");
    flush();
}

}  // namespace korvane::bind
