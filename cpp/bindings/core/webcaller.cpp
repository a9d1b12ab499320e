// korvane.core.webcaller: the one road to the broker's web services. Every
// outcome of a request becomes an HttpResponse; nothing leaves as an error.
#include <chrono>
#include <string>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "http/client.hpp"
#include "http/envelope_time.hpp"
#include "http/url.hpp"
#include "runtime/gil_release.hpp"
#include "runtime/method.hpp"
#include "runtime/exceptions.hpp"
#include "runtime/json_values.hpp"
#include "runtime/module_setup.hpp"
#include "records/native_record.hpp"
#include "runtime/pyops.hpp"
#include "runtime/text.hpp"
#include "runtime/names.hpp"
#include "runtime/allocation.hpp"

namespace nb = nanobind;
using korvane::bind::interned;
namespace http = korvane::http;
namespace native = korvane::bind::native;
using korvane::bind::equals;

namespace {

struct ReturnCode {
    const char* code;
    const char* contents;
};

constexpr ReturnCode kReturnCodes[] = {
    {"0", "成功"},           {"1", "查無資料"},     {"2", "輸入格式錯誤"},     {"3", "日期超過區間範圍"},
    {"700", "訊息平台錯誤"}, {"701", "智慧單錯誤"}, {"881", "AS400 連線失敗"}, {"991", "驗章失敗"},
    {"992", "後臺連線失敗"}, {"993", "DB連線錯誤"}, {"998", "系統錯誤"},       {"999", "WEB系統錯誤"},
};

constexpr const char* kUnknownCode = "錯誤代碼";

constexpr native::FieldDef kResponseFields[] = {
    {"ok", native::Type::Object},
    {"statuscode", native::Type::Object},
    {"errormessage", native::Type::Object},
    {"data", native::Type::Object},
};

// Python objects the module uses on every call. Held for the life of the
// process on purpose: nothing here may be released after the interpreter ends.
struct Shared {
    nb::object module;
    nb::object response_type;
};
Shared* shared = nullptr;

struct HttpAnswer {
    long status_code;
    nb::object text;
    nb::object content;
};

struct WebCaller {
    nb::object url, path, systemcode, timeout;
};

// Raised inside a request when an argument or attribute cannot be used.
struct Unusable : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

nb::object response(bool ok, nb::handle statuscode, nb::handle errormessage, nb::handle data) {
    return shared->response_type(nb::bool_(ok), statuscode, errormessage, data);
}

nb::object failure(nb::handle errormessage) { return response(false, nb::str(""), errormessage, nb::none()); }
nb::object failure(const std::string& text) { return failure(nb::str(text.c_str(), text.size())); }

// str(failure), through run_or_park.
nb::object text_of_failure(nb::handle failure) {
    PyObject* text = korvane::bind::run_or_park([&] { return PyObject_Str(failure.ptr()); });
    if (!text) throw nb::python_error();
    return nb::steal(text);
}

// The value's UTF-8 bytes; text that UTF-8 cannot carry (a lone surrogate)
// fails with Python's own UnicodeEncodeError.
std::string require_text(nb::handle value, const char* what) {
    if (!PyUnicode_Check(value.ptr()))
        throw Unusable(std::string(what) + " must be text, not " + korvane::bind::type_name_of(value));
    return korvane::bind::utf8_of(value);
}

double require_seconds(nb::handle value) {
    if (!PyLong_Check(value.ptr()) && !PyFloat_Check(value.ptr()))
        throw Unusable("timeout must be a number of seconds, not " + korvane::bind::type_name_of(value));
    const double seconds = PyFloat_AsDouble(value.ptr());
    if (PyErr_Occurred()) throw nb::python_error();
    return seconds;
}

korvane::bind::Owned item(nb::handle container, const char* key) {
    return korvane::bind::item_of(container, nb::str(key));
}

// The answer body as text, by the character set it declares (UTF-8 when none
// or an unknown one); undecodable bytes are replaced, `content` keeps them.
nb::object decoded_text(const http::Response& answer) {
    std::string charset = http::declared_charset(answer.content_type);
    if (charset.empty()) charset = "utf-8";
    // A character set other than the few built in is found and decoded by Python code.
    PyObject* text = korvane::bind::run_or_park([&] {
        return PyUnicode_Decode(answer.body.data(), static_cast<Py_ssize_t>(answer.body.size()), charset.c_str(),
                                "replace");
    });
    if (!text) {
        korvane::bind::drop_error();
        text = PyUnicode_DecodeUTF8(answer.body.data(), static_cast<Py_ssize_t>(answer.body.size()), "replace");
        if (!text) throw nb::python_error();
    }
    return nb::steal(text);
}

http::Response send(http::Request request) {
    korvane::bind::GilRelease release;
    return http::perform(request);
}

// Runs one operation; any failure on the way becomes the last outcome row,
// its text taken from the exception. An interrupt (Ctrl-C, arriving while the
// request waited) or an exit request is no failed request: it reaches the caller.
// The failure's text and row are made outside the catch block: its str() is
// the program's code (an exception of its own), which may let the GIL go.
template <class Body>
nb::object guarded(Body&& body) {
    korvane::bind::CaughtFailure caught;
    try {
        return body();
    } catch (...) {
        caught = korvane::bind::caught_failure(korvane::bind::Catching::LikeExceptException);
    }
    return failure(text_of_failure(caught.exception()));
}

nb::object map_return_code_to_contents(nb::handle return_code) {
    // Walked as a list taken whole: a row's == may change the table meanwhile.
    korvane::bind::Owned table = korvane::bind::attribute<"SystemCodeMapping">(shared->module);
    for (korvane::bind::Owned row : korvane::bind::items_of(table)) {
        if (equals(item(row, "SYSTEMCODE"), return_code)) return item(row, "CONTENTS").object();
    }
    // Text joins as it is; anything else fails as joining it to text does.
    PyObject* joined = PyUnicode_Concat(nb::str(kUnknownCode).ptr(), return_code.ptr());
    if (!joined) throw nb::python_error();
    return nb::steal(joined);
}

std::string base_address(const WebCaller& self) {
    return require_text(self.url, "url") + require_text(self.path, "path");
}

// Appends the query parameters of `params` (a mapping; None values left out,
// list values repeated), each key and value percent-encoded.
std::string with_params(std::string address, nb::handle params) {
    if (params.is_none()) return address;
    std::string query;
    auto add = [&](nb::handle key, nb::handle value) {
        if (value.is_none()) return;
        std::string text = PyBytes_Check(value.ptr())
                               ? std::string(nb::cast<nb::bytes>(value).c_str(), nb::cast<nb::bytes>(value).size())
                               : korvane::bind::text_of(value);
        if (!query.empty()) query += '&';
        query += http::percent_encode(korvane::bind::text_of(key)) + "=" + http::percent_encode(text);
    };
    for (korvane::bind::Owned pair : korvane::bind::items_of(korvane::bind::call_method<"items">(params))) {
        // Held: add() runs their str().
        korvane::bind::Owned key = korvane::bind::item_of(pair, nb::int_(0)),
                             value = korvane::bind::item_of(pair, nb::int_(1));
        if (PyList_Check(value.ptr()) || PyTuple_Check(value.ptr())) {
            for (korvane::bind::Owned element : korvane::bind::items_of(value)) add(key, element);
        } else {
            add(key, value);
        }
    }
    if (query.empty()) return address;
    const auto fragment = address.find('#');
    std::string tail = fragment == std::string::npos ? "" : address.substr(fragment);
    if (fragment != std::string::npos) address.resize(fragment);
    const auto mark = address.find('?');
    if (mark == std::string::npos) address += '?';
    else if (address.back() != '?' && address.back() != '&') address += '&';
    return address + query + tail;
}

// A refusal's body is its error text; an empty body would leave the caller
// nothing to go on, so the status stands in for it.
nb::object refusal(const http::Response& answer, nb::object text) {
    if (PyUnicode_GET_LENGTH(text.ptr()) == 0)
        text = nb::str(("HTTP status " + std::to_string(answer.status) + " with an empty answer").c_str());
    return response(false, nb::int_(answer.status), text, nb::none());
}

nb::object plain_outcome(const http::Response& answer) {
    if (answer.outcome == http::Outcome::Timeout) return failure(std::string("Timeout"));
    if (answer.outcome == http::Outcome::Failed) return failure(answer.error);
    nb::object text = decoded_text(answer);
    if (answer.status != 200) return refusal(answer, text);
    auto* held = new HttpAnswer{answer.status, text, nb::bytes(answer.body.data(), answer.body.size())};
    return response(true, nb::int_(200), nb::str(""), nb::cast(held, nb::rv_policy::take_ownership));
}

nb::object post(WebCaller& self, nb::handle route, nb::handle data) {
    return guarded([&] {
        std::string body = nb::cast<std::string>(korvane::bind::json_dumps(data));
        http::Request request{"POST",
                              base_address(self) + require_text(route, "route"),
                              {{"Content-Type", "application/json"}},
                              "gzip",
                              std::move(body),
                              require_seconds(self.timeout)};
        return plain_outcome(send(std::move(request)));
    });
}

nb::object get(WebCaller& self, nb::handle route, nb::handle params, nb::handle token) {
    return guarded([&] {
        std::string address = with_params(base_address(self) + require_text(route, "route"), params);
        http::Request request{"GET",
                              std::move(address),
                              {{"Content-Type", "application/json"}, {"X-API-KEY", require_text(token, "token")}},
                              "gzip",
                              "",
                              require_seconds(self.timeout)};
        return plain_outcome(send(std::move(request)));
    });
}

nb::object query(WebCaller& self, nb::handle fucntion, nb::handle request_body) {
    return guarded([&] {
        nb::dict head = korvane::bind::empty_dict();
        head["TIME"] = http::envelope_time(std::chrono::system_clock::now());
        head["FUNCTION"] = fucntion;
        head["SYSTEMCODE"] = self.systemcode;
        head["RETURECODE"] = "";
        nb::dict root = korvane::bind::empty_dict();
        root["HEAD"] = head;
        root["BODY"] = request_body;
        nb::dict envelope = korvane::bind::empty_dict();
        envelope["ROOT"] = root;
        const std::string text = nb::cast<std::string>(korvane::bind::json_dumps(envelope));
        http::Request request{"POST",
                              base_address(self),
                              {{"Content-Type", "application/x-www-form-urlencoded"}},
                              "gzip",
                              "data=" + http::form_encode(text),
                              require_seconds(self.timeout)};
        const http::Response answer = send(std::move(request));
        if (answer.outcome == http::Outcome::Timeout) return failure(std::string("Timeout"));
        if (answer.outcome == http::Outcome::Failed) return failure(answer.error);
        nb::object answer_text = decoded_text(answer);
        if (answer.status != 200) return refusal(answer, answer_text);

        korvane::bind::Owned answer_root = item(korvane::bind::json_loads(answer_text), "ROOT");
        korvane::bind::Owned code = item(item(answer_root, "HEAD"), "RETURNCODE");
        if (equals(code, nb::str("0")))
            return response(true, nb::int_(200), nb::str(""), item(item(answer_root, "BODY"), "DATA"));
        const int has_body = PySequence_Contains(answer_root.ptr(), nb::str("BODY").ptr());
        if (has_body < 0) throw nb::python_error();
        if (has_body) return response(false, nb::int_(200), item(answer_root, "BODY"), nb::none());
        return response(false, nb::int_(200), map_return_code_to_contents(code), nb::none());
    });
}

nb::object error_object(PyObject* kind, const std::string& text) {
    return nb::handle(kind)(nb::str(text.c_str(), text.size()));
}

// HEAD to the scheme and host of `url`. A failure is reported as the error
// object itself, not its text.
nb::object connect_test(WebCaller& self) {
    korvane::bind::CaughtFailure caught;
    try {
        if (!PyUnicode_Check(self.url.ptr()))
            return failure(
                error_object(PyExc_TypeError, "url must be text, not " + korvane::bind::type_name_of(self.url)));
        const std::string url = require_text(self.url, "url");
        std::string pieces[3];
        std::size_t start = 0;
        for (int i = 0; i < 3; ++i) {
            const auto slash = url.find('/', start);
            if (slash == std::string::npos && i < 2)
                return failure(error_object(PyExc_ValueError, "url has no scheme and host: " + url));
            pieces[i] = url.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            start = slash + 1;
        }
        http::Request request{"HEAD", pieces[0] + "//" + pieces[2], {}, "", "", require_seconds(self.timeout)};
        const http::Response answer = send(std::move(request));
        if (answer.outcome == http::Outcome::Timeout) return failure(std::string("Timeout"));
        if (answer.outcome == http::Outcome::Failed) return failure(error_object(PyExc_ConnectionError, answer.error));
        return response(answer.status == 200, nb::int_(answer.status), nb::str(""), nb::none());
    } catch (...) {
        caught = korvane::bind::caught_failure(korvane::bind::Catching::LikeExceptException);
    }
    return failure(caught.exception());
}

}  // namespace

NB_MODULE(webcaller, m) {
    korvane::bind::begin_module(m);
    shared = new Shared{m, nb::none()};

    nb::list table = korvane::bind::empty_list();
    for (const auto& row : kReturnCodes) {
        nb::dict entry = korvane::bind::empty_dict();
        entry["SYSTEMCODE"] = row.code;
        entry["CONTENTS"] = row.contents;
        table.append(entry);
    }
    m.attr(interned<"SystemCodeMapping">()) = table;

    shared->response_type = native::make_type(
        m, {"HttpResponse", kResponseFields, "The outcome of a web request: ok, status code, error message, data."});

    nb::class_<HttpAnswer>(m, "HttpAnswer", "The HTTP answer of a request: status, decoded text and body bytes.")
        .def_ro("status_code", &HttpAnswer::status_code)
        .def_ro("text", &HttpAnswer::text)
        .def_ro("content", &HttpAnswer::content)
        .def("__repr__",
             [](const HttpAnswer& self) { return "HttpAnswer(status_code=" + std::to_string(self.status_code) + ")"; });

    m.def("map_return_code_to_contents", &map_return_code_to_contents, nb::arg("return_code").none(),
          "The message of a function-code return code.");

    nb::class_<WebCaller>(m, "WebCaller", nb::dynamic_attr(), "A client of one web service address.")
        .def(
            "__init__",
            [](WebCaller* self, nb::object url, nb::object path, nb::object systemcode, nb::object timeout) {
                new (self) WebCaller{std::move(url), std::move(path), std::move(systemcode), std::move(timeout)};
            },
            nb::arg("url").none(), nb::arg("path").none(), nb::arg("systemcode").none() = "API",
            nb::arg("timeout").none() = 30)
        .def_rw("url", &WebCaller::url)
        .def_rw("path", &WebCaller::path)
        .def_rw("systemcode", &WebCaller::systemcode)
        .def_rw("timeout", &WebCaller::timeout)
        .def(
            "change_url",
            [](WebCaller& self, nb::object url) {
                // The address replaced may be the program's last hold on its object.
                nb::object old = std::exchange(self.url, std::move(url));
                korvane::bind::let_go(old);
            },
            nb::arg("url").none())
        .def("connect_test", &connect_test)
        .def("post", &post, nb::arg("route").none(), nb::arg("data").none())
        .def("get", &get, nb::arg("route").none(), nb::arg("params").none() = nb::none(), nb::arg("token").none() = "")
        .def("query", &query, nb::arg("fucntion").none(), nb::arg("request").none());
    korvane::bind::finish_module(m);
}
