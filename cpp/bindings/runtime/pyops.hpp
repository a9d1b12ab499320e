#pragma once
// The interpreter's own operators on Python values, for bindings that work on
// plain Python attributes: attribute reads and writes, truth, ==, +, len(),
// int(), float(). Each may run the program's code (a property, __getattr__, a dunder,
// the finaliser of a value a write replaces), which may let the GIL go: it runs
// through run_or_park.
#include <cstddef>
#include <cstring>
#include <utility>

#include <nanobind/nanobind.h>

#include "runtime/gil_release.hpp"
#include "runtime/owned.hpp"
#include "runtime/names.hpp"

namespace korvane::bind {

// callable(args...) through run_or_park.
template <typename... Args>
Owned call_or_park(nanobind::handle callable, Args... args) {
    PyObject* raw[] = {nullptr, nanobind::handle(args).ptr()...};  // the first slot is the interpreter's to use
    constexpr std::size_t count = sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET;
    PyObject* result = run_or_park([&] { return PyObject_Vectorcall(callable.ptr(), raw + 1, count, nullptr); });
    if (!result) throw nanobind::python_error();
    return Owned::steal(result);
}

// `target.<Name>(args...)` as Python calls a method: looked up by its
// interned name, without making a bound method object first, through
// run_or_park (the method may be the caller's own code).
template <NameText Name, typename... Args>
Owned call_method(nanobind::handle target, Args... args) {
    PyObject* stack[] = {target.ptr(), nanobind::handle(args).ptr()...};
    PyObject* result = run_or_park(
        [&] { return PyObject_VectorcallMethod(interned<Name>().ptr(), stack, sizeof...(Args) + 1, nullptr); });
    if (!result) throw nanobind::python_error();
    return Owned::steal(result);
}

// `object.<name>`.
inline Owned attribute(nanobind::handle object, nanobind::handle name) {
    PyObject* value = run_or_park([&] { return PyObject_GetAttr(object.ptr(), name.ptr()); });
    if (!value) throw nanobind::python_error();
    return nanobind::steal(value);
}
template <NameText Name>
Owned attribute(nanobind::handle object) {
    return attribute(object, interned<Name>());
}

// `getattr(object, name, fallback)`: any failure of the read gives `fallback`.
inline Owned attribute_or(nanobind::handle object, nanobind::handle name, nanobind::handle fallback) {
    PyObject* value = run_or_park([&] { return PyObject_GetAttr(object.ptr(), name.ptr()); });
    if (value) return nanobind::steal(value);
    korvane::bind::drop_error();
    return nanobind::borrow(fallback);
}

// `object.<name> = value`.
inline void set_attribute(nanobind::handle object, nanobind::handle name, nanobind::handle value) {
    if (run_or_park([&] { return PyObject_SetAttr(object.ptr(), name.ptr(), value.ptr()); }) != 0)
        throw nanobind::python_error();
}
template <NameText Name, typename Value>
void set_attribute(nanobind::handle object, Value&& value) {
    set_attribute(object, interned<Name>(), nanobind::cast(std::forward<Value>(value)));
}

// `container[key]`.
inline Owned item_of(nanobind::handle container, nanobind::handle key) {
    PyObject* value = run_or_park([&] { return PyObject_GetItem(container.ptr(), key.ptr()); });
    if (!value) throw nanobind::python_error();
    return nanobind::steal(value);
}

// `data[key]` of an exact dict, or KeyError(key) as Python raises it. A key
// stored there that equals `key` by hash is compared by its own `__eq__`,
// which may be the program's: the look-up runs through run_or_park.
inline PyObject* dict_lookup(nanobind::handle dict, nanobind::handle key) {
    return run_or_park([&] { return PyDict_GetItemWithError(dict.ptr(), key.ptr()); });
}
inline Owned dict_item(nanobind::handle dict, nanobind::handle key) {
    PyObject* found = dict_lookup(dict, key);
    if (!found) {
        if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, key.ptr());
        throw nanobind::python_error();
    }
    return nanobind::borrow(found);
}

// `container[key] = value`.
inline void set_item(nanobind::handle container, nanobind::handle key, nanobind::handle value) {
    if (run_or_park([&] { return PyObject_SetItem(container.ptr(), key.ptr(), value.ptr()); }) != 0)
        throw nanobind::python_error();
}

// The new reference `call` answers, made through run_or_park; raises the
// Python error it leaves when null.
template <typename Call>
Owned parked(Call call) {
    PyObject* result = run_or_park(call);
    if (!result) throw nanobind::python_error();
    return nanobind::steal(result);
}

// `from <module> import <name>` at a call rather than as the module loads
// (print, an error's class, a module the program may never import): the
// import system's code may run and an allocation may collect.
template <NameText Name>
Owned imported(const char* module) {
    return parked([&]() -> PyObject* {
        PyObject* source = PyImport_ImportModule(module);
        if (!source) return nullptr;
        PyObject* value = PyObject_GetAttr(source, interned<Name>().ptr());
        Py_DECREF(source);
        return value;
    });
}

// `repr(value)`.
inline Owned repr_of(nanobind::handle value) {
    return parked([&] { return PyObject_Repr(value.ptr()); });
}

// `cls(*args, **kwargs)` by its metaclass's usual call (the program may have
// replaced `__new__` or `__init__`), from a vectorcall's arguments.
inline PyObject* parked_class_call(PyObject* cls, PyObject* const* args, std::size_t nargsf, PyObject* kwnames) {
    return run_or_park([&]() -> PyObject* {
        const Py_ssize_t given = PyVectorcall_NARGS(nargsf);
        PyObject* positional = PyTuple_New(given);
        if (!positional) return nullptr;
        for (Py_ssize_t i = 0; i < given; ++i) PyTuple_SET_ITEM(positional, i, Py_NewRef(args[i]));
        PyObject* keywords = nullptr;
        if (kwnames && PyTuple_GET_SIZE(kwnames) != 0) {
            keywords = PyDict_New();
            for (Py_ssize_t i = 0; keywords && i < PyTuple_GET_SIZE(kwnames); ++i)
                if (PyDict_SetItem(keywords, PyTuple_GET_ITEM(kwnames, i), args[given + i]) != 0) Py_CLEAR(keywords);
            if (!keywords) {
                Py_DECREF(positional);
                return nullptr;
            }
        }
        PyObject* made = Py_TYPE(cls)->tp_call(cls, positional, keywords);
        Py_DECREF(positional);
        Py_XDECREF(keywords);
        return made;
    });
}

// The items of a list of the library's own, walked by index: walking it the
// usual way makes an iterator object, an allocation the collector tracks.
// The size is read at every step (the loop's body may run code that shortens
// the list), and each item is held while the body has it, as an Owned: the
// program may take an item out of the copy too (it can reach any list through
// the collector), and the body's hold then be the last.
class ListItems {
public:
    explicit ListItems(nanobind::list list) : list_(std::move(list)) {}
    ListItems(ListItems&&) noexcept = default;
    // The copy may hold the last references to the items: let go as an Owned is.
    ~ListItems() { release_now(list_.release().ptr()); }

    class Step {
    public:
        Step(PyObject* list, Py_ssize_t at) : list_(list), at_(at) {}
        Owned operator*() const { return nanobind::borrow(PyList_GET_ITEM(list_, at_)); }
        Step& operator++() {
            ++at_;
            return *this;
        }
        bool operator!=(const Step&) const { return at_ < PyList_GET_SIZE(list_); }

    private:
        PyObject* list_;
        Py_ssize_t at_;
    };
    Step begin() const { return {list_.ptr(), 0}; }
    Step end() const { return {list_.ptr(), 0}; }

private:
    nanobind::list list_;
};

// The items of `iterable` as `list(iterable)` takes them: what the program
// gave (or may change meanwhile), taken whole before the library walks it.
inline ListItems items_of(nanobind::handle iterable) {
    PyObject* items = run_or_park([&] { return PySequence_List(iterable.ptr()); });
    if (!items) throw nanobind::python_error();
    return ListItems(nanobind::steal<nanobind::list>(items));
}

// Lets go of `value`: the last hold on an object of the program's (a failure
// whose traceback holds its frames, a class it replaced meanwhile) runs its
// finaliser.
inline void let_go(nanobind::object& value) {
    PyObject* held = value.release().ptr();
    if (held) run_or_park([held] { Py_DECREF(held); });
}

// `len(value)`.
inline std::size_t length_of(nanobind::handle value) {
    const Py_ssize_t length = run_or_park([&] { return PyObject_Length(value.ptr()); });
    if (length < 0) throw nanobind::python_error();
    return static_cast<std::size_t>(length);
}

// `float(value)` as a C double.
inline double float_value(nanobind::handle value) {
    if (PyFloat_CheckExact(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
    PyObject* number = run_or_park([&] { return PyNumber_Float(value.ptr()); });
    if (!number) throw nanobind::python_error();
    const double result = PyFloat_AS_DOUBLE(number);
    Py_DECREF(number);
    return result;
}

// `bool(value)`.
inline bool truthy(nanobind::handle value) {
    PyObject* v = value.ptr();
    if (v == Py_True) return true;
    if (v == Py_False || v == Py_None) return false;
    const int truth = run_or_park([&] { return PyObject_IsTrue(v); });
    if (truth < 0) throw nanobind::python_error();
    return truth != 0;
}

// `left == right` as the interpreter evaluates it, then its truth. Two flags
// or two exact texts, which run no code of their own, are compared here (two
// of ASCII byte for byte). Home-made: nanobind's equal() takes an object as
// equal to itself, which `==` does not (a NaN).
inline bool equals(nanobind::handle left, nanobind::handle right) {
    PyObject* a = left.ptr();
    PyObject* b = right.ptr();
    if (PyBool_Check(a) && PyBool_Check(b)) return a == b;
    if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) {
        if (a == b) return true;
        if (PyUnicode_IS_COMPACT_ASCII(a) && PyUnicode_IS_COMPACT_ASCII(b)) {
            const Py_ssize_t size = PyUnicode_GET_LENGTH(a);
            return size == PyUnicode_GET_LENGTH(b) &&
                   std::memcmp(PyUnicode_1BYTE_DATA(a), PyUnicode_1BYTE_DATA(b), static_cast<std::size_t>(size)) == 0;
        }
        const int order = PyUnicode_Compare(a, b);
        if (order == -1 && PyErr_Occurred()) throw nanobind::python_error();
        return order == 0;
    }
    nanobind::object result = nanobind::steal(run_or_park([&] { return PyObject_RichCompare(a, b, Py_EQ); }));
    if (!result.is_valid()) throw nanobind::python_error();
    return truthy(result);
}

// `left + right` as the interpreter evaluates it (a text joined to a non-text fails).
inline Owned plus(nanobind::handle left, nanobind::handle right) {
    PyObject* sum = run_or_park([&] { return PyNumber_Add(left.ptr(), right.ptr()); });
    if (!sum) throw nanobind::python_error();
    return nanobind::steal(sum);
}

inline Owned plus(const char* left, nanobind::handle right) { return plus(nanobind::str(left), right); }

// `int(value)` and `float(value)`, by the interpreter's own calls: a program
// that rebinds builtins.int or builtins.float changes neither.
inline Owned int_of(nanobind::handle value) {
    PyObject* made = run_or_park([&] { return PyNumber_Long(value.ptr()); });
    if (!made) throw nanobind::python_error();
    return nanobind::steal(made);
}
inline Owned float_of(nanobind::handle value) {
    PyObject* made = run_or_park([&] { return PyNumber_Float(value.ptr()); });
    if (!made) throw nanobind::python_error();
    return nanobind::steal(made);
}

}  // namespace korvane::bind
