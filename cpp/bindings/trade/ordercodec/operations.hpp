#pragma once
// The codec's operations, one file each, and the parts of the module they
// are bound with.
#include <cstddef>
#include <span>
#include <vector>

#include <nanobind/nanobind.h>

#include "codec/order_message.hpp"
#include "codec/reply_fields.hpp"
#include "runtime/published_calls.hpp"
#include "records/native_record.hpp"
#include "trade/ordercodec/codec_state.hpp"

namespace korvane::bind::trade::ordercodec {

// A message's values in field order, for one never made into a record.
using MessageValues = std::span<PyObject* const, codec::kMessageFieldCount>;

// `line`: where the logged form may go (see SentLine); none, it is a text.
korvane::bind::SentOrder sent_message(OrderCodec& codec, nb::handle obj, const korvane::bind::SentLine* line);
korvane::bind::SentOrder sent_message(OrderCodec& codec, MessageValues values, const korvane::bind::SentLine* line);
nb::object order_send(OrderCodec& codec, nb::handle obj);
nb::object parse_reply(OrderCodec& codec, nb::handle obj, nb::handle seq);
nb::object parse_match(OrderCodec& codec, nb::handle obj, nb::handle seq);
nb::object parse_error(OrderCodec& codec, nb::handle returncode, nb::handle message, nb::handle seq);
nb::bytes convert_to_bytes(nb::handle, nb::handle obj);
nb::object convert_to_str(nb::handle, nb::handle obj);

// Response300(data) and Response301(data): records from a frame's field list.
PyObject* reply_from_list(PyTypeObject*, PyObject* args);
PyObject* fill_from_list(PyTypeObject*, PyObject* args);
PyObject* reply_call(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames);
PyObject* fill_call(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kwnames);

// OrderCodec itself, once its module has made it: what the direct calls
// take as their codec.
inline PyTypeObject* g_codec_type = nullptr;
// Publishes order_send for the order session (runtime/published_calls.hpp).
void publish_calls(nb::handle cls);
// Notes the module's ServiceSpec and its own `msg`, which frame orders here.
void find_frame_builder(nb::handle spec);

// The message records' field definitions.
std::vector<native::FieldDef> message_defs();
std::vector<native::FieldDef> reply_defs(std::span<const codec::ReplyField> fields);
native::Layout* nested_record(nb::module_& m, nb::handle owner, const native::RecordDef& def);

}  // namespace korvane::bind::trade::ordercodec
