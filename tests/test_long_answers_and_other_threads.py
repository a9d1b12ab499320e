"""A long account answer turned into records lets other Python threads run meanwhile.

The answer's rows come from an iterator made of built-in parts only, so the conversion runs
no Python code between rows. Another thread, waiting for the interpreter from the start, ends
the rows once it gets in: if the conversion never lets the interpreter go, that is only after
the last row, and the answer holds every row."""
import itertools
import threading
import types

from korvane.account.homeledger import HomeLedger
from sim.ledger import domestic_position_row

ROWS = 50_000


def test_another_thread_runs_while_a_long_answer_becomes_records(start_ledger):
    going = {"row"}
    rows = map({"row": domestic_position_row()}.__getitem__,
               itertools.takewhile(going.__contains__, itertools.repeat("row", ROWS)))
    service = start_ledger(HomeLedger, "homeledger")
    answer = types.SimpleNamespace(ok=True, data=rows, errormessage="")
    service.webcaller = types.SimpleNamespace(query={"103": answer}.get)
    ready = threading.Event()

    def other_thread():
        ready.wait()
        going.clear()

    other = threading.Thread(target=other_thread)
    other.start()
    ready.set()
    reply = service.get_position("1234567")
    other.join()
    assert reply.ok, reply.error
    assert len(reply.data) < ROWS
