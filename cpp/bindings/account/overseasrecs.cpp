// korvane.account.overseasrecs: records of the foreign account answers
// (margin, open positions, positions) and their replies.
#include <string>

#include <nanobind/nanobind.h>

#include "runtime/module_setup.hpp"
#include "records/row_records.hpp"
#include "runtime/method.hpp"
#include "runtime/imports.hpp"

namespace nb = nanobind;
using namespace korvane::bind;

namespace {

// The margin record has 40 fields, each listed with its reader. total_count and current_count are
// CommonInt. web_code, web_serial, currency, marking_time, company_type, account, group and trader
// stay text, and every other field is CommonFloat. Unlike the other two records, it names its
// account field account rather than client_account.
const RowRecord kMargin{"FMargin",
                        "外期保證金物件",
                        RowInput::ExactDict,
                        {
                            {"total_count", Read::CommonInt},
                            {"current_count", Read::CommonInt},
                            {"web_code", Read::Text},
                            {"web_serial", Read::Text},
                            {"currency", Read::Text},
                            {"previous_day_balance", Read::CommonFloat},
                            {"commission", Read::CommonFloat},
                            {"exchange_rate", Read::CommonFloat},
                            {"futures_tax", Read::CommonFloat},
                            {"deposit_withdrawal_amount", Read::CommonFloat},
                            {"close_pnl", Read::CommonFloat},
                            {"unrealized_pnl", Read::CommonFloat},
                            {"buy_option_market_value", Read::CommonFloat},
                            {"sell_option_market_value", Read::CommonFloat},
                            {"order_withholding_premium", Read::CommonFloat},
                            {"today_premium_income_expense", Read::CommonFloat},
                            {"net_value", Read::CommonFloat},
                            {"original_margin", Read::CommonFloat},
                            {"maintenance_margin", Read::CommonFloat},
                            {"available_balance", Read::CommonFloat},
                            {"order_available_margin", Read::CommonFloat},
                            {"today_order_margin", Read::CommonFloat},
                            {"performance_pnl", Read::CommonFloat},
                            {"variable_premium", Read::CommonFloat},
                            {"marking_time", Read::Text},
                            {"additional_payment", Read::CommonFloat},
                            {"yesterday_unrealized_pnl", Read::CommonFloat},
                            {"today_intraday_unrealized_pnl", Read::CommonFloat},
                            {"sell_vertical_spread_market_value", Read::CommonFloat},
                            {"strike_payment", Read::CommonFloat},
                            {"today_balance", Read::CommonFloat},
                            {"account_total_market_value", Read::CommonFloat},
                            {"full_original_margin", Read::CommonFloat},
                            {"total_market_value_risk", Read::CommonFloat},
                            {"risk_coefficient", Read::CommonFloat},
                            {"maintenance_rate", Read::CommonFloat},
                            {"company_type", Read::Text},
                            {"account", Read::Text},
                            {"group", Read::Text},
                            {"trader", Read::Text},
                        }};

// The open-position record has 30 fields. The contract fields carry a _1 suffix; company_type,
// client_account, exchange, broker_code, group, trader, abbreviation and the two pricebase fields
// do not. Besides the two counts, open_interest_1 is its only CommonInt. product_year_month_1 and
// the side and option codes stay text, while prices, margins, pnl and fee amounts are CommonFloat.
const RowRecord kUnliquidation{"FUnliquidation",
                               "外期未平倉物件",
                               RowInput::ExactDict,
                               {
                                   {"total_count", Read::CommonInt},
                                   {"current_count", Read::CommonInt},
                                   {"company_type", Read::Text},
                                   {"client_account", Read::Text},
                                   {"exchange", Read::Text},
                                   {"buy_sell_type_1", Read::Text},
                                   {"trade_type_1", Read::Text},
                                   {"product_code_1", Read::Text},
                                   {"product_year_month_1", Read::Text},
                                   {"strike_price_1", Read::CommonFloat},
                                   {"buy_sell_option_1", Read::Text},
                                   {"open_interest_1", Read::CommonInt},
                                   {"settlement_price_1", Read::CommonFloat},
                                   {"spot_price_1", Read::CommonFloat},
                                   {"unrealized_pnl_1", Read::CommonFloat},
                                   {"initial_margin_1", Read::CommonFloat},
                                   {"maintenance_margin_1", Read::CommonFloat},
                                   {"currency_1", Read::Text},
                                   {"deal_price_1", Read::CommonFloat},
                                   {"broker_code", Read::Text},
                                   {"unrealized_pnl_ntd_1", Read::CommonFloat},
                                   {"commission_1", Read::CommonFloat},
                                   {"business_tax_1", Read::CommonFloat},
                                   {"net_open_interest_pnl_1", Read::CommonFloat},
                                   {"net_open_interest_pnl_ntd_1", Read::CommonFloat},
                                   {"group", Read::Text},
                                   {"trader", Read::Text},
                                   {"abbreviation", Read::Text},
                                   {"backend_pricebase", Read::Text},
                                   {"display_pricebase", Read::Text},
                               }};

// The position record has 31 fields. Eleven are CommonInt: the two counts, net_buy, net_sell, the
// buyer and seller position, transaction and order counts, and close_volume. strike_price,
// average_deal_price, instant_price, unrealized_pnl and close_pnl are CommonFloat, and the other
// fifteen, delivery_date and product_year_month among them, stay text.
const RowRecord kPosition{"FPosition",
                          "外期即時部位物件",
                          RowInput::ExactDict,
                          {
                              {"total_count", Read::CommonInt},
                              {"current_count", Read::CommonInt},
                              {"web_code", Read::Text},
                              {"web_serial", Read::Text},
                              {"company_type", Read::Text},
                              {"client_account", Read::Text},
                              {"exchange", Read::Text},
                              {"trade_type", Read::Text},
                              {"product_code", Read::Text},
                              {"product_year_month", Read::Text},
                              {"strike_price", Read::CommonFloat},
                              {"buy_sell_option", Read::Text},
                              {"net_buy", Read::CommonInt},
                              {"net_sell", Read::CommonInt},
                              {"buyer_position", Read::CommonInt},
                              {"seller_position", Read::CommonInt},
                              {"buyer_transaction", Read::CommonInt},
                              {"seller_transaction", Read::CommonInt},
                              {"buyer_order", Read::CommonInt},
                              {"seller_order", Read::CommonInt},
                              {"delivery_date", Read::Text},
                              {"currency", Read::Text},
                              {"average_deal_price", Read::CommonFloat},
                              {"instant_price", Read::CommonFloat},
                              {"unrealized_pnl", Read::CommonFloat},
                              {"close_volume", Read::CommonInt},
                              {"close_pnl", Read::CommonFloat},
                              {"group", Read::Text},
                              {"trader", Read::Text},
                              {"abbreviation", Read::Text},
                              {"price_base", Read::Text},
                          }};

// Row records carry " <title>" as help text; replies the indented form.
std::string row_doc(const RowRecord& record) { return std::string(" ") + record.title; }

}  // namespace

// Makes three row classes, each followed at once by its reply class, after the names those classes
// use are imported.
NB_MODULE(overseasrecs, m) {
    // dataclass and List are placed in the module namespace before any class is made; reply type
    // texts such as "List[FUnliquidation]" name List.
    korvane::bind::import_names(m, "dataclasses", {"dataclass"});
    korvane::bind::import_names(m, "typing", {"List"});
    // korvane.core.common's public names are brought in as well, before the first row class.
    korvane::bind::import_public(m, "korvane.core.common");

    // Each row class gets row_doc's help, its title after one space, e.g. " 外期保證金物件" for FMargin.
    make_row_class(m, kMargin, row_doc(kMargin));
    // The reply's help is its indented title, and its data type text names the row class made just
    // before it. For margin that text is the bare "FMargin", while the other two replies use
    // List[...].
    make_reply_class(m, "FMarginResponse", indented("保證金查詢回覆物件"), "FMargin");
    make_row_class(m, kUnliquidation, row_doc(kUnliquidation));
    // The type text "List[FUnliquidation]" names the row class made on the line above.
    make_reply_class(m, "FUnliquidationResponse", indented("未平倉查詢回覆物件"), "List[FUnliquidation]");
    make_row_class(m, kPosition, row_doc(kPosition));
    // The position reply follows FPosition, the row class its "List[FPosition]" type text names.
    make_reply_class(m, "FPositionResponse", indented("即時部位查詢回覆物件"), "List[FPosition]");
    // finish_module runs only after all six classes exist.
    korvane::bind::finish_module(m);
}
