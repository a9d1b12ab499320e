#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "convert/product.hpp"
#include "convert/shift.hpp"

using namespace korvane::convert;

struct KindCase {
    std::string id;
    std::string kind;
};

class ProductKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(ProductKind, Classifies) { EXPECT_EQ(product_kind(GetParam().id), GetParam().kind); }

INSTANTIATE_TEST_SUITE_P(Ids, ProductKind,
                         ::testing::Values(KindCase{"TXFG5", "1"}, KindCase{"NY1G5", "1"}, KindCase{"MXFGX5", "1"},
                                           KindCase{"txfg5", "1"}, KindCase{"TXO21000G5", "2"},
                                           KindCase{"TXO21000S5", "2"}, KindCase{"CDO18.5A6", "2"},
                                           KindCase{"TXO21000Z5", "1"}, KindCase{"TXO2100.G5", "1"},
                                           KindCase{"TXF", "1"}, KindCase{"IX0001", "1"},
                                           KindCase{" TXO21000G5 ", "2"}));

TEST(ProductKind, EmptyIdIsRefused) {
    EXPECT_THROW(product_kind(""), std::invalid_argument);
    EXPECT_THROW(product_kind("   "), std::invalid_argument);
}

struct ContractCase {
    std::string product, month, call_put;
    double strike;
    std::string kind, id;
};

class ProductId : public ::testing::TestWithParam<ContractCase> {};

TEST_P(ProductId, Builds) {
    const auto& c = GetParam();
    const auto [kind, id] = product_id(c.product, c.month, c.call_put, c.strike);
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(product_kind(id), kind);  // the two rules agree
}

INSTANTIATE_TEST_SUITE_P(Contracts, ProductId,
                         ::testing::Values(ContractCase{"NY1", "202507", "", 0.0, "1", "NY1G5"},
                                           ContractCase{"TXF", "202601", "", 0.0, "1", "TXFA6"},
                                           ContractCase{"TXF", "202512", "", 123.0, "1", "TXFL5"},
                                           ContractCase{"TXO", "202507", "C", 21000.0, "2", "TXO21000G5"},
                                           ContractCase{"TXO", "202507", "p", 21000.0, "2", "TXO21000S5"},
                                           ContractCase{"TXO", "202512", "P", 100000.0, "2", "TXO100000X5"},
                                           ContractCase{"CDO", "202601", "C", 18.5, "2", "CDO18.5A6"},
                                           ContractCase{" NY1 ", " 202507 ", " ", 0.0, "1", "NY1G5"}));

struct BadContract {
    std::string product, month, call_put;
    double strike;
};

class ProductIdRefuses : public ::testing::TestWithParam<BadContract> {};

TEST_P(ProductIdRefuses, Throws) {
    const auto& c = GetParam();
    EXPECT_THROW(product_id(c.product, c.month, c.call_put, c.strike), std::invalid_argument);
}

INSTANTIATE_TEST_SUITE_P(Malformed, ProductIdRefuses,
                         ::testing::Values(BadContract{"", "202507", "", 0.0}, BadContract{"TXF", "2025-7", "", 0.0},
                                           BadContract{"TXF", "202513", "", 0.0}, BadContract{"TXF", "202500", "", 0.0},
                                           BadContract{"TXF", "20257", "", 0.0},
                                           BadContract{"TXO", "202507", "X", 100.0},
                                           BadContract{"TXO", "202507", "CP", 100.0},
                                           BadContract{"TXO", "202507", "C", 0.0},
                                           BadContract{"TXO", "202507", "C", -5.0},
                                           BadContract{"TXO", "202507", "C", std::numeric_limits<double>::quiet_NaN()},
                                           BadContract{"TXO", "202507", "C", 1e300}));

struct SymbolCase {
    std::string exchange, symbol;
    bool valid;
};

class CheckSymbol : public ::testing::TestWithParam<SymbolCase> {};

TEST_P(CheckSymbol, Decides) { EXPECT_EQ(is_valid_symbol(GetParam().exchange, GetParam().symbol), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(
    Pairs, CheckSymbol,
    ::testing::Values(SymbolCase{"CME", "ES", true}, SymbolCase{"CME", "6E", true}, SymbolCase{"SGX", "CN.A-1_X", true},
                      SymbolCase{"", "ES", false}, SymbolCase{"CME", "", false}, SymbolCase{"CME", "ES\x01", false},
                      SymbolCase{"CME", "E|S", false}, SymbolCase{"CME", "E@S", false}, SymbolCase{"CM E", "ES", false},
                      SymbolCase{"CME", "ABCDEFGHIJKLMNOPQ", false}, SymbolCase{"CME", "台指", false}));

TEST(Shift, RestoresWhatTheSenderRotatedAndKeepsHeaderAndTail) {
    std::string frame = "HEADER";
    for (int b = 0; b < 256; ++b) frame += static_cast<char>(b);
    frame += '\x04';
    const std::string sent = shift_body_left(6, frame);
    EXPECT_EQ(sent.substr(0, 6), "HEADER");
    EXPECT_EQ(sent.back(), '\x04');
    EXPECT_NE(sent, frame);
    EXPECT_EQ(static_cast<unsigned char>(sent[6 + 0x81]), 0x03);  // 1000'0001 -> 0000'0011
    EXPECT_EQ(shift_body_right(6, sent), frame);
}

TEST(Shift, ShortFrames) {
    EXPECT_EQ(shift_body_right(6, "HEADER"), "HEADER");
    EXPECT_EQ(shift_body_right(6, "HEADER\x04"), "HEADER\x04");
    EXPECT_THROW(shift_body_right(6, "HEAD"), std::invalid_argument);
}
