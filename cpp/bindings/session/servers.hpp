#pragma once
// The server operations of a TCP session whose set_sever_by_name answers
// None when the session may not connect: get_current_server,
// get_server_list and set_sever_by_name, documented under the session's
// name. The globals and texts given live as long as the module.
#include "session/class.hpp"
#include "session/docs.hpp"
#include "session/tcp.hpp"

namespace korvane::bind::session {

inline void def_server_operations(SessionClass& cls, const Globals& names, const TcpSessionTexts& texts,
                                  const char* name) {
    cls.def(
           "get_current_server", [&names, &texts](nb::handle self) { return current_server(self, names, texts); },
           current_server_doc(name, ""))
        .def(
            "get_server_list", [&names, &texts](nb::handle self) { return server_list(self, names, texts); },
            server_list_doc(name))
        .def(
            "set_sever_by_name",
            [&names, &texts](nb::handle self, nb::handle servername) {
                return switch_server(self, servername, names, texts);
            },
            nb::arg("servername").none(), switch_server_doc(name, kSwitchResultOrNone));
}

}  // namespace korvane::bind::session
