"""Every class the extension modules expose names the module that holds it, so pickle and
copy find it again (Python 3.12+ data class factories take the caller's module otherwise)."""
import importlib

import pytest

from fixtures.package import MODULES


def test_modules_found():
    assert "korvane.quote.sdata" in MODULES and "korvane.core.tcpspec" in MODULES


@pytest.mark.parametrize("name", MODULES)
def test_classes_are_found_by_their_module_and_name(name):
    module = importlib.import_module(name)
    for attr, value in vars(module).items():
        if not isinstance(value, type) or attr.startswith("_"):
            continue
        home = importlib.import_module(value.__module__)
        found = home
        for part in value.__qualname__.split("."):
            found = getattr(found, part, None)
        assert found is value, f"{name}.{attr}: {value.__module__}.{value.__qualname__}"
