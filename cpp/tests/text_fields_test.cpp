/*
 * Checks the field-splitting helpers against plain byte-by-byte loops. count_fields must give one
 * more field than there are separators, and a FieldCursor must hand out exactly that many fields,
 * whose sizes plus separators cover the text, and then only empty views. cut_piece must stop at
 * the first end byte, report whether it found one, and count only the separators before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "text/fields.hpp"

using korvane::text::count_fields;
using korvane::text::cut_piece;
using korvane::text::FieldCursor;

TEST(TextFields, CountAndCursorAgreeAtEveryLength) {
    // Lengths around the sixteen-byte steps of the count, separators anywhere.
    for (std::size_t length = 0; length < 80; ++length) {
        for (std::size_t every : {1u, 2u, 3u, 7u, 16u, 100u}) {
            std::string text(length, 'a');
            // A text with n separators has n + 1 fields: length 5 with every 2 puts '@' at 0, 2
            // and 4, giving the four fields "", "a", "a" and "".
            std::size_t expected = 1;
            for (std::size_t i = 0; i < length; i += every) {
                text[i] = '@';
                ++expected;
            }
            EXPECT_EQ(count_fields(text, '@'), expected) << length << " " << every;
            FieldCursor cursor(text, '@');
            std::size_t bytes = 0;
            // Each field is counted with the byte after it, so the sum is the field bytes plus one
            // per field, which is the length plus one because there is one more field than
            // separators.
            for (std::size_t n = 0; n < expected; ++n) bytes += cursor.next().size() + 1;
            EXPECT_EQ(bytes, length + 1) << length << " " << every;
            // Past the last field the cursor keeps giving an empty view.
            EXPECT_EQ(cursor.next(), "");
        }
    }
    // A text of nothing but separators fills every sixteen-byte step, and its 4800 separators must
    // all be counted.
    EXPECT_EQ(count_fields(std::string(16 * 300, '@'), '@'), 16u * 300u + 1u);
}

TEST(TextFields, APieceCutsAtItsEndAndCountsOnlyTheSeparatorsBeforeIt) {
    // Ends before, within and after the sixteen-byte steps and the text's last sixteen bytes,
    // separators on both sides of them.
    for (std::size_t length = 0; length < 80; ++length) {
        // Ends at length and length + 1 leave no end byte in the text, so the piece is the whole
        // text and not ended; the std::max forms keep short lengths from wrapping below zero, and
        // length - 1 wraps only when length is 0, where no byte is written.
        for (std::size_t end :
             {std::size_t(0), std::size_t(1), std::size_t(15), std::size_t(16), std::size_t(17), std::size_t(31),
              std::size_t(47), std::size_t(64), std::max<std::size_t>(length, 15) - 15,
              std::max<std::size_t>(length, 5) - 5, length - 1, length, length + 1}) {
            std::string text(length, 'a');
            for (std::size_t i = 0; i < length; i += 3) text[i] = '@';
            if (end < length) text[end] = '|';
            if (end + 5 < length) text[end + 5] = '|';  // a later end byte changes nothing
            // Example: length 10 and end 3 put '@' at 0 and 6 and '|' at 3, over the '@' there, so
            // the piece is 3 bytes with one separator.
            std::size_t size = std::min(end, length), separators = 0;
            for (std::size_t i = 0; i < size; ++i) separators += text[i] == '@';
            const auto piece = cut_piece(text, '|', '@');
            EXPECT_EQ(piece.size, size) << length << " " << end;
            EXPECT_EQ(piece.separators, separators) << length << " " << end;
            EXPECT_EQ(piece.ended, end < length) << length << " " << end;
        }
    }
    // More separators than one step of the byte counters holds.
    const auto piece = cut_piece(std::string(16 * 300, '@') + "|@", '|', '@');
    EXPECT_EQ(piece.size, 16u * 300u);
    EXPECT_EQ(piece.separators, 16u * 300u);
}
