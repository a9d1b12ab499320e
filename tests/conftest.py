"""Shared test set-up: every test runs in a folder of its own (sessions log to
./logs), and every module in fixtures/ is loaded as a plugin of shared fixtures.

The whole run checks the library's exit design: with KORVANE_EXPOSURE_LOG set,
every process of the run (the test programs in subprocesses too) logs Python
code that ran while a thread was inside the library outside the parking
helpers, where a thread ended at exit would unwind through the library's
frames. The run fails on any line there. KORVANE_EXPOSURE_LOG set empty turns
the check off."""
import os
import pathlib
import tempfile

import pytest

_EXPOSURE_LOG = os.environ.setdefault(
    "KORVANE_EXPOSURE_LOG", os.path.join(tempfile.mkdtemp(prefix="korvane-exposure-"), "log"))

# The fixture modules import one another; each gets pytest's assert rewriting
# whichever loads first.
pytest.register_assert_rewrite("fixtures")

pytest_plugins = sorted(
    f"fixtures.{path.stem}"
    for path in (pathlib.Path(__file__).parent / "fixtures").glob("*.py")
    if path.stem != "__init__"
)


@pytest.fixture(autouse=True)
def _own_working_folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    yield tmp_path


def pytest_sessionfinish(session, exitstatus):
    log = pathlib.Path(_EXPOSURE_LOG)
    lines = log.read_text(errors="replace").splitlines() if _EXPOSURE_LOG and log.exists() else []
    if not lines:
        return
    found = sorted({line.split(" ", 1)[1] for line in lines})
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    write = reporter.write_line if reporter else print
    write(f"Python code ran inside the library outside the parking helpers ({log}):")
    for line in found:
        write("  " + line)
    session.exitstatus = pytest.ExitCode.TESTS_FAILED
