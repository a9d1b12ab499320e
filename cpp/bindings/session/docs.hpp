#pragma once
// What Python reads of a session's operations: their signatures, and the help
// texts (Markdown) of those every session shares, whose examples reach the
// session through the facade attribute of the same name (session/docs.cpp).
#include <initializer_list>
#include <string>

#include <nanobind/nanobind.h>

namespace korvane::bind::session {

namespace nb = nanobind;

// A declared parameter: its name and, for an optional one, its default.
struct Parameter {
    constexpr Parameter(const char* name, const char* default_text = nullptr)
        : name(name), default_text(default_text) {}
    const char* name;
    const char* default_text;  // nullptr: required
};

// Binds `function` (the object as its first argument) as the operation `name`
// of `cls`. `parameter_type` null: the parameters are declared without a type.
void def_with_signature(nb::handle cls, const char* name, nb::object function, const char* doc,
                        std::initializer_list<Parameter> parameters, const char* parameter_type, const char* result);

// Keeps a generated help text alive for the life of the process.
const char* keep(std::string doc);

const char* current_server_doc(const std::string& session, const char* result_heading);

// The domestic account service writes its result heading with a colon and
// its example under a plain heading; the other sessions don't.
const char* server_list_doc(const std::string& session, const char* result_heading = "##### 回傳值 dict[Server]",
                            const char* example_heading = "##### 範例");

// set_sever_by_name's result section and example where it answers True or
// False; a session that answers otherwise gives its own.
inline constexpr const char* kSwitchResult =
    "##### 回傳值 bool\n"
    "| 參數 | 說明 |\n|---|---|\n"
    "| True | 切換連線成功 |\n"
    "| False | 切換連線失敗 |\n\n";

std::string switch_example(const std::string& session);

// The result section for a session that answers None when not permitted.
inline constexpr const char* kSwitchResultOrNone =
    "##### 回傳值 bool\n"
    "| 參數 | 說明 |\n|---|---|\n"
    "| True | 切換連線成功 |\n"
    "| False | 切換連線失敗 |\n\n"
    "無此服務權限時為 None。\n\n";

// An account service's example: it answers the reply of the connection test
// it made on the new server, which may have failed.
std::string ledger_switch_example(const std::string& session);

const char* switch_server_doc(const std::string& session, const char* result = kSwitchResult,
                              const std::string& example = {});

const char* subscribe_list_doc(const std::string& session, const char* item_type);

inline constexpr const char* kCloseDoc = "關閉物件";

}  // namespace korvane::bind::session
