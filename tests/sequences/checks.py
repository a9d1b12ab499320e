"""After every step: the callbacks that came since the step began against those the model
expects, the frames and connections each server received against the model's counts, and the
quote records the user kept."""
import re

from sim.tcp import PATIENCE

class SequenceFailure(AssertionError):
    pass


def fail(message):
    raise SequenceFailure(message)


def expect(condition, message):
    if not condition:
        fail(message)


def connection_refused(text):
    """Whether `text` reports a connection the server refused. The words are libcurl's, which
    changed them between releases ("Couldn't connect", "Could not connect")."""
    return re.match(r"Could(n't| not) connect", str(text)) is not None


def noise(event, lost):
    """A report a connection's thread makes after a loss or while its server is down: whether it
    comes hangs on the reconnect timing and the report throttle, so it is allowed, and only for a
    session in `lost`."""
    session, kind, payload = event
    if kind != "error":
        return False
    name = payload.split("_on_error", 1)[0]
    text = payload[len(name) + len("_on_error "):]
    return name in lost and (text == "disconnected" or "connect to 127.0.0.1:" in text)


def matches(expected, event):
    if callable(expected[2]):
        return expected[:2] == event[:2] and expected[2](event[2])
    return expected == event


def unmatched(expected, seen):
    """The expected events not among `seen`, and the seen events no expected one took."""
    left = list(seen)
    missing = []
    for wanted in expected:
        found = next((i for i, event in enumerate(left) if matches(wanted, event)), None)
        if found is None:
            missing.append(wanted)
        else:
            del left[found]
    return missing, left


def settle_events(world, mark, expected, lost, what):
    """Waits until every expected event came after `mark`, then holds that nothing else came."""
    def heard(seen):
        return [e for e in seen[mark:] if not noise(e, lost)]
    world.events.wait(lambda seen: not unmatched(expected, heard(seen))[0], PATIENCE)
    missing, extra = unmatched(expected, heard(world.events.since(0)))
    expect(not missing and not extra, f"{what}: callbacks missing {missing!r}, unexpected {extra!r}")


def settle_frames(world, model, what):
    """Each feed's server holds exactly the registrations and withdrawals the model counts."""
    for feed in model.registrations:
        sim = world.sims[feed]
        for read, count in ((sim.registrations, model.registrations[feed]),
                            (sim.unregistrations, model.unregistrations[feed])):
            sim.wait_frame(predicate=lambda f: len(read()) >= count, timeout=PATIENCE if count else 0)
            got = len(read())
            expect(got == count, f"{what}: {feed} server got {got} {read.__name__}, expected {count}")


def settle_connections(world, model, what):
    """Each server accepted exactly the connections the model counts: none after a logout."""
    for session, count in model.connections.items():
        tcp = world.tcp[session]
        if count:
            tcp.wait_connections(count)
        expect(tcp.connections == count, f"{what}: {session} server accepted {tcp.connections} connections, "
                                         f"expected {count}")


def settle_kept(world, what):
    changed = world.changed_records()
    expect(not changed, f"{what}: kept quote records changed: {changed}")
