#pragma once
// How a foreign tick record's values are made, for the record module (from
// Python values) and the foreign feed (straight from the wire). A value is
// what the interpreter's float() or int() makes of the field; a blank field
// means the level carries no value yet and reads as zero.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>

#include "convert/numbers.hpp"
#include "frames/layout.hpp"
#include "overseasfeed/packages.hpp"
#include "fieldread/fixed_fields.hpp"
#include "quote/wire_fill.hpp"
#include "runtime/text.hpp"
#include "text/fields.hpp"
#include "runtime/names.hpp"
#include "runtime/pyops.hpp"

namespace korvane::bind::quote::foreignfill {

namespace feedcore = korvane::overseasfeed;  // the feed's side in cpp/core: kinds, frames, fields

namespace nb = nanobind;
using fieldread::FieldType;

// A text subclass's strip, float() and int() are the program's code.
inline bool blank_text(nb::handle value) {
    if (!PyUnicode_Check(value.ptr())) return false;
    const Py_ssize_t length = PyUnicode_GetLength(call_method<"strip">(value).ptr());
    if (length < 0) throw nb::python_error();
    return length == 0;
}

// A Python value as the record holds it: texts as given, numbers by float() or int().
inline Owned convert(nb::handle value, FieldType type) {
    if (type == FieldType::Text) return nb::borrow(value);
    if (blank_text(value)) return type == FieldType::Float ? nb::object(nb::float_(0.0)) : nb::object(nb::int_(0));
    return type == FieldType::Float ? float_of(value) : int_of(value);
}

// A field the core reader does not take, read as the interpreter reads it.
[[gnu::noinline]] inline void put_by_interpreter(native::Filler& fill, std::size_t i, FieldType type,
                                                 std::string_view text) {
    fill.object(i, convert(str_of(text), type).ptr());
}

// One wire field into field `i`. The plain numbers nearly every field holds
// are read by the core reader, which accepts only forms that float() reads
// alike (and, without a point, int()); the rest goes through the interpreter,
// whose refusal is the record's.
inline void put_field(native::Filler& fill, std::size_t i, FieldType type, std::string_view text) {
    if (type == FieldType::Text) return fill.text(i, text);
    if (type == FieldType::Float) {
        if (quote::put_real(fill, i, text) == convert::Refusal::None) return;
    } else {
        std::int64_t value = 0;
        bool point = false;
        for (char c : text) point |= c == '.';
        if (!point && convert::read_whole(text, value) == convert::Refusal::None) return fill.whole(i, value);
    }
    put_by_interpreter(fill, i, type, text);
}

inline std::string refusal(const feedcore::KindRow& shape, std::size_t given) {
    return std::string(shape.record) + " needs " + std::to_string(shape.values.size() + 1) + " fields, got " +
           std::to_string(given);
}

// Kind `kind`'s record as the record module makes it and the feed fills it:
// the contract values, then the kind's own.
inline std::vector<native::FieldDef> record_fields(std::size_t kind) {
    std::vector<native::FieldDef> fields;
    for (const feedcore::ContractValue& value : feedcore::kContractValues)
        fields.push_back({value.record_name, quote::type_of(value.type)});
    for (const fieldread::FieldSpec& value : feedcore::kKindRows[kind].values)
        fields.push_back({value.name, quote::type_of(value.type)});
    return fields;
}

namespace detail {

// A kind's values after the contract's, as an object the one-pass reader can name.
template <std::size_t K>
struct KindValues {
    static constexpr std::span<const fieldread::FieldSpec> value = feedcore::kKindRows[K].values;
};

// The contract values a kind's record was given last and the contract text
// they came from: a refilled record that still holds them takes the next
// package of the same contract without reading them again, as most packages
// repeat their contract. The values are held here too, so none is freed and
// another object made at its address while remembered. Used with the GIL
// held; kept for the life of the process.
class ContractMemo {
public:
    static constexpr std::size_t kValues = feedcore::kContractValueCount;

    bool holds(std::string_view text, PyObject* const* values) const {
        if (text.size() != text_.size() || !quote::detail::same_bytes(text.data(), text_.data(), text.size()))
            return false;
        for (std::size_t i = 0; i < kValues; ++i)
            if (values[i] != values_[i]) return false;
        return true;
    }

    void remember(std::string_view text, PyObject* const* values) {
        text_.assign(text);
        for (std::size_t i = 0; i < kValues; ++i) Py_XSETREF(values_[i], Py_XNewRef(values[i]));
    }

private:
    std::string text_;
    PyObject* values_[kValues] = {};
};

inline ContractMemo* contract_memos = new ContractMemo[feedcore::kKindCount];  // never released, see above

// The contract's fields as they stand in their piece: views in order into one text.
inline std::string_view contract_text(std::span<const std::string_view> contract) {
    const char* start = contract.front().data();
    return {start, static_cast<std::size_t>(contract.back().data() + contract.back().size() - start)};
}

// The one-pass fill of kind K's record, into `reuse` when given (a reference
// handed over); null, no error set, when the reader gives up.
template <std::size_t K>
PyObject* fill_fixed(native::Layout& layout, std::span<const std::string_view> contract, std::string_view piece,
                     native::Record* reuse) {
    using feedcore::kContractValues;
    constexpr std::size_t first = feedcore::kContractValueCount;
    if (layout.fields.size() != first + KindValues<K>::value.size()) {
        Py_XDECREF(reuse);
        return quote::layout_refused(layout, first + KindValues<K>::value.size());
    }
    quote::FixedFill fill(layout, reuse);
    if (fill.failed()) return nullptr;
    ContractMemo& memo = contract_memos[K];
    const std::string_view text = contract_text(contract);
    bool contract_read = memo.holds(text, fill.values());
    if (!contract_read) {
        contract_read = [&]<std::size_t... C>(std::index_sequence<C...>) {
            return (
                fieldread::read_field<kContractValues[C].type>(contract[kContractValues[C].contract_field], fill, C) &&
                ...);
        }(std::make_index_sequence<first>{});
        if (contract_read) memo.remember(text, fill.values());
    }
    // The piece starts with the kind's code, which the walk found before its separator.
    constexpr std::size_t code = feedcore::kKindRows[K].code.size();
    if (!contract_read || piece.size() <= code) return nullptr;
    fieldread::WireFields fields(piece.substr(code + 1), frames::kSplitCode[0]);
    if (fieldread::read_fixed<KindValues<K>::value>(fields, fill, first)) return fill.release();
    return nullptr;
}

inline constexpr auto kFillFixed = []<std::size_t... K>(std::index_sequence<K...>) {
    return std::array<PyObject* (*)(native::Layout&, std::span<const std::string_view>, std::string_view,
                                    native::Record*),
                      sizeof...(K)>{&fill_fixed<K>...};
}(std::make_index_sequence<feedcore::kKindCount>{});

}  // namespace detail

// The tick record of kind `kind` (a row of the kinds table) from one record
// piece (kind code first, fields split on the text separator) and its
// package's contract piece (feedcore::kContractFields fields); fills
// `reuse` (a reference handed over) when it can.
inline nb::object wire_record(native::Layout& layout, std::size_t kind, std::span<const std::string_view> contract,
                              std::string_view piece, native::Record* reuse = nullptr) {
    if (PyObject* made = detail::kFillFixed[kind](layout, contract, piece, reuse)) return nb::steal(made);
    if (PyErr_Occurred()) throw nb::python_error();
    const feedcore::KindRow& shape = feedcore::kKindRows[kind];
    constexpr char separator = frames::kSplitCode[0];
    std::size_t given = text::count_fields(piece, separator);
    if (given <= shape.values.size()) throw nb::value_error(refusal(shape, given).c_str());
    std::size_t text = piece.size();  // room for every text value the piece can give
    for (const feedcore::ContractValue& value : feedcore::kContractValues)
        if (value.type == FieldType::Text) text += contract[value.contract_field].size();
    native::Filler fill(layout, text);
    if (!fill) throw nb::python_error();
    std::size_t i = 0;
    for (const feedcore::ContractValue& value : feedcore::kContractValues)
        put_field(fill, i++, value.type, contract[value.contract_field]);
    text::FieldCursor fields(piece, separator);
    fields.next();  // the kind code
    for (const fieldread::FieldSpec& value : shape.values) put_field(fill, i++, value.type, fields.next());
    PyObject* made = fill.release();
    if (!made) throw nb::python_error();
    return nb::steal(made);
}

}  // namespace korvane::bind::quote::foreignfill
