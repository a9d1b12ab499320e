"""The binding layer's fuzz target (fuzz/bindings.py) replays its checked-in inputs, each once, in a
child process: a crash or a sanitizer report there is a fault of the kind the fuzzer looks for."""
import pathlib
import subprocess
import sys

import pytest

FUZZ = pathlib.Path(__file__).parent / "fuzz"


def test_the_fuzz_corpus_replays_cleanly():
    # With the exposure check, as the whole run has it: a line the replay logs is a finding.
    done = subprocess.run([sys.executable, str(FUZZ / "__main__.py"), "--replay", str(FUZZ / "corpus")],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-4000:]
    assert done.stdout.endswith(" inputs replayed\n")


MUTANTS = sorted((FUZZ / "mutants").glob("*.patch"))


# The mutation score (make fuzz-mutants) measures the fuzzer against these patches: one that no
# longer applies after a change to the binding layer would only be found when the score is next run.
@pytest.mark.parametrize("patch", MUTANTS, ids=[patch.stem for patch in MUTANTS])
def test_each_mutant_still_applies_to_the_tree(patch):
    root = FUZZ.parent.parent
    done = subprocess.run(["patch", "-p1", "--dry-run", "-s", "-f", "-d", str(root)], stdin=patch.open("rb"),
                          capture_output=True, timeout=60)
    assert done.returncode == 0, done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace")
