"""Value and column tests, unique values with the text fallback, logged exceptions, known categories."""
import logging

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings, strategies as st

from quorvel_libs import _native
from quorvel_libs.transformers import exportable as ex
from quorvel_libs.utils import columnkit as ck
from objcolumns import obj
from readonly import SOURCES, arrays, check_both

NAN = np.nan
GLOBAL = ck.global_missing_values_reference_list


@pytest.fixture
def root_records(caplog):
    """Records written to the root logger during the test."""
    caplog.set_level(logging.DEBUG, logger="")
    return caplog


# ---------------------------------------------------------------------------------------------
# isint, isfloat
# ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize("value, as_int, as_float", [
    (7, True, True),
    (True, True, True),
    (2.5, True, True),
    (NAN, False, True),
    ("12", True, True),
    (" -12 ", True, True),
    ("1_000", True, True),
    (b"12", True, True),
    ("1.5", False, True),
    ("1e5", False, True),
    ("nan", False, True),
    ("inf", False, True),
    ("", False, False),
    ("abc", False, False),
    ("1,5", False, False),
])
def test_conversion_tests(value, as_int, as_float):
    assert ck.isint(value) is as_int
    assert ck.isfloat(value) is as_float


@pytest.mark.parametrize("function, value, error", [
    (ck.isint, None, TypeError),
    (ck.isfloat, None, TypeError),
    (ck.isint, [1], TypeError),
    (ck.isint, 1j, TypeError),
    (ck.isint, float("inf"), OverflowError),
    (ck.isfloat, 10**400, OverflowError),
])
def test_conversion_tests_let_other_errors_through(function, value, error):
    with pytest.raises(error):
        function(value)
    assert ck.isfloat(float("inf")) is True


# ---------------------------------------------------------------------------------------------
# numpy_isintstr
# ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize("column, markers, expected", [
    (np.array(["a", "b"]), None, True),
    (np.array(["a", "1"]), None, False),
    (np.array(["1", "2"]), None, False),
    (np.array(["1.5", "x"]), None, True),
    (obj(["?", "a"]), ["?"], True),
    (obj(["?", 3]), ["?"], False),
    (obj([None, "a"]), [None], True),
    (np.array([], dtype=object), None, True),
    (np.array([1.5, 2.5]), None, False),        # the conversion truncates floats
    (np.array([NAN]), None, True),
    (["a", "7"], [], False),
    (np.array(["-", "+", "1 2", "", "x1", "_1", "1__0"]), None, True),
    (np.array(["\t-1_0\n"]), None, False),
    (np.array(["\u0663"]), None, False),            # non-ASCII digits count
    (np.array([b"12"]), None, False),
])
def test_isintstr(column, markers, expected):
    assert ck.numpy_isintstr(column, markers) is expected


@settings(max_examples=200, deadline=None)
@given(values=st.lists(st.one_of(st.text(alphabet="0123456789+-_ .\t\nae\u0663\u00b2", max_size=5),
                                 st.integers(), st.floats(allow_nan=True, allow_infinity=False)), max_size=12))
def test_isintstr_matches_plain_python(values):
    expected = not any(ck.isint(v) for v in values)
    assert ck.numpy_isintstr(obj(values)) is expected
    texts = [v for v in values if isinstance(v, str)]
    assert ck.numpy_isintstr(np.array(texts, dtype=str)) is (not any(ck.isint(v) for v in texts))


def test_isintstr_errors_and_marker_identity():
    with pytest.raises(TypeError):
        ck.numpy_isintstr(obj(["1", None]))           # raised even after an integer was met
    with pytest.raises(OverflowError):
        ck.numpy_isintstr(np.array([float("inf")]))
    # a NaN entry is skipped only when it is the very NaN object listed
    nan = float("nan")
    assert ck.numpy_isintstr(obj([nan]), [nan]) is True
    assert ck.numpy_isintstr(obj(["a"]), None) is True


# ---------------------------------------------------------------------------------------------
# numpy_remove_second_dim
# ---------------------------------------------------------------------------------------------

def test_remove_second_dim():
    column = np.arange(3).reshape(3, 1)
    flat = ck.numpy_remove_second_dim(column)
    assert flat.shape == (3,) and np.shares_memory(flat, column)
    assert ck.numpy_remove_second_dim(np.zeros((3, 1, 2))).shape == (6,)
    for same in (np.zeros((3, 2)), np.zeros(3)):
        assert ck.numpy_remove_second_dim(same) is same
    with pytest.raises(AttributeError):
        ck.numpy_remove_second_dim([[1], [2]])


# ---------------------------------------------------------------------------------------------
# Date tests
# ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize("column, is_date, increasing, decreasing", [
    (np.array(["2020-01-01", "2020-02-01"], dtype=object), True, True, False),
    (np.array(["2020-02-01", "2020-01-01"], dtype=object), True, False, True),
    (np.array(["2020-01-01", "2020-01-01"], dtype=object), True, True, True),
    (np.array(["2020-01-01", "01/02/2020 10:00"], dtype=object), True, True, False),
    (np.array(["abc", "2020-01-01"], dtype=object), False, False, False),
    (np.array(["abc"], dtype=object), False, False, False),
    (np.array([], dtype=object), True, True, True),
    (np.array([3, 1]), True, False, True),
    ("2020-01-01", True, False, False),                 # a single date has no order property
])
def test_date_tests(column, is_date, increasing, decreasing):
    assert ck.numpy_is_column_datetime(column) is is_date
    assert ck.numpy_is_column_monotonic_increasing(column) == increasing
    assert ck.numpy_is_column_monotonic_decreasing(column) == decreasing


# ---------------------------------------------------------------------------------------------
# get_unique_values, numpy_column_float2str
# ---------------------------------------------------------------------------------------------

def test_unique_values_plain(root_records):
    assert ck.get_unique_values(obj(["b", "a", "b"])).tolist() == ["a", "b"]
    assert root_records.records == []
    values, counts = ck.get_unique_values(np.array([3, 1, 3]), return_counts=True)
    assert values.tolist() == [1, 3] and counts.tolist() == [1, 2]


def test_unique_values_mixed_column_falls_back_to_texts(root_records):
    column = obj(["a", 1.5, "b", "a"])
    assert ck.get_unique_values(column).tolist() == ["1.5", "a", "b"]
    (record,) = root_records.records
    assert record.levelno == logging.WARNING
    assert record.getMessage().endswith(", Converting to string column")
    assert "not supported between instances of" in record.getMessage()
    values, counts = ck.get_unique_values(column, return_counts=True)
    assert values.tolist() == ["1.5", "a", "b"] and counts.tolist() == [1, 2, 1]


# numpy's scalars beside texts: numpy words the failed order its own way ("ufunc 'less' did not
# contain a loop ..."), yet the column is the mixed one its interpreter twin is.
NUMPY_SCALARS = [np.int64(0), np.uint8(7), np.int8(-3), np.float64(2.5), np.float64(3.0), np.float32(1.5),
                 np.bool_(True), np.datetime64("2001-02-03"), np.timedelta64(5, "s")]


def twin(column):
    """The column with each numpy scalar as the interpreter's value of the same text form."""
    return obj([v.item() if isinstance(v, np.generic) and not isinstance(v, np.timedelta64) else v for v in column])


@pytest.mark.parametrize("scalar", NUMPY_SCALARS, ids=repr)
@pytest.mark.parametrize("fast", [True, False])
def test_unique_values_numpy_scalars_beside_texts_fall_back_to_texts(root_records, scalar, fast):
    column = obj(["b", scalar, "a b", NAN, scalar])
    values, counts = ck.get_unique_values(column, [NAN], return_counts=True, fast_str_conversion_flag=fast)
    # the per-entry conversion writes an integral float (numpy's float64 is one) without decimals
    text = str(int(scalar)) if not fast and isinstance(scalar, float) and scalar.is_integer() else str(scalar)
    assert sorted(values.tolist()) == sorted(["b", text, "a b"])
    assert dict(zip(values.tolist(), counts.tolist()))[text] == 2
    (record,) = root_records.records
    assert record.levelno == logging.WARNING and record.getMessage().endswith(", Converting to string column")
    assert column[1] is scalar                            # the caller's column is left alone


@pytest.mark.parametrize("scalar", NUMPY_SCALARS, ids=repr)
def test_numpy_scalars_beside_texts_are_typed_and_learned_as_their_twins(scalar):
    column = obj(["a b", scalar, "c", scalar, "?", NAN])
    expected = twin(column)
    got = ck.numpy_whatis(column, GLOBAL, return_stats_flag=True)
    want = ck.numpy_whatis(expected, GLOBAL, return_stats_flag=True)
    assert got[:2] == want[:2] and got[1] == "char_str"
    assert got[2]["unique_values"].tolist() == want[2]["unique_values"].tolist()
    assert got[2]["unique_values_counts"].tolist() == want[2]["unique_values_counts"].tolist()
    assert ck.numpy_whatis(column, None)[:2] == ck.numpy_whatis(expected, None)[:2]
    assert ck.numpy_get_categories(column, [0], GLOBAL) == ck.numpy_get_categories(expected, [0], GLOBAL)
    step = ex.NumpyReplaceUnknownValues().fit(column.reshape(-1, 1))
    assert step.known_values_list == [sorted(["ab", "".join(str(scalar).split()), "c"])]   # stored without blanks
    new = obj(["c", scalar, "d"]).reshape(-1, 1)
    assert step.transform(new)[:, 0].tolist()[:2] == ["c", scalar] and np.isnan(step.transform(new)[2, 0])


@pytest.mark.parametrize("column", [
    obj([b"x", np.int64(1)]),        # numpy's wording, no text
    obj([b"x", 1]),                  # the interpreter's
    obj([np.float64(1.5), None]),
])
def test_unique_values_of_values_that_do_not_order_without_a_text_are_raised(root_records, column):
    with pytest.raises(Exception) as info:
        ck.get_unique_values(column)
    assert type(info.value) is Exception and isinstance(info.value.__context__, TypeError)
    assert [r.levelno for r in root_records.records] == [logging.ERROR]


@pytest.mark.parametrize("exclusion", [None, [NAN]])
def test_unique_values_per_entry_conversion_leaves_caller_column_alone(exclusion):
    column = obj([3.0, 2.5, NAN, "x", 7, None])
    before = list(column)
    values = ck.get_unique_values(column, exclusion, fast_str_conversion_flag=False)
    expected = ["2.5", "3", "7", "x"] if exclusion else ["2.5", "3", "7", "?", "x"]
    assert sorted(values.tolist()) == sorted(expected)
    assert all(a is b for a, b in zip(column, before))


def test_unique_values_exclusion():
    column = obj(["a", NAN, "b", NAN])
    assert ck.get_unique_values(column, [NAN]).tolist() == ["a", "b"]
    values, index = ck.get_unique_values(column, [NAN], return_index=True)
    assert values.tolist() == ["a", "b"] and index.tolist() == [0, 1]   # positions after exclusion
    values, inverse, counts = ck.get_unique_values(obj(["b", "?", "a", "b"]), ["?"], False, True, True)
    assert values.tolist() == ["a", "b"] and inverse.tolist() == [1, 0, 1] and counts.tolist() == [1, 2]
    for nothing in (None, []):
        assert ck.get_unique_values(obj(["a", "?"]), nothing).tolist() == ["?", "a"]
    assert ck.get_unique_values(np.array([], dtype=object)).tolist() == []
    with pytest.raises(IndexError):
        ck.get_unique_values(np.array([], dtype=object), [NAN])


def test_unique_values_other_failures_are_logged_and_raised(root_records):
    with pytest.raises(Exception) as info:
        ck.get_unique_values(obj([1, None, 2]))
    assert type(info.value) is Exception
    assert isinstance(info.value.__context__, TypeError)
    text = str(info.value)
    assert text.startswith("Exception raised!\nTraceback") and text.endswith("\n\nExiting ...")
    (record,) = root_records.records
    assert record.levelno == logging.ERROR and record.getMessage() == text


def test_float2str_modes():
    column = obj([3.0, 2.5, NAN, "x", 7, None, -0.0, 1e20, float("inf"), True, np.float32(3.0), np.float64(4.0)])
    fast = ck.numpy_column_float2str(column)
    assert fast.dtype.kind == "U" and fast.tolist()[:5] == ["3.0", "2.5", "nan", "x", "7"]
    assert column[0] == 3.0
    kept = column[3]
    result = ck.numpy_column_float2str(column, fast_conversion_flag=False)
    assert result is column
    assert column.tolist() == [
        "3", "2.5", "?", "x", "7", "?", "0", "100000000000000000000", "inf", "True", "3.0", "4",
    ]
    assert column[3] is kept


# Calls that rewrite the column they are given: (the call, a frame's column for it).
IN_PLACE = {
    "float2str per entry": (lambda X: ck.numpy_column_float2str(X, fast_conversion_flag=False),
                            obj([3.0, 2.5, NAN, "x", 7, None, True])),
    "compress_str_column": (lambda X: ck.compress_str_column(X, ["?"]),
                            ["New York", "?", None, "Rio de Janeiro", "ab"]),
}


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("case", list(IN_PLACE))
def test_a_read_only_column_gives_what_a_writeable_one_gives(case, source):
    run, values = IN_PLACE[case]
    frame = pd.DataFrame({"column": values})
    writable, read_only = arrays(frame[["column"]].to_numpy(dtype=object)[:, 0], source)
    check_both(run, writable, read_only, returns_input=True, written=None)


def float2str_reference(values):
    """The per-entry conversion written out in plain Python, a new text for every entry: the way the
    core's conversion is checked against."""
    texts = []
    for elt in values:
        if isinstance(elt, str):
            texts.append(elt)
        elif pd.isnull(elt):
            texts.append("?")
        elif isinstance(elt, float):
            texts.append(str(int(elt)) if elt.is_integer() else str(elt))
        else:
            texts.append(str(elt))
    return texts


def fresh(value):
    """An equal value in an object of its own, as ``pd.read_csv`` gives every cell its own number."""
    if type(value) is float:
        return float(repr(value))
    if type(value) is int:
        return int(str(value))
    return value


def shared_texts(values, texts):
    """For each text written for an interpreter float, int within 64 bits, bool or null, the number of
    objects holding it."""
    objects = {}
    for value, text in zip(values, texts):
        keyed = type(value) in (float, bool) or value is None or (
            type(value) is int and -(2 ** 63) <= value < 2 ** 63)
        if keyed:
            objects.setdefault(text, set()).add(id(text))
    return {text: len(ids) for text, ids in objects.items()}


@pytest.mark.parametrize("distinct", [
    [1.5, 2.0, -0.0, 0.0, float("inf"), -float("inf"), 1e20, 0.1, 2.0 ** 60, 5e-324],
    [7, -3, 2 ** 40, 0, 2 ** 63 - 1, -(2 ** 63), 1000],
    [True, False, None, NAN, float("nan")],
    ["a", 1.5, "1.5", 3, "3", 3.0, None, "?"],
], ids=["floats", "ints", "bools and nulls", "beside texts"])
def test_float2str_per_entry_writes_one_text_per_distinct_value(distinct):
    values = [fresh(v) for v in distinct * 60]
    np.random.default_rng(0).shuffle(values)
    column = obj(values)
    texts = ck.numpy_column_float2str(column, fast_conversion_flag=False).tolist()
    assert texts == float2str_reference(values)
    assert all(type(t) is str for t in texts)
    assert set(shared_texts(values, texts).values()) == {1}     # 3.0 and 3 share "3", -0.0 and 0.0 "0"
    assert all(t is v for t, v in zip(texts, values) if type(v) is str)


class _Float(float):
    def __str__(self):
        return "F" + float.__repr__(self)


_per_entry_values = st.one_of(
    st.sampled_from([0.0, -0.0, 1.0, 2.5, -1.5, 0.1, 1e16, 1e22, 2.0 ** 63, float("inf"), -float("inf"),
                     float("nan"), 5e-324, 1.7976931348623157e308]),
    st.floats(allow_nan=True, allow_infinity=True),
    st.integers(-3, 300),
    st.integers(-(2 ** 70), 2 ** 70),
    st.booleans(),
    st.none(),
    st.text(max_size=3),
    st.sampled_from([np.float64(2.0), np.float64(0.5), np.float32(3.0), np.int64(-4), np.bool_(False), pd.NaT,
                     np.datetime64("NaT"), b"x", _Float(2.0), _Float(2.5), complex(1, 2)]),
)


@settings(max_examples=300, deadline=None)
@given(values=st.lists(_per_entry_values, min_size=1, max_size=30), repeat=st.integers(1, 4))
def test_float2str_per_entry_matches_the_plain_rule(values, repeat):
    values = [fresh(v) for v in values * repeat]
    texts = ck.numpy_column_float2str(obj(values), fast_conversion_flag=False).tolist()
    assert texts == float2str_reference(values)
    assert set(shared_texts(values, texts).values()) <= {1}


def test_float2str_per_entry_gives_the_same_texts_when_the_table_gives_up():
    values = [fresh(v) for v in [k / 8 for k in range(3000)] * 2 + list(range(-1500, 1500)) * 2]
    _native._set_tables_to_one_slot(True)
    try:
        texts = ck.numpy_column_float2str(obj(values), fast_conversion_flag=False).tolist()
    finally:
        _native._set_tables_to_one_slot(False)
    assert texts == float2str_reference(values)


# ---------------------------------------------------------------------------------------------
# QVX_raise_exception
# ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize("exception_type, raised", [
    ("Exception", Exception),
    ("FileNotFoundError", FileNotFoundError),
    ("ValueError", ValueError),
    ("TypeError", TypeError),
    ("valueerror", Exception),
    ("KeyError", Exception),
    (ValueError, Exception),
])
def test_raise_exception_types(root_records, exception_type, raised):
    with pytest.raises(Exception) as info:
        ck.QVX_raise_exception("M", exception_type)
    assert type(info.value) is raised and info.value.args == ("M",)
    (record,) = root_records.records
    assert record.levelno == logging.ERROR and record.getMessage() == "M"


def test_raise_exception_messages(root_records):
    with pytest.raises(Exception, match="^Exception raised!\n$"):
        ck.QVX_raise_exception()
    with pytest.raises(Exception) as info:
        ck.QVX_raise_exception("", exception_trace_flag=True)
    assert info.value.args == ("",)
    ignored = ZeroDivisionError("ignored")
    with pytest.raises(Exception) as info:
        ck.QVX_raise_exception("plain", exception_obj=ignored)
    assert info.value.args == ("plain",)
    assert [r.getMessage() for r in root_records.records] == ["Exception raised!\n", "", "plain"]


def test_raise_exception_with_traceback(root_records):
    try:
        1 / 0
    except ZeroDivisionError as error:
        caught = error
        with pytest.raises(Exception) as info:
            ck.QVX_raise_exception(exception_obj=caught, exception_trace_flag=True)
    text = info.value.args[0]
    assert text.startswith("Exception raised!\nTraceback (most recent call last):\n")
    assert text.endswith("ZeroDivisionError: division by zero\n\nExiting ...")
    assert info.value.__context__ is caught
    assert root_records.records[0].getMessage() == text


@pytest.mark.parametrize("flag", [False, None])
def test_raise_exception_without_logging(root_records, flag):
    with pytest.raises(ValueError):
        ck.QVX_raise_exception("quiet", "ValueError", logger_error_flag=flag)
    assert root_records.records == []


# ---------------------------------------------------------------------------------------------
# numpy_get_categories
# ---------------------------------------------------------------------------------------------

def test_categories_per_column():
    X = np.array([["New York", 3, "a-b"], ["Paris", 1, "x"], ["?", 3, "x"], ["Paris", 1, "a b"]], dtype=object)
    target = []
    result = ck.numpy_get_categories(X, [2, 0, 5], GLOBAL, target)
    assert result is target
    # labels are rewritten where they stand: 'a b' sorts first and stays first as 'ab'
    assert result == [["NewYork", "Paris"], ["ab", "a-b", "x"]]
    assert ck.numpy_get_categories(X, (1,), GLOBAL) == [[1, 3]]
    assert ck.numpy_get_categories(X, [], GLOBAL) == []


def test_categories_one_column_and_empty_marker_list():
    column = obj(["a b", "?", "a b"])
    assert ck.numpy_get_categories(column, [0], []) == [["?", "ab"]]
    assert ck.numpy_get_categories(column, [1], GLOBAL) == []
    assert ck.numpy_get_categories(column.reshape(-1, 1), {0}, GLOBAL) == [["ab"]]
    assert ck.numpy_get_categories(np.array(["a b", "c", "c"]), [0], GLOBAL) == [["ab", "c"]]
    # entries already in the list stay in front
    assert ck.numpy_get_categories(column, [0], GLOBAL, [["old"]]) == [["old"], ["ab"]]


# ---------------------------------------------------------------------------------------------
# Module set-up
# ---------------------------------------------------------------------------------------------

def test_module_setup():
    assert GLOBAL[:3] == ["?", "", "-"] and len(GLOBAL) == 4
    assert GLOBAL[3] is np.nan and np.nan in GLOBAL and float("nan") not in GLOBAL
    assert ck.logger is logging.getLogger()
    assert ck.get_unique_values.__defaults__ == (None, False, False, False, True)
    assert ck.QVX_raise_exception.__defaults__ == (None, "Exception", None, False, True)
    assert ck.numpy_compute_missing_indicator.__defaults__ == (False, False)
    assert ck.indicator_mask.__annotations__ == {"reference_set": "set"}
    assert ck.get_unique_values.__annotations__ == {"y": np.ndarray}
    assert ck.numpy_putmask.__defaults__ is None and ck.isint.__defaults__ is None
