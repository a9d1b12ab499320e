// Korvane.login and parse_version: credentials to the web service, settings
// from its answer, the certificate check, the tables, then every session.
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include <unistd.h>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "crypto/base64.hpp"
#include "facade/login_text.hpp"
#include "korvane/facade.hpp"
#include "runtime/json_values.hpp"

namespace korvane::bind::facade {

namespace {

constexpr const char* kBadUrl = "無效的URL，必須以http://或https://開頭";
constexpr const char* kAlreadyIn = "已經登入";
constexpr const char* kCertRefused = "登入簽驗檢查:憑證有誤!請檢查憑證! ";
constexpr const char* kUpdate = "請更新使用目前版本";
constexpr const char* kApiPath = "/QZTR_webapi";

Owned login_response(bool ok, nb::handle error) {
    nb::dict fields = empty_dict();
    fields[interned<"ok">()] = nb::bool_(ok);
    fields[interned<"error">()] = error;
    return session::call_with_keywords(names.get<"LoginResponse">(), nb::tuple(), fields);
}

// The facades whose login runs, each with the process running it (a child
// made by fork() does not run its parent's other threads' logins); GIL held.
std::unordered_map<const PyObject*, pid_t> logins_running;

// One login of a facade at a time: a second one, from another thread or from
// user code the first runs, would start every session again beside it.
class LoginRunning {
public:
    explicit LoginRunning(nb::handle facade) : facade_(facade.ptr()) {
        auto [login, inserted] = logins_running.try_emplace(facade_, ::getpid());
        first_ = inserted || login->second != ::getpid();
        login->second = ::getpid();
    }
    ~LoginRunning() {
        if (first_) logins_running.erase(facade_);
    }
    LoginRunning(const LoginRunning&) = delete;
    LoginRunning& operator=(const LoginRunning&) = delete;
    bool first() const { return first_; }

private:
    const PyObject* facade_;
    bool first_;
};

}  // namespace

// The version with its dots removed, read as int() reads a decimal text:
// blanks around it, a sign and any number of digits.
nb::object parse_version(nb::handle version) {
    if (!PyUnicode_Check(version.ptr())) {
        PyErr_Format(PyExc_TypeError, "version_str must be str, not %s", Py_TYPE(version.ptr())->tp_name);
        throw nb::python_error();
    }
    nb::object digits = nb::steal(PyUnicode_Replace(version.ptr(), nb::str(".").ptr(), nb::str("").ptr(), -1));
    if (!digits.is_valid()) throw nb::python_error();
    PyObject* number = PyLong_FromUnicodeObject(digits.ptr(), 10);
    if (!number) throw nb::python_error();
    return nb::steal(number);
}

namespace {

// Logs `text` and hands it to the user's on_error. A failing on_error is
// logged instead of ending the login.
void report(nb::handle self, nb::handle text) {
    session::log(self, text);
    CaughtFailure failure;
    try {
        session::report(self, text);
        return;
    } catch (nb::python_error&) {
        failure = caught_failure();
    }
    // Logged outside the catch block, as every report is.
    session::log(self, plus("login -on_error -Exception ", str_or_park(failure.exception())));
}

Owned refuse(nb::handle self, nb::handle error) {
    report(self, plus("login -", error));
    return login_response(false, error);
}

std::string utf8(nb::handle text) {
    if (!PyUnicode_Check(text.ptr())) {
        PyErr_Format(PyExc_TypeError, "expected str, not %s", Py_TYPE(text.ptr())->tp_name);
        throw nb::python_error();
    }
    return utf8_of(text);
}

nb::dict login_body(nb::handle url, nb::handle userid, nb::handle password) {
    nb::dict body;
    body["LoginIP"] = str_of(korvane::facade::login_ip(utf8(url)));
    body["Userid"] = userid;
    body["Password"] = str_of(korvane::crypto::base64_encode(utf8(password)));
    body["Version"] = names.get<"__version__">();
    body["Platform"] = "Python";
    return body;
}

// Signs the signer id with the user's certificate and has the service verify
// it. Returns None when the check passes, else the refusal's answer.
Owned certificate_check(nb::handle self, nb::handle settings, nb::handle ca_path, nb::handle ca_password) {
    Owned signid = attribute<"signid">(settings);
    Owned signing_text = plus(signid, str_of(std::string(korvane::facade::kSigningSuffix)));
    Owned signer = call_or_park(names.get<"Sign">());
    Owned signed_ = call_method<"sign">(signer, signid, signing_text, ca_path, ca_password);
    if (!equals(attribute<"isok">(signed_), nb::bool_(true)))
        return refuse(self, plus(kCertRefused, attribute<"errormsg">(signed_)));
    nb::dict body;
    body["ori_data"] = str_of(korvane::facade::quote_value(utf8(signing_text)));
    body["sign_data"] = str_of(korvane::facade::quote_value(utf8(attribute<"sign_data">(signed_))));
    Owned answer = call_method<"post">(attribute<"webcaller">(self), interned<"/VA">(), body);
    if (!truthy(attribute<"ok">(answer))) return refuse(self, plus(kCertRefused, attribute<"errormessage">(answer)));
    return nb::none();
}

// None of the four trading or quote permissions equals false.
bool lacks_every_permission(nb::handle settings) {
    for (const char* flag : {"auth_homefeed", "auth_overseasfeed", "auth_homedesk", "auth_ftrade"})
        if (!equals(attribute(settings, interned(flag)), nb::bool_(false))) return false;
    return true;
}

// The tables' and the sessions' reports and callbacks run the user's code
// inside login. A logout there closed every session and dropped the logger:
// the login ends instead of starting sessions, or claiming a login, after it.
void stop_if_logged_out(nb::handle self) {
    if (attribute<"logger">(self).is_none()) throw std::runtime_error("logout() was called while login() ran");
}

void start_sessions(nb::handle self) {
    for (const SessionSlot& slot : kSessions)
        set_attribute(attribute(self, interned(slot.attribute)), interned<"on_error">(),
                      attribute(self, interned(forwarder_name(slot.attribute))));
    Owned settings = attribute<"_usersettings">(self);
    for (const SessionSlot& slot : kSessions)
        set_attribute(attribute(self, interned(slot.attribute)), interned<"_usersettings">(), settings);
    for (const SessionSlot& slot : kSessions) {
        call_method<"start">(attribute(self, interned(slot.attribute)));
        stop_if_logged_out(self);
    }
}

// The answer once every session runs: a notice when the service announces a
// newer interface version. A version that can't be read is only logged.
Owned version_answer(nb::handle self, nb::handle announced) {
    CaughtFailure failure;
    try {
        nb::object ours = parse_version(names.get<"__version__">());
        nb::object theirs = parse_version(announced);
        nb::object less = nb::steal(PyObject_RichCompare(ours.ptr(), theirs.ptr(), Py_LT));
        if (truthy(less)) {
            session::log(self, nb::str((std::string("login -") + kUpdate).c_str()));
            return login_response(true, nb::str(kUpdate));
        }
    } catch (...) {
        failure = caught_failure();
    }
    if (failure) session::log(self, plus("login -Exception ", str_or_park(failure.exception())));
    return login_response(true, nb::str(""));
}

// Every login makes the facade a new logger in the current folder. The one it
// replaces is closed here: left to its last reference, a logger someone still
// held kept its file open. It is closed once the new one has taken over, so
// the lines logged from here on go to an open one.
void replace_logger(nb::handle self) {
    Owned directory = session::logs_directory();
    Owned replaced = attribute<"logger">(self);
    nb::dict keywords = empty_dict();
    keywords[interned<"log_file_name">()] = interned<"korvane.txt">();
    set_attribute(self, interned<"logger">(),
                  session::call_with_keywords(names.get<"BackgroundLogger">(), tuple_of(directory), keywords));
    if (!replaced.is_none()) call_method<"close">(replaced);
}

Owned refuse_already_in(nb::handle self) {
    report(self, nb::str((std::string("login -") + kAlreadyIn).c_str()));
    return login_response(false, nb::str(kAlreadyIn));
}

Owned login_road(nb::handle self, std::optional<LoginRunning>& running, nb::handle url, nb::handle userid,
                 nb::handle password, nb::handle ca_path, nb::handle ca_password) {
    if (!truthy(call_method<"startswith">(url, interned<"http://">())) &&
        !truthy(call_method<"startswith">(url, interned<"https://">())))
        return login_response(false, nb::str(kBadUrl));
    // Refused as a login done is, leaving the running one its logger and web client.
    if (!running.emplace(self).first()) return refuse_already_in(self);
    replace_logger(self);
    Owned begin = plus("login -url ", url);
    begin = plus(plus(plus(begin, nb::str(" userid ")), userid), nb::str(" version "));
    call_method<"log">(attribute<"logger">(self), plus(begin, names.get<"__version__">()));
    Owned base = plus(url, nb::str(kApiPath));
    set_attribute(self, interned<"webcaller">(), call_or_park(names.get<"WebCaller">(), base, interned<"">()));

    if (truthy(attribute<"login_status_flag">(self))) return refuse_already_in(self);
    Owned error_texts = names.get<"Error">();
    if (equals(userid, nb::str(""))) return refuse(self, attribute<"MSG001">(error_texts));
    if (equals(password, nb::str(""))) return refuse(self, attribute<"MSG002">(error_texts));

    Owned answer =
        call_method<"post">(attribute<"webcaller">(self), interned<"/login">(), login_body(url, userid, password));
    if (!truthy(attribute<"ok">(answer))) return refuse(self, attribute<"errormessage">(answer));

    nb::object parsed = json_loads(attribute<"text">(attribute<"data">(answer)));
    set_attribute(self, interned<"_usersettings">(), call_or_park(names.get<"UserSettings">(), parsed));
    Owned settings = attribute<"_usersettings">(self);
    set_attribute(settings, interned<"url">(), base);
    set_attribute(settings, interned<"ca_path">(), ca_path);
    set_attribute(settings, interned<"ca_password">(), ca_password);

    if (lacks_every_permission(settings)) return refuse(self, attribute<"MSG008">(error_texts));
    Owned checkmode = attribute<"checkmode">(settings);
    if (equals(checkmode, nb::str("1")) || equals(checkmode, nb::str("2"))) {
        Owned refused = certificate_check(self, settings, ca_path, ca_password);
        if (!refused.is_none()) return refused;
    }
    call_method<"_ini_products">(self);
    stop_if_logged_out(self);
    start_sessions(self);
    set_attribute(self, interned<"login_status_flag">(), nb::bool_(true));
    set_attribute(self, interned<"test_mode">(), attribute<"test_mode">(settings));
    call_method<"log">(attribute<"logger">(self), interned<"login -OK">());
    return version_answer(self, attribute<"api_currenvesion">(settings));
}

nb::object login(nb::handle self, nb::handle url, nb::handle userid, nb::handle password, nb::handle ca_path,
                 nb::handle ca_password) {
    std::optional<LoginRunning> running;  // until the answer, the exception path's report included
    CaughtFailure failure;
    try {
        return login_road(self, running, url, userid, password, ca_path, ca_password).object();
    } catch (...) {
        // An interrupt or exit request stops the login and reaches the caller.
        failure = caught_failure(Catching::LikeExceptException);
    }
    nb::object error = failure.exception();
    // Reported outside the catch block, as the sessions report. A failing
    // logger is let go: the answer still carries the error.
    CaughtFailure unreported;
    try {
        report(self, plus("login -Exception ", str_or_park(error)));
    } catch (...) {
        unreported = caught_failure();
    }
    return login_response(false, error).object();
}
}  // namespace

void define_login(nb::object& cls) {
    cls.attr(interned<"login">()) = nb::cpp_function(
        &login, nb::name("login"), nb::is_method(), nb::scope(cls), nb::arg("url").none(), nb::arg("userid").none(),
        nb::arg("password").none(), nb::arg("ca_path").none(), nb::arg("ca_password").none());
}

}  // namespace korvane::bind::facade
