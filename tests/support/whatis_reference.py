"""Column type inference written out in plain Python: the reference the tests compare with.

The sorted way is the reference of every faster way: the markers found, numpy's ``unique`` over the
remaining cells (the nulls left out when no marker list is given), and the tagging scan.
"""
import datetime
import math
import numbers

import numpy as np
import pytest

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

    def weird_shaped(v):
        return isinstance(v, str) and (v == "" or (len(v) == 1 and not v.isalnum()))

    def value_tag(v):
        """The tag of a value on its own: "char_str" for a text that is no number, "Unknown" for a
        value of no known kind."""
        if isinstance(v, str):
            if isint(v) and "." not in v:
                return "int_str"
            return "float_str" if isfloat(v) and "." in v else "char_str"
        if "bool" in str(type(v)) or isinstance(v, np.bool_):
            return "boolean"
        if isinstance(v, np.integer) or isinstance(v, numbers.Integral):
            return "int_num"
        return "float_num" if isinstance(v, float) else "Unknown"

    # A weird value stands for a missing entry only in a column of numbers: where the texts that are
    # no number, weird-shaped ones aside, fill no more rows than the numbers, over every distinct value.
    text_rows = number_rows = 0
    for v, c in zip(XX, counts):
        tag = value_tag(v)
        if tag == "char_str" and not weird_shaped(v):
            text_rows += int(c)
        elif tag != "char_str" and tag != "Unknown":
            number_rows += int(c)
    weird_marks_missing = text_rows <= number_rows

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
            if nonmissing and weird_shaped(elt) and weird_marks_missing:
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


def sorted_whatis(column, reference, use_dtype_str1_flag=True, stop=False):
    """numpy_whatis as the sorting of every remaining cell answers it; an error is returned, not raised."""
    try:
        if reference:
            mask, _, found = ck.numpy_compute_missing_indicator(column, reference,
                                                                stop_at_one_missing_value_flag=stop)
            XX, counts = ck.get_unique_values(column[~mask], return_counts=True)
        else:
            mask, found = np.zeros(column.shape, dtype=bool), []
            XX, counts = ck.get_unique_values(column, [np.nan], return_counts=True)
    except Exception as error:
        return error
    non_missing = column.shape[0] - int(mask.sum())
    missing, tag, cnt, rows = reference_scan(XX, counts, list(found), int(mask.sum()), use_dtype_str1_flag,
                                             with_rows=True)
    return {"missing": missing, "tag": tag, "unique_values": XX, "counts": counts, "cnt": cnt, "rows": rows,
            "mask": mask, "unique_flag": XX.shape[0] == non_missing,
            "constant_flag": XX.shape[0] == 1 or non_missing == 0}


def typed(values):
    """Values with their exact types, the signs of float zeros and the way dates print (their zone and
    fold), NaN made comparable: what two answers must share."""
    def detail(v):
        if isinstance(v, float):
            return math.copysign(1.0, v)
        if isinstance(v, datetime.datetime):   # its zone and fold (a Timestamp past year 9999 has no repr)
            return repr(v.tzinfo), v.fold
        return None

    return [(type(v), "nan" if isinstance(v, float) and math.isnan(v) else v, detail(v)) for v in values]


def assert_same_answer(column, reference, use_dtype_str1_flag=True, stop=False):
    expected = sorted_whatis(column, reference, use_dtype_str1_flag, stop)
    kwargs = {"use_dtype_str1_flag": use_dtype_str1_flag, "stop_at_one_missing_value_flag": stop}
    if isinstance(expected, Exception):
        for stats in (False, True):
            with pytest.raises(type(expected)) as raised:
                ck.numpy_whatis(column, reference, return_stats_flag=stats, **kwargs)
            assert str(raised.value) == str(expected)
        return
    missing, tag, stats = ck.numpy_whatis(column, reference, return_stats_flag=True, **kwargs)
    assert (typed(missing), tag) == (typed(expected["missing"]), expected["tag"])
    assert typed(stats["unique_values"]) == typed(expected["unique_values"])
    assert stats["unique_values"].dtype == expected["unique_values"].dtype
    assert stats["unique_values_counts"].tolist() == expected["counts"].tolist()
    assert stats["dtypes_cnt"] == expected["cnt"]
    assert stats["dtypes_weighted_cnt_dict"] == expected["rows"]
    assert stats["missing_mask"].tolist() == expected["mask"].tolist()
    assert stats["unique_values_column_flag"] is bool(expected["unique_flag"])
    assert stats["constant_column_flag"] is bool(expected["constant_flag"])
    assert stats["missing_values"] is missing
    without = ck.numpy_whatis(column, reference, **kwargs)
    assert (typed(without[0]), without[1]) == (typed(missing), tag)
