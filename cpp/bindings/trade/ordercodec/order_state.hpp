#pragma once
// An order record's quantities, marks and status: read for the rules and
// written back as they assigned.
#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include <nanobind/nanobind.h>

#include "codec/constants.hpp"
#include "codec/order_rules.hpp"
#include "records/native_record.hpp"
#include "trade/ordercodec/marks_texts.hpp"
#include "trade/ordercodec/python_values.hpp"
#include "trade/ordercodec/records.hpp"

namespace korvane::bind::trade::ordercodec {

// `read(value)`, where `value(field)` gives each of the record's `fields`
// (and keeps it while it is read). A native record's own values are lent:
// reading them runs no Python code. Inlined: the call's own frame was about
// a tenth of reading a message's facts and its order's state.
template <class Record, class Read>
[[gnu::always_inline]] inline auto read_values(const Record& record, std::span<const std::size_t> fields,
                                               const Read& read) {
    if (native::Record* native_record = record.record()) {
        PyObject** values = native::cache_of(native_record);
        if (std::all_of(fields.begin(), fields.end(), [values](std::size_t field) { return values[field]; }))
            return read([values](std::size_t field) { return nb::handle(values[field]); });
    }
    return read([&record](std::size_t field) { return record[field]; });
}

inline constexpr std::size_t kStateFields[] = {order_index("orderqty"),  order_index("matchqty"),
                                               order_index("delqty"),    order_index("nomatchqty"),
                                               order_index("rawstatus"), order_index("statuscode")};

// An order record's state as the rules take it, and the text its marks are
// read from, kept while the state is in use: Python code run meanwhile (a
// replaced field's finaliser) may take it off the record.
struct OrderRead {
    codec::OrderState state;
    nb::object marks;
};

// Reads the marks `value` holds into `marks` in place, its text kept in `kept`.
template <class Value>
[[gnu::always_inline]] inline void read_marks(const Value& value, codec::Marks& marks, nb::object& kept) {
    const auto text = text_view(value);
    if (!text) throw nb::type_error("the order record's rawstatus is not a text");
    kept = nb::borrow(value);
    marks.hold(*text);
}

inline OrderRead read_order(const Order& record) {
    return read_values(record, kStateFields, [](const auto& value) {
        OrderRead read;
        codec::OrderState& state = read.state;
        read_quantity(value(order_index("orderqty")), state.orderqty);
        read_quantity(value(order_index("matchqty")), state.matchqty);
        read_quantity(value(order_index("delqty")), state.delqty);
        read_quantity(value(order_index("nomatchqty")), state.nomatchqty);
        read_marks(value(order_index("rawstatus")), state.rawstatus, read.marks);
        state.held = equals_text(value(order_index("statuscode")), codec::kHeldCode);
        return read;
    });
}

// A status pair's text and code as Python texts, made once per status.
struct StatusTexts {
    nb::handle text, code;
};
inline const StatusTexts& status_texts(codec::Status status) {
    static auto& made = *new std::array<StatusTexts, codec::kStatusCount>;  // kept for the life of the process
    StatusTexts& texts = made[static_cast<std::size_t>(status)];
    if (!texts.text.is_valid()) {
        const codec::StatusPair pair = codec::status_pair(status);
        texts = {constant_text(pair.text), constant_text(pair.code)};
    }
    return texts;
}

// Writes back what the rules assigned; an error reply's own status is
// `status_text` and `status_code`.
inline void write_order(const Order& record, const OrderRead& read, const codec::Outcome& outcome,
                        nb::handle status_text = nb::handle(), nb::handle status_code = nb::handle()) {
    const codec::OrderState& state = read.state;
    // The numbers, status texts and marks written are the codec's own plain values.
    if (outcome.assigned & codec::kAssignedDelqty) record.set_plain(order_index("delqty"), int_object(*state.delqty));
    if (outcome.assigned & codec::kAssignedNomatchqty)
        record.set_plain(order_index("nomatchqty"), int_object(*state.nomatchqty));
    if (outcome.assigned & codec::kAssignedMatchqty)
        record.set_plain(order_index("matchqty"), int_object(*state.matchqty));
    if (outcome.status == codec::Status::FromReply) {
        record.set(order_index("orderstatus"), status_text);
        record.set(order_index("statuscode"), status_code);
    } else if (outcome.status != codec::Status::Unchanged) {
        const StatusTexts& texts = status_texts(outcome.status);
        record.set_plain(order_index("orderstatus"), texts.text);
        record.set_plain(order_index("statuscode"), texts.code);
    }
    if (outcome.assigned & codec::kAssignedRawstatus)
        record.set_plain(order_index("rawstatus"), marks_text(read.marks, state.rawstatus));
}

}  // namespace korvane::bind::trade::ordercodec
