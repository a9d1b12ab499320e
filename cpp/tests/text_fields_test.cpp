#include <gtest/gtest.h>

#include <string>

#include "text/fields.hpp"

using korvane::text::count_fields;
using korvane::text::FieldCursor;

TEST(TextFields, CountAndCursorAgreeAtEveryLength) {
    // Lengths around the sixteen-byte steps of the count, separators anywhere.
    for (std::size_t length = 0; length < 80; ++length) {
        for (std::size_t every : {1u, 2u, 3u, 7u, 16u, 100u}) {
            std::string text(length, 'a');
            std::size_t expected = 1;
            for (std::size_t i = 0; i < length; i += every) {
                text[i] = '@';
                ++expected;
            }
            EXPECT_EQ(count_fields(text, '@'), expected) << length << " " << every;
            FieldCursor cursor(text, '@');
            std::size_t bytes = 0;
            for (std::size_t n = 0; n < expected; ++n) bytes += cursor.next().size() + 1;
            EXPECT_EQ(bytes, length + 1) << length << " " << every;
            EXPECT_EQ(cursor.next(), "");
        }
    }
    EXPECT_EQ(count_fields(std::string(16 * 300, '@'), '@'), 16u * 300u + 1u);
}
