import os
import subprocess
import sys
import textwrap
import threading

import pytest

from fixtures.waiting import poll_until
from korvane.core.logger import BackgroundLogger


def read_lines(path):
    return path.read_text(encoding="utf-8").splitlines()


def test_creates_folder_and_writes_text_and_values(tmp_path):
    folder = tmp_path / "deep" / "logs"
    logger = BackgroundLogger(str(folder), log_file_name="x.txt")
    logger.log("登入 -成功")
    logger.log(b"\x01raw")
    logger.log(12)
    logger.log("{} {0} {:d}")        # braces are text, not a format
    logger.log("bad \udc80 byte")    # a lone surrogate is written escaped, never raised
    logger.close()
    lines = read_lines(folder / "x.txt")
    assert [line.split(" ", 2)[2] for line in lines] == [
        "登入 -成功", "b'\\x01raw'", "12", "{} {0} {:d}", "bad \\udc80 byte"]


def test_many_threads_lose_no_line(tmp_path):
    logger = BackgroundLogger(str(tmp_path), log_file_name="t.txt")

    def work(n):
        for i in range(2000):
            logger.log(f"{n}-{i}")

    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(timeout=60)
    logger.close()
    assert len(read_lines(tmp_path / "t.txt")) == 16000


def test_lines_reach_the_file_while_the_logger_is_open(tmp_path):
    logger = BackgroundLogger(str(tmp_path), log_file_name="open.txt")
    logger.log("first")
    logger.log("second")
    poll_until(lambda: len(read_lines(tmp_path / "open.txt")) >= 2)
    assert [line.split(" ", 2)[2] for line in read_lines(tmp_path / "open.txt")] == ["first", "second"]
    logger.close()


def test_close_is_idempotent_and_log_after_close_is_silent(tmp_path):
    logger = BackgroundLogger(str(tmp_path), log_file_name="c.txt")
    logger.close()
    logger.close()
    logger.log("after")
    assert read_lines(tmp_path / "c.txt") == []


def test_dropped_logger_releases_its_file(tmp_path):
    logger = BackgroundLogger(str(tmp_path), log_file_name="d.txt")
    logger.log("kept")
    del logger
    assert len(read_lines(tmp_path / "d.txt")) == 1


def test_lines_of_a_logger_never_closed_reach_the_file_at_exit(tmp_path):
    # A daemon thread still holds the logger as the interpreter exits, so nothing closes it.
    script = textwrap.dedent("""
        import sys, threading
        from korvane.core.logger import BackgroundLogger
        logger = BackgroundLogger(sys.argv[1], log_file_name="exit.txt")
        threading.Thread(target=lambda held=logger: threading.Event().wait(), daemon=True).start()
        for i in range(5000):
            logger.log(f"line {i}")
    """)
    subprocess.run([sys.executable, "-c", script, str(tmp_path)], check=True, timeout=60)
    assert [line.split(" ", 2)[2] for line in read_lines(tmp_path / "exit.txt")] == [f"line {i}" for i in range(5000)]


# The sanitizers' allocator keeps its own locks, which fork() does not take
# first: a child made while the writer thread is inside the allocator waits
# for that lock for ever. The usual allocator takes its locks around fork().
@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                    reason="the sanitizer runtime's allocator is not fork-safe")
def test_a_forked_child_logs_and_exits(tmp_path):
    # The child has no copy of the writer thread: it must start its own, write
    # only its own lines, and not wait at exit for a thread it does not have.
    script = textwrap.dedent("""
        import os, sys, time
        from korvane.core.logger import BackgroundLogger
        logger = BackgroundLogger(sys.argv[1], log_file_name="fork.txt")
        for i in range(1000):
            logger.log(f"parent {i}")
        pid = os.fork()
        if pid == 0:
            logger.log("child")
            sys.exit(0)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                sys.exit(os.waitstatus_to_exitcode(status))
            time.sleep(0.01)
        os.kill(pid, 9)
        sys.exit("the child did not exit")
    """)
    subprocess.run([sys.executable, "-c", script, str(tmp_path)], check=True, timeout=60)
    lines = [line.split(" ", 2)[2] for line in read_lines(tmp_path / "fork.txt")]
    assert sorted(lines) == sorted([f"parent {i}" for i in range(1000)] + ["child"])


# The failure names the folder as it was given, a name with bytes the file
# system's encoding cannot read (escaped by os.fsdecode) too.
@pytest.mark.parametrize("name", ["sub", "sub\udcff"])
def test_unusable_folder_raises_naming_it(tmp_path, name):
    blocker = tmp_path / "file"
    blocker.write_text("")
    folder = str(blocker / name)
    with pytest.raises(RuntimeError) as failure:
        BackgroundLogger(folder, log_file_name="x.txt")
    assert folder in str(failure.value)


# Under a C locale with UTF-8 mode off the file system encoding is ASCII, and
# os.getcwd() names a Chinese folder with escaped bytes: the logs still go there.
LOGIN_IN_THE_FOLDER = textwrap.dedent("""
    import sys
    from korvane.korvane import Korvane
    k = Korvane()
    reply = k.login(*sys.argv[1:4], "", "")
    k.logout()
    for value in (sys.getfilesystemencoding(), reply.ok, ascii(reply.error)):
        print(value)
""")


def test_logs_of_a_login_in_a_chinese_folder_under_a_c_locale(tmp_path, webapi):
    folder = tmp_path / "交易 記錄"
    folder.mkdir()
    env = dict(os.environ, LC_ALL="C", PYTHONUTF8="0", PYTHONCOERCECLOCALE="0",
               PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", LOGIN_IN_THE_FOLDER, webapi.url, webapi.userid, webapi.password],
                          cwd=folder, env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    encoding, ok, error = done.stdout.splitlines()[-3:]
    if encoding == "utf-8":
        pytest.skip("this interpreter keeps UTF-8 file names under a C locale")
    assert (ok, error) == ("True", "''")
    assert sorted(path.name for path in (folder / "logs").iterdir()) == [
        "equityfeed.txt", "homedesk.txt", "homefeed.txt", "homeledger.txt", "korvane.txt", "overseasfeed.txt",
        "overseasledger.txt"]
