"""Object kernels in eight threads give what one thread gives, on columns short and long.

A kernel that gives the GIL up keeps it on short columns and gives it up on long ones (past a
measured size, per batch of rows), so each kernel is run on both sides of that size: 1,000 cells,
and 70,000 cells (one full batch given up, then a short tail kept). A column rewritten by another thread while a
long call reads it without the GIL must not lose a text under the kernel.
"""
import threading
import time

import numpy as np
import pytest

from quorvel_libs.sklearn.rankcoder import Rankcoder
from quorvel_libs.utils import colprobes
from quorvel_libs.utils import columnkit as ck
from threadrun import in_threads

MARKERS = ck.global_missing_values_reference_list
SIZES = (1_000, 70_000)
THREADS = 8


def mixed(seed, n):
    """Texts (made here, held by this column alone), numbers as text, numbers, None, NaN, booleans, markers."""
    rng = np.random.default_rng(seed)
    column = np.char.add("w ", rng.integers(0, 3000, n).astype(str)).astype(object)
    pool = np.array(["?", "", "1.5", " -3e2 ", "12", "nan", 7, 2.5, float("nan"), None, True, "é" * 30,
                     "😀 text " * 4, np.float64(0.25)], dtype=object)
    others = rng.random(n) < 0.5
    column[others] = pool[rng.integers(0, len(pool), int(others.sum()))]
    return column


def mixed_builtin(seed, n):
    """`mixed` without numpy scalars (the column-type scan cannot sort them among texts)."""
    column = mixed(seed, n)
    column[[type(v) is np.float64 for v in column]] = 0.25
    return column


def number_texts(seed, n):
    rng = np.random.default_rng(seed)
    column = np.round(rng.normal(0, 100, n), 3).astype(str).astype(object)
    pick = rng.random(n)
    column[pick < 0.05] = "?"
    column[(pick >= 0.05) & (pick < 0.08)] = float("nan")
    column[(pick >= 0.08) & (pick < 0.1)] = 4.25
    column[(pick >= 0.1) & (pick < 0.12)] = None
    return column


def pooled(seed, n):
    """`mixed` as pandas reads it: every cell one of a few objects, the same ones in every column."""
    pool = mixed(0, 40)
    return pool[np.random.default_rng(seed).integers(0, len(pool), n)]


def labels(seed, n):
    rng = np.random.default_rng(seed)
    return np.char.add("label ", rng.integers(0, 15, n).astype(str)).astype(object)


def numbers(seed, n):
    return np.random.default_rng(seed).integers(0, 40, n).astype(np.float64)


def _rankcoded(column):
    X = column.reshape(-1, 1)
    return Rankcoder().fit(X).transform(X)


# name: (column maker, call through the public face)
KERNELS = {
    "missing mask": (mixed, lambda c: ck.numpy_compute_missing_indicator(c, MARKERS)),
    "membership, text values": (mixed, lambda c: ck.numpy_isin(c, ["w 1", "w 2", "?", 7])),
    "membership, text set": (mixed, lambda c: ck.indicator_mask({"w 1", "w 2", ""}, c)),
    "membership, numeric column": (numbers, lambda c: ck.numpy_isin(c, [1.0, 3, "?"])),
    "MD5": (mixed, lambda c: ck.compress_str_column(c, MARKERS, "hash")),
    "MD5, pooled cells": (pooled, lambda c: ck.compress_str_column(c, MARKERS, "hash")),
    "float strings": (number_texts, lambda c: ck.numpy_floatstr2float(c, MARKERS)),
    "float strings, pooled cells": (pooled, lambda c: ck.numpy_floatstr2float(c, MARKERS)),
    "column types": (mixed_builtin, lambda c: ck.numpy_whatis(c, MARKERS)),
    "column types of texts": (labels, lambda c: ck.numpy_whatis(c, MARKERS)),
    "column labels with counts": (labels, lambda c: ck.numpy_whatis(c, MARKERS, return_stats_flag=True)),
    "class counts": (labels, lambda c: ck.FCplus.getClasses(c)),
    "distinct count, texts": (labels, lambda c: colprobes.is_categorical(c)),
    "distinct count, fixed-width texts": (labels, lambda c: colprobes.is_categorical(c.astype(str))),
    "distinct count, numbers": (numbers, lambda c: colprobes.is_categorical(c)),
    "lookup encoding": (numbers, _rankcoded),
}


def comparable(result):
    """The result with NaN made equal to itself and arrays as lists, type of each entry kept."""
    if isinstance(result, (tuple, list)):
        return [comparable(part) for part in result]
    if isinstance(result, dict):
        return {k: comparable(v) for k, v in result.items()}
    if isinstance(result, np.ndarray):
        return [result.dtype.str, result.shape, comparable(result.ravel().tolist())]
    if isinstance(result, float) and result != result:
        return "NaN"
    return (type(result).__name__, result)


@pytest.mark.parametrize("n", SIZES)
@pytest.mark.parametrize("kernel", list(KERNELS))
def test_threads_give_what_one_thread_gives(kernel, n, capsys):
    make, call = KERNELS[kernel]
    columns = [make(seed, n) for seed in range(THREADS)]
    alone = [comparable(call(c)) for c in columns]
    separate = in_threads([lambda c=c: call(c) for c in columns])
    shared = in_threads([lambda: call(columns[0])] * THREADS)
    assert [comparable(r) for r in separate] == alone
    assert all(comparable(r) == alone[0] for r in shared)
    capsys.readouterr()  # numpy_whatis reports what it converts


@pytest.mark.parametrize("kernel", ["missing mask", "membership, text set", "MD5", "float strings",
                                    "distinct count, texts"])
def test_long_call_keeps_texts_another_thread_replaces(kernel):
    # Past the size where the kernel reads texts without the GIL, a thread replacing every entry
    # (freeing the old texts) meanwhile must not pull a text from under it; each answer has the
    # column's length.
    make, call = KERNELS[kernel]
    n = SIZES[-1]
    column = make(0, n)
    stop = threading.Event()

    def rewrite():
        k = 1
        while not stop.is_set():
            column[:] = make(k % 4 + 1, n)
            k += 1

    writer = threading.Thread(target=rewrite)
    writer.start()
    try:
        results = [call(column) for _ in range(6)]
    finally:
        stop.set()
        writer.join()
    for result in results:
        if isinstance(result, (bool, np.bool_)):
            continue
        assert len(result[0] if isinstance(result, tuple) else result) == n


def test_nan_clearing_leaves_finite_values_another_thread_writes():
    # The clean-up writes only the elements it finds NaN or infinite. A thread writing finite values
    # between them meanwhile (as `x[~np.isfinite(x)] = 0` in another thread would allow) must find
    # each of its writes still there afterwards: no stale copy of a block is stored over it.
    from quorvel_libs.vintrel.transforms.featurecraft import DataUtils

    x = np.zeros(1 << 16)
    dirty, free = x[0::2], x[1::2]
    stop = threading.Event()
    reverted = []

    def write():
        k = 0.0
        while not stop.is_set() and not reverted:
            if not (free == k).all():
                reverted.append(k)
            k += 1.0
            free[:] = k

    writer = threading.Thread(target=write)
    writer.start()
    try:
        deadline = time.perf_counter() + 3.0
        while time.perf_counter() < deadline and not reverted:
            dirty[:] = np.nan
            DataUtils.replace_nan_and_inf(x)
            assert not dirty.any()
    finally:
        stop.set()
        writer.join()
    assert not reverted, f"a finite value written meanwhile was reverted (write {reverted[0]:.0f})"
