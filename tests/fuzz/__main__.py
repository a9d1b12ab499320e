"""Runs the binding layer's fuzz target (fuzz/bindings.py), from tests/:

    python -m fuzz [libFuzzer options] CORPUS...     fuzz with atheris; crashing inputs go where
                                                     -artifact_prefix says
    python -m fuzz --replay FILE_OR_FOLDER...        each input once, without atheris
"""
import os
import sys


def replay(paths):
    from fuzz.bindings import one_input

    files = []
    for path in paths:
        files += sorted(os.path.join(path, n) for n in os.listdir(path)) if os.path.isdir(path) else [path]
    for name in files:
        with open(name, "rb") as f:
            one_input(f.read())
    print(f"{len(files)} inputs replayed")


def fuzz(arguments):
    import atheris

    # Python coverage of the target guides the mutations.
    with atheris.instrument_imports(include=["fuzz.bindings"]):
        from fuzz.bindings import one_input
    atheris.Setup(arguments, one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    if sys.argv[1:2] == ["--replay"]:
        replay(sys.argv[2:])
    else:
        fuzz(sys.argv)
