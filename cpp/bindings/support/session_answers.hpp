#pragma once
// Waiting for a snapshot query's answer on a session's queue: the deadline,
// the queue emptied before asking, and the codes an answer is matched by.
#include <chrono>
#include <string>

#include <nanobind/nanobind.h>

#include "support/session_state.hpp"

namespace korvane::bind::session {

namespace nb = nanobind;

// No answer came before the deadline.
struct QueryTimeout {};

using Deadline = std::chrono::steady_clock::time_point;
constexpr double kLongestWait = 1e9;  // seconds, some thirty years; the clock cannot hold much more

inline double seconds_left(Deadline deadline) {
    double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? left : 0.0;
}

constexpr const char* kQueryInCallback = "queries cannot run inside a callback of the same connection";

// A query asked on its own connection's receive thread (from inside one of its
// callbacks) could never read its answer, which only that thread delivers:
// it is reported and logged as `<stem> -<reason>`, and the caller answers
// (False, kQueryInCallback) at once instead of waiting out its time.
inline bool asked_in_callback(nb::handle self, const std::string& stem) {
    nb::object client = nb::getattr(self, "_tcpclient", nb::none());
    if (!nb::getattr(client, "_on_receive_thread", nb::none()).is(nb::handle(Py_True))) return false;
    std::string message = stem + " -" + kQueryInCallback;
    report(self, message);
    log(self, message);
    return true;
}

// Answers left from an earlier query that timed out are of no use to this one.
inline void drain(nb::handle queue) {
    nb::object empty = nb::module_::import_("queue").attr("Empty");
    for (;;) {
        try {
            queue.attr("get")(false);
        } catch (nb::python_error& e) {
            if (e.matches(empty)) return;
            throw;
        }
    }
}

// The next item on `queue`, waited for until `deadline`.
inline nb::object next_answer(nb::handle queue, Deadline deadline) {
    nb::object empty = nb::module_::import_("queue").attr("Empty");
    try {
        return queue.attr("get")(true, seconds_left(deadline));
    } catch (nb::python_error& e) {
        if (e.matches(empty)) throw QueryTimeout{};
        throw;
    }
}

// Codes compare without surrounding blanks and without regard to ASCII case.
inline std::string normal_code(std::string s) {
    std::size_t first = s.find_first_not_of(" \t"), last = s.find_last_not_of(" \t");
    s = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace korvane::bind::session
