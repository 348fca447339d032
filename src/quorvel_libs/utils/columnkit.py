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
    raise NotImplementedError("numpy_flatten_column")


def numpy_replace_values(X, filling_value, reference_values_list, invert_flag=False):
    raise NotImplementedError("numpy_replace_values")


def numpy_permute_array(X, permutation_indices=None, axis=None):
    raise NotImplementedError("numpy_permute_array")


def numpy_floatstr2float(X, missing_values_reference_list=None):
    raise NotImplementedError("numpy_floatstr2float")


def setValueOrDefault(variable, def_value):
    raise NotImplementedError("setValueOrDefault")


def numpy_boolean2float(X, missing_values_reference_list=None):
    raise NotImplementedError("numpy_boolean2float")


def compress_string(s, compress_type="string"):
    raise NotImplementedError("compress_string")


def compress_str_column(X, misslist, compress_type="string"):
    raise NotImplementedError("compress_str_column")


def convert_float32(X, force_flag=False):
    raise NotImplementedError("convert_float32")


def numpy_whatis(X: np.ndarray, missing_values_reference_list=None, stop_at_one_missing_value_flag=False, debug=False, use_dtype_str1_flag=True, return_stats_flag=False):
    raise NotImplementedError("numpy_whatis")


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
