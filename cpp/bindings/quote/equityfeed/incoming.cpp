// EquityFeed's incoming frames: pushed records to their callbacks, query
// answers to their queues. The path every pushed package takes stays in this
// one file, so nothing on it is called across files.
#include <array>
#include <cstddef>
#include <string_view>

#include "equityfeed/body.hpp"
#include "equityfeed/records.hpp"
#include "quote/equityfeed/feed.hpp"
#include "quote/stockfill.hpp"
#include "support/fixed_fill.hpp"
#include "quote/frame_bytes.hpp"
#include "quote/incoming.hpp"
#include "quote/queries.hpp"

namespace equityfeed_session {

namespace {

// The record types as the module namespace names them, held for the process.
std::array<korvane::bind::native::NamedRecord, equityfeed::kRecordCount> g_records{};
std::array<PyObject*, equityfeed::kKindCount> g_callbacks{};  // the push callback attribute names, interned
std::array<korvane::bind::NamespaceName, equityfeed::kKindCount> g_callbacks_seen{};
std::array<korvane::bind::native::SpareRecord, equityfeed::kRecordCount> g_spares{};

}  // namespace

void capture_records(nb::module_& m) {
    for (std::size_t k = 0; k < equityfeed::kKindCount; ++k) {
        g_callbacks[k] = PyUnicode_InternFromString(kRoutes[k].callback);
        if (!g_callbacks[k]) nb::raise_python_error();
    }
    for (std::size_t r = 0; r < equityfeed::kRecordCount; ++r) g_records[r].bind(m, equityfeed::kRecords[r].record);
}

namespace {

// The record the module namespace's class makes from the package's columns:
// filled straight from the frame while that class is still the native one
// (into the spare record of its type, when there is one).
nb::object record_of(const equityfeed::Package& package, korvane::bind::native::SpareRecord* spare = nullptr) {
    std::size_t r = kRoutes[package.kind].record;
    const korvane::bind::native::NamedRecord& record = g_records[r];
    nb::object type = record.named();
    if (record.untouched(type)) {
        PyObject* made =
            korvane::bind::stock::fill_record(record.layout(), r, package, spare ? spare->take() : nullptr);
        if (!made) nb::raise_python_error();
        return nb::steal(made);
    }
    if (package.count == 0) return type(nb::list());
    return type(korvane::bind::native::wire_texts(package.columns, korvane::frames::kSplitCode[0]));
}

// A reply's record goes to its queue. One that cannot be read is reported,
// and its failure goes to the queue in its place: the query waiting there
// answers it instead of waiting out its time for a record that will not come.
void hand_over_reply(nb::handle self, const Routing& routing, const equityfeed::Package& package) {
    nb::object answer, failure;
    session::guard_exceptions([&] { answer = record_of(package); },
                              [&](nb::handle failed) { failure = nb::borrow(failed); });
    if (failure.is_valid()) {
        session::report_message_failure(self, text_of(failure));
        answer = session::unread_answer(failure);
    }
    session::hand_over(self, self.attr(kQueues[routing.queue]), routing.queue, answer);
}

}  // namespace

void on_message(nb::handle self, nb::handle message) {
    session::guard_message(self, [&] {
        equityfeed::Frame frame;
        session::open_received(session::frame_bytes(message),
                               [&](std::string_view bytes) { equityfeed::open_frame(bytes, frame); });
        session::PushCallbacks callbacks(self);
        equityfeed::Packages packages(frame.route, frame.text);
        equityfeed::Package package;
        session::FrameInterrupt interrupt;
        while (packages.next(package)) {
            const Routing& routing = kRoutes[package.kind];
            interrupt.guard(self, [&] {
                if (frame.route == equityfeed::Route::Reply) {
                    hand_over_reply(self, routing, package);
                    return;
                }
                nb::object callback = callbacks(g_callbacks[package.kind], g_callbacks_seen[package.kind]);
                if (callback.is_none()) return;
                std::size_t r = routing.record;
                nb::object record = record_of(package, &g_spares[r]);
                session::deliver(callback, record);
                g_spares[r].offer(record, g_records[r].layout());
            });
        }
        interrupt.pass_on();
    });
}

}  // namespace equityfeed_session
