#pragma once
// The feeds' snapshot queries, one mechanism for all three: run on the session
// frame (permission, begin line, connection, a reply record for whatever
// happens), one query at a time per answer queue, answers left from an earlier
// query drained before the request goes out, answers about anything else
// dropped, one deadline for the whole wait. What differs per feed is data (a
// `SnapshotQuery` row) and the feed's `Ask`: how it words the asked item,
// builds the request and tells its answer from a stranger's.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include <nanobind/nanobind.h>

#include "runtime/exceptions.hpp"
#include "runtime/gil_lock.hpp"
#include "runtime/gil_release.hpp"
#include "runtime/names.hpp"
#include "session/operation.hpp"
#include "session/class.hpp"
#include "session/tcp.hpp"

namespace korvane::bind::quote {

namespace nb = nanobind;

// The answer queues: queue.SimpleQueue, an unbounded first-in-first-out
// queue safe between two threads whose get waits at most N seconds and fails
// with queue.Empty. It is written in C: queue.Queue would run Python code in
// every put and get, which a thread ended at exit could not leave safely.
// Its class and time-out error are looked up at first use under the GIL and
// held for the life of the process. The import may run the module's
// code and let the GIL go: a second thread may look up meanwhile, the first
// stored wins.
struct AnswerQueueTypes {
    PyObject* queue;
    PyObject* empty;
};

inline const AnswerQueueTypes& answer_queue_types() {
    static AnswerQueueTypes* found = nullptr;
    if (found) return *found;
    Owned queue_module = parked([] { return PyImport_ImportModule("queue"); });
    Owned queue = attribute<"SimpleQueue">(queue_module);
    Owned empty = attribute<"Empty">(queue_module);
    if (!found) found = new AnswerQueueTypes{queue.release().ptr(), empty.release().ptr()};
    return *found;
}

// A new, empty answer queue.
inline Owned new_answer_queue() { return call_or_park(nb::handle(answer_queue_types().queue)); }

// One snapshot query: its reply and stem, the answer queue it waits on.
struct SnapshotQuery {
    session::Operation operation;             // stem ("<stem> -timeout", ...) and reply record
    const char* queue;                        // the session attribute holding the answer queue
    std::size_t lane;                         // the queue's number: queries on one queue run one at a time
    const char* response_word = " response";  // between the asked item and the answer in the log
    bool empty_answer_accepted = true;        // else an answer that tests false is "查無資料"
};

namespace detail {

// No answer came before the deadline.
struct QueryTimeout {};

using Deadline = std::chrono::steady_clock::time_point;
constexpr double kLongestWait = 1e9;  // seconds, some thirty years; the clock cannot hold much more

inline double seconds_left(Deadline deadline) {
    double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? left : 0.0;
}

// The deadline of a query with time-out `timeout` (the session's
// timeoutinterval, as Python's float() reads it). A time-out beyond what the
// clock holds waits as long as it can, a negative one not at all; NaN is no
// length of time (counting it as 0 would answer or time out by chance).
inline Deadline deadline_after(nb::handle timeout) {
    double seconds = float_value(timeout);
    if (std::isnan(seconds)) {
        PyErr_SetString(PyExc_ValueError, "timeoutinterval is not a number: nan");
        nb::raise_python_error();
    }
    seconds = seconds > 0 ? std::min(seconds, kLongestWait) : 0.0;
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<Deadline::duration>(std::chrono::duration<double>(seconds));
}

constexpr const char* kQueryInCallback = "queries cannot run inside a callback of the same connection";

// A query asked on its own connection's receive thread (from inside one of its
// callbacks) could never read its answer, which only that thread delivers:
// it is reported and logged as `<stem> -<reason>`, and the caller answers
// (False, kQueryInCallback) at once instead of waiting out its time.
inline bool asked_in_callback(nb::handle self, const std::string& stem) {
    Owned client = attribute_or(self, interned<"_tcpclient">(), nb::none());
    if (!attribute_or(client, interned<"_on_receive_thread">(), nb::none()).is(nb::handle(Py_True))) return false;
    std::string message = stem + " -" + kQueryInCallback;
    session::report(self, message);
    session::log(self, message);
    return true;
}

// Takes the oldest answer off `queue` without waiting; false when none waits.
inline bool drop_oldest(nb::handle queue) {
    nb::handle empty = answer_queue_types().empty;
    CaughtFailure none_waits;
    try {
        call_method<"get">(queue, nb::handle(Py_False));
        return true;
    } catch (nb::python_error& e) {
        if (!e.matches(empty)) throw;
        none_waits = caught_failure();
    }
    return false;
}

// Answers left from an earlier query that timed out are of no use to this one.
inline void drain(nb::handle queue) {
    while (drop_oldest(queue)) {
    }
}

// The next item on `queue`, waited for until `deadline`. The queue waits
// without the GIL, so the call goes through call_or_park.
inline Owned next_answer(nb::handle queue, Deadline deadline) {
    nb::handle empty = answer_queue_types().empty;
    {
        CaughtFailure timed_out;
        try {
            return call_method<"get">(queue, nb::handle(Py_True), nb::float_(seconds_left(deadline)));
        } catch (nb::python_error& e) {
            if (!e.matches(empty)) throw;
            timed_out = caught_failure();
        }
    }  // let go before the timeout is thrown
    throw QueryTimeout{};
}

}  // namespace detail

// Codes compare without surrounding blanks and without regard to ASCII case.
inline std::string normal_code(std::string s) {
    std::size_t first = s.find_first_not_of(" \t"), last = s.find_last_not_of(" \t");
    s = first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// ---------------------------------------------------------------- one query per queue

namespace detail {

// A session's query locks, one per answer queue: a part of its state
// (session/class.hpp).
struct QueryLanes {
    static constexpr std::size_t kCount = 16;
    std::array<GilLock, kCount> locks;
};

// The query lock of `lane` of the session `self`. In a child of fork, one a
// thread of the parent held for its query is free: each query drains what
// its queue holds before its request goes out, and tells its own answer from
// a stranger's.
inline GilLock& lane_lock(nb::handle self, std::size_t lane) {
    if (lane >= QueryLanes::kCount) throw std::out_of_range("query lane");
    GilLock& lock = session::state_part<QueryLanes>(self).locks[lane];
    if (lock.left_behind()) lock.release_left_behind();
    return lock;
}

// Holds the query lock of `lane` from when it is free (before `deadline`) to
// the end of the scope; the wait releases the GIL.
class LaneHold {
public:
    LaneHold(nb::handle self, std::size_t lane, Deadline deadline)
        : session_(nb::borrow(self)), lock_(lane_lock(self, lane)) {
        if (!lock_.take_until(PyThread_get_thread_ident(), deadline)) throw QueryTimeout{};
    }
    ~LaneHold() { lock_.give_back(); }
    LaneHold(const LaneHold&) = delete;
    LaneHold& operator=(const LaneHold&) = delete;

private:
    nb::object session_;  // whose lock it is, while it is held
    GilLock& lock_;
};

// Holds the query lock of `lane` to the end of the scope when no query holds it.
class IdleLane {
public:
    IdleLane(nb::handle self, std::size_t lane) : session_(nb::borrow(self)), lock_(lane_lock(self, lane)) {
        idle_ = lock_.try_take(PyThread_get_thread_ident());
    }
    ~IdleLane() {
        if (idle_) lock_.give_back();
    }
    explicit operator bool() const { return idle_; }
    IdleLane(const IdleLane&) = delete;
    IdleLane& operator=(const IdleLane&) = delete;

private:
    nb::object session_;  // whose lock it is, while it is held
    GilLock& lock_;
    bool idle_;
};

// ---------------------------------------------------------------- answers handed over

// At most this many answers wait on a queue while no query of its lane runs;
// more than any one answer frame brings.
constexpr Py_ssize_t kIdleAnswers = 16;

}  // namespace detail

// Puts an answer on its queue. One that comes while no query of the lane runs
// only waits for the next query to drain it, so the oldest such answers are
// dropped beyond kIdleAnswers: a queue no query asks on (the foreign service
// answers every kind to any query) stays short instead of growing for the
// life of the session.
inline void hand_over(nb::handle self, nb::handle queue, std::size_t lane, nb::handle answer) {
    // Held until the answer is queued, so no query starts its wait in between.
    const detail::IdleLane idle(self, lane);
    if (idle)
        while (nb::cast<Py_ssize_t>(call_method<"qsize">(queue)) >= detail::kIdleAnswers &&
               detail::drop_oldest(queue)) {
        }
    call_method<"put">(queue, answer);
}

// ---------------------------------------------------------------- answers that will not come

namespace detail {

// Put on a queue where an answer can no longer come, so the query waiting
// there answers at once instead of at its time-out: the connection its
// request went out on was lost, or the answer's record could not be read.
constexpr const char* kConnectionLost = "korvane.connection_lost";
constexpr const char* kUnreadAnswer = "korvane.unread_answer";

// A capsule named `kind` holding a reference to `reason`.
inline nb::object no_answer(const char* kind, nb::handle reason) {
    Py_INCREF(reason.ptr());
    return nb::capsule(reason.ptr(), kind, [](void* held) noexcept { Py_DECREF(static_cast<PyObject*>(held)); });
}

// What a capsule of `kind` holds; null for anything else (an answer).
inline PyObject* no_answer_reason(nb::handle item, const char* kind) {
    if (!PyCapsule_IsValid(item.ptr(), kind)) return nullptr;
    return static_cast<PyObject*>(PyCapsule_GetPointer(item.ptr(), kind));
}

}  // namespace detail

// The answer of a record that failed as it was read: `failure`, the exception.
inline nb::object unread_answer(nb::handle failure) { return detail::no_answer(detail::kUnreadAnswer, failure); }

// On a lost or closed connection: a query waiting on `queue` (its lane held)
// has sent its request on that connection, whose answer can never come.
inline void end_waiting_query(nb::handle self, const char* queue, std::size_t lane) {
    if (const detail::IdleLane idle(self, lane); idle) return;
    call_method<"put">(attribute(self, interned(queue)), detail::no_answer(detail::kConnectionLost, nb::none()));
}

// ---------------------------------------------------------------- the query

namespace detail {

// Writes a query's request on the session's connection. A write the transport
// turns down as "not connected" (the connection closed after the connection
// guard looked: a logout, a loss) is answered as that guard answers (MSG014);
// any other failed write stays the query's own failure.
inline void write_request(nb::handle self, const session::Globals& names, nb::handle request) {
    {
        CaughtFailure failed;
        try {
            session::send_on_session(self, request);
            return;
        } catch (nb::python_error& e) {
            if (!e.matches(PyExc_ConnectionError)) throw;
            failed = caught_failure();
        }
        // Read outside the catch block: a replaced client's error text is its code.
        if (!session::text_of(failed.exception()).starts_with("not connected")) {
            raise_failure(std::move(failed));
            throw nb::python_error();
        }
    }  // let go before the refusal is made
    throw session::refusal(names, "MSG014");
}

}  // namespace detail

// Runs one snapshot query. `ask` is the feed's view of what was asked:
//   std::string subject()        "<stem> productid<id>": leads the begin, response and drop lines
//   const char* begin_word       after the subject in the begin line
//   Owned request()              the request frame (may throw Decline or Refusal)
//   std::optional<std::string> stranger(answer)
//                                what the drop line shows of an answer about
//                                something else; nothing when it answers this query
// The wait for an earlier query on the queue counts against this one's time.
template <typename Ask>
nb::object snapshot_query(nb::handle self, const session::Globals& names, const SnapshotQuery& query, const Ask& ask) {
    const session::Operation& op = query.operation;
    return session::run(self, names, op, [&]() -> Owned {
        session::check_permission(self, names);
        if (detail::asked_in_callback(self, op.stem))
            return session::reply(names, op, false, nb::str(detail::kQueryInCallback));
        std::string subject = ask.subject();
        session::log(self, subject + ask.begin_word);
        session::check_connection(self, names);
        Owned request = ask.request();
        try {
            detail::Deadline deadline = detail::deadline_after(attribute<"timeoutinterval">(self));
            Owned queue = attribute(self, interned(query.queue));
            Owned answer;
            {
                detail::LaneHold hold(self, query.lane, deadline);
                detail::drain(queue);
                detail::write_request(self, names, request);
                for (;;) {
                    answer = detail::next_answer(queue, deadline);
                    if (detail::no_answer_reason(answer, detail::kConnectionLost) ||
                        detail::no_answer_reason(answer, detail::kUnreadAnswer))
                        break;
                    std::optional<std::string> stranger = ask.stranger(answer);
                    if (!stranger) break;
                    session::log(self, subject + " discarded the answer " + *stranger);
                }
            }
            if (detail::no_answer_reason(answer, detail::kConnectionLost)) {
                session::log(self, subject + " connection lost");
                throw session::refusal(names, "MSG014");
            }
            // Answered as the query's own failure would be.
            if (PyObject* failure = detail::no_answer_reason(answer, detail::kUnreadAnswer)) {
                PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(failure)), failure);
                throw nb::python_error();
            }
            session::log(self, subject + query.response_word + escaped_text_of(answer));
            if (!query.empty_answer_accepted && !truthy(answer))
                return session::reply(names, op, false, nb::str("查無資料"));
            return session::reply(names, op, true, nb::str(""), answer);
        } catch (const detail::QueryTimeout&) {
        }
        // Timed out; told outside the catch block, as session::run reports.
        std::string message = std::string(op.stem) + " -timeout";
        session::report(self, message);
        session::log(self, message);
        return session::reply(names, op, false, nb::str("timeout"));
    });
}

}  // namespace korvane::bind::quote
