"""The binding layer's fuzz target (fuzz/bindings.py) replays its checked-in inputs, each once, in a
child process: a crash or a sanitizer report there is a fault of the kind the fuzzer looks for."""
import pathlib
import subprocess
import sys

FUZZ = pathlib.Path(__file__).parent / "fuzz"


def test_the_fuzz_corpus_replays_cleanly():
    # With the exposure check, as the whole run has it: a line the replay logs is a finding.
    done = subprocess.run([sys.executable, str(FUZZ / "__main__.py"), "--replay", str(FUZZ / "corpus")],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-4000:]
    assert done.stdout.endswith(" inputs replayed\n")
