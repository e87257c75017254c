"""The Python module against the library, in one process (the library's
state is process-wide): run as `python3 vqlog_test.py VERSION` with
VQLOG_LIBRARY naming the library and PYTHONPATH the module's folder, in a
scratch directory. Exits 1 at the first failed check."""

import logging
import os
import sys
import tempfile
import threading
import time

import vqlog


def lines_of(path):
    with open(path, "rb") as f:
        return f.read().decode("utf-8").splitlines()


def eventually(done):
    for _ in range(2000):
        if done():
            return True
        time.sleep(0.01)
    return done()


def check(condition, what):
    if not condition:
        print("FAILED:", what)
        sys.exit(1)


def test_version(expected):
    check(vqlog.version() == expected, "version %d, header %d" % (vqlog.version(), expected))


def test_before_init():
    check(not vqlog.reopen(), "reopen before init")
    try:
        vqlog.set_level("I")
        check(False, "set_level before init")
    except ValueError:
        pass


def test_text_as_utf8():
    vqlog.init("py.log")  # a str name
    vqlog.output(vqlog.INFO, "py", "héllo wörld 日本 %s %d")  # no format is read in it
    vqlog.output(vqlog.WARN, b"raw", b"bytes pass as they are")
    check(vqlog.wait(), "wait")
    lines = lines_of("py.log")
    check(lines[0].endswith("] py    héllo wörld 日本 %s %d"), lines[0])
    check(lines[1].startswith("W[") and lines[1].endswith("] raw   bytes pass as they are"), lines[1])
    for bad in (-1, 6):
        try:
            vqlog.output(bad, "py", "x")
            check(False, "level %d taken" % bad)
        except ValueError:
            pass


def test_handler_levels_and_names():
    logger = logging.getLogger("net")
    logger.propagate = False
    logger.setLevel(logging.NOTSET)
    logger.addHandler(vqlog.Handler())
    logger.setLevel(1)
    cases = [(logging.CRITICAL, "A"), (logging.ERROR, "E"), (logging.WARNING, "W"),
             (logging.INFO, "I"), (logging.DEBUG, "D"), (5, "V")]
    for levelno, _ in cases:
        logger.log(levelno, "from logging at %d", levelno)
    vqlog.wait()
    seen = [line for line in lines_of("py.log") if "from logging at" in line]
    check(len(seen) == len(cases), seen)
    for line, (levelno, letter) in zip(seen, cases):
        check(line.startswith(letter + "[") and "] net   " in line and
              line.endswith("from logging at %d" % levelno), line)


def test_set_level():
    vqlog.set_level("E,net=D")
    for bad in ("", "X", "I,", None):
        try:
            vqlog.set_level(bad)
            check(False, "set_level(%r) taken" % (bad,))
        except ValueError:
            pass
    vqlog.output(vqlog.INFO, "app", "app info hidden")
    vqlog.output(vqlog.DEBUG, "net", "net debug shown")
    vqlog.output(vqlog.ERROR, "app", "app error shown")
    vqlog.wait()
    text = "\n".join(lines_of("py.log"))
    check("app info hidden" not in text and "net debug shown" in text and "app error shown" in text, text)
    vqlog.set_level("V")


def test_line_hook():
    seen = []
    threads = set()

    def hook(level, tag, line):
        threads.add(threading.get_ident())
        seen.append((level, tag, line))

    vqlog.set_line_hook(hook)
    before = len(lines_of("py.log"))
    for i in range(200):
        vqlog.output(i % 6, "hk", "hook line %d ü" % i)
    vqlog.wait()
    check(eventually(lambda: len(seen) >= 200), "hook saw %d lines" % len(seen))
    vqlog.set_line_hook(None)
    check([s[2] for s in seen] == lines_of("py.log")[before:], "the hook's lines are the file's")
    check([s[0] for s in seen] == [i % 6 for i in range(200)], "levels")
    check(all(s[1] == "hk" for s in seen), "tags")
    check(threading.get_ident() not in threads, "the hook ran on the caller's thread")
    count = len(seen)
    vqlog.output(vqlog.INFO, "hk", "after the removal")
    vqlog.wait()
    time.sleep(0.1)
    check(len(seen) == count, "a removed hook was called")


def test_limited_wait():
    for i in range(1000):
        vqlog.output(vqlog.INFO, "wt", "line %d" % i)
    check(vqlog.wait(60000), "wait(60000)")
    check(vqlog.wait(0), "wait(0) with nothing queued")


def test_reopen():
    vqlog.output(vqlog.INFO, "ro", "before the rename")
    vqlog.wait()
    os.rename("py.log", "py.log.old")
    check(vqlog.reopen(), "reopen")
    vqlog.output(vqlog.INFO, "ro", "after the reopen")
    vqlog.wait()
    check(lines_of("py.log")[-1].endswith("after the reopen"), "the new file")
    check(lines_of("py.log.old")[-1].endswith("before the rename"), "the old file")


def main():
    os.environ["VQLOG_CONSOLE"] = "off"
    scratch = tempfile.TemporaryDirectory(prefix="vqlog-python-")
    os.chdir(scratch.name)
    test_version(int(sys.argv[1]))
    test_before_init()
    test_text_as_utf8()
    test_handler_levels_and_names()
    test_set_level()
    test_line_hook()
    test_limited_wait()
    test_reopen()
    os.chdir(os.pardir)
    scratch.cleanup()
    print("vqlog.py: all checks passed")


main()
