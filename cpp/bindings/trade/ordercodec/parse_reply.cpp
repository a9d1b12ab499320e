// parse_reply: an order reply applied to its tracked order, or filed as a
// new one.
#include <cstddef>
#include <optional>

#include <nanobind/nanobind.h>

#include "codec/order_rules.hpp"
#include "trade/ordercodec/operations.hpp"
#include "trade/ordercodec/order_state.hpp"
#include "trade/ordercodec/record_copies.hpp"
#include "trade/ordercodec/records.hpp"

namespace korvane::bind::trade::ordercodec {

namespace {

constexpr std::size_t kReplyFactFields[] = {reply_index("exectype"), reply_index("ordercondition"),
                                            reply_index("orderqty"), reply_index("befsqty"), reply_index("leavesqty")};

codec::ReplyFacts reply_facts(const Reply& reply) {
    return read_values(reply, kReplyFactFields, [](const auto& value) {
        codec::ReplyFacts facts;
        facts.exec = exec_type_in(value(reply_index("exectype")));
        facts.condition = condition_in(value(reply_index("ordercondition")));
        read_quantity(value(reply_index("orderqty")), facts.orderqty);
        read_quantity(value(reply_index("befsqty")), facts.befsqty);
        read_quantity(value(reply_index("leavesqty")), facts.leavesqty);
        return facts;
    });
}

constexpr std::size_t kApartFields[] = {order_index("matchqty"), order_index("rawstatus")};

// What fills taught a record made apart, and the text its marks are read from.
struct MadeApart {
    codec::FilledApart facts;
    nb::object marks;
};

// The record that fills of this order made under its order number before the
// reply told that number, when `filed` (the record under that number) holds
// nothing but what they taught it.
std::optional<MadeApart> made_apart(const OrderCodec& codec, nb::handle filed, nb::handle orderno) {
    std::optional<MadeApart> made =
        read_values(order_of(filed), kApartFields, [](const auto& value) -> std::optional<MadeApart> {
            const auto marks = value(order_index("rawstatus"));
            if (!text_view(marks)) return std::nullopt;
            MadeApart apart;
            codec::OrderState& record = apart.facts.record;
            read_marks(marks, record.rawstatus, apart.marks);
            read_quantity(value(order_index("matchqty")), record.matchqty);
            if (!codec::made_by_fills(record)) return std::nullopt;
            return apart;
        });
    if (made) {
        codec::Quantity earlier;
        if (const Held noted = lookup(codec.filled_before, orderno); noted.is_valid()) read_quantity(noted, earlier);
        made->facts.earlier = earlier.value_or(0);
    }
    return made;
}

}  // namespace

nb::object parse_reply(OrderCodec& codec, nb::handle obj, nb::handle seq) {
    const native::ReleasedAtEnd released;
    const Reply reply = reply_of(obj);
    const TablesHold tables(codec);
    const Held oriseq = reply[reply_index("oriseq")];
    const Held orderno = reply[reply_index("orderno")];
    const Held orinetworkid = reply[reply_index("orinetworkid")];
    Held object;
    if (!is_empty_text(oriseq)) object = lookup(codec.seq_data, oriseq);
    if (!object.is_valid()) object = lookup(codec.orderno_data, orderno);
    const codec::ReplyFacts facts = reply_facts(reply);
    const Held status_text = reply[reply_index("orderstatus")];
    const Held status_code = reply[reply_index("statuscode")];
    if (object.is_valid()) {
        const Order record = order_of(object);
        OrderRead order = read_order(record);
        codec::OrderState& state = order.state;
        // A new-order reply files the order under its number. It does so first,
        // in the probe that finds what is filed there already (as a rule
        // nothing, or the order), and takes the entry out again if the reply
        // does not go through.
        Held filed;
        std::optional<FiledEntry> entry;
        std::optional<MadeApart> apart;
        if (facts.exec == codec::ExecType::New) {
            const nb::dict table = codec.orderno_data;
            const Py_ssize_t size = PyDict_GET_SIZE(table.ptr());
            filed = set_default(table, orderno, object);
            if (PyDict_GET_SIZE(table.ptr()) != size) entry.emplace(table, orderno, object);
            else if (!filed.is(object) && !filed.is_none()) apart = made_apart(codec, filed, orderno);
            state.answered = noted_answered(codec, object);
        }
        const codec::Outcome outcome = codec::apply_reply(state, facts, apart ? &apart->facts : nullptr);
        if (outcome.repeated) return object;
        write_order(record, order, outcome, status_text, status_code);
        if (facts.exec == codec::ExecType::New) {
            if (!is_empty_text(orinetworkid)) store(codec.networkid_data, orinetworkid, object);
            if (!filed.is(object)) store(codec.orderno_data, orderno, object);
            if (entry) entry->applied();
            if (apart) note_filled_before(codec, orderno, 0);
            // A held status freezes the marks: they will not show this reply.
            if (state.held) note_answered(codec, object);
        }
    } else {
        object = new_order_record().object();
        const Order record = order_of(object);
        copy_fields(record, reply, kUntrackedFromReply);
        record.set(order_index("seq"), seq);
        OrderRead order = read_order(record);
        const codec::Outcome outcome = codec::apply_untracked_reply(order.state, facts);
        write_order(record, order, outcome, status_text, status_code);
        file_untracked(codec, object, seq, orinetworkid, orderno);
    }
    const Order record = order_of(object);
    copy_fields(record, reply, kFromReplyFirst);
    record.set(order_index("opencloseflag"), stripped(reply[reply_index("opencloseflag")]));
    copy_fields(record, reply, kFromReplyRest);
    record.set_plain(order_index("mdate"), stamp_now());
    return object;
}

}  // namespace korvane::bind::trade::ordercodec
