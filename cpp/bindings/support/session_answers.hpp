#pragma once
// Waiting for a snapshot query's answer on a session's queue: the deadline,
// the queue emptied before asking, and the codes an answer is matched by.
#include <chrono>
#include <string>

#include <nanobind/nanobind.h>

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
