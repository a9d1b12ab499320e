"""Quick start: call the broker's function-code web service.

The local broker simulator (tests/sim) stands in for the broker here, so this
runs anywhere: it answers one margin query with a single row.
"""
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

from korvane.core.webcaller import WebCaller  # noqa: E402
from sim.http import HttpSim  # noqa: E402


def margin_rows(request, body):
    return [{"TAG0": "1", "TAG1": "1", "TAG2": body["TAG0"], "TAG3": body["TAG1"], "TAG4": "NTT"}]


def main():
    with HttpSim() as broker:
        broker.function("107", margin_rows)
        service = WebCaller(broker.url, "/WS_GetJson")
        answer = service.query("107", {"TAG0": "F000000", "TAG1": "1234567"})
        print("reachable:", service.connect_test().ok)
        print("answer:", answer)
        if answer.ok:
            for row in answer.data:
                print("row:", row)
        return 0 if answer.ok else 1


if __name__ == "__main__":
    sys.exit(main())
