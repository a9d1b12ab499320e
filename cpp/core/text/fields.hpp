#pragma once
// The fields of a package text split on one separator byte, counted and
// handed out in place: packages are short and arrive by the hundred thousand,
// so nothing here allocates.
#include <cstddef>
#include <string_view>

namespace korvane::text {

// Separators plus one, counted sixteen bytes at a time.
std::size_t count_fields(std::string_view text, char separator);

// The text before the first `end` byte (all of it when there is none) and
// the `separator` bytes in it, found in one pass sixteen bytes at a time.
struct Piece {
    std::size_t size = 0;        // bytes before the end byte
    std::size_t separators = 0;  // separator bytes among them
    bool ended = false;          // an end byte follows
};
Piece cut_piece(std::string_view text, char end, char separator);

// Hands out the fields of a text one after another, empty ones included;
// past the last field it hands out empty views.
class FieldCursor {
public:
    FieldCursor(std::string_view text, char separator) : rest_(text), separator_(separator) {}

    std::string_view next() {
        // Fields are a few bytes long: a plain loop beats a library search per field.
        std::size_t size = 0;
        while (size < rest_.size() && rest_[size] != separator_) ++size;
        std::string_view field = rest_.substr(0, size);
        rest_.remove_prefix(size < rest_.size() ? size + 1 : size);
        return field;
    }

private:
    std::string_view rest_;
    char separator_;
};

// The text before the first separator (all of it when there is none), and
// what follows that separator in `rest`; `found` tells whether there was one.
inline std::string_view first_field(std::string_view text, char separator, std::string_view& rest, bool& found) {
    std::size_t at = text.find(separator);
    found = at != std::string_view::npos;
    rest = found ? text.substr(at + 1) : std::string_view();
    return found ? text.substr(0, at) : text;
}

}  // namespace korvane::text
