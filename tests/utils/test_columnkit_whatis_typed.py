"""Column type inference on typed columns (numbers, booleans, dates, durations, complex numbers), as numpy
arrays and pandas series: without statistics they are answered from one pass over their values.

The references are the sorted way (``whatis_reference.sorted_whatis``) on the values numpy_whatis reads,
and numpy_whatis itself asked for statistics, which sorts the column.
"""
import datetime as dt
import decimal
import io
import math
import re
import contextlib

import numpy as np
import pandas as pd
import pytest
from hypothesis import assume, given, settings, strategies as st

from quorvel_libs import _native
from quorvel_libs.utils import columnkit as ck
from threadrun import in_threads
from whatis_reference import sorted_whatis, typed

GLOBAL = ck.global_missing_values_reference_list
INT64_MIN, INT64_MAX = -(2 ** 63), 2 ** 63 - 1

DTYPES = ["?", "i1", "i2", "i4", "i8", "u1", "u2", "u4", "u8", "f2", "f4", "f8", "c8", "c16", "g",
          "M8[Y]", "M8[M]", "M8[W]", "M8[D]", "M8[h]", "M8[s]", "M8[ms]", "M8[us]", "M8[ns]", "M8[2D]",
          "m8[Y]", "m8[W]", "m8[D]", "m8[m]", "m8[s]", "m8[ms]", "m8[us]", "m8[ns]", "m8[3h]"]
FLOATS = [0.0, -0.0, 1.0, 2.0, 3.0, 0.5, -1.5, 1 / 3, np.nan, np.inf, -np.inf, 2.0 ** 52 + 1, 2.0 ** 53 + 2, 1e300,
          65504.0, 4503599627370495.5]
INTS = [0, 1, -1, 2, 3, 127, -128, 255, 2 ** 31 - 1, 2 ** 53 + 1, INT64_MAX, INT64_MIN, 2 ** 64 - 1]


def boundary_counts(dtype):
    """Counts of a datetime64/timedelta64 dtype at the edges of what numpy converts to dates, datetimes or
    timedeltas (and not to ints), one step inside and outside, with the extremes of 64 bits."""
    unit, step = np.datetime_data(dtype)
    counts = [INT64_MIN + 1, INT64_MAX, -(2 ** 40), 2 ** 40]
    if unit in ("generic", "Y", "M", "W") or step != 1:
        edges = []
    elif dtype.kind == "M":
        first = np.datetime64("0001-01-01T00:00:00.000000").astype(dtype).astype(np.int64)
        last = np.datetime64("9999-12-31T23:59:59.999999").astype(dtype).astype(np.int64)
        edges = [int(first), int(last)]
    else:
        per_day = {"D": 1, "h": 24, "m": 1440, "s": 86400, "ms": 86_400_000, "us": 86_400_000_000}.get(unit)
        edges = [] if per_day is None else [-999_999_999 * per_day, 999_999_999 * per_day + per_day - 1]
    for edge in edges:
        counts += [edge - 1, edge, edge + 1]
    return [c for c in counts if INT64_MIN < c <= INT64_MAX]


def values_for(dtype):
    dtype = np.dtype(dtype)
    kind = dtype.kind
    if kind == "b":
        return st.booleans()
    if kind in "iu":
        info = np.iinfo(dtype)
        return st.sampled_from([v for v in INTS if info.min <= v <= info.max])
    if kind == "f":
        return st.sampled_from(FLOATS)
    if kind == "c":
        return st.builds(complex, st.sampled_from(FLOATS), st.sampled_from([0.0, -0.0, 1.0, np.nan]))
    return st.one_of(st.integers(-3, 3), st.just(INT64_MIN), st.sampled_from(boundary_counts(dtype)))  # counts


def make_array(values, dtype):
    dtype = np.dtype(dtype)
    with np.errstate(over="ignore", invalid="ignore"):
        if dtype.kind in "Mm":
            return np.array(values, dtype=np.int64).view(dtype)
        if dtype.kind in "iu":
            return np.array([np.array(v).astype(dtype) for v in values], dtype=dtype)
        return np.array(values).astype(dtype)


NUMBER_MARKERS = [0, 1, -1, 3, 0.0, -0.0, 1.0, 1.5, 0.5, True, False, INT64_MAX, 2 ** 64 - 1, INT64_MIN, 2 ** 70,
                  math.inf, -math.inf, 2.0 ** 53 + 2, np.int64(3), np.uint8(1), np.uint64(2 ** 64 - 1), np.int8(-1),
                  np.float32(0.5), np.float16(1.0), np.bool_(True), np.float64(2.0)]
OTHER_MARKERS = ["?", "", "-", "1", "a", np.str_("?"), b"1", np.bytes_(b"?"), None, np.nan, float("nan"),
                 pd.NaT, pd.NA, np.float32("nan")]
# markers only the interpreter compares with the values: the sorted way answers those columns
FOREIGN_MARKERS = [np.datetime64(0, "ns"), np.datetime64("1970-01-01"), np.timedelta64(0, "s"), pd.Timestamp(0),
                   pd.Timestamp(0, tz="UTC"), dt.timedelta(0), dt.date(1970, 1, 1), complex(1, 0), np.complex64(3),
                   decimal.Decimal(1), np.longdouble(2), [1]]


@st.composite
def typed_columns(draw):
    """(dtype, the array, how it is handed to numpy_whatis: a layout and a time zone)."""
    dtype = np.dtype(draw(st.sampled_from(DTYPES)))
    arr = make_array(draw(st.lists(values_for(dtype), min_size=1, max_size=30)), dtype)
    layouts = ["flat", "column", "strided", "swapped", "packed", "series"]
    if dtype.kind == "M" and np.datetime_data(dtype)[0] in ("s", "ms", "us", "ns"):
        layouts.append("zoned")
    zones = ["UTC", "Europe/Paris", "America/St_Johns"]
    return dtype, arr, draw(st.sampled_from(layouts)), draw(st.sampled_from(zones))


def lay_out(arr, layout, zone):
    """The column as a caller may hand the values of `arr` over; None where pandas does not take them."""
    if layout == "column":
        return arr.reshape(-1, 1)
    if layout == "strided":
        return np.repeat(arr, 2)[::2]
    if layout == "swapped":
        return arr.astype(arr.dtype.newbyteorder("S"))
    if layout == "packed":
        holder = np.zeros(arr.shape[0], dtype=[("pad", "u1"), ("value", arr.dtype)])
        holder["value"] = arr
        return holder["value"]
    if layout in ("series", "zoned"):
        try:
            column = pd.Series(arr)
            return column.dt.tz_localize("UTC").dt.tz_convert(zone) if layout == "zoned" else column
        except (ValueError, TypeError, OverflowError, NotImplementedError):  # dates pandas does not take
            return None
    return arr


def read_values(column):
    """The values numpy_whatis works on, read as it always read them: flat, a series as its values,
    float32 and float16 widened."""
    values = ck.numpy_flatten_column(column)
    if isinstance(values, pd.Series):
        values = values.to_numpy()
    if values.dtype == "float32" or values.dtype == "float16":
        values = values.astype(float)
    return values


def answer(call):
    """(missing values made comparable, tag), or the error raised as (type, text)."""
    try:
        result = call()
    except Exception as error:
        return type(error), str(error)
    return typed(result[0]), result[1]


def assert_typed_answer(column, reference, use_dtype_str1_flag, stop):
    try:
        values = read_values(column)
    except Exception:  # dates with a zone that pandas cannot box into Timestamps (see below)
        assert isinstance(column, pd.Series) and isinstance(column.dtype, pd.DatetimeTZDtype)
        assume(False)
    expected = sorted_whatis(values, reference, use_dtype_str1_flag, stop)
    expected = (type(expected), str(expected)) if isinstance(expected, Exception) else (
        typed(expected["missing"]), expected["tag"])
    for stats in (False, True):
        got = answer(lambda: ck.numpy_whatis(column, reference, stop_at_one_missing_value_flag=stop,
                                             use_dtype_str1_flag=use_dtype_str1_flag, return_stats_flag=stats))
        assert got == expected, (stats, got, expected)


def markers_for(dtype):
    own = st.sampled_from(boundary_counts(dtype)) if dtype.kind in "Mm" else st.sampled_from(NUMBER_MARKERS)
    return st.one_of(own, st.sampled_from(NUMBER_MARKERS), st.sampled_from(OTHER_MARKERS),
                     st.sampled_from(FOREIGN_MARKERS))


@settings(max_examples=1500, deadline=None)
@given(data=st.data(), use_dtype_str1_flag=st.booleans(), stop=st.booleans())
def test_typed_columns_are_answered_as_the_sorted_way_answers(data, use_dtype_str1_flag, stop):
    dtype, arr, layout, zone = data.draw(typed_columns())
    reference = data.draw(st.one_of(st.none(), st.just([]), st.just(GLOBAL),
                                    st.lists(markers_for(dtype), min_size=1, max_size=4)))
    column = lay_out(arr, layout, zone)
    assume(column is not None)
    assert_typed_answer(column, reference, use_dtype_str1_flag, stop)


NAT = np.datetime64("NaT")


@pytest.mark.parametrize("column, reference, expected", [
    # floats: NaN is left out of the values without markers, and is a value (not whole) beside them
    (np.array([1.0, np.nan]), None, ([], "float_int_num")),
    (np.array([1.0, np.nan]), ["?"], ([], "float_num")),
    (np.array([1.0, np.nan]), [np.nan, "?"], ([np.nan], "float_int_num")),
    (np.array([np.nan, np.nan]), None, ([], "Unknown")),
    (np.array([np.nan, np.nan]), GLOBAL, ([np.nan], "missing")),
    (np.array([1.0, 2.5, np.inf]), [2.5, np.inf], ([2.5, np.inf], "float_int_num")),
    (np.array([1.0, 2.5]), [1, True, 1.0, "1"], ([1, True, 1.0], "float_num")),
    # integers and booleans: equal values of any number type match, texts never
    (np.array([0, 1, 5]), [0, False, 0.0, "0", 1.5], ([0, False, 0.0], "int_num")),
    (np.array([False, True]), [0, np.nan], ([0], "boolean")),
    (np.array([2 ** 64 - 1], dtype=np.uint64), [-1, 2 ** 64 - 1, 2.0 ** 64], ([2 ** 64 - 1], "missing")),
    # dates: a count numpy converts to an int equals that number; NaT is the null
    (np.array([0, 5], dtype="M8[ns]"), [0], ([0], "Unknown")),
    (np.array([0, 5], dtype="M8[s]"), [0, 5], ([], "Unknown")),
    (np.array([np.datetime64("10000-01-01", "s"), NAT]).astype("M8[s]"),
     [int(np.datetime64("10000-01-01", "s").astype(np.int64)), np.nan],
     ([int(np.datetime64("10000-01-01", "s").astype(np.int64)), np.nan], "missing")),
    (np.array([NAT, NAT], dtype="M8[us]"), None, ([], "Unknown")),
    (np.array([1, 2], dtype="m8[ns]"), [1, 2.0], ([1, 2.0], "missing")),
    # complex numbers equal a real number only with no imaginary part
    (np.array([1 + 0j, 2 + 1j, complex(np.nan, 0)]), [1, 2, None], ([1, None], "Unknown")),
])
def test_what_typed_columns_answer(column, reference, expected):
    for stats in (False, True):
        missing, tag = ck.numpy_whatis(column, reference, return_stats_flag=stats)[:2]
        assert (typed(missing), tag) == (typed(expected[0]), expected[1])


@pytest.mark.parametrize("stop", [False, True])
def test_markers_are_found_in_list_order_and_the_search_can_stop_at_the_first(stop):
    column = np.array([0.0, 1.0, np.nan, 7.5])
    markers = ["?", 7.5, np.nan, False, 1, "x"]
    missing, tag = ck.numpy_whatis(column, markers, stop_at_one_missing_value_flag=stop)
    # without a stop every row is marked; with one, NaN stays a value beside the markers, not whole
    assert (typed(missing), tag) == ((typed([7.5]), "float_num") if stop
                                     else (typed([7.5, np.nan, False, 1]), "missing"))


ROWS = 1000


@pytest.mark.parametrize("make", [
    lambda: np.resize([1.5, np.nan, 2.0], ROWS),
    lambda: np.arange(ROWS, dtype=np.int16),
    lambda: np.resize([True, False], ROWS),
    lambda: np.resize(np.array(["2020-01-01", "NaT"], dtype="M8[ns]"), ROWS),
    lambda: np.resize(np.array([1, 2], dtype="m8[s]"), ROWS),
    lambda: np.resize(np.array(["2098", "NaT", "2000"], dtype="M8[Y]"), ROWS).astype(
        np.dtype("M8[Y]").newbyteorder("S")),
    lambda: np.resize([1 + 1j, 2], ROWS),
    lambda: pd.Series(pd.to_datetime(["2020-01-01", None] * (ROWS // 2))).dt.tz_localize("Europe/Paris"),
], ids=["float", "int16", "bool", "datetime", "timedelta", "swapped dates", "complex", "zoned"])
@pytest.mark.parametrize("reference", [None, GLOBAL, [0, np.nan, "?"]])
def test_without_statistics_a_typed_column_is_neither_sorted_nor_boxed(monkeypatch, make, reference):
    column = make()
    expected = ck.numpy_whatis(column, reference, return_stats_flag=True)[:2]
    unique = np.unique

    def small_unique(values, *args, **kwargs):  # the markers' keys may be sorted, never the column's rows
        assert np.size(values) <= len(reference or []), "sorted"
        return unique(values, *args, **kwargs)

    def refused(*args, **kwargs):
        raise AssertionError("sorted or boxed")

    monkeypatch.setattr(np, "unique", small_unique)
    monkeypatch.setattr(pd.Series, "to_numpy", refused)
    monkeypatch.setattr(ck, "_boxed", refused)
    monkeypatch.setattr(ck, "numpy_compute_missing_indicator", refused)
    got = ck.numpy_whatis(column, reference)
    assert (typed(got[0]), got[1]) == (typed(expected[0]), expected[1])


def without_times(text):
    return re.sub(r"\(s\): [^\n]*", "(s): T", text)


@pytest.mark.parametrize("column, reference", [
    (np.array([1.0, np.nan, 2.5, 2.5]), None),
    (np.array([1.0, np.nan, 2.5, 2.5]), GLOBAL),
    (np.arange(60).reshape(-1, 1), [3, "?", 70]),
    (np.array([0, 1, -(2 ** 63)], dtype="M8[ns]"), [0, np.nan]),
    (pd.Series(pd.to_datetime(["2020-01-01", None, "2020-01-01"])).dt.tz_localize("UTC"), GLOBAL),
])
@pytest.mark.parametrize("stop", [False, True])
def test_debug_adds_the_same_lines_and_never_changes_the_way(monkeypatch, column, reference, stop):
    # The sorted way with statistics prints what numpy_whatis always printed (the marker search's lines,
    # the number of distinct values); without statistics the same lines come, and the answer is still
    # the one pass's.
    outputs = {}
    for stats in (False, True):
        with contextlib.redirect_stdout(io.StringIO()) as out:
            result = ck.numpy_whatis(column, reference, stop_at_one_missing_value_flag=stop, debug=True,
                                     return_stats_flag=stats)
        outputs[stats] = (without_times(out.getvalue()), typed(result[0]), result[1])
    assert outputs[False] == outputs[True]

    passes = []
    counting = _native.typed_count
    monkeypatch.setattr(_native, "typed_count", lambda *a, **k: passes.append(1) or counting(*a, **k))
    for debug in (False, True):
        with contextlib.redirect_stdout(io.StringIO()):
            ck.numpy_whatis(column, reference, stop_at_one_missing_value_flag=stop, debug=debug)
    assert len(passes) == 2


def test_a_float32_column_is_tagged_as_its_float64_widening_and_a_byte_swapped_one_is_left_untagged():
    # numpy_whatis widens float32 and float16 columns, tested by their dtype's name: a column of the
    # other byte order keeps float32 values, which no rule tags.
    column = np.array([1.0, 2.0, np.nan], dtype=np.float32)
    swapped = column.astype(column.dtype.newbyteorder("S"))
    for stats in (False, True):
        assert ck.numpy_whatis(column, GLOBAL, return_stats_flag=stats)[:2] == ([np.nan], "float_int_num")
        assert ck.numpy_whatis(swapped, GLOBAL, return_stats_flag=stats)[:2] == ([np.nan], "Unknown")


@pytest.mark.parametrize("make", [
    lambda rng, n: np.where(rng.random(n) < 0.1, np.nan, rng.integers(0, 50, n) / 4),
    lambda rng, n: rng.integers(-5, 5, n).astype(np.int32),
    lambda rng, n: rng.integers(0, 9, n).astype("M8[D]"),
    lambda rng, n: (rng.integers(0, 3, n) + 1j * rng.integers(0, 2, n)),
], ids=["float", "int32", "datetime", "complex"])
def test_threads_get_the_answers_of_calls_in_turn(make):
    rng = np.random.default_rng(5)
    columns = [make(rng, 50_000) for _ in range(8)]
    references = [None, GLOBAL, [0, 1.25, np.nan], [2, "?"]] * 2
    calls = [lambda c=c, r=r: ck.numpy_whatis(c, r) for c, r in zip(columns, references)]
    expected = [ck.numpy_whatis(c, r, return_stats_flag=True)[:2] for c, r in zip(columns, references)]
    for got, want in zip(in_threads(calls), expected):
        assert (typed(got[0]), got[1]) == (typed(want[0]), want[1])


@pytest.mark.parametrize("reference, expected", [(None, ([], "Unknown")), (GLOBAL, ([np.nan], "Unknown")),
                                                 ([np.nan], ([np.nan], "Unknown")), ([0, "?"], ([], "Unknown"))])
def test_dates_with_a_zone_that_pandas_cannot_box_are_answered_from_their_instants(reference, expected):
    # Past year 9999 pandas makes no Timestamp of a date with a zone (it raises); past the first row,
    # which is read as a value to see whether the column is one of one-element rows, such dates are
    # counted from their instants all the same.
    column = pd.Series(np.array(["2020-01-01", "10000-01-01", "NaT"], dtype="M8[s]"))
    column = column.dt.tz_localize("UTC").dt.tz_convert("Europe/Paris")
    with pytest.raises(Exception):
        column.to_numpy()
    missing, tag = ck.numpy_whatis(column, reference)
    assert (typed(missing), tag) == (typed(expected[0]), expected[1])


@pytest.mark.parametrize("call, first_line", [
    (lambda s: ck.numpy_whatis(s, ["?"], debug=True), "numpy_whatis(): Starting. Column: "),
    (lambda s: ck.numpy_compute_missing_indicator(s, ["?"], debug=True), "numpy_compute_missing_indicator(): Column: "),
    (lambda s: ck.numpy_isin(s, ["?"], debug=True), "Starting numpy_isin(): Starting\n X column: "),
], ids=["numpy_whatis", "numpy_compute_missing_indicator", "numpy_isin"])
@pytest.mark.parametrize("index", [None, [10, 11, 12], ["a", "b", "c"]])
def test_debug_lines_show_a_series_first_rows_by_position(call, first_line, index):
    # A column taken from a filtered or labelled frame keeps its labels: the debug lines read its first
    # rows by position, as the column itself is read.
    column = pd.Series([1.0, 2.0, np.nan], index=index)
    with contextlib.redirect_stdout(io.StringIO()) as out:
        call(column)
    assert out.getvalue().startswith(first_line + str(column.iloc[[0, 1, 2]]) + "\n")
