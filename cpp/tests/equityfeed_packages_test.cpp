#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frames/layout.hpp"
#include "equityfeed/packages.hpp"
#include "text/cp950.hpp"
#include "text/split.hpp"

using namespace korvane::equityfeed;
namespace frames = korvane::frames;

namespace {

std::string frame_of(std::string_view head, std::string_view body, char tail = frames::kFrameTail) {
    std::string header(frames::kHeaderLength, ' ');
    header.replace(0, head.size(), head);
    return header + std::string(body) + tail;
}

std::string joined(std::initializer_list<std::string_view> values) {
    std::string out;
    bool first = true;
    for (std::string_view value : values) {
        if (!first) out += frames::kSplitCode;
        out += value;
        first = false;
    }
    return out;
}

struct Cut {
    int kind;
    std::vector<std::string> columns;
    bool operator==(const Cut&) const = default;
};

std::vector<Cut> cut(Route route, std::string_view text) {
    std::vector<Cut> out;
    Packages packages(route, text);
    Package p;
    while (packages.next(p)) {
        std::vector<std::string> columns;
        if (p.count) {
            for (std::string_view column : korvane::text::split(p.columns, frames::kSplitCode))
                columns.emplace_back(column);
        }
        EXPECT_EQ(columns.size(), p.count);
        out.push_back({p.kind, columns});
    }
    return out;
}

std::string text_of(const std::string& bytes) {
    Frame frame;
    open_frame(bytes, frame);
    return std::string(frame.text);
}

Route route_of(const std::string& bytes) {
    Frame frame;
    open_frame(bytes, frame);
    return frame.route;
}

}  // namespace

TEST(SfeedPackages, HeadSelectsTheRoute) {
    EXPECT_EQ(route_of(frame_of(frames::head::kStockReply, "1")), Route::Reply);
    EXPECT_EQ(route_of(frame_of(frames::head::kStockReal, "1")), Route::Push);
    for (std::string_view head : {frames::head::kStockQuery, frames::head::kReal, frames::head::kAlive})
        EXPECT_EQ(route_of(frame_of(head, "1")), Route::Other) << head;
}

TEST(SfeedPackages, LastByteIsDroppedWhateverItHolds) {
    EXPECT_EQ(text_of(frame_of(frames::head::kStockReal, "10", 'X')), "10");
    EXPECT_EQ(text_of(frame_of(frames::head::kStockReal, "", 'X')), "");
    // A frame of the header alone has an empty body.
    EXPECT_EQ(text_of(std::string(frames::head::kStockReal) + std::string(frames::kHeaderLength - 2, ' ')), "");
}

TEST(SfeedPackages, ShortFrameAndBadTextFail) {
    EXPECT_THROW(text_of(std::string(frames::kHeaderLength - 1, ' ')), std::invalid_argument);
    EXPECT_THROW(text_of(frame_of(frames::head::kStockReply, "1\x01\x80")), korvane::text::CodingError);
    // The tail is dropped before decoding: a lead byte left without its
    // trail byte fails even when the tail would have completed it.
    std::string character = korvane::text::utf8_to_cp950("台");
    EXPECT_THROW(text_of(frame_of(frames::head::kStockReal, "1\x01" + character.substr(0, 1), character[1])),
                 korvane::text::CodingError);
    // A frame that is not routed is not decoded at all.
    EXPECT_NO_THROW(text_of(frame_of(frames::head::kStockQuery, "\x80")));
}

TEST(SfeedPackages, BodyIsDecodedBeforeItIsCut) {
    // The second byte of this character is "|"; cutting the raw bytes would split it.
    std::string name = korvane::text::utf8_to_cp950("弋");
    ASSERT_EQ(name[1], '|');
    Frame frame;
    open_frame(frame_of(frames::head::kStockReal, "10" + std::string(frames::kSplitCode) + name), frame);
    EXPECT_EQ(cut(frame.route, frame.text), (std::vector<Cut>{{6, {"弋"}}}));
}

TEST(SfeedPackages, KindCodes) {
    for (std::size_t k = 0; k < kKindCount; ++k) EXPECT_EQ(kind_of(kKindRows[k].code), int(k)) << kKindRows[k].code;
    // A code is matched whole: a prefix, an extension or a padded form selects nothing.
    for (std::string_view other : {"", "01", "100", "2", "3", "24", " 1", "1 ", "6\x01", "33333"})
        EXPECT_EQ(kind_of(other), -1) << other;
}

TEST(SfeedPackages, PackagesToRoute) {
    struct Case {
        const char* name;
        Route route;
        std::string text;
        std::vector<Cut> expected;
    };
    const std::vector<Case> cases = {
        {"codes are whole texts",
         Route::Push,
         joined({"10", "IX0001"}) + "|" + joined({"1", "2330"}),
         {{6, {"IX0001"}}, {0, {"2330"}}}},
        {"every routed code",
         Route::Reply,
         "1|22|6|27|12|32|10|33",
         {{0, {}}, {1, {}}, {2, {}}, {3, {}}, {4, {}}, {5, {}}, {6, {}}, {7, {}}}},
        {"push without columns", Route::Push, "6|" + joined({"6", ""}), {{2, {""}}}},
        {"unrouted and empty", Route::Reply, "3|24|X|||100|" + joined({"33", "IX0043"}), {{7, {"IX0043"}}}},
        {"empty body", Route::Reply, "", {}},
        {"other route", Route::Other, "1|6", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(cut(c.route, c.text), c.expected) << c.name;
}
