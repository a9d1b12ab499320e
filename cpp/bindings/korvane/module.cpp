// korvane.korvane: the facade. One Korvane logs in, holds the seven sessions,
// forwards their errors to the user and looks up products and contracts.
// Its parts are listed in facade.hpp.
#include <nanobind/nanobind.h>

#include "korvane/facade.hpp"
#include "runtime/imports.hpp"
#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"
#include "records/native_record.hpp"

namespace nb = nanobind;
using namespace korvane::bind;

namespace {

// Fills the module namespace that facade::names reads by name at call time: WebCaller, Error,
// __version__, the session classes and the rest. import_names takes only the listed names from a
// module.
void import_modules(nb::module_& m) {
    import_public(m, {"korvane.core.tcpclient", "korvane.core.tcpspec", "korvane.core.logger", "korvane.core.sign",
                      "korvane.account.homeledger", "korvane.account.overseasledger"});
    import_names(m, "korvane.quote.homefeed", {"HomeFeed"});
    import_names(m, "korvane.quote.overseasfeed", {"OverseasFeed"});
    import_names(m, "korvane.quote.equityfeed", {"EquityFeed"});
    import_names(m, "korvane.quote.overseasrecs", {"FTickDataTrade"});
    import_names(m, "korvane.quote.homerecs", {"DTickDataTrade"});
    import_public(m, {"korvane.trade.homedesk", "korvane.trade.ftrade", "korvane.product.homeinstrument",
                      "korvane.product.homeseries", "korvane.product.foreignproduct", "korvane.product.exchange",
                      "korvane.product.overseasseries"});
    // Read by login for the request body's Version and for the newer-version check in
    // version_answer.
    import_names(m, "korvane", {"__version__"});
    import_names(m, "typing", {"List"});
    // Named here rather than left to arrive through the sessions' own imports.
    import_names(m, "korvane.core.webcaller", {"WebCaller"});
    // Login's refusals read their texts from this class (MSG001, MSG002, MSG008).
    import_names(m, "korvane.core.error", {"Error"});
}

// What login_response fills by keyword: ok, and error as text.
constexpr native::FieldDef kLoginReply[] = {{"ok", native::Type::Bool}, {"error", native::Type::Text}};
// The two contract replies share this one field list; data holds the list of series.
constexpr native::FieldDef kSeriesReply[] = {
    {"ok", native::Type::Bool}, {"error", native::Type::Text}, {"data", native::Type::Object}};

void define_replies(nb::module_& m) {
    native::make_type(m, {"LoginResponse", kLoginReply, "登入回覆物件"});
    // Neither contract reply gets a doc text of its own.
    for (const char* reply : {"HomeSeriesResponse", "OverseasSeriesResponse"})
        native::make_type(m, {reply, kSeriesReply}).attr(interned<"__doc__">()) = nb::none();
}

// Builds the Korvane class. It declares the annotations, puts throwaway class-level sessions on
// the type, then adds the constructor, the operations and the help, in that order.
void define_facade(nb::module_& m) {
    facade::KorvaneType cls(m, "Korvane", {});
    nb::dict declared;
    declared["login_status_flag"] = "bool";
    declared["test_mode"] = "bool";
    // homedesk alone is annotated with the class object itself; the other sessions get no
    // annotation.
    declared["homedesk"] = m.attr(interned<"HomeDesk">());
    declared["on_error"] = "Optional[Callable[[Any, Any], None]]";
    nb::object type = cls.type();
    nb::setattr(type, interned<"__annotations__">(), declared);
    // Class-level sessions, never wired or started: each Korvane hides them with its own.
    for (const facade::SessionSlot& slot : facade::kSessions)
        if (std::string_view(slot.attribute) != "homedesk")
            nb::setattr(type, interned(slot.attribute), m.attr(interned(slot.class_name))());
    // The constructor is added through the SessionType wrapper; every later step works on the
    // plain type object.
    facade::define_constructor(cls);
    facade::define_login(type);
    facade::define_logout_and_forwarders(type);
    facade::define_product_operations(type);
    facade::define_account_operations(type);
    facade::define_help(type);
}

}  // namespace

// The order matters. names is bound before the imports fill the namespace it reads, and
// define_facade runs after import_modules because it reads the session classes through `m.attr`.
NB_MODULE(korvane, m) {
    korvane::bind::begin_module(m);
    facade::names.bind(m);
    import_modules(m);
    define_replies(m);
    define_facade(m);
    // `.none()` lets None reach parse_version itself, so it gets that function's own TypeError
    // naming version_str.
    m.def("parse_version", &facade::parse_version, nb::arg("version_str").none());
    facade::define_settings(m);
    korvane::bind::finish_module(m);
}
