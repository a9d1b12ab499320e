"""The exit matrix: every public operation of the package called in a loop by daemon threads
while the main thread returns, once with ordinary arguments and once with arguments that wait
(their hooks, properties and finalisers sleep). Up to CPython 3.13 the interpreter ends such
threads as they take the GIL back; a crash, an abort or a hang is a failure.
`python -m exit_matrix --help` (from tests/) tells how to run it; `make exit-matrix` runs it on
each CPython release."""
