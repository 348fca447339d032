"""Column values crafted to share hash-table slots under an unkeyed mix.

An unkeyed splitmix64 finalizer can be inverted, so keys whose mixes share their low bits (and so
their slots in a table of up to 2**20 slots) are computed directly: the values below are what a
column crafted against such a table holds. A table keyed with a secret meets them as any others.
Keys folded into one word before the keyed mix are shared whatever the secret: see
`timestamps_2_64_ns_apart`.
"""
import datetime as dt

import numpy as np
import pandas as pd

_MASK = (1 << 64) - 1
_C1, _C2 = 0xBF58476D1CE4E5B9, 0x94D049BB133111EB
_GOLDEN = 0x9E3779B97F4A7C15
_SLOT_BITS = 20


def unmix64(h):
    """The key whose splitmix64 finalizer is `h` (a Python int)."""
    h ^= (h >> 31) ^ (h >> 62)
    h = (h * pow(_C2, -1, 1 << 64)) & _MASK
    h ^= (h >> 27) ^ (h >> 54)
    h = (h * pow(_C1, -1, 1 << 64)) & _MASK
    h ^= (h >> 30) ^ (h >> 60)
    return h


def _signed(u):
    return u - (1 << 64) if u >> 63 else u


def _mixes(start=1):
    """Mixes sharing their low bits, one after another."""
    t = start
    while True:
        yield t << _SLOT_BITS
        t += 1


def ints(n, start=1):
    """`n` distinct ints within 64 bits, keyed by their value plus a class constant."""
    return [_signed((unmix64(h) - _GOLDEN) & _MASK) for h, _ in zip(_mixes(start), range(n))]


def _mix64(x):
    x ^= x >> 30
    x = (x * _C1) & _MASK
    x ^= x >> 27
    x = (x * _C2) & _MASK
    return x ^ (x >> 31)


def big_ints(n, start=1):
    """`n` distinct ints of 16 bytes, past 2**120: keyed by their bytes mixed word by word from their
    size, plus a class constant."""
    head = _mix64(16)
    out = []
    for low, h in zip(range(start, 1 << 62), _mixes(start)):
        high = unmix64((unmix64(h) - 3 * _GOLDEN) & _MASK) ^ _mix64(head ^ low)
        if 1 << 56 <= high < 1 << 62:   # 121 to 126 bits: 16 bytes with the sign bit
            out.append((high << 64) | low)
        if len(out) == n:
            return out


def floats(n, start=1):
    """`n` distinct finite floats that are not integral, keyed by their bits plus a class constant."""
    out = []
    for h in _mixes(start):
        bits = (unmix64(h) - 2 * _GOLDEN) & _MASK
        v = float(np.array([bits], dtype=np.uint64).view(np.float64)[0])
        if np.isfinite(v) and not v.is_integer():
            out.append(v)
        if len(out) == n:
            return out


def timestamps(n, start=1):
    """`n` distinct naive Timestamps (ns), keyed by their nanoseconds since 1970."""
    out = []
    for h in _mixes(start):
        ns = _signed(unmix64(h))
        if ns != -(1 << 63):
            out.append(pd.Timestamp(ns))
        if len(out) == n:
            return out


def datetimes(n, start=1):
    """`n` distinct naive datetimes of years 1 to 9999, keyed by their microseconds since 1970
    times 1000."""
    inverse_125 = pow(125, -1, 1 << 64)
    lowest, highest = -62135596800 * 10 ** 6, 253402300799 * 10 ** 6
    out = []
    for h in _mixes(start):
        key = unmix64(h)
        if key % 8:
            continue
        micros = ((key >> 3) * inverse_125) & ((1 << 61) - 1)   # micros * 1000 == key modulo 2**64
        micros = micros - (1 << 61) if micros >> 60 else micros
        if lowest <= micros <= highest:
            out.append(dt.datetime(1970, 1, 1) + dt.timedelta(microseconds=micros))
        if len(out) == n:
            return out


def timestamps_2_64_ns_apart(n):
    """`n` distinct Timestamps of units "us", "ms" and "s" whose instants lie multiples of 2**64
    nanoseconds apart (2**61 us, 2**58 ms, 2**55 s): seconds * 10**9 + nanoseconds taken modulo 2**64
    is 0 for each of them."""
    out = []
    for unit, step, most in (("us", 2 ** 61, 3), ("ms", 2 ** 58, 31), ("s", 2 ** 55, 255)):
        for k in range(1, most + 1):
            out += [pd.Timestamp(np.datetime64(k * step, unit)), pd.Timestamp(np.datetime64(-k * step, unit))]
    if n > len(out):
        raise ValueError(f"at most {len(out)} such Timestamps")
    return out[:n]


_MUL = (0xC6A4A793 << 32) + 0x5BD1E995   # the C++ standard library's (libstdc++) byte hash
_STD_SEED = 0xC70F6907


def _shift_mix(v):
    return v ^ (v >> 47)


def _std_block(word):
    return (_shift_mix((word * _MUL) & _MASK) * _MUL) & _MASK


def labels_sharing_std_hash(n):
    """`n` distinct 16-character texts (one byte a character) whose bytes share the whole hash of the
    C++ standard library's unordered containers (libstdc++'s fixed-seed byte hash), solved block by
    block: the first eight bytes name the label, the last eight bring the state to one value."""
    inverse = pow(_MUL, -1, 1 << 64)
    start = _STD_SEED ^ ((16 * _MUL) & _MASK)
    target = 0x5EED5EED5EED5EED
    out = []
    for k in range(n):
        head = b"lbl%05d" % k
        state = ((start ^ _std_block(int.from_bytes(head, "little"))) * _MUL) & _MASK
        word = (target * inverse) & _MASK ^ state
        tail = (_shift_mix((word * inverse) & _MASK) * inverse) & _MASK    # _std_block(tail) == word
        out.append((head + tail.to_bytes(8, "little")).decode("latin-1"))
    return out
