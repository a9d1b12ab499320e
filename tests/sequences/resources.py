"""What the process holds whenever every facade is logged out: its file descriptors and threads
(the library's and the simulators' alike) come back to what they were at the first such moment
after a whole login, and its resident memory stays within a bound."""
import os

from fixtures.waiting import poll_until

from sequences.checks import expect

PAGE = os.sysconf("SC_PAGE_SIZE")
# The simulators and the run's own records take a few MiB over thousands of steps: the bound
# catches gross growth only (what every frame or package left behind); the run prints the figures.
MEMORY_SLACK = 32 * 2**20


def held(down, logs):
    """(open file descriptors, threads of the process), counted by the kernel, as if the `down`
    servers were up (each holds a listening socket and its accepting thread) and no facade held
    a log file: a refused login leaves one open (one per folder) until the logout."""
    return len(os.listdir("/proc/self/fd")) + down - logs, len(os.listdir("/proc/self/task")) + down


def descriptors():
    """What each open file descriptor is, for the report of one too many."""
    named = {}
    for fd in os.listdir("/proc/self/fd"):
        try:
            named[fd] = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            pass  # the listing's own, closed by now
    return named


def sanitized():
    """Whether AddressSanitizer runs in the process: it keeps freed memory aside for a while."""
    with open("/proc/self/maps") as f:
        return "libasan" in f.read()


def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


class Resources:
    """check(what) at each moment every facade is logged out; the first after a login sets the
    baseline (what was made once, the logger's writer for one, exists by then)."""

    def __init__(self):
        self.baseline = None
        self.memory = []

    def check(self, what, down, logs):
        if self.baseline is None:
            self.baseline, self.named = held(down, logs), descriptors()
        else:
            # Closed connections' threads and files go away just after the close returns.
            poll_until(lambda: all(now <= was for now, was in zip(held(down, logs), self.baseline)))
            fds, threads = held(down, logs)
            now = descriptors()
            added = sorted(set(now.items()) - set(self.named.items()))
            expect(fds <= self.baseline[0] and threads <= self.baseline[1],
                   f"{what}: {fds} files and {threads} threads held, {self.baseline} after the first logout; "
                   f"new descriptors {added}")
        self.memory.append(resident())
        grown = self.memory[-1] - self.memory[0]
        expect(grown <= MEMORY_SLACK or sanitized(),
               f"{what}: resident memory grew {grown / 2**20:.1f} MiB since the first logout")

    def report(self):
        """Resident memory at the first and the last logged-out moment, in MiB, and how many."""
        if not self.memory:
            return "no logged-out moment after a login"
        first, last = self.memory[0] / 2**20, self.memory[-1] / 2**20
        return f"resident {first:.1f} MiB -> {last:.1f} MiB over {len(self.memory)} logged-out moments"
