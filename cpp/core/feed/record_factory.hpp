#pragma once
// How the quote record module hands its fast record constructor to the feed
// session: a capsule named kRecordFactoryCapsule on the record module holds a
// RecordFactory. Objects travel as void* (PyObject*) so the core stays free of
// Python headers. `build` runs with the GIL held and returns a new reference,
// or null with a Python exception set.
#include <cstddef>

namespace korvane::feed {

inline constexpr const char* kRecordFactoryCapsule = "korvane.quote.homerecs._record_factory";
inline constexpr unsigned kRecordFactoryVersion = 1;

struct RecordFactory {
    unsigned version;
    void* (*build)(int kind, const char* detail, std::size_t size);
};

}  // namespace korvane::feed
