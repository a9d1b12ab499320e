// korvane.account.homerecs: records of the domestic account answers (margin,
// positions, open positions) and the replies of the account service.
#include <string_view>

#include <nanobind/nanobind.h>

#include "records/common_readers.hpp"
#include "runtime/module_setup.hpp"
#include "runtime/names.hpp"
#include "runtime/pyops.hpp"
#include "records/row_records.hpp"
#include "runtime/method.hpp"
#include "runtime/imports.hpp"

namespace nb = nanobind;
using namespace korvane::bind;
using korvane::bind::interned;

namespace {

// Mapping rows accepted as any mapping and read with the common int and float readers. Field order
// here is the record's field order; twdinirate is kept as text while its neighbours are numbers.
const RowRecord kMargin{"DMargin",
                        "內期保證金物件",
                        RowInput::AnyMapping,
                        {
                            {"total_count", Read::CommonInt},
                            {"current_count", Read::CommonInt},
                            {"network_id", Read::Text},
                            {"company", Read::Text},
                            {"actno", Read::Text},
                            {"account_date", Read::Text},
                            {"currency", Read::Text},
                            {"exrate", Read::CommonFloat},
                            {"lctdab", Read::CommonFloat},
                            {"ltdab", Read::CommonFloat},
                            {"dwamt", Read::CommonFloat},
                            {"osprtlos", Read::CommonFloat},
                            {"prtlos", Read::CommonFloat},
                            {"optosprtlos", Read::CommonFloat},
                            {"optprtlos", Read::CommonFloat},
                            {"tpremium", Read::CommonFloat},
                            {"orignfee", Read::CommonFloat},
                            {"ctaxamt", Read::CommonFloat},
                            {"ordpremium", Read::CommonFloat},
                            {"ctdab", Read::CommonFloat},
                            {"ordiamt", Read::CommonFloat},
                            {"iamt", Read::CommonFloat},
                            {"mamt", Read::CommonFloat},
                            {"ordcexcess", Read::CommonFloat},
                            {"bpremium", Read::CommonFloat},
                            {"spremium", Read::CommonFloat},
                            {"optequity", Read::CommonFloat},
                            {"inirate", Read::CommonFloat},
                            {"matrate", Read::CommonFloat},
                            {"liquidation_ratio", Read::CommonFloat},
                            {"twdoptequity", Read::CommonFloat},
                            {"twdinirate", Read::Text},
                            {"twdordexcess", Read::CommonFloat},
                            {"securities_payment_amount", Read::CommonFloat},
                            {"tmp1prices", Read::CommonFloat},
                            {"optrate", Read::CommonFloat},
                            {"update_date", Read::Text},
                            {"update_time", Read::Text},
                            {"securities_valuation", Read::Text},
                            {"excerciseprice", Read::CommonFloat},
                            {"transaction_total_quota", Read::CommonFloat},
                            {"excess_margin", Read::CommonFloat},
                            {"data_source_type", Read::Text},
                            {"night_session_closing_ctdab", Read::CommonFloat},
                            {"night_session_optrate", Read::CommonFloat},
                            {"night_session_optequity", Read::CommonFloat},
                            {"night_session_iamt", Read::CommonFloat},
                            {"night_session_mamt", Read::CommonFloat},
                        }};

// Converted with int() and float(); the product kind and contract id are
// formed from the record's own product, month, call/put mark and strike.
const RowRecord kPosition{"DPosition",
                          "內期即時部位物件",
                          RowInput::ExactDict,
                          {
                              {"total_count", Read::HostInt},
                              {"current_count", Read::HostInt},
                              {"network_id", Read::Text},
                              {"company", Read::Text},
                              {"actno", Read::Text},
                              {"currency", Read::Text},
                              {"product", Read::Text},
                              {"month", Read::Text},
                              {"call_put", Read::Text},
                              {"strike_price", Read::HostFloat},
                              {"ot_qty_b", Read::HostInt},
                              {"ot_qty_s", Read::HostInt},
                              {"noworder_qty_b", Read::HostInt},
                              {"noworder_qty_s", Read::HostInt},
                              {"nowmatch_qty_b", Read::HostInt},
                              {"nowmatch_qty_s", Read::HostInt},
                              {"today_close_position", Read::HostInt},
                              {"current_buy_open_position", Read::HostInt},
                              {"current_sell_open_position", Read::HostInt},
                              {"combined_buy_balance", Read::HostFloat},
                              {"combined_sell_balance", Read::HostFloat},
                              {"open_buy_position_average_cost", Read::HostFloat},
                              {"open_sell_position_average_cost", Read::HostFloat},
                              {"buyer_IAMT", Read::HostFloat},
                              {"seller_IAMT", Read::HostFloat},
                              {"buyer_MAMT", Read::HostFloat},
                              {"seller_MAMT", Read::HostFloat},
                              {"product_base_number", Read::HostInt},
                              {"reference_realPrice", Read::HostFloat},
                              {"close_position_pnl", Read::HostFloat},
                              {"product_name", Read::Text},
                              {"buy_spread_points", Read::HostFloat},
                              {"sell_spread_points", Read::HostFloat},
                              {"floating_pnl", Read::HostFloat},
                              {"data_source_type", Read::Text},
                              {"productkind", Read::Derived},
                              {"productid", Read::Derived},
                          }};

// Unlike DPosition, the leg strike prices are kept as text and productid comes straight from the
// row instead of being derived.
const RowRecord kUnliquidation{"DUnliquidation",
                               "內期未平倉物件",
                               RowInput::AnyMapping,
                               {
                                   {"total_count", Read::CommonInt},
                                   {"current_count", Read::CommonInt},
                                   {"network_id", Read::Text},
                                   {"company", Read::Text},
                                   {"actno", Read::Text},
                                   {"productid", Read::Text},
                                   {"bs", Read::Text},
                                   {"totalotqty", Read::CommonInt},
                                   {"avgmatchprice", Read::CommonFloat},
                                   {"realprice", Read::CommonFloat},
                                   {"reftotalpl", Read::CommonFloat},
                                   {"ctaxamt", Read::CommonFloat},
                                   {"commission_fee", Read::CommonFloat},
                                   {"net_profit_loss", Read::CommonFloat},
                                   {"leg1_product_category", Read::Text},
                                   {"leg1_product_date", Read::Text},
                                   {"leg1_strike_price", Read::Text},
                                   {"leg1_call_put", Read::Text},
                                   {"leg1_buy_sell", Read::Text},
                                   {"leg1_average_price", Read::CommonFloat},
                                   {"leg2_product_category", Read::Text},
                                   {"leg2_product_date", Read::Text},
                                   {"leg2_strike_price", Read::Text},
                                   {"leg2_call_put", Read::Text},
                                   {"leg2_buy_sell", Read::Text},
                                   {"leg2_average_price", Read::CommonFloat},
                                   {"product_name", Read::Text},
                                   {"leg1_productid", Read::Text},
                                   {"leg2_productid", Read::Text},
                                   {"multiname", Read::Text},
                                   {"data_source_type", Read::Text},
                               }};

// The field `name` of the position record, by position.
std::size_t position_field(const char* name) {
    // Called only with names listed in kPosition. The scan returns the first match's index, which
    // is the slot index in the record's value cache.
    std::size_t i = 0;
    while (std::string_view(kPosition.fields[i].name) != name) ++i;
    return i;
}

// kind, id = Common.get_productid(product, "", month, "", call_put, "", strike_price, "", "", "")
// While the module's Common answers with korvane's own, it is read here from
// the values just set, with nothing called through Python. A replaced one,
// and the record of a subclass, are the program's code: read, called and
// written through run_or_park.
void set_contract(nb::handle self, nb::handle module) {
    // Looked up on every record. Replacing the module's Common, or its get_productid, therefore
    // takes effect for the next record built.
    Owned get_productid = attribute(attribute(module, interned<"Common">()), interned<"get_productid">());
    // An identity test against the native function: only korvane's own `get_productid` takes the
    // fast path.
    if (get_productid.ptr() == korvane::bind::common_readers().get_productid) {
        // The indices are computed once, on first use; they stay valid because kPosition is
        // constant.
        static const std::size_t product = position_field("product"), month = position_field("month"),
                                 call_put = position_field("call_put"), strike = position_field("strike_price"),
                                 kind = position_field("productkind"), id = position_field("productid");
        // Reads the record's value slots directly; product, month, call_put and strike_price have
        // already been set from the row.
        PyObject** values = korvane::bind::native::cache_of(korvane::bind::native::as_record(self.ptr()));
        auto [kind_text, id_text] =
            korvane::bind::contract_id(values[product], values[month], values[call_put], values[strike]);
        // `release` hands the new string's reference to the slot, so the record holds the only
        // reference.
        values[id] = nb::str(id_text.data(), id_text.size()).release().ptr();
        values[kind] = nb::str(kind_text.data(), kind_text.size()).release().ptr();
        return;
    }
    // Fallback path: call the replaced function with the same ten arguments as in the line above,
    // read through attributes so that subclass properties apply.
    nb::str empty("");
    Owned result = call_or_park(get_productid, attribute(self, interned<"product">()), empty,
                                attribute(self, interned<"month">()), empty, attribute(self, interned<"call_put">()),
                                empty, attribute(self, interned<"strike_price">()), empty, empty, empty);
    // Accepts any sequence or iterable; anything else raises a TypeError carrying this message.
    Owned items = parked([&] { return PySequence_Fast(result.ptr(), "cannot unpack the product kind and id"); });
    Py_ssize_t count = PySequence_Fast_GET_SIZE(items.ptr());
    // A result of three values, or of one, is a ValueError naming the count it got.
    if (count != 2) {
        throw nb::value_error(("expected 2 values (product kind, contract id), got " + std::to_string(count)).c_str());
    }
    // Held: a write may change the list they came in.
    Owned kind = nb::borrow(PySequence_Fast_GET_ITEM(items.ptr(), 0));
    Owned id = nb::borrow(PySequence_Fast_GET_ITEM(items.ptr(), 1));
    // The id is written before the kind. Each write may run subclass code, which is why both
    // values are held first.
    set_attribute(self, interned<"productid">(), id);
    set_attribute(self, interned<"productkind">(), kind);
}

}  // namespace

// Each record class is made before the reply class that names it as its data type.
NB_MODULE(homerecs, m) {
    m.doc() = "內期帳務物件";
    // `set_contract` looks up Common as an attribute of the module it is given.
    korvane::bind::import_public(m, "korvane.core.common");
    korvane::bind::import_names(m, "dataclasses", {"dataclass"});
    korvane::bind::import_names(m, "typing", {"List"});

    make_row_class(m, kMargin, indented(kMargin.title));
    make_reply_class(m, "DMarginResponse", indented("保證金查詢回覆物件"), "DMargin");
    // DPosition alone gets a hook that fills productkind and productid once the read fields are
    // set.
    make_row_class(m, kPosition, indented(kPosition.title), set_contract);
    make_reply_class(m, "DPositionResponse", indented("即時部位查詢回覆物件"), "List[DPosition]");
    make_row_class(m, kUnliquidation, indented(kUnliquidation.title));
    make_reply_class(m, "DUnliquidationResponse", indented("未平倉查詢回覆物件"), "List[DUnliquidation]");
    // "Response" has no data type, only ok and error, as the combine and net applications return
    // it.
    make_reply_class(m, "Response", indented("回覆物件"), nullptr);
    korvane::bind::finish_module(m);
}
