// Session operations' signatures and shared help texts; see session/docs.hpp.
#include "session/docs.hpp"

#include <deque>
#include <string>

#include <nanobind/stl/string.h>

#include "runtime/method.hpp"
#include "runtime/names.hpp"

namespace korvane::bind::session {

// Builds the same declaration and qualified name as the call_signature binding: self first, then
// each parameter with its optional type and quoted default.
void def_with_signature(nb::handle cls, const char* name, nb::object function, const char* doc,
                        std::initializer_list<Parameter> parameters, const char* parameter_type, const char* result) {
    std::string declaration = std::string("def ") + name + "(self";
    for (const Parameter& p : parameters) {
        declaration += std::string(", ") + p.name;
        if (parameter_type) declaration += std::string(": ") + parameter_type;
        if (p.default_text) declaration += " = " + nb::cast<std::string>(nb::repr(nb::str(p.default_text)));
    }
    declaration += std::string(") -> ") + result;
    std::string qualname = nb::cast<std::string>(cls.attr(interned<"__qualname__">())) + "." + name;
    nb::setattr(cls, interned(name), make_method(function, qualname, Annotations::Declared, declaration, nb::str(doc)));
}

// A deque never moves existing elements on push_back, so every pointer returned earlier stays
// valid. Texts are never removed, so each lasts for the life of the process.
const char* keep(std::string doc) {
    static std::deque<std::string> texts;
    texts.push_back(std::move(doc));
    return texts.back().c_str();
}

// result_heading is placed right after the title and brings its own trailing newlines. session
// becomes the attribute of korvane used in the example.
const char* current_server_doc(const std::string& session, const char* result_heading) {
    return keep("目前連結主機\n\n" + std::string(result_heading) + "##### 範例\n```python\nprint(korvane." + session +
                ".get_current_server())  # 輸出目前連結的主機\n```\n");
}

// result_heading is followed by a newline and a key/value table. The example loops over the dict
// returned by korvane.<session>.get_server_list().
const char* server_list_doc(const std::string& session, const char* result_heading, const char* example_heading) {
    return keep("透過可連結主機\n\n" + std::string(result_heading) +
                "\n"
                "| 參數 | 型別 | 說明 |\n|---|---|---|\n"
                "| key | str | servername |\n"
                "| value | Server | 主機物件 |\n\n"
                "無此服務權限時為 (False, 錯誤訊息)。\n\n" +
                example_heading + "\n```python\nfor name in korvane." + session +
                ".get_server_list():\n    print(name)\n```\n");
}

// The example for sessions that answer True or False, branching on that value.
std::string switch_example(const std::string& session) {
    return "if korvane." + session +
           ".set_sever_by_name(\"server1\"):\n    print(\"連線成功\")\nelse:\n    print(\"連線失敗\")\n";
}

// The example for sessions that answer a reply object: it is truthy and its ok field is true when
// the switch worked.
std::string ledger_switch_example(const std::string& session) {
    return "reply = korvane." + session +
           ".set_sever_by_name(\"server1\")\n"
           "print(\"連線成功\" if reply and reply.ok else \"連線失敗\")\n";
}

// An empty example selects switch_example(session), so only sessions with a different kind of
// answer pass their own.
const char* switch_server_doc(const std::string& session, const char* result, const std::string& example) {
    return keep(
        "透過主機名稱切換連結主機\n\n"
        "##### 參數\n"
        "| 參數 | 型別 | 說明 |\n|---|---|---|\n"
        "| servername | str | 主機名稱 |\n\n" +
        std::string(result) + "##### 範例\n```python\n" + (example.empty() ? switch_example(session) : example) +
        "```\n");
}

// item_type is placed inside list[...] in the heading, so "Item" gives "list[Item]".
const char* subscribe_list_doc(const std::string& session, const char* item_type) {
    return keep(
        "查詢已註冊商品\n\n"
        "##### 回傳值 list[" +
        std::string(item_type) +
        "]\n無此服務權限時為 None。\n\n"
        "##### 範例\n```python\nprint(korvane." +
        session + ".get_subscribe())\n```\n");
}

}  // namespace korvane::bind::session
