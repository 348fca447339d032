"""Column-property predicates: yes/no questions about one column.

The feature-generation engine carries these as constraints and identifies each by its ``__name__``,
so the names are part of the interface. Inputs are a pandas series, a one-column frame or a 1-D
numpy array, as each predicate's operations allow; no predicate modifies its input.
"""
from quorvel_libs.utils.frameaid import DataUtils
import numpy as np
import pandas as pd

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


def _first_element(column):
    if hasattr(column, "iloc"):
        return column.iloc[0]
    return column[0]


def _leading_name(name):
    # The part of a column name before the first "(": a generated name such as
    # "sqrt(trip_distance)" leads with its function name.
    return name.split("(")[0]


def is_positive(dfc):
    return _column_min(dfc) > 0


def is_non_negative(dfc):
    return _column_min(dfc) >= 0


def is_not_all_non_negative(dfc):
    return not _series_bool(is_non_negative(dfc))


def is_categorical(dfc):
    u = len(_distinct(dfc))
    ratio = _share(u, len(dfc))
    if ratio < 0.1 and u < 20:
        return True
    return u == 2


def is_lt80pc_unique_int(dfc):
    u = len(_distinct(dfc))
    ratio = _share(u, len(dfc))
    return ratio < 0.8


def is_constant(dfc):
    return len(np.unique(dfc)) == 1


def is_categorical_mult_cats(dfc):
    if not is_categorical(dfc):
        return False
    return len(np.unique(dfc)) > 2


def is_not_categorical(dfc):
    return not is_categorical(dfc)


def is_string_in_datetime_format(column):
    if _dtype_text(column.dtype) != "object":
        return False
    try:
        _to_datetime(column)
    except Exception:
        return False
    return True


def is_epoch(column):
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
    return _geo_column(column, name, ("longitude", "long"), 180)


def is_latitude(column, name=None):
    return _geo_column(column, name, ("latitude", "lat"), 90)


def is_distance(column):
    if _dtype_text(column.dtype) not in DataUtils.NumericDataTypes():
        return False
    return "distance" in _leading_name(str(column.name))
