"""A fuzz target for the binding layer: the input bytes are a program that uses the public surface the
way a hostile but ordinary one may. It makes records (the feeds', the accounts', the orders' and the
codec's messages), copies, replaces, prints and pickles them, runs the order codec, pushes frames into
the three feeds' sessions (no socket: the frame handler is called as the transport calls it) with
callbacks that keep, change and drop records and their lists, gives the sessions settings and a fake
transport and calls their operations and connection events, runs some of its steps on other threads,
and hands in values (objects, numbers, texts, list and dict subclasses) whose hooks (__del__,
__getattr__, __get__, __hash__, __eq__, __index__, __float__, __str__, __repr__, __bool__, __iter__,
the orderings, __getitem__, ...) run effects the input chose: emptying or refilling a list the
program saw, dropping what it kept, replacing a module's Common or record types or a session's
attributes, taking themselves out of where they were put, collecting, leaving garbage cycles whose
finalisers run at a later collection, letting the GIL go, raising KeyboardInterrupt or SystemExit.
A Python exception is an answer; a crash or a sanitizer report is a finding.

`one_input(data)` runs one input; `python -m fuzz` (fuzz/__main__.py) fuzzes it or replays inputs.
"""
import copy
import dataclasses
import gc
import inspect
import itertools
import operator
import os
import pickle
import random
import sys
import threading
import time
import types

ARENA_LIMIT = 48  # objects the program keeps at once
EFFECT_BUDGET = 64  # hook effects one input may run: bounds loops that call a hook again and again
NESTING_LIMIT = 2  # operations started from inside a hook or callback
CALLBACK_ACTION_BYTES = 16  # input read for each action of the sessions' callback
THREAD_LIMIT = 3  # threads one input may start
THREAD_JOIN_SECONDS = 60  # each joined within this (an input past -timeout is a finding anyway)
NAMES_KEPT = 16  # texts the program used (names, codes) that it may use again
# A program's steps, by weight: pushed records, a program's main path, most often.
STEPS = [name for name, weight in [("make record", 2), ("use record", 2), ("codec", 3), ("push", 5), ("drop", 1),
                                   ("patch", 1), ("new callback", 1), ("change", 1), ("prepare", 1), ("operate", 2),
                                   ("event", 2), ("garbage", 1), ("threshold", 1), ("thread", 1)]
         for _ in range(weight)]
# The callback's primitives, the ones acting on what it was given weighted up.
RECORD_ACTIONS = ["keep record", "keep value", "keep lists", "keep lists", "keep lists", "put hostile",
                  "put hostile", "put hostile", "drop", "drop", "drop", "write field", "change list", "step",
                  "sleep", "raise"]


# Each input byte is read through this fixed key stream, so that a run of equal bytes (the zeros an
# engine's mutations write, the end of the input) reads as varied choices, not the first of each.
KEY_STREAM = random.Random(20261217).randbytes(4096)


class Input:
    """The input bytes read front to back, each through the key stream; once they run out every read
    answers the key stream's byte."""

    def __init__(self, data):
        self.keyed = bytes(map(operator.xor, data, itertools.cycle(KEY_STREAM)))  # read once: a byte a call
        self.at = 0

    def byte(self):
        at = self.at
        self.at += 1
        return self.keyed[at] if at < len(self.keyed) else KEY_STREAM[at % len(KEY_STREAM)]

    def left(self):
        return self.at < len(self.keyed)

    def below(self, n):
        return (self.byte() | self.byte() << 8) % n if n > 256 else self.byte() % n if n > 1 else 0

    def choice(self, items):
        return items[self.below(len(items))]

    def flag(self):
        return self.byte() & 1 == 1

    def text(self, limit=12):
        raw = bytes(self.byte() for _ in range(self.below(limit + 1)))
        return raw.decode("utf-8", "replace")

    # What the simulator's package makers ask of a random.Random.
    def random(self):
        return self.byte() / 256

    def randrange(self, start, stop=None):
        if stop is None:
            start, stop = 0, start
        return start + self.below(stop - start)

    def randint(self, low, high):
        return low + self.below(high - low + 1)


class Ordinary:
    """The input as a quiet market's random source for the package makers: each choice among the
    first few of its list (the common codes, texts and numbers), each draw in the middle of its range,
    so a package is well formed, of plain values, as most are."""

    def __init__(self, inp):
        self.inp = inp

    def __getattr__(self, name):
        return getattr(self.inp, name)

    def choice(self, items):
        return self.inp.choice(items[:4])

    def random(self):
        return 0.05 + self.inp.random() / 2


# --- effects: what a hook does to the program's own objects ------------------------------------
EFFECTS = ["change", "change", "change", "change", "drop", "collect", "sleep", "raise", "set field", "patch",
           "restore", "nested", "nothing", "interrupt", "reassign", "garbage", "leave"]


def change(target, seed):
    """Empties, refills or shortens a list, or empties a table."""
    if isinstance(target, list):
        how = seed % 3
        if how == 0:
            target.clear()
        elif how == 1:
            target[:] = [str(seed + k) for k in range(seed % 5)]
        elif target:
            del target[seed % len(target)]
    elif isinstance(target, (dict, set)):
        target.clear()


def leave(owner):
    """`owner` takes itself out of wherever it was put, as an object that unregisters itself does: out
    of every list and table that holds it, and every attribute or field naming it is set to None (a
    callback unsetting itself on its session, a server dropping itself from its server list). Where
    it was put is asked of the collector."""
    for holder in gc.get_referrers(owner):
        if isinstance(holder, list):
            at = len(holder) - 1
            while at >= 0:
                if at < len(holder) and holder[at] is owner:
                    del holder[at]
                at -= 1
        elif isinstance(holder, dict):
            keys = [key for key, value in list(holder.items()) if value is owner or key is owner]
            spaces = [o for o in gc.get_referrers(holder) if getattr(o, "__dict__", None) is holder
                      or isinstance(o, (type, types.ModuleType))]
            for key in keys:
                if spaces:  # an object's namespace: its attribute set, as a program sets one
                    for space in spaces:
                        try:
                            setattr(space, key, None)
                        except Exception:
                            pass
                else:
                    holder.pop(key, None)
        elif not isinstance(holder, (type, types.FrameType, tuple)):
            names = field_names(holder) or [n for n in getattr(holder, "__dict__", {}) if isinstance(n, str)]
            for name in names:
                try:
                    if getattr(holder, name, None) is owner:
                        setattr(holder, name, None)
                except Exception:
                    pass


class Effect:
    """One effect, chosen when its hook's object is made, run each time the hook is. It acts on one of
    the objects the program keeps (`pick` counts from the newest back), on every list and table it
    keeps (and those its sessions' settings hold) and every one it let go of and finds again through
    the collector (its ghosts), as a debugging or caching program may, or on the object whose hook
    runs."""

    def __init__(self, inp):
        self.kind = inp.choice(EFFECTS)
        self.pick = inp.below(4)
        self.seed = inp.byte()

    def run(self, program, in_finaliser=False, owner=None):
        if program is None or not program.active or program.budget <= 0:
            return
        program.budget -= 1
        kind = self.kind
        if kind == "change":
            for target in program.reachable(list(program.arena) + program.found_ghosts()) + program.session_tables():
                change(target, self.seed)
        elif kind == "leave" and owner is not None:
            leave(owner)
        elif kind == "drop":
            program.drop(self.pick)
        elif kind == "collect":
            gc.collect(self.seed % 3)
        elif kind == "sleep":
            time.sleep(0)
        elif kind == "raise" and not in_finaliser:
            raise ValueError("raised by a hook")
        elif kind == "interrupt" and not in_finaliser:
            raise KeyboardInterrupt if self.seed & 1 else SystemExit(self.seed)
        elif kind == "reassign":
            program.reassign(program.kept(self.pick) if self.seed & 1 else program.any_session(self.seed),
                             self.seed)
        elif kind == "garbage":
            program.garbage(self.seed % 4 + 1)
        elif kind == "set field":
            target = program.kept(self.pick)
            names = field_names(target)
            if names:
                try:
                    setattr(target, names[self.seed % len(names)], str(self.seed))
                except Exception:
                    pass
        elif kind == "patch":
            program.patch_at(self.seed, self.pick)
        elif kind == "restore":
            program.restore()
        elif kind == "nested" and program.depth < NESTING_LIMIT:
            program.depth += 1
            try:
                program.step()
            except Exception:
                if not in_finaliser:
                    raise
            finally:
                program.depth -= 1


def finding(text):
    """A fault the library's promises rule out (not a memory fault): reported as a crash is."""
    sys.stderr.write(f"finding: {text}\n")
    sys.stderr.flush()
    os.abort()


class Hooks:
    """Every hook runs the effect the input gave it, then answers as a plain value would."""

    _program = None
    _effects = {}
    _wrapped = None
    _equal = False
    _fresh = False

    def _hook(self, name):
        effect = type(self)._effects_of(self).get(name)
        if effect is not None:
            effect.run(object.__getattribute__(self, "_program"), name == "__del__", self)

    def _answer(self, value):
        """What a look-up answers: `value`, or (when the object was made so) a new object nothing else
        holds, as a proxy wrapping what it hands out does: a callable as a new bound method, a text
        as a new copy."""
        if not object.__getattribute__(self, "_fresh"):
            return value
        if callable(value):
            return types.MethodType(passing_on(value), self)
        if type(value) is str and len(value) > 1:
            return "".join([value[:1], value[1:]])
        return value

    @staticmethod
    def _effects_of(self):
        try:
            return object.__getattribute__(self, "_effects")
        except AttributeError:
            return {}

    def __del__(self):
        try:
            self._hook("__del__")
        except BaseException:
            pass

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        self._hook("__getattr__")
        wrapped = object.__getattribute__(self, "_wrapped")
        if wrapped is None:
            raise AttributeError(name)
        return self._answer(getattr(wrapped, name))

    def __get__(self, instance, owner=None):
        self._hook("__get__")
        wrapped = object.__getattribute__(self, "_wrapped")
        return self if wrapped is None else self._answer(wrapped)

    def __call__(self, *args, **keywords):
        self._hook("__call__")
        wrapped = object.__getattribute__(self, "_wrapped")
        return None if wrapped is None else wrapped(*args, **keywords)

    def __hash__(self):
        self._hook("__hash__")
        return 7

    def __eq__(self, other):
        self._hook("__eq__")
        if self is other or object.__getattribute__(self, "_equal"):
            return True
        return super().__eq__(other) is True  # a number, text, list or table equals as its base does

    def __index__(self):
        self._hook("__index__")
        return 3

    def __int__(self):
        self._hook("__int__")
        return 3

    def __float__(self):
        self._hook("__float__")
        return 2.5

    def __str__(self):
        self._hook("__str__")
        return "".join(["172", "50"])  # made for the call, as a program's __str__ makes its text

    def __repr__(self):
        self._hook("__repr__")
        return "".join(["<", "hostile", ">"])

    def __bool__(self):
        self._hook("__bool__")
        return True

    def __iter__(self):
        self._hook("__iter__")
        return iter(["17250", "1"])

    def __len__(self):
        self._hook("__len__")
        return 2

    def __reduce__(self):
        self._hook("__reduce__")
        return (int, (0,))

    # Orderings, items and forms: answered as the base does (an object has none of them).
    def __lt__(self, other):
        self._hook("__lt__")
        return super().__lt__(other)

    def __le__(self, other):
        self._hook("__le__")
        return super().__le__(other)

    def __gt__(self, other):
        self._hook("__gt__")
        return super().__gt__(other)

    def __ge__(self, other):
        self._hook("__ge__")
        return super().__ge__(other)

    def __ne__(self, other):
        self._hook("__ne__")
        return not self.__eq__(other)

    def __getitem__(self, key):
        self._hook("__getitem__")
        return super().__getitem__(key) if isinstance(self, (list, dict, str)) else key

    def __contains__(self, item):
        self._hook("__contains__")
        return super().__contains__(item) if isinstance(self, (list, dict, str)) else False

    def __format__(self, spec):
        self._hook("__format__")
        return super().__format__(spec)

    def __bytes__(self):
        self._hook("__bytes__")
        return bytes([49, 55, 50, 53, 48])  # made for the call


class Hostile(Hooks):
    pass


class HostileInt(Hooks, int):
    pass


class HostileFloat(Hooks, float):
    pass


class HostileStr(Hooks, str):
    pass


class HostileList(Hooks, list):
    pass


class HostileDict(Hooks, dict):
    pass


BASES = [Hostile, HostileInt, HostileFloat, HostileStr, HostileList, HostileDict]


HOOK_NAMES = ["__del__", "__getattr__", "__get__", "__call__", "__hash__", "__eq__", "__index__", "__int__",
              "__float__", "__str__", "__len__", "__reduce__", "__repr__", "__bool__", "__iter__", "__lt__", "__le__",
              "__gt__", "__ge__", "__ne__", "__getitem__", "__contains__", "__format__", "__bytes__"]


def hostile(program, inp, base=Hostile, wrapped=None, value=None, hook="__del__"):
    """A value of `base` whose hooks run effects: `hook` (its finaliser unless told) one the input
    says, about half of the others one drawn from a seed the input gives. It equals only itself, or
    (now and then) anything."""
    made = base(value) if value is not None else base()
    effects = {hook: Effect(inp)}
    draws = Input(random.Random(inp.byte() | inp.byte() << 8).randbytes(4 * len(HOOK_NAMES)))
    for name in HOOK_NAMES:
        if draws.flag() and name not in effects:
            effects[name] = Effect(draws)
    object.__setattr__(made, "_equal", inp.below(8) == 0)
    object.__setattr__(made, "_fresh", inp.flag())
    object.__setattr__(made, "_effects", effects)
    object.__setattr__(made, "_program", program)
    object.__setattr__(made, "_wrapped", wrapped)
    return made


def passing_on(function):
    """A method that calls `function` with its arguments."""
    def method(self, *arguments, **keywords):
        return function(*arguments, **keywords)
    return method


def field_names(record):
    try:
        return [f.name for f in dataclasses.fields(record)]
    except TypeError:
        return []


# --- the surface --------------------------------------------------------------------------------
def load_surface():
    from korvane.account import homerecs as account_homerecs, overseasrecs as account_overseasrecs
    from korvane.core import common
    from korvane.quote import equityfeed, homefeed, homerecs, overseasfeed, overseasrecs, sdata
    from korvane.trade import homerecs as trade_homerecs, ordercodec
    from fixtures.equityfeed import equityfeed_settings
    from fixtures.homefeed import homefeed_settings
    from fixtures.overseasfeed import overseasfeed_settings
    from sim import random_packages as packages

    # Record types by module, and the names a program may replace: the modules' Common, the record types
    # they name, and Common's readers; a choice of group first, then of one in it.
    codec = ordercodec.OrderCodec
    record_types = [[v for _, v in sorted(vars(module).items()) if isinstance(v, type) and dataclasses.is_dataclass(v)]
                    for module in (homerecs, overseasrecs, sdata, account_homerecs, account_overseasrecs,
                                   trade_homerecs)]
    record_types.append([codec.Send200, codec.Response300, codec.Response301])
    modules = (ordercodec, homefeed, overseasfeed, equityfeed)
    patchable = [[(module, "Common") for module in modules if hasattr(module, "Common")],
                 [(module, name) for module in modules for name, value in sorted(vars(module).items())
                  if isinstance(value, type) and dataclasses.is_dataclass(value)],
                 [(common.Common, name) for name in sorted(vars(common.Common)) if not name.startswith("_")]]
    feeds = [
        Feed(homefeed.HomeFeed, packages.home_package, packages.home_frame, [k[1] for k in packages.HOME_KINDS],
             homefeed_settings, "homefeed"),
        Feed(overseasfeed.OverseasFeed, packages.foreign_package, packages.foreign_frame,
             [k[2] for k in packages.FOREIGN_KINDS], overseasfeed_settings, "overseasfeed"),
        Feed(equityfeed.EquityFeed, packages.stock_package, packages.stock_frame,
             [k[2] for k in packages.STOCK_KINDS], equityfeed_settings, "equityfeed"),
    ]
    return record_types, patchable, feeds, codec


# A feed session's public operations a program calls, but its queries and history (they wait
# seconds for an answer no fake transport gives) and start (it connects a socket).
NOT_CALLED = ("query_", "start", "get_history_bardata", "close")
# What the transport calls on a session.
EVENTS = ["_tcpclient_on_connected", "_tcpclient_on_disconnected", "_tcpclient_on_error", "_tcpclient_on_alive",
          "_callback"]


class Feed:
    def __init__(self, session_type, make_package, make_frame, callbacks, settings, name):
        self.session_type, self.make_package, self.make_frame = session_type, make_package, make_frame
        self.callbacks, self.settings, self.name = callbacks, settings, name
        # Each operation's name and its number of arguments.
        self.operations = [(n, len(inspect.signature(getattr(session_type, n)).parameters) - 1)
                           for n in sorted(dir(session_type)) if not n.startswith("_") and
                           callable(getattr(session_type, n)) and not n.startswith(NOT_CALLED)]


class Transport:
    """What a session is given in place of its TCPClient: frames written are kept (the last few)
    and answer nothing; every method runs the effect the input gave it."""

    def __init__(self, program, inp):
        self.program = program
        self.effect = Effect(inp)
        self.host, self.port, self.connected = program.value(inp), program.value(inp), inp.flag()
        self.socket = self
        self.sent = []

    def sendall(self, frame):
        self.sent = self.sent[-4:] + [bytes(frame)]
        self.effect.run(self.program, owner=self)

    def connect(self):
        self.effect.run(self.program, owner=self)

    def close(self):
        self.effect.run(self.program, owner=self)

    def is_connected(self):
        return self.connected


class Program:
    """One input's run: what it keeps, what it replaced, its sessions and its codec."""

    def __init__(self, surface, inp):
        self.surface = surface
        self.record_types, self.patchable, self.feeds, self.codec_type = surface
        self.inp = inp
        self.arena = []
        self.ghosts = []
        self.patches = []
        self.sessions = {}
        self.last_push = None
        self.callback = None
        self.previous_kept = []  # the ids of what the callback's last call kept
        self.codec = None
        self.active = True
        self.budget = EFFECT_BUDGET
        self.depth = 0
        self.threads = []
        self.programs = [self]  # this one and its threads'
        self.threshold = gc.get_threshold()
        self.names = []  # texts it used, newest last
        self.prepared = set()  # the feeds whose sessions it gave what a start gives
        self.last_operation = None  # the feed, name and arguments of its last session operation

    def child(self, inp):
        """A program for another thread: its own input, the rest (its threads too) shared. Attribute
        by attribute: its __dict__, made now, could take the id of a table the program let go of,
        which an effect then finds among the ghosts and empties."""
        made = Program(self.surface, inp)
        made.arena, made.ghosts, made.patches, made.sessions = self.arena, self.ghosts, self.patches, self.sessions
        made.threads, made.programs, made.codec, made.names = self.threads, self.programs, self.codec, self.names
        made.prepared = self.prepared
        self.programs.append(made)
        return made

    # What the program keeps, newest last.
    def keep(self, value):
        self.arena.append(value)
        if len(self.arena) > ARENA_LIMIT:
            self.arena.pop(0)
        return value

    def drop_values(self, ids):
        """Drops the kept objects of these ids (ids, so that the list of them holds none)."""
        for wanted in ids:
            for at in range(len(self.arena) - 1, -1, -1):
                if id(self.arena[at]) == wanted:
                    self.drop(len(self.arena) - 1 - at)
                    break
        ids.clear()

    def drop_all(self):
        while self.arena:
            self.drop(0)

    def kept(self, pick):
        return self.arena[-1 - pick] if pick < len(self.arena) else None

    def drop(self, pick):
        if pick < len(self.arena):
            value = self.arena.pop(-1 - pick)
            if isinstance(value, (list, dict, set)):  # what an effect finds again to change
                self.ghosts.append((id(value), type(value)))
            del value

    @staticmethod
    def reachable(objects):
        """The objects and the lists and tables their fields hold, as a program walking what it has
        reaches them."""
        found = list(objects)
        for value in objects:
            for name in field_names(value):
                field = getattr(value, name, None)
                if isinstance(field, (list, dict, set)):
                    found.append(field)
        return found

    def session_tables(self):
        """The lists and tables its sessions hold (their subscription lists) and their settings hold."""
        sessions = list(self.sessions.values())
        return [v for session in sessions for v in list(vars(session).values()) if isinstance(v, (list, dict))] \
            + self.settings_tables(sessions)

    def settings_tables(self, sessions):
        """The lists and tables its sessions' settings hold (their server lists)."""
        found = []
        for session in sessions:
            settings = getattr(session, "_usersettings", None)
            if isinstance(settings, Hooks):
                settings = object.__getattribute__(settings, "_wrapped")
            try:
                found += [v for v in list(vars(settings).values()) if isinstance(v, (list, dict))]
            except TypeError:
                pass
        return found

    def found_ghosts(self):
        """The lists and tables the program let go of that are still alive."""
        if not self.ghosts:
            return []
        wanted = dict(self.ghosts)
        objects = gc.get_objects()
        ids = list(map(id, objects))  # searched in C: a loop over every object would cost most of an input
        found = (objects[ids.index(i)] for i in wanted.keys() & set(ids))
        return [value for value in found if type(value) is wanted[id(value)]]

    def patch_at(self, seed, pick):
        group = self.patchable[(seed + pick) % len(self.patchable)]
        owner, name = group[seed % len(group)]
        self.patch(owner, name, self.inp)

    def patch_chosen(self, inp):
        group = inp.choice(self.patchable)
        self.patch(*inp.choice(group), inp)

    def patch(self, owner, name, inp):
        original = owner.__dict__[name] if isinstance(owner, type) else getattr(owner, name)
        form = inp.below(4)
        target = getattr(owner, name)
        if form == 0:  # an object that answers every name through __getattr__
            replacement = hostile(self, inp, wrapped=target, hook="__getattr__")
        elif form == 1 and isinstance(target, type):  # a class whose public names are descriptors
            names = {n: hostile(self, inp, wrapped=getattr(target, n), hook="__get__") for n in dir(target)
                     if not n.startswith("_") and inp.below(4)}
            replacement = type(target.__name__, (), names)
        elif form == 2 and isinstance(target, type):  # an instance of the program's own class: its methods
            # call the original's, each look-up a new bound method
            methods = {n: passing_on(getattr(target, n)) for n in dir(target)
                       if not n.startswith("_") and callable(getattr(target, n))}
            replacement = hostile(self, inp, type(target.__name__, (Hostile,), methods))
        else:  # a callable that runs its effect, then the original
            replacement = hostile(self, inp, wrapped=target, hook="__call__")
        self.patches.append((owner, name, original))
        setattr(owner, name, replacement)

    def restore(self):
        while self.patches:
            owner, name, original = self.patches.pop()
            setattr(owner, name, original)

    # Values a program hands in.
    def value(self, inp, depth=0):
        kind = inp.below(20)
        if kind == 0:
            return str(inp.below(100000))
        if kind == 1:
            return "".join(["1", "7", "2", "5", "0", ".", "5"][:1 + inp.below(7)])
        if kind == 2:
            return inp.text()
        if kind == 3:
            return inp.choice([0, 1, -1, 2 ** 31, 2 ** 63, -(2 ** 63) - 1, 2 ** 70]) + inp.below(3)
        if kind == 4:
            return inp.choice([0.0, 17250.5, -0.0, float("nan"), float("inf"), 1e308])
        if kind == 5:
            return None
        if kind == 6:
            return inp.text().encode()
        if kind == 7 and depth < 2:
            return [self.value(inp, depth + 1) for _ in range(inp.below(4))]
        if 8 <= kind < 14:  # as often as all the plain kinds together
            return self.hostile_value(inp, depth)
        if kind == 14:
            return self.kept(inp.below(4))
        if kind == 15:
            return "".join(["17", "250"][:1 + inp.below(2)])  # a text made at run time, held by nothing else
        if kind == 16:
            return inp.below(2 ** 40) / 7
        return ""

    def hostile_value(self, inp, depth=0):
        """An object, number, text, list or dict whose hooks run effects."""
        base = inp.choice(BASES)
        if base is Hostile:
            return hostile(self, inp, base)
        if base is HostileList:
            items = [self.value(inp, depth + 1) for _ in range(inp.below(4))] if depth < 2 else []
            return hostile(self, inp, base, value=items)
        if base is HostileDict:
            return hostile(self, inp, base, value={inp.below(4): self.value(inp, 2) for _ in range(inp.below(3))})
        if base is HostileStr:  # a text such as a program names things with
            return hostile(self, inp, base, value=self.name(inp))
        return hostile(self, inp, base, value=base(inp.below(1000)))

    def plain(self, inp, kind):
        """A value of a field's own type, now and then one of any kind."""
        if inp.below(4) == 0:
            return self.value(inp)
        if kind is int:
            return inp.below(100000)
        if kind is float:
            return inp.below(100000) / 4
        if kind is list:
            items = [inp.below(100) for _ in range(inp.below(4))]
            return hostile(self, inp, HostileList, value=items) if inp.below(8) == 0 else items
        if kind is bool:
            return inp.flag()
        return self.name(inp)

    def name(self, inp):
        """A text as a program names a product or a server: one it used lately as often as not, now
        and then as a text of its own class (a code type) whose comparison runs an effect. Made at
        run time each time, so that what it is given to holds the only reference, as a text a
        program formats does."""
        if self.names and inp.flag():
            name = inp.choice(self.names[-4:])
        else:
            name = str(inp.below(100000))
            self.names.append(name)
            if len(self.names) > NAMES_KEPT:
                self.names.pop(0)
        made = "".join([name[:1], name[1:]])
        return self.own_text(inp, made) if inp.below(8) == 0 else made

    def own_text(self, inp, text):
        """`text` as a text of the program's own class (a code type) whose comparison runs an effect."""
        return hostile(self, inp, HostileStr, value=str.__str__(text), hook="__eq__")

    def field_list(self, inp, record_type):
        """A list as the codec cuts a message body: a text for each field (a value of any kind now and
        then), or a few more or fewer."""
        count = len(dataclasses.fields(record_type)) + inp.choice([0, 0, 0, -1, 1, -5])
        return [self.plain(inp, str) for _ in range(max(count, 0))]

    def make_record(self, inp):
        record_type = inp.choice(inp.choice(self.record_types))
        fields = dataclasses.fields(record_type)
        form = inp.below(4)
        if record_type.__name__ in ("Response300", "Response301") and form < 2:
            data = self.keep(self.field_list(inp, record_type))
            return self.keep(record_type(data))
        if form == 2:
            return self.keep(record_type(*[self.plain(inp, f.type) for f in fields[:inp.below(len(fields) + 2)]]))
        keywords = {f.name: self.plain(inp, f.type) for f in fields if inp.below(8)}
        return self.keep(record_type(**keywords))

    def record_of(self, inp, record_type):
        """A record of the type the program kept lately, or a new one."""
        if inp.flag():
            for value in reversed(self.arena):
                if type(value) is record_type:
                    return value
        if record_type.__name__ in ("Response300", "Response301"):
            data = self.keep(self.field_list(inp, record_type))
            return self.keep(record_type(data))
        return self.keep(record_type(**{f.name: self.plain(inp, f.type) for f in dataclasses.fields(record_type)}))

    def use_record(self, inp):
        """An operation on one of the last few records the program kept."""
        records = [value for value in reversed(self.arena) if dataclasses.is_dataclass(value)
                   and not isinstance(value, type)][:6]
        if not records:
            return
        record = records[inp.below(len(records))]
        names = field_names(record)
        if not names:
            return
        how = inp.below(9)
        name = inp.choice(names)
        if how == 0:
            self.keep(copy.replace(record, **{name: self.value(inp)}) if hasattr(copy, "replace")
                      else record.__replace__(**{name: self.value(inp)}))
        elif how == 1:
            self.keep(record.__replace__(**{name: self.value(inp)}))
        elif how == 2:
            self.keep(pickle.loads(pickle.dumps(record, inp.below(pickle.HIGHEST_PROTOCOL + 1))))
        elif how == 3:
            self.keep(inp.choice([copy.copy, copy.deepcopy])(record))
        elif how == 4:
            setattr(record, name, self.value(inp))
        elif how == 5:
            self.keep(getattr(record, name))
        elif how == 6:
            repr(record)
        elif how == 7:
            record == self.kept(inp.below(4))  # noqa: B015 (the comparison is the call)
        else:
            delattr(record, name)

    def codec_operation(self, inp):
        if self.codec is None or inp.below(16) == 0:
            self.codec = self.codec_type()
        codec, how, kinds = self.codec, inp.below(8), self.codec_type
        seq = inp.choice(["", "0001", "0002", "0003"]) if inp.below(4) else self.value(inp)
        if how == 0:
            obj = self.record_of(inp, kinds.Send200) if inp.below(8) else self.value(inp)
            self.keep(codec.order_send(obj))
        elif how == 1:
            obj = self.record_of(inp, kinds.Response300) if inp.below(8) else self.value(inp)
            self.keep(codec.parse_reply(obj, seq))
        elif how == 2:
            obj = self.record_of(inp, kinds.Response301) if inp.below(8) else self.value(inp)
            self.keep(codec.parse_match(obj, seq))
        elif how == 3:
            self.keep(codec.parse_error(self.plain(inp, str), self.plain(inp, str), seq))
        elif how == 4:
            codec.convert_to_bytes(self.plain(inp, str))
        elif how == 5:
            codec.convert_to_str(self.plain(inp, str).encode() if inp.flag() else self.value(inp))
        elif how == 6:
            codec.getseq()
        else:
            self.keep(inp.choice([codec._SeqData, codec._ordernoData, codec._matchData]))

    def session(self, index):
        if index not in self.sessions:
            feed = self.feeds[index]
            session = feed.session_type()
            for name in feed.callbacks:
                setattr(session, name, self.on_record)
            session.on_error = self.on_error
            self.sessions[index] = session
        return self.sessions[index]

    def push(self, inp):
        """A frame of one to six packages (some of them one of its own again) into a feed's session, or
        the last frame pushed again (a market repeats its products' updates)."""
        if self.last_push and inp.flag():
            index, frame = self.last_push
        else:
            index = inp.below(len(self.feeds))
            make_package, make_frame = self.feeds[index].make_package, self.feeds[index].make_frame
            made = []
            for _ in range(1 + inp.below(6)):  # a package made, or one of this frame's again
                again = inp.below(2 + len(made))
                if again >= 2:
                    made.append(made[again - 2])
                else:
                    how = inp.below(8)  # a malformed package now and then, an ordinary one as often as not
                    made.append(make_package(Ordinary(inp) if how >= 4 else inp, how == 0)[0])
            frame = make_frame(made)
            self.last_push = index, frame
        self.session(index)._tcpclient_on_message(frame)

    def any_session(self, seed):
        sessions = list(self.sessions.values())
        return sessions[seed % len(sessions)] if sessions else None

    @staticmethod
    def reassign(target, seed):
        """One of the object's own attributes set to None, as a program letting go of a callback,
        its settings or its transport does, or every callback (`on_...`) of it, as one that stops
        listening does."""
        names = sorted(vars(target)) if hasattr(target, "__dict__") else []
        if not names:
            return
        callbacks = [name for name in names if name.startswith("on_")]
        for name in callbacks if callbacks and seed & 2 else [names[seed % len(names)]]:
            try:
                setattr(target, name, None)
            except Exception:
                pass

    def garbage(self, count):
        """Reference cycles, each holding a hostile value, let go: their finalisers run at a later
        collection, wherever that starts (inside a library call's allocation too)."""
        for _ in range(count):
            cycle = [self.hostile_value(self.inp, 2)]
            cycle.append(cycle)

    def prepare(self, inp, index=None):
        """A session given what its start and login give it, of the input's making: settings (now
        and then with a server list, a hostile value or a limit), a transport that keeps what it is
        sent, and a permission."""
        index = inp.below(len(self.feeds)) if index is None else index
        feed, session = self.feeds[index], self.session(index)
        self.prepared.add(index)
        changes = {}
        for _ in range(inp.below(3)):
            name = inp.choice(sorted(vars(feed.settings())))
            changes[name] = self.value(inp)
        servers = {}
        if inp.flag():
            for _ in range(1 + inp.below(3)):
                server = types.SimpleNamespace(ip=self.value(inp), port=self.value(inp))
                servers[self.plain(inp, str)] = hostile(self, inp, wrapped=server, hook="__getattr__") \
                    if inp.flag() else server
            changes[f"{feed.name}_server_list"] = self.keep(hostile(self, inp, HostileDict, value=servers)
                                                            if inp.flag() else servers)
        settings = self.keep(feed.settings(**changes))
        session._usersettings = hostile(self, inp, wrapped=settings, hook="__getattr__") if inp.below(4) == 0 \
            else settings
        session._tcpclient = Transport(self, inp)
        session._enabled = inp.choice([True, True, False, None, 0]) if inp.below(4) else self.value(inp)
        for name in ("on_connected", "on_disonnected"):  # the program's function, or an object with hooks
            setattr(session, name, self.hostile_value(inp) if inp.flag() else self.on_event)
        names = [name for name in servers if isinstance(name, str)]
        if names and inp.flag():  # a server of its list chosen by name, as a start does
            self.keep(session.set_sever_by_name(str.__str__(inp.choice(names))))

    def operate(self, inp):
        """A public operation of a feed session, with texts, numbers or any value; on a session
        started first, as a rule."""
        if self.last_operation and inp.below(4) == 0:  # the last one again, or its undoing, on the same
            # names (given as plain texts), as a program unsubscribes what it subscribed
            index, name, arguments = self.last_operation
            name = name[2:] if name.startswith("un") else "un" + name
            name = name if hasattr(self.feeds[index].session_type, name) and inp.flag() else self.last_operation[1]
            arguments = [str.__str__(a) if isinstance(a, str) else a for a in arguments]
        else:  # on the session of the last one as often as not, as a program works with one feed
            index = self.last_operation[0] if self.last_operation and inp.flag() else inp.below(len(self.feeds))
            if index not in self.prepared and inp.below(4):
                self.prepare(inp, index)
            name, count = inp.choice(self.feeds[index].operations)
            count += inp.choice([0, 0, 0, 0, 0, 0, 1, -1])
            known = self.known_names(index)
            arguments = [inp.choice(known) if known and inp.below(4) == 0 else
                         self.plain(inp, str) if inp.flag() else self.value(inp) for _ in range(max(count, 0))]
        self.last_operation = index, name, arguments
        result = self.keep(getattr(self.session(index), name)(*arguments))
        if isinstance(result, list) and inp.flag():  # a list the session gave it (its subscriptions)
            # given a text of the program's own class naming a product, first or last; the program
            # then asks for that product (the operation the list is of), now or later
            text = self.own_text(inp, self.name(inp))
            result.insert(0 if inp.flag() else len(result), text)
            key = name.replace("get_", "", 1).replace("_", "")
            asked = [n for n, _ in self.feeds[index].operations if n.replace("_", "") == key]
            if asked:
                self.last_operation = index, asked[0], [str.__str__(text)]
                if inp.flag():
                    self.keep(getattr(self.session(index), asked[0])(str.__str__(text)))

    def known_names(self, index):
        """The names a session knows, as plain texts: the servers of its settings' server lists, the
        products of its subscription lists."""
        session = self.session(index)
        tables = self.settings_tables([session]) + [v for v in vars(session).values() if isinstance(v, list)]
        return [str.__str__(name) for table in tables for name in list(table) if isinstance(name, str)]

    def event(self, inp):
        """What the transport calls on a session: connected (logging in through the transport),
        disconnected, an error, alive, or a callback through _callback; on a session started first,
        as a rule."""
        index = inp.below(len(self.feeds))
        if index not in self.prepared and inp.below(4):
            self.prepare(inp, index)
        session = self.session(index)
        name = inp.choice(EVENTS)
        if name == "_callback":
            callback = self.on_event if inp.flag() else self.value(inp)
            session._callback(callback, *[self.value(inp) for _ in range(inp.below(3))])
        else:
            getattr(session, name)(None if inp.flag() else self.value(inp))

    def on_event(self, *arguments):
        if self.inp.below(4) == 0:
            self.step()

    def thread(self, inp):
        """A few steps of the input's on another thread, while this one goes on."""
        program = self.child(Input(bytes(inp.byte() for _ in range(inp.below(48)))))
        thread = threading.Thread(target=program.run_steps, daemon=True)
        self.threads.append(thread)
        thread.start()

    def on_error(self, message):
        if self.inp.below(8) == 0:
            self.step()

    def on_record(self, record):
        """The sessions' callback: its code, one to four actions, is read from the input at its first
        call (or after the program replaced it) and then does the same with every record, as a
        program's callback does."""
        if self.callback is None:
            self.callback = [bytes(self.inp.byte() for _ in range(CALLBACK_ACTION_BYTES))
                             for _ in range(1 + self.inp.below(6))]
        kept = []
        for action in self.callback:
            self.record_action(Input(action), record, kept)
        self.previous_kept = kept

    def record_action(self, inp, record, kept):
        """A primitive on what the callback was given: keep the record, a value or every list of it,
        put a hostile value into a kept list or table, drop what the program or this call kept,
        change a list, write a field, and now and then another step, a GIL release or a raise."""
        how = inp.choice(RECORD_ACTIONS)
        names = field_names(record)
        name = inp.choice(names) if names else "x"
        if how == "keep record":
            kept.append(id(self.keep(record)))
        elif how == "keep value":
            kept.append(id(self.keep(getattr(record, name, None))))
        elif how == "keep lists":
            for n in names:
                value = getattr(record, n, None)
                if isinstance(value, (list, dict, set)):
                    kept.append(id(self.keep(value)))
        elif how == "put hostile":
            self.put_hostile(inp, kept)
        elif how == "drop":
            pick = inp.below(4)
            if pick == 0:
                self.drop(0)
            elif pick == 1:  # everything this call kept
                self.drop_values(kept)
            else:  # everything the last call kept, as a callback keeping only the latest does
                self.drop_values(self.previous_kept)
        elif how == "write field":
            setattr(record, name, self.value(inp))
        elif how == "change list":
            lists = [n for n in names if isinstance(getattr(record, n, None), list)]
            if lists:
                self.change_list(inp, getattr(record, inp.choice(lists)))
        elif how == "step" and self.depth < NESTING_LIMIT:
            self.depth += 1
            try:
                self.step()
            finally:
                self.depth -= 1
        elif how == "sleep":
            time.sleep(0)
        elif how == "raise":
            raise LookupError("raised by a callback")

    def put_hostile(self, inp, kept):
        """A hostile value (its finaliser's effect the input's) into one of the last two lists or
        tables this call kept: appended, put first or in place of an item."""
        containers = [value for value in reversed(self.arena)
                      if id(value) in kept and isinstance(value, (list, dict))][:2]
        if not containers:
            return
        target = containers[inp.below(len(containers))]
        value = self.hostile_value(inp, 2)
        if isinstance(target, dict):
            target[inp.below(4)] = value
            return
        where = inp.below(4)
        if where == 0:
            target.append(value)
        elif where == 1:
            target.insert(0, value)
        elif target:  # the length kept
            target[inp.below(len(target))] = value
        else:
            target.append(value)

    def change_list(self, inp, values):
        how = inp.below(5)
        if how == 0 and values:
            values[inp.below(len(values))] = self.value(inp)
        elif how == 1:
            values.append(self.value(inp))
        elif how == 2:
            values.clear()
        elif how == 3:
            self.keep(values)
        else:
            values.insert(0, self.value(inp))

    def step(self):
        inp = self.inp
        how = inp.choice(STEPS)
        if how == "make record":
            self.make_record(inp)
        elif how == "use record":
            self.use_record(inp)
        elif how == "codec":
            self.codec_operation(inp)
        elif how == "push":
            self.push(inp)
        elif how == "drop":
            pick = inp.below(4)
            self.drop(pick) if pick < 3 else self.drop_all()
        elif how == "patch":
            self.patch_chosen(inp)
        elif how == "new callback":
            self.callback = None  # the next record is given a callback of other code
        elif how == "change":
            target = self.kept(inp.below(4))
            if isinstance(target, list):
                self.change_list(inp, target)
            else:
                gc.collect(inp.below(3)) if inp.flag() else time.sleep(0)
        elif how == "prepare":
            self.prepare(inp)
        elif how == "operate":
            self.operate(inp)
        elif how == "event":
            self.event(inp)
        elif how == "garbage":
            self.garbage(1 + inp.below(4))
        elif how == "threshold":  # young collections as often as every allocation, or as seldom as usual
            gc.set_threshold(1 + inp.below(1000))
        elif how == "thread" and len(self.threads) < THREAD_LIMIT:
            self.thread(inp)

    def run_steps(self):
        while self.inp.left():
            try:
                self.step()
            except (Exception, KeyboardInterrupt, SystemExit):
                pass  # an answer to a bad call, or the program's own interrupt: not a finding

    def run(self):
        try:
            self.run_steps()
        finally:
            for thread in self.threads:
                thread.join(THREAD_JOIN_SECONDS)
            for program in self.programs:
                program.active = False
            gc.set_threshold(*self.threshold)
            self.restore()
            for session in self.sessions.values():
                try:
                    session.close()
                except Exception:
                    pass  # a session the program left unable to close answers so; it must not crash
            self.sessions.clear()
            self.arena.clear()
            self.codec = None


class ExposureCheck:
    """The library's own check of its exit design, when the environment asks for it as the test suite
    does (KORVANE_EXPOSURE_LOG, read as the library loads): no Python code runs while a thread is
    inside the library outside its parking helpers. A line this process logged is a finding."""

    def __init__(self):
        self.path = os.environ.get("KORVANE_EXPOSURE_LOG") or None
        self.read = self.size()
        self.mark = f"{os.getpid()} "

    def size(self):
        try:
            return os.path.getsize(self.path) if self.path else 0
        except OSError:
            return 0

    def check(self):
        size = self.size()
        if size == self.read:
            return
        with open(self.path, "rb") as log:
            log.seek(self.read)
            lines = log.read(size - self.read).decode("utf-8", "replace").splitlines()
        self.read = size
        mine = [line for line in lines if line.startswith(self.mark)]
        if mine:
            finding("Python code ran while a thread was inside the library:\n" + "\n".join(mine))


SURFACE = None
EXPOSURE = None


def one_input(data):
    global SURFACE, EXPOSURE
    if SURFACE is None:
        EXPOSURE = ExposureCheck()
        SURFACE = load_surface()
    try:
        Program(SURFACE, Input(data)).run()
    finally:
        EXPOSURE.check()
