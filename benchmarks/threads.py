"""Every object kernel's public face in 8 threads against the same 8 calls made in one thread.

Two kinds of columns, 8 x 500,000 cells each (one column per thread):
- distinct: every cell its own object, mixed as real tables hold them (texts, numbers written as
  text, ints, floats, None, NaN, booleans, the usual missing-value markers);
- pooled: as pandas.read_csv hands them out, one object per distinct value: every cell of the 8
  columns drawn from one pool of 15 objects taken from the distinct column (None and NaN shared).
On pooled columns every cell a kernel touches is one of a few objects that all threads read, so a
kernel writing reference counts while other threads read the same objects pays for it.

Three settings, each run in this one process: 8 threads on 8 cores; on 3 cores (the process's CPU
affinity); beside two busy processes that this script starts and stops itself.

Speed-up = time of one thread making the 8 calls in turn / time of the 8 threads started together,
each side timed REPEAT times and the best kept. The control (building a set of a column, a C call
that never lets the GIL go) shows what taking turns at the GIL gives: it is timed beside every row,
in alternation with the kernel's own runs, so both meet the same machine, and printed in brackets.
Each hand-over of the GIL between threads costs about the same whatever the call, so a short call
loses more of its time to it than a long one: the control's columns are sized so that one call of
the control takes as long as one of the kernel's (measured in one thread before the row), and the
kernel is compared with calls of its own length. The aim is that no kernel falls more than 0.1
below its control. The rows go to the harness's table
(ratio = threads / one thread, aim = the ratio at 0.1 below the control) for benchmarks/all.py.

A last table runs the kernels that keep the GIL below a measured size on short columns (5,000
cells, 60 calls per thread), 8 cores, distinct objects: read it against its control row.

Quick mode (`all.py --quick`): 50,000 cells a column (the short columns keep their size).

Run: PYTHONPATH=src python benchmarks/threads.py [--repeat N] [name-fragment ...]
"""
import multiprocessing
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(__file__))
from _harness import RESULTS, all_at_once, scaled  # noqa: E402

from quorvel_libs.sklearn.rankcoder import Rankcoder  # noqa: E402
from quorvel_libs.transformers.wordfeatures import TextTransformer  # noqa: E402
from quorvel_libs.utils import colprobes  # noqa: E402
from quorvel_libs.utils import columnkit as ck  # noqa: E402
from quorvel_libs.vintrel.transforms.auxcraft import StringLabeler  # noqa: E402
from quorvel_libs.vintrel.transforms.elementops import hash_pair  # noqa: E402

THREADS = 8
CELLS = scaled(500_000)
MARGIN = 0.1  # how far below the control a kernel may fall
POOL_SIZE = 15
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


def float_column(seed, cells=CELLS):
    """Floats with 10% NaN, as pandas hands a float64 column out as objects."""
    rng = np.random.default_rng(seed)
    values = np.round(rng.normal(50.0, 20.0, cells), 2)
    values[rng.random(cells) < 0.1] = np.nan
    return pd.Series(values).to_numpy(dtype=object)


def ints_and_floats(seed, cells=CELLS):
    """Python ints and fractional floats in one object column (no value of both kinds), with NaN."""
    col = float_column(seed, cells)
    rng = np.random.default_rng(seed + 1000)
    whole = rng.random(cells) < 0.5
    col[whole] = rng.integers(1000, 100_000, int(whole.sum())).astype(object)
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


def pooled(column, seed, cells=CELLS):
    """A column of `cells` drawn from POOL_SIZE objects of `column`, the same objects for every seed:
    what pandas.read_csv gives, one object per distinct value. The pool takes the column's kinds of
    entries in turn (None, NaN, texts, ints, floats, ...), so each kind the column holds is there."""
    kinds = {}
    for v in column:
        kind = "None" if v is None else "NaN" if v != v else type(v).__name__
        values = kinds.setdefault(kind, {})
        values.setdefault(repr(v), v)
    pool = []
    while len(pool) < POOL_SIZE and any(kinds.values()):
        for values in kinds.values():
            if values and len(pool) < POOL_SIZE:
                pool.append(values.pop(next(iter(values))))
    out = np.empty(len(pool), dtype=object)
    out[:] = pool
    return out[np.random.default_rng(seed).integers(0, len(pool), cells)]


def _fit_then(fit):
    """Fit once per column outside the timed calls: the input becomes (fitted, column)."""
    return lambda col: (fit(col), col)


_clean = TextTransformer({}).replace_special_chars
_as_matrix = lambda c: c.reshape(-1, 1)  # noqa: E731

# name: (column maker from a seed, input made of that column or None for the column itself, call)
KERNELS = {
    "control: set of the column (holds the GIL)": (mixed, None, lambda c: set(c)),
    "missing mask (numpy_compute_missing_indicator)":
        (mixed, None, lambda c: ck.numpy_compute_missing_indicator(c, MARKERS)),
    "membership mask (numpy_isin, text values)":
        (mixed, None, lambda c: ck.numpy_isin(c, ["word 1", "word 2", "word 3", "?"])),
    "membership mask (indicator_mask, text set)":
        (mixed, None, lambda c: ck.indicator_mask({"word 1", "word 2", "word 3"}, c)),
    "MD5 (compress_str_column hash)": (mixed, None, lambda c: ck.compress_str_column(c, MARKERS, "hash")),
    "whitespace (compress_str_column string)":
        (mixed, None, lambda c: ck.compress_str_column(c.copy(), MARKERS, "string")),
    "float strings (numpy_floatstr2float)":
        (mixed_numbers, None, lambda c: ck.numpy_floatstr2float(c, MARKERS)),
    "integer texts (numpy_isintstr)": (numbers_no_none, None, lambda c: ck.numpy_isintstr(c, MARKERS)),
    "column types (numpy_whatis)": (mixed, None, lambda c: ck.numpy_whatis(c, MARKERS)),
    "column types of labels (numpy_whatis)": (mixed_labels, None, lambda c: ck.numpy_whatis(c, MARKERS)),
    "column types of floats (numpy_whatis)": (float_column, None, lambda c: ck.numpy_whatis(c, MARKERS)),
    "column statistics of ints and floats (numpy_whatis)":
        (ints_and_floats, None, lambda c: ck.numpy_whatis(c, MARKERS, return_stats_flag=True)[:2]),
    "value texts (numpy_column_float2str per entry)":
        (mixed, None, lambda c: ck.numpy_column_float2str(c.copy(), fast_conversion_flag=False)),
    "class counts (FCplus.getClasses)": (mixed_labels, None, lambda c: ck.FCplus.getClasses(c)),
    "categories (numpy_get_categories)":
        (mixed_labels, None, lambda c: ck.numpy_get_categories(c, [0], MARKERS)),
    "distinct count (colprobes.is_categorical)": (texts_only, None, lambda c: colprobes.is_categorical(c)),
    "label map (StringLabeler.get_label_map)": (mixed, None, lambda c: StringLabeler.get_label_map(c)),
    "label codes (StringLabeler.transform)":
        (mixed_labels,
         _fit_then(lambda c: StringLabeler(col_names=["c"], col_dtypes=[object]).fit(_as_matrix(c), None)),
         lambda fc: fc[0].transform(_as_matrix(fc[1]))),
    "lookup encoding (Rankcoder.transform)":
        (sortable_texts, _fit_then(lambda c: Rankcoder().fit(_as_matrix(c))),
         lambda fc: fc[0].transform(_as_matrix(fc[1]))),
    "pair hash (elementops.hash_pair)":
        (mixed, lambda c: (pd.Series(c), pd.Series(c[::-1].copy())), lambda xy: hash_pair(*xy)),
    "statistics band (FCplus.check_statistics)":
        (numbers_as_objects, None,
         lambda c: ck.FCplus.check_statistics(pd.Series(c, copy=False), 50.0, 10.0, 0.0, 120.0, 3, [1, 2.54])),
    "text cleaning (TextTransformer.replace_special_chars)": (mixed, lambda c: c.reshape(-1, 2), _clean),
}
CONTROL = "control: set of the column (holds the GIL)"


def inputs_for(name, kind, cells=CELLS):
    """The THREADS inputs of one row: one column per thread, of distinct objects or pooled."""
    make, prepare, _ = KERNELS[name]
    if kind == "pooled":
        source = make(0, 5000)
        columns = [pooled(source, seed, cells) for seed in range(THREADS)]
    else:
        columns = [make(seed, cells) for seed in range(THREADS)]
    return [c if prepare is None else prepare(c) for c in columns]


def one_call_time(call, inputs, repeat=3):
    """The best time of one call in one thread, over the calls on `inputs` in turn."""
    in_turn(call, inputs)
    return min(_timed(lambda: in_turn(call, inputs)) for _ in range(repeat)) / len(inputs)


def _timed(fn):
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def in_threads(pool, call, inputs):
    return all_at_once(pool, call, inputs)


def in_turn(call, inputs):
    return [call(x) for x in inputs]


def best_times(pool, rows, repeat):
    """For each (call, inputs) of `rows`: the best wall times of the 8 threads and of the 8 calls in
    turn, every side of every row taken in alternation, so each row meets the same machine."""
    sides = [side for call, inputs in rows
             for side in (lambda c=call, x=inputs: in_threads(pool, c, x), lambda c=call, x=inputs: in_turn(c, x))]
    for side in sides:
        side()
    times = [[] for _ in sides]
    for _ in range(repeat):
        for side, kept in zip(sides, times):
            t0 = time.perf_counter()
            side()
            kept.append(time.perf_counter() - t0)
    best = [min(kept) for kept in times]
    return [(best[k], best[k + 1]) for k in range(0, len(best), 2)]


def same_answers(pool, call, inputs):
    """The threads' answers equal one thread's, call for call."""
    expected = in_turn(call, inputs)
    got = in_threads(pool, call, inputs)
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


def _spin(parent):
    # Busy until stopped, or until the benchmark that started it is gone.
    while os.getppid() == parent:
        for _ in range(1_000_000):
            pass


class Setting:
    """One of the machine settings the rows run in: entered, the process's threads see it."""

    def __init__(self, name, cores=None, busy=0):
        self.name, self.cores, self.busy = name, cores, busy

    def __enter__(self):
        self.saved = os.sched_getaffinity(0)
        if self.cores is not None:
            os.sched_setaffinity(0, sorted(self.saved)[:self.cores])
        self.spinners = [multiprocessing.Process(target=_spin, args=(os.getpid(),), daemon=True) for _ in range(self.busy)]
        for p in self.spinners:
            p.start()
        # Threads take the affinity of the thread that starts them: a new pool for each setting.
        self.pool = ThreadPoolExecutor(THREADS)
        all_at_once(self.pool, lambda x: x, list(range(THREADS)))
        return self

    def __exit__(self, *exc):
        self.pool.shutdown()
        for p in self.spinners:
            p.terminate()
            p.join()
        os.sched_setaffinity(0, self.saved)


SETTINGS = (("8 cores", None, 0), ("3 cores", 3, 0), ("8 cores, 2 busy", None, 2))
KINDS = ("pooled", "distinct")


def main(fragments, repeat=5):
    names = [n for n in KERNELS if n != CONTROL and (not fragments or any(f in n for f in fragments))]
    control_call = KERNELS[CONTROL][2]
    control_time = {kind: one_call_time(control_call, inputs_for(CONTROL, kind)) for kind in KINDS}
    speedup = {}  # (name, kind, setting): (the kernel's speed-up, the control's beside it)
    for name in names:
        _, _, call = KERNELS[name]
        for kind in KINDS:
            inputs = inputs_for(name, kind)
            # The control's calls as long as the kernel's (see the notes at the top).
            cells = min(max(round(CELLS * one_call_time(call, inputs) / control_time[kind]), 1000), 4 * CELLS)
            control_inputs = inputs_for(CONTROL, kind, cells)
            for setting in SETTINGS:
                with Setting(*setting) as s:
                    if s.name == SETTINGS[0][0]:
                        same_answers(s.pool, call, inputs[:2])
                    (threaded, serial), (c_threaded, c_serial) = best_times(
                        s.pool, [(call, inputs), (control_call, control_inputs)], repeat)
                ours, control = serial / threaded, c_serial / c_threaded
                speedup[name, kind, s.name] = ours, control
                print(f"{s.name:>16} | {kind:>8} | {ours:5.2f}x (control {control:5.2f}x on {cells // 1000}k cells) | "
                      f"{name}", flush=True)
                RESULTS.append(dict(workload=f"{name}, {THREADS} threads vs one thread, {s.name}",
                                    size=f"{THREADS} x {CELLS // 1000}k cells, {kind}", ours=threaded,
                                    reference=serial, reference_name="one thread in turn",
                                    ratio=threaded / serial, aim=1 / max(control - MARGIN, 1e-9)))
            del inputs, control_inputs
    short_rows = short_columns(fragments, repeat)
    columns = [(kind, setting[0]) for kind in KINDS for setting in SETTINGS]
    width = max(len(n) for n in names + [n for n, _ in short_rows])
    print(f"\nspeed-up of {THREADS} threads over the same calls in turn (best of {repeat}), and in brackets the "
          f"control's, timed in alternation with the kernel; * = more than {MARGIN} below the control\n")
    print(f"{'':<{width}} | " + " | ".join(f"{kind:<8} {setting:<15}" for kind, setting in columns))
    missed = 0
    for name in names:
        cells = []
        for kind, setting in columns:
            ours, control = speedup[name, kind, setting]
            low = ours < control - MARGIN
            missed += low
            cells.append(f"{ours:4.2f}x ({control:4.2f}x){'*' if low else ' '}".ljust(24))
        print(f"{name:<{width}} | " + " | ".join(cells))
    print(f"\n{missed} cell(s) more than {MARGIN} below the control")
    print(f"\nshort columns: {SHORT_CALLS} calls per thread on {SHORT_CELLS} cells, distinct objects, 8 cores "
          "(no aim: the faces' own Python work weighs in here)")
    for name, value in short_rows:
        print(f"{name:<{width}} | {value:5.2f}x")


# Short columns: where a kernel keeps the GIL rather than hand it over for a few microseconds of
# work. Each thread makes many calls on its own short column; the faces' own Python steps weigh in
# as well, so these rows are read against the control, before and after a change, not against an aim.
SHORT_CELLS = 5_000
SHORT_CALLS = 60
SHORT = (CONTROL, "missing mask (numpy_compute_missing_indicator)",
         "membership mask (numpy_isin, text values)", "membership mask (indicator_mask, text set)",
         "MD5 (compress_str_column hash)", "float strings (numpy_floatstr2float)",
         "distinct count (colprobes.is_categorical)")


def short_columns(fragments, repeat):
    rows = []
    with Setting(*SETTINGS[0]) as s:
        for name in SHORT:
            if fragments and name != CONTROL and not any(f in name for f in fragments):
                continue
            _, _, call = KERNELS[name]
            inputs = inputs_for(name, "distinct", SHORT_CELLS)
            ((threaded, serial),) = best_times(s.pool, [(lambda c: [call(c) for _ in range(SHORT_CALLS)], inputs)],
                                               repeat)
            print(f"{name}, short columns [{THREADS} x {SHORT_CALLS} calls x {SHORT_CELLS} cells]: "
                  f"speed-up {serial / threaded:.2f}x")
            rows.append((name, serial / threaded))
    return rows


if __name__ == "__main__":
    # Name fragments pick rows when run on its own; benchmarks/all.py runs every row.
    args = sys.argv[1:] if os.path.basename(sys.argv[0]) == "threads.py" else []
    repeat = 5
    if args[:1] == ["--repeat"]:
        repeat, args = int(args[1]), args[2:]
    main(args, repeat)
