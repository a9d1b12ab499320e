#pragma once
// The foreign feed's record fields. Every tick record starts with values
// taken from its package's contract piece, then carries its kind's values in
// the order the record piece holds them after the kind code (the kinds table
// names each kind's values).
#include <cstddef>
#include <span>

#include "fieldread/fixed_fields.hpp"

namespace korvane::overseasfeed {

// A contract value every tick record starts with: the record's field, the
// contract piece's field it comes from (the FContract attribute of the same
// position), and its type.
struct ContractValue {
    const char* record_name;
    const char* contract_name;
    std::size_t contract_field;
    fieldread::FieldType type;
};

inline constexpr ContractValue kContractValues[] = {
    {"exchage", "exchange", 0, fieldread::FieldType::Text},
    {"symbol", "symbol", 1, fieldread::FieldType::Text},
    {"ym", "ym", 2, fieldread::FieldType::Text},
    {"cp", "cp", 4, fieldread::FieldType::Text},
    {"strike", "strike", 3, fieldread::FieldType::Text},
    {"display_denominator", "display_denominator", 5, fieldread::FieldType::Float},
    {"display_multiply", "display_multiply", 6, fieldread::FieldType::Float},
};
inline constexpr std::size_t kContractValueCount = std::size(kContractValues);

// FContract's fields, in the order of the contract piece.
inline constexpr std::size_t kContractFields = 7;
inline constexpr const char* kContractFieldNames[kContractFields] = {
    "exchange", "symbol", "ym", "strike", "cp", "display_denominator", "display_multiply"};

namespace values {
using enum fieldread::FieldType;

inline constexpr fieldread::FieldSpec kTrade[] = {
    {"total", Int},
    {"lastprice", Float},
    {"lastvolume", Int},
    {"time", Text},
};
inline constexpr fieldread::FieldSpec kBid[] = {
    {"BidDOM1Price", Float}, {"BidDOM1Volume", Int}, {"BidDOM2Price", Float},  {"BidDOM2Volume", Int},
    {"BidDOM3Price", Float}, {"BidDOM3Volume", Int}, {"BidDOM4Price", Float},  {"BidDOM4Volume", Int},
    {"BidDOM5Price", Float}, {"BidDOM5Volume", Int}, {"BidDOM6Price", Float},  {"BidDOM6Volume", Int},
    {"BidDOM7Price", Float}, {"BidDOM7Volume", Int}, {"BidDOM8Price", Float},  {"BidDOM8Volume", Int},
    {"BidDOM9Price", Float}, {"BidDOM9Volume", Int}, {"BidDOM10Price", Float}, {"BidDOM10Volume", Int},
};
inline constexpr fieldread::FieldSpec kOffer[] = {
    {"OfferDOM1Price", Float}, {"OfferDOM1Volume", Int}, {"OfferDOM2Price", Float},  {"OfferDOM2Volume", Int},
    {"OfferDOM3Price", Float}, {"OfferDOM3Volume", Int}, {"OfferDOM4Price", Float},  {"OfferDOM4Volume", Int},
    {"OfferDOM5Price", Float}, {"OfferDOM5Volume", Int}, {"OfferDOM6Price", Float},  {"OfferDOM6Volume", Int},
    {"OfferDOM7Price", Float}, {"OfferDOM7Volume", Int}, {"OfferDOM8Price", Float},  {"OfferDOM8Volume", Int},
    {"OfferDOM9Price", Float}, {"OfferDOM9Volume", Int}, {"OfferDOM10Price", Float}, {"OfferDOM10Volume", Int},
};
inline constexpr fieldread::FieldSpec kImplied[] = {
    {"ImpliedBidPrice", Float},
    {"ImpliedBidVolume", Int},
    {"ImpliedOfferPrice", Float},
    {"ImpliedOfferVolume", Int},
};
inline constexpr fieldread::FieldSpec kHighLow[] = {
    {"High", Float},
    {"Low", Float},
};
inline constexpr fieldread::FieldSpec kOpenClose[] = {
    {"Opening", Float},
    {"Closing", Float},
};
inline constexpr fieldread::FieldSpec kSettle[] = {
    {"CurrStl", Float},
    {"NewStl", Float},
};
}  // namespace values

}  // namespace korvane::overseasfeed
