import threading
import time

import pytest

from korvane.core.limiter import Limiter


# The calls of one step run back to back, far inside a window of a second or two however
# loaded the machine; a sleep waits from a time read after the grants it waits out.

def test_grants_the_count_then_refuses_then_recovers():
    limiter = Limiter(3, 1000)
    assert [limiter.check_count_by_minute() for _ in range(5)] == [True, True, True, False, False]
    time.sleep(1.05)
    assert [limiter.check_count_by_minute() for _ in range(4)] == [True, True, True, False]


def test_the_window_slides_from_each_grant():
    limiter = Limiter(2, 2000)
    assert limiter.check_count_by_minute()
    first_granted_by = time.monotonic()
    sleep_until(first_granted_by + 1.0)
    assert limiter.check_count_by_minute()
    assert not limiter.check_count_by_minute()
    sleep_until(first_granted_by + 2.05)  # the first grant has left the window, the second has not
    assert limiter.check_count_by_minute()
    assert not limiter.check_count_by_minute()


def test_refusals_do_not_hold_places():
    limiter = Limiter(1, 1000)
    asked_at = time.monotonic()
    assert limiter.check_count_by_minute()
    granted_by = time.monotonic()
    while time.monotonic() < asked_at + 0.3:
        assert not limiter.check_count_by_minute()
    sleep_until(granted_by + 1.05)
    assert limiter.check_count_by_minute()


def sleep_until(moment):
    time.sleep(max(0.0, moment - time.monotonic()))


@pytest.mark.parametrize("count, window, granted", [
    (2, 60000, 2),
    ("2", "60000", 2),      # settings values arrive as the login answer carries them
    (2.0, 60000, 2),
    (" 3 ", 60000, 3),
    (0, 60000, 0),
    (-1, 60000, 0),
    ("", 60000, 0),
])
def test_count_forms(count, window, granted):
    limiter = Limiter(count, window)
    assert sum(limiter.check_count_by_minute() for _ in range(10)) == granted


@pytest.mark.parametrize("count, error", [
    (None, TypeError),
    ("ten", ValueError),
    (2.5, ValueError),
    ([], TypeError),
    ("1\ud800", ValueError),   # a lone surrogate, as a login answer may hold; once RuntimeError "std::bad_cast"
])
def test_unusable_counts_are_refused(count, error):
    with pytest.raises(error):
        Limiter(count, 1000)


def test_threads_sharing_one_limiter_never_exceed_the_count():
    limiter = Limiter(100, 60000)
    results = []
    lock = threading.Lock()

    def work():
        mine = [limiter.check_count_by_minute() for _ in range(50)]
        with lock:
            results.extend(mine)

    threads = [threading.Thread(target=work) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=30)
    assert len(results) == 400
    assert results.count(True) == 100
