"""The shipped stubs describe the objects the modules hold: the same public names, operations
taking the same parameters (names, kinds, which have defaults), and records that a type checker
treats as they behave: final where they cannot be subclassed, unhashable where equality took the
hash away, data classes with their fields and match positions."""
import ast
import dataclasses
import importlib
import inspect
import pathlib

import pytest

from fixtures.package import MODULES

BASETYPE = 1 << 10  # Py_TPFLAGS_BASETYPE: the class can be subclassed


# The reference stubs: the test stubs_match_reference holds the ones a build writes to them, and
# builds that write none (the sanitizer build) are checked against them all the same.
STUBS = pathlib.Path(__file__).resolve().parents[1] / "stubs"


def stub_tree(module_name):
    path = STUBS / (module_name.replace(".", "/") + ".pyi")
    return ast.parse(path.read_text(encoding="utf-8"))


def stub_classes(module_name):
    """(stub class, runtime class) of every class the module defines, nested ones included."""
    module = importlib.import_module(module_name)
    pending = [(node, getattr(module, node.name)) for node in stub_tree(module_name).body
               if isinstance(node, ast.ClassDef)]
    while pending:
        node, cls = pending.pop()
        yield node, cls
        pending += [(inner, getattr(cls, inner.name)) for inner in node.body if isinstance(inner, ast.ClassDef)]


def stub_parameters(function):
    """(name, kind, has a default) of a stub function's parameters, as inspect names the kinds."""
    args, P = function.args, inspect.Parameter
    positional = [(a, P.POSITIONAL_ONLY) for a in args.posonlyargs] + [(a, P.POSITIONAL_OR_KEYWORD) for a in args.args]
    defaults = [False] * (len(positional) - len(args.defaults)) + [True] * len(args.defaults)
    shown = [(a.arg, kind, default) for (a, kind), default in zip(positional, defaults)]
    if args.vararg:
        shown.append((args.vararg.arg, P.VAR_POSITIONAL, False))
    shown += [(a.arg, P.KEYWORD_ONLY, d is not None) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    if args.kwarg:
        shown.append((args.kwarg.arg, P.VAR_KEYWORD, False))
    return shown


def runtime_parameters(operation):
    return [(p.name, p.kind, p.default is not p.empty) for p in inspect.signature(operation).parameters.values()]


def without_object(parameters):
    """A method's parameters after the object's own, however it is declared."""
    return parameters[1:]


def call_parameters(cls):
    """The parameters a class is called with. Python 3.10's inspect finds none for a class
    nanobind made (it stops at the type's own __new__); its constructor declares them."""
    try:
        return runtime_parameters(cls)
    except ValueError:
        return without_object(runtime_parameters(cls.__init__))


def merged_parameters(overloads):
    """The parameters of an overloaded operation as one signature takes them: each of every
    overload, optional where some overload leaves it out or gives it a default."""
    merged = {}
    for parameters in overloads:
        for name, kind, default in parameters:
            merged.setdefault(name, (kind, []))[1].append(default)
    return [(name, kind, len(defaults) < len(overloads) or all(defaults)) for name, (kind, defaults) in merged.items()]


def compared_operations(node):
    """(name, declared parameters) of the stub's public operations and constructor (properties
    aside); the overloads of one operation count as their merged parameters."""
    overloads = {}
    for member in node.body:
        if not isinstance(member, ast.FunctionDef) or (member.name.startswith("_") and member.name != "__init__"):
            continue
        decorators = {ast.unparse(d) for d in member.decorator_list}
        if decorators <= {"staticmethod"}:
            yield member.name, stub_parameters(member)
        elif decorators == {"overload"}:
            overloads.setdefault(member.name, []).append(stub_parameters(member))
    for name, forms in overloads.items():
        yield name, merged_parameters(forms)


def declared_names(node):
    names = set()
    for member in node.body:
        if isinstance(member, (ast.FunctionDef, ast.ClassDef)):
            names.add(member.name)
        elif isinstance(member, ast.AnnAssign):
            names.add(member.target.id)
        elif isinstance(member, ast.Assign):
            names |= {target.id for target in member.targets}
    return names


def class_value(node, name):
    for member in node.body:
        if isinstance(member, ast.Assign) and [t.id for t in member.targets] == [name]:
            return ast.literal_eval(member.value)
        if isinstance(member, ast.AnnAssign) and member.target.id == name:
            return ast.unparse(member.annotation)
    return None


@pytest.mark.parametrize("module_name", MODULES)
def test_operations_take_the_parameters_the_stubs_declare(module_name):
    module = importlib.import_module(module_name)
    tree = stub_tree(module_name)
    for function in tree.body:
        if isinstance(function, ast.FunctionDef):
            assert runtime_parameters(getattr(module, function.name)) == stub_parameters(function), function.name
    for node, cls in stub_classes(module_name):
        for name, declared in compared_operations(node):
            shown = runtime_parameters(getattr(cls, name))
            if name == "__init__":  # as the class is called
                shown, declared = call_parameters(cls), without_object(declared)
            elif not isinstance(inspect.getattr_static(cls, name), staticmethod):
                shown, declared = without_object(shown), without_object(declared)
            assert shown == declared, f"{node.name}.{name}"


@pytest.mark.parametrize("module_name", MODULES)
def test_stubs_declare_every_public_name_of_a_class(module_name):
    for node, cls in stub_classes(module_name):
        public = {name for name in vars(cls) if not name.startswith("_")}
        assert public - declared_names(node) == set(), node.name


@pytest.mark.parametrize("module_name", MODULES)
def test_records_are_declared_as_they_behave(module_name):
    for node, cls in stub_classes(module_name):
        decorators = {ast.unparse(d) for d in node.decorator_list}
        assert ("final" in decorators) == (not cls.__flags__ & BASETYPE), node.name
        assert (class_value(node, "__hash__") == "ClassVar[None]") == (cls.__hash__ is None), node.name
        if dataclasses.is_dataclass(cls):
            assert class_value(node, "__dataclass_fields__") is not None, node.name
            assert class_value(node, "__match_args__") == getattr(cls, "__match_args__", None), node.name
            # copy.replace's hook: every native record has it, on every version.
            replace = [m for m in node.body if isinstance(m, ast.FunctionDef) and m.name == "__replace__"]
            if replace or hasattr(cls, "__korvane_record__"):
                fields = [field.name for field in dataclasses.fields(cls) if field.init]
                assert [[a.arg for a in m.args.kwonlyargs] for m in replace] == [fields], node.name
