import quorvel_libs.utils.colprobes as FC
import numbers
import random
import sys as _sys
import time
import traceback
from collections import Counter
from functools import lru_cache as _lru_cache
from typing import NamedTuple as _NamedTuple
import numpy as np
import pandas as pd
import six
import logging
import hashlib
from quorvel_libs import _native
from quorvel_libs.utils import _datasets
from quorvel_libs._compat import (
    is_datetime_column_dtype as _is_datetime_column_dtype,
    is_text_order_error as _is_text_order_error,
    is_timedelta_column_dtype as _is_timedelta_column_dtype,
    scalar_isnull as _scalar_isnull,
    series_bool as _series_bool,
    to_datetime as _to_datetime,
    writable as _writable,
)

global_missing_values_reference_list = ["?", "", "-", np.nan]

logger = logging.getLogger()


def numpy_select_columns(X, columns_indices_list):
    """Keep the columns of `X` named by `columns_indices_list`, in list order.

    Parameters
    ----------
    X : numpy.ndarray, sparse matrix or list
        A 2-D array (or sparse matrix), or a plain list taken as one row whose elements are the
        columns.
    columns_indices_list : list of int
        Positions of the columns to keep. It takes effect only when it is a non-empty `list`;
        indices must lie in [0, number of columns - 1] (negative indices are refused, not counted
        from the end).

    Returns
    -------
    selection : numpy.ndarray, sparse matrix or list
        The selected columns: a new array (a new list for a list), or `X` itself, the very object
        passed in, when nothing was selected.
    selected : bool
        True when the columns were selected.

    Notes
    -----
    A one-column input and an out-of-range index are reported as warnings on the module logger.
    """
    if columns_indices_list is None or not isinstance(columns_indices_list, list) or len(columns_indices_list) == 0:
        return X, False

    is_list = isinstance(X, list)
    if is_list:
        ndim = len(X)
        num_cols = len(X)
    else:
        ndim = X.ndim
        num_cols = None if ndim == 1 else X.shape[1]

    if ndim == 1:
        logger.warning("numpy_select_columns(): Input array has only one column. No column selection will occur.")
        return X, False

    for pos, idx in enumerate(columns_indices_list):
        if idx < 0 or not idx < num_cols:
            logger.warning(
                "numpy_select_columns(): train_sample_columns_index_list " + str(pos) + "th index is "
                + str(idx) + ": this is out of dataset column range [0," + str(num_cols) + "-1]"
            )
            logger.warning("No column selection will occur.")
            return X, False

    if is_list:
        return list(np.array(X)[columns_indices_list]), True
    return X[:, columns_indices_list], True


def _series_values(X):
    """A pandas series read by position, as its values (what ``to_numpy()`` gives); anything else as it is."""
    return X.to_numpy() if isinstance(X, pd.Series) else X


def numpy_flatten_column(X, remove_second_dim=True):
    """Return a column held as one-element rows (an (n, 1) array, or an array of 1-element arrays) flat.

    The column is flattened when its first entry is an array of first dimension 1; the result is
    what ``np.concatenate(X).ravel()`` gives, in its dtype and shape.

    Parameters
    ----------
    X : numpy.ndarray, pandas.Series or sequence
        The column. A pandas series is read by position.
    remove_second_dim : bool, default=True
        Reshape a flattened result whose second dimension has length 1 to one dimension.

    Returns
    -------
    column : numpy.ndarray
        A new flat array for a column of one-element rows; any other column (a series included) is
        returned as the very same object.

    Raises
    ------
    IndexError
        If the column is empty.
    """
    first = X.iloc[0] if isinstance(X, pd.Series) else X[0]
    if not (isinstance(first, np.ndarray) and first.shape[0] == 1):
        return X
    if type(X) is np.ndarray and X.ndim > 1:
        # An array of shape (n, 1, ...): its rows laid end to end are its elements in C order, which
        # one flattening copy gives, in the dtype that joining the rows gives.
        Y = np.concatenate((X,), axis=None)
    else:
        # Rows held apart (one-element arrays in a column or a sequence), or rows that an array
        # subclass's own indexing makes: joined as they come.
        Y = np.concatenate(_series_values(X)).ravel()
    if remove_second_dim:
        Y = numpy_remove_second_dim(Y)
    return Y


def _flat_values(X):
    """The column flat as `numpy_flatten_column` gives it; a series it hands back is read by position,
    as its values."""
    return _series_values(numpy_flatten_column(X))


def _first_rows(X, limit):
    """The first `limit` rows of a column, by position (a series keeps its labels), as the debug lines
    show them."""
    positions = list(range(limit))
    return X.iloc[positions] if isinstance(X, pd.Series) else X[positions]


def _whatis_column(X):
    """The column as ``numpy_whatis`` counts it: flat, a series read by position as its values, except
    a series of dates with a time zone, whose values are Timestamps: it stays a series until a count
    needs them as objects."""
    flat = numpy_flatten_column(X)
    if isinstance(flat, pd.Series) and isinstance(flat.dtype, pd.DatetimeTZDtype):
        return flat
    return _series_values(flat)


def numpy_replace_values(X, filling_value, reference_values_list, invert_flag=False):
    """Write `filling_value` wherever a column holds one of the reference values.

    Values match as in `numpy_isin` (equal hashable values, and a null reference value matches every
    null entry). `X` itself is never changed.

    Parameters
    ----------
    X : numpy.ndarray
        A 1-D column or a 2-D array.
    filling_value : object
        The value written in place of the matched entries.
    reference_values_list : list
        One list of values used for every column or, when its first element is a list, one list per
        column.
    invert_flag : bool, default=False
        Replace the values that are *not* listed instead.

    Returns
    -------
    X_new : numpy.ndarray
        `X` itself when there is nothing to replace by (None or an empty list). A 2-D `X` always
        gives a new object array; a 1-D `X` gives a new object array when something was replaced,
        else `X` itself.
    """
    if not reference_values_list:
        return X
    per_column = isinstance(reference_values_list[0], list)
    one_dim = X.ndim == 1
    num_cols = 1 if one_dim else X.shape[1]
    # A 2-D array is copied whole, once, and only its matched entries are written afterwards.
    result = X if one_dim else X.astype(object)
    for j in range(num_cols):
        column = X if one_dim else X[:, j]
        references = reference_values_list[j] if per_column else reference_values_list
        mask = numpy_isin(column, references)
        if invert_flag:
            mask = ~mask
        if not _native.mask_any(mask):
            continue
        if one_dim:
            result = numpy_putmask(column, mask, filling_value)
        else:
            np.putmask(result[:, j], mask, filling_value)
    return result


def numpy_permute_array(X, permutation_indices=None, axis=None):
    """Reorder the columns (`axis` 0, the default) or rows (`axis` 1) of `X` by the sort order of keys.

    The m-th output column is the input column whose key is the m-th smallest; a permutation of
    0..n-1 therefore sends input column k to output position ``permutation_indices[k]``.

    Parameters
    ----------
    X : numpy.ndarray
        2-D array.
    permutation_indices : list or numpy.ndarray, default=None
        The sort keys, one per column (or row). Fewer keys than columns keep only that many leading
        columns. None or no keys give a copy of `X`.
    axis : int, default=None
        0 (also for None) to reorder the columns, 1 to reorder the rows; any other value gives a
        copy of `X`.

    Returns
    -------
    X_new : numpy.ndarray
        Always a new array; `X` is not changed.
    """
    if permutation_indices is None:
        permutation_indices = []
    if axis is None:
        axis = 0
    if len(permutation_indices) == 0:
        return X.copy()
    order = np.argsort(permutation_indices)
    if axis == 0:
        return X[:, order]
    if axis == 1:
        return X[order, :]
    return X.copy()


def _numeric_markers(markers):
    """The markers that can equal a number (numbers and booleans, not texts)."""
    if isinstance(markers, (str, bytes)):
        return []
    return [m for m in markers if isinstance(m, (numbers.Number, np.number, np.bool_))]


def numpy_floatstr2float(X, missing_values_reference_list=None):
    """Turn a column of numbers written as text into float64.

    Each entry is tested first against the markers (``entry in missing_values_reference_list``)
    and becomes NaN when listed. Null entries (None, NaN) become NaN as well. Every other entry goes
    through ``float()``: blanks around the number, exponents, "nan" and "inf" are accepted; an entry
    that ``float()`` refuses becomes NaN and two lines are printed, the conversion error's message
    and "Setting value <entry> to NaN".

    Parameters
    ----------
    X : numpy.ndarray
        A 1-D column or an (n, 1) column.
    missing_values_reference_list : list, default=None
        The missing-value markers; None means no markers.

    Returns
    -------
    Y : numpy.ndarray of float64
        A new array of the length of `X` (an (n, 1) column keeps its shape); `X` is not changed.

    Raises
    ------
    TypeError
        If an entry is of a kind that ``float()`` cannot take at all (a list, say).
    """
    markers = missing_values_reference_list
    X = _series_values(X)
    if X.ndim == 2 and X.shape[1] == 1:
        return numpy_floatstr2float(X[:, 0], markers).reshape(X.shape)
    if X.dtype.kind in "biuf":
        Y = X.astype(float)
        if markers is not None:
            for marker in _numeric_markers(markers):
                Y[X == marker] = np.nan
        return Y
    values = X if X.dtype.kind == "O" else X.astype(object)
    Y, lines = _native.floatstr_to_float(values, pd.isna, markers)
    if lines:
        # one write for all report lines (each entry: the error message, then "Setting value ...")
        print("\n".join(lines))
    return Y


def setValueOrDefault(variable, def_value):
    """`def_value` when `variable` is None, else `variable` itself (falsy values included).

    Parameters
    ----------
    variable : object
        The value given.
    def_value : object
        The value to use in place of None.

    Returns
    -------
    value : object
        `variable` itself, or `def_value` itself when `variable` is None; nothing is copied.
    """
    if variable is None:
        return def_value
    return variable


def numpy_boolean2float(X, missing_values_reference_list=None):
    """A boolean array as a new float64 array (0.0 / 1.0), with NaN where it matches a listed value.

    Parameters
    ----------
    X : numpy.ndarray
        The array to convert.
    missing_values_reference_list : list, default=None
        Values whose entries become NaN, matched as in `numpy_isin`; None means none.

    Returns
    -------
    Y : numpy.ndarray
        A new float64 array for an array of numpy's boolean dtype; any other array is returned as
        the same object.
    """
    if X.dtype == "bool":
        Y = X.astype(float)
        if missing_values_reference_list is not None:
            missing_values_mask = numpy_isin(X, missing_values_reference_list)
            Y[missing_values_mask] = np.nan
        return Y
    return X


def compress_string(s, compress_type="string"):
    """Compress one text: remove its whitespace, or hash it.

    Parameters
    ----------
    s : str
        The text.
    compress_type : str, default="string"
        "string" removes every whitespace character; any other value hashes the text.

    Returns
    -------
    compressed : str or int
        `s` without any whitespace character, or with any `compress_type` other than "string" the
        MD5 digest of its UTF-8 bytes read as an unsigned 128-bit integer.
    """
    if compress_type == "string":
        return "".join(s.split())
    return int(hashlib.md5(s.encode()).hexdigest(), 16)


def compress_str_column(X, misslist, compress_type="string"):
    """Compress the text entries of one column.

    Every entry is judged by its text form (numpy's ``astype(str)`` of it). An entry is missing when
    it is null (None, NaN, NaT) or its text form is ``in misslist``; missing entries are left alone.

    Parameters
    ----------
    X : numpy.ndarray, list or pandas.Series
        1-D column. A list is turned into an array first (the list is never changed); a series that
        can hold text is read by position, as its values.
    misslist : list
        The missing-value markers, compared with the text forms.
    compress_type : str, default="string"
        "string" removes the whitespace of the entries that are not alphanumeric; any other value
        hashes the entries (see `compress_string`).

    Returns
    -------
    Xcol : numpy.ndarray
        - "string" mode: the column itself, changed in place: entries whose text form is not
          alphanumeric are replaced by that text without whitespace, except plain texts that hold
          no whitespace, which stay as they are (the caller's objects). A read-only column is
          copied first and the copy is returned.
        - any other `compress_type`: a new array of the MD5-based integers of the text forms, NaN
          for missing entries; the column is not changed.

        Columns that cannot hold text (numbers, booleans, dates) are returned unchanged, as the same
        object (the array made from a list); a pandas series of them is returned itself.
    """
    Xcol = np.asarray(X) if isinstance(X, list) else X
    if Xcol.dtype.kind not in "OSUVT":
        return Xcol
    # A series is read by position, as its values; a categorical one whose labels are numbers
    # cannot hold text either.
    values = _series_values(Xcol)
    kind = values.dtype.kind
    if kind not in "OSUVT":
        return Xcol
    Xcol = values
    if kind == "O" or (kind == "U" and Xcol.dtype.isnative):
        texts = Xcol
    elif kind == "T":
        texts = Xcol.astype(object)   # keeps the null entries a string array may hold
    else:
        texts = Xcol.astype(str)
    if compress_type == "string":
        Ycol = _writable(Xcol)
        rows, stripped = _native.strip_whitespace_column(texts, pd.isna, misslist)
        if rows.shape[0]:
            Ycol[rows] = stripped
        return Ycol
    hashes, hashed, wide = _native.md5_column(texts, pd.isna, misslist, np.nan)
    if hashed == 0 or not wide:
        # Let numpy choose the dtype as it would for the plain list of values.
        return np.array(hashes.tolist())
    return hashes


def convert_float32(X, force_flag=False):
    """A new float32 copy of a float64 `X` (of any `X` when `force_flag` is true), else `X` itself.

    Parameters
    ----------
    X : numpy.ndarray
        The array to convert.
    force_flag : bool, default=False
        Convert whatever the dtype of `X`.

    Returns
    -------
    Y : numpy.ndarray
        A new float32 array, or `X` itself when it is not float64 and `force_flag` is false.
    """
    if X.dtype == "float64" or force_flag:
        return X.astype("float32")
    return X


# Tag names in the key order of the tag dictionaries; the core's tag codes index this tuple.
_WHATIS_TAGS = ("missing", "char_str", "date_str", "int_str", "float_str", "float_num", "float_int_num",
                "int_num", "boolean", "Unknown")
_TAG_FLOAT_NUM, _TAG_FLOAT_INT_NUM, _TAG_INT_NUM, _TAG_BOOLEAN, _TAG_UNKNOWN = 5, 6, 7, 8, 9


def _known_time_zone_classes():
    """The classes whose ``utcoffset`` reads a zone's offsets without running a caller's code: the
    standard library's fixed offsets and zone database, dateutil's zones (pandas reads with them)
    and pytz's, when it is loaded. A zone counts as known when its type takes ``utcoffset`` from one
    of them."""
    import datetime
    import zoneinfo
    from dateutil import tz as dateutil_tz
    classes = [datetime.timezone, zoneinfo.ZoneInfo, dateutil_tz.tzutc, dateutil_tz.tzoffset, dateutil_tz.tzlocal,
               dateutil_tz.tzfile]
    pytz = _sys.modules.get("pytz")
    if pytz is not None:
        classes += [type(pytz.utc), pytz.tzinfo.StaticTzInfo, pytz.tzinfo.DstTzInfo]
    return tuple(classes)


_value_kinds_made = [None, None]  # the pytz module they were made with, and the kinds


def _value_kinds():
    """What the core's counting knows besides the interpreter's own numbers, texts and dates, with the
    zone classes of the modules loaded now (made again when pytz was loaded since)."""
    pytz = _sys.modules.get("pytz")
    made_with, kinds = _value_kinds_made
    if kinds is None or made_with is not pytz:
        kinds = _native.ValueKinds(
            numpy_floats=(np.float64,),
            numpy_ints=tuple({np.dtype(code).type for code in np.typecodes["AllInteger"]}),
            numpy_bools=(np.bool_,),
            null_objects=(pd.NA, pd.NaT),
            timestamp_type=pd.Timestamp,
            tz_types=_known_time_zone_classes(),
        )
        _value_kinds_made[:] = [pytz, kinds]
    return kinds


class _Values(_NamedTuple):
    """The distinct values of a column's remaining rows, counted."""

    number: int  # how many there are
    tag_distinct: np.ndarray  # how many of them each tag code has (only those the scan reached)
    uniques: object  # the values in ascending order, as numpy's unique gives them; None unless asked
    counts: object  # the rows holding each of them; None unless asked


class _ColumnCount(_NamedTuple):
    """What counting a column's values found, whichever way counted them. Tag codes index
    ``_WHATIS_TAGS``; only the values the ascending scan reached are tagged."""

    found_markers: list  # the listed markers the column holds, in list order
    missing_mask: object  # the rows they mark, as a boolean array; None when no mask was made
    num_missing: int  # rows left out as missing
    tag_rows: object  # rows per tag code (an array or a list): a tag is found when it has rows
    weird_values: list  # the weird text that stopped the scan, or nothing
    running: int  # the running tag code where the scan ended, -1 for none
    found_int_str: bool
    found_float_str: bool
    start_values: list  # the plain texts to report as missing when number texts decide the column
    values: object  # a _Values, or None when the way told the tags apart without counting the values
    #                 (it never does so for texts)


def _typed_scan(XX):
    """The scan's codes and running code for a typed array: every value has the array's scalar type."""
    n = XX.shape[0]
    scalar_type = XX.dtype.type
    codes = np.full(n, _TAG_UNKNOWN, dtype=np.int8)
    running = -1
    if issubclass(scalar_type, float):
        integral = np.isfinite(XX) & (np.floor(XX) == XX)
        codes = np.where(integral, _TAG_FLOAT_INT_NUM, _TAG_FLOAT_NUM).astype(np.int8)
        if n:
            running = _TAG_FLOAT_INT_NUM if integral.all() else _TAG_FLOAT_NUM
    if issubclass(scalar_type, (np.integer, numbers.Integral)):
        codes[:] = _TAG_INT_NUM
        running = _TAG_INT_NUM if n else running
    if "bool" in str(scalar_type) or issubclass(scalar_type, np.bool_):
        codes[:] = _TAG_BOOLEAN
        running = _TAG_BOOLEAN if n else running
    return codes, running


def _sorted_count(XX, counts, found_markers, mask, num_missing):
    """The count of a column whose remaining cells were sorted: `XX` ascending with their row counts,
    scanned in that order."""
    if XX.dtype.kind in "OUT":
        codes, weird_index, running, found_int_str, found_float_str, start_index, later_indices = (
            _native.whatis_scan(XX if XX.dtype.kind == "O" else XX.astype(object),
                                np.integer, numbers.Integral, np.bool_, counts=counts))
        weird_values = [XX[weird_index]] if weird_index >= 0 else []
        start_values = XX[0:start_index].tolist() if start_index >= 0 else []
        start_values.extend(list(XX[later_indices]))
    else:
        codes, running = _typed_scan(XX)
        weird_values, found_int_str, found_float_str, start_values = [], False, False, []
    scanned = codes >= 0  # values past a stop are not tagged
    scanned_codes = codes[scanned].astype(np.intp)
    tag_distinct = np.bincount(scanned_codes, minlength=len(_WHATIS_TAGS))
    tag_rows = np.zeros(len(_WHATIS_TAGS), dtype=np.int64)
    np.add.at(tag_rows, scanned_codes, np.asarray(counts)[scanned])
    return _ColumnCount(found_markers, mask, num_missing, tag_rows, weird_values, running, found_int_str,
                        found_float_str, start_values, _Values(XX.shape[0], tag_distinct, XX, counts))


def _core_count(counted, found_markers, mask, num_missing):
    """The count of a column that the core counted (see ``_native.whatis_count``)."""
    weird = counted["weird_value"]
    values = None
    if counted["distinct"] is not None:
        values = _Values(counted["distinct"], counted["tag_distinct"], counted["uniques"], counted["counts"])
    return _ColumnCount(found_markers, mask, num_missing, counted["tag_rows"], [] if weird is None else [weird],
                        counted["running"], counted["found_int_str"], counted["found_float_str"],
                        counted["start_values"], values)


def _count_values(X, reference_list, stop_at_one_missing_value_flag, detail, debug):
    """The markers `X` holds and its distinct values, counted the one way that suits the column.

    `detail` says how much the count must tell of the values: "tags" (which tags there are and their
    rows), "distinct" (also how many distinct values each tag has) or "sorted" (also the values in
    ascending order with their row counts). A way may tell more than asked.

    An object column of texts, numbers or dates is counted by the core, by hashing: only its distinct
    values are ordered. When the tags alone are asked, the core finds the markers in the same pass,
    without a mask of the missing rows, where it can compare them with the cells (not in a column of
    texts); otherwise the markers' masks are made first (`debug` prints their lines) and the core
    counts the other rows. Any other column, and one the core leaves (a value of another kind, values
    whose order only a sort of every cell decides, a count that would cost more than that sort), has
    its remaining cells sorted, as numpy's unique sorts them.

    A typed column (numbers, booleans, dates) whose tags alone are asked is counted in one pass over
    its buffer (``_typed_count``); a series of dates with a time zone is read as its values
    (Timestamps) only past that point.
    """
    if detail == "tags":
        counted = _typed_count(X, reference_list, stop_at_one_missing_value_flag)
        if counted is not None:
            return counted
    X = _series_values(X)
    object_column = X.dtype == object and X.ndim == 1
    markers = list(reference_list)
    if object_column and markers and detail == "tags":
        counted = _native.whatis_count_markers(X, _value_kinds(), markers,
                                               stop_at_first=bool(stop_at_one_missing_value_flag))
        if counted is not None:
            found = [markers[k] for k in counted["found_markers"]]
            return _core_count(counted, found, None, counted["missing_rows"])

    mask, found = None, []
    if markers:
        mask, _masks, found = numpy_compute_missing_indicator(
            X, reference_list, stop_at_one_missing_value_flag=stop_at_one_missing_value_flag, debug=debug)
    num_missing = 0 if mask is None else int(np.count_nonzero(mask))
    if object_column:
        # Without markers the null cells are left out of the values but stay rows of the column.
        counted = _native.whatis_count(X, _value_kinds(), skip=mask, skip_nulls=mask is None, detail=detail)
        if counted is not None:
            return _core_count(counted, found, mask, num_missing)
    if mask is None:
        XX, counts = get_unique_values(X, [np.nan], return_counts=True)
    else:
        XX, counts = get_unique_values(X[~mask], return_counts=True)
    return _sorted_count(XX, counts, found, mask, num_missing)


class _WhatisDecision(_NamedTuple):
    dtype_str: str  # the tag decided over all the kinds of value found
    dtype_str1: str  # the scan's running tag
    report_start_values: bool  # the start values count as missing under `dtype_str`
    dtypes_cnt: dict  # distinct values per tag, missing rows under "missing"; None when not counted
    dtypes_weighted_cnt: dict  # rows per tag


def _whatis_decision(count, num_rows):
    """The tagging rule of ``numpy_whatis`` over the count of a column of `num_rows` rows."""
    num_non_missing = num_rows - count.num_missing
    dtype_str1 = "missing" if num_non_missing == 0 else "Unknown"
    dtypes_weighted_cnt = dict(zip(_WHATIS_TAGS, map(int, count.tag_rows)))
    dtypes_weighted_cnt["missing"] += count.num_missing
    dtypes_cnt = None
    if count.values is not None:
        dtypes_cnt = dict(zip(_WHATIS_TAGS, map(int, count.values.tag_distinct)))
        dtypes_cnt["missing"] += count.num_missing

    if count.running >= 0:
        dtype_str1 = _WHATIS_TAGS[count.running]
    if count.found_int_str and count.found_float_str:
        dtype_str1 = "float_str"

    # A tag is found when its values have rows; texts are always counted, so the number of plain
    # texts is known wherever the rule reads it.
    found = [tag for tag, n in dtypes_weighted_cnt.items() if n > 0 and tag != "missing"]
    report_start_values = False
    if len(found) == 0:
        dtype_str = "missing" if count.num_missing > 0 else "Unknown"
    elif len(found) == 1:
        dtype_str = found[0]
    else:
        dtype_str = "Unknown"
        if "char_str" in found:
            dtype_str = "char_str"
            if dtypes_cnt["char_str"] == 1 or len(count.weird_values) > 0:
                if "float_str" in found:
                    dtype_str = "float_str"
                    report_start_values = True
                elif "int_str" in found:
                    dtype_str = "int_str"
                    report_start_values = True
        elif "float_str" in found:
            dtype_str = "float_str"
        if "float_num" in found:
            dtype_str = "float_num"
    return _WhatisDecision(dtype_str, dtype_str1, report_start_values, dtypes_cnt, dtypes_weighted_cnt)


_WIDENED_FLOATS = (np.dtype("float32"), np.dtype("float16"))  # counted as their float64 widening


def numpy_whatis(X: np.ndarray, missing_values_reference_list=None, stop_at_one_missing_value_flag=False, debug=False, use_dtype_str1_flag=True, return_stats_flag=False):
    """Give one column a type tag and find the values that stand for missing entries in it.

    The listed markers found in the column are removed first; null entries never take part in the
    tagging. Each distinct value, in ascending order, is then tagged: texts that ``int()`` accepts
    and hold no "." are integer texts, texts that ``float()`` accepts and hold a "." are decimal
    texts, other texts are plain text; floats are integral or not; integers and booleans by their
    types. A text of more than 4300 digits is not an integer text (``int()`` refuses it). In a column
    of numbers, an empty or single non-alphanumeric text met after a number stops the scan and is
    reported as missing. A column whose plain texts (such empty or one-character texts aside) fill
    more rows than its numbers is free text: there such a text is plain text like any other. Plain
    texts that come with number texts are reported as missing when the column is decided to be a
    number-text column.

    Values of no recognised kind (bytes, dates, Decimal, ...) are counted under "Unknown" and are
    not reported as missing, so a column made of them is tagged "Unknown".

    Parameters
    ----------
    X : numpy.ndarray
        The column (1-D, or a column of one-element rows). It is not changed. A pandas series is
        read by position, as its values (``to_numpy()``).
    missing_values_reference_list : list, default=None
        The missing-value markers; None means none.
    stop_at_one_missing_value_flag : bool, default=False
        Stop the marker search at the first marker found.
    debug : bool, default=False
        Print progress lines.
    use_dtype_str1_flag : bool, default=True
        True gives the tag decided over all the kinds of value found; false gives the scan's running
        tag, with the plain texts met before the number texts always reported as missing.
    return_stats_flag : bool, default=False
        Also return the statistics dictionary.

    Returns
    -------
    missing_values : list
        A new list of the values found that stand for missing entries.
    tag : str
        One of "char_str", "int_str", "float_str", "float_num", "float_int_num", "int_num",
        "boolean", "missing", "Unknown".
    stats : dict
        Only with `return_stats_flag`: the distinct values ("unique_values") and their counts, the
        missing mask, the per-tag counts and the column's flags (unique values, constant,
        datetime; the monotonic and contiguous flags are always False).
    """
    if debug:
        row_limit = min(X.shape[0], 50)
        print("numpy_whatis(): Starting. Column: " + str(_first_rows(X, row_limit)) + "\n\n")
        start_time = time.time()

    X = _whatis_column(X)
    reference_list = [] if missing_values_reference_list is None else missing_values_reference_list.copy()
    if X.dtype in _WIDENED_FLOATS:
        X = X.astype(float)

    count = _count_values(X, reference_list, stop_at_one_missing_value_flag,
                          "sorted" if return_stats_flag else "tags", debug)
    num_non_missing = X.shape[0] - count.num_missing
    missing_reference_values_exist_list = count.found_markers
    weird_new_missing_values_list = count.weird_values

    if debug:
        # The marker search prints its lines where it makes the markers' masks. A count that found the
        # markers in its own pass made none: the search runs here for its lines alone. The lines also
        # tell how many distinct values there are, counted apart when the way did not count them (that
        # count makes the masks, so the search prints its lines there). Neither changes the answer.
        values = count.values
        searched = count.missing_mask is not None or not reference_list
        if values is None:
            values = _count_values(X, reference_list, stop_at_one_missing_value_flag, "distinct",
                                   not searched).values
        elif not searched:
            numpy_compute_missing_indicator(X, reference_list,
                                            stop_at_one_missing_value_flag=stop_at_one_missing_value_flag, debug=True)
        n = values.number
        dtype_start_time = time.time()
        print("numpy_whatis():Start finding dtype on" + str(n) + " rows")
    decision = _whatis_decision(count, X.shape[0])
    dtypes_cnt_dict, dtypes_weighted_cnt_dict = decision.dtypes_cnt, decision.dtypes_weighted_cnt
    dtype_str1 = decision.dtype_str1
    if debug:
        print("numpy_whatis():Ending finding dtype on" + str(n) + " rows"
              + "\nelapsed_time: numpy_isin_elapsed_end(s): " + str(time.time() - dtype_start_time))

    if use_dtype_str1_flag:
        tag = decision.dtype_str
        if decision.report_start_values:
            missing_values = (missing_reference_values_exist_list + count.start_values
                              + weird_new_missing_values_list)
        else:
            missing_values = missing_reference_values_exist_list + weird_new_missing_values_list
    else:
        tag = dtype_str1
        missing_values = (missing_reference_values_exist_list + count.start_values
                          + weird_new_missing_values_list)

    if debug:
        check_limit = min(n, 50)
        print("numpy_whatis():Starting checking datetime property  on" + str(check_limit) + " rows")
        datetime_start_time = time.time()
    # The probe has no side effects and its answer is a statistic, so it only runs when statistics
    # are asked for a text column (the values are then in ascending order).
    datetime_column_flag = False
    if return_stats_flag and dtype_str1 == "char_str":
        XX = count.values.uniques
        check_limit = min(count.values.number, 50)
        datetime_column_flag = bool(FCplus.is_column_string_in_datetime_format(XX[list(range(check_limit))]))
    if debug:
        print("numpy_whatis():Ending checking datetime property  on" + str(check_limit) + " rows"
              + "\nelapsed_time(s): " + str(time.time() - datetime_start_time))

    check_limit = min(num_non_missing, 50)
    monotonic_column_flag = False
    contiguous_column_flag = False
    if debug:
        step_start_time = time.time()
        print("numpy_whatis():Starting checking monotonic property  on " + str(check_limit) + " rows")
        print("numpy_whatis():Ending checking monotonic property on " + str(check_limit) + " rows"
              + "\nelapsed_time(s): " + str(time.time() - step_start_time))
        step_start_time = time.time()
        print("numpy_whatis():Starting checking contiguous property  on " + str(check_limit) + " rows")
        print("numpy_whatis():Ending checking contiguous property on " + str(check_limit) + " rows"
              + "\nelapsed_time(s): " + str(time.time() - step_start_time))
        print("numpy_whatis():Ending_\nelapsed_time(s): " + str(time.time() - start_time))

    if not return_stats_flag:
        return missing_values, tag
    cum_missing_mask_arr = count.missing_mask
    if cum_missing_mask_arr is None:
        cum_missing_mask_arr = np.zeros(X.shape, dtype=bool)
    n = count.values.number
    unique_values_column_flag = n == num_non_missing
    constant_column_flag = (n == 1) or num_non_missing == 0
    stats = {
        "dtype_str": tag,
        "missing_values": missing_values,
        "unique_values": count.values.uniques,
        "unique_values_counts": count.values.counts,
        "missing_mask": cum_missing_mask_arr,
        "dtypes_cnt": dtypes_cnt_dict,
        "dtypes_weighted_cnt_dict": dtypes_weighted_cnt_dict,
        "weird_new_missing_values_list": weird_new_missing_values_list,
        "unique_values_column_flag": bool(unique_values_column_flag),
        "constant_column_flag": bool(constant_column_flag),
        "datetime_column_flag": datetime_column_flag,
        "monotonic_column_flag": monotonic_column_flag,
        "contiguous_column_flag": contiguous_column_flag,
    }
    return missing_values, tag, stats


# ---------------------------------------------------------------------------------------------
# Typed columns counted in one pass: when no distinct value is asked for, the tagging of a column of
# numbers, booleans, dates or complex numbers reads its values only through a few counts (null rows,
# finite whole floats, rows equal to each marker), which one pass over the buffer gives.
# ---------------------------------------------------------------------------------------------

class _TypedReading(_NamedTuple):
    column: np.ndarray  # what the pass reads: the values, a complex column's real parts, the int64 counts of dates
    imag: object  # a complex column's imaginary parts, else None
    dates: object  # the dtype of dates or durations, whose conversion to objects decides which counts can
    #                equal a number marker; None for any other column
    key_kind: str  # the dtype kind of the marker keys ("f", "u" or "i")
    tag: int  # the tag code of every value kept; -1 for float64, tagged whole or not


def _typed_reading(X):
    """How the one pass reads the flat column `X`, or None for a column it does not read.

    It reads numpy arrays of booleans, integers, float64, complex numbers (64 and 128 bits), dates and
    durations, and a series of dates with a time zone, from its int64 instants. Every value of such a
    column but a float takes the tag the sorted way gives a value of its type (a duration is a numpy
    integer, a Timestamp no number).
    """
    if isinstance(X, pd.Series):
        if not isinstance(X.dtype, pd.DatetimeTZDtype):
            return None
        return _TypedReading(np.asarray(X.array.asi8), None, X.dtype, "i", _TAG_UNKNOWN)
    if type(X) is not np.ndarray or X.ndim != 1:
        return None
    kind, itemsize = X.dtype.kind, X.dtype.itemsize
    if kind == "f" and itemsize == 8:
        return _TypedReading(X, None, None, "f", -1)
    if kind in "biu" and itemsize <= 8:
        reading = _TypedReading(X, None, None, "u" if kind == "u" else "i", -1)
    elif kind == "c" and itemsize in (8, 16):
        reading = _TypedReading(X.real, X.imag, None, "f", -1)
    elif kind in "Mm":
        # the counts as the machine reads them: a column of the other byte order in a native copy
        native = _native_byte_order(X)
        reading = _TypedReading(native.view(np.int64), None, native.dtype, "i", -1)
    else:
        return None
    return reading._replace(tag=_dtype_tag(X.dtype))


@_lru_cache(maxsize=None)
def _dtype_tag(dtype):
    """The tag code the sorted way gives every value of a typed column of `dtype` (it goes by the
    values' scalar type alone), found once per dtype."""
    return int(_typed_scan(np.zeros(1, dtype=dtype))[0][0])


@_lru_cache(maxsize=None)
def _boxed_counts(dtype):
    """The counts (lo, hi) of a native datetime64/timedelta64 dtype that numpy's conversion to objects
    makes dates, datetimes or timedeltas; it makes every other count an int, which a number can equal.
    (1, 0) when it makes every count an int; None for weeks, multiples of a unit and no unit, whose
    counts are multiplied before the conversion tests its range (a product past 64 bits wraps into it).

    With one unit the conversion keeps a count when its year, or its number of days, lies in a range:
    one run of counts around 0, found here by bisection on numpy's own conversion.
    """
    unit, step = np.datetime_data(dtype)
    if step != 1 or unit in ("W", "generic"):
        return None

    def as_int(count):
        return type(np.array([count], dtype=np.int64).view(dtype).astype(object)[0]) is int

    if as_int(0):
        return (1, 0)

    def edge(inside, outside):  # the last count from `inside` towards `outside` that is kept
        if not as_int(outside):
            return outside
        while abs(outside - inside) > 1:
            middle = (inside + outside) // 2
            if as_int(middle):
                outside = middle
            else:
                inside = middle
        return inside

    return (edge(0, _INT64_MIN + 1), edge(0, _INT64_MAX))


def _read_only_empty(dtype):
    keys = np.empty(0, dtype=dtype)
    keys.flags.writeable = False  # shared by every call
    return keys


# The keys of a column whose markers hold no number, by the kind of its keys.
_NO_KEYS = {kind: _read_only_empty({"f": np.float64, "u": np.uint64}.get(kind, np.int64)) for kind in "fui"}


def _typed_count(X, reference_list, stop_at_one_missing_value_flag):
    """The count of a typed column (see ``_typed_reading``) without its distinct values, in one pass
    over its buffer: the tags of the values kept, the listed markers the column holds and the rows
    they mark, as the sorted way finds them. None for any other column, and where a marker is of a
    kind only the interpreter compares with the values (the sorted way answers those).

    A call costs the pass and a few steps per marker: texts, the usual markers, are passed over
    without building arrays, so that a small column costs no more than its values as objects.
    """
    reading = _typed_reading(X)
    if reading is None:
        return None
    markers = list(reference_list)
    # Per marker: None for a null marker, () for one that equals no value of the column, else the
    # keys of the values equal to it.
    key_groups = []
    keyed = False
    for marker in markers:
        if type(marker) in _TEXT_TYPES or type(marker) in _BYTES_TYPES:  # never null, equal to no value here
            key_groups.append(())
            continue
        try:
            is_null = bool(_scalar_isnull(marker))
        except Exception:  # raised in its turn by the marker search
            return None
        if is_null:
            key_groups.append(None)
            continue
        keys = _number_keys([marker], reading.key_kind)
        if keys is None:
            return None
        key_groups.append(keys if keys.size else ())
        keyed = keyed or keys.size > 0
    keys = _NO_KEYS[reading.key_kind]
    if keyed:
        keys = np.unique(np.concatenate([keys] + [k for k in key_groups if k is not None and len(k)]))
    boxed = None
    if reading.dates is not None:
        # A Timestamp equals no number; numpy's dates and durations may be ints.
        boxed = (_INT64_MIN, _INT64_MAX) if isinstance(reading.dates, pd.DatetimeTZDtype) or not keyed \
            else _boxed_counts(reading.dates)
        if boxed is None:
            return None

    nulls, whole, key_rows = _native.typed_count(reading.column, keys, imag=reading.imag, boxed=boxed)
    found, marked, nulls_marked = [], None, False
    for marker, group in zip(markers, key_groups):
        if group is None:
            if not nulls:
                continue
            nulls_marked = True
        elif not len(group):
            continue
        else:
            positions = np.searchsorted(keys, group)
            if not key_rows[positions].any():
                continue
            if marked is None:
                marked = np.zeros(keys.shape[0], dtype=bool)
            marked[positions] = True
        found.append(marker)
        if stop_at_one_missing_value_flag:
            break

    num_rows = reading.column.shape[0]
    marked_rows = 0 if marked is None else int(key_rows[marked].sum())
    num_missing = marked_rows + (nulls if nulls_marked else 0)
    # Without markers the nulls stay rows but are left out of the values; beside markers the nulls
    # not marked are values (a NaN one that is not whole).
    kept = num_rows - num_missing - (0 if markers else nulls)
    tag_rows = [0] * len(_WHATIS_TAGS)
    if reading.tag >= 0:
        tag_rows[reading.tag] = kept
        running = reading.tag if kept and reading.tag != _TAG_UNKNOWN else -1
    else:
        whole_marked = 0
        if marked is not None:
            whole_keys = np.isfinite(keys) & (np.floor(keys) == keys)
            whole_marked = int(key_rows[marked & whole_keys].sum())
        tag_rows[_TAG_FLOAT_INT_NUM] = int(whole) - whole_marked
        tag_rows[_TAG_FLOAT_NUM] = kept - tag_rows[_TAG_FLOAT_INT_NUM]
        running = _TAG_FLOAT_NUM if tag_rows[_TAG_FLOAT_NUM] else _TAG_FLOAT_INT_NUM if kept else -1
    return _ColumnCount(found, None, num_missing, tag_rows, [], running, False, False, [], None)


def _compress_char_labels(labels, misslist):
    """Remove, in `labels` itself, the whitespace of every label not null, not missing, not alphanumeric."""
    texts = labels if labels.dtype == object else labels.astype(object)
    labels[...] = _native.compress_labels(
        texts.reshape(-1), misslist, lambda label: compress_string(label), _scalar_isnull
    ).reshape(labels.shape)


def numpy_get_categories(X, cat_indices, missing_values_list, categories_list2=None):
    """Append to `categories_list2` the known labels of every column of `X` listed in `cat_indices`.

    The labels of a column are its distinct values without its missing values, as ``numpy_whatis``
    finds them; labels of text columns that are neither missing nor alphanumeric are stored with
    their whitespace removed. `X` is not changed.

    Parameters
    ----------
    X : numpy.ndarray
        A 1-D column or a 2-D array.
    cat_indices : list of int
        Positions of the categorical columns.
    missing_values_list : list
        The missing-value markers handed to ``numpy_whatis``.
    categories_list2 : list, default=None
        The list to extend, changed in place; None starts a new one.

    Returns
    -------
    categories_list2 : list
        The list that received one list of labels per categorical column, in column order:
        `categories_list2` itself, or a new list when it is None.
    """
    if categories_list2 is None:
        categories_list2 = []
    num_cols = 1 if X.ndim == 1 else X.shape[1]
    for j in range(num_cols):
        if j not in cat_indices:
            continue
        column = X if num_cols == 1 else X[:, j]
        misslist, dtype_str, column_stats_dict = numpy_whatis(column, missing_values_list, return_stats_flag=True)
        column_train_labels = column_stats_dict["unique_values"]
        if dtype_str == "char_str":
            _compress_char_labels(column_train_labels, misslist)
        categories_list2.append(column_train_labels.tolist())
    return categories_list2


def numpy_remove_second_dim(X):
    """`X` as a 1-D array when its second dimension has length 1, else `X` itself.

    Parameters
    ----------
    X : numpy.ndarray
        The array.

    Returns
    -------
    Y : numpy.ndarray
        A reshaped array (a view of `X` where numpy can give one), or `X` itself.
    """
    if len(X.shape) > 1 and X.shape[1] == 1:
        return X.reshape(-1)
    return X


def isint(value):
    """True when ``int(value)`` succeeds, False when it raises ``ValueError``; other errors propagate.

    Parameters
    ----------
    value : object
        The value to test.

    Returns
    -------
    bool
    """
    try:
        int(value)
    except ValueError:
        return False
    return True


def numpy_is_column_monotonic_increasing(column):
    """True when the column, read as date-times, never decreases; False when it cannot be read so.

    Parameters
    ----------
    column : array-like
        The column; it is not changed.

    Returns
    -------
    bool
    """
    try:
        return _to_datetime(column).is_monotonic_increasing
    except Exception:
        return False


def numpy_is_column_monotonic_decreasing(column):
    """True when the column, read as date-times, never increases; False when it cannot be read so.

    Parameters
    ----------
    column : array-like
        The column; it is not changed.

    Returns
    -------
    bool
    """
    try:
        return _to_datetime(column).is_monotonic_decreasing
    except Exception:
        return False


def numpy_isintstr(X, missing_values_reference_list=None):
    """True when no entry of `X` outside the marker list converts with ``int()``.

    Parameters
    ----------
    X : array-like
        The column; it is not changed. Every entry is visited.
    missing_values_reference_list : list, default=None
        Entries equal to one of these are skipped; None means none.

    Returns
    -------
    bool

    Raises
    ------
    Exception
        The error of an entry whose conversion fails other than with ``ValueError`` (None, for
        instance, unless it is a marker).
    """
    markers = [] if missing_values_reference_list is None else missing_values_reference_list
    X = _series_values(X)
    if isinstance(X, np.ndarray) and X.dtype == object and X.ndim == 1:
        entries = X
    elif isinstance(X, np.ndarray) and X.dtype.kind in "US" and X.ndim == 1:
        entries = X.astype(object)  # plain texts, which compare and convert as numpy's own text scalars do
    else:
        # the entries as indexing hands them out (numpy scalars for numeric arrays)
        entries = np.fromiter(X, dtype=object, count=len(X))
    return _native.no_int_entries(entries, markers)


# Types whose values the numeric kernels compare without the interpreter: plain and numpy numbers
# (compared by exact value, as hashing and == do), and values that can never equal a number.
_NUMBER_TYPES = frozenset(
    [float, int, bool]
    + [
        t
        for t in set(np.sctypeDict.values())
        if np.dtype(t).kind in "biu" or (np.dtype(t).kind == "f" and np.dtype(t).itemsize <= 8)
    ]
)
_TEXT_TYPES = frozenset([str, np.str_])
_BYTES_TYPES = frozenset([bytes, np.bytes_])
_NONE_TYPES = frozenset([type(None)])
_INT64_MIN, _INT64_MAX, _UINT64_END = -(2**63), 2**63 - 1, 2**64


def _number_keys(members, kind):
    """Exact keys of `members` for a numeric column of dtype kind `kind`.

    None when a member is of a type only the interpreter can compare.
    """
    keys = []
    for m in members:
        t = type(m)
        if t in _TEXT_TYPES or t in _BYTES_TYPES or t in _NONE_TYPES:
            continue
        if t not in _NUMBER_TYPES:
            return None
        if isinstance(m, (float, np.floating)):
            v = float(m)
            if kind == "f":
                if v == v:
                    keys.append(v)
                continue
            if v != v or v in (float("inf"), float("-inf")) or not v.is_integer():
                continue
            keys.append(int(v))
        else:
            v = int(m)
            if kind == "f":
                try:
                    f = float(v)
                except OverflowError:
                    continue
                if f == v:  # exactly representable, so a float element can equal it
                    keys.append(f)
            else:
                keys.append(v)
    if kind == "f":
        return np.array(keys, dtype=np.float64)
    if kind == "u":
        return np.array([v for v in keys if 0 <= v < _UINT64_END], dtype=np.uint64)
    return np.array([v for v in keys if _INT64_MIN <= v <= _INT64_MAX], dtype=np.int64)


def _text_keys(members, kind):
    """Keys of `members` for a fixed-width text column ('U' or 'S').

    None when a member is of a type only the interpreter can compare.
    """
    own, other = (_TEXT_TYPES, _BYTES_TYPES) if kind == "U" else (_BYTES_TYPES, _TEXT_TYPES)
    keys = []
    for m in members:
        t = type(m)
        if t in own:
            keys.append(m)
        elif not (t in other or t in _NUMBER_TYPES or t in _NONE_TYPES):
            return None
    return keys


def _native_route(flat):
    """How the kernels take a 1-D array: "numeric", "text" or "object" (boxed element by element)."""
    dtype = flat.dtype
    if dtype.kind in "biu" and dtype.itemsize <= 8 or dtype.kind == "f" and dtype.itemsize in (2, 4, 8):
        return "numeric"
    if dtype.kind in "US":
        return "text"
    return "object"


def _native_byte_order(values):
    """``values`` itself when its dtype is in the machine's byte order, else a copy that is."""
    if values.dtype.isnative:
        return values
    return values.astype(values.dtype.newbyteorder("="))


def _null_mask(values):
    """pandas' null test (``pandas.isnull``) of every element of `values`: the null test of a whole
    array wherever the column analysis makes one (membership and marker masks, the debug lines).

    pandas reads the 64-bit counts of dates and durations of the other byte order without swapping
    them, so that NaT is missed and some dates are taken for NaT (the year 2098 is NaT byte-swapped);
    such an array is tested in the machine's byte order, as the one-pass count reads it. A new mask
    of the shape of `values` (for what is no array, what ``pandas.isnull`` returns).
    """
    if isinstance(values, np.ndarray) and values.dtype.kind in "Mm":
        values = _native_byte_order(values)
    return pd.isnull(values)


def _key_masks(flat, marker_groups, with_nulls):
    """Masks of a 1-D non-object array against groups of markers, plus its null mask when `with_nulls`.

    An element matches a group when it equals a member of it, with the interpreter's rules. None when
    some marker needs the interpreter, so that the caller boxes the elements instead.
    """
    route = _native_route(flat)
    if route == "object":
        return None
    flat = _native_byte_order(flat)
    if route == "numeric":
        kind = flat.dtype.kind
        if kind == "f" and flat.dtype.itemsize == 2:
            flat = flat.astype(np.float64)
        keys = [_number_keys(group, kind) for group in marker_groups]
        if any(k is None for k in keys):
            return None
        null_mask, masks = _native.membership_numeric_key_masks(flat, keys, with_nulls)
        return null_mask, masks
    keys = [_text_keys(group, flat.dtype.kind) for group in marker_groups]
    if any(k is None for k in keys):
        return None
    masks = _native.membership_text_key_masks(flat, keys)
    return (np.zeros(flat.shape[0], dtype=bool) if with_nulls else None), masks


def _boxed(flat):
    """The elements of a 1-D array as the interpreter sees them when numpy converts it to objects."""
    return flat if flat.dtype == object else flat.astype(object)


def _membership_mask(values, reference_set, with_nulls):
    """``x in set(reference_set)`` for every element of the array `values`, as a mask of the same shape
    (`reference_set` a set or a list of hashable values).

    The elements are taken as numpy's object conversion gives them; the mask is OR-ed with pandas'
    null test when `with_nulls`.
    """
    flat = values.reshape(-1)
    if flat.dtype != object:
        done = _key_masks(flat, [reference_set], with_nulls)
        if done is not None:
            null_mask, (mask,) = done
            if with_nulls:
                mask |= null_mask
            return mask.reshape(values.shape)
        if with_nulls and _native_route(flat) == "object":
            # dates, complex numbers and the like: pandas' null test on the array itself
            mask = _native.membership_object_set_mask(_boxed(flat), reference_set, False, _scalar_isnull,
                                                     kinds=_value_kinds())
            return (_null_mask(flat) | mask).reshape(values.shape)
    mask = _native.membership_object_set_mask(_boxed(flat), reference_set, with_nulls, _scalar_isnull,
                                                 kinds=_value_kinds())
    return mask.reshape(values.shape)


def _marker_mask_results(l_X, markers):
    """For each marker, in order, ("mask", m) or ("error", e), in one pass over the column.

    m is the mask of ``numpy_isin(l_X, [marker])`` and e the error that call would raise.
    """
    values = l_X if isinstance(l_X, np.ndarray) else np.asanyarray(l_X, dtype=object)
    flat = values.reshape(-1)
    # A marker's own failure (its null test, then its hashing) is raised when its turn comes, so an
    # earlier marker's failure, or a search that stops before, is not overtaken by it.
    null_flags, value_markers, set_errors = [], [], {}
    for k, m in enumerate(markers):
        try:
            is_null = bool(_scalar_isnull(m))
        except Exception as error:
            null_flags.append(False)
            set_errors[k] = error
            continue
        null_flags.append(is_null)
        if is_null:
            continue
        try:
            {m}
        except Exception as error:
            set_errors[k] = error
            continue
        value_markers.append(m)
    with_nulls = any(null_flags)

    null_error = None
    done = None if flat.dtype == object else _key_masks(flat, [[m] for m in value_markers], with_nulls)
    if done is not None:
        null_mask, masks = done
        errors = [None] * len(masks)
    elif flat.dtype == object or _native_route(flat) != "object":
        # object columns, and numbers or texts compared with markers only the interpreter can
        # compare: their boxed elements get pandas' null test element by element
        null_mask, null_error, masks, errors = _native.membership_object_marker_masks(
            _boxed(flat), value_markers, with_nulls, _scalar_isnull, kinds=_value_kinds()
        )
    else:
        # dates, complex numbers and the like: pandas' null test on the array itself
        _, _, masks, errors = _native.membership_object_marker_masks(
            _boxed(flat), value_markers, False, _scalar_isnull, kinds=_value_kinds()
        )
        null_mask = np.asarray(_null_mask(flat)) if with_nulls else None
    results = []
    next_value = 0
    null_given = False
    for k in range(len(markers)):
        if null_flags[k]:
            if null_error is not None:
                results.append(("error", null_error))
            else:
                mask = null_mask if not null_given else null_mask.copy()
                null_given = True
                results.append(("mask", mask.reshape(values.shape)))
        elif k in set_errors:
            results.append(("error", set_errors[k]))
        else:
            mask, error = masks[next_value], errors[next_value]
            next_value += 1
            results.append(("error", error) if error is not None else ("mask", mask.reshape(values.shape)))
    return results


def numpy_compute_missing_indicator(X, missing_values_list, stop_at_one_missing_value_flag=False, debug=False):
    """Find which markers of `missing_values_list` occur in `X`.

    A null marker (NaN, None) matches every null entry; other markers match by hash and equality.

    Parameters
    ----------
    X : numpy.ndarray
        The column (1-D, or a column of one-element rows); it is not changed.
    missing_values_list : list
        The markers, tested in order.
    stop_at_one_missing_value_flag : bool, default=False
        End the search at the first marker found.
    debug : bool, default=False
        Print progress lines.

    Returns
    -------
    cum_missing_mask : numpy.ndarray of bool
        The entries that any found marker matches (all false when none is found).
    missing_masks : list of numpy.ndarray
        The mask of each marker found, in marker order (empty when none is found).
    found_markers : list
        The markers found, in marker order.

    Raises
    ------
    IndexError
        If `X` is empty and there is a marker to test.
    """
    missing_masks_list = []
    missing_reference_values_exist_list = []
    if debug:
        row_limit = min(X.shape[0], 50)
        print("numpy_compute_missing_indicator(): Column: " + str(_first_rows(X, row_limit)) + "\n\n")
    markers = list(missing_values_list)
    results = []
    if markers:
        try:
            l_X = _flat_values(X)
        except Exception as error:  # an empty column: the first marker's test is where it fails
            results = [("error", error)]
        else:
            results = _marker_mask_results(l_X, markers)
    for marker, (outcome, payload) in zip(markers, results):
        if debug:
            start_time = time.time()
            print("\n\nnumpy_compute_missing_indicator():Checking for missing_value=" + str(marker))
        if outcome == "error":
            raise payload
        missing_mask = payload
        found = _native.mask_any(missing_mask)
        if found:
            missing_reference_values_exist_list.append(marker)
            missing_masks_list.append(missing_mask)
            if stop_at_one_missing_value_flag:
                break
        if debug:
            print(
                "numpy_compute_missing_indicator():missing_value=" + str(marker) + " found: " + str(found)
                + "\nelapsed_time: numpy_isin_elapsed_end(s): " + str(time.time() - start_time)
            )
    if missing_masks_list:
        cum_missing_mask_arr = missing_masks_list[0]
        if len(missing_masks_list) > 1:
            cum_missing_mask_arr = _native.mask_union(missing_masks_list)
    else:
        cum_missing_mask_arr = np.zeros(np.shape(X)[0], dtype=bool)
        missing_reference_values_exist_list = []
    return cum_missing_mask_arr, missing_masks_list, missing_reference_values_exist_list


def numpy_isin(X, values_reference_list, debug=False):
    """Mask of the entries of `X` that match a value of `values_reference_list`.

    Null values in the list (NaN, None) match every null entry; every other value matches by the
    interpreter's set rules, so 1, 1.0 and True are one value while "1" is another. The list's own
    objects are used as they are: ["?", 0, NaN] matches "?", 0 and the nulls, not "0".

    Parameters
    ----------
    X : numpy.ndarray
        The column, flattened first when it is a column of one-element rows; it is not changed.
    values_reference_list : list
        The values to match.
    debug : bool, default=False
        Print progress lines.

    Returns
    -------
    mask : numpy.ndarray of bool
        A new mask, one entry per entry of the (flattened) column.

    Raises
    ------
    IndexError
        If `X` is empty.
    """
    if debug:
        limit = min(X.shape[0], 50)
        print("Starting numpy_isin(): Starting\n X column: " + str(_first_rows(X, limit)) + "\n")
        start_time = time.time()
    l_X = _flat_values(X)
    markers = list(values_reference_list)
    null_flags = [bool(_scalar_isnull(m)) for m in markers]
    # The listed values are handed to the kernels as a list: numbers, texts and nulls are placed in
    # the core's keyed table there, never hashed by the interpreter (crafted keys cost no more than
    # others); only a list holding values of other kinds becomes the interpreter's set.
    if not any(null_flags):
        result = _members_mask(l_X, markers)
    else:
        value_markers = [m for m, is_null in zip(markers, null_flags) if not is_null]
        if not value_markers:
            result = _null_mask(l_X)
        else:
            if debug:
                print(str(l_X[:limit]))
                print(set(value_markers))
            if isinstance(l_X, np.ndarray):
                result = _membership_mask(l_X, value_markers, True)
            else:
                result = _null_mask(l_X) | _members_mask(l_X, value_markers)
    if debug:
        print("Ending numpy_isin(): Ending, elapsed time (s)" + str(time.time() - start_time))
    return result


def indicator_mask(reference_set: "set", l):
    """Element-wise ``x in reference_set`` over `l`, as a boolean array of the shape of `l`.

    Parameters
    ----------
    reference_set : set or None
        A built-in ``set`` (not a subclass, not a frozenset). None is accepted only for an empty `l`.
    l : array-like
        The values to test; they are not changed.

    Returns
    -------
    mask : numpy.ndarray of bool
        A new array of the shape of `l`.

    Raises
    ------
    TypeError
        If `reference_set` is neither a ``set`` nor None, or is None while `l` has entries.
    """
    if reference_set is not None and type(reference_set) is not set:
        raise TypeError("indicator_mask(): reference_set must be a set, not " + type(reference_set).__name__)
    if reference_set is None:
        values = _as_values(l)
        if values.size:
            raise TypeError("argument of type 'NoneType' is not iterable")
        return np.zeros(values.shape, dtype=bool)
    return _members_mask(l, reference_set)


def _as_values(l):
    """`l` as an array: an array itself, any other sequence as objects."""
    return l if type(l) is np.ndarray else np.asarray(np.asanyarray(l, dtype=object))


def _members_mask(l, members):
    """``x in set(members)`` for every element of `l` (an array, or a sequence taken as objects), as a
    mask of its shape; `members` is a set or a list of hashable values."""
    return _membership_mask(_as_values(l), members, False)


def get_unique_values(y: np.ndarray, exclusion_list=None, return_index=False, return_inverse=False, return_counts=False, fast_str_conversion_flag=True):
    """``numpy.unique`` of `y` without the entries that `exclusion_list` matches (see ``numpy_isin``).

    A column that mixes texts with other values cannot be sorted: it is then converted to texts (with
    a warning on the logger) and its distinct texts are returned.

    Parameters
    ----------
    y : numpy.ndarray
        The column. The caller's array is never changed.
    exclusion_list : list, default=None
        Values to leave out; None or an empty list leaves out nothing.
    return_index, return_inverse, return_counts : bool, default=False
        Passed on to ``numpy.unique``.
    fast_str_conversion_flag : bool, default=True
        The mode of ``numpy_column_float2str`` used for a mixed column.

    Returns
    -------
    result : numpy.ndarray or tuple of numpy.ndarray
        What ``numpy.unique`` returns for the remaining entries: new arrays.

    Raises
    ------
    Exception
        Any other failure of ``numpy.unique``, logged with its traceback (see
        ``QVX_raise_exception``).
    """
    y = _series_values(y)
    y_to_process = y
    if exclusion_list:
        included_mask = ~numpy_isin(y, exclusion_list)
        y_to_process = y[included_mask]
    try:
        return np.unique(y_to_process, return_index, return_inverse, return_counts)
    except Exception as error:
        if _is_text_order_error(error):
            logger.warning(str(error) + ", Converting to string column")
            if y_to_process is y and not fast_str_conversion_flag:
                y_to_process = y.copy()  # the per-entry conversion writes into the column it gets
            y_to_process = numpy_column_float2str(X=y_to_process, fast_conversion_flag=fast_str_conversion_flag)
            return np.unique(y_to_process, return_index, return_inverse, return_counts)
        QVX_raise_exception(exception_obj=error, exception_trace_flag=True)


def isfloat(value):
    """True when ``float(value)`` succeeds, False when it raises ``ValueError``; other errors propagate.

    Parameters
    ----------
    value : object
        The value to test.

    Returns
    -------
    bool
    """
    try:
        float(value)
    except ValueError:
        return False
    return True


def numpy_column_float2str(X, fast_conversion_flag=True):
    """The column as texts.

    Parameters
    ----------
    X : numpy.ndarray
        1-D column.
    fast_conversion_flag : bool, default=True
        True: ``X.astype(str)``. False: convert entry by entry, in place (in a copy for a
        read-only `X`).

    Returns
    -------
    Y : numpy.ndarray
        Fast mode: a new array of numpy's unicode type (2.0 gives '2.0', NaN gives 'nan'); `X` is
        not changed. Per-entry mode: `X` itself, rewritten in place (a read-only `X` is left as it is
        and a rewritten copy is returned): texts stay, null entries become "?", integral floats lose
        their decimals (3.0 gives '3') and every other value becomes its ``str()``.
    """
    if fast_conversion_flag:
        return X.astype(str)
    texts = _native.float2str_texts(_boxed(X), _scalar_isnull)
    Y = _writable(X)
    Y[...] = texts
    return Y


def QVX_raise_exception(error_message=None, exception_type="Exception", exception_obj=None, exception_trace_flag=False, logger_error_flag=True):
    """Log an error message and raise it as the exception type named by `exception_type`.

    Never returns: the record is logged first, then the exception is raised.

    Parameters
    ----------
    error_message : str, default=None
        The message; None means "Exception raised!\\n" (an empty message is kept as it is).
    exception_type : str, default="Exception"
        "FileNotFoundError", "ValueError" or "TypeError" raise that type; any other value (other
        spellings included) raises ``Exception``.
    exception_obj : BaseException, default=None
        A caught exception whose traceback is appended when `exception_trace_flag` is true.
    exception_trace_flag : bool, default=False
        Append the traceback of `exception_obj` and "\\nExiting ..." to the message.
    logger_error_flag : bool, default=True
        Write the message as an ERROR record on the root logger.

    Raises
    ------
    FileNotFoundError, ValueError, TypeError or Exception
        Always, with the message as its text.
    """
    message = "Exception raised!\n" if error_message is None else error_message
    if exception_obj is not None and exception_trace_flag:
        trace_error_message = "".join(
            traceback.format_exception(type(exception_obj), exception_obj, exception_obj.__traceback__)
        )
        message = message + trace_error_message + "\nExiting ..."
    if logger_error_flag:
        logger.error(message)
    if exception_type == "FileNotFoundError":
        raise FileNotFoundError(message)
    if exception_type == "ValueError":
        raise ValueError(message)
    if exception_type == "TypeError":
        raise TypeError(message)
    raise Exception(message)


def numpy_putmask(X, replace_values_mask, filling_value):
    """A new object-dtype copy of `X` with `filling_value` written where the mask is true.

    Parameters
    ----------
    X : numpy.ndarray
        The array; it is not changed.
    replace_values_mask : numpy.ndarray of bool
        Where to write.
    filling_value : object or list
        The value to write; a list is repeated over the masked positions as ``numpy.putmask`` does.

    Returns
    -------
    Y : numpy.ndarray of object
        The new array.
    """
    Y = X.astype(object)
    np.putmask(Y, replace_values_mask, filling_value)
    return Y


class FCplus:

    @staticmethod
    def is_column_datetime(column):
        """Whether the column can be read as date-times (see ``numpy_is_column_datetime``).

        Parameters
        ----------
        column : array-like
            The column; it is not changed.

        Returns
        -------
        bool
        """
        return numpy_is_column_datetime(column)

    @staticmethod
    def is_num_column_categorical(dfc, uni_max=100, uni_ratio=0.1):
        """Whether a numeric column is categorical by the number of its distinct values.

        It is when it has fewer than `uni_max` distinct values making less than `uni_ratio` of its
        length, exactly 2 distinct values, or fewer than 5 distinct values in fewer than 30 entries.

        Parameters
        ----------
        dfc : numpy.ndarray or pandas.Series
            The column; it is not changed.
        uni_max : int, default=100
            Bound on the number of distinct values for the ratio rule.
        uni_ratio : float, default=0.1
            Bound on the ratio of distinct values to entries.

        Returns
        -------
        bool

        Raises
        ------
        Exception
            The error of ``numpy.unique`` (a column it cannot sort), after the column is printed.
        """
        try:
            uni = np.unique(dfc)
        except Exception as e:
            print("exception " + str(e))
            print(type(dfc))
            print(dfc)
            # Whether the column holds null entries: a series answers itself, an array through pandas.
            print(dfc.isnull().any() if hasattr(dfc, "isnull") else _null_mask(dfc).any())
            raise
        num_unique = len(uni)
        r = float(num_unique) / len(dfc)
        if num_unique < uni_max:
            below_ratio = r < uni_ratio
            if below_ratio:
                return below_ratio
        if num_unique == 2:
            return True
        if num_unique < 5 and len(dfc) < 30:
            return True
        return False

    @staticmethod
    def is_column_categorical(y: np.ndarray, missing_values_reference_list=None) -> bool:
        """Whether a column is categorical: the one place where that decision is made.

        Integer-text and plain-text columns are categorical; integer columns and integral float columns
        are when ``is_num_column_categorical`` says so for their non-missing entries; other columns are
        not.

        Parameters
        ----------
        y : numpy.ndarray
            The column; it is not changed.
        missing_values_reference_list : list, default=None
            The missing-value markers; None means the module's ``global_missing_values_reference_list``.

        Returns
        -------
        bool
        """
        flag = False
        l_missing_values_reference_list = setValueOrDefault(missing_values_reference_list, global_missing_values_reference_list)
        misslist, dtype_str = numpy_whatis(y, l_missing_values_reference_list)
        if dtype_str == "int_str" or dtype_str == "char_str":
            flag = True
        if dtype_str == "int_num" or dtype_str == "float_int_num":
            if misslist:
                # Drop the entries that numpy_whatis counted as missing: the listed values, and every
                # null entry (None, NaN of any float object) when a null marker was found.
                y1 = np.asarray(y)[~numpy_isin(y, misslist)]
                flag = FCplus.is_num_column_categorical(y1, uni_max=100, uni_ratio=0.1)
            else:
                flag = FCplus.is_num_column_categorical(y, uni_max=100, uni_ratio=0.1)
        return flag

    @staticmethod
    def find_categorical_columns(X: np.ndarray, missing_values_reference_list=None):
        """Positions of the columns that ``is_column_categorical`` accepts.

        Parameters
        ----------
        X : numpy.ndarray
            A 2-D array, or a 1-D array taken as one column; it is not changed.
        missing_values_reference_list : list, default=None
            The missing-value markers; None means the module's ``global_missing_values_reference_list``.

        Returns
        -------
        columns : list of int
            A new list, ascending; empty when no column qualifies.
        """
        return _columns_passing(X, "is_column_categorical", missing_values_reference_list)

    @staticmethod
    def is_numerical(y: np.ndarray, missing_values_reference_list=None) -> bool:
        """Whether a column is numerical: exactly when ``is_column_categorical`` says it is not.

        Parameters
        ----------
        y : numpy.ndarray
            The column; it is not changed.
        missing_values_reference_list : list, default=None
            The missing-value markers; None means the module's ``global_missing_values_reference_list``.

        Returns
        -------
        bool
        """
        if FCplus.is_column_categorical(y, missing_values_reference_list=missing_values_reference_list):
            return False
        return True

    @staticmethod
    def find_numerical_columns(X: np.ndarray, missing_values_reference_list=None):
        """Positions of the columns that ``is_numerical`` accepts.

        Parameters
        ----------
        X : numpy.ndarray
            A 2-D array, or a 1-D array taken as one column; it is not changed.
        missing_values_reference_list : list, default=None
            The missing-value markers; None means the module's ``global_missing_values_reference_list``.

        Returns
        -------
        columns : list of int
            A new list, ascending; empty when no column qualifies.
        """
        return _columns_passing(X, "is_numerical", missing_values_reference_list)

    @staticmethod
    def is_dataset_for_classification(y: np.ndarray, X: np.ndarray = None, missing_values_reference_list=None) -> bool:
        """Whether the target `y` calls for classification: whether it is categorical.

        Parameters
        ----------
        y : numpy.ndarray
            The target column; it is not changed.
        X : numpy.ndarray, default=None
            Not used.
        missing_values_reference_list : list, default=None
            The missing-value markers; None means the module's ``global_missing_values_reference_list``.

        Returns
        -------
        bool
        """
        return FCplus.is_column_categorical(y, missing_values_reference_list=missing_values_reference_list)

    @staticmethod
    def is_dataset_preprocessed(X: np.ndarray, missing_values_reference_list=None) -> bool:
        """Whether no column has missing values and no column is a string column.

        Each column is judged by ``numpy_whatis``; the string columns are those tagged "char_str",
        "int_str" or "float_str".

        Parameters
        ----------
        X : numpy.ndarray
            A 2-D array, or a 1-D array taken as one column; it is not changed.
        missing_values_reference_list : list, default=None
            The missing-value markers; None means the module's ``global_missing_values_reference_list``.

        Returns
        -------
        bool
            False at the first column that has missing values or is a string column, else True.
        """
        for _, misslist, dtype_str in _column_kinds(X, missing_values_reference_list):
            if misslist or _is_string_kind(dtype_str):
                return False
        return True

    @staticmethod
    def is_dataset_missing(X: np.ndarray, missing_values_reference_list=None) -> bool:
        """Whether no column has missing values.

        The sense is the opposite of ``is_column_missing``: True means that nothing is missing.

        Parameters
        ----------
        X : numpy.ndarray
            A 2-D array, or a 1-D array taken as one column; it is not changed.
        missing_values_reference_list : list, default=None
            The missing-value markers; None means the module's ``global_missing_values_reference_list``.

        Returns
        -------
        bool
            False at the first column in which ``numpy_whatis`` finds missing values, else True.
        """
        for _, misslist, _ in _column_kinds(X, missing_values_reference_list):
            if misslist:
                return False
        return True

    @staticmethod
    def get_dataset_missing_columns(X: np.ndarray, missing_values_reference_list=None):
        """Positions of the columns in which ``numpy_whatis`` finds missing values.

        Parameters
        ----------
        X : numpy.ndarray
            A 2-D array, or a 1-D array taken as one column; it is not changed.
        missing_values_reference_list : list, default=None
            The missing-value markers; None means the module's ``global_missing_values_reference_list``.

        Returns
        -------
        missing_columns : list of int
            A new list, ascending; empty when no column qualifies.
        """
        return [j for j, misslist, _ in _column_kinds(X, missing_values_reference_list) if misslist]

    @staticmethod
    def is_dataset_numeric(X: np.ndarray, missing_values_reference_list=None) -> bool:
        """Whether no column is a string column (tagged "char_str", "int_str" or "float_str").

        Parameters
        ----------
        X : numpy.ndarray
            A 2-D array, or a 1-D array taken as one column; it is not changed.
        missing_values_reference_list : list, default=None
            The missing-value markers; None means the module's ``global_missing_values_reference_list``.

        Returns
        -------
        bool
            False at the first string column, else True.
        """
        for _, _, dtype_str in _column_kinds(X, missing_values_reference_list):
            if _is_string_kind(dtype_str):
                return False
        return True

    @staticmethod
    def get_dataset_non_numeric_columns(X: np.ndarray, missing_values_reference_list=None):
        """Positions of the string columns (tagged "char_str", "int_str" or "float_str").

        Parameters
        ----------
        X : numpy.ndarray
            A 2-D array, or a 1-D array taken as one column; it is not changed.
        missing_values_reference_list : list, default=None
            The missing-value markers; None means the module's ``global_missing_values_reference_list``.

        Returns
        -------
        string_columns : list of int
            A new list, ascending; empty when no column qualifies.
        """
        return [j for j, _, dtype_str in _column_kinds(X, missing_values_reference_list) if _is_string_kind(dtype_str)]

    @staticmethod
    def check_statistics(dfc, mean_value, std_value, min_value, max_value, num_stds, unit_factors_list):
        """Whether every value of a column, in one of several units, lies in a band around a mean.

        Parameters
        ----------
        dfc : pandas.DataFrame or pandas.Series
            The column; its ``values`` are read, not changed.
        mean_value, std_value : float
            Mean and standard deviation of the band.
        min_value, max_value : float
            Bounds that every value must respect.
        num_stds : float
            Half-width of the band, in standard deviations.
        unit_factors_list : list of float
            Factors tried in order; the values are multiplied by the factor before the tests.

        Returns
        -------
        bool
            True for the first factor under which no value lies more than ``num_stds * std_value``
            from `mean_value`, above `max_value` or below `min_value`; False when no factor fits.
        """
        X = dfc.values
        if not isinstance(X, np.ndarray):
            X = np.asarray(X, dtype=object)  # extension arrays: their entries as plain objects
        # Every value, row by row, then column by column within the row.
        flat = np.ravel(X, order="C")
        kind = flat.dtype.kind
        numeric = kind in "biuf"
        if kind in "biu":
            # Booleans and integers are measured as numbers, not in their own type: under numpy 2,
            # uint8(35) - 40 would wrap around. Past 2**53 floats lose integers: Python ints then.
            if flat.size == 0 or (flat.min() >= -(2**53) and flat.max() <= 2**53):
                flat = flat.astype(np.float64)
            else:
                flat = flat.astype(object)
                numeric = False
        elif kind == "f" and flat.dtype.itemsize < 8:
            flat = flat.astype(np.float64)  # float16/float32 values against float bounds, in double
        elif not numeric and flat.dtype != object:
            flat = np.fromiter(flat, dtype=object, count=flat.shape[0])  # entries as indexing yields them
        for k in unit_factors_list:
            limit = num_stds * std_value
            if numeric:
                elt = k * flat
                failed = bool(np.any((abs(elt - mean_value) > limit) | (elt > max_value) | (elt < min_value)))
            else:
                # Entries after the first failing one are never touched, so they cannot raise.
                failed = _native.fcplus_first_out_of_band(flat, k, mean_value, limit, min_value, max_value) >= 0
            if not failed:
                return True
        return False

    @staticmethod
    def is_column_missing(column, missing_values_reference_list=None) -> bool:
        """Whether ``numpy_whatis`` finds at least one missing value in the column.

        Parameters
        ----------
        column : numpy.ndarray
            The column; it is not changed.
        missing_values_reference_list : list, default=None
            The missing-value markers; None means the module's ``global_missing_values_reference_list``.

        Returns
        -------
        bool
        """
        l_missing_values_reference_list = setValueOrDefault(missing_values_reference_list, global_missing_values_reference_list)
        misslist, dtype_str = numpy_whatis(column, l_missing_values_reference_list)
        if misslist:
            return True
        return False

    @staticmethod
    def is_column_sex(dfc):
        """Whether a text column holds exactly two sex labels: male and female, or m and f, in any case.

        Parameters
        ----------
        dfc : pandas.DataFrame
            Frame of the column; its first value must be a text, and its column labelled 0 is the one
            whose distinct values are read. It is not changed.

        Returns
        -------
        bool
        """
        if not isinstance(dfc.values[0, 0], str):
            return False
        values = dfc[0].unique()
        if len(values) != 2:
            return False
        first = values[0].lower()
        second = values[1].lower()
        return ((first == "male" and second == "female") or (second == "male" and first == "female")
                or (first == "m" and second == "f") or (second == "m" and first == "f"))

    @staticmethod
    def is_column_height(dfc):
        """
        Infers whether column represents height based on US statistics
        Men: 69.1 inches mean and 2.9 inches std
        Women: 63.7 inches and 2.7 inches std
        :param dfc:
        :return:
        """
        return _is_human_measure(dfc, _HUMAN_HEIGHT)

    @staticmethod
    def is_column_weight(dfc):
        """
        Infers whether column represents weight based on US statistics
        :param dfc:
        :return:
        """
        return _is_human_measure(dfc, _HUMAN_WEIGHT)

    @staticmethod
    def is_column_age(dfc, missing_values_reference_list=None):
        """Whether a column of integers looks like human ages (mean 40, standard deviation 20, from 0 to 100).

        Parameters
        ----------
        dfc : pandas.DataFrame
            Frame of the column; it is not changed. A text first value answers False, and so does a first
            row of values that ``numpy_whatis`` does not tag "int_num".
        missing_values_reference_list : list, default=None
            The missing-value markers; None means the module's ``global_missing_values_reference_list``.

        Returns
        -------
        bool
            The answer of ``check_statistics`` within 2 standard deviations, in the one unit.
        """
        l_missing_values_reference_list = setValueOrDefault(missing_values_reference_list, global_missing_values_reference_list)
        miss_values, dtype_str = numpy_whatis(dfc.values[0], l_missing_values_reference_list)
        if isinstance(dfc.values[0, 0], str) or dtype_str != "int_num":
            return False
        human_mean_age = 40
        human_std_age = 20
        human_min_age = 0
        human_max_age = 100
        num_deviations = 2
        unit_factors_list = [1]
        return FCplus.check_statistics(dfc, human_mean_age, human_std_age, human_min_age, human_max_age,
                                       num_deviations, unit_factors_list)

    @staticmethod
    def is_column_timestamp(series):
        """Whether the column has a datetime or timedelta dtype.

        Parameters
        ----------
        series : pandas.DataFrame
            Frame of the column (a one-column frame is asked about its column); it is not changed.
            A text first value answers False.

        Returns
        -------
        bool
        """
        if isinstance(series.values[0, 0], str):
            return False
        # pandas' dtype tests answer False for any frame: a one-column frame is asked about its column.
        column = series.iloc[:, 0] if isinstance(series, pd.DataFrame) and series.shape[1] == 1 else series
        return _is_datetime_column_dtype(column) | _is_timedelta_column_dtype(column)

    @staticmethod
    def is_column_positive(dfc) -> bool:
        if isinstance(dfc.values[0, 0], str):
            return False
        return _series_bool(FC.is_positive(dfc))

    @staticmethod
    def is_column_non_negative(dfc):
        if isinstance(dfc.values[0, 0], str):
            return False
        return _series_bool(FC.is_non_negative(dfc))

    @staticmethod
    def is_column_not_all_non_negative(dfc):
        if isinstance(dfc.values[0, 0], str):
            return False
        return FC.is_not_all_non_negative(dfc)

    @staticmethod
    def is_column_lt80pc_unique_int(dfc):
        if isinstance(dfc.values[0, 0], str):
            return False
        return FC.is_lt80pc_unique_int(dfc)

    @staticmethod
    def is_column_constant(dfc):
        return FC.is_constant(dfc)

    @staticmethod
    def is_column_categorical_mult_cats(dfc, missing_values_reference_list=None):
        answer = FCplus.is_column_categorical(dfc, missing_values_reference_list=missing_values_reference_list)
        if not answer:
            return answer
        try:
            num_distinct = len(np.unique(dfc))
        except TypeError:
            # Numbers beside missing markers (texts, None) cannot be sorted: count them by hash and ==.
            num_distinct = len(pd.unique(np.ravel(np.asarray(dfc, dtype=object))))
        return num_distinct > 2

    @staticmethod
    def is_column_not_categorical(dfc, missing_values_reference_list=None):
        if FCplus.is_column_categorical(dfc, missing_values_reference_list=missing_values_reference_list):
            return False
        return True

    @staticmethod
    def is_column_string(column, missing_values_reference_list=None):
        l_missing_values_reference_list = setValueOrDefault(missing_values_reference_list, global_missing_values_reference_list)
        misslist, dtype_str = numpy_whatis(column, l_missing_values_reference_list)
        return dtype_str == "char_str"

    @staticmethod
    def is_column_string_in_datetime_format(column):
        return FC.is_string_in_datetime_format(column)

    @staticmethod
    def is_column_epoch(column):
        return FC.is_epoch(column)

    @staticmethod
    def is_column_longitude(column, name=None):
        return FC.is_longitude(column, name)

    @staticmethod
    def is_column_latitude(column, name=None):
        return FC.is_latitude(column, name)

    @staticmethod
    def is_column_distance(column):
        return FC.is_distance(column)

    @staticmethod
    def getClasses(y: np.ndarray, exclude_missing_class_flag=True, missing_values_reference_list=None):
        l_missing_values_reference_list = setValueOrDefault(missing_values_reference_list, global_missing_values_reference_list)
        misslist, dtype_str = numpy_whatis(y, l_missing_values_reference_list)
        labels = y if isinstance(y, np.ndarray) else np.asarray(y)
        if labels.ndim == 1 and labels.dtype == object:
            # Plain text labels: the distinct labels in first-seen order with their counts, by one
            # hashing pass; the missing values found are then left out label by label.
            found = _native.distinct_texts(labels)
            if found is not None:
                uniques, counts = found
                if misslist and exclude_missing_class_flag:
                    kept = ~numpy_isin(uniques, misslist)
                    uniques, counts = uniques[kept], counts[kept]
                return list(zip(uniques.tolist(), counts.astype(float).tolist()))
        excluding = bool(misslist) and exclude_missing_class_flag
        counted_first = labels.ndim == 1 and labels.dtype.kind not in "biuf"
        if excluding and not counted_first:
            # The entries numpy_whatis counted as missing: the listed values, and every null entry
            # when a null marker was found.
            labels = labels[~numpy_isin(labels, misslist)]
        if labels.ndim == 1 and labels.dtype.kind in "biuf":
            # Typed numbers: one hashing pass gives the classes in first-seen order, equal values
            # together (0.0 with -0.0, every NaN with the others), each keyed by its first entry and
            # kept in the column's own scalar type, as counting the entries one by one would.
            # The hash table reads the machine's byte order only: a byte-swapped column is read in a copy.
            codes, uniques = pd.factorize(_native_byte_order(labels), use_na_sentinel=False)
            counts = np.bincount(codes, minlength=uniques.shape[0])
            return list(zip(uniques, counts.astype(float).tolist()))
        counts = Counter(labels)
        classes = [(label, float(count)) for label, count in counts.items()]
        keys = None
        if excluding and counted_first and classes:
            # Every entry is counted, then the classes of the missing values are left out: an entry
            # and the class that counts it are equal, so testing the classes tests the entries.
            keys = np.fromiter(counts, dtype=object, count=len(counts))
            kept = ~numpy_isin(keys, misslist)
            keys = keys[kept]
            classes = [entry for entry, keep in zip(classes, kept.tolist()) if keep]
        if labels.dtype.kind not in "fcOMm" or len(classes) < 2:
            return classes

        def unequal_to_itself(label):
            try:
                return bool(label != label)
            except Exception:
                return False

        # NaN entries never equal one another, so the counter keeps each apart: they are one class,
        # keyed by the first of them. Only null labels can be NaN, so only they are looked at.
        if keys is None:
            keys = np.fromiter(counts, dtype=object, count=len(counts))
        nan_positions = [i for i in np.flatnonzero(_null_mask(keys)).tolist() if unequal_to_itself(keys[i])]
        if len(nan_positions) < 2:
            return classes
        first = nan_positions[0]
        classes[first] = (classes[first][0], float(sum(classes[i][1] for i in nan_positions)))
        keep = np.ones(len(classes), dtype=bool)
        keep[nan_positions[1:]] = False
        return [entry for entry, kept in zip(classes, keep.tolist()) if kept]


# What several FCplus checks share. They reach FCplus through its module name when they run.

def _columns_passing(X, check_name, missing_values_reference_list):
    """Positions of the columns of ``X`` (a 1-D array is one column) that ``FCplus.<check_name>`` accepts."""
    check = getattr(FCplus, check_name)
    if X.ndim == 1:
        return [0] if check(X.reshape(-1, 1), missing_values_reference_list=missing_values_reference_list) else []
    return [j for j in range(X.shape[1])
            if check(X[:, j], missing_values_reference_list=missing_values_reference_list)]


def _column_kinds(X, missing_values_reference_list):
    """``(position, missing values, type tag)`` of each column of ``X`` by ``numpy_whatis``, one at a time.

    A 1-D array is one column. None stands for the module's missing-value reference list, looked up
    before the first column.
    """
    l_missing_values_reference_list = setValueOrDefault(missing_values_reference_list,
                                                         global_missing_values_reference_list)
    columns = [X] if X.ndim == 1 else (X[:, j] for j in range(X.shape[1]))
    for j, column in enumerate(columns):
        misslist, dtype_str = numpy_whatis(column, l_missing_values_reference_list)
        yield j, misslist, dtype_str


def _is_string_kind(dtype_str):
    """Whether a type tag names a column of texts: character, integer or float strings."""
    return dtype_str == "char_str" or dtype_str == "int_str" or dtype_str == "float_str"


# Human measures: mean, standard deviation, smallest and largest value, and the factors that bring a
# column in another unit to the reference unit (the values are multiplied by the factor).
# Height in inches, or centimetres; weight in pounds, or kilograms.
_HUMAN_HEIGHT = (66.4, 3.9250000000000003, 21.49, 107.08, (1, 1 / 2.54))
_HUMAN_WEIGHT = (177.9, 40.9, 102, 300, (1, 1 / 0.453592))


def _is_human_measure(dfc, measure):
    """Whether the values of ``dfc`` lie within 3 standard deviations of a human measure, in one of its units."""
    if isinstance(dfc.values[0, 0], str):
        return False
    mean_value, std_value, min_value, max_value, unit_factors = measure
    return FCplus.check_statistics(dfc, mean_value, std_value, min_value, max_value, 3, list(unit_factors))


def numpy_is_column_datetime(column):
    """True when the column can be read as date-times, False otherwise.

    Parameters
    ----------
    column : array-like
        The column; it is not changed. An empty column can be read.

    Returns
    -------
    bool
    """
    try:
        _to_datetime(column)
    except Exception:
        return False
    return True


class DatasetS:
    def __init__(self, dataframe):
        self.df = dataframe

    def AddNewColumns(self, fun):
        _datasets.add_log_columns(self, fun)

    @staticmethod
    def GetTargetType(y):
        return _datasets.target_type(FC, y)
