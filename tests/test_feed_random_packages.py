"""Every pushed record kind of the three feeds, on seeded random packages (numbers at the edges, blank
and spaced fields, non-ASCII names, several to many packages a frame): each delivered record holds
exactly the values a plain-Python reading of its package gives, a malformed package is reported and
not delivered while the rest of its frame is, and a record or value a callback keeps never changes."""
import dataclasses
import random

import pytest

from sim import random_packages as packages

REPORT = "tcpclient_on_message -Exception "
FRAMES = 300
PACKAGES_PER_FRAME = [1, 2, 5, 40]
LARGEST_FRAME = 1000  # packages in the last frame of a run


def exact(value):
    """A value compared by type and repr, so 0.0 and -0.0, 1 and 1.0, and lists item by item differ."""
    return tuple(map(exact, value)) if isinstance(value, list) else (type(value).__name__, repr(value))


class Deliveries:
    """Every record delivered to the callbacks, by callback name and exact values; every third record
    kept as it is and every third by its values, to be checked unchanged at the end."""

    def __init__(self, feed, callbacks):
        self.got, self.reports, self.kept = [], [], []
        feed.on_error = self.reports.append
        for callback in callbacks:
            setattr(feed, callback, self._taking(callback))

    def _taking(self, callback):
        def take(record):
            values = [getattr(record, field.name) for field in dataclasses.fields(record)]
            self.got.append((callback, [exact(value) for value in values]))
            turn = len(self.got) % 3
            if turn:
                self.kept.append((record if turn == 1 else values, self.got[-1][1]))
        return take

    def changed(self):
        return [(kept, seen) for kept, seen in self.kept
                if [exact(v) for v in (kept if isinstance(kept, list) else
                                       [getattr(kept, f.name) for f in dataclasses.fields(kept)])] != seen]


FEEDS = [  # session fixture, record callbacks, package maker, frame maker
    ("homefeed_session", [kind[1] for kind in packages.HOME_KINDS], packages.home_package, packages.home_frame),
    ("overseasfeed_session", [kind[2] for kind in packages.FOREIGN_KINDS], packages.foreign_package,
     packages.foreign_frame),
    ("equityfeed_session", [kind[2] for kind in packages.STOCK_KINDS], packages.stock_package, packages.stock_frame),
]


@pytest.mark.parametrize("session, callbacks, make_package, make_frame", FEEDS, ids=["home", "overseas", "equity"])
def test_records_equal_the_plain_reading(request, session, callbacks, make_package, make_frame):
    feed, _ = request.getfixturevalue(session)(connect=False)
    seen = Deliveries(feed, callbacks)
    rng = random.Random(session)
    delivered, reported = set(), 0
    for turn in range(FRAMES):
        texts, outcomes = [], []
        for _ in range(LARGEST_FRAME if turn == FRAMES - 1 else rng.choice(PACKAGES_PER_FRAME)):
            text, package_outcomes = make_package(rng, bad=rng.random() < 0.2)
            texts.append(text)
            outcomes += package_outcomes
        wanted = [(callback, [exact(v) for v in values]) for callback, values in outcomes if values is not None]
        malformed = len(outcomes) - len(wanted)
        seen.got.clear()
        seen.reports.clear()
        feed._tcpclient_on_message(make_frame(texts))
        assert seen.got == wanted, texts
        assert len(seen.reports) == malformed and all(r.startswith(REPORT) for r in seen.reports), texts
        delivered.update(callback for callback, _ in wanted)
        reported += malformed
    assert delivered == set(callbacks) and reported
    assert seen.changed() == []
