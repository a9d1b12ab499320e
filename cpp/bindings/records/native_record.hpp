#pragma once
// Record types that keep their values natively and behave as Python data
// classes: field order, repr, ==, dataclasses.fields/asdict/replace, copy and
// pickle. Generated at module load from a table of fields.
//
// A record is filled by position from native values (text, whole number,
// real number, flag, number lists, or any Python object) by whichever module
// makes it: the type carries its Layout in a capsule, so a session module
// fills records of a type that a record module owns. The fill converts every
// field in one pass; each field's Python value is made once, as the number is
// put or (texts and lists) when the record is handed out, into a slot that the
// interpreter reads as fast as a __slots__ attribute (a lazily made value
// would need a descriptor call on every read, several times slower). Records
// are made and read with the GIL held.
#include "records/native_filler.hpp"
#include "records/native_type.hpp"
#include "records/short_texts.hpp"
