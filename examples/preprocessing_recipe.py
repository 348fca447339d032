"""A preprocessing recipe: one scikit-learn pipeline that turns a whole table into numbers for a model.

Use (from a clone, with this folder on the path, e.g. `PYTHONPATH=examples`, or this text pasted
into a notebook cell)::

    from preprocessing_recipe import preprocessing_pipeline

    prepare = preprocessing_pipeline(train).fit(train)     # steps chosen by train's columns
    X_new = prepare.transform(new_rows)                     # new rows, the same columns

It takes a table, one row per sample: a pandas frame, as `pd.read_csv` gives it, or its object array
(`frame.to_numpy(dtype=object)`); both give the same output. A column or a row alone (a Series, a 1-D
array) is refused with a ValueError: pass `frame[["age"]]`, `x.reshape(-1, 1)` or `frame.iloc[[0]]`.
It looks at what each column holds and gives it steps:

- labels (texts, and numbers among texts): made texts, their whitespace removed ("new york" and
  "newyork" are one label), gaps filled with the most frequent label, then one-hot encoded;
- numbers, numbers written as text too: gaps filled with the mean, then scaled (mean 0, standard
  deviation 1);
- dates (a frame's typed dates, Timestamps, `datetime.date`s and texts written year first, such as
  "2013-01-01 06:00"): days since 1970, then filled and scaled as numbers;
- a column that holds none of these, gaps aside, is left out: durations, complex numbers, periods,
  intervals, lists or other objects, or values that the type inference takes for none of these
  kinds (Timestamps beside numpy's datetime64 objects). Fit names each column it leaves out, and
  what it holds, in one UserWarning: `left out 2 columns it cannot read: 'waited_for' (durations),
  'z' (complex numbers)` (in an array, a column's position stands for its name).

Cells are read by what they are: Decimals and other real numbers (`fractions.Fraction`, numpy's
float32, a user's `numbers.Real` class) are numbers, as floats; bytes (as scipy's ARFF reader gives
labels) are the texts they write in UTF-8 (other bytes as backslash escapes), and texts of a
subclass of `str` (numpy's `str_`) plain texts where values of other kinds stand beside them (a
column of texts alone is read as its cells are); a value of another kind among labels or numbers (a
complex number, a duration) is its text, a label among labels and a gap among numbers. Every value
pandas takes for a null (numpy's duration NaT, a Decimal or complex NaN too) is a gap.

It gives one matrix of floats, a row per row: the label columns' one-hot codes first, then the number
columns, then the date columns, each group in the table's order. Where fewer than 30% of its cells
would hold a value (label columns of many labels) it is a SciPy sparse matrix: scikit-learn's linear
models, trees and forests take it, and `.toarray()` makes an array of it for an estimator that
refuses one, such as `HistGradientBoostingClassifier`.

Two module constants set it: `STRAY_TEXTS` (0.1), the share of a text column's rows that texts
that are no date may fill in a column read as dates; `SPARSE_BELOW` (0.3), the share of filled
cells below which the output is sparse.

Why it does what it does, in short (docs/guide.md's recipe section gives the cases measured):

- Gaps: the markers "?", "", "-" and NaN, and the texts `numpy_whatis` finds standing for a missing
  value in a column (an "unknown" among ages) are gaps, in training rows and new rows alike. So are
  an infinite number, which no mean or scale can hold, and a text in new rows of a number or date
  column that is no number or date.
- Labels that mix numbers and texts (barley varieties named 457 or "Trebi") are all made texts, so
  the encoder sees one type: 457 and "457" are one label.
- A label never seen in training gives zeros in its column's codes: filled with the most frequent
  label, a new shop would pass for the big chain.
- A text column is dates only when its texts are written year first (ISO 8601): "03/01/2024" reads
  either way, and "Jan" or "10:30" are no dates. Up to `STRAY_TEXTS` of its rows may hold other
  texts (broken rows), which become gaps: taken for labels, a column of timestamps would give a
  one-hot column for every timestamp.
- Sparse below `SPARSE_BELOW`, as scikit-learn's `ColumnTransformer` makes its output: dense codes
  take 8 bytes a row for every label.
- Numbers too large for their mean or spread to be a float (a mean near 1.8e308, numbers about
  1e154 or more apart) make `fit` raise a ValueError that names the column; scikit-learn's imputer
  would drop the column and its scaler give NaN or leave it unscaled.
- A column whose values do not compare among themselves, which the type inference cannot order
  (dates with a time zone beside dates without one, dates beside numbers), makes
  `preprocessing_pipeline` raise a ValueError that names the column and what it mixes: convert them
  to one kind. Beside texts that are no gap marker, such values are labels: their texts.
- A frame's columns are taken by the names seen in fit (in any order; a missing, unknown or repeated
  name raises a ValueError), an array's by position. Typed numbers and dates are read at once from
  the frame, not as an object per cell. Each column's branch is chosen from the training table and
  reads new rows as it would read their object rows, so a column that comes in another dtype than
  in training gives what its object rows give.
- The functions stand at the top of this module so the fitted pipeline pickles; a process that
  loads it imports this module by the same name, `preprocessing_recipe`.
- Under `set_config(transform_output="pandas")` the steps still pass arrays to each other and the
  output is a frame; scikit-learn makes no frame of a sparse output and raises a ValueError.
"""
import datetime
import decimal
import inspect
import numbers
import operator
import os
import re
import sys
import types
import warnings

import joblib
import numpy as np
import pandas as pd
import sklearn
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.pipeline import FeatureUnion, Pipeline
from sklearn.preprocessing import FunctionTransformer
from quorvel_libs.transformers import exportable as ex
from quorvel_libs.utils.columnkit import numpy_isin, numpy_whatis

NUMBER_TAGS = ("int_num", "float_num", "float_int_num", "int_str", "float_str", "boolean", "missing")
SPARSE_BELOW = 0.3      # one-hot codes are kept sparse when fewer of the output's cells hold a value
STRAY_TEXTS = 0.1       # a column of dates may hold texts that are no date in 10% of its rows
YEAR_FIRST = re.compile(r"\d{4}")      # how a date written year first begins
# The kinds pandas' `infer_dtype` gives an object column whose cells the steps read as they are: any
# other may hold bytes, numbers of other types or values of other kinds (`read_cells`).
DATE_KINDS = ("datetime", "datetime64", "date")
READ_AS_THEY_ARE = ("string", "integer", "floating", "mixed-integer-float", "boolean", "empty") + DATE_KINDS


def frame_columns(X, keep):
    """The positions of a frame's columns whose dtype `keep` accepts (each dtype asked once); none
    for an array."""
    if not isinstance(X, pd.DataFrame):
        return []
    dtypes = list(X.dtypes)
    kept = {dtype: keep(dtype) for dtype in set(dtypes)}
    return [j for j, dtype in enumerate(dtypes) if kept[dtype]]


def typed_dates(X):
    """The positions of a frame's typed date columns: datetime64 with a time zone or none, and
    pyarrow's timestamps and dates."""
    return frame_columns(X, pd.api.types.is_datetime64_any_dtype)


def is_plain_numbers(dtype):
    """Whether a frame's column of this dtype holds numbers or booleans in a numpy dtype of its own
    (complex numbers too, which the recipe leaves out: `numpy_whatis` cannot sort them as objects)."""
    return isinstance(dtype, np.dtype) and dtype.kind in "biufc"


def is_number_dtype(dtype):
    """Whether a frame's column of this dtype holds numbers or booleans as numbers: numpy's, pandas'
    nullable ones (Int64, Float64, boolean) and pyarrow's (double[pyarrow] ..., and the decimals
    `is_short_decimal` takes)."""
    return dtype.kind in "biuf" or is_short_decimal(dtype)


def is_short_decimal(dtype):
    """Whether a frame's column of this dtype holds pyarrow decimals that `decimal_floats` reads at
    once: decimal128 of at most 15 digits, a scale of at most 22 places either way (in little-endian
    memory). Other decimals are read as their Decimal objects."""
    arrow = getattr(dtype, "pyarrow_dtype", None)
    if arrow is None or sys.byteorder != "little":
        return False
    import pyarrow as pa
    return pa.types.is_decimal128(arrow) and arrow.precision <= 15 and abs(arrow.scale) <= 22


def decimal_floats(decimals):
    """A frame's column of pyarrow decimals (`is_short_decimal`) as floats, each the float nearest its
    value as float() reads its Decimal: its integer of at most 15 digits and the power of ten of its
    scale are floats exactly, so one division (or product) rounds once. Nulls are NaN."""
    array = decimals.array.__arrow_array__().combine_chunks()
    scale = array.type.scale
    if len(array) == 0:
        return np.empty(0)
    # 128-bit integers, their low 64 bits first: those hold the integer whole at 15 digits
    words = np.frombuffer(array.buffers()[1], dtype="<i8")
    whole = words[2 * array.offset:2 * (array.offset + len(array)):2]
    floats = whole / float(10 ** scale) if scale >= 0 else whole * float(10 ** -scale)
    if array.null_count:
        floats[array.is_null().to_numpy(zero_copy_only=False)] = np.nan
    return floats


def typed_numbers(X, positions):
    """A frame's columns at `positions`, of number dtypes (`is_number_dtype`), as floats: as the frame
    holds them, gaps NaN, and its short decimals by `decimal_floats`."""
    dtypes = list(X.dtypes)
    decimals = [k for k, j in enumerate(positions) if is_short_decimal(dtypes[j])]
    if not decimals:
        return X.iloc[:, positions].to_numpy(dtype=float, na_value=np.nan)
    floats = np.empty((len(X), len(positions)))
    rest = sorted(set(range(len(positions))) - set(decimals))
    if rest:
        floats[:, rest] = X.iloc[:, [positions[k] for k in rest]].to_numpy(dtype=float, na_value=np.nan)
    for k in decimals:
        floats[:, k] = decimal_floats(X.iloc[:, positions[k]])
    return floats


def days_since_1970(dates):
    """Typed dates as days since 1970-01-01 (floats), from the column's own integers (`asi8`, in its
    unit): a date with a time zone counts as the instant it names (in UTC), one without as it is
    written; NaT is NaN. pyarrow's timestamps with a time zone are taken as their times in UTC first:
    pandas would read those one by one."""
    if isinstance(dates, pd.Series) and getattr(getattr(dates.dtype, "pyarrow_dtype", None), "tz", None):
        dates = dates.dt.tz_convert(None)       # the same instants, at once
    dates = pd.DatetimeIndex(dates)
    days = dates.asi8 / (np.timedelta64(1, "D") / np.timedelta64(1, dates.unit))
    return np.where(dates.isna(), np.nan, days)


def two_dimensional(X):
    """`X`, a table of rows: a column or a row alone (a Series, a 1-D array) raises a ValueError that
    says how to pass it as a table."""
    if np.ndim(X) != 2:
        raise ValueError(f"the recipe takes a 2-D table, a row per sample, not {np.ndim(X)}-D values: pass one "
                         "column as frame[[\"age\"]] or x.reshape(-1, 1), one row as frame.iloc[[0]] or x.reshape(1, -1)")
    return X


def in_fit_order(X, columns, width):
    """A frame's columns by the names seen in fit, `columns`, in their order: a name missing from the
    frame, not seen in fit or found twice raises a ValueError that names it. An array (and a frame
    given to a pipeline built from an array, `columns` None) is taken by position, as it is: one
    without the `width` columns seen in fit raises a ValueError, and so does a column or a row alone."""
    two_dimensional(X)
    if not isinstance(X, pd.DataFrame) or columns is None:
        if X.shape[1] != width:
            raise ValueError(f"the rows have {X.shape[1]} columns, not the {width} seen in fit")
        return X
    if list(X.columns) == columns:
        return X
    given, seen = X.columns, pd.Index(columns)
    missing, unknown = seen.difference(given, sort=False), given.difference(seen, sort=False)
    if len(missing) or len(unknown):
        raise ValueError(f"the frame's columns are not those seen in fit: missing {list(missing)}, "
                         f"not seen in fit {list(unknown)}")
    if given.has_duplicates:
        twice = list(given[given.duplicated()].unique())
        raise ValueError(f"the frame has two columns of one name: {twice}")
    return X[columns]


def left_out_in_words(left_out):
    """The columns left out (pairs of a column's name or position and what it holds), in words."""
    count = len(left_out)
    named = ", ".join(f"{name} ({holds})" for name, holds in left_out)
    return f"left out {count} column{'s' * (count > 1)} it cannot read: {named}"


# The code a pipeline's fit runs through before it comes to a step: scikit-learn, and joblib, which
# scikit-learn calls its steps through (by the folders of their files), and this module's functions.
WITHIN = tuple(os.path.dirname(os.path.abspath(module.__file__)) + os.sep for module in (sklearn, joblib))


def is_own_frame(frame):
    """Whether a frame runs a function of this module: one whose code was compiled from this
    module's text, whatever its file name (a notebook cell's text has none of its own). The text's
    top level is the caller's, where the text is pasted into a cell that also calls the pipeline."""
    code = frame.f_code
    return code.co_filename == is_own_frame.__code__.co_filename and code.co_name != "<module>"


def caller_level():
    """The `stacklevel` that points a warning given by the caller of this function at the line that
    called the pipeline: the first frame out of this module, scikit-learn and joblib (the user's
    `fit`, `fit_transform` or `cross_val_score`)."""
    frame, level = sys._getframe(1), 1
    while frame.f_back is not None:
        if not (is_own_frame(frame) or os.path.abspath(frame.f_code.co_filename).startswith(WITHIN)):
            break
        frame, level = frame.f_back, level + 1
    return level


class TableColumns(TransformerMixin, BaseEstimator):
    """The pipeline's first step: it hands on a table's columns as seen in fit (`in_fit_order`: a
    frame's by their names `columns`, an array's by position, `width` of them), and its fit warns,
    naming in one UserWarning each column the recipe leaves out (`left_out`: pairs of the column's
    name, or its position in an array, and what it holds)."""

    def __init__(self, columns=None, width=None, left_out=()):
        self.columns = columns
        self.width = width
        self.left_out = left_out

    def fit(self, X, y=None):
        if self.left_out:
            warnings.warn(left_out_in_words(self.left_out), UserWarning, stacklevel=caller_level())
        return self

    def transform(self, X):
        return in_fit_order(X, self.columns, self.width)


def as_columns(X):
    """The columns of `X` one by one: an array's own, or a frame's as the steps read them, its typed
    dates as days since 1970 (no Timestamp a row), its numbers in their own numpy dtype, its short
    pyarrow decimals as floats (`decimal_floats`) and any other column as objects. A frame is read a
    dtype at a time, not column by column."""
    if not isinstance(X, pd.DataFrame):
        return [X[:, j] for j in range(X.shape[1])]
    columns = [None] * X.shape[1]
    dates = typed_dates(X)
    for j in dates:
        columns[j] = days_since_1970(X.iloc[:, j])
    for j in frame_columns(X, is_short_decimal):
        columns[j] = decimal_floats(X.iloc[:, j])
    same_dtype = {}             # the positions of the other columns, by the dtype they are read in
    for j, dtype in enumerate(X.dtypes):
        if columns[j] is None:
            same_dtype.setdefault(dtype if is_plain_numbers(dtype) else object, []).append(j)
    for dtype, positions in same_dtype.items():
        values = X.iloc[:, positions].to_numpy(dtype=dtype)
        for k, j in enumerate(positions):
            columns[j] = values[:, k]
    return columns


def as_rows(X, columns=None):
    """The object rows of `X`'s `columns` (positions; all when None): an array's own cells (a view of
    the array where the columns stand side by side, in order), or a frame's as
    `frame.to_numpy(dtype=object)` gives them, whatever their dtype. Never written into."""
    if not isinstance(X, pd.DataFrame):
        if columns is None:
            return X
        start = columns[0] if len(columns) else 0
        if list(columns) == list(range(start, start + len(columns))):       # side by side
            return X[:, start:start + len(columns)]
        return X[:, columns]
    return (X if columns is None else X.iloc[:, columns]).to_numpy(dtype=object)


def object_rows(X, columns, missing):
    """The object rows of `X`'s `columns` (`as_rows`) as the label and date steps read them
    (`read_rows`)."""
    return read_rows(as_rows(X, columns), missing)


def read_rows(rows, missing):
    """Object rows as the label and date steps read them: the cells of a column that holds other
    kinds of value read (`as_read`: bytes as their texts, Decimals as floats, a complex number as its
    text...), then the missing values of each column (`missing`, one list a column) made NaN (b"?"
    is "?")."""
    read = {}
    for j in range(rows.shape[1]):
        column = rows[:, j]
        cells = as_read(column)
        if cells is not column:
            read[j] = cells
    if read:
        rows = rows.copy()      # as_rows may give the caller's own array
        for j, cells in read.items():
            rows[:, j] = cells
    return ex.NumpyReplaceMissingValues(missing).fit_transform(rows)


def is_no_float(value):
    """Whether a missing value cannot be read as a float (NaN and texts that float() refuses, such
    as "?"): a cell equal to it makes the float conversion fail, or is a gap itself."""
    if isinstance(value, str):
        try:
            float(value)
        except ValueError:
            return True
        return False
    return bool(pd.isna(value))


# The kinds pandas' `infer_dtype` gives an object column (`object_kind`) of numbers that numpy's float
# conversion reads each as `read_cells` does (`as_floats`): Python's and numpy's own numbers and
# booleans, and Decimals, with None, NaN or pd.NA for gaps.
FLOAT_KINDS = ("floating", "integer", "mixed-integer-float", "boolean", "decimal")


def holds_plain_numbers(column, missing):
    """Whether an object column of the number branch is made floats at once (`as_floats`): none of its
    missing values (`missing`) can be a number, and it holds numbers alone (`FLOAT_KINDS`: no text, no
    value of another kind), gaps aside."""
    return all(map(is_no_float, missing)) and object_kind(column) in FLOAT_KINDS


def number_columns(X, columns, missing, tags):
    """The number `columns` of `X` as floats. A frame's columns of a number dtype are read as the
    frame holds them (gaps are NaN), with no Python object per cell; the others go through their
    object rows: made floats at once where they hold numbers alone (`holds_plain_numbers`: each cell
    read once), else their cells read as numbers (`read_cells`: a value of another kind a gap), their
    missing values made NaN (`missing`), numbers written as text read (their `tags` say which), and
    floats (`read_floats`). An infinite number becomes a gap."""
    held = set(frame_columns(X, is_number_dtype))
    typed = [k for k, j in enumerate(columns) if j in held]
    others = [k for k, j in enumerate(columns) if j not in held]
    # Column by column in memory, as numpy's selection of columns gave them to the steps before: the
    # imputer's and scaler's sums then run in the same order and give the same floats to the bit.
    numbers = np.empty((len(X), len(columns)), order="F")
    if typed:
        numbers[:, typed] = typed_numbers(X, [columns[k] for k in typed])
    if others:
        rows = as_rows(X, [columns[k] for k in others])
        plain = [holds_plain_numbers(rows[:, i], missing[k]) for i, k in enumerate(others)]
        if all(plain):
            numbers[:, others] = as_floats(rows)
        else:
            for i in np.flatnonzero(plain):
                numbers[:, others[i]] = as_floats(rows[:, i])
            read = np.flatnonzero(np.logical_not(plain))
            cells = np.column_stack([read_cells(rows[:, i], among="numbers")[0] for i in read])
            cells = ex.NumpyReplaceMissingValues([missing[others[i]] for i in read]).fit_transform(cells)
            texts = [tags[others[i]] for i in read]
            if "float_str" in texts:
                cells = ex.FloatStr2Float(dtypes_list=texts).fit_transform(cells)    # "1.5" becomes 1.5
            numbers[:, [others[i] for i in read]] = read_floats(cells)
    infinite = np.isinf(numbers)
    return np.where(infinite, np.nan, numbers) if infinite.any() else numbers


def too_large(floats):
    """The positions of the columns of `floats` (gaps NaN) whose numbers are too large for their mean
    or their spread to be a float, or come within a factor 4 of it: the sum of their sizes over the
    rows (gaps filled with their mean), or the sum of their squared distances from their mean."""
    rows = len(floats)
    if rows == 0:
        return []
    limit = np.finfo(np.float64).max / 4
    # Where no number is larger than this, neither sum can come near the limit: only the columns
    # beyond it are summed.
    top = np.fmax(np.fmax.reduce(floats, axis=0), -np.fmin.reduce(floats, axis=0))
    beyond = np.flatnonzero(top > np.sqrt(limit / (4 * rows)))
    large = []
    for j in beyond:
        values = floats[:, j][~np.isnan(floats[:, j])]
        with np.errstate(over="ignore", invalid="ignore"):
            sizes = np.abs(values).sum() / len(values) * rows       # in any order of summing
            spread = np.square(values - values.sum() / len(values)).sum()
        if not (sizes <= limit and spread <= limit):     # infinite or NaN too
            large.append(int(j))
    return large


class NumbersInRange(TransformerMixin, BaseEstimator):
    """The number branch's check of its floats: it hands them on as they are, and its fit refuses a
    column whose numbers are too large for their mean or their spread to be a float (`too_large`),
    with a ValueError that names it (`names`, a frame's names of the branch's columns, else their
    positions `columns`). scikit-learn's imputer would leave such a column out, and its scaler give
    NaN for it or leave it unscaled."""

    def __init__(self, columns, names=None):
        self.columns = columns
        self.names = names

    def fit(self, X, y=None):
        large = too_large(X)
        if large:
            named = ", ".join(repr(self.names[k]) if self.names is not None else str(self.columns[k]) for k in large)
            raise ValueError(f"the numbers of column{'s' * (len(large) > 1)} {named} are too large to scale: their "
                             "mean or their spread is beyond what a float holds; divide them by a power of ten or "
                             "leave the column out")
        return self

    def transform(self, X):
        return X


def date_columns(X, columns, missing):
    """The date `columns` of `X` as days since 1970 (floats). A frame's typed dates are read from the
    column's own values (`days_since_1970`); the others (Timestamps, dates written as texts) go
    through their object rows: missing values made NaN (`missing`), then `to_days`."""
    held = set(typed_dates(X))
    others = [k for k, j in enumerate(columns) if j not in held]
    days = np.empty((len(X), len(columns)))
    for k, j in enumerate(columns):
        if j in held:
            days[:, k] = days_since_1970(X.iloc[:, j])
    if others:
        days[:, others] = to_days(object_rows(X, [columns[k] for k in others], [missing[k] for k in others]))
    return days


def array_step(func, **kw_args):
    """`func` (given `kw_args`) as a pipeline step that hands on the array it returns: the steps
    after it take arrays, under scikit-learn's `set_config(transform_output="pandas")` too. `func`
    stands at the top level of a module, so that the fitted pipeline pickles."""
    return FunctionTransformer(func, kw_args=kw_args).set_output(transform="default")


def is_dates(column, missing):
    """Whether the column holds dates besides its missing values: Timestamps, datetimes and dates
    (`datetime.date`, as SQL and parquet readers give them), with time zones or none; the kind
    tagged "Unknown"."""
    if pd.api.types.infer_dtype(column, skipna=True) in DATE_KINDS:     # dates and gaps alone
        return True
    return pd.api.types.infer_dtype(column[~numpy_isin(column, missing)], skipna=True) in DATE_KINDS


def identity_hashed(cls):
    """Whether a class hashes and compares by its identity: its metaclass (`type`, `abc.ABCMeta` as for
    `fractions.Fraction`, or one of the user's) keeps `type`'s own `__hash__` and `__eq__`. Those are
    found in the metaclass's dictionaries, running no code of it: another may refuse a hash or run code
    of its own."""
    meta = type(cls)
    return all(inspect.getattr_static(meta, name) is inspect.getattr_static(type, name) for name in ("__hash__", "__eq__"))


def cell_kind(cls):
    """What the recipe makes of a cell of the class `cls`: "text" (a `str`), "str subclass" (numpy's
    `str_`, a user's subclass: read as the plain text it holds), "number" (Python's and numpy's own
    numbers and booleans), "date", "gap" (None, pd.NA, NaT), "bytes", "real" (other real numbers:
    Decimal, Fraction, numpy's floats of other widths) or "other" (complex numbers, durations, lists...).
    numpy's durations are numpy integers, and are durations here. The registry of real numbers,
    which hashes the class, is asked only of a class that hashes by its identity (`identity_hashed`)."""
    if cls is str:
        return "text"
    if issubclass(cls, str):
        return "str subclass"
    if issubclass(cls, bytes):
        return "bytes"
    if cls is type(None) or issubclass(cls, (type(pd.NA), type(pd.NaT))):
        return "gap"
    if issubclass(cls, np.timedelta64):
        return "other"
    if issubclass(cls, (int, float, np.bool_, np.integer)):      # bool is an int, np.float64 a float
        return "number"
    if issubclass(cls, (np.floating, decimal.Decimal)) or (identity_hashed(cls) and issubclass(cls, numbers.Real)):
        return "real"
    if issubclass(cls, (datetime.date, np.datetime64)):
        return "date"
    return "other"


def as_text(data):
    """Bytes as the text they write in UTF-8; bytes that are no UTF-8 keep their other bytes as
    backslash escapes, so that no two labels become one."""
    return data.decode("utf-8", errors="backslashreplace")


def as_float(number):
    """A real number or a gap as a float: a null of any kind (None, pd.NA, a complex NaN, a Decimal NaN)
    is NaN, a number too large for a float infinite (and a gap, as an infinite float is)."""
    if isinstance(number, decimal.Decimal):
        if number.is_nan():         # (pandas' null test raises on a signalling NaN)
            return np.nan
    elif pd.isna(number):
        return np.nan
    try:
        return float(number)
    except OverflowError:       # an int-based Fraction beyond the largest float
        return np.inf if number > 0 else -np.inf


def as_floats(reals):
    """Real numbers and their gaps (an object array) as floats by `as_float`: float() of each in
    numpy's own loop, or one by one where that stops at a cell (pd.NA, a signalling Decimal NaN, a
    Fraction or an int beyond the largest float, a complex null such as complex(1, nan), whose real
    part numpy would take with a ComplexWarning)."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error", np.exceptions.ComplexWarning)
            return reals.astype(float)
    except (TypeError, ValueError, OverflowError, np.exceptions.ComplexWarning):
        return np.frompyfunc(as_float, 1, 1)(reals).astype(float)


# The classes of cells that may be hashed to find their distinct values: their hash and equality are
# those of Python's own bytes and texts. A user's subclass may refuse a hash or run code of its own.
HASHED = (bytes, np.bytes_, np.str_)


def each_distinct(convert, cells):
    """`convert` of each of `cells` (an object array of cells of one class), as an object array:
    called once a distinct value where their class is one of `HASHED`, so that equal cells give one
    object, else once a cell."""
    if not any(type(cells[0]) is cls for cls in HASHED):
        return np.frompyfunc(convert, 1, 1)(cells)
    codes, distinct = pd.factorize(cells)
    return np.frompyfunc(convert, 1, 1)(distinct)[codes]


def as_texts_once(data):
    """Bytes (an object array of cells of one class) as their texts (`as_text`), each distinct value
    decoded once (`each_distinct`)."""
    return each_distinct(as_text, data)


def as_plain_texts(texts):
    """Texts of a subclass of `str` (numpy's `str_`, a user's; an object array of cells of one class)
    as the plain texts they hold, each distinct text made once (`each_distinct`)."""
    return each_distinct(str.__str__, texts)


def as_gaps(cells):
    """Cells of other kinds and dates among numbers, and gaps there (None, pd.NA, NaT): NaN."""
    return np.full(len(cells), np.nan, dtype=object)


def as_their_texts(cells):
    """Cells of other kinds among labels (an object array): the text of each, as str() gives it."""
    return np.frompyfunc(str, 1, 1)(cells)


# What read_cells makes of the cells of each kind it changes, among labels (and dates) and among numbers.
# Functions alone: a notebook sends the module's functions to worker processes with the globals they
# read, by value, and a ufunc does not pickle.
READERS = {
    "labels": {"bytes": as_texts_once, "str subclass": as_plain_texts, "real": as_floats,
               "other": as_their_texts},
    "numbers": {"bytes": as_texts_once, "str subclass": as_plain_texts, "real": as_floats, "other": as_gaps,
                "gap": as_gaps, "date": as_gaps},
}


# The kinds of text cell (`cell_kind`).
TEXT_KINDS = ("text", "str subclass")

# How many classes `cells_by_class` finds one pass each (a column holds one or two, gaps aside);
# past them it numbers the classes of the cells left in one pass of their own.
FEW_CLASSES = 4


def identities(objects):
    """The identity (the address, as `id` gives it) of each object of a new 1-D object array, read
    from its slots at once, with no Python call an object: its slots seen as addresses through numpy's
    array interface, by an array that keeps `objects`, and so every object, alive."""
    slots = types.SimpleNamespace(objects=objects, __array_interface__={
        "shape": objects.shape, "typestr": np.dtype(np.intp).str,
        "data": (objects.__array_interface__["data"][0], True), "version": 3})
    return np.asarray(slots)


def cells_by_class(column):
    """An object column's cells by their class: (the class, what the recipe makes of it (`cell_kind`),
    the mask of its cells) for each class found. Classes are told apart by their identity, never
    compared or hashed: a class's metaclass may say it equals any other, or refuse a hash."""
    classes = np.frompyfunc(type, 1, 1)(column)
    ids = identities(classes)
    found = []
    left = np.ones(len(column), dtype=bool)
    while left.any():
        if len(found) == FEW_CLASSES:
            rows = np.flatnonzero(left)
            codes, _ = pd.factorize(ids[rows])
            for code, first in enumerate(np.unique(codes, return_index=True)[1]):
                at = np.zeros(len(column), dtype=bool)
                at[rows[codes == code]] = True
                found.append((classes[rows[first]], cell_kind(classes[rows[first]]), at))
            break
        first = left.argmax()
        at = ids == ids[first]
        left &= ~at
        found.append((classes[first], cell_kind(classes[first]), at))
    return found


def read_cells(column, among="labels"):
    """An object column's cells as the steps read them: bytes as their texts (`as_text`), texts of a
    subclass of `str` as plain texts, real numbers of other types as floats (`as_float`: Decimal,
    Fraction, numpy's float32), and values of any other kind (complex numbers, durations, lists) as
    their texts among labels and dates, as numbers among labels are, and as gaps among numbers
    (`among` "numbers", where dates are gaps too and every gap is NaN); texts, numbers, dates and
    gaps as they are. A null of any kind (numpy's duration NaT, a complex NaN) is a gap: NaN where
    its kind is changed. Returns the cells (the column itself where none changes) and a mask of the
    cells of other kinds that are no null (None where there are none)."""
    cells, others = column, None
    for _, kind, at in cells_by_class(column):
        if kind not in READERS[among]:
            continue
        if cells is column:
            cells = column.copy()
        if kind == "other":
            gaps = np.flatnonzero(at)[pd.isna(column[at])]
            cells[gaps] = np.nan
            at[gaps] = False
            if not at.any():
                continue
            others = at if others is None else others | at
        cells[at] = READERS[among][kind](column[at])
    return cells, others


def object_kind(column):
    """The kind pandas' `infer_dtype` gives an object column: with its gaps counted, or without them
    where that answer is mixed. Counted first, the quicker answer for typed cells and their own gaps
    (floats and NaN, Timestamps and NaT); a mixed answer is asked again without them (texts and
    NaN)."""
    kind = pd.api.types.infer_dtype(column, skipna=False)
    if kind.startswith("mixed") and kind != "mixed-integer-float":
        kind = pd.api.types.infer_dtype(column, skipna=True)
    return kind


def as_read(column):
    """An object column's cells as the label and date steps read them (`read_cells`), or the column
    itself where pandas' `infer_dtype` tells that every cell is read as it is, gaps aside
    (`READ_AS_THEY_ARE`)."""
    return column if object_kind(column) in READ_AS_THEY_ARE else read_cells(column)[0]


def what_it_holds(column, gaps):
    """In words, the kinds of value an object column holds besides its gaps (`gaps`, and every null):
    "durations", "complex numbers", "texts", "numbers", or the class of its values ("Period values")."""
    read, _ = read_cells(column)
    held = []       # classes by their identity (see cells_by_class)
    for cls, kind, at in cells_by_class(column):
        present = ~pd.isna(read[at])
        if kind in TEXT_KINDS:
            present &= ~numpy_isin(read[at], gaps)
        if present.any():
            held.append(cls)

    def named(cls):
        if issubclass(cls, (datetime.timedelta, np.timedelta64)):
            return "durations"
        if issubclass(cls, (complex, np.complexfloating)):
            return "complex numbers"
        words = {"text": "texts", "str subclass": "texts", "number": "numbers", "real": "numbers", "bytes": "bytes"}
        return words.get(cell_kind(cls), f"{cls.__name__} values")
    return " and ".join(sorted({named(cls) for cls in held})) or "gaps alone"


def zoned(times):
    """How many of datetimes (an object array of Timestamps and `datetime.datetime`s) have a time zone.
    A zone is only asked whether it is there (whether it is None), never hashed or compared: zones of
    some classes (dateutil's) cannot be hashed."""
    return np.count_nonzero(identities(np.frompyfunc(operator.attrgetter("tzinfo"), 1, 1)(times)) != id(None))


# The kinds pandas' `infer_dtype` gives (gaps skipped) a column that may hold values that do not order
# among themselves: dates, and dates beside other values.
MAY_NOT_ORDER = ("datetime", "date", "mixed", "mixed-integer")


def disorder(column, markers, kind=None):
    """Why the values of a column (as the type inference takes it), gaps and `markers` aside, do not
    order among themselves, which `numpy_whatis` cannot sort: "zones" (dates with a time zone beside
    dates without one: numpy's datetime64 has none), "kinds" (dates beside numbers, days
    (`datetime.date`) beside times), or None; and whether texts that are no marker stand among them.
    `kind` is the column's `object_kind` where known. A column of datetimes and gaps alone
    ("datetime") can only mix zones: its classes are not read."""
    if column.dtype.kind != "O":
        return None, False
    kind = object_kind(column) if kind is None else kind
    if kind not in MAY_NOT_ORDER:
        return None, False
    column = column[~pd.isna(column)]
    if kind == "datetime":
        return ("zones" if 0 < zoned(column) < len(column) else None), False
    kinds, days, texts, numpy_times = set(), False, False, False
    times = np.zeros(len(column), dtype=bool)       # the datetimes
    for cls, held, at in cells_by_class(column):
        if held in TEXT_KINDS:
            texts |= not numpy_isin(column[at], markers).all()
            continue
        kinds.add(held)
        if issubclass(cls, datetime.datetime):
            times |= at
        elif issubclass(cls, np.datetime64):
            numpy_times = True
        elif held == "date":
            days = True
    if "date" not in kinds:
        return None, texts
    aware = zoned(column[times])
    if aware and (aware < np.count_nonzero(times) or numpy_times):
        return "zones", texts
    return ("kinds" if kinds & {"number", "real"} or (days and times.any()) else None), texts


def refusal(column, markers, name, why):
    """The ValueError for a column whose values do not order among themselves (`why`, as `disorder`
    gives it), naming the column (`name`) and what it mixes."""
    if why == "zones":
        return ValueError(f"column {name} mixes zone-aware and naive dates, which do not compare: convert them to "
                          "one kind (pd.to_datetime(..., utc=True) takes naive dates as UTC)")
    return ValueError(f"column {name} holds {what_it_holds(column, markers)}, which do not compare: convert "
                      "them to one kind")


def unordered(column, markers, name, kind=None):
    """The ValueError for a column (as the type inference takes it) whose values, gaps and `markers`
    aside, do not order among themselves (`disorder`), None for any other column. A text that is no
    marker among them makes the column labels, which order as texts. `name` names the column; `kind`
    is its `object_kind` where known."""
    why, texts = disorder(column, markers, kind)
    return None if why is None or texts else refusal(column, markers, name, why)


def tags_of(column, markers, name, kind=None):
    """The cells given to the type inference, the values standing for gaps in a column (`markers` and
    those `numpy_whatis` finds) and its type tag. A column whose values do not order among themselves,
    which `numpy_whatis` cannot tag, raises a ValueError that names it (`name`) and what it mixes
    (`disorder`), before the type inference is asked; where texts that are no marker stand among
    them, the column is labels, and its cells go to the type inference as the texts the steps make
    of them (`as_texts`), which order (`kind`: the column's `object_kind` where known)."""
    why, texts = disorder(column, markers, kind)
    if why is not None:
        if not texts:
            raise refusal(column, markers, name, why)
        column = as_texts(column[:, None])[:, 0]
    try:
        found, tag = numpy_whatis(column, markers)
    except Exception as error:      # values that do not compare in a way not foreseen
        raise refusal(column, markers, name, "kinds") from error
    return column, markers + list(found), tag


def tag_column(column, markers, name):
    """What the recipe reads in a training column (`column` as `as_columns` gives it): its cells as the
    steps read them (`read_cells`), the values standing for gaps in it and its type tag (numpy_whatis's;
    "Unknown" for dates), or, for a column it leaves out, a None tag and what the column holds. Values
    of other kinds (complex numbers, durations) are gaps where the column's other values are numbers,
    and their texts otherwise. It leaves out a column that holds no value it reads besides such values
    and gaps (durations, complex numbers alone), or that `numpy_whatis` tags "Unknown" and holds no
    dates. `name` names it in a refusal."""
    if column.dtype.kind == "c":        # a frame's complex numbers
        return column, [], None, "complex numbers"
    kind = object_kind(column) if column.dtype.kind == "O" else None
    as_they_are = kind is None or kind in READ_AS_THEY_ARE
    if not as_they_are:
        cells, others = read_cells(column)
        if others is not None:
            if (numpy_isin(cells, markers) | others).all():      # nothing it reads
                return column, [], None, what_it_holds(column, markers)
            among_numbers = cells.copy()
            among_numbers[others] = np.nan
            if unordered(among_numbers, markers, name) is None:       # else labels, as their texts order
                among_numbers, missing, tag = tags_of(among_numbers, markers, name)
                if tag in NUMBER_TAGS and tag != "missing":
                    return among_numbers, missing, tag, None
        column, kind = cells, None
    column, missing, tag = tags_of(column, markers, name, kind)
    if tag != "Unknown" or is_dates(column, missing):
        return column, missing, tag, None
    if as_they_are and column.dtype.kind == "O":
        read, _ = read_cells(column)     # numbers pandas takes for floats that numpy_whatis does not (float32)
        if read is not column:
            return tag_column(read, markers, name)
    return column, [], None, what_it_holds(column, missing)


def is_written_dates(texts, counts):
    """Whether a text column holds dates written year first, as ISO 8601 has them ("2013-01-01",
    "2013-01-01 06:00", "2013-01-01T06:00:00Z"), in all its rows but a few: of its distinct `texts`,
    each found in `counts` rows, those that are no such date fill at most STRAY_TEXTS of its rows."""
    year_first = np.fromiter((isinstance(text, str) and YEAR_FIRST.match(text) is not None for text in texts),
                             dtype=bool, count=len(texts))
    # A text that does not begin with a year is no such date: where those fill too many rows, the
    # column is labels, and no text need be read as a date.
    allowed = STRAY_TEXTS * counts.sum()
    if counts[~year_first].sum() > allowed:
        return False
    candidates = pd.Series(texts, dtype=object).where(year_first)
    dates = pd.to_datetime(candidates, format="ISO8601", utc=True, errors="coerce").notna()
    return counts[~dates.to_numpy()].sum() <= allowed


def as_texts(T):
    """Labels as texts (457 becomes "457"), so that the encoder sees one type; gaps stay NaN."""
    texts = T.copy()                # a text stays the very same object
    for j in range(T.shape[1]):
        if pd.api.types.infer_dtype(T[:, j], skipna=True) != "string":    # not texts alone
            texts[:, j] = np.frompyfunc(str, 1, 1)(T[:, j])
            texts[pd.isna(T[:, j]), j] = np.nan
    return texts


def read_floats(N):
    """Object rows of numbers as floats; a text that is no number (in new rows, say) becomes NaN, a
    gap."""
    try:
        return N.astype(float)
    except (TypeError, ValueError):      # such a text: each column read by pandas instead
        return pd.DataFrame(N).apply(pd.to_numeric, errors="coerce").to_numpy(dtype=float)


def to_days(D):
    """Date columns as days since 1970-01-01 (floats). A column of floats alone is days already (what
    the recipe makes of dates); any other is read as dates: Timestamps, dates, and texts written year
    first. Missing dates become NaN, and so does a text that is no such date."""
    days = []
    for j in range(D.shape[1]):
        try:                # a Timestamp or a text stops the float conversion at once
            floats = D[:, j].astype(float)
        except (TypeError, ValueError):
            floats = None
        if floats is not None and pd.api.types.infer_dtype(D[:, j], skipna=True) == "floating":
            days.append(floats)     # floats alone: no text of digits ("2024")
        else:
            days.append(days_since_1970(pd.to_datetime(D[:, j], utc=True, format="ISO8601", errors="coerce")))
    return np.column_stack(days)


def preprocessing_pipeline(train):
    """A pipeline for the columns of `train`, a frame or a 2-D object array, chosen by their type tags."""
    if len(two_dimensional(train)) == 0:
        raise ValueError("the table has no rows: the recipe chooses each column's steps by the values it holds")
    names = list(train.columns) if isinstance(train, pd.DataFrame) else None     # arrays: by position
    markers = ex.global_missing_values_reference_list      # "?", "", "-" and NaN
    # Per column: its cells as the steps read them, the markers and what numpy_whatis found standing
    # for a gap ("unknown", say), its tag ("Unknown" for dates), and what a column left out holds.
    named = [str(j) for j in range(train.shape[1])] if names is None else [repr(name) for name in names]
    found = [tag_column(column, markers, name) for column, name in zip(as_columns(train), named)]
    columns = [cells for cells, _, _, _ in found]
    missing = [gaps for _, gaps, _, _ in found]
    tags = [tag for _, _, tag, _ in found]
    left_out = [(name, holds) for name, (_, _, tag, holds) in zip(named, found) if tag is None]
    # Text columns: their distinct texts and how often each is found, from numpy_whatis's
    # statistics, tell labels from dates.
    stats = {j: numpy_whatis(columns[j], missing[j], return_stats_flag=True)[2]
             for j, tag in enumerate(tags) if tag == "char_str"}
    distinct = {j: found["unique_values"] for j, found in stats.items()}
    written = [j for j, found in stats.items()
               if is_written_dates(found["unique_values"], found["unique_values_counts"])]
    text = [j for j in distinct if j not in written]
    # A frame's typed dates come as days (floats): dates all the same, unless every one is missing
    # (tagged "missing", as their NaT would be, and left with the numbers).
    typed = [j for j in typed_dates(train) if tags[j] != "missing"]
    numbers = [j for j, tag in enumerate(tags) if tag in NUMBER_TAGS and j not in typed]
    dates = sorted([j for j, tag in enumerate(tags) if tag == "Unknown"] + written + typed)
    # One-hot codes: sparse where fewer than SPARSE_BELOW of the output's cells would hold a value.
    # A text column holds one a row among the columns of its labels, a number or date column one.
    labels = sum(len(distinct[j]) for j in text)
    dense = len(numbers) + len(dates)
    encoding = "onehot" if len(text) + dense < SPARSE_BELOW * (labels + dense) else "onehot-dense"
    # A branch is built only when it has columns.
    branches = []
    if text:
        branches.append(("text", Pipeline([
            ("select", array_step(object_rows, columns=text, missing=[missing[j] for j in text])),
            ("texts", array_step(as_texts)),         # one type of label for the encoder
            ("compress", ex.CompressStrings(compress_type="string", dtypes_list=["char_str"] * len(text),
                                            misslist_list=[markers] * len(text))),
            ("impute", ex.CatImputer(strategy="most_frequent", missing_values=np.nan)),   # gaps only
            ("encode", ex.CatEncoder(encoding=encoding, categories="auto", dtype=np.float64,
                                     handle_unknown="ignore")),    # a new label: zeros
        ])))
    if numbers:
        branches.append(("numbers", Pipeline([
            # "1.5" becomes 1.5; a stray text or an infinite number becomes a gap
            ("select", array_step(number_columns, columns=numbers, missing=[missing[j] for j in numbers],
                                  tags=[tags[j] for j in numbers])),
            ("check", NumbersInRange(columns=numbers, names=None if names is None else [names[j] for j in numbers])),
            ("impute", ex.NumImputer(strategy="mean", missing_values=np.nan)),
            ("scale", ex.OptStandardScaler()),
        ])))
    if dates:
        branches.append(("dates", Pipeline([
            ("select", array_step(date_columns, columns=dates, missing=[missing[j] for j in dates])),   # days
            ("impute", ex.NumImputer(strategy="mean", missing_values=np.nan)),
            ("scale", ex.OptStandardScaler()),
        ])))
    if not branches:
        raise ValueError("the table has no column the recipe prepares: labels, numbers or dates"
                         + f" ({left_out_in_words(left_out)})" * bool(left_out))
    return Pipeline([("table", TableColumns(columns=names, width=train.shape[1], left_out=left_out)),
                     ("columns", FeatureUnion(branches))])
