"""Dtype-name lists and small helpers for pandas series and frames."""
import numpy as np
import random

from quorvel_libs.utils import _dtypenames


def _truth(flags):
    # A series gives one flag; a frame gives one flag per column, of which any one counts.
    return bool(np.asarray(flags).any())


class DataUtils(object):
    """Dtype-name lists and helpers for pandas series and frames, as static methods.

    The lists name the numpy dtypes counted as numeric, integer and floating-point. Tested against
    the text of a dtype (``str(dtype) in ...``), only the eleven sized names (such as "int8", "uint64"
    and "float32") can match; tested against a dtype object, an alias such as "intc" or
    "long" matches the sized type it stands for on the platform. Booleans, objects, texts, dates,
    complex numbers and pandas extension dtypes are never numeric.
    """

    @staticmethod
    def NumericDataTypes():
        """Names of the dtypes counted as numeric.

        Returns
        -------
        list of str
            A new list on every call, so a caller may change it: the 14 names of `IntDataTypes`
            followed by the 3 of `FloatDataTypes`.
        """
        return _dtypenames.numeric_names()

    @staticmethod
    def IntDataTypes():
        """Names of the dtypes counted as integers.

        Returns
        -------
        list of str
            A new list on every call: "intc", "intp", "int_", the eight sized unsigned and signed
            types, "short", "long" and "longlong".
        """
        return _dtypenames.int_names()

    @staticmethod
    def FloatDataTypes():
        """Names of the dtypes counted as floating-point.

        Returns
        -------
        list of str
            A new list on every call: "float16", "float32" and "float64".
        """
        return _dtypenames.float_names()

    @staticmethod
    def get_basic_types(cat, /):
        """Expand a datatype word into dtype names.

        Parameters
        ----------
        cat : str
            Positional only. "numeric", "float", "int" or "integer", compared by equality (case
            matters); any other value, such as a literal dtype name like "int64", stands for itself.

        Returns
        -------
        list
            A new list: `NumericDataTypes()`, `FloatDataTypes()` or `IntDataTypes()` for the four
            words, else a list holding `cat` itself.
        """
        return _dtypenames.expand_word(cat, DataUtils)

    @staticmethod
    def replace_nan_and_inf(col, /):
        """Replace nan and inf frmo pandas DataFrame or Series.

        NaN, infinity and minus infinity become 0 (0.0 in a float column). The input is never
        changed.

        Parameters
        ----------
        col : pandas.Series or pandas.DataFrame
            Positional only. Numbers; a frame is cleaned when any of its columns needs it.

        Returns
        -------
        pandas.Series or pandas.DataFrame
            A new object with the values replaced, or `col` itself when it holds neither NaN nor an
            infinity.

        Raises
        ------
        TypeError
            When `col` holds values that ``numpy.isnan`` cannot test, such as texts.
        """
        if _truth(np.isnan(col).any()):
            col = col.replace(np.nan, 0)
            col = col.replace(np.inf, 0)
            col = col.replace(-np.inf, 0)
            return col
        if _truth(np.isinf(col).any()):
            col = col.replace(np.inf, 0)
            col = col.replace(-np.inf, 0)
            return col
        return col

    @staticmethod
    def all_feats_numeric(df, /):
        """Whether every column of a frame has a numeric dtype.

        Each column's dtype object is tested against `NumericDataTypes()`, so the sized integer and
        float types pass, and booleans, objects, texts, dates, categories and nullable integers do
        not.

        Parameters
        ----------
        df : pandas.DataFrame
            Positional only.

        Returns
        -------
        bool
            False at the first column that is not numeric (later columns are not looked at); True
            when every column is numeric, or when there are none.

        Raises
        ------
        Exception
            Whatever looking up a column or its dtype raises (``AttributeError`` for a label that
            two columns share) propagates, after the frame's column index and the looked-up column
            are printed.
        """
        for col in df.columns:
            try:
                if df[col].dtype not in DataUtils.NumericDataTypes():
                    return False
            except Exception:
                print(df.columns)
                print(df[col])
                raise
        return True

    @staticmethod
    def get_unique_column_name(proposed_name, existing_name_list):
        """A column name that is not yet taken.

        While the name is in `existing_name_list`, "-" and a random digit from the process-wide
        ``random`` generator are appended, so suffixes accumulate ("x", "x-4", "x-4-7"). Seed
        ``random`` for repeatable names.

        Parameters
        ----------
        proposed_name : str
            The name wanted.
        existing_name_list : container
            The names taken; anything that supports ``in``.

        Returns
        -------
        str
            `proposed_name` itself when it is free, else the new name.
        """
        return _dtypenames.unique_name(proposed_name, existing_name_list, random)
