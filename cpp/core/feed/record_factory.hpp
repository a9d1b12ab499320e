#pragma once
// How the quote record module hands its fast record constructor to the feed
// session: a capsule named kRecordFactoryCapsule on the record module holds a
// RecordFactory. Objects travel as void* (PyObject*) so the core stays free of
// Python headers. `build` runs with the GIL held and returns a new reference,
// or null with a Python exception set. It always checks the number of fields;
// with `check_numbers` it also reads every number field now, otherwise a
// number field is read (and may fail) when it is first accessed.
#include <cstddef>

namespace korvane::feed {

inline constexpr const char* kRecordFactoryCapsule = "korvane.quote.homerecs._record_factory";
inline constexpr unsigned kRecordFactoryVersion = 2;

struct RecordFactory {
    unsigned version;
    void* (*build)(int kind, const char* detail, std::size_t size, bool check_numbers);
};

}  // namespace korvane::feed
