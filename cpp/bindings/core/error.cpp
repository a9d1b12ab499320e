// korvane.core.error: the message constants every session shares.
#include <nanobind/nanobind.h>

#include "runtime/method.hpp"
#include "runtime/module_setup.hpp"
#include "runtime/names.hpp"
#include "runtime/python_class.hpp"

namespace nb = nanobind;
using korvane::bind::interned;

namespace {

struct Message {
    const char* name;
    const char* text;
};

constexpr Message kMessages[] = {
    {"MSG001", "使用者帳號不可為空白"},   {"MSG002", "密碼不可為空白"},
    {"MSG005", "帳號不存在於登入帳號中"}, {"MSG008", "無國內期貨行情、國外期貨行情、國內下單及國外下單任一權限"},
    {"MSG011", "無此服務權限"},           {"MSG012", "超過每分鐘查詢次數限制"},
    {"MSG013", "超過訂閱數量上限"},       {"MSG014", "尚未連線"},
};

}  // namespace

NB_MODULE(error, m) {
    // A plain class of named text values, read as Error.MSG011 and so on.
    nb::dict attrs;
    // The module first, as a class statement has it.
    attrs["__module__"] = m.attr(interned<"__name__">());
    attrs["__doc__"] = "Message texts shared by the facade and every session.";
    for (const auto& message : kMessages) attrs[message.name] = message.text;
    korvane::bind::make_plain_class(m, "Error", attrs);
    korvane::bind::finish_module(m);
}
