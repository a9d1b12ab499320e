/*
 * Exercises the foreign feed's walkers. open_frame checks a frame's header and UTF-8 and picks a
 * route from its head. Packages skips a body's lead and splits the rest at "|" into packages, each
 * a two-character format code and a detail. Records then walks a package's "@"-separated pieces
 * and gives each one its kind. read_packages runs that chain and copies every view into strings,
 * so each test compares whole packages. Several tests sweep field lengths so that separators fall
 * on every byte around the walkers' 8-, 16- and 32-byte looks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "overseasfeed/packages.hpp"
#include "frames/layout.hpp"
#include "text/split.hpp"

using namespace korvane::overseasfeed;
using Type = Package::Type;

namespace {

std::string frame_of(std::string_view head, std::string_view body) {
    // The head sits at the start of a header padded with spaces to kHeaderLength, and the body
    // follows straight after it.
    std::string header(korvane::frames::kHeaderLength, ' ');
    header.replace(0, head.size(), head);
    return header + std::string(body);
}

// Fields joined by the text separator.
std::string joined(std::initializer_list<std::string_view> fields) {
    std::string out;
    bool first = true;
    for (std::string_view field : fields) {
        if (!first) out += korvane::frames::kSplitCode;
        out += field;
        first = false;
    }
    return out;
}

// A contract of seven fields with an empty fourth, all of which ContractFieldsAreCut expects back.
const std::string kContract = joined({"CME", "ES", "202512", "", "F", "100", "1"});

template <typename Views>
std::vector<std::string> strings(const Views& views) {
    return {views.begin(), views.end()};
}

struct CutRecord {
    // The value kind_of gives the record's code field; that code is also kept as fields[0].
    int kind;
    std::vector<std::string> fields;
};

// A package as the walkers hand it out, its records' fields split.
struct Cut {
    Type type;
    // Filled only for Records packages.
    std::vector<std::string> contract;
    // Filled for Records and Fault packages, so a fault still shows which kinds its pieces had.
    std::vector<CutRecord> records;
};

std::vector<Cut> read_packages(Route route, std::string_view body) {
    std::vector<Cut> cuts;
    // One Package and one Record are reused across next calls, and their views are copied before
    // the next call replaces them.
    Packages packages(route, body);
    Package package;
    while (packages.next(package)) {
        Cut cut{package.type, {}, {}};
        if (package.type == Type::Records) cut.contract = strings(package.contract);
        if (package.type == Type::Records || package.type == Type::Fault) {
            Records records(package);
            Record record;
            while (records.next(record))
                cut.records.push_back(
                    {record.kind, strings(korvane::text::split(record.piece, korvane::frames::kSplitCode))});
        }
        // Every Fault must carry a non-empty text saying what went wrong.
        if (package.type == Type::Fault) EXPECT_FALSE(package.fault.empty());
        cuts.push_back(std::move(cut));
    }
    return cuts;
}

}  // namespace

TEST(FfeedPackages, RouteFollowsTheHead) {
    struct Case {
        std::string_view head;
        Route route;
    };
    for (const Case& c :
         {Case{"FQ", Route::Answer}, Case{"FR", Route::Push}, Case{"QQ", Route::Other}, Case{"AL", Route::Other}}) {
        // The frame views these bytes, so they are held in a named string for as long as the frame
        // is used.
        const std::string bytes = frame_of(c.head, "x|PT0");  // the frame views these bytes
        Frame frame;
        std::string error;
        // Starts true, so the check below shows that a successful open_frame clears it.
        bool bad_utf8 = true;
        ASSERT_TRUE(open_frame(bytes, frame, error, bad_utf8)) << c.head;
        EXPECT_EQ(frame.route, c.route) << c.head;
        EXPECT_EQ(frame.body, "x|PT0");
        EXPECT_FALSE(bad_utf8);
    }
}

TEST(FfeedPackages, RefusesShortFramesAndBrokenText) {
    struct Case {
        std::string bytes;
        bool bad_utf8;
    };
    // A bare head and 29 spaces are refused without bad_utf8 being set. The last two bodies hold
    // bytes that are not valid UTF-8 and must set it.
    for (const Case& c : {Case{"FQ", false}, Case{std::string(29, ' '), false}, Case{frame_of("FR", "x|PT\xff"), true},
                          Case{frame_of("FR", "\xed\xa0\x80"), true}}) {
        Frame frame;
        std::string error;
        bool bad_utf8 = false;
        EXPECT_FALSE(open_frame(c.bytes, frame, error, bad_utf8));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(bad_utf8, c.bad_utf8);
    }
}

TEST(FfeedPackages, KindCodes) {
    for (std::size_t k = 0; k < kKindCount; ++k) EXPECT_EQ(kind_of(kKindRows[k].code), int(k)) << kKindRows[k].code;
    // Lowercase letters, a missing or extra digit, P0 and P8 all give -1, as does an unrelated
    // code.
    for (std::string_view other : {"P0", "P8", "p1", "P", "P11", "", "X1"}) EXPECT_EQ(kind_of(other), -1) << other;
}

TEST(FfeedPackages, AnswerPackagesInOrder) {
    std::string records = kContract + "@" + joined({"P1", "5", "1.5", "2", "0900"}) + "@" + joined({"ZZ", "x"}) + "@" +
                          joined({"P2", "1"});
    // The lead is skipped. The first package gives the contract and then its P1 and P2 records,
    // and "ZZ" is left out because it has no kind. "XX0rest" ends the answer whatever its format
    // code, and the trailing empty "PT" is a Fault.
    std::string body = "lead|PT" + records + "|XX0rest|PT";
    std::vector<Cut> packages = read_packages(Route::Answer, body);
    ASSERT_EQ(packages.size(), 3u);
    EXPECT_EQ(packages[0].type, Type::Records);
    EXPECT_EQ(strings(packages[0].contract), (std::vector<std::string>{"CME", "ES", "202512", "", "F", "100", "1"}));
    ASSERT_EQ(packages[0].records.size(), 2u);
    EXPECT_EQ(packages[0].records[0].kind, 0);
    EXPECT_EQ(strings(packages[0].records[0].fields), (std::vector<std::string>{"P1", "5", "1.5", "2", "0900"}));
    EXPECT_EQ(packages[0].records[1].kind, 1);
    EXPECT_EQ(packages[1].type, Type::End);  // any format code; "0" then anything
    EXPECT_EQ(packages[2].type, Type::Fault);
}

// A contract field's end is looked for eight bytes at a time: it is cut at its
// separator wherever that falls, and the last field ends at the piece's end.
TEST(FfeedPackages, ContractFieldsAreCutWhereverTheirSeparatorsFall) {
    // First and last field lengths of 0 to 17 move the first and last separators across eight-byte
    // looks. Each contract is tried alone and before a record.
    for (std::size_t first = 0; first < 18; ++first) {
        for (std::size_t last = 0; last < 18; ++last) {
            const std::vector<std::string> fields{std::string(first, 'C'), "ES", "202512", "", "F", "100",
                                                  std::string(last, '1')};
            const std::string contract =
                joined({fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]});
            for (const std::string& detail : {contract, contract + "@" + joined({"P2", "1"})}) {
                std::vector<Cut> packages = read_packages(Route::Push, "lead|PT" + detail);
                ASSERT_EQ(packages.size(), 1u) << first << " " << last;
                EXPECT_EQ(packages[0].type, Type::Records) << first << " " << last;
                EXPECT_EQ(packages[0].contract, fields) << first << " " << last;
            }
        }
    }
}

// The contract is cut from looks at sixteen bytes: its separators and the
// "@" that ends it in the first thirty-two bytes at once, those past them
// looked at on. Contracts of one to nine fields whose separators and end
// fall on every byte around those bounds, alone in the detail or before a
// record, against a plain split.
TEST(FfeedPackages, ContractsAreCutWhereverTheLooksEnd) {
    const std::string separator(korvane::frames::kSplitCode);
    const std::string record = separator + "@" + joined({"P2", "1", "2"});
    for (std::size_t count = 1; count <= 9; ++count) {
        for (std::size_t width = 0; width < 8; ++width) {
            for (std::size_t last = 0; last < 40; ++last) {
                std::vector<std::string> fields;
                std::string contract;
                for (std::size_t i = 0; i < count; ++i) {
                    // Every field but the last has width bytes, and the last has 0 to 39, so the
                    // contract's end and "@" land on each byte around 16 and 32.
                    fields.push_back(std::string(i + 1 == count ? last : width, char('a' + i)));
                    contract += (i ? separator : "") + fields.back();
                }
                for (const std::string& tail :
                     {std::string(), "@" + joined({"P2", "1", "2"}), std::string("@"), record}) {
                    const std::string detail = contract + tail;
                    const std::string name = std::to_string(count) + " " + std::to_string(width) + " " +
                                             std::to_string(last) + " " + std::to_string(tail.size());
                    // Expected is a plain split of everything before the first "@".
                    const std::vector<std::string> expected =
                        strings(korvane::text::split(std::string_view(detail).substr(0, detail.find('@')), separator));
                    std::vector<Cut> packages = read_packages(Route::Push, "x|PT" + detail);
                    ASSERT_EQ(packages.size(), 1u) << name;
                    // Fewer than kContractFields fields make a Fault. Otherwise the first
                    // kContractFields fields form the contract, and any further ones are not part
                    // of it.
                    if (expected.size() < kContractFields) {
                        EXPECT_EQ(packages[0].type, Type::Fault) << name;
                        continue;
                    }
                    ASSERT_EQ(packages[0].type, Type::Records) << name;
                    EXPECT_EQ(packages[0].contract,
                              std::vector<std::string>(expected.begin(), expected.begin() + kContractFields))
                        << name;
                    // Only the two tails longer than one byte carry a record; the bare "@" and the
                    // empty tail carry none.
                    EXPECT_EQ(packages[0].records.size(), tail.size() > 1 ? 1u : 0u) << name;
                }
                // Field 0 and the contract's size, whether or not it is a fault.
                const std::string body = "x|PT" + contract + "@" + joined({"P1", "5"});
                Packages packages(Route::Push, body);
                Package package;
                // A package whose contract is too short still reports its first field and the
                // contract's byte length up to "@".
                ASSERT_TRUE(packages.next(package));
                EXPECT_EQ(package.contract[0], fields[0]);
                EXPECT_EQ(package.contract_size, contract.size());
            }
        }
    }
}

// The lead before the first "|" is looked at sixteen bytes at a time.
TEST(FfeedPackages, LeadsOfEveryLength) {
    const std::string package = "PT" + kContract + "@" + joined({"P1", "5", "1.5", "2", "0900"});
    for (std::size_t lead = 0; lead < 40; ++lead) {
        for (const std::string& rest : {std::string(), "|" + package, "|" + package + "|" + package}) {
            const std::string body = std::string(lead, 'x') + rest;
            // No "|" gives no package. A rest longer than one package and its "|" holds two; for
            // example, with lead 0 and rest "|" + package, the result is 1.
            const std::size_t expected = rest.empty() ? 0 : rest.size() > package.size() + 1 ? 2 : 1;
            std::vector<Cut> packages = read_packages(Route::Push, body);
            ASSERT_EQ(packages.size(), expected) << lead << " " << rest.size();
            for (const Cut& cut : packages) {
                EXPECT_EQ(cut.type, Type::Records) << lead;
                EXPECT_EQ(cut.contract.front(), "CME") << lead;
            }
        }
    }
}

TEST(FfeedPackages, FirstPieceMayBeARecordToo) {
    std::string first = joined({"P5", "ES", "202512", "", "F", "100", "1"});
    std::string body = "x|PT" + first;
    std::vector<Cut> packages = read_packages(Route::Answer, body);
    ASSERT_EQ(packages.size(), 1u);
    ASSERT_EQ(packages[0].records.size(), 1u);
    // The first piece, read as the contract, is also returned as a record because its first field
    // "P5" is a kind code, here kind 4.
    EXPECT_EQ(packages[0].records[0].kind, 4);
    EXPECT_EQ(packages[0].contract.front(), "P5");
}

// A package whose contract cannot be read still tells the kinds of its
// pieces (what an answer's failure stands in for), and nothing of the
// package read before it.
TEST(FfeedPackages, AFaultOfTheContractNamesTheKindsOfItsPieces) {
    struct Case {
        std::string name;
        std::string body;
        std::vector<int> kinds;  // of the last package, a fault
    };
    const std::string first = joined({"P5", "ES", "202512", "", "F", "100", "1"});
    const std::string trade = joined({"P1", "5"}), offer = joined({"P3", "1"});
    for (const Case& c : {
             // P1 is kind 0, P3 kind 2 and P5 kind 4, and "ZZ" gives no record. Each case fails on
             // its last package, and its kinds must match on both routes.
             Case{"records after a short contract",
                  "x|PT" + joined({"CME", "ES"}) + "@" + trade + "@ZZ@" + offer,
                  {0, 2}},
             Case{"a short first piece with a code", "x|PT" + joined({"P5", "x"}) + "@" + trade, {4, 0}},
             Case{"a one-field contract after a record", "x|PT" + first + "|PTCME@" + offer, {2}},
             Case{"no detail after a record", "x|PT" + first + "|PT", {}},
             Case{"a short first piece alone after a record", "x|PT" + first + "|PT" + joined({"P5", "x"}), {4}},
         }) {
        for (Route route : {Route::Answer, Route::Push}) {
            std::vector<Cut> packages = read_packages(route, c.body);
            ASSERT_FALSE(packages.empty()) << c.name;
            ASSERT_EQ(packages.back().type, Type::Fault) << c.name;
            std::vector<int> kinds;
            for (const CutRecord& record : packages.back().records) kinds.push_back(record.kind);
            EXPECT_EQ(kinds, c.kinds) << c.name;
        }
    }
}

TEST(FfeedPackages, PushSkipsOtherFormatsAndEndMarkers) {
    std::string record = kContract + "@" + joined({"P1", "5", "1.5", "2", "0900"});
    // On push the pieces are: a "QT" format, "PT" followed by END, a record, a two-field contract,
    // and an empty piece after the final "|".
    std::string body = "lead|QT" + record + "|PTEND|PT" + record + "|PT" + joined({"CME", "ES"}) + "|";
    std::vector<Cut> packages = read_packages(Route::Push, body);
    ASSERT_EQ(packages.size(), 5u);
    EXPECT_EQ(packages[0].type, Type::Skipped);
    EXPECT_EQ(packages[1].type, Type::Skipped);
    EXPECT_EQ(packages[2].type, Type::Records);
    EXPECT_EQ(packages[3].type, Type::Fault);    // contract piece of two fields
    EXPECT_EQ(packages[4].type, Type::Skipped);  // empty: no "PT" code
}

TEST(FfeedPackages, BodiesWithoutPackages) {
    EXPECT_TRUE(read_packages(Route::Answer, "no separator").empty());
    EXPECT_TRUE(read_packages(Route::Push, "").empty());
    // Only the answer and push routes carry packages, so Other gives none even for a well-formed
    // body.
    EXPECT_TRUE(read_packages(Route::Other, "x|PT0").empty());
}

TEST(FfeedPackages, FormatCodeCountsCharactersNotBytes) {
    // A two-character code of multi-byte characters leaves "0" as the detail: an end mark.
    std::vector<Cut> packages = read_packages(Route::Answer,
                                              "x|\xe4\xb8\xad\xe6\x96\x87"
                                              "0");
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages[0].type, Type::End);
}
