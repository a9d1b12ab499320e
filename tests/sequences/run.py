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

from sequences.checks import SequenceFailure, settle_connections, settle_events, settle_frames, settle_kept
from sequences.model import Model
from sequences.step import Outcome
from sequences.steps import STEPS, apply
from sequences.world import World


class Planner:
    """Draws each step from the live model of a world chosen at random: (world, step, arguments)."""

    def __init__(self, seed, count):
        self.rng = random.Random(seed)
        self.worlds = 1 + (self.rng.random() < 0.3)
        self.signed = [self.rng.random() < 0.4 for _ in range(self.worlds)]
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


def run(signed, steps, folder, taken=None):
    """Runs the steps (an iterable of (world, step, arguments), or a function of the models giving
    one) in one world per item of `signed` (whether its login and orders are signed); each step run
    is appended to `taken`. Returns None, or (step number, the failure's text)."""
    made = [World(os.path.join(folder, f"user{w}"), sign) for w, sign in enumerate(signed)]
    models = [Model() for _ in made]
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
            try:
                apply(world, model, outcome, name, args)
                settle_events(world, model.mark, heard(model, outcome.events), model.lost, what)
                settle_frames(world, model, what)
                settle_connections(world, model, what)
                settle_kept(world, what)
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


def run_seed(seed, count, folder, taken=None):
    planner = Planner(seed, count)
    return planner.signed, run(planner.signed, planner.steps, folder, taken)


def applicable(model, name, args):
    """Whether a step can run in this state (a shortened sequence may have lost what it needed)."""
    return STEPS[name].fits(model, *args)


def minimise(signed, sequence, folder):
    """Takes out chunks of steps, then single steps, while the sequence still fails at its last step."""
    def fails(candidate):
        taken = []
        result = run(signed, candidate, tempfile.mkdtemp(dir=folder), taken)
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
        signed, result = run_seed(seed, options.steps, tempfile.mkdtemp(dir=folder), sequence)
        if result is None:
            print(f"seed {seed}: {len(sequence)} steps, users signing {signed}: ok", flush=True)
            continue
        failed += 1
        print(f"seed {seed}: FAILED at {result[1]}", flush=True)
        if options.minimise:
            shortest = minimise(signed, sequence[:result[0] + 1], folder)
            print(f"seed {seed}: shortest failing sequence (users signing {signed}):")
            for step in shortest:
                print("   ", step)
            print("   ", run(signed, shortest, tempfile.mkdtemp(dir=folder)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
