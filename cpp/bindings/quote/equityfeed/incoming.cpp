// EquityFeed's incoming frames: pushed records to their callbacks through the
// feeds' dispatch (quote/push_dispatch.hpp), query answers to their queues.
#include <cstddef>
#include <string_view>

#include "equityfeed/packages.hpp"
#include "equityfeed/field_tables.hpp"
#include "quote/equityfeed/feed.hpp"
#include "quote/push_dispatch.hpp"
#include "quote/queries.hpp"
#include "quote/stockfill.hpp"
#include "runtime/allocation.hpp"

namespace korvane::bind::quote::equityfeed {

namespace {

// Listed and over-the-counter kinds of one record share its type.
constexpr auto kPushTable = [] {
    quote::PushTable<feedcore::kKindCount, feedcore::kRecordCount> table{};
    for (std::size_t k = 0; k < feedcore::kKindCount; ++k) table.routes[k] = {kRoutes[k].callback, kRoutes[k].record};
    for (std::size_t r = 0; r < feedcore::kRecordCount; ++r) table.records[r] = feedcore::kRecords[r].record;
    return table;
}();

quote::PushDispatch dispatch{kPushTable};

// The record of a package's columns: filled straight from the frame; a class
// put in the native one's place is called with the column texts.
auto fill_from(const feedcore::Package& package) {
    return [&package](native::Layout& layout, native::Record* reuse) {
        return quote::made(stockfill::fill_record(layout, kRoutes[package.kind].record, package, reuse));
    };
}

auto call_with_texts(const feedcore::Package& package) {
    return [&package](nb::handle type) -> Owned {
        if (package.count == 0) return call_or_park(type, empty_list());
        return call_or_park(type, quote::wire_texts(package.columns, frames::kSplitCode[0]));
    };
}

// A reply's record goes to its queue. One that cannot be read is reported,
// and its failure goes to the queue in its place: the query waiting there
// answers it instead of waiting out its time for a record that will not come.
void hand_over_reply(nb::handle self, const feedcore::Package& package) {
    const Routing& routing = kRoutes[package.kind];
    Owned answer, failure;
    session::guard_exceptions(
        [&] { answer = dispatch.record(routing.record, fill_from(package), call_with_texts(package)); },
        [&](nb::handle failed) { failure = nb::borrow(failed); });
    if (failure.is_valid()) {
        session::report_message_failure(self, session::failure_text(failure));
        answer = quote::unread_answer(failure);
    }
    quote::hand_over(self, attribute(self, interned(kQueues[routing.queue])), routing.queue, answer);
}

}  // namespace

void capture_records(nb::module_& m) { dispatch.bind(m, &stockfill::record_fields); }

void on_message(nb::handle self, nb::handle message) {
    session::guard_message(self, [&] {
        feedcore::Frame frame;
        quote::open_received(quote::frame_bytes(message),
                             [&](std::string_view bytes) { feedcore::open_frame(bytes, frame); });
        quote::PushCallbacks callbacks(self);
        feedcore::Packages packages(frame.route, frame.text);
        feedcore::Package package;
        session::FrameInterrupt interrupt;
        while (packages.next(package)) {
            interrupt.guard(self, [&] {
                if (frame.route == feedcore::Route::Reply) hand_over_reply(self, package);
                else dispatch.push(callbacks, package.kind, fill_from(package), call_with_texts(package));
            });
        }
        interrupt.pass_on();
    });
}

}  // namespace korvane::bind::quote::equityfeed
