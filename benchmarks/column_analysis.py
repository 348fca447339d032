"""Column analysis on one-million-row object columns.

- numpy_whatis against pandas' to_numeric(errors="coerce") plus infer_dtype on the same column
  (one of the columns holds one million distinct float texts: aim and growth check; two are
  number columns as `frame.to_numpy(dtype=object)` hands them out, floats with 10% NaN and ints,
  with aims, beside the same with distinct counts and sorted values asked for);
- numpy_whatis on 250,000-row object columns of dates with 5% NaT (D1: Timestamps in UTC, D2: naive
  datetime.datetime, D3: the Timestamps with statistics) against pandas' to_datetime(errors="coerce")
  (utc=True for aware dates) plus infer_dtype(skipna=True), with aims;
- H2: numpy_whatis on 262,144-row object columns crafted to share hash slots under an unkeyed mix
  (tests/support/crafted.py; texts crafted against the interpreter's string hash of this run),
  against ordinary columns of the same kind and size, with and without statistics, with an aim;
  then the same ordinary columns with every key of the tables in one slot (the count gives way to
  the sort: the worst case), against the same columns counted as usual;
- H3: keys no secret can hide, against ordinary values of the same kind and size, with an aim:
  numpy_whatis with statistics on 262,144 Timestamps of unit "s" of which 300 lie multiples of
  2**64 nanoseconds apart (a key folded into one word before the mix would be one for all 300);
  numpy_isin and NumpyReplaceUnknownValues.transform with 16,384 labels that share the whole hash of
  the C++ standard library's unordered containers; NumpyReplaceUnknownValues.transform on 8,192
  integers k * (2**61 - 1), which share the interpreter's hash; then the ordinary forms with every key
  in one slot (the tables give way: the worst case), against the same calls as usual;
- H4: integers k * (2**61 - 1), which share the interpreter's hash, beside a null or a number that
  only pandas' table or the interpreter's set took before, against ordinary integers of the same
  size (k * (2**61 - 1) plus a random offset below 2**40), with an aim: NumpyReplaceUnknownValues.transform
  on 8,192 and 32,768 of them and one pd.NA; numpy_isin with 8,192 of them as members; the step fitted
  on 8,192 of them (its known values) transforming them with one pd.NA;
- numpy_floatstr2float against pandas' to_numeric(errors="coerce");
- compress_str_column in hash mode against a Python loop over hashlib.md5.

Run: PYTHONPATH=src python benchmarks/column_analysis.py
"""
import contextlib
import hashlib
import io
import os
import sys

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), os.pardir, "tests", "support"))
from _harness import growth, report, scaled, short  # noqa: E402

import crafted  # noqa: E402
from quorvel_libs import _native  # noqa: E402
from quorvel_libs.transformers import exportable as ex  # noqa: E402
from quorvel_libs.utils import columnkit as ck  # noqa: E402

N = scaled(1_000_000)
MARKERS = ck.global_missing_values_reference_list


def float_strings(rng):
    values = np.array(np.round(rng.normal(100.0, 30.0, N), 2).astype(str).tolist(), dtype=object)
    holes = rng.random(N)
    values[holes < 0.03] = "?"
    values[(holes >= 0.03) & (holes < 0.05)] = ""
    return values


def distinct_float_texts(rng, n=N):
    """n distinct decimal texts, in random order."""
    values = (rng.permutation(n) + rng.integers(1, 1000, n) / 1000.0).round(3)
    return np.array(values.astype(str).tolist(), dtype=object)


def free_text(rng):
    words = np.array(["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota", "kappa",
                      "lambda", "mu", "nu", "xi", "omicron", "pi", "rho", "sigma", "tau", "upsilon"])
    picks = rng.integers(0, len(words), size=(N, 3))
    numbers = rng.integers(0, 1000, N).astype(str)
    # built row by row, as a file reader would hand the texts over
    texts = [f"{words[a]} {words[b]}  {words[c]}{k}" for a, b, c, k in zip(*picks.T.tolist(), numbers.tolist())]
    return np.array(texts, dtype=object)


def mixed(rng):
    kind = rng.integers(0, 4, N)
    values = np.empty(N, dtype=object)
    values[kind == 0] = rng.integers(0, 500, (kind == 0).sum()).astype(str)
    values[kind == 1] = np.round(rng.random((kind == 1).sum()) * 100, 1).astype(str)
    values[kind == 2] = np.array(["red", "green", "blue", "n/a"], dtype=object)[rng.integers(0, 4, (kind == 2).sum())]
    values[kind == 3] = None
    return values


def object_floats(rng):
    """Floats with 10% NaN (prices with cents), as pandas hands a float64 column out as objects."""
    values = np.round(rng.normal(100.0, 30.0, N), 2)
    values[rng.random(N) < 0.1] = np.nan
    return pd.Series(values).to_numpy(dtype=object)


def object_ints(rng):
    """Ints of up to a million distinct values, as pandas hands an int64 column out as objects."""
    return pd.Series(rng.integers(0, 1_000_000, N)).to_numpy(dtype=object)


def object_dates(rng, n=250_000, tz="UTC", as_datetime=False):
    """`n` dates of one year at second resolution with 5% NaT, as pandas hands a datetime column out as
    objects (Timestamps), or the same as datetime.datetime objects."""
    stamps = pd.Series(pd.Timestamp("2013-01-01") + pd.to_timedelta(rng.integers(0, 365 * 86400, n), unit="s"))
    if tz is not None:
        stamps = stamps.dt.tz_localize(tz)
    stamps[rng.random(n) < 0.05] = pd.NaT
    column = stamps.to_numpy(dtype=object)
    if as_datetime:
        column = np.array([v if v is pd.NaT else v.to_pydatetime() for v in column], dtype=object)
    return column


H2_ROWS = scaled(1 << 18)


def as_objects(values):
    column = np.empty(len(values), dtype=object)
    column[:] = values
    return column


def crafted_texts(n):
    """`n` texts whose interpreter hashes put them in the first eighth of a table sized for every row
    to be distinct (2n slots, placed by the hash's bits mixed with themselves 29 places down)."""
    mask = 2 * n - 1
    out = []
    k = 0
    while len(out) < n:
        text = f"label {k}"
        h = hash(text) & ((1 << 64) - 1)
        if ((h ^ (h >> 29)) & mask) < (2 * n) // 8:
            out.append(text)
        k += 1
    return out


def h2_columns(rng):
    """(kind, crafted column, ordinary column) of H2_ROWS rows each."""
    n = H2_ROWS
    ordinary = {
        "Timestamps": lambda: list(pd.to_datetime(rng.integers(0, 2 ** 62, n))),
        "datetimes": lambda: [d.to_pydatetime() for d in pd.to_datetime(rng.integers(0, 2 ** 60, n) // 1000 * 1000)],
        "ints past 2**63": lambda: [2 ** 120 + int(k) for k in rng.integers(0, 2 ** 62, n)],
        "small ints": lambda: rng.permutation(n).tolist(),
        "floats": lambda: rng.normal(size=n).tolist(),
        "texts": lambda: [f"label {k}" for k in rng.permutation(n)],
    }
    made = {"Timestamps": crafted.timestamps, "datetimes": crafted.datetimes, "ints past 2**63": crafted.big_ints,
            "small ints": crafted.ints, "floats": crafted.floats, "texts": crafted_texts}
    for kind, make in made.items():
        yield kind, as_objects(make(n)), as_objects(ordinary[kind]())


H3_LABELS = 1 << 14
H3_INTS = 1 << 13


def h3_timestamps(rng):
    """(crafted, ordinary): H2_ROWS Timestamps of unit "s", the crafted column opening with 300 whose
    instants lie multiples of 2**64 nanoseconds apart (2**55 s)."""
    ordinary = [pd.Timestamp(np.datetime64(int(v), "s")) for v in rng.integers(0, 2 ** 40, H2_ROWS)]
    spaced = [v for v in crafted.timestamps_2_64_ns_apart(578) if v.unit == "s"][:300]
    return as_objects(spaced + ordinary[300:]), as_objects(ordinary)


def replace_unknown(labels):
    """NumpyReplaceUnknownValues.transform of the one-column array of `labels`, every label known."""
    X = as_objects(labels).reshape(-1, 1)
    step = ex.NumpyReplaceUnknownValues([list(labels)], filling_values="UNK")
    return lambda: step.transform(X)


def unknown_ints(values):
    """NumpyReplaceUnknownValues.transform of the one-column array of `values`, none of them known."""
    X = as_objects(values).reshape(-1, 1)
    step = ex.NumpyReplaceUnknownValues([["a"]], filling_values="UNK")
    return lambda: step.transform(X)


def h3_rows(rng):
    hostile, ordinary = h3_timestamps(rng)
    report(f"H3: numpy_whatis, Timestamps 2**64 ns apart (300 of {H2_ROWS:,} rows), with statistics",
           lambda: ck.numpy_whatis(hostile, None, return_stats_flag=True),
           lambda: ck.numpy_whatis(ordinary, None, return_stats_flag=True),
           "numpy_whatis, ordinary column", repeat=3, size=f"{H2_ROWS:,} x 1", aim=10)
    shared = crafted.labels_sharing_std_hash(H3_LABELS)
    # the same heads with tails of eight random bytes: texts of the same size and width
    tails = rng.integers(0, 256, (H3_LABELS, 8), dtype=np.uint8)
    plain = [("lbl%05d" % k) + bytes(t).decode("latin-1") for k, t in enumerate(tails)]
    texts = {"crafted": as_objects(shared), "ordinary": as_objects(plain)}
    report(f"H3: numpy_isin, {H3_LABELS:,} labels sharing the C++ library's hash, each listed",
           lambda: ck.numpy_isin(texts["crafted"], shared), lambda: ck.numpy_isin(texts["ordinary"], plain),
           "numpy_isin, ordinary labels", repeat=3, size="16k x 1", aim=10)
    report(f"H3: NumpyReplaceUnknownValues.transform, {H3_LABELS:,} labels sharing the C++ library's hash",
           replace_unknown(shared), replace_unknown(plain), "the same, ordinary labels", repeat=3,
           size="16k x 1", aim=10)
    report(f"H3: NumpyReplaceUnknownValues.transform, {H3_INTS:,} ints k * (2**61 - 1)",
           unknown_ints([k * (2 ** 61 - 1) for k in range(1, H3_INTS + 1)]),
           unknown_ints(rng.integers(1, 2 ** 62, H3_INTS).tolist()), "the same, ordinary ints", repeat=3,
           size="8k x 1", aim=10)
    for name, call in [(f"numpy_isin, {H3_LABELS:,} labels", lambda: ck.numpy_isin(texts["ordinary"], plain)),
                       (f"NumpyReplaceUnknownValues.transform, {H3_LABELS:,} labels", replace_unknown(plain)),
                       (f"NumpyReplaceUnknownValues.transform, {H3_INTS:,} ints",
                        unknown_ints(rng.integers(1, 2 ** 62, H3_INTS).tolist()))]:
        report(f"H3: {name}, every key in one slot", one_slot(call), call, "the same, keys spread", repeat=3)


H4_SIZES = (1 << 13, 1 << 15)


def shared_hash_ints(n):
    """`n` ints k * (2**61 - 1): the interpreter's hash of each is 0."""
    return [k * (2 ** 61 - 1) for k in range(1, n + 1)]


def ordinary_ints(rng, n):
    """`n` ints of the size of shared_hash_ints(n) whose hashes are spread."""
    return [k * (2 ** 61 - 1) + int(r) for k, r in zip(range(1, n + 1), rng.integers(1, 2 ** 40, n))]


def fitted_unknown(values):
    """NumpyReplaceUnknownValues fitted on the one-column array of `values`, transforming them with one
    pd.NA after them."""
    step = ex.NumpyReplaceUnknownValues(filling_values="UNK").fit(as_objects(values).reshape(-1, 1))
    X = as_objects(values + [pd.NA]).reshape(-1, 1)
    return lambda: step.transform(X)


def h4_rows(rng):
    for n in H4_SIZES:
        report(f"H4: NumpyReplaceUnknownValues.transform, {n:,} ints k * (2**61 - 1) and one pd.NA",
               unknown_ints(shared_hash_ints(n) + [pd.NA]), unknown_ints(ordinary_ints(rng, n) + [pd.NA]),
               "the same, ordinary ints", repeat=3, size=f"{n // 1024}k x 1", aim=10)
    n = H4_SIZES[0]
    members, plain = shared_hash_ints(n), ordinary_ints(rng, n)
    column, plain_column = as_objects(members), as_objects(plain)
    report(f"H4: numpy_isin, {n:,} ints k * (2**61 - 1) as members", lambda: ck.numpy_isin(column, members),
           lambda: ck.numpy_isin(plain_column, plain), "numpy_isin, ordinary ints", repeat=3, size="8k x 1", aim=10)
    report(f"H4: NumpyReplaceUnknownValues fitted on {n:,} ints k * (2**61 - 1), transform with one pd.NA",
           fitted_unknown(members), fitted_unknown(plain), "the same, ordinary ints", repeat=3, size="8k x 1",
           aim=10)


def one_slot(fn):
    def run():
        _native._set_tables_to_one_slot(True)
        try:
            fn()
        finally:
            _native._set_tables_to_one_slot(False)
    return run


def pandas_whatis_dates(column, utc):
    series = pd.Series(column, copy=False)
    pd.to_datetime(series, errors="coerce", utc=utc)
    pd.api.types.infer_dtype(series, skipna=True)


def pandas_whatis(column):
    series = pd.Series(column, copy=False)
    pd.to_numeric(series, errors="coerce")
    pd.api.types.infer_dtype(series, skipna=True)


def md5_loop(column, misslist):
    texts = column.astype(str)
    return np.array([np.nan if (pd.isnull(column[i]) or texts[i] in misslist)
                     else int(hashlib.md5(texts[i].encode()).hexdigest(), 16) for i in range(column.shape[0])])


def quiet(fn):
    def run():
        with contextlib.redirect_stdout(io.StringIO()):
            fn()
    return run


def main():
    rng = np.random.default_rng(7)
    columns = {"float strings with markers": float_strings(rng), "free text": free_text(rng), "mixed": mixed(rng)}

    for name, column in columns.items():
        report(f"numpy_whatis, {name} ({N:,} rows)",
               lambda c=column: ck.numpy_whatis(c, MARKERS),
               lambda c=column: pandas_whatis(c), "pandas to_numeric+infer_dtype", repeat=3)

    for name, column in [("object floats with 10% NaN", object_floats(rng)), ("object ints", object_ints(rng))]:
        report(f"numpy_whatis, {name} ({N:,} rows)",
               lambda c=column: ck.numpy_whatis(c, MARKERS),
               lambda c=column: pandas_whatis(c), "pandas to_numeric+infer_dtype", repeat=5,
               size=f"{short(N)} x 1", aim=0.5)
        report(f"numpy_whatis with statistics, {name} ({N:,} rows)",
               lambda c=column: ck.numpy_whatis(c, MARKERS, return_stats_flag=True),
               lambda c=column: pandas_whatis(c), "pandas to_numeric+infer_dtype", repeat=3, size=f"{short(N)} x 1")
    del column

    aware = object_dates(rng)
    naive = object_dates(rng, tz=None, as_datetime=True)
    for label, name, column, stats, utc, aim in [
            ("D1", "Timestamps in UTC", aware, False, True, 0.2),
            ("D2", "naive datetime.datetime", naive, False, False, 0.2),
            ("D3", "Timestamps in UTC, with statistics", aware, True, True, 1.0)]:
        report(f"{label}: numpy_whatis, {name}, 5% NaT ({aware.shape[0]:,} rows)",
               lambda c=column, s=stats: ck.numpy_whatis(c, MARKERS, return_stats_flag=s),
               lambda c=column, u=utc: pandas_whatis_dates(c, u), "pandas to_datetime+infer_dtype", repeat=5,
               size="250k x 1", aim=aim)
    del aware, naive, column

    for kind, hostile, ordinary in h2_columns(rng):
        for stats in (False, True):
            with_stats = ", with statistics" if stats else ""
            report(f"H2: numpy_whatis, {kind} crafted against an unkeyed mix{with_stats} ({H2_ROWS:,} rows)",
                   lambda c=hostile, s=stats: ck.numpy_whatis(c, None, return_stats_flag=s),
                   lambda c=ordinary, s=stats: ck.numpy_whatis(c, None, return_stats_flag=s),
                   "numpy_whatis, ordinary column", repeat=3, size=f"{H2_ROWS:,} x 1", aim=10)
        report(f"H2: numpy_whatis, {kind}, every key in one slot, with statistics ({H2_ROWS:,} rows)",
               one_slot(lambda c=ordinary: ck.numpy_whatis(c, None, return_stats_flag=True)),
               lambda c=ordinary: ck.numpy_whatis(c, None, return_stats_flag=True),
               "numpy_whatis, keys spread", repeat=3, size=f"{H2_ROWS:,} x 1")
    del hostile, ordinary
    h3_rows(rng)
    h4_rows(rng)

    distinct = distinct_float_texts(rng)
    report(f"numpy_whatis, distinct float texts ({N:,} rows)",
           lambda: ck.numpy_whatis(distinct, MARKERS),
           lambda: pandas_whatis(distinct), "pandas to_numeric+infer_dtype", repeat=5,
           size=f"{short(N)} x 1", aim=0.5)
    del distinct
    growth("numpy_whatis, distinct float texts",
           lambda n: (lambda c=distinct_float_texts(np.random.default_rng(3), int(n)): ck.numpy_whatis(c, MARKERS)))

    for name in ("float strings with markers", "mixed"):
        column = columns[name]
        report(f"numpy_floatstr2float, {name} ({N:,} rows)",
               quiet(lambda c=column: ck.numpy_floatstr2float(c, MARKERS)),
               lambda c=column: pd.to_numeric(pd.Series(c, copy=False), errors="coerce"),
               "pandas to_numeric", repeat=3)

    for name, column in columns.items():
        report(f"compress_str_column hash mode, {name} ({N:,} rows)",
               lambda c=column: ck.compress_str_column(c, MARKERS, "hash"),
               lambda c=column: md5_loop(c, MARKERS), "python hashlib loop", repeat=3)


if __name__ == "__main__":
    main()


# ---------------------------------------------------------------------------------------------
# T1-T5: typed columns of 1M values without statistics, markers = the global list, against one
# vectorized pass over the same values: infer_dtype(skipna=True) + pd.isna(values).sum() (+ the
# whole-number test floor(x) == x for floats); for the series with a zone, its own isna().
# ---------------------------------------------------------------------------------------------

def vectorized_pass(values, floats=False):
    pd.api.types.infer_dtype(values, skipna=True)
    pd.isna(values).sum()
    if floats:
        np.floor(values) == values


def typed_rows():
    rng = np.random.default_rng(11)
    prices = np.round(rng.normal(100.0, 30.0, N), 2)
    prices[rng.random(N) < 0.1] = np.nan
    stamps = np.datetime64("2013-01-01", "ns") + rng.integers(0, 365 * 86400, N).astype("m8[s]")
    stamps[rng.random(N) < 0.05] = np.datetime64("NaT")
    aware = pd.Series(stamps).dt.tz_localize("UTC")
    for label, name, column, reference in [
            ("T1", "float64, 10% NaN", prices, lambda: vectorized_pass(prices, floats=True)),
            ("T2", "int64", rng.integers(0, 1_000_000, N), None),
            ("T3", "bool", rng.random(N) < 0.5, None),
            ("T4", "datetime64[ns] ndarray, 5% NaT", stamps, None),
            ("T5", "Series of datetime64 in UTC, 5% NaT", aware,
             lambda: (pd.api.types.infer_dtype(aware, skipna=True), aware.isna().sum()))]:
        report(f"{label}: numpy_whatis, {name} ({N:,} rows)",
               lambda c=column: ck.numpy_whatis(c, MARKERS),
               reference or (lambda c=column: vectorized_pass(c)), "infer_dtype+isna one pass", repeat=7,
               size=f"{short(N)} x 1", aim=3.0)


if __name__ == "__main__":
    typed_rows()
