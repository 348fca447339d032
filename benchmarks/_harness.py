"""Timing harness shared by the benchmark scripts.

Each script times our call and the reference call on the same data in the same run and prints both
medians with their ratio, ours / reference: below 1 means we are faster. A workload with a target
passes `aim` (the largest acceptable ratio). `benchmarks/all.py` runs every script in one process
and prints every recorded row as one table.

`growth` times one of our calls at several sizes and records how its time grows: a linear kernel
shows about 10x from one size to the next tenfold size.

Which quorvel_libs is timed: importing this module puts the checkout's `src` first on `sys.path`
when the developer build (`tools/dev-build`) has put the core there, so the scripts time the code
in front of you; without that build they import the installed package. Every script imports this
module before quorvel_libs, and a subprocess that imports quorvel_libs gets `child_env()`.

Quick mode, for a first look: `python benchmarks/all.py --quick` (or one script run with
QUORVEL_BENCH_QUICK=1 in its environment) runs every workload at a tenth of its size. Scripts size
their data with `scaled(n)`, and `growth` scales its sizes itself; the mode lives in the environment,
so the subprocesses a script starts measure the same sizes. Quick figures are a first look only:
the aims are set for the full sizes, where fixed costs weigh less, so a quick row says whether its
ratio is within or above its aim, not whether the aim is met. A row's size label is written from
the size its data has (`short(scaled(n))`), so it names the size timed in either mode.
"""
import importlib.machinery
import math
import os
import statistics
import sys
import threading
import time

_SRC = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src")


def _developer_build():
    """The checkout's `src` when its core is built there for this interpreter, else None."""
    package = os.path.join(_SRC, "quorvel_libs")
    suffixes = importlib.machinery.EXTENSION_SUFFIXES
    return _SRC if any(os.path.isfile(os.path.join(package, "_native" + s)) for s in suffixes) else None


SOURCE = _developer_build()
if SOURCE is not None and os.path.realpath(SOURCE) not in {os.path.realpath(p) for p in sys.path if p}:
    sys.path.insert(0, SOURCE)


def child_env():
    """The environment for a subprocess that imports quorvel_libs: the same package as this process."""
    env = dict(os.environ)
    if SOURCE is not None:
        env["PYTHONPATH"] = os.pathsep.join(p for p in (SOURCE, env.get("PYTHONPATH")) if p)
    return env

QUICK_ENV = "QUORVEL_BENCH_QUICK"


def set_quick():
    """Switch quick mode on for this process and the subprocesses it starts from now on."""
    os.environ[QUICK_ENV] = "1"


def is_quick():
    """Whether workloads run at a tenth of their size."""
    return os.environ.get(QUICK_ENV) == "1"


def scaled(n):
    """A workload's size `n` (rows, cells, columns), or a tenth of it in quick mode (at least 1)."""
    return max(1, int(n) // 10) if is_quick() else int(n)


def numpy_counts(column):
    """The reference of the counts of distinct texts: numpy's stable sort of the object column in
    place, then the lengths of its runs of equal texts."""
    import numpy as np

    column.sort(kind="stable")
    mask = np.empty(column.shape, dtype=np.bool_)
    mask[:1] = True
    mask[1:] = column[1:] != column[:-1]
    return np.diff(np.concatenate(np.nonzero(mask) + ([mask.size],)))


def short(n):
    """A size as the row labels give it: 1M, 200k, 500."""
    return _short(n) if n >= 1000 else str(n)


def sci(n):
    """A size in powers of ten as the row labels give it: 1e6, 2e5."""
    exponent = int(math.floor(math.log10(n)))
    return "%ge%d" % (n / 10 ** exponent, exponent)


# Rows recorded by `report` and `growth`; `all.py` prints them as one table.
RESULTS = []
GROWTH = []


def median_time(fn, repeat=5, warmup=1):
    """Median wall time of `fn()` in seconds over `repeat` runs, after `warmup` untimed runs."""
    for _ in range(warmup):
        fn()
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def report(workload, ours, reference, reference_name, repeat=5, warmup=1, size="", aim=None):
    """Time `ours` and `reference`, print one line each and the ratio; return ours / reference.

    `size` describes the data ("1M x 20"), `aim` is the target ratio (ours / reference) or None.
    """
    t_ours = median_time(ours, repeat, warmup)
    t_ref = median_time(reference, repeat, warmup)
    return record(workload, t_ours, t_ref, reference_name, size=size, aim=aim)


def record(workload, t_ours, t_ref, reference_name, size="", aim=None):
    """Print and record times measured elsewhere (seconds) as `report` does; return the ratio."""
    return _row(workload, t_ours, t_ref, reference_name, size, aim, None)


def record_peaks(workload, ours_bytes, ref_bytes, reference_name, size="", aim=None):
    """Print and record peak memory (bytes) of our process and the reference's, as `record` does
    times; return ours / reference."""
    return _row(workload, ours_bytes, ref_bytes, reference_name, size, aim, "bytes")


def aim_text(ratio, aim):
    """How a ratio stands against its aim: "<= 0.50x: met" or "NOT met"; in quick mode, whose sizes
    the aims are not set for, "within" or "above" it, no verdict; "" for a row without an aim."""
    if aim is None:
        return ""
    if is_quick():
        return "<= %.2fx: %s" % (aim, "within" if ratio <= aim else "above")
    return "<= %.2fx: %s" % (aim, "met" if ratio <= aim else "NOT met")


def _row(workload, ours, ref, reference_name, size, aim, unit):
    """One row of results, times (seconds) or, with `unit` "bytes", memory peaks."""
    ratio = ours / ref if ref > 0 else float("inf")
    met = "" if aim is None else "  (aim %s)" % aim_text(ratio, aim)
    shown = (lambda v: f"{v / 2**20:10.1f} MB") if unit == "bytes" else (lambda v: f"{v * 1e3:10.2f} ms")
    print(f"{workload}" + (f" [{size}]" if size else ""))
    print(f"  quorvel_libs        : {shown(ours)}")
    print(f"  {reference_name:<20}: {shown(ref)}")
    print(f"  ours / reference    : {ratio:10.3f}x{met}")
    row = dict(workload=workload, size=size, ours=ours, reference=ref, reference_name=reference_name, ratio=ratio,
               aim=aim)
    if unit is not None:
        row["unit"] = unit
    RESULTS.append(row)
    return ratio


def growth(workload, make_call, sizes=(100_000, 1_000_000, 10_000_000), repeat=3):
    """Time `make_call(n)()` for each n in `sizes`; print and record the time per row at each size.

    `make_call(n)` builds the data for n rows and returns the zero-argument call to time. The
    growth is linear when the time per row stays about flat (a ratio of the last to the first
    per-row time near 1; an n log n kernel shows about 1.4 over 1e5..1e7). In quick mode each size
    is a tenth.
    """
    sizes = tuple(scaled(n) for n in sizes)
    per_row = []
    for n in sizes:
        call = make_call(n)
        t = median_time(call, repeat=repeat, warmup=1)
        per_row.append(t / n)
        del call
    drift = per_row[-1] / per_row[0] if per_row[0] > 0 else float("inf")
    cells = ", ".join("%s: %.1f ns/row" % (_short(n), p * 1e9) for n, p in zip(sizes, per_row))
    print(f"growth of {workload}: {cells}; per-row drift {drift:.2f}")
    GROWTH.append(dict(workload=workload, sizes=list(sizes), per_row=per_row, drift=drift))
    return drift


def _short(n):
    return "%gM" % (n / 1e6) if n >= 1_000_000 else "%gk" % (n / 1e3)


def all_at_once(pool, fn, inputs):
    """`fn(x)` for each x of `inputs`, each on a thread of `pool`, all released together by a barrier;
    the results in the order of `inputs`. The pool needs at least len(inputs) threads."""
    barrier = threading.Barrier(len(inputs))

    def work(x):
        barrier.wait()
        return fn(x)

    return list(pool.map(work, inputs))
