import quorvel_libs.utils.colprobes as FC
import numbers
import random
import time
import traceback
from collections import Counter
import numpy as np
import pandas as pd
import six
import logging
import hashlib

global_missing_values_reference_list = ["?", "", "-", np.nan]

logger = logging.getLogger()


def numpy_select_columns(X, columns_indices_list):
    """Keep the columns of `X` named by `columns_indices_list`, in list order.

    `X` is a 2-D array (or sparse matrix), or a plain list taken as one row whose elements are the
    columns. The index list takes effect only when it is a non-empty `list`; indices must lie in
    [0, number of columns - 1] (negative indices are refused, not counted from the end).

    Returns ``(selection, True)`` when the columns were selected, else ``(X, False)`` with `X` the
    very object passed in. A one-column input and an out-of-range index are reported as warnings on
    the module logger.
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


def numpy_flatten_column(X, remove_second_dim=True):
    """Return a column held as one-element rows (an (n, 1) array, or an array of 1-element arrays) flat.

    Any other column is returned as the very same object. An empty column raises ``IndexError``.
    """
    first = X[0]
    if isinstance(first, np.ndarray) and first.shape[0] == 1:
        Y = np.concatenate(X).ravel()
        if remove_second_dim:
            Y = numpy_remove_second_dim(Y)
        return Y
    return X


def numpy_replace_values(X, filling_value, reference_values_list, invert_flag=False):
    """Write `filling_value` wherever a column holds one of the reference values.

    `reference_values_list` is either one list of values used for every column or, when its first
    element is a list, one list per column. Values match as in `numpy_isin` (equal hashable values,
    and a null reference value matches every null entry). With `invert_flag` true the values that are
    *not* listed are replaced instead.

    Returns `X` itself when there is nothing to replace by (None or an empty list). A 2-D `X` always
    gives a new object array; a 1-D `X` gives a new object array when something was replaced, else
    `X` itself.
    """
    if not reference_values_list:
        return X
    per_column = isinstance(reference_values_list[0], list)
    one_dim = X.ndim == 1
    num_cols = 1 if one_dim else X.shape[1]
    result = X
    if not one_dim:
        result = np.empty((X.shape[0], num_cols), dtype=object)
    for j in range(num_cols):
        column = X if one_dim else X[:, j]
        references = reference_values_list[j] if per_column else reference_values_list
        mask = numpy_isin(column, references)
        if invert_flag:
            mask = ~mask
        if np.any(mask):
            filled = numpy_putmask(column, mask, filling_value)
            if one_dim:
                result = filled
            else:
                result[:, j] = filled
        elif not one_dim:
            result[:, j] = column
    return result


def numpy_permute_array(X, permutation_indices=None, axis=None):
    """Reorder the columns (`axis` 0, the default) or rows (`axis` 1) of `X` by the sort order of keys.

    The m-th output column is the input column whose key is the m-th smallest; a permutation of
    0..n-1 therefore sends input column k to output position ``permutation_indices[k]``. Fewer keys
    than columns keep only that many leading columns. No keys, or any other `axis`, give a copy of
    `X`. The result is always a new array.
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

    Each entry is tested first against the markers (``entry in missing_values_reference_list``;
    None means no markers) and becomes NaN when listed. Null entries (None, NaN) become NaN as well.
    Every other entry goes through ``float()``: blanks around the number, exponents, "nan" and "inf"
    are accepted; an entry that ``float()`` refuses becomes NaN and two lines are printed, the
    conversion error's message and "Setting value <entry> to NaN". Entries of other kinds that
    ``float()`` cannot take at all (a list, say) raise ``TypeError``.

    Returns a new float64 array of the length of `X` (an (n, 1) column keeps its shape).
    """
    markers = missing_values_reference_list
    if X.ndim == 2 and X.shape[1] == 1:
        return numpy_floatstr2float(X[:, 0], markers).reshape(X.shape)
    if X.dtype.kind in "biuf":
        Y = X.astype(float)
        if markers is not None:
            for marker in _numeric_markers(markers):
                Y[X == marker] = np.nan
        return Y
    values = X if X.dtype.kind == "O" else X.astype(object)
    from quorvel_libs import _native

    Y, failures = _native.floatstr_to_float(values, pd.isna(values), markers)
    for message, value in failures:
        print(message)
        print("Setting value " + str(value) + " to NaN")
    return Y


def setValueOrDefault(variable, def_value):
    """`def_value` when `variable` is None, else `variable` itself (falsy values included)."""
    if variable is None:
        return def_value
    return variable


def numpy_boolean2float(X, missing_values_reference_list=None):
    """A boolean array as a new float64 array (0.0 / 1.0), with NaN where it matches a listed value.

    Any array that is not of numpy's boolean dtype is returned as the same object.
    """
    if X.dtype == "bool":
        Y = X.astype(float)
        if missing_values_reference_list is not None:
            missing_values_mask = numpy_isin(X, missing_values_reference_list)
            Y[missing_values_mask] = np.nan
        return Y
    return X


def compress_string(s, compress_type="string"):
    """`s` without any whitespace character, or with any `compress_type` other than "string" the MD5
    digest of its UTF-8 bytes read as an unsigned 128-bit integer."""
    if compress_type == "string":
        return "".join(s.split())
    return int(hashlib.md5(s.encode()).hexdigest(), 16)


def compress_str_column(X, misslist, compress_type="string"):
    """Compress the text entries of one column.

    Every entry is judged by its text form (numpy's ``astype(str)`` of it). An entry is missing when
    it is null (None, NaN, NaT) or its text form is ``in misslist``; missing entries are left alone.

    - "string" mode (default): entries whose text form is not alphanumeric are replaced, in place,
      by that text without whitespace. The column is returned; a read-only column is copied first.
    - any other `compress_type`: a new array of the MD5-based integers of the text forms (see
      `compress_string`), NaN for missing entries.

    A list is turned into an array first (the list is never changed). Columns that cannot hold
    text (numbers, booleans, dates) are returned unchanged.
    """
    from quorvel_libs import _native

    Xcol = np.asarray(X) if isinstance(X, list) else X
    kind = Xcol.dtype.kind
    if kind not in "OSUVT":
        return Xcol
    if kind == "O":
        texts, nulls = Xcol, pd.isna(Xcol)
    elif kind == "U" and Xcol.dtype.isnative:
        texts, nulls = Xcol, None
    else:
        texts = Xcol.astype(str)
        nulls = pd.isna(Xcol.astype(object)) if kind == "T" else None
    if compress_type == "string":
        Ycol = Xcol if Xcol.flags.writeable else Xcol.copy()
        rows, stripped = _native.strip_whitespace_column(texts, nulls, misslist)
        if rows.shape[0]:
            Ycol[rows] = stripped
        return Ycol
    hashes, hashed, wide = _native.md5_column(texts, nulls, misslist, np.nan)
    if hashed == 0 or not wide:
        # Let numpy choose the dtype as it would for the plain list of values.
        return np.array(hashes.tolist())
    return hashes


def convert_float32(X, force_flag=False):
    """A new float32 copy of a float64 `X` (of any `X` when `force_flag` is true), else `X` itself."""
    if X.dtype == "float64" or force_flag:
        return X.astype("float32")
    return X


# Tag names in the key order of the tag dictionaries; the core's tag codes index this tuple.
_WHATIS_TAGS = ("missing", "char_str", "date_str", "int_str", "float_str", "float_num", "float_int_num",
                "int_num", "boolean", "Unknown")
_TAG_FLOAT_NUM, _TAG_FLOAT_INT_NUM, _TAG_INT_NUM, _TAG_BOOLEAN, _TAG_UNKNOWN = 5, 6, 7, 8, 9


def _whatis_scan(XX):
    """Tag the ascending distinct values `XX`.

    Returns (tag codes, index of the weird value that stopped the scan or -1, running tag code or
    -1, int-string seen, float-string seen, index where the start list was taken or -1, indices of
    values appended to the start list later). Values past a stop carry code -1.
    """
    kind = XX.dtype.kind
    if kind in "OUT":
        from quorvel_libs import _native

        values = XX if kind == "O" else XX.astype(object)
        return _native.whatis_scan(values, np.integer, numbers.Integral, np.bool_)
    # Every value of a typed array has the array's scalar type: one decision for all of them.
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
    return codes, -1, running, False, False, -1, np.empty(0, dtype=np.int64)


def _datetime_probe(column):
    """The date-text test of the column checks (falls back on the predicate it wraps)."""
    try:
        return FCplus.is_column_string_in_datetime_format(column)
    except NotImplementedError:
        return FC.is_string_in_datetime_format(column)


def numpy_whatis(X: np.ndarray, missing_values_reference_list=None, stop_at_one_missing_value_flag=False, debug=False, use_dtype_str1_flag=True, return_stats_flag=False):
    """Give one column a type tag and find the values that stand for missing entries in it.

    Returns ``(missing_values, tag)``, or ``(missing_values, tag, stats)`` with `return_stats_flag`.
    The tag is one of "char_str", "int_str", "float_str", "float_num", "float_int_num", "int_num",
    "boolean", "missing", "Unknown".

    The listed markers (`missing_values_reference_list`, None meaning none) found in the column are
    removed first; null entries never take part in the tagging. Each distinct value, in ascending
    order, is then tagged: texts that ``int()`` accepts and hold no "." are integer texts, texts
    that ``float()`` accepts and hold a "." are decimal texts, other texts are plain text; floats
    are integral or not; integers and booleans by their types. A text of more than 4300 digits is
    not an integer text (``int()`` refuses it). An empty or single non-alphanumeric text met after
    a number stops the scan and is reported as missing; plain texts that come with number texts are
    reported as missing when the column is decided to be a number-text column.

    Values of no recognised kind (bytes, dates, Decimal, ...) are counted under "Unknown" and are
    not reported as missing, so a column made of them is tagged "Unknown".
    """
    if debug:
        row_limit = min(X.shape[0], 50)
        print("numpy_whatis(): Starting. Column: " + str(X[list(range(row_limit))]) + "\n\n")
        start_time = time.time()

    X = numpy_flatten_column(X)
    reference_list = [] if missing_values_reference_list is None else missing_values_reference_list.copy()
    dtype_str = "Unknown"
    dtype_str1 = "Unknown"
    if X.dtype == "float32" or X.dtype == "float16":
        X = X.astype(float)

    missing_reference_values_exist_list = []
    cum_missing_mask_arr = None
    if len(reference_list) > 0:
        cum_missing_mask_arr, _missing_masks_list, missing_reference_values_exist_list = numpy_compute_missing_indicator(
            X, reference_list, stop_at_one_missing_value_flag=stop_at_one_missing_value_flag, debug=debug)
        X_non_missing = X[~cum_missing_mask_arr]
        XX, xx_xounts = get_unique_values(X_non_missing, return_counts=True)
    else:
        X_non_missing = X
        XX, xx_xounts = get_unique_values(X, [np.nan], return_counts=True)

    if X_non_missing.shape[0] == 0:
        dtype_str = "missing"
        dtype_str1 = "missing"
    n = XX.shape[0]
    unique_values_column_flag = n == X_non_missing.shape[0]
    constant_column_flag = (n == 1) or (dtype_str1 == "missing")

    if debug:
        dtype_start_time = time.time()
        print("numpy_whatis():Start finding dtype on" + str(n) + " rows")

    codes, weird_index, running, found_int_str_flag, found_float_str_flag, start_index, later_indices = _whatis_scan(XX)

    scanned = codes >= 0
    scanned_codes = codes[scanned].astype(np.intp)
    tag_counts = np.bincount(scanned_codes, minlength=len(_WHATIS_TAGS))
    tag_rows = np.zeros(len(_WHATIS_TAGS), dtype=np.int64)
    np.add.at(tag_rows, scanned_codes, np.asarray(xx_xounts)[scanned])
    num_missing_rows = X.shape[0] - X_non_missing.shape[0]
    dtypes_cnt_dict = {tag: int(tag_counts[k]) for k, tag in enumerate(_WHATIS_TAGS)}
    dtypes_weighted_cnt_dict = {tag: int(tag_rows[k]) for k, tag in enumerate(_WHATIS_TAGS)}
    dtypes_cnt_dict["missing"] += num_missing_rows
    dtypes_weighted_cnt_dict["missing"] += num_missing_rows

    weird_new_missing_values_list = [XX[weird_index]] if weird_index >= 0 else []
    start_missing_string_values_list = XX[0:start_index].tolist() if start_index >= 0 else []
    start_missing_string_values_list.extend(list(XX[later_indices]))

    if debug:
        print("numpy_whatis():Ending finding dtype on" + str(n) + " rows"
              + "\nelapsed_time: numpy_isin_elapsed_end(s): " + str(time.time() - dtype_start_time))

    if running >= 0:
        dtype_str1 = _WHATIS_TAGS[running]
    if found_int_str_flag and found_float_str_flag:
        dtype_str1 = "float_str"

    dtypes_found_list = [tag for tag, count in dtypes_cnt_dict.items() if count > 0 and tag != "missing"]
    start_missing_string_values_list_flag = False
    if len(dtypes_found_list) == 0:
        dtype_str = "missing" if dtypes_cnt_dict["missing"] > 0 else "Unknown"
    elif len(dtypes_found_list) == 1:
        dtype_str = dtypes_found_list[0]
    else:
        if "char_str" in dtypes_found_list:
            dtype_str = "char_str"
            if dtypes_cnt_dict["char_str"] == 1 or len(weird_new_missing_values_list) > 0:
                if "float_str" in dtypes_found_list:
                    dtype_str = "float_str"
                    start_missing_string_values_list_flag = True
                elif "int_str" in dtypes_found_list:
                    dtype_str = "int_str"
                    start_missing_string_values_list_flag = True
        elif "float_str" in dtypes_found_list:
            dtype_str = "float_str"
        if "float_num" in dtypes_found_list:
            dtype_str = "float_num"

    if use_dtype_str1_flag:
        tag = dtype_str
        if start_missing_string_values_list_flag:
            missing_values = (missing_reference_values_exist_list + start_missing_string_values_list
                              + weird_new_missing_values_list)
        else:
            missing_values = missing_reference_values_exist_list + weird_new_missing_values_list
    else:
        tag = dtype_str1
        missing_values = (missing_reference_values_exist_list + start_missing_string_values_list
                          + weird_new_missing_values_list)

    check_limit = min(n, 50)
    if debug:
        print("numpy_whatis():Starting checking datetime property  on" + str(check_limit) + " rows")
        datetime_start_time = time.time()
    # The probe has no side effects, so it only runs for text columns, where its answer counts.
    datetime_column_flag = dtype_str1 == "char_str" and bool(_datetime_probe(XX[list(range(check_limit))]))
    if debug:
        print("numpy_whatis():Ending checking datetime property  on" + str(check_limit) + " rows"
              + "\nelapsed_time(s): " + str(time.time() - datetime_start_time))

    check_limit = min(X_non_missing.shape[0], 50)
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
    if cum_missing_mask_arr is None:
        cum_missing_mask_arr = np.zeros(X.shape, dtype=bool)
    stats = {
        "dtype_str": tag,
        "missing_values": missing_values,
        "unique_values": XX,
        "unique_values_counts": xx_xounts,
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


def numpy_get_categories(X, cat_indices, missing_values_list, categories_list2=None):
    raise NotImplementedError("numpy_get_categories")


def numpy_remove_second_dim(X):
    raise NotImplementedError("numpy_remove_second_dim")


def isint(value):
    raise NotImplementedError("isint")


def numpy_is_column_monotonic_increasing(column):
    raise NotImplementedError("numpy_is_column_monotonic_increasing")


def numpy_is_column_monotonic_decreasing(column):
    raise NotImplementedError("numpy_is_column_monotonic_decreasing")


def numpy_isintstr(X, missing_values_reference_list=None):
    raise NotImplementedError("numpy_isintstr")


def numpy_compute_missing_indicator(X, missing_values_list, stop_at_one_missing_value_flag=False, debug=False):
    raise NotImplementedError("numpy_compute_missing_indicator")


def numpy_isin(X, values_reference_list, debug=False):
    raise NotImplementedError("numpy_isin")


def indicator_mask(reference_set: "set", l):
    raise NotImplementedError("indicator_mask")


def get_unique_values(y: np.ndarray, exclusion_list=None, return_index=False, return_inverse=False, return_counts=False, fast_str_conversion_flag=True):
    raise NotImplementedError("get_unique_values")


def isfloat(value):
    raise NotImplementedError("isfloat")


def numpy_column_float2str(X, fast_conversion_flag=True):
    raise NotImplementedError("numpy_column_float2str")


def QVX_raise_exception(error_message=None, exception_type="Exception", exception_obj=None, exception_trace_flag=False, logger_error_flag=True):
    raise NotImplementedError("QVX_raise_exception")


def numpy_putmask(X, replace_values_mask, filling_value):
    raise NotImplementedError("numpy_putmask")


class FCplus:

    @staticmethod
    def is_column_datetime(column):
        raise NotImplementedError("is_column_datetime")

    @staticmethod
    def is_num_column_categorical(dfc, uni_max=100, uni_ratio=0.1):
        raise NotImplementedError("is_num_column_categorical")

    @staticmethod
    def is_column_categorical(y: np.ndarray, missing_values_reference_list=None) -> bool:
        raise NotImplementedError("is_column_categorical")

    @staticmethod
    def find_categorical_columns(X: np.ndarray, missing_values_reference_list=None):
        raise NotImplementedError("find_categorical_columns")

    @staticmethod
    def is_numerical(y: np.ndarray, missing_values_reference_list=None) -> bool:
        raise NotImplementedError("is_numerical")

    @staticmethod
    def find_numerical_columns(X: np.ndarray, missing_values_reference_list=None):
        raise NotImplementedError("find_numerical_columns")

    @staticmethod
    def is_dataset_for_classification(y: np.ndarray, X: np.ndarray = None, missing_values_reference_list=None) -> bool:
        raise NotImplementedError("is_dataset_for_classification")

    @staticmethod
    def is_dataset_preprocessed(X: np.ndarray, missing_values_reference_list=None) -> bool:
        raise NotImplementedError("is_dataset_preprocessed")

    @staticmethod
    def is_dataset_missing(X: np.ndarray, missing_values_reference_list=None) -> bool:
        raise NotImplementedError("is_dataset_missing")

    @staticmethod
    def get_dataset_missing_columns(X: np.ndarray, missing_values_reference_list=None):
        raise NotImplementedError("get_dataset_missing_columns")

    @staticmethod
    def is_dataset_numeric(X: np.ndarray, missing_values_reference_list=None) -> bool:
        raise NotImplementedError("is_dataset_numeric")

    @staticmethod
    def get_dataset_non_numeric_columns(X: np.ndarray, missing_values_reference_list=None):
        raise NotImplementedError("get_dataset_non_numeric_columns")

    @staticmethod
    def check_statistics(dfc, mean_value, std_value, min_value, max_value, num_stds, unit_factors_list):
        raise NotImplementedError("check_statistics")

    @staticmethod
    def is_column_missing(column, missing_values_reference_list=None) -> bool:
        raise NotImplementedError("is_column_missing")

    @staticmethod
    def is_column_sex(dfc):
        raise NotImplementedError("is_column_sex")

    @staticmethod
    def is_column_height(dfc):
        raise NotImplementedError("is_column_height")

    @staticmethod
    def is_column_weight(dfc):
        raise NotImplementedError("is_column_weight")

    @staticmethod
    def is_column_age(dfc, missing_values_reference_list=None):
        raise NotImplementedError("is_column_age")

    @staticmethod
    def is_column_timestamp(series):
        raise NotImplementedError("is_column_timestamp")

    @staticmethod
    def is_column_positive(dfc) -> bool:
        raise NotImplementedError("is_column_positive")

    @staticmethod
    def is_column_non_negative(dfc):
        raise NotImplementedError("is_column_non_negative")

    @staticmethod
    def is_column_not_all_non_negative(dfc):
        raise NotImplementedError("is_column_not_all_non_negative")

    @staticmethod
    def is_column_lt80pc_unique_int(dfc):
        raise NotImplementedError("is_column_lt80pc_unique_int")

    @staticmethod
    def is_column_constant(dfc):
        raise NotImplementedError("is_column_constant")

    @staticmethod
    def is_column_categorical_mult_cats(dfc, missing_values_reference_list=None):
        raise NotImplementedError("is_column_categorical_mult_cats")

    @staticmethod
    def is_column_not_categorical(dfc, missing_values_reference_list=None):
        raise NotImplementedError("is_column_not_categorical")

    @staticmethod
    def is_column_string(column, missing_values_reference_list=None):
        raise NotImplementedError("is_column_string")

    @staticmethod
    def is_column_string_in_datetime_format(column):
        raise NotImplementedError("is_column_string_in_datetime_format")

    @staticmethod
    def is_column_epoch(column):
        raise NotImplementedError("is_column_epoch")

    @staticmethod
    def is_column_longitude(column, name=None):
        raise NotImplementedError("is_column_longitude")

    @staticmethod
    def is_column_latitude(column, name=None):
        raise NotImplementedError("is_column_latitude")

    @staticmethod
    def is_column_distance(column):
        raise NotImplementedError("is_column_distance")

    @staticmethod
    def getClasses(y: np.ndarray, exclude_missing_class_flag=True, missing_values_reference_list=None):
        raise NotImplementedError("getClasses")


def numpy_is_column_datetime(column):
    raise NotImplementedError("numpy_is_column_datetime")


class DatasetS:
    def __init__(self, dataframe):
        raise NotImplementedError("DatasetS")
