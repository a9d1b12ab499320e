// parse_match: a fill recorded once, as a fill record, and applied to its
// order.
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

#include <nanobind/nanobind.h>

#include "codec/order_rules.hpp"
#include "trade/ordercodec/operations.hpp"
#include "trade/ordercodec/order_state.hpp"
#include "trade/ordercodec/record_copies.hpp"
#include "trade/ordercodec/records.hpp"
#include "runtime/allocation.hpp"

namespace korvane::bind::trade::ordercodec {

namespace {

constexpr std::size_t kFillFactFields[] = {fill_index("exectype"), fill_index("matchqty"), fill_index("leavesqty"),
                                           fill_index("cumqty")};

codec::FillFacts fill_facts(const Fill& fill) {
    return read_values(fill, kFillFactFields, [](const auto& value) {
        codec::FillFacts facts;
        facts.exec = exec_type_in(value(fill_index("exectype")));
        read_quantity(value(fill_index("matchqty")), facts.matchqty);
        read_quantity(value(fill_index("leavesqty")), facts.leavesqty);
        read_quantity(value(fill_index("cumqty")), facts.cumqty);
        return facts;
    });
}

// Where each field of a fill record comes from: a field of the fill (its
// position), the time, or the field's starting value.
constexpr int kStartingValue = -1, kTheTime = -2;
constexpr auto kMatchSources = [] {
    std::array<int, codec::kMatchReplyFields.size()> sources{};
    sources.fill(kStartingValue);
    for (const Copy& copy : kMatchFromFill) sources[copy.target] = static_cast<int>(copy.source);
    sources[match_index("mdate")] = kTheTime;
    return sources;
}();

// The fill record made from a native fill, each value given once; invalid
// when the fill lacks a value (a deleted field raises as the attribute does).
nb::object native_match_record(native::Record* fill, native::Layout& layout, nb::handle stamp) {
    // Made before the fill is read, so that no value of it is lent meanwhile.
    native::Record* record = native::allocate_values_unwritten(layout);
    if (!record) raise_current();
    PyObject** values = native::cache_of(record);
    nb::object made = nb::steal(reinterpret_cast<PyObject*>(record));
    PyObject** given = native::cache_of(fill);
    for (const Copy& copy : kMatchFromFill)
        if (!given[copy.source]) {
            std::fill(values, values + kMatchSources.size(), nullptr);
            return nb::object();
        }
    for (std::size_t i = 0; i < kMatchSources.size(); ++i) {
        const int source = kMatchSources[i];
        values[i] = Py_NewRef(source >= 0 ? given[source] : source == kTheTime ? stamp.ptr() : layout.defaults[i]);
    }
    // An untracked fill holds only texts, numbers and flags, and so do the
    // time and the starting values: nothing to look at one by one.
    if (fill->tracked)
        for (std::size_t i = 0; i < kMatchSources.size(); ++i) native::detail::track_if_needed(record, values[i]);
    return made;
}

// The fill record made natively from a native fill while DMatchReply is the
// module's own type; invalid otherwise.
nb::object native_match(const Fill& fill, nb::handle stamp) {
    if (!fill.record() || !native::is_untouched(*g_layouts.match, module_name(kMatchReplyName))) return nb::object();
    return native_match_record(fill.record(), *g_layouts.match, stamp);
}

Held match_record(const Fill& fill, nb::handle stamp) {
    if (nb::object made = native_match(fill, stamp); made.is_valid()) return Held(std::move(made));
    Held object = new_match_record().object();
    const Match match = match_of(object);
    copy_fields(match, fill, kMatchFromFill);
    match.set(match_index("mdate"), stamp);
    return object;
}

// An execution id of blanks only identifies no fill.
bool is_blank(nb::handle value) { return PyUnicode_Check(value.ptr()) && is_empty_text(stripped(value)); }

// A text's truth is its length; anything else is asked.
bool is_true(nb::handle value) {
    if (PyUnicode_CheckExact(value.ptr())) return PyUnicode_GET_LENGTH(value.ptr()) != 0;
    const int truth = python_code([&] { return PyObject_IsTrue(value.ptr()); });
    if (truth < 0) raise_current();
    return truth != 0;
}

}  // namespace

nb::object parse_match(OrderCodec& codec, nb::handle obj, nb::handle seq) {
    const native::ReleasedAtEnd released;
    const Fill fill = fill_of(obj);
    const TablesHold tables(codec);
    const Held execid = fill[fill_index("execid")];
    const bool identified = !is_blank(execid);
    // One time for the fill record and the order's.
    const nb::object stamp = nb::borrow(stamp_now());
    // A native fill record is made first and filed in the same probe that
    // looks for the execution id; any other is made only for a new fill.
    Held match = identified ? Held(native_match(fill, stamp)) : Held();
    // Filed before it is applied, taken out again if applying it fails: a fill
    // counts as seen only once applied.
    std::optional<FiledEntry> filed;
    if (match.is_valid()) {
        const nb::dict table = codec.match_data;
        const Held seen = set_default(table, execid, match);
        if (seen.is(match)) filed.emplace(table, execid, match);
        else if (is_true(seen)) return nb::none();
    } else {
        if (identified) {
            const Held seen = lookup(codec.match_data, execid);
            if (seen.is_valid() && is_true(seen)) return nb::none();
        }
        match = match_record(fill, stamp);
    }
    // Stored orders are filed under stripped sequence numbers; look them up the
    // same way; a value that is no text, unchanged.
    nb::object seq_key = PyUnicode_Check(seq.ptr()) ? stripped(seq) : nb::borrow(seq);
    const Held orderno = fill[fill_index("orderno")];
    Held object;
    if (!is_empty_text(seq_key)) object = lookup(codec.seq_data, seq_key);
    if (!object.is_valid()) object = lookup(codec.orderno_data, orderno);
    const codec::FillFacts facts = fill_facts(fill);
    if (object.is_valid()) {
        const Order record = order_of(object);
        OrderRead order = read_order(record);
        const codec::Outcome outcome = codec::apply_fill(order.state, facts);
        record.set(order_index("orderno"), orderno);
        record.set(order_index("tradedate"), fill[fill_index("tradedate")]);
        if (!is_true(record[order_index("seq")])) record.set(order_index("seq"), seq);
        record.set_plain(order_index("mdate"), stamp);
        record.set(order_index("networkid"), fill[fill_index("networkid")]);
        write_order(record, order, outcome);
    } else {
        object = new_order_record().object();
        const Order record = order_of(object);
        copy_fields(record, fill, kUntrackedFromFill);
        record.set(order_index("seq"), seq);
        record.set_plain(order_index("mdate"), stamp);
        OrderRead order = read_order(record);
        const codec::Outcome outcome = codec::apply_untracked_fill(order.state, facts);
        write_order(record, order, outcome);
        file_untracked(codec, object, seq, fill[fill_index("networkid")], orderno);
        note_filled_before(codec, orderno, codec::filled_before(facts));
    }
    // Made before the fill counts as applied: without memory for it, the fill stays unseen.
    // Whole at once: storing the fill may run a key's own code, which may see the pair.
    PyObject* pair = PyTuple_New(2);
    if (!pair) raise_current();
    PyTuple_SET_ITEM(pair, 0, object.release().ptr());
    PyTuple_SET_ITEM(pair, 1, Py_NewRef(match.ptr()));
    nb::object answer = nb::steal(pair);
    if (filed) filed->applied();
    else store(codec.match_data, execid, match);
    return answer;
}

}  // namespace korvane::bind::trade::ordercodec
