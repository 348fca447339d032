"""Dtype-name lists and small helpers for pandas series and frames."""
import numpy as np
import random


def _truth(flags):
    # A series gives one flag; a frame gives one flag per column, of which any one counts.
    return bool(np.asarray(flags).any())


class DataUtils(object):
    @staticmethod
    def NumericDataTypes():
        return ["intc", "intp", "int_", "uint8", "uint16", "uint32", "uint64", "int8", "int16", "int32",
                "int64", "short", "long", "longlong", "float16", "float32", "float64"]

    @staticmethod
    def IntDataTypes():
        return ["intc", "intp", "int_", "uint8", "uint16", "uint32", "uint64", "int8", "int16", "int32",
                "int64", "short", "long", "longlong"]

    @staticmethod
    def FloatDataTypes():
        return ["float16", "float32", "float64"]

    @staticmethod
    def get_basic_types(cat, /):
        if cat == "numeric":
            return DataUtils.NumericDataTypes()
        elif cat == "float":
            return DataUtils.FloatDataTypes()
        elif cat == "int" or cat == "integer":
            return DataUtils.IntDataTypes()
        return [cat]

    @staticmethod
    def replace_nan_and_inf(col, /):
        """
        Replace nan and inf frmo pandas DataFrame or Series.
            :param col: pandas DataFrame or Series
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
        while proposed_name in existing_name_list:
            proposed_name = proposed_name + "-" + str(random.randint(0, 9))
        return proposed_name
