"""Shared test set-up: every test runs in a folder of its own (sessions log to
./logs), and every module in fixtures/ contributes its fixtures."""
import importlib
import pathlib

import pytest

for _path in sorted((pathlib.Path(__file__).parent / "fixtures").glob("*.py")):
    if _path.stem != "__init__":
        _module = importlib.import_module(f"fixtures.{_path.stem}")
        globals().update({k: v for k, v in vars(_module).items() if not k.startswith("_")})


@pytest.fixture(autouse=True)
def _own_working_folder(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    yield tmp_path
