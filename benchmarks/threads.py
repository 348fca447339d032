"""Every object kernel's public face in 8 threads against the same 8 calls made in one thread.

Each thread gets its own column of 500,000 cells, mixed as real tables hold them: texts, numbers
written as text, ints, floats, None, NaN, booleans and the usual missing-value markers. A kernel that
holds the GIL throughout runs the threads one after another and shows a speed-up a little under 1
(the control row: building a set of the column, a C call that never lets the GIL go); a kernel that
gives the GIL up where it gains nothing pays the hand-overs and falls below that. The aim is a
speed-up of at least 0.85 for every row (ratio threads / one thread at most 1 / 0.85).

Speed-up = time of one thread making the 8 calls in turn / time of the 8 threads started together.
Each side is timed 5 times in alternation and the best time kept: the machine should be otherwise
quiet, and the best of several runs is the one to read. The rows go to the harness's table (ratio =
threads / one thread, aim <= 1 / 0.85) for benchmarks/all.py.

A second table runs the kernels that keep the GIL below a measured size on short columns (5,000
cells, 60 calls per thread): there a kernel that handed the GIL over for every short batch made the
threads queue; read it against its control row.

Run: PYTHONPATH=src python benchmarks/threads.py [name-fragment ...]
"""
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(__file__))
from _harness import RESULTS, all_at_once  # noqa: E402

from quorvel_libs.sklearn.rankcoder import Rankcoder  # noqa: E402
from quorvel_libs.transformers.wordfeatures import TextTransformer  # noqa: E402
from quorvel_libs.utils import colprobes  # noqa: E402
from quorvel_libs.utils import columnkit as ck  # noqa: E402
from quorvel_libs.vintrel.transforms.auxcraft import StringLabeler  # noqa: E402
from quorvel_libs.vintrel.transforms.elementops import hash_pair  # noqa: E402

THREADS = 8
CELLS = 500_000
AIM = 0.85
MARKERS = ck.global_missing_values_reference_list


def _words(rng, n, vocab=5000, prefix="word "):
    return np.char.add(prefix, rng.integers(0, vocab, n).astype(str)).astype(object)


def mixed(seed, cells=CELLS):
    """Texts (half), numbers as text, ints, floats, None, NaN, booleans and markers, each its own object."""
    rng = np.random.default_rng(seed)
    col = _words(rng, cells)
    pick = rng.random(cells)
    numtext = np.round(rng.normal(50.0, 20.0, cells), 2).astype(str).astype(object)
    ints = rng.integers(0, 100_000, cells).astype(object)  # Python ints
    floats = rng.normal(0.0, 1e3, cells).astype(object)     # Python floats
    col[(pick >= 0.50) & (pick < 0.60)] = numtext[(pick >= 0.50) & (pick < 0.60)]
    col[(pick >= 0.60) & (pick < 0.70)] = ints[(pick >= 0.60) & (pick < 0.70)]
    col[(pick >= 0.70) & (pick < 0.80)] = floats[(pick >= 0.70) & (pick < 0.80)]
    col[(pick >= 0.80) & (pick < 0.84)] = None
    col[(pick >= 0.84) & (pick < 0.88)] = np.nan
    col[(pick >= 0.88) & (pick < 0.92)] = True
    col[(pick >= 0.92) & (pick < 0.94)] = False
    col[(pick >= 0.94) & (pick < 0.97)] = "?"
    col[pick >= 0.97] = ""
    return col


def mixed_numbers(seed, cells=CELLS):
    """Numbers as text, ints, floats, None, NaN, booleans and markers: what a float-string column holds."""
    col = mixed(seed, cells)
    texts = np.array([type(v) is str and v.startswith("word") for v in col])
    rng = np.random.default_rng(seed + 1000)
    col[texts] = np.round(rng.normal(50.0, 20.0, int(texts.sum())), 2).astype(str).astype(object)
    return col


def numbers_no_none(seed, cells=CELLS):
    """As `mixed_numbers` with None written as "?" (the integer-text test refuses None)."""
    col = mixed_numbers(seed, cells)
    col[[v is None for v in col]] = "?"
    return col


def numbers_as_objects(seed, cells=CELLS):
    """Python ints and floats in an object column, every one within the band the check looks for."""
    rng = np.random.default_rng(seed)
    col = np.round(rng.normal(50.0, 5.0, cells), 1).astype(object)
    col[rng.random(cells) < 0.3] = 50
    return col


def mixed_labels(seed, cells=CELLS):
    """A categorical text column: a dozen labels, None, NaN and markers."""
    rng = np.random.default_rng(seed)
    col = _words(rng, cells, vocab=12, prefix="label ")
    pick = rng.random(cells)
    col[pick < 0.04] = None
    col[(pick >= 0.04) & (pick < 0.08)] = np.nan
    col[(pick >= 0.08) & (pick < 0.10)] = "?"
    return col


def texts_only(seed, cells=CELLS):
    """Texts of all lengths, no other entries (the distinct count takes only such object columns)."""
    rng = np.random.default_rng(seed)
    return np.char.add(_words(rng, cells).astype(str), np.char.multiply("x", rng.integers(0, 40, cells))).astype(object)


def sortable_texts(seed, cells=CELLS):
    """Texts and None only: what an ordinal encoder learns from a text column with holes."""
    col = mixed_labels(seed, cells)
    col[[v is not None and type(v) is not str for v in col]] = None
    return col


def _fitted(factory, fit):
    """Build each thread's column, fit once per column outside the timed calls."""
    def make(seed):
        col = factory(seed)
        return fit(col), col
    return make


_clean = TextTransformer({}).replace_special_chars

# name: (make input for one thread from a seed, call made on that input)
KERNELS = {
    "control: set of the column (holds the GIL)": (mixed, lambda c: set(c)),
    "missing mask (numpy_compute_missing_indicator)":
        (mixed, lambda c: ck.numpy_compute_missing_indicator(c, MARKERS)),
    "membership mask (numpy_isin, text values)":
        (mixed, lambda c: ck.numpy_isin(c, ["word 1", "word 2", "word 3", "?"])),
    "membership mask (indicator_mask, text set)":
        (mixed, lambda c: ck.indicator_mask({"word 1", "word 2", "word 3"}, c)),
    "MD5 (compress_str_column hash)": (mixed, lambda c: ck.compress_str_column(c, MARKERS, "hash")),
    "whitespace (compress_str_column string)":
        (mixed, lambda c: ck.compress_str_column(c.copy(), MARKERS, "string")),
    "float strings (numpy_floatstr2float)": (mixed_numbers, lambda c: ck.numpy_floatstr2float(c, MARKERS)),
    "integer texts (numpy_isintstr)": (numbers_no_none, lambda c: ck.numpy_isintstr(c, MARKERS)),
    "column types (numpy_whatis)": (mixed, lambda c: ck.numpy_whatis(c, MARKERS)),
    "column types of labels (numpy_whatis)": (mixed_labels, lambda c: ck.numpy_whatis(c, MARKERS)),
    "value texts (numpy_column_float2str per entry)":
        (mixed, lambda c: ck.numpy_column_float2str(c.copy(), fast_conversion_flag=False)),
    "class counts (FCplus.getClasses)": (mixed_labels, lambda c: ck.FCplus.getClasses(c)),
    "categories (numpy_get_categories)": (mixed_labels, lambda c: ck.numpy_get_categories(c, [0], MARKERS)),
    "distinct count (colprobes.is_categorical)": (texts_only, lambda c: colprobes.is_categorical(c)),
    "label map (StringLabeler.get_label_map)": (mixed, lambda c: StringLabeler.get_label_map(c)),
    "label codes (StringLabeler.transform)":
        (_fitted(lambda s: mixed_labels(s).reshape(-1, 1),
                 lambda X: StringLabeler(col_names=["c"], col_dtypes=[object]).fit(X, None)),
         lambda fc: fc[0].transform(fc[1])),
    "lookup encoding (Rankcoder.transform)":
        (_fitted(lambda s: sortable_texts(s).reshape(-1, 1), lambda X: Rankcoder().fit(X)),
         lambda fc: fc[0].transform(fc[1])),
    "pair hash (elementops.hash_pair)":
        (lambda s, cells=CELLS: (pd.Series(mixed(s, cells)), pd.Series(mixed(s + 100, cells))),
         lambda xy: hash_pair(*xy)),
    "statistics band (FCplus.check_statistics)":
        (lambda s, cells=CELLS: numbers_as_objects(s, cells),
         lambda c: ck.FCplus.check_statistics(pd.Series(c, copy=False), 50.0, 10.0, 0.0, 120.0, 3, [1, 2.54])),
    "text cleaning (TextTransformer.replace_special_chars)":
        (lambda s: mixed(s).reshape(-1, 2), _clean),
}


# One pool for every row, as a program reusing its threads would have: the threads start once.
POOL = ThreadPoolExecutor(THREADS)


def in_threads(call, inputs):
    return all_at_once(POOL, call, inputs)


def in_turn(call, inputs):
    return [call(x) for x in inputs]


def best_times(call, inputs, repeat):
    """Best wall times of the 8 threads and of the 8 calls in turn, the two taken in alternation."""
    in_threads(call, inputs)
    in_turn(call, inputs)
    threaded, serial = [], []
    for _ in range(repeat):
        for fn, times in ((in_threads, threaded), (in_turn, serial)):
            t0 = time.perf_counter()
            fn(call, inputs)
            times.append(time.perf_counter() - t0)
    return min(threaded), min(serial)


def same_answers(call, inputs):
    """The threads' answers equal one thread's, call for call."""
    expected = in_turn(call, inputs)
    got = in_threads(call, inputs)
    for a, b in zip(got, expected):
        assert _same(a, b), "threads gave another answer than one thread"


def _same(a, b):
    if isinstance(a, pd.Series):
        return isinstance(b, pd.Series) and a.equals(b) and a.index.equals(b.index)
    if isinstance(a, np.ndarray):
        return (isinstance(b, np.ndarray) and a.dtype == b.dtype and a.shape == b.shape
                and _same(a.ravel().tolist(), b.ravel().tolist()))
    if isinstance(a, (list, tuple)):
        return type(a) is type(b) and len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return type(b) is dict and list(a) == list(b) and all(_same(a[k], b[k]) for k in a)
    if isinstance(a, float) and a != a:
        return isinstance(b, float) and b != b
    return type(a) is type(b) and a == b


def main(fragments, repeat=5):
    rows = []
    for name, (make, call) in KERNELS.items():
        if fragments and not any(f in name for f in fragments):
            continue
        inputs = [make(seed) for seed in range(THREADS)]
        if not name.startswith("control"):
            same_answers(call, inputs[:2])
        threaded, serial = best_times(call, inputs, repeat)
        workload = f"{name}, {THREADS} threads vs the same calls in one thread"
        size = f"{THREADS} x {CELLS // 1000}k cells, mixed"
        ratio = threaded / serial
        print(f"{workload} [{size}]\n  {THREADS} threads (best)    : {threaded * 1e3:10.2f} ms\n"
              f"  one thread in turn  : {serial * 1e3:10.2f} ms\n  speed-up            : {1 / ratio:10.2f}x")
        RESULTS.append(dict(workload=workload, size=size, ours=threaded, reference=serial,
                            reference_name="one thread in turn", ratio=ratio, aim=1 / AIM))
        rows.append((name, 1 / ratio))
        del inputs
    short_rows = short_columns(fragments, repeat)
    POOL.shutdown()
    width = max(len(n) for n, _ in rows + short_rows)
    print(f"\n{'kernel (public face)':<{width}} | speed-up (aim >= {AIM}x)")
    for name, speedup in rows:
        print(f"{name:<{width}} | {speedup:5.2f}x{'' if speedup >= AIM else '  below aim'}")
    print(f"\nshort columns: {SHORT_CALLS} calls per thread on {SHORT_CELLS} cells (no aim: the faces' own Python work "
          "weighs in here)")
    for name, speedup in short_rows:
        print(f"{name:<{width}} | {speedup:5.2f}x")


# Short columns: where a kernel keeps the GIL rather than hand it over for a few microseconds of
# work. Each thread makes many calls on its own short column; the faces' own Python steps weigh in
# as well, so these rows are read against the control, before and after a change, not against an aim.
SHORT_CELLS = 5_000
SHORT_CALLS = 60
SHORT = ("control: set of the column (holds the GIL)", "missing mask (numpy_compute_missing_indicator)",
         "membership mask (numpy_isin, text values)", "membership mask (indicator_mask, text set)",
         "MD5 (compress_str_column hash)", "float strings (numpy_floatstr2float)",
         "distinct count (colprobes.is_categorical)")


def short_columns(fragments, repeat):
    rows = []
    for name in SHORT:
        if fragments and not any(f in name for f in fragments):
            continue
        make, call = KERNELS[name]
        inputs = [make(seed, SHORT_CELLS) for seed in range(THREADS)]
        threaded, serial = best_times(lambda c: [call(c) for _ in range(SHORT_CALLS)], inputs, repeat)
        print(f"{name}, short columns [{THREADS} x {SHORT_CALLS} calls x {SHORT_CELLS} cells]: "
              f"speed-up {serial / threaded:.2f}x")
        rows.append((name, serial / threaded))
    return rows


if __name__ == "__main__":
    # Name fragments pick rows when run on its own; benchmarks/all.py runs every row.
    main(sys.argv[1:] if os.path.basename(sys.argv[0]) == "threads.py" else [])
