// korvane.trade.homerecs: the order records that the order session and the
// order codec exchange with users.
#include <vector>

#include "support/records.hpp"

namespace nb = nanobind;
using korvane::bind::Field;
using korvane::bind::make_record;
using korvane::bind::NoneValue;

namespace {

constexpr const char* kEmpty = "";
constexpr long long kZero = 0;
constexpr double kZeroPrice = 0.0;

const std::vector<Field> kOrderObject = {
    {"actno", "str", kEmpty},         {"subactno", "str", kEmpty},     {"productid", "str", kEmpty},
    {"bs", "str", kEmpty},            {"ordertype", "str", kEmpty},    {"price", "float", kZeroPrice},
    {"orderqty", "int", kZero},       {"ordercondition", "str", kEmpty}, {"opencloseflag", "str", kEmpty},
    {"homedesk", "str", "N"},         {"note", "str", kEmpty},
};

const std::vector<Field> kReplaceObject = {
    {"replacetype", "str", kEmpty}, {"orderno", "str", kEmpty},  {"actno", "str", kEmpty},
    {"note", "str", kEmpty},        {"orderqty", "int", kZero},  {"ordertype", "str", kEmpty},
    {"price", "float", kZeroPrice}, {"ordercondition", "str", kEmpty},
};

const std::vector<Field> kOrderResponse = {
    {"issend", "bool", false}, {"errorcode", "str", kEmpty}, {"errormsg", "str", kEmpty},
    {"note", "str", kEmpty},   {"seq", "str", kEmpty},
};

// The state of one order; the codec updates the very object the user holds.
const std::vector<Field> kOrderReply = {
    {"brokerid", "str", kEmpty},       {"investoracno", "str", kEmpty}, {"networkid", "str", kEmpty},
    {"ordertime", "str", kEmpty},      {"orderno", "str", kEmpty},      {"subact", "str", kEmpty},
    {"productkind", "str", kEmpty},    {"productid", "str", kEmpty},    {"bs", "str", kEmpty},
    {"ordertype", "str", kEmpty},      {"price", "float", kZeroPrice},  {"orderqty", "int", kZero},
    {"nomatchqty", "int", kZero},      {"matchqty", "int", kZero},      {"delqty", "int", kZero},
    {"ordercondition", "str", kEmpty}, {"opencloseflag", "str", kEmpty}, {"ae", "str", kEmpty},
    {"odrsrc", "str", kEmpty},         {"odrmedia", "str", kEmpty},     {"order_src", "str", kEmpty},
    {"tradedate", "str", kEmpty},      {"note", "str", kEmpty},         {"op", "str", kEmpty},
    {"aeflag", "str", kEmpty},         {"loginid", "str", kEmpty},      {"mdate", "str", kEmpty},
    {"orderstatus", "str", kEmpty},    {"statuscode", "str", kEmpty},   {"seq", "str", kEmpty},
    {"rawstatus", "str", kEmpty},
};

const std::vector<Field> kMatchReply = {
    {"brokerid", "str", kEmpty},          {"investoracno", "str", kEmpty},
    {"networkid", "str", kEmpty},         {"matchtime", "str", kEmpty},
    {"orderno", "str", kEmpty},           {"subact", "str", kEmpty},
    {"productkind", "str", kEmpty},       {"productid", "str", kEmpty},
    {"bs", "str", kEmpty},                {"matchprice", "float", kZeroPrice},
    {"matchqty", "int", kZero},           {"matchseq", "str", kEmpty},
    {"matchpricefoot1", "float", kZeroPrice}, {"matchpricefoot2", "float", kZeroPrice},
    {"note", "str", kEmpty},              {"mdate", "str", kEmpty},
};

// Answers of the reply and fill queries; `error` may hold an exception object.
const std::vector<Field> kQueryResponse = {
    {"ok", "bool", false},
    {"error", "object", kEmpty},
    {"data", "object", NoneValue{}},
};

}  // namespace

NB_MODULE(homerecs, m) {
    make_record(m, "DOrderObject", kOrderObject);
    make_record(m, "DReplaceObject", kReplaceObject);
    make_record(m, "DOrderResponse", kOrderResponse);
    make_record(m, "DOrderReply", kOrderReply);
    make_record(m, "DMatchReply", kMatchReply);
    make_record(m, "DQueryReplyResponse", kQueryResponse);
    make_record(m, "DQueryMatchResponse", kQueryResponse);
}
