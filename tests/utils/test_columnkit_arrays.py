"""Column selection, permutation, value replacement, float-string conversion and type converters."""
import contextlib
import io
import logging

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings, strategies as st
from hypothesis.extra import numpy as hnp

from quorvel_libs.transformers import exportable as ex
from quorvel_libs.utils import columnkit as ck
from objcolumns import obj
from tagged import Tagged


@pytest.fixture
def abc():
    return np.array([[1, 2, 3], [4, 5, 6]])


# --- column selection ---------------------------------------------------------------------------

@pytest.mark.parametrize("indices", [None, [], (0, 1), np.array([0, 1])])
def test_select_columns_unusable_index_list_is_a_no_op(abc, indices, caplog):
    with caplog.at_level(logging.WARNING):
        Y, flag = ck.numpy_select_columns(abc, indices)
    assert Y is abc and flag is False
    assert caplog.records == []


@pytest.mark.parametrize("indices, expected", [
    ([2, 0], [[3, 1], [6, 4]]),
    ([1, 1], [[2, 2], [5, 5]]),
    ([1], [[2], [5]]),
])
def test_select_columns_picks_in_list_order(abc, indices, expected):
    Y, flag = ck.numpy_select_columns(abc, indices)
    assert flag is True and Y is not abc
    assert Y.dtype == abc.dtype
    np.testing.assert_array_equal(Y, expected)


@pytest.mark.parametrize("indices, bad_pos, bad_idx", [([3], 0, 3), ([-1], 0, -1), ([0, 5, 9], 1, 5), ([0, 1, 2, 7], 3, 7)])
def test_select_columns_out_of_range_warns_once(abc, indices, bad_pos, bad_idx, caplog):
    with caplog.at_level(logging.WARNING):
        Y, flag = ck.numpy_select_columns(abc, indices)
    assert Y is abc and flag is False
    assert [r.getMessage() for r in caplog.records] == [
        "numpy_select_columns(): train_sample_columns_index_list %dth index is %d: "
        "this is out of dataset column range [0,3-1]" % (bad_pos, bad_idx),
        "No column selection will occur.",
    ]


@pytest.mark.parametrize("X", [np.array([1, 2, 3]), ["only"]])
def test_select_columns_one_column_input_warns(X, caplog):
    with caplog.at_level(logging.WARNING):
        Y, flag = ck.numpy_select_columns(X, [0])
    assert Y is X and flag is False
    assert [r.getMessage() for r in caplog.records] == [
        "numpy_select_columns(): Input array has only one column. No column selection will occur."]


def test_select_columns_on_a_list_row(caplog):
    X = ["a", "b", "c"]
    Y, flag = ck.numpy_select_columns(X, [2, 0])
    assert flag is True and isinstance(Y, list) and Y == ["c", "a"]
    assert isinstance(Y[0], np.str_)
    assert X == ["a", "b", "c"]
    with caplog.at_level(logging.WARNING):
        assert ck.numpy_select_columns([], [0]) == ([], False)
    assert len(caplog.records) == 2


def test_select_columns_string_index_raises(abc):
    with pytest.raises(TypeError):
        ck.numpy_select_columns(abc, ["a"])


# --- permutation ---------------------------------------------------------------------------------

@pytest.fixture
def letters():
    return np.array([["a", "b", "c"], ["d", "e", "f"], ["g", "h", "i"]], dtype=object)


@pytest.mark.parametrize("keys, axis, expected", [
    ([2, 0, 1], 0, [["b", "c", "a"], ["e", "f", "d"], ["h", "i", "g"]]),
    ([2, 0, 1], None, [["b", "c", "a"], ["e", "f", "d"], ["h", "i", "g"]]),
    ([2, 0, 1], 1, [["d", "e", "f"], ["g", "h", "i"], ["a", "b", "c"]]),
    ([1, 0], 0, [["b", "a"], ["e", "d"], ["h", "g"]]),
    ([30, 10, 20], 0.0, [["b", "c", "a"], ["e", "f", "d"], ["h", "i", "g"]]),
])
def test_permute_array_by_sort_order_of_keys(letters, keys, axis, expected):
    out = ck.numpy_permute_array(letters, keys, axis)
    assert out.tolist() == expected


@pytest.mark.parametrize("keys, axis", [(None, None), ([], 0), ([1, 0, 2], 2)])
def test_permute_array_without_work_returns_a_copy(letters, keys, axis):
    out = ck.numpy_permute_array(letters, keys, axis)
    assert out is not letters and out.tolist() == letters.tolist()


def test_permute_array_too_many_keys_raises(letters):
    with pytest.raises(IndexError):
        ck.numpy_permute_array(letters, [0, 1, 2, 3])


# --- flattening ----------------------------------------------------------------------------------

def test_flatten_column_shapes():
    flat = np.array([1, 2, 3])
    assert ck.numpy_flatten_column(flat) is flat
    np.testing.assert_array_equal(ck.numpy_flatten_column(flat.reshape(3, 1)), flat)
    rows = np.empty(3, dtype=object)
    rows[:] = [np.array([1]), np.array([2]), np.array([3])]
    np.testing.assert_array_equal(ck.numpy_flatten_column(rows), flat)
    wide = np.zeros((3, 2))
    assert ck.numpy_flatten_column(wide) is wide
    with pytest.raises(IndexError):
        ck.numpy_flatten_column(np.array([]))
    with pytest.raises(IndexError):
        ck.numpy_flatten_column(np.empty((0, 1), dtype=object))


def flatten_row_by_row(X, remove_second_dim=True):
    """The column flat as its rows joined one by one give it: the rule every flattening keeps."""
    first = X[0]
    if isinstance(first, np.ndarray) and first.shape[0] == 1:
        Y = np.concatenate(X).ravel()
        return ck.numpy_remove_second_dim(Y) if remove_second_dim else Y
    return X


def assert_flattened_as_row_by_row(X):
    for remove_second_dim in (True, False):
        expected = flatten_row_by_row(X, remove_second_dim)
        got = ck.numpy_flatten_column(X, remove_second_dim)
        assert type(got) is type(expected)
        assert got.dtype == expected.dtype and str(got.dtype) == str(expected.dtype)
        assert got.shape == expected.shape
        assert got.flags.writeable and got.flags.c_contiguous == expected.flags.c_contiguous
        assert not np.shares_memory(got, X)                   # a new array, nothing shared with X
        if got.dtype == object:
            got_values, expected_values = got.ravel().tolist(), expected.ravel().tolist()
            assert [(type(v), repr(v)) for v in got_values] == [(type(v), repr(v)) for v in expected_values]
            if isinstance(X, np.ndarray) and X.dtype == object and X.ndim > 1:   # the very cells of X
                assert [id(v) for v in got_values] == [id(v) for v in expected_values]
        elif got.dtype.names:
            assert got.tolist() == expected.tolist()
        else:
            np.testing.assert_array_equal(got, expected, strict=True)


def _structured(n):
    rows = np.zeros(n, dtype=[("a", "i4"), ("b", "f8"), ("c", "i2"), ("d", "O")])
    rows["a"], rows["b"], rows["c"], rows["d"] = np.arange(n), np.arange(n) / 2, -np.arange(n), "x"
    return rows


LABELS = obj(["red", None, np.nan, "blue", 7, 2.5, "red"])
ONE_ELEMENT_ARRAYS = obj([np.array([1]), np.array([2.5]), np.array(["a"], dtype=object)])


def _read_only(X):
    X = X.copy()
    X.flags.writeable = False
    return X


FLATTENED = {
    "object labels (n, 1)": lambda: LABELS.reshape(-1, 1),
    "object (n, 1), F order": lambda: np.asfortranarray(LABELS.reshape(-1, 1)),
    "object (n, 1), every other row": lambda: LABELS.reshape(-1, 1)[::2],
    "object (n, 1), rows reversed": lambda: LABELS.reshape(-1, 1)[::-1],
    "object (n, 1), read-only": lambda: _read_only(LABELS.reshape(-1, 1)),
    "one column of a wide object array": lambda: np.stack([LABELS, LABELS[::-1]], axis=1)[:, 1:],
    "(n, 1) cells that are one-element arrays": lambda: ONE_ELEMENT_ARRAYS.reshape(-1, 1),
    "column of one-element rows": lambda: ONE_ELEMENT_ARRAYS,
    "column of (1, 2) rows": lambda: obj([np.array([[1, 2]]), np.array([[3, 4]])]),
    "list of one-element rows": lambda: [np.array([1]), np.array([2.5])],
    "tuple of one-element text rows": lambda: (np.array(["a"]), np.array(["bcd"])),
    "float64 (n, 1) with NaN": lambda: np.array([[1.5], [np.nan], [-0.0]]),
    "big-endian int32": lambda: np.arange(5, dtype=">i4").reshape(5, 1),
    "big-endian complex": lambda: (np.arange(3) + 1j).astype(">c16").reshape(3, 1),
    "bool": lambda: np.array([[True], [False]]),
    "datetime64": lambda: np.array([["2020-01-01"], ["NaT"]], dtype="M8[s]"),
    "timedelta64": lambda: np.array([[1], [2]], dtype="m8[ms]"),
    "fixed-width texts": lambda: np.array([["ab"], ["c"]]),
    "swapped fixed-width texts": lambda: np.array([["ab"], ["c"]], dtype=np.dtype("U2").newbyteorder()),
    "bytes": lambda: np.array([[b"ab"], [b""]]),
    "raw void": lambda: np.frombuffer(b"abcdef", dtype="V3").reshape(2, 1),
    "StringDType": lambda: np.array([["a"], ["bc"]], dtype=np.dtypes.StringDType()),
    "StringDType with None": lambda: np.array([["a"], [None]], dtype=np.dtypes.StringDType(na_object=None)),
    "structured": lambda: _structured(4).reshape(4, 1),
    "structured fields with offsets": lambda: _structured(4)[["a", "c"]].reshape(4, 1),
    "aligned structured": lambda: np.zeros((3, 1), dtype=np.dtype([("a", "i1"), ("b", "f8")], align=True)),
    "object field of a structured array": lambda: _structured(4).reshape(4, 1)["d"],
    "float field, strided": lambda: _structured(4).reshape(4, 1)["b"],
    "sub-array dtype": lambda: np.zeros((3, 1), dtype=("i4", (2,))),
    "(n, 1, m)": lambda: np.arange(12).reshape(4, 1, 3),
    "(n, 1, m), F order": lambda: np.asfortranarray(np.arange(12).reshape(4, 1, 3)),
    "(n, 1, m), transposed view": lambda: np.arange(12).reshape(3, 1, 4).transpose(2, 1, 0),
    "(n, 1, 1)": lambda: np.arange(3.0).reshape(3, 1, 1),
    "(n, 1, 0)": lambda: np.zeros((3, 1, 0)),
    "(1, 1)": lambda: np.array([["only"]], dtype=object),
    "matrix (n, 1)": lambda: np.asmatrix(np.arange(3).reshape(3, 1)),
    "matrix (n, k)": lambda: np.asmatrix(np.arange(6).reshape(3, 2)),
    "matrix (1, 1)": lambda: np.asmatrix([[5]]),
    "ndarray subclass (n, 1)": lambda: LABELS.reshape(-1, 1).view(Tagged),
    "masked array (n, 1)": lambda: np.ma.masked_array(np.arange(3).reshape(3, 1), mask=[[True], [False], [False]]),
}


@pytest.mark.filterwarnings("ignore::PendingDeprecationWarning")
@pytest.mark.parametrize("make", FLATTENED.values(), ids=FLATTENED.keys())
def test_flatten_column_gives_what_joining_the_rows_gives(make):
    assert_flattened_as_row_by_row(make())


@settings(max_examples=150, deadline=None)
@given(data=st.data(),
       dtype=st.one_of(hnp.scalar_dtypes(), hnp.byte_string_dtypes(), hnp.unicode_string_dtypes(),
                       st.just(np.dtype(object))),
       rows=st.integers(1, 6), trailing=hnp.array_shapes(min_dims=0, max_dims=2, min_side=0, max_side=3))
def test_flatten_column_of_any_dtype_and_layout_gives_what_joining_the_rows_gives(data, dtype, rows, trailing):
    shape = (rows, 1) + trailing
    X = data.draw(hnp.arrays(dtype, shape, elements=None if dtype != object else st.sampled_from(["a", 1, None])))
    order = data.draw(st.permutations(range(X.ndim)))
    X = np.ascontiguousarray(X.transpose(order)).transpose(np.argsort(order))   # the same array, laid out anew
    if data.draw(st.booleans()):
        X = np.repeat(X, 2, axis=0)[::2]                                          # rows a stride apart
    if data.draw(st.booleans()):
        X = X.astype(X.dtype.newbyteorder())
    assert_flattened_as_row_by_row(X)


# --- float-string conversion ---------------------------------------------------------------------

def test_floatstr2float_markers_and_printed_lines(capsys):
    X = np.array(["1.5", "?", "abc", " 2 ", "nan", "1e5", "-inf", "1_000", "\u0661\u0662"], dtype=object)
    out = ck.numpy_floatstr2float(X, ["?"])
    np.testing.assert_array_equal(out, [1.5, np.nan, np.nan, 2.0, np.nan, 1e5, -np.inf, 1000.0, 12.0])
    assert out.dtype == np.float64 and X[0] == "1.5"
    assert capsys.readouterr().out == "could not convert string to float: 'abc'\nSetting value abc to NaN\n"


def test_floatstr2float_without_markers_prints_for_every_text(capsys):
    out = ck.numpy_floatstr2float(np.array(["?", ""], dtype=object))
    assert np.isnan(out).all()
    assert capsys.readouterr().out.splitlines() == [
        "could not convert string to float: '?'", "Setting value ? to NaN",
        "could not convert string to float: ''", "Setting value  to NaN"]


@pytest.mark.parametrize("X", [
    np.array(["1.5", "n", "2"]),                      # short fixed-width texts, NaN would be cut to "n"
    np.array(["1.5", None, np.nan, pd.NaT, "2"], dtype=object),
])
def test_floatstr2float_nulls_and_fixed_width_texts(X, capsys):
    out = ck.numpy_floatstr2float(X, ["n"])
    assert out.dtype == np.float64 and out.shape == (X.shape[0],)
    assert out[0] == 1.5 and out[-1] == 2.0 and np.isnan(out[1:-1]).all()
    assert capsys.readouterr().out == ""


def test_floatstr2float_numeric_column_is_a_float_copy(capsys):
    X = np.array([1.0, np.nan, -1.0])
    out = ck.numpy_floatstr2float(X, ck.global_missing_values_reference_list)
    assert out is not X
    np.testing.assert_array_equal(out, X)
    np.testing.assert_array_equal(ck.numpy_floatstr2float(np.array([1, -1, 3]), [-1]), [1.0, np.nan, 3.0])
    assert capsys.readouterr().out == ""


def test_floatstr2float_unconvertible_object_raises():
    with pytest.raises(TypeError):
        ck.numpy_floatstr2float(np.array(["1", [1, 2]], dtype=object))


class _ColumnRewriter:
    """A marker whose comparison rewrites the column under test, dropping the entry being tested."""
    __hash__ = None

    def __init__(self, column):
        self.column = column

    def __eq__(self, other):
        self.column[:] = None
        return False


class _Number:
    def __init__(self, value):
        self.value = value

    def __float__(self):
        return self.value

    def __del__(self):
        self.__dict__.clear()


def test_floatstr2float_entry_survives_a_marker_that_rewrites_the_column():
    X = np.empty(2, dtype=object)
    X[:] = [_Number(2.0), _Number(3.0)]
    np.testing.assert_array_equal(ck.numpy_floatstr2float(X, [_ColumnRewriter(X)]), [2.0, np.nan])


def reference_floatstr(values, markers):
    out, lines = [], []
    for v in values:
        if markers is not None and v in markers:
            out.append(np.nan)
        elif v is None or (isinstance(v, float) and np.isnan(v)):
            out.append(np.nan)
        else:
            try:
                out.append(float(v))
            except ValueError as e:
                out.append(np.nan)
                lines += [str(e), "Setting value " + str(v) + " to NaN"]
    return np.array(out, dtype=float), lines


float_texts = st.one_of(
    st.floats(allow_nan=True).map(str),
    st.integers(-10**30, 10**30).map(str),
    st.builds(lambda a, n, b: a + n + b, st.sampled_from(["", " ", "\u3000", "\t", "\xa0", "+", "-"]),
              st.sampled_from(["1", "1.5", ".5", "2.", "1e400", "1_0", "\u0663", "inf", "NaN", "1__0", "0x1"]),
              st.sampled_from(["", " ", "\u2003", "\n", "x"])),
    st.text(max_size=6),
)
float_entries = st.one_of(float_texts, float_texts, st.none(), st.just(np.nan), st.floats(),
                          st.integers(-10**20, 10**20), st.booleans(), st.floats(width=32).map(np.float32),
                          st.integers(-9, 9).map(np.int64), st.sampled_from(["?", "", "-"]))


@settings(max_examples=300, deadline=None)
@given(values=st.lists(float_entries, max_size=25),
       markers=st.one_of(st.none(), st.lists(st.sampled_from(["?", "", "-", np.nan, "nan", 1, 0.0]), max_size=4)))
def test_floatstr2float_matches_plain_python(values, markers):
    X = np.empty(len(values), dtype=object)
    X[:] = values
    buffer = io.StringIO()
    with contextlib.redirect_stdout(buffer):
        got = ck.numpy_floatstr2float(X, markers)
    printed = buffer.getvalue().splitlines()
    expected, lines = reference_floatstr(values, markers)
    np.testing.assert_array_equal(got, expected)
    assert printed == [line for text in lines for line in text.splitlines()]


@settings(max_examples=25, deadline=None)
@given(values=st.lists(float_entries, min_size=1, max_size=12),
       markers=st.one_of(st.none(), st.lists(st.sampled_from(["?", "", "-", np.nan, "nan", 1, 0.0]), max_size=4)))
def test_floatstr2float_on_columns_longer_than_a_batch_matches_plain_python(values, markers):
    X = np.empty(len(values), dtype=object)
    X[:] = values
    X = np.tile(X, 9000 // len(values) + 1)
    buffer = io.StringIO()
    with contextlib.redirect_stdout(buffer):
        got = ck.numpy_floatstr2float(X, markers)
    expected, lines = reference_floatstr(X.tolist(), markers)
    np.testing.assert_array_equal(got, expected)
    assert buffer.getvalue().splitlines() == [line for text in lines for line in text.splitlines()]


class _Refusing:
    def __float__(self):
        raise ValueError("refused by __float__")

    def __str__(self):
        return "refusing"


def test_floatstr2float_reports_in_row_order_across_batches(capsys):
    # texts refused in the core and an object refused by the interpreter, spread over several batches
    X = np.array(["1.5"] * 10000, dtype=object)
    X[100], X[5000], X[8000] = "abc", _Refusing(), "x y"
    got = ck.numpy_floatstr2float(X, ["?"])
    assert np.isnan(got[[100, 5000, 8000]]).all() and (np.delete(got, [100, 5000, 8000]) == 1.5).all()
    assert capsys.readouterr().out.splitlines() == [
        "could not convert string to float: 'abc'", "Setting value abc to NaN",
        "refused by __float__", "Setting value refusing to NaN",
        "could not convert string to float: 'x y'", "Setting value x y to NaN",
    ]


# --- small converters ----------------------------------------------------------------------------

@pytest.mark.parametrize("value", [0, "", [], False])
def test_set_value_or_default_keeps_falsy_values(value):
    default = ["d"]
    assert ck.setValueOrDefault(value, default) is value
    assert ck.setValueOrDefault(None, default) is default


@pytest.mark.parametrize("X", [np.array([1, 0]), np.array([1.0]), np.array([True], dtype=object)])
def test_boolean2float_leaves_other_arrays_alone(X):
    assert ck.numpy_boolean2float(X) is X
    assert ck.numpy_boolean2float(X, [True]) is X


@pytest.mark.parametrize("markers, expected", [
    (None, [1.0, 0.0, 1.0]),
    (["?", "", "-", np.nan], [1.0, 0.0, 1.0]),
    ([False], [1.0, np.nan, 1.0]),
    ([0], [1.0, np.nan, 1.0]),
    ([1.0], [np.nan, 0.0, np.nan]),
])
def test_boolean2float(markers, expected):
    X = np.array([True, False, True])
    out = ck.numpy_boolean2float(X, markers)
    assert out.dtype == np.float64
    np.testing.assert_array_equal(out, expected)
    assert X.tolist() == [True, False, True]


def test_convert_float32():
    f64 = np.array([1.5, 2.0])
    f32 = f64.astype(np.float32)
    ints = np.array([2**24 + 1])
    assert ck.convert_float32(f64).dtype == np.float32
    assert ck.convert_float32(f32) is f32
    assert ck.convert_float32(ints) is ints
    forced = ck.convert_float32(ints, force_flag=True)
    assert forced.dtype == np.float32 and forced[0] == 2**24
    again = ck.convert_float32(f32, force_flag=True)
    assert again is not f32 and again.dtype == np.float32
    with pytest.raises(ValueError):
        ck.convert_float32(np.array(["word"], dtype=object), force_flag=True)


# --- value replacement ---------------------------------------------------------------------------

def test_replace_values_nothing_to_do_returns_input():
    one = np.array(["a", "b"], dtype=object)
    two = np.array([["a", "b"]], dtype=object)
    for X in (one, two):
        assert ck.numpy_replace_values(X, "z", None) is X
        assert ck.numpy_replace_values(X, "z", []) is X
    assert ck.numpy_replace_values(one, "z", ["q"]) is one
    out = ck.numpy_replace_values(two, "z", ["q"])
    assert out is not two and out.dtype == object and out.tolist() == two.tolist()


def test_replace_values_flat_list_with_null():
    X = np.array(["?", np.nan, None, "x"], dtype=object)
    out = ck.numpy_replace_values(X, np.nan, ["?", np.nan])
    assert out is not X and out[3] == "x" and all(v != v for v in out[:3])
    assert X[0] == "?"


def test_replace_values_inverted_per_column():
    X = np.array([["a", "u"], ["c", "u"], [np.nan, "v"]], dtype=object)
    out = ck.numpy_replace_values(X, "fill", [["a", "b"], ["u"]], invert_flag=True)
    assert out.tolist() == [["a", "u"], ["fill", "u"], ["fill", "fill"]]


@pytest.mark.parametrize("references, column, expected", [
    ([1], [1, 1.0, True, "1"], ["z", "z", "z", "1"]),
    (["?", np.nan], ["?", None, "x", np.nan], ["z", "z", "x", "z"]),
])
def test_replace_values_matching(references, column, expected):
    X = np.array(column, dtype=object)
    assert ck.numpy_replace_values(X, "z", references).tolist() == expected


def test_replace_values_form_errors():
    X = np.array([["a", "b"]], dtype=object)
    with pytest.raises(TypeError):
        ck.numpy_replace_values(X, "z", ["b", ["a"]])
    with pytest.raises(IndexError):
        ck.numpy_replace_values(X, "z", [["a"]])


decimal_texts = st.builds(
    lambda sign, whole, dot, frac, exp: sign + whole + dot + frac + exp,
    st.sampled_from(["", "-", "+"]),
    st.text(alphabet="0123456789", max_size=25),
    st.sampled_from(["", "."]),
    st.text(alphabet="0123456789", max_size=25),
    st.one_of(st.just(""), st.builds(lambda e, s, n: e + s + str(n), st.sampled_from("eE"),
                                     st.sampled_from(["", "+", "-"]), st.integers(0, 400))),
)


@settings(max_examples=500, deadline=None)
@given(texts=st.lists(st.one_of(decimal_texts, st.floats().map(repr)), min_size=1, max_size=20))
def test_floatstr2float_decimal_texts_round_like_the_interpreter(texts):
    buffer = io.StringIO()
    with contextlib.redirect_stdout(buffer):
        got = ck.numpy_floatstr2float(np.array(texts, dtype=object))
    expected, lines = reference_floatstr(texts, None)
    assert got.tobytes() == expected.tobytes()   # bit for bit: signed zeros, subnormals, infinities
    assert buffer.getvalue().splitlines() == lines


# --- object columns laid out as numpy allows: a field of a packed record, unset slots ------------

LAYOUT_VALUES = ["1.5", " 2 ", "?", None, np.nan, "x y", 3, 4.0, "", "7", "a"]
LAYOUT_CALLS = {
    "numpy_whatis": lambda c: ck.numpy_whatis(c, ["?"]),
    "numpy_whatis-texts": lambda c: ck.numpy_whatis(c[[0, 1, 5, 9, 10]], []),
    "numpy_whatis-stats": lambda c: ck.numpy_whatis(c, ["?"], return_stats_flag=True)[:2],
    "numpy_floatstr2float": lambda c: ck.numpy_floatstr2float(c, ["?"]),
    "compress_str_column-hash": lambda c: ck.compress_str_column(c, ["?"], "hash"),
    "compress_str_column-string": lambda c: ck.compress_str_column(c, ["?"]),
    "numpy_isin": lambda c: ck.numpy_isin(c, ["?", 3, None]),
}


def _layout_column(layout):
    if layout == "packed":  # no slot is aligned
        holder = np.zeros(len(LAYOUT_VALUES), dtype=[("pad", "u1"), ("value", object)])
        holder["value"] = LAYOUT_VALUES
        return holder["value"]
    unset = np.ndarray(len(LAYOUT_VALUES), dtype=object, buffer=bytearray(8 * len(LAYOUT_VALUES)))
    for i, v in enumerate(LAYOUT_VALUES):
        if v is not None:  # the None row stays an unset (NULL) slot
            unset[i] = v
    return unset


@pytest.mark.parametrize("name", list(LAYOUT_CALLS))
@pytest.mark.parametrize("layout", ["packed", "unset"])
def test_object_column_layouts_give_what_a_plain_column_gives(name, layout):
    plain = np.empty(len(LAYOUT_VALUES), dtype=object)
    plain[:] = LAYOUT_VALUES
    expected = LAYOUT_CALLS[name](plain)
    got = LAYOUT_CALLS[name](_layout_column(layout))
    assert repr(got) == repr(expected)


class _MarkerAdder:
    """An entry whose float conversion appends a marker to the marker list. Compared with the float at
    row `victim`, that marker drops the column's reference to it; the truth test of its answer then
    makes a new float, which takes the memory of the float just freed, if nothing else held it."""

    def __init__(self, markers, column, victim):
        self.markers, self.column, self.victim = markers, column, victim
        self.made = []

    def __float__(self):
        adder = self

        class Answer:
            def __bool__(self):
                scale = -3.0
                adder.made.append(scale * 2.5)
                return False

        class Dropper:
            __hash__ = None

            def __eq__(self, other):
                if adder.column[adder.victim] is other:
                    adder.column[adder.victim] = None
                    return Answer()
                return False

        self.markers.append(Dropper())
        return 1.0


def test_floatstr2float_float_entry_outlives_a_marker_added_during_the_call():
    # The marker joins the list while the call runs (through an entry of the first batch), so a later
    # float entry is compared with it; the value read must still be that entry's own.
    X = np.empty(20_000, dtype=object)
    X[:] = "1.5"
    markers = ["?"]
    X[0] = adder = _MarkerAdder(markers, X, 19_000)
    X[19_000] = float("1234.25")  # held by the column alone
    got = ck.numpy_floatstr2float(X, markers)
    assert X[19_000] is None and adder.made == [-7.5]
    assert got[0] == 1.0 and got[19_000] == 1234.25 and (got[1:19_000] == 1.5).all()


# --- a pandas series given for a column ---------------------------------------------------------

MARKERS = ck.global_missing_values_reference_list

SERIES = {
    "object, index from 5": lambda: pd.Series(["a b", "1.5", None, "?", "b"], index=range(5, 10), dtype=object),
    "numbers as objects": lambda: pd.Series([1.5, 2.0, np.nan, 3.0], index=[3, 4, 5, 6], dtype=object),
    "float64, index of tens": lambda: pd.Series([1.5, 2.0, np.nan, 3.0], index=[10, 20, 30, 40]),
    "str, letter index": lambda: pd.Series(["a", "1.5", None, "?"], dtype="str", index=list("wxyz")),
    "category": lambda: pd.Series(["a", "b", None, "a"], dtype="category", index=[7, 8, 9, 10]),
    "Int64": lambda: pd.Series([1, None, 3], dtype="Int64", index=[2, 3, 4]),
}

ONE_COLUMN_CALLS = {
    "numpy_whatis": lambda X: ck.numpy_whatis(X, MARKERS),
    "numpy_whatis with statistics": lambda X: ck.numpy_whatis(X, MARKERS, return_stats_flag=True)[2]["unique_values"],
    "numpy_flatten_column": ck.numpy_flatten_column,
    "numpy_isin": lambda X: ck.numpy_isin(X, ["?", np.nan]),
    "numpy_compute_missing_indicator": lambda X: ck.numpy_compute_missing_indicator(X, MARKERS),
    "get_unique_values": lambda X: ck.get_unique_values(X, [np.nan]),
    "numpy_floatstr2float": lambda X: ck.numpy_floatstr2float(X, MARKERS),
    "compress_str_column": lambda X: ck.compress_str_column(X, MARKERS),
    "compress_str_column, hash": lambda X: ck.compress_str_column(X, MARKERS, "hash"),
    "numpy_isintstr": lambda X: ck.numpy_isintstr(X, MARKERS),
    "FCplus.is_column_categorical": ck.FCplus.is_column_categorical,
    "FCplus.getClasses": ck.FCplus.getClasses,
}


# Series given back as themselves: by numpy_flatten_column when they need no flattening, by
# compress_str_column when they cannot hold text.
KEPT = {("numpy_flatten_column", name) for name in SERIES} | {
    (call, name) for call in ("compress_str_column", "compress_str_column, hash")
    for name in ("float64, index of tens", "Int64")}


@pytest.mark.parametrize("call", ONE_COLUMN_CALLS, ids=ONE_COLUMN_CALLS.keys())
@pytest.mark.parametrize("series", SERIES, ids=SERIES.keys())
def test_a_series_is_read_by_position_as_its_values(series, call, capsys):
    def outcome(X):
        try:
            return repr(ONE_COLUMN_CALLS[call](X))
        except Exception as error:        # the same error as for the values themselves
            return type(error), str(error)

    given = SERIES[series]()
    before = given.copy()
    if (call, series) in KEPT:
        assert ONE_COLUMN_CALLS[call](given) is given
    else:
        assert outcome(given) == outcome(SERIES[series]().to_numpy())
    pd.testing.assert_series_equal(given, before)      # the caller's series is left alone


@pytest.mark.parametrize("series", [
    pd.Series(pd.to_datetime(["2020-01-01", None], utc=True), index=[4, 5]),
    pd.Series(pd.to_datetime(["2020-01-01", None]), index=[4, 5]),
    pd.Series([True, False], index=[4, 5]),
    pd.Series([True, None], dtype="boolean", index=[4, 5]),
    pd.Series([1.5, None], dtype="Float64", index=[4, 5]),
    pd.Series([3, None, 1], dtype="category", index=[4, 5, 6]),
], ids=["aware dates", "dates", "bool", "boolean", "Float64", "category of numbers"])
@pytest.mark.parametrize("mode", ["string", "hash"])
def test_a_series_that_cannot_hold_text_is_not_compressed(series, mode):
    assert ck.compress_str_column(series, ["?"], mode) is series
    assert ck.numpy_flatten_column(series) is series


def test_a_series_of_one_element_rows_is_flattened_by_position():
    rows = pd.Series([np.array([1.5]), np.array([2.5]), np.array([np.nan])], index=[7, 8, 9])
    flat = ck.numpy_flatten_column(rows)
    assert type(flat) is np.ndarray and flat.tolist()[:2] == [1.5, 2.5] and np.isnan(flat[2])
    assert ck.numpy_isin(rows, [np.nan]).tolist() == [False, False, True]


# --- one column held as an (n, 1) array, through the calls that flatten it ----------------------

ONE_COLUMN_TABLES = {
    "labels with markers": lambda: obj(["red", "?", None, "blue", np.nan, "", "red", "-"]).reshape(-1, 1),
    "labels, F order": lambda: np.asfortranarray(obj(["a b", "?", "c", "a b"]).reshape(-1, 1)),
    "numbers as objects": lambda: obj([1.5, 2.0, np.nan, "?", 3, True]).reshape(-1, 1),
    "floats with NaN": lambda: np.array([[1.5], [np.nan], [2.0], [1.5]]),
    "one column of a wide array": lambda: np.array([[1, "x"], [2, "?"], [3, "x"]], dtype=object)[:, 1:],
    "ndarray subclass": lambda: obj(["x", "?", "y"]).reshape(-1, 1).view(Tagged),
}
FLATTENING_CALLS = {
    "numpy_isin": lambda X: ck.numpy_isin(X, MARKERS),
    "numpy_compute_missing_indicator": lambda X: ck.numpy_compute_missing_indicator(X, MARKERS),
    "numpy_whatis": lambda X: ck.numpy_whatis(X, MARKERS),
    "numpy_whatis with statistics": lambda X: ck.numpy_whatis(X, MARKERS, return_stats_flag=True),
    "numpy_get_categories": lambda X: ck.numpy_get_categories(X, [0], MARKERS),
    "get_unique_values": lambda X: ck.get_unique_values(X, MARKERS),
    "is_all_missing": lambda X: ex.is_all_missing(X, [np.nan, -1]),
}


@pytest.mark.parametrize("call", FLATTENING_CALLS, ids=FLATTENING_CALLS.keys())
@pytest.mark.parametrize("table", ONE_COLUMN_TABLES, ids=ONE_COLUMN_TABLES.keys())
def test_calls_on_one_column_answer_as_with_its_rows_joined(table, call, monkeypatch):
    def outcome():
        X = ONE_COLUMN_TABLES[table]()
        try:
            return repr(FLATTENING_CALLS[call](X))
        except Exception as error:
            return type(error), str(error)

    got = outcome()
    monkeypatch.setattr(ck, "numpy_flatten_column", flatten_row_by_row)
    assert got == outcome()
