"""Seeded random sequences of operations through one or two facades, checked step by step against
the model, and the shortest failing sequence found by taking steps out.

    python -m sequences.run 1 200 --steps 60      # seeds 1..200 (run from tests/, in a scratch folder)
    python -m sequences.run 17 17 --minimise      # a failing seed cut down to the steps that matter
"""
import argparse
import os
import random
import sys
import tempfile
import traceback
from collections import Counter

from sequences.checks import SequenceFailure, settle_connections, settle_events, settle_frames, settle_kept
from sequences.model import Model
from sequences.resources import Resources
from sequences.step import Outcome
from sequences.steps import STEPS, apply
from sequences.world import World


class Planner:
    """Draws each step from the live model of a world chosen at random: (world, step, arguments)."""

    def __init__(self, seed, count):
        self.rng = random.Random(seed)
        self.worlds = 1 + (self.rng.random() < 0.3)
        self.signed = [self.rng.random() < 0.4 for _ in range(self.worlds)]
        self.shared = self.worlds == 2 and self.rng.random() < 0.5
        self.count = count

    def steps(self, models):
        for w in range(self.worlds):
            yield w, "login", (False,)
        names = list(STEPS)
        weights = [STEPS[name].weight for name in names]
        made = self.worlds
        while made < self.count:
            w = self.rng.randrange(self.worlds)
            name = self.rng.choices(names, weights)[0]
            args = STEPS[name].plan(models[w], self.rng)
            if args is not None:
                made += 1
                yield w, name, args


def run(signed, steps, folder, taken=None, shared=False, resources=None):
    """Runs the steps (an iterable of (world, step, arguments), or a function of the models giving
    one) in one world per item of `signed` (whether its login and orders are signed), all logging
    to one folder when `shared`; each step run is appended to `taken`. Returns None, or (step
    number, the failure's text). `resources` checks what the process holds whenever every world
    has logged out."""
    written = Counter()
    made = [World(os.path.join(folder, "user0" if shared else f"user{w}"), sign, written if shared else None)
            for w, sign in enumerate(signed)]
    models = [Model() for _ in made]
    if shared:
        models[0].sharing, models[1].sharing = models[1], models[0]
    resources = resources or Resources()
    taken = [] if taken is None else taken
    try:
        for w, name, args in (steps(models) if callable(steps) else steps):
            world, model = made[w], models[w]
            if not applicable(model, name, args):
                continue
            number = len(taken)
            taken.append((w, name, args))
            model.mark = world.events.mark()
            outcome = Outcome()
            what = f"step {number} {name}{args} of user {w}"
            was_in = any(m.logged_in for m in models)
            try:
                apply(world, model, outcome, name, args)
                settle_events(world, model.mark, heard(model, outcome.events), model.lost, what)
                settle_frames(world, model, what)
                settle_connections(world, model, what)
                settle_kept(world, what)
                if was_in and not any(m.logged_in for m in models):
                    logs = {w.folder for w, m in zip(made, models) if m.holds_logger}
                    resources.check(what, sum(len(m.down) for m in models), len(logs))
            except SequenceFailure as failure:
                text = str(failure)
                return number, text if text.startswith(what) else f"{what}: {text}"
            except Exception:
                return number, f"{what} raised:\n{traceback.format_exc()}"
        return None
    finally:
        for world in made:
            world.close()


def heard(model, events):
    """Until a login passes the sessions' reports on to the facade, the user hears none of them."""
    if model.wired:
        return events
    return [e for e in events if not (e[:2] == ("korvane", "error") and not callable(e[2])
                                       and "_on_error " in e[2])]


def run_seed(seed, count, folder, taken=None, resources=None):
    """Returns the users' description (whether each signs, whether they share a log folder) and
    the run's result."""
    planner = Planner(seed, count)
    users = (planner.signed, planner.shared)
    return users, run(planner.signed, planner.steps, folder, taken, planner.shared, resources)


def applicable(model, name, args):
    """Whether a step can run in this state (a shortened sequence may have lost what it needed)."""
    return STEPS[name].fits(model, *args)


def minimise(users, sequence, folder):
    """Takes out chunks of steps, then single steps, while the sequence still fails at its last step."""
    def fails(candidate):
        taken = []
        result = run(users[0], candidate, tempfile.mkdtemp(dir=folder), taken, users[1])
        return result is not None and taken[result[0]] == candidate[-1]
    chunk = len(sequence) // 2
    while chunk >= 1:
        start = 0
        while start < len(sequence):
            candidate = sequence[:start] + sequence[start + chunk:]
            if candidate and fails(candidate):
                sequence = candidate
            else:
                start += chunk
        chunk //= 2
    return sequence


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("first", type=int)
    parser.add_argument("last", type=int)
    parser.add_argument("--steps", type=int, default=60)
    parser.add_argument("--minimise", action="store_true")
    options = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="sequences-")
    failed = 0
    for seed in range(options.first, options.last + 1):
        sequence = []
        resources = Resources()
        users, result = run_seed(seed, options.steps, tempfile.mkdtemp(dir=folder), sequence, resources)
        described = f"users signing {users[0]}{', one log folder' if users[1] else ''}"
        if result is None:
            print(f"seed {seed}: {len(sequence)} steps, {described}: ok; {resources.report()}", flush=True)
            continue
        failed += 1
        print(f"seed {seed}: FAILED at {result[1]}", flush=True)
        if options.minimise:
            shortest = minimise(users, sequence[:result[0] + 1], folder)
            print(f"seed {seed}: shortest failing sequence ({described}):")
            for step in shortest:
                print("   ", step)
            print("   ", run(users[0], shortest, tempfile.mkdtemp(dir=folder), shared=users[1]))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
