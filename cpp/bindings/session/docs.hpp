#pragma once
// Help texts (Markdown) of the operations every session shares; the examples
// reach the session through the facade attribute of the same name (session/docs.cpp).
#include <string>

namespace korvane::bind::session {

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
