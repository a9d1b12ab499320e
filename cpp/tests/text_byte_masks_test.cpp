#include <gtest/gtest.h>

#include <string>

#include "text/byte_masks.hpp"

using korvane::text::byte_mask;
using korvane::text::find_near;
using korvane::text::mask_below;

// Texts shorter than, as long as and longer than one look; looks that start
// anywhere, those near the end taking the text's last sixteen bytes; the
// byte anywhere, several times, or nowhere.
TEST(TextByteMasks, EveryLookAgreesWithTheBytes) {
    for (std::size_t length = 0; length < 50; ++length) {
        for (std::size_t every : {1u, 3u, 7u, 16u, 17u, 100u}) {
            for (std::size_t first = 0; first < 20; ++first) {
                std::string text(length, 'a');
                for (std::size_t i = first; i < length; i += every) text[i] = '|';
                for (std::size_t at = 0; at <= length; ++at) {
                    unsigned expected = 0;
                    for (std::size_t i = 0; i < 16 && at + i < length; ++i)
                        expected |= unsigned(text[at + i] == '|') << i;
                    EXPECT_EQ(byte_mask(text, at, '|'), expected)
                        << length << " " << every << " " << first << " " << at;
                }
            }
        }
    }
}

TEST(TextByteMasks, MaskBelow) {
    EXPECT_EQ(mask_below(0), 0u);
    EXPECT_EQ(mask_below(1), 1u);
    EXPECT_EQ(mask_below(15), 0x7FFFu);
    EXPECT_EQ(mask_below(16), 0xFFFFu);
    EXPECT_EQ(mask_below(40), 0xFFFFu);
}

// The first byte found wherever it falls among the looks, the later ones
// changing nothing; none in a text without it.
TEST(TextByteMasks, FindNearAgreesWithASearch) {
    for (std::size_t length = 0; length < 70; ++length) {
        for (std::size_t first = 0; first <= length; ++first) {
            std::string text(length, 'a');
            if (first < length) text[first] = '|';
            if (first + 16 < length) text[first + 16] = '|';
            EXPECT_EQ(find_near(text, '|'), text.find('|')) << length << " " << first;
        }
    }
}
