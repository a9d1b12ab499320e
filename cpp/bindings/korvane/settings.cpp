// `UserSettings` and `account`: the login answer as one object, shared by the
// facade and every session. Values are kept exactly as the answer carries them.
#include <string>

#include <nanobind/nanobind.h>

#include "runtime/gil_release.hpp"
#include "runtime/pyops.hpp"
#include "runtime/allocation.hpp"
#include "korvane/facade.hpp"
#include "session/class.hpp"

namespace korvane::bind::facade {

namespace {

// An attribute and the answer key it is copied from.
struct SettingKey {
    // The attribute set on the object, named as the Python code reads it.
    const char* attribute;
    // The key read from the login answer dict; it can differ from the attribute, e.g. attribute
    // homefeed_server_list reads key hoemfeed_server_list.
    const char* key;
};

// Copied first, in table order; a missing key raises KeyError from settings_init and leaves the
// attributes already set in place.
constexpr SettingKey kHead[] = {
    {"userid", "userid"},
    {"checkmode", "checkmode"},
    {"signid", "signid"},
    {"auth_homeledger", "auth_homeledger"},
    {"auth_overseasledger", "auth_overseasledger"},
    {"auth_homefeed", "auth_homefeed"},
    {"auth_overseasfeed", "auth_overseasfeed"},
    {"auth_equityfeed", "auth_equityfeed"},
    {"auth_homedesk", "auth_homedesk"},
    {"auth_ftrade", "auth_ftrade"},
    {"homedesk_limit_counts", "homedesk_limit_counts"},
    {"ftrade_limit_counts", "ftrade_limit_counts"},
    {"homeledger_limit_counts", "homeledger_limit_counts"},
    {"overseasledger_limit_counts", "overseasledger_limit_counts"},
    {"hoemfeed_max_reg_counts", "hoemfeed_max_reg_counts"},
    {"oversaesfeed_max_reg_counts", "oversaesfeed_max_reg_counts"},
};

// Each of these keys holds rows that become Server records, keyed by each record's name attribute.
constexpr SettingKey kServerLists[] = {
    {"homeledger_server_list", "homeledger_server_list"}, {"overseasledger_server_list", "overseasledger_server_list"},
    {"homedesk_server_list", "homedesk_server_list"},     {"ftrade_server_list", "ftrade_server_list"},
    {"homefeed_server_list", "hoemfeed_server_list"},     {"overseasfeed_server_list", "oversaesfeed_server_list"},
};

// Copied last, after every server list; intervalSeconds and api_currenvesion take their values
// from keys of another name.
constexpr SettingKey kTail[] = {
    {"homeledger_default_serverip", "homeledger_default_serverip"},
    {"homeledger_default_serverport", "homeledger_default_serverport"},
    {"overseasledger_default_serverip", "overseasledger_default_serverip"},
    {"overseasledger_default_serverport", "overseasledger_default_serverport"},
    {"homefeed_default_serverip", "homefeed_default_serverip"},
    {"homefeed_default_serverport", "homefeed_default_serverport"},
    {"overseasfeed_default_serverip", "overseasfeed_default_serverip"},
    {"overseasfeed_default_serverport", "overseasfeed_default_serverport"},
    {"equityfeed_default_serverip", "equityfeed_default_serverip"},
    {"equityfeed_default_serverport", "equityfeed_default_serverport"},
    {"homedesk_default_serverip", "homedesk_default_serverip"},
    {"homedesk_default_serverport", "homedesk_default_serverport"},
    {"ftrade_default_serverip", "ftrade_default_serverip"},
    {"ftrade_default_serverport", "ftrade_default_serverport"},
    {"intervalSeconds", "api_intervalseconds"},
    {"api_currenvesion", "api_currenversion"},
    {"test_mode", "test_mode"},
    {"technical_analysis_ip", "technical_analysis_ip"},
    {"technical_analysis_token", "technical_analysis_token"},
};

// The five values an account keeps from its row of the answer's accounts list.
constexpr SettingKey kAccountFields[] = {
    {"company", "company"},       {"actno", "actno"},     {"signid", "signid"},
    {"alloworder", "alloworder"}, {"groupno", "groupno"},
};

// Refuses anything but a plain dict, naming the argument.
void require_dict(nb::handle data) {
    // Exact type test, so a dict subclass is refused as well as None or any other value.
    if (Py_TYPE(data.ptr()) == &PyDict_Type) return;
    std::string given = Py_TYPE(data.ptr())->tp_name;
    PyErr_Format(PyExc_TypeError, "Argument 'data' has incorrect type (expected dict, got %s)", given.c_str());
    throw nb::python_error();
}

// data[key], raising KeyError(key) when it is missing.
Owned item(nb::handle data, const char* key) { return dict_item(data, nb::str(key)); }

// N is deduced from the table passed in, so every row of each table is copied without a separate
// count.
template <std::size_t N>
void copy_keys(nb::handle self, nb::handle data, const SettingKey (&keys)[N]) {
    // Keys are read in table order: the first missing one raises and stops the copy.
    for (const SettingKey& k : keys) set_attribute(self, interned(k.attribute), item(data, k.key));
}

// A map from each row's record, by the record's attribute `key_attribute`, in row order.
nb::dict rows_by(nb::handle rows, nb::handle make, const char* key_attribute) {
    // Rows sharing a key leave the later record under that key, at the position the first one was
    // inserted.
    nb::dict map = empty_dict();
    for (Owned row : items_of(rows)) {
        // make is whatever the namespace holds, called with one row; a record without
        // key_attribute raises before it is stored.
        Owned record = call_or_park(make, row);
        set_item(map, attribute(record, interned(key_attribute)), record);
    }
    return map;
}

// One row of the answer's accounts list; settings_init builds these through rows_by, keyed by
// actno.
void account_init(nb::handle self, nb::handle data) {
    require_dict(data);
    copy_keys(self, data, kAccountFields);
}

void settings_init(nb::handle self, nb::handle data) {
    require_dict(data);
    // These three start as empty text and are never read from the answer.
    set_attribute(self, interned<"url">(), nb::str(""));
    set_attribute(self, interned<"ca_path">(), nb::str(""));
    set_attribute(self, interned<"ca_password">(), nb::str(""));
    copy_keys(self, data, kHead);
    // The account class is looked up in the module namespace at each construction, so a replaced
    // class is the one used.
    set_attribute(self, interned<"accounts">(), rows_by(item(data, "accounts"), names.get<"account">(), "actno"));
    Owned server = names.get<"Server">();
    for (const SettingKey& k : kServerLists)
        set_attribute(self, interned(k.attribute), rows_by(item(data, k.key), server, "name"));
    // The answer has no equity feed server list key, so this attribute is always an empty dict.
    set_attribute(self, interned<"equityfeed_server_list">(), empty_dict());
    copy_keys(self, data, kTail);
}

// Login answers keep all they have in their Python fields.
struct AccountState {};
// Neither type keeps native state: every value lives in its Python attributes.
struct UserSettingsState {};

}  // namespace

// LoginData is a plain class carrying only annotations for userid and password, both text.
void define_settings(nb::module_& m) {
    nb::dict login_data;
    nb::dict declared;
    declared["userid"] = "str";
    declared["password"] = "str";
    login_data["__annotations__"] = declared;
    make_plain_class(m, "LoginData", login_data);

    // One signature serves both constructors.
    const nb::sig init("def __init__(self, data: dict) -> None");
    // Passing .none() lets None reach require_dict, which turns it into the TypeError naming
    // NoneType.
    session::SessionType<AccountState>(m, "account", {}).init(&account_init, nb::arg("data").none(), init);
    session::SessionType<UserSettingsState>(m, "UserSettings", {}).init(&settings_init, nb::arg("data").none(), init);
}

}  // namespace korvane::bind::facade
