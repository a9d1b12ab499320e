// HomeFeed's incoming frames: pushed packages to their callbacks through the
// feeds' dispatch (quote/push_dispatch.hpp), query answers to their queues.
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

#include "frames/layout.hpp"
#include "homefeed/packages.hpp"
#include "quote/homefeed/feed.hpp"
#include "quote/homefill.hpp"
#include "quote/push_dispatch.hpp"
#include "quote/queries.hpp"

namespace korvane::bind::quote::homefeed {

namespace {

// Every kind makes a record of its own.
constexpr auto kPushTable = [] {
    quote::PushTable<feedcore::kKindCount, feedcore::kKindCount> table{};
    for (const feedcore::KindRow& row : feedcore::kKindRows) {
        std::size_t k = std::size_t(row.kind);
        table.routes[k] = {row.callback.data(), k};
        table.records[k] = row.record.data();
    }
    return table;
}();

quote::PushDispatch dispatch{kPushTable};

// Where an answer of each kind waits for its end mark, and its queue: interned attribute names.
struct AnswerNames {
    std::array<PyObject*, feedcore::kKindCount> slots{};
    std::array<PyObject*, feedcore::kKindCount> queues{};
};
AnswerNames answer_names;

// The record of a package's detail: filled straight from the frame, every
// number read on arrival (a malformed package fails here, before any
// callback sees it); a class put in the native one's place is called with
// the field texts.
auto fill_from(Kind kind, std::string_view detail) {
    return [kind, detail](native::Layout& layout, native::Record* reuse) {
        return quote::made(homefill::fill_record(layout, kind, detail, reuse));
    };
}

auto call_with_texts(std::string_view detail) {
    return [detail](nb::handle type) { return call_or_park(type, quote::wire_texts(detail, frames::kFieldSeparator)); };
}

void handle_answer(nb::handle self, std::string_view body) {
    if (body.empty()) throw std::runtime_error("empty query answer");
    feedcore::Package package = feedcore::cut_package(body);
    if (!package.kind) return;
    std::size_t k = std::size_t(*package.kind);
    PyObject* slot_name = answer_names.slots[k];
    if (package.end) {
        Owned item = attribute(self, slot_name);
        quote::hand_over(self, attribute(self, answer_names.queues[k]), k, item);
        set_attribute(self, slot_name, nb::none());
        return;
    }
    // The record it replaces may be the last hold on an object of the program's.
    set_attribute(self, slot_name,
                  dispatch.record(k, fill_from(*package.kind, package.detail), call_with_texts(package.detail)));
}

// Every package is delivered on its own: one that fails (a malformed record,
// a callback that raises) is reported and the next one still goes out.
void handle_push(nb::handle self, std::string_view body) {
    quote::PushCallbacks callbacks(self);
    feedcore::PushPackages packages(body);
    session::FrameInterrupt interrupt;
    std::string_view text;
    while (packages.next(text)) {
        if (text.empty()) {
            session::report_message_failure(self, "empty package", escaped_text_of);
            continue;
        }
        feedcore::Package package = feedcore::cut_package(text);
        if (package.end || !package.kind) continue;
        interrupt.guard(
            self,
            [&] {
                dispatch.push(callbacks, std::size_t(*package.kind), fill_from(*package.kind, package.detail),
                              call_with_texts(package.detail));
            },
            escaped_text_of);
    }
    interrupt.pass_on();
}

}  // namespace

void prepare_dispatch(nb::module_& m) {
    dispatch.bind(m, &homefill::record_fields);
    for (const feedcore::KindRow& row : feedcore::kKindRows) {
        std::size_t k = std::size_t(row.kind);
        answer_names.slots[k] = interned(std::string(row.prefix) + "_temp").release().ptr();
        answer_names.queues[k] = interned(row.queue).release().ptr();
    }
}

void on_message(nb::handle self, nb::handle message) {
    session::guard_message(
        self,
        [&] {
            feedcore::Frame frame;
            std::string error;
            bool opened = quote::open_received(quote::frame_bytes(message), [&](std::string_view bytes) {
                return feedcore::open_frame(bytes, frame, error);
            });
            if (!opened) throw std::runtime_error(error);
            if (frame.role == feedcore::FrameRole::Answer) handle_answer(self, frame.body);
            else if (frame.role == feedcore::FrameRole::Push) handle_push(self, frame.body);
        },
        escaped_text_of);
}

}  // namespace korvane::bind::quote::homefeed
