"""The package's public operations, found in the package itself: every module of korvane's
subpackages, the functions and classes each defines, and each class's constructor and public
methods (nested classes too). An operation is named "module:Class.method", "module:Class()" for
a constructor and "module:function"."""
import importlib
import pkgutil

import korvane


def modules():
    names = []
    for package in ["korvane", *(f"korvane.{m.name}" for m in pkgutil.iter_modules(korvane.__path__) if m.ispkg)]:
        found = importlib.import_module(package)
        names += [f"{package}.{m.name}" for m in pkgutil.iter_modules(found.__path__) if not m.ispkg]
    return sorted(name for name in names if not name.rsplit(".", 1)[1].startswith("lib"))


def operations():
    """Every operation's name, in the package's order."""
    found = []
    for module_name in modules():
        module = importlib.import_module(module_name)
        for attr, value in vars(module).items():
            if attr.startswith("_") or getattr(value, "__module__", None) != module_name:
                continue
            if isinstance(value, type):
                if value.__qualname__ == attr:
                    found += [f"{module_name}:{name}" for name in _class_operations(value)]
            elif callable(value):
                found.append(f"{module_name}:{attr}")
    return found


def _class_operations(cls):
    yield cls.__qualname__ + "()"
    for attr, value in vars(cls).items():
        if isinstance(value, type):
            if value.__qualname__ == f"{cls.__qualname__}.{attr}":
                yield from _class_operations(value)
        elif not attr.startswith("_") and callable(getattr(cls, attr)):
            yield f"{cls.__qualname__}.{attr}"

