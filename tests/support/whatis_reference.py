"""Column type inference written out in plain Python: the reference the tests compare with."""
import numbers

import numpy as np

from quorvel_libs.utils import columnkit as ck


def reference_scan(XX, counts, found_markers, num_missing, use_dtype_str1_flag, with_rows=False):
    """The tagging of the distinct values and the column decision, written out in plain Python.

    Returns (missing values, tag, distinct values per tag), and with `with_rows` also the rows per tag.
    """
    def isint(v):
        try:
            int(v)
            return True
        except ValueError:
            return False

    def isfloat(v):
        try:
            float(v)
            return True
        except ValueError:
            return False

    tags = list(ck._WHATIS_TAGS)
    cnt = dict.fromkeys(tags, 0)
    cnt["missing"] = num_missing
    rows = dict(cnt)
    weird, start = [], []
    nonmissing = int_str = float_str = string = False
    dtype_str1 = "missing" if len(XX) == 0 and num_missing else "Unknown"
    for i in range(len(XX)):
        elt = XX[i]
        if isinstance(elt, str):
            if nonmissing and (elt == "" or (len(elt) == 1 and not elt.isalnum())):
                weird.append(elt)
                break
            found = "char_str"
            if isint(elt) and "." not in elt:
                found = "int_str"
                if not int_str and string and not float_str:
                    start = XX[0:i].tolist()
                nonmissing = int_str = True
            if isfloat(elt) and "." in elt:
                found = "float_str"
                if not int_str and string and not float_str:
                    start = XX[0:i].tolist()
                nonmissing = float_str = True
            if found == "char_str":
                string = True
                if (int_str or float_str) and elt not in start:
                    start.append(elt)
            dtype_str1 = found
        else:
            found = "Unknown"
            if isinstance(elt, float):
                if elt.is_integer():
                    found = "float_int_num"
                    dtype_str1 = "float_num" if dtype_str1 == "float_num" else "float_int_num"
                else:
                    found = dtype_str1 = "float_num"
                nonmissing = True
            if isinstance(elt, np.integer) or isinstance(elt, numbers.Integral):
                found = dtype_str1 = "int_num"
                nonmissing = True
            if "bool" in str(type(elt)) or isinstance(elt, np.bool_):
                found = dtype_str1 = "boolean"
                nonmissing = True
        cnt[found] += 1
        rows[found] += int(counts[i])
    if int_str and float_str:
        dtype_str1 = "float_str"
    keys = [k for k in tags if cnt[k] > 0 and k != "missing"]
    flag = False
    if not keys:
        dtype_str = "missing" if cnt["missing"] > 0 else "Unknown"
    elif len(keys) == 1:
        dtype_str = keys[0]
    else:
        dtype_str = "Unknown"
        if "char_str" in keys:
            dtype_str = "char_str"
            if cnt["char_str"] == 1 or weird:
                if "float_str" in keys:
                    dtype_str, flag = "float_str", True
                elif "int_str" in keys:
                    dtype_str, flag = "int_str", True
        elif "float_str" in keys:
            dtype_str = "float_str"
        if "float_num" in keys:
            dtype_str = "float_num"
    if use_dtype_str1_flag:
        result = found_markers + (start if flag else []) + weird, dtype_str, cnt
    else:
        result = found_markers + start + weird, dtype_str1, cnt
    return result + (rows,) if with_rows else result
