"""Seeded random sequences of valid and refused operations through whole facades (log in and
out, the feeds' subscriptions, queries and pushed quotes, orders with their replies, fills and
changes, signing, the account services and their server switches, servers lost and back, operations
from several threads at once, a second facade), each step held to a model of what the user should
see. sequences/run.py runs many more seeds and cuts a failing one down."""
import pytest

from sequences.run import run_seed

# Seeds whose sequences between them meet every kind of step, two facades and signed logins.
SEEDS = [18, 35, 39]


@pytest.mark.parametrize("seed", SEEDS)
def test_a_sequence_matches_the_model(tmp_path, seed):
    taken = []
    signed, failure = run_seed(seed, 60, str(tmp_path), taken)
    assert failure is None, f"seed {seed}, users signing {signed}, steps {taken}: {failure}"
