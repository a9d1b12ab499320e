// Product tables (reloaded at each login, shared by every facade) and the
// contract look-ups of one domestic or foreign product.
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "http/url.hpp"
#include "korvane/facade.hpp"
#include "runtime/json_values.hpp"
#include "runtime/names.hpp"
#include "runtime/pyops.hpp"
#include "session/operation.hpp"

namespace korvane::bind::facade {

namespace {

constexpr const char* kNotLoggedIn = "尚未登入";
constexpr const char* kNoForeign = "尚未登入或未有外期權限";
constexpr const char* kBadSymbol = "請輸入正確商品代碼";
constexpr const char* kBadType = "請輸入正確類別";

// A query value, percent-encoded from its text form.
std::string query_value(nb::handle value) { return korvane::http::percent_encode(text_of(value)); }

// The first account of the login; an error with empty text when there is none.
Owned first_account(nb::handle self) {
    Owned accounts = attribute<"accounts">(attribute<"_usersettings">(self));
    for (Owned actno : items_of(accounts)) return item_of(accounts, actno);
    PyErr_SetNone(PyExc_LookupError);
    throw nb::python_error();
}

std::string account_query(nb::handle self) {
    Owned first = first_account(self);
    return "brokerid=" + query_value(attribute<"company">(first)) + "&actno=" + query_value(attribute<"actno">(first));
}

Owned post(nb::handle self, const std::string& route) {
    return call_method<"post">(attribute<"webcaller">(self), nb::str(route.c_str(), route.size()), interned<"">());
}

nb::object parse_json(nb::handle answer) { return json_loads(attribute<"text">(attribute<"data">(answer))); }

// One table of the product load: where it is asked, what each row becomes,
// which holder keeps it and what a row's key is.
struct ProductTable {
    const char* log_prefix;
    const char* record;
    const char* holder;
    nb::object (*route)(nb::handle self);
    Owned (*key)(nb::handle record);
};

// A record is the program's code where it replaced the record class: its
// fields are read, and its key's hash and == run, through run_or_park.
const ProductTable kProductTables[] = {
    {"_ini_products k56 -Exception ", "HomeInstrument", "HomeInstruments",
     [](nb::handle) -> nb::object { return nb::str("/K56"); },
     [](nb::handle record) -> Owned { return attribute(record, interned<"kind_id">()); }},
    {"_ini_products symboldata -Exception ", "ForeignProduct", "ForeignProducts",
     [](nb::handle self) -> nb::object {
         std::string route = "/symboldata?" + account_query(self);
         return nb::str(route.c_str(), route.size());
     },
     [](nb::handle record) -> Owned {
         Owned exchange = attribute(record, interned<"exchange">());
         Owned symbol = attribute(record, interned<"symbol">());
         nb::handle bar = interned<"|">();
         Owned joined = parked([&] { return PyNumber_Add(exchange.ptr(), bar.ptr()); });
         return parked([&] { return PyNumber_Add(joined.ptr(), symbol.ptr()); });
     }},
    {"_ini_products exchange -Exception ", "EXCHANGE", "EXCHANGES",
     [](nb::handle) -> nb::object { return nb::str("/exchange"); },
     [](nb::handle record) -> Owned { return attribute(record, interned<"exchange">()); }},
};

// The new table is built whole before it replaces the old one, so a failed
// reload keeps the previous table.
void load_table(nb::handle self, const ProductTable& table) {
    CaughtFailure caught;
    try {
        Owned answer = call_method<"post">(attribute<"webcaller">(self), table.route(self), interned<"">());
        if (!truthy(attribute<"ok">(answer))) return;
        nb::object rows = parse_json(answer);
        Owned make = names[table.record];
        nb::dict loaded;
        for (nb::handle row : rows) {
            Owned record = call_or_park(make, row);
            set_item(loaded, table.key(record), record);
        }
        set_attribute(Owned(names[table.holder]), interned(table.holder), loaded);
        return;
    } catch (...) {
        caught = caught_failure(Catching::LikeExceptException);
    }
    nb::object failure = caught.exception();
    // Told outside the catch block, as the sessions report.
    Owned text = plus(table.log_prefix, str_or_park(failure));
    call_method<"log">(attribute<"logger">(self), text);
    session::report(self, text);
}

void ini_products(nb::handle self) {
    for (const ProductTable& table : kProductTables) load_table(self, table);
}

// The getters are called on every look-up a user makes: their names are made once.
bool logged_in(nb::handle self) { return truthy(attribute<"login_status_flag">(self)); }

bool foreign_allowed(nb::handle self) {
    if (!logged_in(self)) return false;
    Owned settings = attribute<"_usersettings">(self);
    return truthy(attribute<"auth_ftrade">(settings)) || truthy(attribute<"auth_overseasfeed">(settings));
}

// The registry `Holder` (a module global) and its class-level table of the
// same name, handed to the caller.
template <NameText Holder>
nb::object table_of() {
    return attribute<Holder>(Owned(names.get<Holder>())).object();
}

nb::object get_domestic_products(nb::handle self) {
    return logged_in(self) ? table_of<"HomeInstruments">() : nb::none();
}

nb::object get_foreign_products(nb::handle self) {
    return foreign_allowed(self) ? table_of<"ForeignProducts">() : nb::none();
}

nb::object get_exchanges(nb::handle self) { return foreign_allowed(self) ? table_of<"EXCHANGES">() : nb::none(); }

// The contract look-ups: a failure is logged, then handed to on_error, and
// becomes the reply's error.
const session::Operation kDomesticLookup{
    .stem = "get_domestic_contracts", .reply = "HomeSeriesResponse", .report_failure_first = false};
const session::Operation kForeignLookup{
    .stem = "get_foreign_contracts", .reply = "OverseasSeriesResponse", .report_failure_first = false};

Owned refused(const session::Operation& op, const char* text) {
    return session::reply(names, op, false, nb::str(text));
}

// One contract look-up after its checks: the request, then the records of
// its rows or the web client's refusal.
Owned fetch_series(nb::handle self, const session::Operation& op, const char* record, const char* count_label,
                   const std::string& route) {
    Owned answer = post(self, route);
    std::string stem = op.stem;
    if (truthy(attribute<"ok">(answer))) {
        nb::list series;
        Owned make = names[record];
        for (nb::handle row : parse_json(answer)) series.append(call_or_park(make, row));
        session::log(self, stem + " -" + count_label + " " + std::to_string(nb::len(series)));
        return session::reply(names, op, true, nb::str(""), series);
    }
    Owned message = attribute<"errormessage">(answer);
    session::log(self, plus((stem + " -Exception ").c_str(), str_or_park(message)));
    return session::reply(names, op, false, message);
}

nb::object get_domestic_contracts(nb::handle self, nb::handle symbol, nb::handle type) {
    const session::Operation& op = kDomesticLookup;
    return session::run(self, names, op, [&]() -> Owned {
        if (!logged_in(self)) return refused(op, kNotLoggedIn);
        session::log(self, plus("get_domestic_contracts -symbol ", str_or_park(symbol)));
        if (length_of(symbol) < 3) return refused(op, kBadSymbol);
        std::string route;
        if (equals(type, nb::str("F"))) route = "/K54MF?kind_id=";
        else if (equals(type, nb::str("O"))) route = "/K54M?kind_id=";
        else return refused(op, kBadType);
        if (!PyUnicode_Check(symbol.ptr())) {
            PyErr_Format(PyExc_TypeError, "can only concatenate str (not \"%s\") to str",
                         Py_TYPE(symbol.ptr())->tp_name);
            throw nb::python_error();
        }
        return fetch_series(self, op, "HomeSeries", "HomeSeriesResponse", route + query_value(symbol));
    });
}

nb::object get_foreign_contracts(nb::handle self, nb::handle exchange, nb::handle symbol, nb::handle type) {
    const session::Operation& op = kForeignLookup;
    return session::run(self, names, op, [&]() -> Owned {
        if (!foreign_allowed(self)) return refused(op, kNoForeign);
        session::log(self, "get_foreign_contracts -exchange " + text_of(exchange) + " symbol " + text_of(symbol) +
                               " type " + text_of(type));
        std::string route = "/tickerlisting?" + account_query(self) + "&exchange=" + query_value(exchange) +
                            "&symbol=" + query_value(symbol) + "&type=" + query_value(type);
        return fetch_series(self, op, "OverseasSeries", "TickerlistingResponse", route);
    });
}
}  // namespace

void define_product_operations(nb::object& cls) {
    auto def = [&](const char* name, auto&& f, auto... extra) {
        cls.attr(interned(name)) = nb::cpp_function(f, nb::name(name), nb::is_method(), nb::scope(cls), extra...);
    };
    def("_ini_products", &ini_products);
    def("get_domestic_products", &get_domestic_products);
    def("get_foreign_products", &get_foreign_products);
    def("get_exchanges", &get_exchanges);
    def("get_domestic_contracts", &get_domestic_contracts, nb::arg("symbol").none(), nb::arg("type").none());
    def("get_foreign_contracts", &get_foreign_contracts, nb::arg("exchange").none(), nb::arg("symbol").none(),
        nb::arg("type").none());
}

}  // namespace korvane::bind::facade
