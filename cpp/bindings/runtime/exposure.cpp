// The exposure check of runtime/library_entry.hpp: a profile function on each
// thread that enters the library, reporting Python code run while exposed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "cpython/interpreter.hpp"
#include "runtime/library_entry.hpp"

namespace korvane::bind::exposure {

namespace {

const char* log_path() {
    static const char* const path = std::getenv("KORVANE_EXPOSURE_LOG");
    return path && *path ? path : nullptr;
}

// A code or function object's text attribute, or "?".
std::string code_text(PyObject* code, const char* name) {
    PyObject* value = PyObject_GetAttrString(code, name);
    if (!value) {
        PyErr_Clear();
        return "?";
    }
    std::string text = "?";
    if (PyUnicode_Check(value)) {
        if (const char* utf8 = PyUnicode_AsUTF8(value)) text = utf8;
        else PyErr_Clear();
    } else if (PyLong_Check(value)) {
        text = std::to_string(PyLong_AsLong(value));
    }
    Py_DECREF(value);
    return text;
}

// GIL held. Runs no Python code: only a code object's own attributes are read.
int profile(PyObject*, PyFrameObject* frame, int what, PyObject*) {
    if (what != PyTrace_CALL) return 0;
    const lifecycle::ThreadMark& mark = lifecycle::this_thread_mark();
    if (!mark.exposed.load(std::memory_order_relaxed)) return 0;
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* code = reinterpret_cast<PyObject*>(PyFrame_GetCode(frame));
    std::string line = std::string(mark.entered_by ? mark.entered_by : "?") + " ran " +
                       code_text(code, cpython::kCodeNameAttribute) + " (" + code_text(code, "co_filename") + ":" +
                       code_text(code, "co_firstlineno") + ")";
    Py_DECREF(code);
    report(line.c_str());
    PyErr_Restore(type, value, traceback);
    return 0;
}

// gc.callbacks' entry: a collection starting on an exposed thread is
// reported even when it finds nothing to finalise. C, so the collector's
// call of it starts no Python function.
PyObject* collection_phase(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    const lifecycle::ThreadMark& mark = lifecycle::this_thread_mark();
    if (nargs > 0 && mark.exposed.load(std::memory_order_relaxed) && PyUnicode_Check(args[0]) &&
        PyUnicode_CompareWithASCIIString(args[0], "start") == 0) {
        report((std::string(mark.entered_by ? mark.entered_by : "?") + " ran a collection").c_str());
    }
    Py_RETURN_NONE;
}

PyMethodDef collection_phase_def = {"korvane_exposure_check", reinterpret_cast<PyCFunction>(collection_phase),
                                    METH_FASTCALL, nullptr};

// Every module has its own copy of this file: the first to load adds the
// entry, the others find it by name.
bool watching(PyObject* callbacks) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(callbacks); ++i) {
        PyObject* entry = PyList_GET_ITEM(callbacks, i);
        if (PyCFunction_Check(entry) && code_text(entry, "__name__") == collection_phase_def.ml_name) return true;
    }
    return false;
}

}  // namespace

const bool g_checked = log_path() != nullptr;

void watch_this_thread() {
    thread_local bool watched = false;
    if (watched) return;
    watched = true;
    PyEval_SetProfile(profile, nullptr);
}

void watch_collections() {
    if (!checked()) return;
    PyObject* gc = PyImport_ImportModule("gc");
    PyObject* callbacks = gc ? PyObject_GetAttrString(gc, "callbacks") : nullptr;
    if (callbacks && PyList_Check(callbacks) && !watching(callbacks)) {
        PyObject* function = PyCFunction_New(&collection_phase_def, nullptr);
        if (function) PyList_Append(callbacks, function);
        Py_XDECREF(function);
    }
    PyErr_Clear();
    Py_XDECREF(callbacks);
    Py_XDECREF(gc);
}

void report(const char* line) {
    // The exit hook reports without the GIL: a lock of its own.
    static std::mutex guard;
    static std::set<std::string> reported;
    {
        const std::lock_guard held(guard);
        if (!reported.insert(line).second) return;
    }
    int fd = ::open(log_path(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = std::to_string(::getpid()) + " " + line + "\n";
    [[maybe_unused]] ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

}  // namespace korvane::bind::exposure
