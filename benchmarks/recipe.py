"""The preprocessing recipe (examples/preprocessing_recipe.py) against a scikit-learn ColumnTransformer on the same frame.

Each side builds its pipeline from the training rows, fits it on them and transforms the test rows
(three quarters and one quarter of the table), on table shapes read as a user reads them
(`frame.to_numpy(dtype=object)` for the recipe, the frame itself for the peer, in R1-R3, U1 and M1;
D4, N1, W3, M2 and A1 give the recipe the frame too):

- R1: 20 number columns with 10% gaps (50,000 rows);
- R2: 15 number columns with 10% gaps and 5 label columns of a few dozen labels with 5% gaps
  (50,000 rows);
- R3: 10 number columns with 10% gaps, one label column and one date column with a time zone
  (hourly, UTC), 5% gaps each (50,000 rows): the recipe receives the dates as the Timestamps that
  `to_numpy(dtype=object)` gives;
- D4: a frame as users hold it (200,000 rows): a typed date column in a time zone (minutes in New
  York, 5% NaT), two number columns with 10% gaps and one label column with 5% gaps, given to both
  sides as the frame itself; the peer reads the datetime64 column as days since 1970;
- U1: new labels (20,000 rows): a free-text column whose texts are nearly all new in the test
  rows (as tweets are), a label column of a few labels and two number columns, 5% gaps each, split
  75/25 by `train_test_split(random_state=0)`; both sides feed the same `LogisticRegression`, and
  the row names the accuracy of each beside the times of the preprocessing;
- M1: 4 number columns and label columns of 3,000 and 1,000 kinds (60,000 rows): the peak memory
  of a process that builds the table and runs the recipe, against that of a process that runs the
  peer, each a fresh subprocess (the high-water mark of its resident memory, imports and table
  included);
- N1: a frame of many number columns (4,366 x 85 floats, 5% gaps), as a survey table holds them;
- W3: a wide frame (62 x 2,308 floats, 1% gaps), as a table of gene expressions holds them; and
  `numpy_whatis`, which the recipe calls on each of its columns, on one such column (a float64
  array) against the same numbers as objects;
- M2: a tall label column (214,000 rows: one label column of 49 labels, 5% gaps, and 4 number
  columns, 10% gaps): the peak of the memory traced (tracemalloc) while each side builds, fits
  and transforms, in a fresh subprocess each, the table made before the trace starts;
- R4: many yes/no columns (432 rows: 57 text columns of "yes" and "no" and 5 number columns, 2% gaps
  each), as `pd.read_csv` gives a survey table with its text columns as objects (one object per
  distinct label), given to both sides as the frame: where the recipe's choice of each column's
  steps weighs most;
- A1 (where pyarrow is installed): the recipe on D4's frame with its dates as zoned pyarrow
  timestamps (`pd.ArrowDtype(pa.timestamp("us", tz=...))`, as read_csv and read_parquet give them
  with dtype_backend="pyarrow"), against the recipe on the same frame in numpy's datetime64;
- R5: cells as a database driver and scipy's ARFF reader give them (200,000 rows, no gaps): a
  column of Decimals, each row its own object (a price: the repr of a float rounded to cents), and
  a label column of 20 labels as bytes (one object a label) beside a float column, given to the
  recipe as the frame, which it is fitted on and then transforms, against the recipe on the same
  frame with the Decimals as floats and the bytes as texts, and against the peer on that decoded
  frame. Beside it, against the same two references: a BLOB column of 2 kB values that are no
  UTF-8, 300 distinct ones repeating over 6,000 rows, beside a float column (split 3:1), and (where
  pyarrow is installed) the Decimal column as pyarrow's `decimal128(10, 2)`, as read_parquet gives
  it.

The peer imputes (mean) and scales the numbers, imputes (most frequent) and one-hot encodes the
labels (`OneHotEncoder(handle_unknown="ignore")`, its codes sparse, and the ColumnTransformer's
output sparse when fewer than 30% of its cells hold a value: scikit-learn's defaults, which the
recipe's choice of sparse codes follows) and, in R3 and D4, turns the dates into days since 1970
before it imputes and scales them. The recipe is imported from examples/preprocessing_recipe.py.

Run: python benchmarks/recipe.py
"""
import io
import json
import os
import subprocess
import sys
import time
import warnings

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _harness import child_env, record_peaks, report, scaled  # noqa: E402

from sklearn.base import clone  # noqa: E402
from sklearn.compose import ColumnTransformer  # noqa: E402
from sklearn.impute import SimpleImputer  # noqa: E402
from sklearn.linear_model import LogisticRegression  # noqa: E402
from sklearn.model_selection import train_test_split  # noqa: E402
from sklearn.pipeline import make_pipeline  # noqa: E402
from sklearn.preprocessing import FunctionTransformer, OneHotEncoder, StandardScaler  # noqa: E402

EXAMPLES = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "examples")
ROWS = scaled(50_000)
MEMORY_ROWS = scaled(60_000)
NEW_LABEL_ROWS = scaled(20_000)
DATES_ROWS = scaled(200_000)
TALL_ROWS = scaled(214_000)
EPOCH = pd.Timestamp("1970-01-01", tz="UTC")


def recipe_builder():
    """`preprocessing_pipeline` of the recipe module, examples/preprocessing_recipe.py."""
    if EXAMPLES not in sys.path:
        sys.path.insert(0, EXAMPLES)
    import preprocessing_recipe
    return preprocessing_recipe.preprocessing_pipeline


def table(numbers, labels, seed=0, rows=ROWS, kinds=None, dates=False, zone="UTC", freq="h"):
    """A frame of `numbers` float columns (10% gaps) and `labels` text columns (5% gaps), split 3:1.

    The label columns have `kinds` labels each (a list, one count per column), or a few dozen drawn
    at random; with `dates`, a last column of Timestamps every `freq` in the time zone `zone` (5% NaT)."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({f"x{j}": rng.normal(50.0, 10.0, rows).round(2) for j in range(numbers)})
    for j in range(numbers):
        frame.loc[rng.random(rows) < 0.1, f"x{j}"] = np.nan
    for j in range(labels):
        count = kinds[j] if kinds else rng.integers(5, 40)
        names = np.array([f"label {k}" for k in range(count)], dtype=object)
        column = names[rng.integers(0, len(names), rows)]
        column[rng.random(rows) < 0.05] = None
        frame[f"c{j}"] = column
    if dates:
        when = pd.Series(pd.date_range("2013-01-01", periods=rows, freq=freq, tz=zone))
        frame["d0"] = when.where(rng.random(rows) >= 0.05)
    cut = rows * 3 // 4
    return frame.iloc[:cut], frame.iloc[cut:]


def to_days(D):
    dates = pd.DataFrame(D).apply(pd.to_datetime, utc=True)
    return ((dates - EPOCH) / pd.Timedelta(days=1)).to_numpy(dtype=float)


def numbers_table(rows, columns, gaps, seed=0):
    """A frame of `columns` float columns with a share `gaps` of its cells missing, split 3:1."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame(rng.normal(50.0, 10.0, (rows, columns)).round(2), columns=[f"x{j}" for j in range(columns)])
    frame = frame.mask(rng.random((rows, columns)) < gaps)
    cut = rows * 3 // 4
    return frame.iloc[:cut], frame.iloc[cut:]


def dense(out):
    return out.toarray() if hasattr(out, "toarray") else out


def peer(train):
    numbers = [c for c in train.columns if c.startswith("x")]
    labels = [c for c in train.columns if c.startswith("c")]
    dates = [c for c in train.columns if c.startswith("d")]
    branches = [
        ("numbers", make_pipeline(SimpleImputer(strategy="mean"), StandardScaler()), numbers),
        ("labels", make_pipeline(SimpleImputer(strategy="most_frequent"), OneHotEncoder(handle_unknown="ignore")),
         labels),
    ]
    if dates:
        branches.append(("dates", make_pipeline(FunctionTransformer(to_days), SimpleImputer(strategy="mean"),
                                                StandardScaler()), dates))
    return ColumnTransformer(branches)


def build_fit_transform(build, train, test):
    """One side's work in a row: its pipeline built from the training rows, fitted on them, and the
    test rows transformed."""
    prepare = build(train)
    prepare.fit_transform(train)
    return prepare.transform(test)


def timed_rows():
    preprocessing_pipeline = recipe_builder()
    for row, name, shape, kw, aim in [
        ("R1", "20 number columns, 10% gaps", (20, 0), {}, 4.0),
        ("R2", "15 number columns + 5 label columns", (15, 5), {}, 2.0),
        ("R3", "10 number columns + 1 label column + 1 date column with a time zone", (10, 1),
         {"dates": True}, 2.0),
    ]:
        train, test = table(*shape, **kw)
        train_rows, test_rows = train.to_numpy(dtype=object), test.to_numpy(dtype=object)

        def ours():
            return build_fit_transform(preprocessing_pipeline, train_rows, test_rows)

        def theirs():
            return build_fit_transform(peer, train, test)

        assert ours().shape == theirs().shape
        report(f"{row}: recipe, {name} (build, fit_transform {len(train):,} rows, transform {len(test):,})",
               ours, theirs, "sklearn ColumnTransformer", repeat=5, size=f"{ROWS:,} x {train.shape[1]}", aim=aim)


def typed_dates_row():
    """D4: the recipe given a frame with a typed date column in a time zone, against the peer
    reading the datetime64 column."""
    preprocessing_pipeline = recipe_builder()
    train, test = table(2, 1, rows=DATES_ROWS, dates=True, zone="America/New_York", freq="min")
    assert isinstance(train["d0"].dtype, pd.DatetimeTZDtype)

    def ours():
        return build_fit_transform(preprocessing_pipeline, train, test)

    def theirs():
        return build_fit_transform(peer, train, test)

    # the same output, the peer's numbers before its labels
    mine, peers = dense(ours()), dense(theirs())
    labels = mine.shape[1] - 3
    np.testing.assert_allclose(mine[:, [labels, labels + 1, *range(labels), labels + 2]], peers, atol=1e-9)
    report(f"D4: recipe, a frame with typed dates in a time zone (5% NaT), 2 number columns, 1 label column "
           f"(build, fit_transform {len(train):,} rows, transform {len(test):,})", ours, theirs,
           "sklearn ColumnTransformer", repeat=5, size=f"{DATES_ROWS:,} x {train.shape[1]}", aim=2.0)


def yes_no_table(rows=432, answers=57, numbers=5, seed=0):
    """A frame as pd.read_csv gives a survey table back, its texts read as objects (`dtype=object`: one
    object per distinct label, as pandas before 3 read them): `answers` columns of "yes" and "no" (c0,
    c1, ...) and `numbers` number columns (x0, ...), 2% gaps each, split 3:1."""
    rng = np.random.default_rng(seed)
    frame = pd.DataFrame({f"c{j}": rng.choice(["yes", "no"], rows, p=[p, 1 - p])
                          for j, p in enumerate(rng.uniform(0.05, 0.95, answers))})
    for j in range(numbers):
        frame[f"x{j}"] = rng.normal(50.0, 10.0, rows).round(1)
    frame = frame.mask(rng.random(frame.shape) < 0.02)
    frame = pd.read_csv(io.StringIO(frame.to_csv(index=False)), dtype={f"c{j}": object for j in range(answers)})
    cut = rows * 3 // 4
    return frame.iloc[:cut], frame.iloc[cut:]


def yes_no_row():
    """R4: the recipe and the peer on a frame of many yes/no columns, where choosing the steps weighs
    most."""
    preprocessing_pipeline = recipe_builder()
    train, test = yes_no_table()

    def ours():
        return build_fit_transform(preprocessing_pipeline, train, test)

    def theirs():
        return build_fit_transform(peer, train, test)

    # the same output, the peer's numbers before its labels
    mine, peers = dense(ours()), dense(theirs())
    numbers = sum(c.startswith("x") for c in train.columns)
    labels = mine.shape[1] - numbers
    np.testing.assert_allclose(mine[:, [*range(labels, labels + numbers), *range(labels)]], peers, atol=1e-9)
    report(f"R4: recipe, a frame of {labels // 2} yes/no columns + {numbers} number columns, as pd.read_csv gives "
           f"it (build, fit_transform {len(train):,} rows, transform {len(test):,})", ours, theirs,
           "sklearn ColumnTransformer", repeat=15, size=f"{len(train) + len(test):,} x {train.shape[1]}", aim=1.5)


def new_labels_table(rows=NEW_LABEL_ROWS, seed=0):
    """A frame in the shape of a table of tweets, and its target: c0 a text per row, nearly all of
    them distinct, a fifth of them one of 12 slogans; c1 one of 6 airlines; x0 and x1 numbers. 5% gaps
    each. The target follows the airline, the slogans and x0; the distinct texts tell nothing."""
    rng = np.random.default_rng(seed)
    airline = rng.integers(0, 6, rows)
    slogan = rng.integers(0, 12, rows)
    repeated = rng.random(rows) < 0.2
    words = np.array(["delay", "great", "lost", "bag", "crew", "seat", "late", "thanks", "never", "again"])
    texts = pd.Series(words[rng.integers(0, 10, rows)]) + " " + pd.Series(words[rng.integers(0, 10, rows)])
    texts = "@air" + pd.Series(airline).astype(str) + " " + texts + " #" + pd.Series(np.arange(rows)).astype(str)
    texts[repeated] = "slogan " + pd.Series(slogan[repeated]).astype(str).to_numpy()
    x0 = rng.normal(size=rows)
    score = x0 + 0.8 * (airline < 2) + np.where(repeated, (slogan % 2) * 5.0 - 2.5, 0.0) + rng.normal(0, 0.5, rows)
    frame = pd.DataFrame({"c0": texts.to_numpy(dtype=object), "c1": np.array(["AA", "B6", "DL", "UA", "WN", "VX"],
                                                                              dtype=object)[airline],
                          "x0": x0.round(3), "x1": rng.gamma(2.0, 10.0, rows).round(1)})
    for column in frame.columns:
        frame.loc[rng.random(rows) < 0.05, column] = None if column.startswith("c") else np.nan
    return frame, (score > 0.5).astype(int)


def new_labels_row():
    """U1: the recipe and the peer on a table whose test rows bring many new labels; the same model
    on both, their accuracy in the row's text."""
    preprocessing_pipeline = recipe_builder()
    frame, y = new_labels_table()
    train, test, y_train, y_test = train_test_split(frame, y, test_size=0.25, random_state=0)
    train_rows, test_rows = train.to_numpy(dtype=object), test.to_numpy(dtype=object)
    new = (~test["c0"].isin(train["c0"]) & test["c0"].notna()).mean()

    def ours():
        prepare = preprocessing_pipeline(train_rows)
        return prepare.fit_transform(train_rows), prepare.transform(test_rows)

    def theirs():
        prepare = peer(train)
        return prepare.fit_transform(train), prepare.transform(test)

    model = LogisticRegression(max_iter=1000)
    scores = [clone(model).fit(fitted, y_train).score(applied, y_test) for fitted, applied in (ours(), theirs())]
    met = "met" if abs(scores[0] - scores[1]) <= 0.005 else "NOT met"
    report(f"U1: recipe, new labels ({new:.0%} of the test texts), accuracy {scores[0]:.3f} against "
           f"{scores[1]:.3f} (|difference| <= 0.005: {met}) (build, fit_transform {len(train):,} rows, "
           f"transform {len(test):,})", ours, theirs, "sklearn ColumnTransformer", repeat=5,
           size=f"{NEW_LABEL_ROWS:,} x {frame.shape[1]}", aim=2.0)


def measure_peak(side):
    """Run one side on the M1 table in this process; its peak resident memory (bytes) and seconds."""
    train, test = table(4, 2, rows=MEMORY_ROWS, kinds=[3_000, 1_000])
    t0 = time.perf_counter()
    if side == "ours":
        train_rows, test_rows = train.to_numpy(dtype=object), test.to_numpy(dtype=object)
        prepare = recipe_builder()(train_rows)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            out = prepare.fit_transform(train_rows)
            new = prepare.transform(test_rows)
    else:
        prepare = peer(train)
        out = prepare.fit_transform(train)
        new = prepare.transform(test)
    seconds = time.perf_counter() - t0
    with open("/proc/self/status") as f:
        peak = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:"))
    return {"peak": peak, "seconds": seconds, "shape": [out.shape, new.shape]}


def in_subprocess(mode, side):
    """What `measure_peak` (mode "--peak") or `measure_traced_peak` ("--traced") gives for one side,
    run in a fresh process of this script."""
    done = subprocess.run([sys.executable, os.path.abspath(__file__), mode, side], env=child_env(),
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def memory_row():
    ours, theirs = in_subprocess("--peak", "ours"), in_subprocess("--peak", "peer")
    assert ours["shape"] == theirs["shape"]
    record_peaks(f"M1: recipe, labels of 3,000 and 1,000 kinds + 4 number columns, peak memory of a "
                 f"process (build, fit_transform {MEMORY_ROWS * 3 // 4:,} rows, transform {MEMORY_ROWS // 4:,}; "
                 f"{ours['seconds']:.2f} s against {theirs['seconds']:.2f} s)",
                 ours["peak"], theirs["peak"], "sklearn ColumnTransformer", size=f"{MEMORY_ROWS:,} x 6", aim=2.0)


def numbers_rows():
    """N1 and W3: frames of many number columns and of very many, given to both sides as frames;
    and numpy_whatis on one column of W3's shape, typed and as objects."""
    preprocessing_pipeline = recipe_builder()
    for row, name, shape, gaps in [
        ("N1", "a frame of many number columns, 5% gaps", (4_366, 85), 0.05),
        ("W3", "a wide frame, 1% gaps", (62, 2_308), 0.01),
    ]:
        train, test = numbers_table(*shape, gaps)

        def ours():
            return build_fit_transform(preprocessing_pipeline, train, test)

        def theirs():
            return build_fit_transform(peer, train, test)

        np.testing.assert_allclose(ours(), theirs(), atol=1e-9)
        report(f"{row}: recipe, {name} (build, fit_transform {len(train):,} rows, transform {len(test):,})", ours,
               theirs, "sklearn ColumnTransformer", repeat=7, size=f"{shape[0]:,} x {shape[1]:,}", aim=1.5)

    from quorvel_libs.transformers.exportable import global_missing_values_reference_list as markers
    from quorvel_libs.utils.columnkit import numpy_whatis
    column = pd.concat(numbers_table(62, 1, 0.05))["x0"].to_numpy()
    boxed = column.astype(object)
    assert numpy_whatis(column, markers) == numpy_whatis(boxed, markers)
    calls = 2_000

    def typed():
        for _ in range(calls):
            numpy_whatis(column, markers)

    def objects():
        for _ in range(calls):
            numpy_whatis(boxed, markers)

    report(f"W3: numpy_whatis on a column of 62 floats with gaps, {calls:,} calls, against the same numbers as "
           f"objects", typed, objects, "numpy_whatis, objects", repeat=7, size=f"{len(column)} rows", aim=1.0)


def measure_traced_peak(side):
    """Run one side on the M2 table in this process; the peak of the memory traced while it builds,
    fits and transforms (bytes), and its seconds."""
    import tracemalloc

    train, test = table(4, 1, rows=TALL_ROWS, kinds=[49])
    build = recipe_builder() if side == "ours" else peer
    tracemalloc.start()
    t0 = time.perf_counter()
    prepare = build(train)
    out = prepare.fit_transform(train)
    new = prepare.transform(test)
    seconds = time.perf_counter() - t0
    peak = tracemalloc.get_traced_memory()[1]
    tracemalloc.stop()
    return {"peak": peak, "seconds": seconds, "shape": [out.shape, new.shape], "sparse": hasattr(out, "toarray")}


def tall_labels_row():
    ours, theirs = in_subprocess("--traced", "ours"), in_subprocess("--traced", "peer")
    assert ours["shape"] == theirs["shape"] and ours["sparse"] == theirs["sparse"]
    record_peaks(f"M2: recipe, a tall label column (49 labels) + 4 number columns, traced peak memory "
                 f"(build, fit_transform {TALL_ROWS * 3 // 4:,} rows, transform {TALL_ROWS // 4:,}; "
                 f"{ours['seconds']:.2f} s against {theirs['seconds']:.2f} s)",
                 ours["peak"], theirs["peak"], "sklearn ColumnTransformer", size=f"{TALL_ROWS:,} x 5", aim=1.5)


def arrow_dates_row():
    """A1: the recipe on a frame whose dates are zoned pyarrow timestamps, against the same frame with
    numpy's datetime64."""
    try:
        import pyarrow as pa
    except ImportError:
        print("A1: pyarrow is not installed; row skipped")
        return
    preprocessing_pipeline = recipe_builder()
    train, test = table(2, 1, rows=DATES_ROWS, dates=True, zone="America/New_York", freq="min")
    zoned = pd.ArrowDtype(pa.timestamp("us", tz="America/New_York"))
    arrow_train, arrow_test = train.astype({"d0": zoned}), test.astype({"d0": zoned})

    def ours():
        return build_fit_transform(preprocessing_pipeline, arrow_train, arrow_test)

    def numpy_dates():
        return build_fit_transform(preprocessing_pipeline, train, test)

    assert np.array_equal(dense(ours()), dense(numpy_dates()))
    report(f"A1: recipe, a frame with zoned pyarrow timestamps (5% null), 2 number columns, 1 label column "
           f"(build, fit_transform {len(train):,} rows, transform {len(test):,})", ours, numpy_dates,
           "recipe, datetime64", repeat=5, size=f"{DATES_ROWS:,} x {train.shape[1]}", aim=1.5)


def cells_table(rows=scaled(200_000), seed=0):
    """R5's table, its training rows also the rows transformed, with no gaps: x0 floats, x1 Decimals,
    each row its own object made from the repr of a float rounded to cents, and c0 a label of 20
    kinds as bytes, one object a label; and the same table decoded by hand, the Decimals as floats
    and the bytes as texts."""
    import decimal

    rng = np.random.default_rng(seed)
    x0 = rng.normal(50.0, 10.0, rows).round(2)
    x1 = np.array([decimal.Decimal(repr(price)) for price in rng.uniform(0.0, 1_000.0, rows).round(2).tolist()],
                  dtype=object)
    names = np.array([f"label {k:02d} of twenty".encode() for k in range(20)], dtype=object)
    c0 = names[rng.integers(0, len(names), rows)]
    raw = pd.DataFrame({"x0": x0, "x1": x1, "c0": c0})
    decoded = pd.DataFrame({"x0": x0, "x1": np.array([float(d) for d in x1]),
                            "c0": np.array([b.decode() for b in c0], dtype=object)})
    return (raw, raw), (decoded, decoded)


def blob_table(rows=scaled(6_000), kinds=300, seed=0):
    """A BLOB column of `kinds` distinct 2 kB values that are no UTF-8 (as sqlite gives them), repeating
    over `rows` rows, beside a float column, split 3:1; and the same with the values decoded by hand."""
    rng = np.random.default_rng(seed)
    blobs = np.array([bytes(rng.integers(128, 256, 2_048, dtype=np.uint8)) for _ in range(kinds)], dtype=object)
    # each row its own object, as a database driver gives them
    c0 = np.array([bytes(blob) for blob in blobs[rng.integers(0, kinds, rows)]], dtype=object)
    x0 = rng.normal(size=rows)
    raw = pd.DataFrame({"x0": x0, "c0": c0})
    decoded = pd.DataFrame({"x0": x0, "c0": np.array([b.decode("utf-8", errors="backslashreplace") for b in c0],
                                                     dtype=object)})
    cut = rows * 3 // 4
    return (raw.iloc[:cut], raw.iloc[cut:]), (decoded.iloc[:cut], decoded.iloc[cut:])


def read_cells_rows():
    """R5: the recipe on Decimals and bytes against the same table decoded by hand, and the peer on
    that one; beside it a BLOB column and a pyarrow decimal128 column."""
    preprocessing_pipeline = recipe_builder()
    cases = [("R5", "a Decimal column + a bytes label column of 20 labels + a float column", cells_table(), 2.0),
             ("R5 BLOB", "a BLOB column of 300 distinct 2 kB values that are no UTF-8 + a float column",
              blob_table(), None)]
    try:
        import pyarrow as pa

        (train, test), decoded = cells_table()
        decimals = pd.ArrowDtype(pa.decimal128(10, 2))
        cases.append(("R5 arrow", "the Decimal column as pyarrow's decimal128(10, 2) + a bytes label column + a "
                      "float column", ((train.astype({"x1": decimals}), test.astype({"x1": decimals})), decoded),
                      None))
    except ImportError:
        print("R5 arrow: pyarrow is not installed; row skipped")
    for row, name, ((train, test), (plain_train, plain_test)), aim in cases:
        def ours():
            return build_fit_transform(preprocessing_pipeline, train, test)

        def plain():
            return build_fit_transform(preprocessing_pipeline, plain_train, plain_test)

        def theirs():
            return build_fit_transform(peer, plain_train, plain_test)

        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            np.testing.assert_array_equal(dense(ours()), dense(plain()))
            size = f"{len(train) + len(test) * (test is not train):,} x {train.shape[1]}"
            what = f"{name} (build, fit_transform {len(train):,} rows, transform {len(test):,})"
            report(f"{row}: recipe, {what}", ours, plain, "recipe, decoded", repeat=5, size=size, aim=aim)
            report(f"{row}: recipe against the peer on the decoded table, {what}", ours, theirs,
                   "sklearn ColumnTransformer", repeat=5, size=size)


def main():
    timed_rows()
    typed_dates_row()
    new_labels_row()
    memory_row()
    numbers_rows()
    yes_no_row()
    tall_labels_row()
    arrow_dates_row()
    read_cells_rows()


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "--peak":
        print(json.dumps(measure_peak(sys.argv[2])))
    elif len(sys.argv) > 2 and sys.argv[1] == "--traced":
        print(json.dumps(measure_traced_peak(sys.argv[2])))
    else:
        main()
