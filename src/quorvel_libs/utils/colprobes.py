"""Column-property predicates: yes/no questions about one column.

The feature-generation engine carries these as constraints and identifies each by its ``__name__``,
so the names are part of the interface. Inputs are a pandas series, a one-column frame or a 1-D
numpy array, as each predicate's operations allow; no predicate modifies its input.
"""
from quorvel_libs.utils.frameaid import DataUtils
import numpy as np
import pandas as pd

from quorvel_libs import _native
from quorvel_libs._compat import dtype_text as _dtype_text
from quorvel_libs._compat import series_bool as _series_bool
from quorvel_libs._compat import to_datetime as _to_datetime


def _column_min(dfc):
    # A frame answers per column (a series of minima); anything else gives one number.
    if isinstance(dfc, pd.DataFrame):
        return dfc.min(axis=0)
    return np.min(dfc)


def _distinct(dfc):
    # Distinct values over all elements; on failure report the input and raise the same error.
    try:
        return np.unique(dfc)
    except Exception as e:
        print("exception " + str(e))
        print(type(dfc))
        print(dfc)
        print(dfc.isnull().any())
        raise


def _share(u, n):
    # Distinct values per row; an empty column has no share and raises with the fixed text.
    if n == 0:
        raise ZeroDivisionError("float division")
    return float(u) / n


def _distinct_count(dfc, stop_at):
    """Count the distinct values among all elements of a column by hashing.

    Parameters
    ----------
    dfc : array-like, pandas Series or DataFrame
        The column (for a frame, all its cells together).
    stop_at : int
        Counting stops once it reaches this bound; a negative bound counts every value.

    Returns
    -------
    int or None
        ``min(u, stop_at)``, u being the number of values numpy's ``unique`` finds (all NaNs one value,
        -0.0 and 0.0 one value), for numbers, fixed-width texts and object columns of str only; None for
        anything else (an object column mixing other values, dates), which only the sort can count.
    """
    values = dfc.to_numpy() if isinstance(dfc, (pd.Series, pd.DataFrame)) else np.asarray(dfc)
    values = values.reshape(-1)
    kind = values.dtype.kind
    if kind == "f" and values.dtype.itemsize == 2:
        values = values.astype(np.float32)  # exact
    elif kind not in "biufUSO" or (kind == "f" and values.dtype.itemsize > 8):
        return None
    if not values.dtype.isnative:
        values = values.astype(values.dtype.newbyteorder("="))
    return _native.distinct_count(values, stop_at)


def _count_or_sort(dfc, stop_at, guarded):
    # The hashed count where it answers, else the count of numpy's sorted unique values (guarded:
    # with the report of a failing sort).
    u = _distinct_count(dfc, stop_at)
    if u is None:
        u = len(_distinct(dfc) if guarded else np.unique(dfc))
    return u


def _lt80pc_bound(n):
    # The smallest count k with k / n >= 0.8: counting can stop there, the answer is known.
    k = int(0.8 * n)
    while k > 0 and float(k - 1) / n >= 0.8:
        k -= 1
    while float(k) / n < 0.8:
        k += 1
    return k


def _categorical_count_rule(u, n):
    """Apply the categorical test to a distinct count.

    Parameters
    ----------
    u : int
        Number of distinct values (a count stopped at 20 or above gives the same answer).
    n : int
        Number of rows; 0 raises ``ZeroDivisionError("float division")``.

    Returns
    -------
    bool
        ``(u / n < 0.1 and u < 20) or u == 2``.
    """
    ratio = _share(u, n)
    if ratio < 0.1 and u < 20:
        return True
    return u == 2


def _first_element(column):
    if hasattr(column, "iloc"):
        return column.iloc[0]
    return column[0]


def _leading_name(name):
    # The part of a column name before the first "(": a generated name such as
    # "sqrt(trip_distance)" leads with its function name.
    return name.split("(")[0]


def is_positive(dfc):
    """Whether the column's minimum is above 0.

    Parameters
    ----------
    dfc : pandas Series, pandas DataFrame or 1-D numpy array
        The column; for a frame, each column is tested on its own.

    Returns
    -------
    numpy.bool_ or pandas Series of bool
        ``min > 0``: a numpy boolean for a series or an array (never the interpreter's ``True`` or
        ``False`` object), a boolean series with one entry per column for a frame.

    Raises
    ------
    TypeError
        When the minimum cannot be compared with 0 (a text column).
    """
    return _column_min(dfc) > 0


def is_non_negative(dfc):
    """Whether the column's minimum is 0 or above.

    Parameters
    ----------
    dfc : pandas Series, pandas DataFrame or 1-D numpy array
        The column; for a frame, each column is tested on its own.

    Returns
    -------
    numpy.bool_ or pandas Series of bool
        ``min >= 0``: a numpy boolean for a series or an array (never the interpreter's ``True`` or
        ``False`` object), a boolean series with one entry per column for a frame.

    Raises
    ------
    TypeError
        When the minimum cannot be compared with 0 (a text column).
    """
    return _column_min(dfc) >= 0


def is_not_all_non_negative(dfc):
    """Whether a one-column frame holds a value below 0.

    Parameters
    ----------
    dfc : pandas DataFrame
        A frame of one column.

    Returns
    -------
    bool
        The negation of ``is_non_negative(dfc)``, as ``True`` or ``False``.

    Raises
    ------
    AttributeError
        For a series or an array, whose ``is_non_negative`` result is a numpy boolean.
    ValueError
        For a frame of more than one column.
    """
    return not _series_bool(is_non_negative(dfc))


def is_categorical(dfc):
    """Whether the column has few distinct values for its length, or exactly two.

    Parameters
    ----------
    dfc : pandas Series, pandas DataFrame or 1-D numpy array
        The column; for a frame, all cells count together.

    Returns
    -------
    bool
        ``True`` when ``u / n < 0.1 and u < 20`` or ``u == 2``, u being the number of distinct values
        and n the number of rows.

    Raises
    ------
    ZeroDivisionError
        For an empty column ("float division").
    Exception
        When the distinct values cannot be sorted (texts mixed with NaN): four report lines are
        printed (the error, the input's type, the input, whether it holds nulls) and the error is
        raised again.
    """
    # Counting can stop at 20: from there on the answer is False (u == 2 is then out of reach).
    return _categorical_count_rule(_count_or_sort(dfc, 20, guarded=True), len(dfc))


def is_lt80pc_unique_int(dfc):
    """Whether fewer than 80 % of the rows carry distinct values.

    The dtype is not checked: the transforms that carry this constraint admit integer columns only.

    Parameters
    ----------
    dfc : pandas Series, pandas DataFrame or 1-D numpy array
        The column; for a frame, all cells count together.

    Returns
    -------
    bool
        ``True`` when ``u / n < 0.8``, u being the number of distinct values and n the number of rows.

    Raises
    ------
    ZeroDivisionError
        For an empty column ("float division").
    Exception
        When the distinct values cannot be sorted; reported and raised again as by ``is_categorical``.
    """
    n = len(dfc)
    u = _count_or_sort(dfc, _lt80pc_bound(n) if n else -1, guarded=True)
    ratio = _share(u, n)
    return ratio < 0.8


def is_constant(dfc):
    """Whether the column holds exactly one distinct value.

    Parameters
    ----------
    dfc : pandas Series, pandas DataFrame or 1-D numpy array
        The column; for a frame, all cells count together.

    Returns
    -------
    bool
        ``True`` for exactly one distinct value; ``False`` for an empty column.
    """
    return _count_or_sort(dfc, 2, guarded=False) == 1


def is_categorical_mult_cats(dfc):
    """Whether the column is categorical with at least three distinct values.

    Parameters
    ----------
    dfc : pandas Series, pandas DataFrame or 1-D numpy array
        The column, as for ``is_categorical``.

    Returns
    -------
    bool
        ``True`` when ``is_categorical(dfc)`` holds and the column has more than two distinct values.

    Raises
    ------
    ZeroDivisionError, Exception
        As ``is_categorical``.
    """
    if not is_categorical(dfc):
        return False
    return _count_or_sort(dfc, 3, guarded=False) > 2


def is_not_categorical(dfc):
    """Whether the column is not categorical.

    Parameters
    ----------
    dfc : pandas Series, pandas DataFrame or 1-D numpy array
        The column, as for ``is_categorical``.

    Returns
    -------
    bool
        The negation of ``is_categorical(dfc)``.

    Raises
    ------
    ZeroDivisionError, Exception
        As ``is_categorical``.
    """
    return not is_categorical(dfc)


# The date parser reads one date with its time, zone and words. Written out in full, its longest
# forms ("Wednesday, the 30th of September 2020 at 12:34:56.123456789 PM GMT+05:30" and the like)
# stay well below 100 characters. It also skips filler (blanks, commas, words such as "at" and "of",
# leading zeros, decimals past the nanosecond), so a date padded with enough of it parses at any
# length, while its cost grows with the square of the length (a 1 MB run of digits takes
# seconds). A column holding a longer text is taken for no dates without asking the parser.
_LONGEST_DATE_TEXT = 256


def _holds_text_too_long_for_a_date(column):
    """Whether some text of the column is longer than any date the parser reads."""
    texts = pd.Series(np.asarray(column, dtype=object).ravel(), dtype=object)
    try:
        lengths = texts.str.len()
    except AttributeError:  # no text at all
        return False
    return bool((lengths > _LONGEST_DATE_TEXT).any())


def is_string_in_datetime_format(column):
    """Whether a text column parses as dates as a whole.

    Parameters
    ----------
    column : pandas Series or 1-D numpy array
        The column; its dtype text must be "object" (pandas' text dtype counts as such).

    Returns
    -------
    bool
        ``True`` when every value parses as a date (each text on its own); ``False`` for any other
        dtype, without parsing, and whenever the parse fails.

    Raises
    ------
    AttributeError
        For an input without ``dtype`` (a frame).
    """
    if _dtype_text(column.dtype) != "object":
        return False
    try:
        first = _first_element(column) if len(column) else None
        if isinstance(first, str):
            # Texts are parsed one by one: a first text that does not parse on its own fails the whole
            # column too, so try it alone before the whole column.
            if len(first) > _LONGEST_DATE_TEXT:
                return False
            _to_datetime(column[:1])
        if _holds_text_too_long_for_a_date(column):
            return False
        _to_datetime(column)
    except Exception:
        return False
    return True


def is_epoch(column):
    """Whether an int64 column is named like a date, a time or an epoch.

    Parameters
    ----------
    column : pandas Series
        The column; its ``name`` is read only when its dtype text is "int64".

    Returns
    -------
    bool
        ``True`` for an int64 column whose name ends with "__dt" (case-sensitive) or whose
        lower-cased name contains "date", "time" or "epoch"; a series without a name is tested as
        the text None.
    """
    if _dtype_text(column.dtype) != "int64":
        return False
    name = str(column.name)
    if name.endswith("__dt"):
        return True
    lowered = name.lower()
    return "date" in lowered or "time" in lowered or "epoch" in lowered


def _geo_column(column, name, words, bound):
    if name is None:
        name = str(column.name)
    first = _first_element(column)
    if not isinstance(first, float) and _dtype_text(column.dtype) not in DataUtils.FloatDataTypes():
        return False
    lead = _leading_name(name)
    if not any(w in lead for w in words):
        return False
    # A fixed-size sample with replacement keeps the cost independent of the column length.
    drawn = column.sample(1000, replace=True)
    # Both bounds inclusive; NaN fails either comparison.
    return bool(((drawn <= bound) & (drawn >= -bound)).all())


def is_longitude(column, name=None):
    """Whether a float column is named like a longitude and its values lie in [-180, 180].

    Parameters
    ----------
    column : pandas Series
        The column. Its first element and its dtype decide whether it counts as float.
    name : str, default=None
        The name to test; None: the text form of ``column.name``.

    Returns
    -------
    bool
        ``True`` when the column is float, the part of the name before the first "(" contains
        "longitude" or "long" (case-sensitive), and 1000 values drawn with replacement all lie within
        the inclusive bounds (NaN fails).

    Notes
    -----
    The draw uses numpy's process-wide generator without a seed, so a column with only a few values
    out of range may be judged differently from one call to the next.
    """
    return _geo_column(column, name, ("longitude", "long"), 180)


def is_latitude(column, name=None):
    """Whether a float column is named like a latitude and its values lie in [-90, 90].

    Parameters
    ----------
    column : pandas Series
        The column. Its first element and its dtype decide whether it counts as float.
    name : str, default=None
        The name to test; None: the text form of ``column.name``.

    Returns
    -------
    bool
        ``True`` when the column is float, the part of the name before the first "(" contains
        "latitude" or "lat" (case-sensitive), and 1000 values drawn with replacement all lie within
        the inclusive bounds (NaN fails).

    Notes
    -----
    The draw uses numpy's process-wide generator without a seed, as ``is_longitude`` does.
    """
    return _geo_column(column, name, ("latitude", "lat"), 90)


def is_distance(column):
    """Whether a numeric column is named like a distance.

    Parameters
    ----------
    column : pandas Series
        The column; its ``name`` is read only when its dtype is numeric.

    Returns
    -------
    bool
        ``True`` for a numeric column with "distance" (case-sensitive) in the part of its name before
        the first "("; a generated name such as "sqrt(trip_distance)" therefore fails.
    """
    if _dtype_text(column.dtype) not in DataUtils.NumericDataTypes():
        return False
    return "distance" in _leading_name(str(column.name))
