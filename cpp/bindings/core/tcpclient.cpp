// korvane.core.tcpclient: TCPClient, the transport every TCP session rides
// on, plus the frame specifications of korvane.core.tcpspec and Common of
// korvane.core.common, re-exported for the sessions' wholesale imports.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "runtime/published_calls.hpp"
#include "runtime/exceptions.hpp"
#include "runtime/gil_release.hpp"
#include "runtime/method.hpp"
#include "runtime/pyops.hpp"
#include "runtime/module_setup.hpp"
#include "runtime/text.hpp"
#include "transport/transport.hpp"
#include "runtime/names.hpp"

namespace nb = nanobind;
using korvane::bind::interned;
using korvane::bind::interpreter_finalizing;
using korvane::bind::take_back_gil;
using korvane::transport::Events;
using korvane::transport::Options;
using korvane::transport::SendError;
using korvane::transport::Transport;

namespace {

enum Slot { kConnected, kDisconnected, kAlive, kMessage, kError, kSlots };
constexpr const char* kSlotNames[kSlots] = {"on_connected", "on_disonnected", "on_alive", "on_message", "on_error"};

nb::object text_object(const std::string& text) {
    PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (!s) throw nb::python_error();
    return nb::steal(s);
}

// Runs the Python handlers on the I/O thread. The handler objects are only
// touched with the GIL held, and cleared by close(), so the sink may be
// destroyed on any thread afterwards.
class Sink final : public Events {
public:
    explicit Sink(std::array<nb::object, kSlots> handlers) : handlers_(std::move(handlers)) {}

    std::atomic<bool> closed{false};

    // GIL held.
    void clear() {
        closed = true;
        for (nb::object& handler : handlers_) handler.reset();
    }

    // GIL held; for the garbage collector (sessions and their client refer to each other).
    int traverse(visitproc visit, void* arg) {
        for (nb::object& handler : handlers_) Py_VISIT(handler.ptr());
        return 0;
    }

    // I/O thread: gives back the thread state kept for the thread's life.
    void thread_ending() override {
        if (!tstate_ || !Py_IsInitialized() || interpreter_finalizing()) return;  // left to the interpreter
        take_back_gil(tstate_);
        tstate_ = nullptr;
        // Deletes the thread state, whose thread-local data may run finalisers, and drops the GIL.
        korvane::bind::run_or_park([] { PyGILState_Release(PyGILState_UNLOCKED); });
    }

    void connected(const std::string& what) override { event(kConnected, what); }
    void disconnected(const std::string& what) override { event(kDisconnected, what); }
    void alive(const std::string& what) override { event(kAlive, what); }
    void error(const std::string& what) override { event(kError, what); }

    // The feeds' hot path: one GIL acquisition per read, one vectorcall per frame.
    void frames(std::span<const std::string_view> frames) override {
        if (!python_allowed()) return;
        Gil gil(*this);
        nb::object handler = handlers_[kMessage];  // a reference of our own for the whole batch
        if (!handler.is_valid() || handler.is_none()) return;
        for (std::string_view frame : frames) {
            if (closed) return;
            PyObject* args[2] = {nullptr,
                                 PyBytes_FromStringAndSize(frame.data(), static_cast<Py_ssize_t>(frame.size()))};
            if (!args[1]) {
                korvane::bind::drop_error();
                continue;
            }
            PyObject* result = korvane::bind::run_or_park([&] {
                return PyObject_Vectorcall(handler.ptr(), args + 1, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
            });
            Py_DECREF(args[1]);
            if (result) {
                Py_DECREF(result);
                continue;
            }
            failed(kMessage, handler, pending_failure());
        }
    }

private:
    std::array<nb::object, kSlots> handlers_;
    // The I/O thread's Python thread state, made at its first handler and kept
    // (so thread-local data of handlers lives as long as the thread).
    PyThreadState* tstate_ = nullptr;

    class Gil {
    public:
        // Finalization may begin between python_allowed() and here: the thread
        // then parks like any other that would take the GIL back.
        explicit Gil(Sink& sink) {
            if (sink.tstate_) {
                take_back_gil(sink.tstate_);
            } else {
                korvane::bind::take_gil_or_park([] { PyGILState_Ensure(); });
                sink.tstate_ = PyThreadState_Get();
            }
            entry_.emplace("TCPClient receive thread");
        }
        ~Gil() {
            entry_.reset();
            PyEval_SaveThread();
        }
        Gil(const Gil&) = delete;
        Gil& operator=(const Gil&) = delete;

    private:
        std::optional<korvane::bind::LibraryEntry> entry_;  // the thread's way in
    };

    bool python_allowed() const { return !closed && Py_IsInitialized() && !interpreter_finalizing(); }

    void event(Slot slot, const std::string& what) {
        if (!python_allowed()) return;
        Gil gil(*this);
        if (closed) return;
        nb::object handler = handlers_[slot];
        if (!handler.is_valid() || handler.is_none()) return;
        nb::object text;
        {
            korvane::bind::CaughtFailure no_text;
            try {
                text = text_object(what);
            } catch (const nb::python_error&) {
                no_text = korvane::bind::caught_failure();
            }
        }
        if (!text.is_valid()) {
            // Nothing sensible to hand over (no memory for the text).
            if (slot == kConnected) throw std::bad_alloc();
            return;
        }
        korvane::bind::CaughtFailure ignored;
        try {
            call(slot, handler, text);
        } catch (const nb::python_error&) {
            ignored = korvane::bind::caught_failure();
        }
    }

    // GIL held. A handler's exception is logged through sys.unraisablehook and
    // reported to on_error; it never reaches the I/O loop. Handlers, on_error
    // and the hook are the program's code, which may let the GIL go: they are
    // called through run_or_park, and outside every catch block (a thread the
    // interpreter ends at exit could not park inside one).
    void call(Slot slot, nb::handle handler, nb::handle argument) {
        korvane::bind::CaughtFailure failure;
        std::exception_ptr uncalled;
        std::string uncalled_text;
        try {
            korvane::bind::call_or_park(handler, argument);
            return;
        } catch (nb::python_error&) {
            failure = korvane::bind::caught_failure();
        } catch (const std::exception& e) {
            uncalled = std::current_exception();
            uncalled_text = std::string("tcpclient ") + kSlotNames[slot] + " -Exception " + e.what();
        }
        if (failure) {
            // A session that ran out of memory before it logged in has reported
            // it: the connection is given up and made again.
            if (slot == kConnected && PyErr_GivenExceptionMatches(failure.exception().ptr(), PyExc_MemoryError)) {
                {
                    korvane::bind::CaughtFailure reported = std::move(failure);
                }
                throw std::bad_alloc();
            }
            failed(slot, handler, std::move(failure));
            return;
        }
        if (slot != kError) report(uncalled_text);
        // The handler could not even be called, so nobody logged in on the
        // connection: it is given up and made again.
        if (slot == kConnected) std::rethrow_exception(uncalled);
    }

    void failed(Slot slot, nb::handle handler, korvane::bind::CaughtFailure failure) {
        std::string text =
            std::string("tcpclient ") + kSlotNames[slot] + " -Exception " + describe(failure.exception());
        unraisable(std::move(failure), handler);
        if (slot != kError) report(text);
    }

    void report(const std::string& text) {
        if (closed) return;
        nb::object on_error = handlers_[kError];
        if (!on_error.is_valid() || on_error.is_none()) return;
        korvane::bind::CaughtFailure failure;
        try {
            korvane::bind::call_or_park(on_error, text_object(text));
            return;
        } catch (nb::python_error&) {
            failure = korvane::bind::caught_failure();
        } catch (const std::exception&) {
            return;
        }
        unraisable(std::move(failure), on_error);
    }

    // The Python error set, kept as a caught one.
    static korvane::bind::CaughtFailure pending_failure() {
        korvane::bind::CaughtFailure failure;
        try {
            throw nb::python_error();
        } catch (nb::python_error&) {
            failure = korvane::bind::caught_failure();
        }
        return failure;
    }

    // The failure to sys.unraisablehook, as nanobind's discard_as_unraisable
    // does, but through run_or_park.
    static void unraisable(korvane::bind::CaughtFailure failure, nb::handle context) {
        korvane::bind::raise_failure(std::move(failure));
        korvane::bind::run_or_park([&] { PyErr_WriteUnraisable(context.ptr()); });
    }

    static std::string describe(nb::handle failure) {
        korvane::bind::CaughtFailure undescribed;
        try {
            std::string name = nb::cast<std::string>(korvane::bind::attribute<"__name__">(failure.type()));
            // The failure's str() is the program's code.
            nb::object text = nb::steal(korvane::bind::run_or_park([&] { return PyObject_Str(failure.ptr()); }));
            if (!text.is_valid()) throw nb::python_error();
            std::string message = nb::cast<std::string>(text);
            return message.empty() ? name : name + ": " + message;
        } catch (...) {
            undescribed = korvane::bind::caught_failure();
        }
        // An error left set is let go through the helpers too.
        korvane::bind::run_or_park([] { korvane::bind::drop_error(); });
        return "exception";
    }
};

// What the Python object and the exit hook share.
struct Link {
    std::shared_ptr<Sink> sink;
    std::unique_ptr<Transport> transport;

    // GIL held (as for every owner of a Link: the joins below release it).
    void close() {
        sink->clear();
        korvane::bind::GilRelease release;
        transport->close();
    }

    ~Link() {
        sink->clear();
        korvane::bind::GilRelease release;
        transport.reset();
    }
};

std::mutex registry_mutex;
std::vector<std::weak_ptr<Link>> registry;

void remember(const std::shared_ptr<Link>& link) {
    std::lock_guard lock(registry_mutex);
    std::erase_if(registry, [](const std::weak_ptr<Link>& entry) { return entry.expired(); });
    registry.push_back(link);
}

// At interpreter exit: every transport still open stops before finalizing.
void close_all() {
    std::vector<std::shared_ptr<Link>> links;
    {
        std::lock_guard lock(registry_mutex);
        for (const auto& entry : registry)
            if (auto link = entry.lock()) links.push_back(std::move(link));
        registry.clear();
    }
    for (const auto& link : links) link->close();
}

// A frame that fits in the socket's buffer is written with the GIL held: no
// other thread gets in between the caller's steps. The GIL is let go only when
// the write would wait (a new connection's first frame, another thread's
// frame, a full buffer).
void send_frame(Link& link, nb::handle data) {
    Py_buffer view;
    if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_SIMPLE) != 0) throw nb::python_error();
    std::string failure;
    {
        std::optional<korvane::bind::GilRelease> released;
        try {
            link.transport->send(
                std::string_view(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len)),
                [&] { released.emplace(); });
        } catch (const SendError& error) {
            failure = error.what();
        }
    }
    PyBuffer_Release(&view);
    if (!failure.empty()) {
        PyErr_SetString(PyExc_ConnectionError, failure.c_str());
        throw nb::python_error();
    }
}

// TCPClient.socket: the object whose sendall writes one whole frame.
struct FrameSocket {
    std::shared_ptr<Link> link;
    void sendall(nb::handle data) { send_frame(*link, data); }
};

// Seconds as whole milliseconds, at least one: a zero interval would spin the
// keep-alive timer, and a day keeps every wait within poll()'s int range.
std::chrono::milliseconds interval_of(double seconds, const char* name) {
    if (!(seconds > 0 && seconds <= 86400))
        throw nb::value_error((std::string(name) + " must be more than 0 and at most 86400 seconds").c_str());
    return std::chrono::milliseconds(std::max(1LL, static_cast<long long>(seconds * 1000.0)));
}

std::vector<std::string> head_list(nb::handle heads) {
    std::vector<std::string> out;
    if (heads.is_none()) return out;
    for (korvane::bind::Owned head : korvane::bind::items_of(heads)) {
        if (PyBytes_Check(head.ptr())) out.emplace_back(PyBytes_AS_STRING(head.ptr()), PyBytes_GET_SIZE(head.ptr()));
        else out.push_back(korvane::bind::text_of(head));
    }
    return out;
}

class TCPClient {
public:
    TCPClient(nb::object host, nb::object port, nb::object alive, nb::object heads, nb::object on_connected,
              nb::object on_disonnected, nb::object on_alive, nb::object on_message, nb::object on_error,
              nb::handle alive_interval, nb::handle write_timeout)
        : host_(std::move(host)), port_(std::move(port)) {
        Options options;
        if (!alive.is_none()) {
            if (!PyBytes_Check(alive.ptr())) throw nb::type_error("alive must be bytes");
            options.alive_frame.assign(PyBytes_AS_STRING(alive.ptr()), PyBytes_GET_SIZE(alive.ptr()));
        }
        options.heads = head_list(heads);
        options.alive_interval = interval_of(korvane::bind::float_value(alive_interval), "alive_interval");
        options.write_timeout = interval_of(korvane::bind::float_value(write_timeout), "write_timeout");
        auto sink = std::make_shared<Sink>(
            std::array<nb::object, kSlots>{std::move(on_connected), std::move(on_disonnected), std::move(on_alive),
                                           std::move(on_message), std::move(on_error)});
        link_ = std::make_shared<Link>();
        link_->sink = sink;
        link_->transport = std::make_unique<Transport>(sink, std::move(options));
        // An object the collector tracks: made through the door.
        socket_ = korvane::bind::parked([&]() -> PyObject* {
            try {
                return nb::cast(FrameSocket{link_}).release().ptr();
            } catch (nb::python_error& e) {
                e.restore();
            } catch (const std::exception& e) {
                PyErr_SetString(PyExc_RuntimeError, e.what());
            }
            return nullptr;
        });
        remember(link_);
    }

    nb::object host_;
    nb::object port_;

    // Text UTF-8 cannot carry (a lone surrogate from a login answer) goes out
    // escaped: it fails to resolve and is reported like any unknown host.
    void connect() {
        std::string host = host_.is_none() ? std::string() : korvane::bind::escaped_text_of(host_);
        std::string port = port_.is_none() ? std::string() : korvane::bind::escaped_text_of(port_);
        link_->transport->connect(std::move(host), std::move(port));
    }
    void close() {
        if (!link_->sink->closed) link_->close();
        else {
            korvane::bind::GilRelease release;
            link_->transport->close();
        }
    }
    bool connected() const { return link_->transport->connected(); }
    // True on this client's own I/O thread: the sessions refuse to wait there
    // for an answer only that thread could deliver.
    bool on_receive_thread() const { return link_->transport->on_io_thread(); }
    int traverse(visitproc visit, void* arg) {
        Py_VISIT(host_.ptr());
        Py_VISIT(port_.ptr());
        return link_->sink->traverse(visit, arg);
    }
    // A client found in a garbage cycle stops delivering; its thread ends when it is freed.
    void clear() {
        link_->sink->clear();
        host_ = nb::none();
        port_ = nb::none();
    }
    nb::object socket() const { return socket_.object(); }
    void sendall(nb::handle data) { send_frame(*link_, data); }

private:
    std::shared_ptr<Link> link_;
    korvane::bind::Owned socket_;
};

// The order path's calls on a TCPClient, made by the sessions in C++
// (runtime/published_calls.hpp); the same steps as `connected` and `socket.sendall`.
template <typename Step>
int client_call(PyObject* client, Step step) {
    if (!nb::inst_ready(client)) {
        PyErr_SetString(PyExc_TypeError, "TCPClient was not initialized");
        return -1;
    }
    korvane::bind::CaughtFailure failure;
    try {
        return step(*nb::inst_ptr<TCPClient>(client));
    } catch (...) {
        failure = korvane::bind::caught_failure();
    }
    korvane::bind::raise_failure(std::move(failure));
    return -1;
}

korvane::bind::ClientCalls client_calls{
    nullptr,
    [](PyObject* client) { return client_call(client, [](TCPClient& c) { return c.connected() ? 1 : 0; }); },
    [](PyObject* client, PyObject* frame) {
        return client_call(client, [frame](TCPClient& c) {
            c.sendall(frame);
            return 0;
        });
    },
};

int client_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    if (!nb::inst_ready(self)) return 0;
    return nb::inst_ptr<TCPClient>(self)->traverse(visit, arg);
}

int client_clear(PyObject* self) {
    if (nb::inst_ready(self)) nb::inst_ptr<TCPClient>(self)->clear();
    return 0;
}

PyType_Slot client_slots[] = {
    {Py_tp_traverse, reinterpret_cast<void*>(client_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(korvane::bind::Guarded<client_clear, "TCPClient clear">::call)},
    {0, nullptr}};

}  // namespace

NB_MODULE(tcpclient, m) {
    korvane::bind::begin_module(m);
    using namespace nb::literals;

    nb::class_<FrameSocket>(m, "FrameSocket")
        .def("sendall", &FrameSocket::sendall, "data"_a, "Writes one whole frame; raises ConnectionError on failure.");

    auto client_class = nb::class_<TCPClient>(m, "TCPClient", nb::type_slots(client_slots));
    client_class
        .def(nb::init<nb::object, nb::object, nb::object, nb::object, nb::object, nb::object, nb::object, nb::object,
                      nb::object, nb::handle, nb::handle>(),
             // The intervals are read as float() reads them, through the door: declared as floats.
             nb::sig("def __init__(self, host: object | None, port: object | None, alive: object | None, "
                     "heads: object | None, on_connected: object | None = None, on_disonnected: object | None = None, "
                     "on_alive: object | None = None, on_message: object | None = None, "
                     "on_error: object | None = None, *, alive_interval: float = 10.0, "
                     "write_timeout: float = 10.0) -> None"),
             "host"_a.none(), "port"_a.none(), "alive"_a.none(), "heads"_a.none(), "on_connected"_a.none() = nb::none(),
             "on_disonnected"_a.none() = nb::none(), "on_alive"_a.none() = nb::none(),
             "on_message"_a.none() = nb::none(), "on_error"_a.none() = nb::none(), nb::kw_only(),
             "alive_interval"_a = 10.0, "write_timeout"_a = 10.0)
        .def_rw("host", &TCPClient::host_, nb::arg("value").none())
        .def_rw("port", &TCPClient::port_, nb::arg("value").none())
        .def_prop_ro("connected", &TCPClient::connected)
        .def_prop_ro("socket", &TCPClient::socket)
        .def_prop_ro("_on_receive_thread", &TCPClient::on_receive_thread)
        .def("connect", &TCPClient::connect)
        .def("sendall", &TCPClient::sendall, "data"_a)
        .def("close", &TCPClient::close);
    client_calls.type = reinterpret_cast<PyTypeObject*>(client_class.ptr());
    nb::setattr(client_class, interned<"__korvane_calls__">(),
                nb::capsule(&client_calls, korvane::bind::kClientCallsCapsule));

    nb::module_ spec = nb::module_::import_("korvane.core.tcpspec");
    for (const char* name : {"Raw", "QuoteSpec", "EquityFeedSpec", "ServiceSpec", "Server"})
        m.attr(interned(name)) = spec.attr(interned(name));
    try {
        m.attr(interned<"Common">()) = nb::module_::import_("korvane.core.common").attr(interned<"Common">());
    } catch (nb::python_error&) {
        // Not built in this tree (partial builds); the sessions that need it import it themselves.
    }

    // Exit hooks run last-registered first: the exit gate's hook is registered
    // before close_all, so the I/O threads are joined while the gate is still
    // open. A handler that releases the GIL after the gate closed parks, and
    // close_all would wait for that thread for ever.
    korvane::bind::arm_exit_gate();
    nb::module_::import_("atexit").attr(interned<"register">())(nb::cpp_function(&close_all));
    korvane::bind::finish_module(m);
}
