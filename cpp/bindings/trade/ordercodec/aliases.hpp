#pragma once
// The short names every part of the order codec uses.
#include <nanobind/nanobind.h>

#include "codec/field_index.hpp"
#include "runtime/text.hpp"

namespace korvane::bind::trade::ordercodec {

namespace nb = nanobind;
namespace codec = korvane::codec;
using codec::field_index;

}  // namespace korvane::bind::trade::ordercodec
