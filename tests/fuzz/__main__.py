"""Runs the binding layer's fuzz target (fuzz/bindings.py), from tests/:

    python -m fuzz [libFuzzer options] CORPUS...     fuzz with atheris; crashing inputs go where
                                                     -artifact_prefix says
    python -m fuzz --random SECONDS PREFIX           uniformly random inputs for SECONDS, each
                                                     written to PREFIX + "current" before it runs
    python -m fuzz --replay FILE_OR_FOLDER...        each input once, without atheris
"""
import faulthandler
import os
import random
import sys
import time

HANG_SECONDS = 30  # an input running longer is a finding (a hang): inputs take well under a second
RANDOM_INPUT_BYTES = 1024  # the longest random input


def replay(paths):
    from fuzz.bindings import one_input

    files = []
    for path in paths:
        files += sorted(os.path.join(path, n) for n in os.listdir(path)) if os.path.isdir(path) else [path]
    for name in files:
        with open(name, "rb") as f:
            one_input(f.read())
    print(f"{len(files)} inputs replayed")


def random_inputs(seconds, prefix):
    """Random inputs of 1 to RANDOM_INPUT_BYTES bytes, no feedback: the input a crash leaves at
    PREFIX + "current" is the one that crashed."""
    from fuzz.bindings import one_input

    current = prefix + "current"
    end = time.monotonic() + seconds
    runs = 0
    while time.monotonic() < end:
        data = random.randbytes(random.randint(1, RANDOM_INPUT_BYTES))
        with open(current, "wb") as f:
            f.write(data)
        faulthandler.dump_traceback_later(HANG_SECONDS, exit=True)
        one_input(data)
        runs += 1
    faulthandler.cancel_dump_traceback_later()
    os.remove(current)
    print(f"number_of_executed_units: {runs}")


def fuzz(arguments):
    import atheris

    # Python coverage of the target guides the mutations.
    with atheris.instrument_imports(include=["fuzz.bindings"]):
        from fuzz.bindings import one_input
    atheris.Setup(arguments, one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    faulthandler.enable()  # an abort (the exposure check's finding) prints where it happened
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    if sys.argv[1:2] == ["--replay"]:
        replay(sys.argv[2:])
    elif sys.argv[1:2] == ["--random"]:
        random_inputs(float(sys.argv[2]), sys.argv[3])
    else:
        fuzz(sys.argv)
