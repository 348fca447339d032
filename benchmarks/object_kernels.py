"""Object kernels of column analysis: MD5 hashing, float strings, missing-value and membership masks.

- compress_str_column in hash mode against a plain ``hashlib.md5`` loop over the same texts, on 1M
  distinct texts (identifiers, numbers written as text, 80-character texts, ASCII or not);
- hash mode on 1M rows of 969 labels, their cells pooled (one object per label) or one object per
  cell: the memory it made and still holds after the call (tracemalloc, each side in a fresh
  process) against the ``hashlib.md5`` loop's array, one integer per row (aim: at most 0.2: one
  integer per distinct text);
- numpy_floatstr2float against pandas' ``to_numeric(errors="coerce")``;
- numpy_compute_missing_indicator and numpy_isin against pandas ``isin`` | ``isnull``;
- F1: numpy_flatten_column on one column of labels held as an (n, 1) array against numpy's flat copy
  ``X.reshape(-1).copy()`` (aim: at most 2);
- S1: numpy_column_float2str in its per-entry mode on 1M rows of 300 prices (each cell its own float
  object, as ``pd.read_csv`` gives a column mixing numbers and gaps; 5% NaN): the memory it made and
  still holds after the call (tracemalloc, each side in a fresh process) against numpy's
  ``astype(str)`` of the same column, the fast mode's conversion (aim: at most 0.1: one text per
  distinct price); and its time against the same ``astype(str)``;
- each of these kernels called in 8 threads on 8 separate columns against one thread making the
  same 8 calls in turn (ratio below 0.25: the threads run side by side, the GIL released).

Quick mode (`all.py --quick`): a tenth of the rows.

Run: PYTHONPATH=src python benchmarks/object_kernels.py
"""
import hashlib
import json
import os
import subprocess
import sys
import threading

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(__file__))
from _harness import child_env, growth, record_peaks, report, scaled, short  # noqa: E402

from quorvel_libs.utils import columnkit as ck  # noqa: E402

N = scaled(1_000_000)
THREADS = 8
PER_THREAD = scaled(250_000)
MARKERS = ck.global_missing_values_reference_list
VALUE_MARKERS = [m for m in MARKERS if not pd.isnull(m)]


def short_texts(n, seed=0):
    ids = np.random.default_rng(seed).integers(0, 10**9, n).astype(str)
    return np.char.add("id_", ids).astype(object)


def long_texts(n, seed=0, fill="x"):
    """Texts of 80 characters: a prefix and a number padded with `fill`."""
    ids = np.random.default_rng(seed).integers(0, 10**9, n).astype(str)
    texts = np.char.add("customer record ", ids)
    return np.char.ljust(texts, 80, fill).astype(object)


def short_float_texts(n, seed=0):
    """Numbers written as short texts ("-1234.5678"), nearly every one distinct."""
    return np.round(np.random.default_rng(seed).normal(0.0, 1e4, n), 4).astype(str).astype(object)


def float_texts(n, seed=0):
    rng = np.random.default_rng(seed)
    values = np.round(rng.normal(100.0, 30.0, n), 2).astype(str).astype(object)
    holes = rng.random(n)
    values[holes < 0.03] = "?"
    values[(holes >= 0.03) & (holes < 0.05)] = ""
    return values


def mask_column(n, seed=0):
    rng = np.random.default_rng(seed)
    words = np.char.add("w", rng.integers(0, 5000, n).astype(str)).astype(object)
    holes = rng.random(n)
    words[holes < 0.03] = "?"
    words[(holes >= 0.03) & (holes < 0.05)] = ""
    words[(holes >= 0.05) & (holes < 0.06)] = np.nan
    return words


def price_column(n, seed=0):
    """`n` rows of 300 prices with 5% NaN, every cell its own float object."""
    rng = np.random.default_rng(seed)
    prices = np.round(rng.uniform(1.0, 500.0, 300), 2)
    picks = rng.integers(0, 300, n)
    column = np.empty(n, dtype=object)
    column[:] = [float(repr(float(prices[k]))) for k in picks.tolist()]
    column[rng.random(n) < 0.05] = np.nan
    return column


def s1_measure(side):
    """Memory made by the conversion and alive after it, in this fresh process."""
    import tracemalloc

    column = price_column(N)
    convert = ((lambda c: ck.numpy_column_float2str(c, fast_conversion_flag=False)) if side == "ours"
               else (lambda c: c.astype(str)))
    convert(column[:100].copy())
    tracemalloc.start()
    result = convert(column)
    held = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    objects = len({id(v) for v in result.tolist()}) if result.dtype == object else 0
    return {"held": held, "objects": objects}


def s1_rows():
    held = {}
    for side in ("ours", "numpy"):
        done = subprocess.run([sys.executable, os.path.abspath(__file__), "--s1", side], env=child_env(),
                              capture_output=True, text=True, check=True)
        held[side] = json.loads(done.stdout.strip().splitlines()[-1])
    record_peaks(f"S1: numpy_column_float2str per entry, 300 prices, a float object per cell: memory held after "
                 f"({held['ours']['objects']:,} distinct objects in the output)", held["ours"]["held"],
                 held["numpy"]["held"], "numpy astype(str)", size=short(N), aim=0.1)
    column = price_column(N)
    # The per-entry mode rewrites its column: each run converts a copy, and so does the reference.
    report("S1: numpy_column_float2str per entry, 300 prices, a float object per cell: time",
           lambda: ck.numpy_column_float2str(column.copy(), fast_conversion_flag=False),
           lambda: column.copy().astype(str), "numpy astype(str)", repeat=5, size=short(N))


def label_column(n, cells, labels=969, seed=0):
    """`n` rows of `labels` labels, one object per label ("pooled") or per cell."""
    names = np.array([f"shop {k} of the north" for k in range(labels)], dtype=object)
    picks = np.random.default_rng(seed).integers(0, labels, n)
    if cells == "pooled":
        return names[picks]
    column = np.empty(n, dtype=object)
    column[:] = [(names[k] + " ")[:-1] for k in picks.tolist()]
    return column


def hash_memory_measure(side, cells):
    """Memory made by hash mode (or the hashlib loop) and alive after it, in this fresh process."""
    import tracemalloc

    column = label_column(N, cells)
    call = ((lambda c: ck.compress_str_column(c, MARKERS, "hash")) if side == "ours"
            else (lambda c: hashlib_loop(c, MARKERS)))
    call(column[:100])
    tracemalloc.start()
    result = call(column)
    held = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    return {"held": held, "objects": len({id(v) for v in result.tolist()})}


def hash_memory_rows():
    for cells in ("pooled", "one object per cell"):
        held = {}
        for side in ("ours", "hashlib"):
            done = subprocess.run([sys.executable, os.path.abspath(__file__), "--hash-memory", side, cells],
                                  env=child_env(), capture_output=True, text=True, check=True)
            held[side] = json.loads(done.stdout.strip().splitlines()[-1])
        record_peaks(f"compress_str_column hash mode, 969 labels, {cells}: memory held after "
                     f"({held['ours']['objects']:,} distinct objects in the output)", held["ours"]["held"],
                     held["hashlib"]["held"], "hashlib loop", size=short(N), aim=0.2)


def hashlib_loop(column, misslist):
    return np.array([np.nan if s in misslist else int(hashlib.md5(s.encode()).hexdigest(), 16) for s in column])


def in_threads(call, inputs):
    """Run call(x) for every x of `inputs`, one thread each, all started together."""
    barrier = threading.Barrier(len(inputs))

    def work(x):
        barrier.wait()
        call(x)

    threads = [threading.Thread(target=work, args=(x,)) for x in inputs]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def in_turn(call, inputs):
    for x in inputs:
        call(x)


KERNELS = {
    "compress_str_column hash mode": (lambda c: ck.compress_str_column(c, MARKERS, "hash"), long_texts),
    "numpy_floatstr2float": (lambda c: ck.numpy_floatstr2float(c, MARKERS), float_texts),
    "numpy_compute_missing_indicator": (lambda c: ck.numpy_compute_missing_indicator(c, MARKERS), mask_column),
    "numpy_isin": (lambda c: ck.numpy_isin(c, MARKERS), mask_column),
}


def main():
    for name, make in (("short texts", short_texts), ("short float texts", short_float_texts),
                       ("80-char texts", long_texts), ("80-char non-ASCII texts", lambda n: long_texts(n, fill="é"))):
        column = make(N)
        assert np.array_equal(ck.compress_str_column(column, MARKERS, "hash"), hashlib_loop(column, MARKERS))
        report(f"compress_str_column hash mode, {name}", lambda c=column: ck.compress_str_column(c, MARKERS, "hash"),
               lambda c=column: hashlib_loop(c, MARKERS), "hashlib loop", repeat=3, size=short(N), aim=0.1)

    hash_memory_rows()

    column = float_texts(N)
    report("numpy_floatstr2float, float texts with markers", lambda: ck.numpy_floatstr2float(column, MARKERS),
           lambda: pd.to_numeric(pd.Series(column, copy=False), errors="coerce"), "pandas to_numeric",
           repeat=3, size=short(N))

    column = mask_column(N)
    series = pd.Series(column, copy=False)
    report("numpy_compute_missing_indicator, default markers",
           lambda: ck.numpy_compute_missing_indicator(column, MARKERS),
           lambda: series.isin(VALUE_MARKERS) | series.isnull(), "pandas isin|isnull", repeat=3, size=short(N))
    report("numpy_isin, default markers", lambda: ck.numpy_isin(column, MARKERS),
           lambda: series.isin(VALUE_MARKERS) | series.isnull(), "pandas isin|isnull", repeat=3, size=short(N))

    s1_rows()

    # One text column taken from a table as an (n, 1) array, as the steps and the marker masks get it.
    labels = column.reshape(-1, 1)
    flat = ck.numpy_flatten_column(labels)
    assert flat.shape == column.shape and all(a is b for a, b in zip(flat.tolist(), column.tolist()))
    report("F1: numpy_flatten_column, object labels as an (n, 1) array", lambda: ck.numpy_flatten_column(labels),
           lambda: labels.reshape(-1).copy(), "reshape(-1).copy()", repeat=5, size=f"{short(N)} x 1", aim=2)

    # What the machine gives right now to eight threads that never take the GIL: the ceiling for the
    # rows below (8 free cores would show 0.125; other work on the machine shows here first).
    arrays = [np.random.default_rng(k).random(4 * PER_THREAD) for k in range(THREADS)]
    report(f"control: numpy sort (no GIL), {THREADS} threads vs the same calls in one thread",
           lambda: in_threads(np.sort, arrays), lambda: in_turn(np.sort, arrays), "one thread in turn",
           repeat=3, size=f"{THREADS} x {4 * PER_THREAD // 1000}k floats")
    for name, (call, make) in KERNELS.items():
        inputs = [make(PER_THREAD, seed=k) for k in range(THREADS)]
        report(f"{name}, {THREADS} threads vs the same calls in one thread", lambda: in_threads(call, inputs),
               lambda: in_turn(call, inputs), "one thread in turn", repeat=3,
               size=f"{THREADS} x {PER_THREAD // 1000}k", aim=0.25)

    for name, (call, make) in KERNELS.items():
        growth(name, lambda n, call=call, make=make: (lambda c=make(n): call(c)))


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--s1":
        print(json.dumps(s1_measure(sys.argv[2])))
    elif len(sys.argv) > 3 and sys.argv[1] == "--hash-memory":
        print(json.dumps(hash_memory_measure(sys.argv[2], sys.argv[3])))
    else:
        main()
