// OverseasFeed's incoming frames: pushed records to their callbacks through
// the feeds' dispatch (quote/push_dispatch.hpp), query answers to their queues.
#include <cstddef>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cpython/object_layouts.hpp"
#include "frames/layout.hpp"
#include "overseasfeed/packages.hpp"
#include "quote/overseasfeed/feed.hpp"
#include "quote/foreignfill.hpp"
#include "quote/push_dispatch.hpp"
#include "quote/queries.hpp"

namespace korvane::bind::quote::overseasfeed {

namespace {

// The contract key class as the record module made it. While the module
// namespace still names it and its __init__ is the one it came with, the
// feed makes the key itself and sets the values that constructor would set;
// otherwise it calls the class as usual. Held for the life of the process.
struct NativeClass {
    PyObject* global = nullptr;  // the class's name in the module namespace
    PyTypeObject* type = nullptr;
    PyObject* init = nullptr;
    std::vector<PyObject*> names;  // values set, in order
};

struct NativeClasses {
    PyObject* module = nullptr;
    PyObject* init_name = nullptr;
    PyObject* no_arguments = nullptr;
    NativeClass contract;
};

NativeClasses natives;

// Every kind makes a record of its own.
constexpr auto kPushTable = [] {
    quote::PushTable<feedcore::kKindCount, feedcore::kKindCount> table{};
    for (std::size_t k = 0; k < feedcore::kKindCount; ++k) {
        table.routes[k] = {kKinds[k].callback, k};
        table.records[k] = kKinds[k].record;
    }
    return table;
}();

quote::PushDispatch dispatch{kPushTable};

}  // namespace

void capture_records(nb::module_& m) {
    natives.module = m.ptr();
    natives.init_name = interned<"__init__">().ptr();
    natives.no_arguments = PyTuple_New(0);
    if (!natives.no_arguments) nb::raise_python_error();
    NativeClass& contract = natives.contract;
    contract.global = interned<"FContract">().ptr();
    nb::object type = m.attr(interned<"FContract">());
    contract.init = nb::object(type.attr(interned<"__dict__">())["__init__"]).release().ptr();
    for (nb::handle field : nb::module_::import_("dataclasses").attr(interned<"fields">())(type))
        contract.names.push_back(interned(nb::cast<std::string>(field.attr(interned<"name">()))).release().ptr());
    contract.type = reinterpret_cast<PyTypeObject*>(type.release().ptr());
    dispatch.bind(m, &foreignfill::record_fields);
}

namespace {

// The contract key class the module namespace names now, and whether it is still the native one.
Owned contract_class(bool& is_native) {
    const NativeClass& native = natives.contract;
    Owned type = attribute(natives.module, native.global);
    is_native = false;
    if (type.ptr() == reinterpret_cast<PyObject*>(native.type)) {
        PyObject* init = PyDict_GetItemWithError(cpython::class_dict(native.type), natives.init_name);
        if (!init && PyErr_Occurred()) nb::raise_python_error();
        is_native = init == native.init;
    }
    return type;
}

// One package's contract key, made once, on first use.
class PackageContract {
public:
    explicit PackageContract(const feedcore::Package& package) : package_(package) {}

    std::span<const std::string_view> texts() const { return package_.contract; }

    nb::handle key() {
        if (key_.is_valid()) return key_;
        nb::object texts[feedcore::kContractFields];
        for (std::size_t i = 0; i < feedcore::kContractFields; ++i)
            texts[i] = korvane::bind::str_of(package_.contract[i]);
        bool native = false;
        Owned type = contract_class(native);
        const NativeClass& contract = natives.contract;
        if (native && contract.names.size() == feedcore::kContractFields) {
            // The key and its instance dictionary: allocations the collector tracks.
            key_ = nb::steal(contract.type->tp_new(contract.type, natives.no_arguments, nullptr));
            for (std::size_t i = 0; key_.is_valid() && i < feedcore::kContractFields; ++i)
                if (PyObject_SetAttr(key_.ptr(), contract.names[i], texts[i].ptr()) < 0) key_ = nb::object();
            if (!key_.is_valid()) nb::raise_python_error();
        } else {
            key_ = call_or_park(type, texts[0], texts[1], texts[2], texts[3], texts[4], texts[5], texts[6]);
        }
        return key_;
    }

private:
    const feedcore::Package& package_;
    Owned key_;
};

// The record of a record piece: filled straight from the frame; a class put
// in the native one's place is called with the contract key and the piece's
// field texts.
auto fill_from(const feedcore::Record& record, const PackageContract& contract) {
    return [&record, &contract](native::Layout& layout, native::Record* reuse) {
        return foreignfill::wire_record(layout, std::size_t(record.kind), contract.texts(), record.piece, reuse);
    };
}

auto call_with_texts(const feedcore::Record& record, PackageContract& contract) {
    return [&record, &contract](nb::handle type) {
        return call_or_park(type, contract.key(), quote::wire_texts(record.piece, frames::kSplitCode[0]));
    };
}

Owned record_of(const feedcore::Record& record, PackageContract& contract) {
    return dispatch.record(std::size_t(record.kind), fill_from(record, contract), call_with_texts(record, contract));
}

// A record of `kind` that cannot be read, with no record of its kind parked:
// its failure is parked instead, so the query of that kind answers it at the
// end mark rather than wait out its time for a record that will not come.
void park_failure(nb::handle self, int kind, nb::handle failure) {
    const char* slot = kKinds[kind].slot;
    if (attribute(self, interned(slot)).is_none()) set_attribute(self, interned(slot), quote::unread_answer(failure));
}

// An answer's records wait in their kind's slot (the last one of a kind
// wins) until the end mark moves every filled slot into its queue. A record
// that cannot be read is reported and its failure parked; so is a package
// whose contract cannot be read, once, for every kind it carries.
void handle_answer(nb::handle self, const feedcore::Package& package) {
    if (package.type == feedcore::Package::Type::End) {
        for (std::size_t k = 0; k < std::size(kKinds); ++k) {
            const Kind& kind = kKinds[k];
            Owned waiting = attribute(self, interned(kind.slot));
            if (waiting.is_none()) continue;
            quote::hand_over(self, attribute(self, interned(kind.queue)), k, waiting);
            set_attribute(self, interned(kind.slot), nb::none());
        }
        return;
    }
    feedcore::Records records(package);
    feedcore::Record record;
    if (package.type == feedcore::Package::Type::Fault) {
        nb::object failure = nb::handle(PyExc_RuntimeError)(korvane::bind::str_of(package.fault));
        session::report_message_failure(self, package.fault);
        while (records.next(record)) park_failure(self, record.kind, failure);
        return;
    }
    PackageContract contract(package);
    contract.key();
    while (records.next(record)) {
        Owned failure;
        session::guard_exceptions(
            [&] { set_attribute(self, interned(kKinds[record.kind].slot), record_of(record, contract)); },
            [&](nb::handle failed) { failure = nb::borrow(failed); });
        if (!failure.is_valid()) continue;
        session::report_message_failure(self, session::failure_text(failure));
        park_failure(self, record.kind, failure);
    }
}

// Each pushed record is delivered on its own.
void handle_push(nb::handle self, const quote::PushCallbacks& callbacks, const feedcore::Package& package,
                 session::FrameInterrupt& interrupt) {
    PackageContract contract(package);
    feedcore::Records records(package);
    feedcore::Record record;
    while (records.next(record)) {
        interrupt.guard(self, [&] {
            dispatch.push(callbacks, std::size_t(record.kind), fill_from(record, contract),
                          call_with_texts(record, contract));
        });
    }
}

}  // namespace

void on_message(nb::handle self, nb::handle message) {
    session::guard_message(self, [&] {
        feedcore::Frame frame;
        std::string error;
        bool bad_utf8 = false;
        bool opened = quote::open_received(quote::frame_bytes(message), [&](std::string_view bytes) {
            return feedcore::open_frame(bytes, frame, error, bad_utf8);
        });
        if (!opened) {
            if (bad_utf8) korvane::bind::str_of(frame.body);  // raises the decoder's own description
            throw std::runtime_error(error);
        }
        feedcore::Packages packages(frame.route, frame.body);
        feedcore::Package package;
        std::optional<quote::PushCallbacks> callbacks;
        if (frame.route == feedcore::Route::Push) callbacks.emplace(self);
        session::FrameInterrupt interrupt;
        while (packages.next(package)) {
            if (package.type == feedcore::Package::Type::Skipped) continue;
            interrupt.guard(self, [&] {
                if (frame.route == feedcore::Route::Answer) handle_answer(self, package);
                else if (package.type == feedcore::Package::Type::Fault) throw std::runtime_error(package.fault);
                else handle_push(self, *callbacks, package, interrupt);
            });
        }
        interrupt.pass_on();
    });
}

}  // namespace korvane::bind::quote::overseasfeed
