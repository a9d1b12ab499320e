"""Every class the extension modules expose names the module that holds it, so pickle and
copy find it again (Python 3.12+ data class factories take the caller's module otherwise)."""
import importlib

import pytest

from fixtures.package import MODULES


def test_modules_found():
    assert "korvane.quote.sdata" in MODULES and "korvane.core.tcpspec" in MODULES


def public_classes(namespace):
    """The public classes a module or class holds, and those held by them in turn."""
    for attr, value in list(vars(namespace).items()):
        if isinstance(value, type) and not attr.startswith("_"):
            yield attr, value
            if value.__module__.startswith("korvane.") and value is not namespace:
                yield from ((f"{attr}.{inner}", cls) for inner, cls in public_classes(value))


@pytest.mark.parametrize("name", MODULES)
def test_classes_are_found_by_their_module_and_name(name):
    module = importlib.import_module(name)
    for attr, value in public_classes(module):
        home = importlib.import_module(value.__module__)
        found = home
        for part in value.__qualname__.split("."):
            found = getattr(found, part, None)
        assert found is value, f"{name}.{attr}: {value.__module__}.{value.__qualname__}"


def test_data_classes_label_their_own_methods_and_leave_the_interpreters_alone():
    # The methods the data-class builder writes name the record's module and read its globals;
    # the builder's own functions shared by every data class (3.13's __replace__) stay its own,
    # so a user's data class still pickles them by reference.
    import dataclasses
    import inspect
    import pickle
    import sys

    from korvane.product.exchange import EXCHANGE
    from korvane.quote.overseasrecs import FContract

    for cls, written in ((FContract, ("__init__", "__repr__", "__eq__")), (EXCHANGE, ("__repr__", "__eq__"))):
        for name in written:
            method = inspect.unwrap(vars(cls)[name])
            assert method.__module__ == cls.__module__, f"{cls.__name__}.{name}"
            assert method.__globals__ is vars(sys.modules[cls.__module__]), f"{cls.__name__}.{name}"

    @dataclasses.dataclass
    class Mine:
        x: int

    for method in vars(Mine).values():
        if inspect.isfunction(method) and method.__module__ == "dataclasses":
            assert pickle.loads(pickle.dumps(method)) is method
