"""Python binding of liblog-1, through ctypes.

    import logging, vqlog
    vqlog.init("myhost.log")
    vqlog.output(vqlog.INFO, "py", "hello from Python")
    logging.getLogger("net").addHandler(vqlog.Handler())
    vqlog.wait()

Texts (`str`) are passed as UTF-8; `bytes` are passed as they are. The
library is loaded from VQLOG_LIBRARY when it is set, else from the prefix
this module was installed into (PREFIX/lib/python3/dist-packages/vqlog.py
loads PREFIX/lib/liblog-1.so), else by name through the system's loader.
"""

import ctypes
import logging
import os
import sys

__all__ = [
    "ASSERT", "ERROR", "WARN", "INFO", "DEBUG", "VERBOSE",
    "init", "output", "wait", "set_level", "reopen", "version", "set_line_hook", "Handler",
]

# The levels: a lower number is more severe.
ASSERT, ERROR, WARN, INFO, DEBUG, VERBOSE = range(6)

_NAME = "liblog-1.dll" if sys.platform == "win32" else "liblog-1.so"


def _load():
    explicit = os.environ.get("VQLOG_LIBRARY")
    if explicit:
        return ctypes.CDLL(explicit)
    here = os.path.dirname(os.path.abspath(__file__))
    beside_prefix = os.path.join(here, os.pardir, os.pardir, _NAME)
    if os.path.exists(beside_prefix):
        return ctypes.CDLL(os.path.normpath(beside_prefix))
    return ctypes.CDLL(_NAME)


_lib = _load()

# vqlog_line_hook: void (*)(void *ctx, int level, const char *tag,
#                           const char *line, size_t len); the line is not
# NUL-terminated, so it is taken as an address.
_LINE_HOOK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_char_p,
                              ctypes.c_void_p, ctypes.c_size_t)

# Every export, with its argument and result types. vqlog_output is
# variadic: it is always called with the format "%s" and one text.
_EXPORTS = {
    "vqlog_init": ([ctypes.c_char_p], None),
    "vqlog_reset": ([], None),
    "vqlog_flush": ([], None),
    "vqlog_waitLogOutput": ([], None),
    "vqlog_ErrLog": ([], None),
    "vqlog_output": ([ctypes.c_uint8, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                      ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p], None),
    "vqlog_setLevel": ([ctypes.c_char_p], ctypes.c_int),
    "vqlog_reopen": ([], ctypes.c_int),
    "vqlog_setLineHook": ([_LINE_HOOK, ctypes.c_void_p], ctypes.c_int),
    "vqlog_waitLogOutputFor": ([ctypes.c_uint], ctypes.c_int),
    "vqlog_version": ([], ctypes.c_int),
}
for _name, (_args, _result) in _EXPORTS.items():
    _function = getattr(_lib, _name)
    _function.argtypes = _args
    _function.restype = _result


def _text(value):
    """A str as UTF-8 bytes; bytes unchanged; None as b""."""
    if value is None:
        return b""
    if isinstance(value, bytes):
        return value
    return str(value).encode("utf-8")


def init(name):
    """Starts logging to the log file `name` (see vqlog_init)."""
    _lib.vqlog_init(_text(name))


def output(level, tag, message):
    """Logs `message` as one record of `level` (ASSERT .. VERBOSE) and `tag`."""
    if not ASSERT <= level <= VERBOSE:
        raise ValueError("level %r is not one of ASSERT .. VERBOSE" % (level,))
    _lib.vqlog_output(level, _text(tag), None, None, -1, b"%s", _text(message))


def wait(timeout_ms=None):
    """Waits until every line logged before the call is in the file. With a
    timeout, for at most that many milliseconds: True when the lines are in
    the file, False when the time passed first. Without one, True."""
    if timeout_ms is None:
        _lib.vqlog_waitLogOutput()
        return True
    return _lib.vqlog_waitLogOutputFor(int(timeout_ms)) == 0


def set_level(levels):
    """Replaces the levels as VQLOG_LEVEL gives them ("I,net=D"); ValueError
    for a text that does not parse (nothing changes then) or before init."""
    if _lib.vqlog_setLevel(_text(levels)) != 0:
        raise ValueError("level list %r refused" % (levels,))


def reopen():
    """Asks the writer to reopen the log file by its name before its next
    lines; False before init."""
    return _lib.vqlog_reopen() == 0


def version():
    """The loaded library's version number, MAJOR * 10000 + MINOR * 100 + PATCH."""
    return _lib.vqlog_version()


# The ctypes callback in use: kept as long as the library may call it.
_hook = None


def set_line_hook(function):
    """Calls function(level, tag, line) for each line once it is in the
    file, on a thread of the library's: level is ASSERT .. VERBOSE or -1,
    tag and line are str (the line without its line feed). None removes
    it. Once this returns, the hook it replaced is not called any more.
    An exception in the hook is printed and the line skipped."""
    global _hook
    if function is None:
        callback = _LINE_HOOK()
    else:
        def callback_of(ctx, level, tag, line, length):
            function(level, (tag or b"").decode("utf-8", "replace"),
                     ctypes.string_at(line, length).decode("utf-8", "replace"))
        callback = _LINE_HOOK(callback_of)
    _lib.vqlog_setLineHook(callback, None)
    # The library no longer calls the old callback: it may go.
    _hook = callback if function is not None else None


def _level_of(levelno):
    """The library's level of a logging level number."""
    for threshold, level in ((logging.CRITICAL, ASSERT), (logging.ERROR, ERROR),
                             (logging.WARNING, WARN), (logging.INFO, INFO),
                             (logging.DEBUG, DEBUG)):
        if levelno >= threshold:
            return level
    return VERBOSE


class Handler(logging.Handler):
    """A logging handler that logs each record through the library, with the
    record's level (CRITICAL as ASSERT, below DEBUG as VERBOSE) and the
    logger's name as the tag."""

    def emit(self, record):
        try:
            output(_level_of(record.levelno), record.name, self.format(record))
        except Exception:  # as logging.Handler.emit requires
            self.handleError(record)
