"""Seeded random sequences of valid and refused operations through whole facades (log in and
out, the feeds' subscriptions, queries, pushed quotes and history bars, push callbacks replaced
while quotes pour in, orders with their replies, fills and changes, the foreign order session,
signing, the account services and their server switches, servers lost and back, operations from
several threads at once, a second facade, logging to its own folder or the first one's), each step
held to a model of what the user should see, and the process's files and threads held to what they
were whenever every facade is logged out. sequences/run.py runs many more seeds and cuts a failing
one down."""
import pytest

from sequences.run import run_seed

# Seeds whose sequences between them meet every kind of step and case, two facades (sharing a log
# folder too) and signed logins.
SEEDS = [1, 7, 15, 20]


@pytest.mark.parametrize("seed", SEEDS)
def test_a_sequence_matches_the_model(tmp_path, seed):
    taken = []
    users, failure = run_seed(seed, 60, str(tmp_path), taken)
    assert failure is None, f"seed {seed}, users signing and sharing a log folder {users}, steps {taken}: {failure}"
