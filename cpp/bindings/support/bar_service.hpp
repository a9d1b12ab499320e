#pragma once
// The exchange with the history bar service that the feeds' get_history_bardata share.
#include <string>

#include <nanobind/nanobind.h>

#include "support/session_state.hpp"

namespace korvane::bind::session {

namespace nb = nanobind;

// The service's answer: the parsed body, or the message of a failure that the
// service or the body reported (then `body` is unset).
struct BarAnswer {
    nb::object body;
    nb::object failure;
};

// Asks the session's technical analysis client for `route` and logs the answer.
// A session whose start found no server address made no client: it answers
// the text start reported then, not the missing attribute's.
inline BarAnswer ask_bar_service(nb::handle self, const std::string& route, Describe describe = text_of) {
    if (!nb::hasattr(self, "technicalanalysisclient")) return {nb::object(), str_of("不允許連線")};
    nb::object answer = self.attr("technicalanalysisclient")
                            .attr("get")(str_of(route), nb::none(),
                                         self.attr("_usersettings").attr("technical_analysis_token"));
    log(self, "get_history_bardata -response " + describe(answer));
    if (!truthy(answer.attr("ok"))) return {nb::object(), answer.attr("errormessage")};
    nb::object body = nb::module_::import_("json").attr("loads")(answer.attr("data").attr("content"));
    if (!truthy(body["success"])) return {nb::object(), body["message"]};
    return {body, nb::object()};
}

}  // namespace korvane::bind::session
