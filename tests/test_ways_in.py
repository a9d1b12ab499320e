"""Every compiled function a module offers is a way into the library and passes its door (the
package's method object, which marks the calling thread inside the library for the exit hook):
none is left as nanobind's own function, public or private, on a module or on any class it
defines. Properties keep nanobind's accessors, which copy plain C++ values."""
import importlib
import inspect

from fixtures.package import MODULES


def bare(value):
    kind = type(value)
    return kind.__module__ == "nanobind" and kind.__name__ in ("nb_func", "nb_method")


def ways_in(owner, module_name, prefix, seen):
    """(qualified name, value) of every entry of `owner` and of the classes the module defines in it."""
    for name, value in vars(owner).items():
        if isinstance(value, (staticmethod, classmethod)):
            value = value.__func__
        if inspect.isclass(value) and value.__module__ == module_name and id(value) not in seen:
            seen.add(id(value))
            yield from ways_in(value, module_name, f"{prefix}.{name}", seen)
        else:
            yield f"{prefix}.{name}", value


def test_no_compiled_function_bypasses_the_door():
    found = []
    for module_name in MODULES:
        module = importlib.import_module(module_name)
        found += [name for name, value in ways_in(module, module_name, module_name, set()) if bare(value)]
    assert not found, "compiled functions without the library's door:\n" + "\n".join(found)
