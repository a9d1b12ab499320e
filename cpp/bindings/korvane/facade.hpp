#pragma once
// The facade's parts, one file each: settings.cpp (UserSettings, account),
// login.cpp, products.cpp (product tables and contract look-ups),
// session_set.cpp (the seven sessions, logout, error forwarders, accounts),
// help.cpp (help texts and the types the stubs declare). Its operations work
// on plain Python attributes, so tests of truth and equality use the
// interpreter's own rules (runtime/pyops.hpp).
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "runtime/exceptions.hpp"
#include "runtime/pyops.hpp"
#include "runtime/python_class.hpp"
#include "runtime/text.hpp"
#include "session/class.hpp"
#include "session/operation.hpp"

namespace korvane::bind::facade {

namespace nb = nanobind;

// The facade module's namespace, bound when the module loads.
inline session::Globals names;

// The facade keeps all it has in its Python fields.
struct KorvaneState {};
using KorvaneType = session::SessionType<KorvaneState>;

// The help text of Korvane() (help.cpp).
extern const char* const kConstructorHelp;

// A session attribute of the facade and the class it holds.
struct SessionSlot {
    const char* attribute;
    const char* class_name;
};

// The order in which a facade builds, wires and starts its sessions.
inline constexpr SessionSlot kSessions[] = {
    {"homedesk", "HomeDesk"},
    {"ftrade", "FTrade"},
    {"homefeed", "HomeFeed"},
    {"overseasfeed", "OverseasFeed"},
    {"equityfeed", "EquityFeed"},
    {"homeledger", "HomeLedger"},
    {"overseasledger", "OverseasLedger"},
};

// Forwarder names; each report's text starts with the name and a blank.
inline std::string forwarder_name(const char* session) { return std::string(session) + "_on_error"; }

nb::object parse_version(nb::handle version);

void define_settings(nb::module_& m);
void define_login(nb::object& cls);
void define_product_operations(nb::object& cls);
void define_constructor(KorvaneType& cls);
void define_logout_and_forwarders(nb::object& cls);
void define_account_operations(nb::object& cls);
void define_help(nb::object& cls);

}  // namespace korvane::bind::facade
