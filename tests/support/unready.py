"""Texts not yet readied, as an old extension still makes them on CPython 3.11.

`unready(text)` builds a `str` through the old wide-character interface: made empty with
``PyUnicode_FromUnicode(NULL, n)``, then filled through the buffer ``PyUnicode_AsUnicode`` hands out.
Such a text has no canonical data (kind 0, no buffer, length 0 in its header) until something
readies it; the interpreter readies it on hashing, comparing, len() or printing, but storing it in a
list or an object array leaves it as it is. `is_ready` reads the header's flag without readying.
"""
import ctypes
import sys
import warnings

import numpy as np

# The wide-character interface is gone from 3.12 on (every text is ready when made); 3.11 is the
# interpreter this library targets.
AVAILABLE = (sys.version_info[:2] == (3, 11) and sys.implementation.name == "cpython"
             and ctypes.sizeof(ctypes.c_wchar) == 4)
REASON = ("texts not yet readied exist only on CPython 3.11 (the wide-character interface is gone from 3.12);"
          " these tests write them as 4-byte wchar_t")

if AVAILABLE:
    _api = ctypes.pythonapi
    _api.PyUnicode_FromUnicode.restype = ctypes.py_object
    _api.PyUnicode_FromUnicode.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
    _api.PyUnicode_AsUnicode.restype = ctypes.c_void_p
    _api.PyUnicode_AsUnicode.argtypes = [ctypes.py_object]

    class _Header(ctypes.Structure):
        # PyASCIIObject of 3.11: the object head, length, hash, then the state bit field.
        _fields_ = [
            ("refcnt", ctypes.c_ssize_t),
            ("type", ctypes.c_void_p),
            ("length", ctypes.c_ssize_t),
            ("hash", ctypes.c_ssize_t),
            ("interned", ctypes.c_uint, 2),
            ("kind", ctypes.c_uint, 3),
            ("compact", ctypes.c_uint, 1),
            ("ascii", ctypes.c_uint, 1),
            ("ready", ctypes.c_uint, 1),
        ]


def is_ready(s):
    """Whether the text `s` has its canonical data, read from its header (this readies nothing)."""
    return bool(_Header.from_address(id(s)).ready)


def unready(text):
    """A new str equal to `text`, made through the old wide-character interface and not readied.

    The empty text is the one exception: the interface hands out the interpreter's shared (ready)
    empty str for it.
    """
    if not text:
        return ""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # the interface is deprecated, on purpose here
        s = _api.PyUnicode_FromUnicode(None, len(text))
        buffer = _api.PyUnicode_AsUnicode(s)
    _write(buffer, [ord(c) for c in text])
    assert not is_ready(s)
    return s


def unreadiable(text):
    """Like `unready(text + "!")`, but with a last character past U+10FFFF: readying it fails (ValueError)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        s = _api.PyUnicode_FromUnicode(None, len(text) + 1)
        buffer = _api.PyUnicode_AsUnicode(s)
    _write(buffer, [ord(c) for c in text] + [0x110000])
    assert not is_ready(s)
    return s


def _write(buffer, codes):
    # One code point per wchar_t, 4 bytes wide where these tests run (see AVAILABLE).
    (ctypes.c_uint32 * len(codes)).from_address(buffer)[:] = codes


def column(values, make):
    """A 1-D object column of `values` whose str entries are made by `make` (one new object each)."""
    out = np.empty(len(values), dtype=object)
    for i, v in enumerate(values):
        out[i] = make(v) if isinstance(v, str) else v
    return out
