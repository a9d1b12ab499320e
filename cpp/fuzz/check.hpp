#pragma once
// What a fuzz target asserts about what it parsed. A broken property aborts,
// so libFuzzer keeps the input and the corpus replay fails.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace korvane::fuzz {

inline void check(bool holds, std::string_view what) {
    if (holds) return;
    std::fprintf(stderr, "fuzz property broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

}  // namespace korvane::fuzz
