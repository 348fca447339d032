"""Column type inference: tags, missing values found, statistics and debug lines."""
import contextlib
import datetime
import decimal
import io
import logging
import numbers
import re
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

from quorvel_libs.utils import columnkit as ck
from objcolumns import obj
from whatis_reference import reference_scan

GLOBAL = ck.global_missing_values_reference_list


@pytest.mark.parametrize("values, kwargs, expected_missing, expected_tag", [
    # worked examples
    (["", "1", "2", "?", "1"], {"missing_values_reference_list": GLOBAL}, ["?", ""], "int_str"),
    (["1", "2", "x"], {"missing_values_reference_list": GLOBAL}, ["x"], "int_str"),
    (["1", "2", "~"], {}, ["~"], "int_str"),
    (["1", "2", "ab", "cd"], {"missing_values_reference_list": GLOBAL}, [], "char_str"),
    (["1", "2", "ab", "cd"], {"missing_values_reference_list": GLOBAL, "use_dtype_str1_flag": False},
     ["ab", "cd"], "char_str"),
    ([1.0, 2.0, 2.5], {"missing_values_reference_list": GLOBAL}, [], "float_num"),
    # the scan stops at the first weird value; later values are never looked at
    (["1", "2", "?", "abc"], {}, ["?"], "int_str"),
    (["-", "1", "2"], {}, ["-"], "int_str"),
    (["1.5", "2"], {}, [], "float_str"),
    (["1.5", "2"], {"use_dtype_str1_flag": False}, [], "float_str"),
    (["a", "1.5", "2.5"], {}, ["a"], "float_str"),
    (["1", "2", "1e5", "nan", "inf"], {}, [], "char_str"),
    (["\u0661", " 2 ", "+3", "1_000"], {}, [], "int_str"),
    (["1" * 4301, "2"], {}, ["1" * 4301], "int_str"),
    ([1, 2.0], {}, [], "Unknown"),
    ([True, False], {}, [], "boolean"),
    ([1.0, 2.0, np.nan], {}, [], "float_int_num"),
    ([np.nan, None], {}, [], "Unknown"),
    (["?", "", "?"], {"missing_values_reference_list": GLOBAL}, ["?", ""], "missing"),
    ([2.5, 1.0, 3.0], {"use_dtype_str1_flag": False}, [], "float_num"),
    ([1.0, 2.5, "x"], {}, ["x"], "float_str"),   # mixed column: the values are compared as texts
])
def test_whatis_tags(values, kwargs, expected_missing, expected_tag):
    missing, tag = ck.numpy_whatis(obj(values), **kwargs)
    assert (missing, tag) == (expected_missing, expected_tag)


@pytest.mark.parametrize("column, expected_tag", [
    (np.array([1, 2, 2]), "int_num"),
    (np.array([1.0, 2.0], dtype=np.float32), "float_int_num"),
    (np.array([1.0, 2.5], dtype=np.float16), "float_num"),
    (np.array([True, False]), "boolean"),
    (np.array([1, 2], dtype="timedelta64[s]"), "int_num"),
    (np.array(["1", "2"]), "int_str"),
    (np.array(["1", "2"], dtype=np.dtypes.StringDType()), "int_str"),
])
def test_whatis_typed_arrays(column, expected_tag):
    assert ck.numpy_whatis(column) == ([], expected_tag)


@pytest.mark.parametrize("column", [
    np.array(["2020-01-01", "2021-05-06"], dtype="datetime64[D]"),
    obj([decimal.Decimal("1.5"), decimal.Decimal("2")]),
    obj([datetime.date(2020, 1, 1)]),
    obj([np.float32(1.5), np.float32(2.0)]),
    np.array([b"a", b"b"]),
    np.array([1 + 2j]),
])
def test_whatis_values_of_no_known_kind_are_unknown_not_missing(column):
    missing, tag, stats = ck.numpy_whatis(column, return_stats_flag=True)
    assert tag == "Unknown" and missing == []
    assert stats["dtypes_cnt"]["missing"] == 0
    assert stats["dtypes_cnt"]["Unknown"] == len(stats["unique_values"])


def test_whatis_unknown_values_next_to_tagged_ones_stay_out_of_missing():
    missing, tag, stats = ck.numpy_whatis(obj([decimal.Decimal("1"), 2.5, None]), GLOBAL, return_stats_flag=True)
    assert tag == "float_num" and len(missing) == 1 and missing[0] is GLOBAL[3]
    assert stats["dtypes_cnt"]["Unknown"] == 1 and stats["dtypes_cnt"]["missing"] == 1


def test_whatis_flattens_one_element_rows():
    flat = obj(["1", "2", "?"])
    rows = obj([np.array([v], dtype=object) for v in flat])
    expected = ck.numpy_whatis(flat, GLOBAL)
    assert ck.numpy_whatis(flat.reshape(3, 1), GLOBAL) == expected
    assert ck.numpy_whatis(rows, GLOBAL) == expected == (["?"], "int_str")


def test_whatis_statistics():
    column = obj(["b", "a", "?", "b", np.nan, "c"])
    missing, tag, stats = ck.numpy_whatis(column, GLOBAL, return_stats_flag=True)
    assert list(stats) == [
        "dtype_str", "missing_values", "unique_values", "unique_values_counts", "missing_mask", "dtypes_cnt",
        "dtypes_weighted_cnt_dict", "weird_new_missing_values_list", "unique_values_column_flag",
        "constant_column_flag", "datetime_column_flag", "monotonic_column_flag", "contiguous_column_flag"]
    assert tag == stats["dtype_str"] == "char_str"
    assert stats["missing_values"] is missing and missing[0] == "?" and missing[1] is GLOBAL[3]
    assert stats["unique_values"].tolist() == ["a", "b", "c"]
    assert stats["unique_values_counts"].tolist() == [1, 2, 1]
    assert stats["missing_mask"].tolist() == [False, False, True, False, True, False]
    assert list(stats["dtypes_cnt"]) == list(ck._WHATIS_TAGS)
    assert stats["dtypes_cnt"]["char_str"] == 3 and stats["dtypes_cnt"]["missing"] == 2
    assert stats["dtypes_weighted_cnt_dict"]["char_str"] == 4 and stats["dtypes_weighted_cnt_dict"]["missing"] == 2
    assert stats["weird_new_missing_values_list"] == []
    assert stats["unique_values_column_flag"] is False and stats["constant_column_flag"] is False
    assert stats["datetime_column_flag"] is False
    assert stats["monotonic_column_flag"] is False and stats["contiguous_column_flag"] is False


@pytest.mark.parametrize("column, reference, unique_flag, constant_flag, mask", [
    (obj([1.0, 2.0, np.nan]), None, False, False, [False] * 3),
    (obj(["?", ""]), GLOBAL, True, True, [True, True]),
    (obj(["x", "x"]), GLOBAL, False, True, [False, False]),
])
def test_whatis_shape_flags(column, reference, unique_flag, constant_flag, mask):
    *_, stats = ck.numpy_whatis(column, reference, return_stats_flag=True)
    assert stats["unique_values_column_flag"] is unique_flag
    assert stats["constant_column_flag"] is constant_flag
    assert stats["missing_mask"].tolist() == mask


@pytest.mark.parametrize("column, expected", [
    (obj(["2020-01-01", "2021-03-04"]), True),
    (np.array(["2020-01-01", "2021-03-04"]), False),
    (obj(["hello", "world"]), False),
])
def test_whatis_datetime_flag(column, expected):
    assert ck.numpy_whatis(column, return_stats_flag=True)[2]["datetime_column_flag"] is expected


def test_whatis_changes_neither_column_nor_reference_list():
    reference = list(GLOBAL)
    column = obj(["1", "2", "~", "?"])
    before = column.tolist()
    assert ck.numpy_whatis(column, GLOBAL) == (["?", "~"], "int_str")
    assert column.tolist() == before and GLOBAL == reference and len(GLOBAL) == 4


def test_whatis_stop_at_first_marker():
    column = obj(["?", "", "a", "b"])
    assert ck.numpy_whatis(column, GLOBAL, stop_at_one_missing_value_flag=True) == (["?"], "char_str")
    assert ck.numpy_whatis(column, GLOBAL) == (["?", ""], "char_str")


def test_whatis_errors():
    with pytest.raises(IndexError):
        ck.numpy_whatis(np.array([], dtype=object))
    with pytest.raises(AttributeError):
        ck.numpy_whatis(obj(["a"]), ("?",))


def test_whatis_mixed_column_falls_back_to_texts(caplog):
    with caplog.at_level(logging.WARNING):
        missing, tag, stats = ck.numpy_whatis(obj(["a", 1.5, "b"]), return_stats_flag=True)
    assert stats["unique_values"].tolist() == ["1.5", "a", "b"]
    assert any("Converting to string column" in r.getMessage() for r in caplog.records)


def test_whatis_debug_lines(capsys):
    ck.numpy_whatis(obj(["1", "2"]), debug=True)
    lines = [line for line in capsys.readouterr().out.splitlines() if line.startswith("numpy_whatis()")]
    assert lines == [
        "numpy_whatis(): Starting. Column: ['1' '2']",
        "numpy_whatis():Start finding dtype on2 rows",
        "numpy_whatis():Ending finding dtype on2 rows",
        "numpy_whatis():Starting checking datetime property  on2 rows",
        "numpy_whatis():Ending checking datetime property  on2 rows",
        "numpy_whatis():Starting checking monotonic property  on 2 rows",
        "numpy_whatis():Ending checking monotonic property on 2 rows",
        "numpy_whatis():Starting checking contiguous property  on 2 rows",
        "numpy_whatis():Ending checking contiguous property on 2 rows",
        "numpy_whatis():Ending_",
    ]


def _debug_output(column, reference, stop, stats):
    """What numpy_whatis prints with `debug` (elapsed seconds left out), and its answer."""
    with contextlib.redirect_stdout(io.StringIO()) as out:
        result = ck.numpy_whatis(column, reference, stop_at_one_missing_value_flag=stop, debug=True,
                                 return_stats_flag=stats)
    return re.sub(r"\(s\): [^\n]*", "(s): T", out.getvalue()), result[:2]


@pytest.mark.parametrize("values", [
    [1, 2.5, 1],                            # numbers of mixed types
    [1, np.int64(2), 3, 1],                 # int with numpy's int64
    [1.5, np.float64(2.5), np.nan, 1.5],    # float with numpy's float64
    [True, 1.5, False],                     # bool with float
    [3, 1, 3, None],
    ["b", "1", "?", "b", None],
    [datetime.datetime(2020, 1, 1), None, datetime.datetime(2021, 1, 1)],
], ids=["mixed numbers", "int and np.int64", "float and np.float64", "bool and float", "ints", "texts", "dates"])
@pytest.mark.parametrize("reference", [GLOBAL, [2.5, np.nan, "?"], [np.int64(2), None]],
                         ids=["global", "mixed", "np.int64"])
@pytest.mark.parametrize("stop", [False, True])
def test_debug_prints_the_marker_search_with_or_without_statistics(values, reference, stop):
    # The marker search prints its lines as it runs, whichever way the column is counted: the lines
    # without statistics are those with them.
    printed, answer = _debug_output(obj(values), reference, stop, stats=False)
    assert (printed, answer) == _debug_output(obj(values), reference, stop, stats=True)
    assert printed.count("numpy_compute_missing_indicator(): Column: ") == 1
    first = printed.index("numpy_compute_missing_indicator():Checking for missing_value=" + str(reference[0]) + "\n")
    assert first < printed.index("numpy_whatis():Start finding dtype on")


# --- differential: the tagging scan against the plain interpreter rule ---------------------------

scan_texts = st.one_of(
    st.sampled_from(["", "?", "-", "~", ".", "a", "1", "2", "1.5", ".5", "2.", "-3", " 4 ", "+5", "1_0",
                     "\u0663", "\u00b2", "1e5", "nan", "inf", "x y", "\u3000", "\u20007"]),
    st.text(max_size=4),
    st.integers(-50, 50).map(str),
    st.floats(allow_nan=False).map(str),
)
scan_numbers = st.one_of(st.integers(-5, 5), st.floats(allow_nan=False), st.integers(-3, 3).map(float),
                         st.booleans(), st.integers(-3, 3).map(np.int64), st.booleans().map(np.bool_),
                         st.just(decimal.Decimal("1.5")))


@settings(max_examples=300, deadline=None)
@given(values=st.one_of(st.lists(st.one_of(scan_texts, st.none(), st.just(np.nan)), min_size=1, max_size=20),
                        st.lists(st.one_of(scan_numbers, st.none()), min_size=1, max_size=20)),
       reference=st.sampled_from([None, GLOBAL, ["?"], []]),
       use_dtype_str1_flag=st.booleans())
def test_whatis_scan_matches_plain_python(values, reference, use_dtype_str1_flag):
    column = obj(values)
    try:
        missing, tag, stats = ck.numpy_whatis(column, reference, use_dtype_str1_flag=use_dtype_str1_flag,
                                              return_stats_flag=True)
    except Exception as error:   # values numpy cannot order at all (None next to numbers, say)
        assert "Exception raised!" in str(error)
        return
    found_markers = ck.numpy_compute_missing_indicator(column, reference)[2] if reference else []
    num_missing = int(stats["missing_mask"].sum())
    expected_missing, expected_tag, expected_cnt = reference_scan(
        stats["unique_values"], stats["unique_values_counts"], list(found_markers), num_missing,
        use_dtype_str1_flag)
    assert tag == expected_tag
    assert missing == expected_missing
    assert stats["dtypes_cnt"] == expected_cnt
    # without statistics the distinct values are never sorted: the same answer
    assert ck.numpy_whatis(column, reference, use_dtype_str1_flag=use_dtype_str1_flag) == (missing, tag)


def plain_text_tag(text):
    """The tag of a text standing alone, by the interpreter's int() and float()."""
    def converts(kind):
        try:
            kind(text)
            return True
        except ValueError:
            return False

    if "." not in text and converts(int):
        return "int_str"
    if "." in text and converts(float):
        return "float_str"
    return "char_str"


@pytest.mark.parametrize("text", [
    "1" * 640, "1" * 641, "1" * 4300, "1" * 4301, "-" + "2" * 700, "1_0", "1__0", "_1", "1_", "1_000.5", "1._5",
    "\u0661\u0662", "\uff11.\uff15", "\u0663.\u0665", " 7\t", "\x1c7", "7\x00", "\x7f7", "1.5\x0b", "\xa01.5",
    "1.5e", "1.e5", ".e5", "+.5", "-.5E-3", "1.5e+", "--1", "+-1", "- 1", "1 2", "0x10", "1e5", "nan.", "inf.5",
    "0010", "1.5.", "\u00b2", "\u20007",
])
def test_number_texts_are_judged_as_int_and_float_judge_them(text):
    for stats in (False, True):
        assert ck.numpy_whatis(obj([text]), return_stats_flag=stats)[1] == plain_text_tag(text)


@settings(max_examples=300, deadline=None)
@given(text=st.text(alphabet=st.sampled_from("0123456789+-._eE \t\x0b\x1c\x00\xa0\u0663\uff15xn"), max_size=12))
def test_number_texts_match_the_interpreter(text):
    assert ck.numpy_whatis(obj([text]))[1] == plain_text_tag(text)
    assert ck.numpy_whatis(obj([text, text]), return_stats_flag=True)[1] == plain_text_tag(text)


def run_in_threads(call, inputs):
    with ThreadPoolExecutor(max_workers=8) as pool:
        return list(pool.map(call, inputs))


@settings(max_examples=25, deadline=None)
@given(values=st.lists(st.one_of(scan_texts, st.none()), min_size=1, max_size=30),
       reference=st.sampled_from([None, GLOBAL]), stats=st.booleans())
def test_whatis_in_threads_equals_one_thread(values, reference, stats):
    # long enough for the threads to overlap inside the core
    column = obj(values * 300)

    def whatis(col):
        result = ck.numpy_whatis(col, reference, return_stats_flag=stats)
        if not stats:
            return result
        missing, tag, st_ = result
        return missing, tag, st_["unique_values"].tolist(), st_["unique_values_counts"].tolist(), st_["dtypes_cnt"]

    expected = whatis(column)
    assert run_in_threads(whatis, [column] * 8) == [expected] * 8
    assert run_in_threads(whatis, [column.copy() for _ in range(8)]) == [expected] * 8


@pytest.mark.parametrize("text, expected_tag", [
    ("1" * 1_000_000, "char_str"),                      # too many digits for int()
    ("lorem ipsum " * 100_000, "char_str"),
])
def test_one_long_text_cell_is_answered(text, expected_tag):
    missing, tag, stats = ck.numpy_whatis(obj([text]), GLOBAL, return_stats_flag=True)
    assert (missing, tag) == ([], expected_tag)
    assert stats["datetime_column_flag"] is False


distinct_texts = st.one_of(st.text(alphabet=st.sampled_from("ab\x00 9"), max_size=30),
                           st.text(alphabet=st.sampled_from("ab\x00\xe9\u0100\u4e2d\U0001f600 9"), max_size=12))


@settings(max_examples=200, deadline=None)
@given(values=st.lists(st.one_of(distinct_texts, st.none()), min_size=1, max_size=40),
       reference=st.sampled_from([None, GLOBAL]))
def test_whatis_distinct_texts_are_sorted_and_counted_like_the_interpreter(values, reference):
    *_, stats = ck.numpy_whatis(obj(values), reference, return_stats_flag=True)
    texts = [v for v in values if v is not None and not (reference and v in ("?", "", "-"))]
    assert stats["unique_values"].tolist() == sorted(set(texts))
    assert stats["unique_values_counts"].tolist() == [texts.count(v) for v in sorted(set(texts))]
