"""Runs the exit matrix and prints its failing cells; exits 1 on any failure.

    cd tests && python -m exit_matrix [--runs 3] [--cells PATTERN] [--jobs 4]
"""
import argparse
import collections
import concurrent.futures
import fnmatch
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time

from exit_matrix.surface import operations
from fixtures.certs import make_pfx, self_signed

TESTS = pathlib.Path(__file__).resolve().parent.parent
MODES = ("ordinary", "waiting")


def outcome(returncode):
    if returncode == 0:
        return None
    if returncode < 0:
        return signal.Signals(-returncode).name
    return "set-up failed" if returncode == 3 else f"status {returncode}"


def run(cell, options, folder, certificate):
    operation, mode = cell
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(TESTS), os.environ.get("PYTHONPATH", "")]))
    command = [sys.executable, "-m", "exit_matrix.cell", operation, mode, str(options.threads), str(options.delay),
               *certificate]
    try:
        with tempfile.TemporaryDirectory(dir=folder) as own:  # each run's logs/
            done = subprocess.run(command, cwd=own, env=env, capture_output=True, text=True, timeout=options.timeout)
    except subprocess.TimeoutExpired:
        return "hang", ""
    return outcome(done.returncode), done.stderr[-1500:]


def main():
    parser = argparse.ArgumentParser(prog="python -m exit_matrix", description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=3, help="runs per cell")
    parser.add_argument("--cells", default="*", help="only cells whose 'operation mode' matches this glob")
    parser.add_argument("--threads", type=int, default=4, help="daemon threads calling the operation")
    parser.add_argument("--delay", type=float, default=0.3, help="seconds before the main thread returns")
    parser.add_argument("--timeout", type=float, default=60, help="seconds before a run counts as a hang")
    parser.add_argument("--jobs", type=int, default=4, help="runs at once")
    parser.add_argument("--verbose", action="store_true", help="show the end of each failing run's stderr")
    options = parser.parse_args()

    cells = [(operation, mode) for operation in operations() for mode in MODES
             if fnmatch.fnmatchcase(f"{operation} {mode}", options.cells)]
    started = time.monotonic()
    with tempfile.TemporaryDirectory() as folder:
        key, cert = self_signed(pathlib.Path(folder), "cell", ["-algorithm", "EC", "-pkeyopt",
                                                                "ec_paramgen_curve:P-256"], "/CN=exit matrix")
        certificate = [str(make_pfx(folder, "cell", key, cert, password="cell")), "cell"]
        with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
            futures = {pool.submit(run, cell, options, folder, certificate): cell
                       for cell in cells for _ in range(options.runs)}
            failures = collections.defaultdict(list)
            for future in concurrent.futures.as_completed(futures):
                failed, errors = future.result()
                if failed:
                    failures[futures[future]].append((failed, errors))

    print(f"{sys.version.split()[0]}: {len(cells)} cells, {options.runs} runs each, "
          f"{time.monotonic() - started:.0f} s")
    width = max([len(operation) for operation, _ in failures] + [9])
    if failures:
        print(f"{'operation':{width}}  {'mode':8}  failed  how")
    for (operation, mode), found in sorted(failures.items()):
        how = ", ".join(f"{name} x{count}" for name, count in collections.Counter(f for f, _ in found).items())
        print(f"{operation:{width}}  {mode:8}  {len(found)}/{options.runs:<4}  {how}")
        if options.verbose:
            print("    " + found[0][1].strip().replace("\n", "\n    "))
    by_mode = collections.Counter(mode for _, mode in failures)
    print(f"failing cells: {len(failures)} of {len(cells)} "
          f"({', '.join(f'{mode} {by_mode[mode]}' for mode in MODES)}); "
          f"failed runs: {sum(map(len, failures.values()))} of {len(cells) * options.runs}")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
