#pragma once
// A thread the runtime ends (a cancellation, or the interpreter ending a
// thread at exit) unwinds with abi::__forced_unwind, which carries no object:
// a handler that catches it by reference binds a reference to null, and the
// undefined-behaviour checker ends the process there. A function holding such
// a handler carries this mark, so the checker leaves that one check out of it.
// It is never inlined: the checks are placed after inlining, with the flags
// of the function it lands in.
#include <cxxabi.h>

#define KORVANE_CATCHES_FORCED_UNWIND __attribute__((noinline, no_sanitize("null")))
