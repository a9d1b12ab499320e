"""Shared test set-up: every test runs in a folder of its own (sessions log to
./logs), and every module in fixtures/ is loaded as a plugin of shared fixtures."""
import pathlib

import pytest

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
