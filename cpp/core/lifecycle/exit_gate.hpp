#pragma once
// A gate a thread passes before it takes the interpreter's lock back. When the
// process begins to exit, the exiting thread closes it and waits for those
// already passing; any other thread is turned away from then on (it must not
// wait for the lock across the start of finalization). Process-wide; a child
// made by fork starts with none of its parent's threads inside and the gate
// open.
#include <thread>

namespace korvane::lifecycle {

// True once per process: the caller is the one to arrange for close_exit_gate()
// at exit.
bool claim_exit_gate();

// False when the gate is closed and the caller is not the thread that closed it.
bool enter_exit_gate();
void leave_exit_gate();

// Closes the gate for every thread but the caller.
void close_exit_gate();
// Returns once no thread is between enter and leave.
void wait_exit_gate_empty();

}  // namespace korvane::lifecycle
