#pragma once
// The feeds' subscriptions, one mechanism for all three: the permission guard,
// the begin and finished lines, the limit on kept entries, the requests, the
// entries kept for registering again after a reconnect, and the pair
// (ok, text) answered for whatever happens. What differs per feed is data (a
// `Registration` row) and the feed's `Entry`: how it words the entry, what it
// sends and what it keeps.
#include <stdexcept>
#include <string>
#include <utility>

#include <nanobind/nanobind.h>

#include "records/released_later.hpp"

#include "runtime/allocation.hpp"
#include "runtime/gil_lock.hpp"
#include "runtime/gil_release.hpp"
#include "session/operation.hpp"
#include "session/class.hpp"

namespace korvane::bind::quote {

namespace nb = nanobind;

// One subscribe or unsubscribe operation's texts.
struct Registration {
    bool subscribe;
    const char* lead;                    // begins the begin and finished lines, before the entry
    const char* exception;               // begins the failure's report and log line ("sub_stock -Exception ")
    const char* failure;                 // begins the answer's text on a failure ("註冊發生失敗 ")
    const char* finished = " finished";  // ends the finished line
};

// MSG013: a subscribe would keep more than the setting `limit` allows in `kept`
// (MSG011 when the session was closed since its permission check).
inline void check_limit(nb::handle self, const session::Globals& names, nb::handle kept, const char* limit) {
    Owned most = attribute(session::open_settings(self, names), interned(limit));
    nb::object held = nb::int_(session::length_of(kept));
    // The setting's comparison may be the program's code.
    int full = run_or_park([&] { return PyObject_RichCompareBool(held.ptr(), most.ptr(), Py_GE); });
    if (full < 0) nb::raise_python_error();
    if (full) throw session::refusal(names, "MSG013");
}

// Where `entry` is in a kept list, compared as `in` compares: the first equal
// item and its index in a list (one pass), or only whether one is there in
// any other sequence (index 0 then).
struct Listed {
    Py_ssize_t at = -1;  // -1: not there
    Owned item;
    explicit operator bool() const { return at >= 0; }
};

inline Listed listed_in(nb::handle list, nb::handle entry) {
    if (!PyList_CheckExact(list.ptr())) {
        // The program's list and entries: their code, through run_or_park.
        int present = run_or_park([&] { return PySequence_Contains(list.ptr(), entry.ptr()); });
        if (present < 0) nb::raise_python_error();
        return {present ? 0 : -1, {}};
    }
    // The size is read at every step: a comparison may run code that changes the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i) {
        // The comparison may take it out of the list: this reference may become the last.
        Owned item = nb::borrow(PyList_GET_ITEM(list.ptr(), i));
        int same = run_or_park([&] { return PyObject_RichCompareBool(item.ptr(), entry.ptr(), Py_EQ); });
        if (same > 0) return {i, std::move(item)};
        item = Owned();  // let go before the error is raised, not while it unwinds
        if (same < 0) nb::raise_python_error();
    }
    return {};
}

// Removes what listed_in found: by its index when the list still holds it
// there, so a long list is not compared a second time; otherwise by `remove`.
inline void remove_listed(nb::handle list, nb::handle entry, const Listed& listed) {
    if (listed.item.is_valid() && listed.at < PyList_GET_SIZE(list.ptr()) &&
        PyList_GET_ITEM(list.ptr(), listed.at) == listed.item.ptr()) {
        if (PySequence_DelItem(list.ptr(), listed.at) < 0) nb::raise_python_error();
        return;
    }
    call_method<"remove">(list, entry);
}

// `entry` added to (subscribe) or removed from `list`, each at most once.
inline void keep_listed(nb::handle list, nb::handle entry, bool subscribe) {
    Listed listed = listed_in(list, entry);
    if (subscribe && !listed) call_method<"append">(list, entry);
    if (!subscribe && listed) {
        // The list's reference may have been the last but listed's own, let go as an Owned is.
        remove_listed(list, entry, listed);
    }
}

// close() drops the settings first: once they are gone nothing more is sent,
// and nothing is kept in the lists it emptied.
inline bool closed(nb::handle self) { return attribute<"_usersettings">(self).is_none(); }

namespace detail {

// What a feed keeps for its registrations beside its Python fields: a part
// of its state (session/class.hpp). One registration at a time per session:
// a subscribe or unsubscribe (its requests and its list) against each entry
// registered again after a reconnect, so an entry whose unsubscribe went out
// is not registered again from the reconnect's copy of the list.
struct RegistrationState {
    GilLock lock;
    nb::dict registered_as;  // what registered_as() gives
};

// Holds the session's registration lock to the end of the scope; the wait
// releases the GIL, which the holder may need to finish. User code run midway
// that registers on the same thread runs inside the hold.
class RegistrationHold {
public:
    explicit RegistrationHold(nb::handle self) : kept_(nb::borrow(self)) {
        lock_ = &session::state_part<RegistrationState>(self).lock;
        const unsigned long thread = PyThread_get_thread_ident();
        if (lock_->held_by(thread)) {
            lock_ = nullptr;
            return;
        }
        // In a child of fork, for a thread of the parent in a registration:
        // the lists it was changing are the program's, each change whole, and
        // its requests went out on the parent's connection, which the child
        // cannot write to.
        if (lock_->left_behind() && !lock_->release_left_behind())
            throw std::runtime_error(
                "the session was made before fork() and was registering on another thread of the parent; make a "
                "new one in the child");
        lock_->take(thread);
    }
    ~RegistrationHold() {
        if (lock_) lock_->give_back();
    }
    RegistrationHold(const RegistrationHold&) = delete;
    RegistrationHold& operator=(const RegistrationHold&) = delete;

private:
    nb::object kept_;  // the session, whose lock it is, while it is held
    GilLock* lock_;    // null inside an outer hold of this thread
};

}  // namespace detail

// Runs one registration. `entry` is the feed's view of what is registered:
//   std::string line(const char* lead)  the begin and finished lines without their last word
//   const char* begin_word              ends the begin line
//   void check()                        the feed's own checks (may throw Refusal or Decline)
//   void send()                         the requests
//   void keep()                         the entry kept or forgotten for the next reconnect
// A refusal (no permission, the limit) is reported and answered with its
// message, a decline only answered; any other failure is reported, logged
// and answered with the registration's failure text (an interrupt or exit
// request passes to the caller).
template <typename Entry>
nb::object register_entry(nb::handle self, const session::Globals& names, const Registration& reg, const Entry& entry) {
    CaughtFailure caught;
    try {
        Owned refused;
        bool declined = false;
        try {
            session::check_permission(self, names);
            std::string line = entry.line(reg.lead);
            session::log(self, line + entry.begin_word);
            const detail::RegistrationHold hold(self);
            entry.check();
            entry.send();
            if (!closed(self)) entry.keep();  // another thread's close() may have come in between
            session::log(self, line + reg.finished);
            return tuple_of(true, "");
        } catch (const session::Refusal& refusal) {
            refused = refusal.message;
        } catch (const session::Decline& decline) {
            refused = decline.message;
            declined = true;
        }
        // Outside the catch blocks, as session::run reports (and the answer's allocation may park).
        if (!declined) session::report(self, refused);
        return tuple_of(false, refused);
    } catch (...) {
        caught = caught_failure(Catching::LikeExceptException);
    }
    std::string detail = escaped_text_of(caught.exception());
    session::report(self, reg.exception + detail);
    session::log(self, reg.exception + detail);
    return tuple_of(false, reg.failure + detail);
}

// What a session keeps per registered entry beyond its lists (the kinds it
// was registered as).
inline nb::dict registered_as(nb::handle self) {
    return session::state_part<detail::RegistrationState>(self).registered_as;
}

// Drops what `kept` (what registered_as gives) holds for `entry`, if anything,
// in one look-up; a failing comparison or hash is the operation's failure.
inline void forget_registered(nb::dict kept, nb::handle entry) {
    // The program's kind, held by nothing else now: let go as an Owned is.
    call_method<"pop">(kept, entry, nb::none());
}

namespace detail {

// Whether `list` still holds this very entry (an exact list is searched by
// identity, running no comparison; any other sequence as `in` searches it).
inline bool still_listed(nb::handle list, nb::handle entry) {
    if (PyList_CheckExact(list.ptr())) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.ptr()); ++i)
            if (PyList_GET_ITEM(list.ptr(), i) == entry.ptr()) return true;
        return false;
    }
    int present = run_or_park([&] { return PySequence_Contains(list.ptr(), entry.ptr()); });
    if (present < 0) nb::raise_python_error();
    return present == 1;
}

}  // namespace detail

// On a reconnect: `send` for every entry of `list`, in list order, while the
// session stays open (`send` checks `closed` again where its own steps may
// have run user code). A copy of the list: the caller's thread may change it
// meanwhile, so each entry is sent only while it is still listed, under the
// registration lock.
template <typename Send>
void register_again(nb::handle self, nb::handle list, Send&& send) {
    // A list the program gave may be any sequence, whose iteration is its own code.
    for (Owned entry : items_of(list)) {
        if (closed(self)) return;
        const detail::RegistrationHold hold(self);
        if (detail::still_listed(list, entry)) send(entry);
    }
}

}  // namespace korvane::bind::quote
