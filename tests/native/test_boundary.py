"""The core's argument checks and its layout contract, kernel by kernel.

Every kernel takes columns of any stride (and 2-D arrays in C or F order), gives the same result for
a view as for its contiguous copy, copes with empty input, and refuses a wrong dtype or a wrong
number of dimensions with TypeError or ValueError and a text naming what it expected.
"""
import math
import numbers

import numpy as np
import pandas as pd
import pytest

from quorvel_libs import _native
from quorvel_libs._compat import scalar_isnull
from valuekinds import KINDS

MIXED = np.array(["a", " b ", "1", "2.5", None, np.nan, 3, 4.0, "a", "?", "x y", True], dtype=object)
TEXTS = np.array(["a b", " b ", "1", "2.5", "", "?", "x\ty", "ü é", "a"], dtype=object)
NUMBERS = np.array([1, 2.5, -3, 0, 7], dtype=object)


def same(a, b):
    """Deep equality of kernel results: arrays by dtype, shape and values (NaN equal to NaN), tuples,
    lists and dicts element by element."""
    if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
        if not (isinstance(a, np.ndarray) and isinstance(b, np.ndarray)):
            return False
        if a.dtype != b.dtype or a.shape != b.shape:
            return False
        if a.dtype == object:
            return all(same(x, y) for x, y in zip(a.ravel().tolist(), b.ravel().tolist()))
        return bool(np.array_equal(a, b, equal_nan=a.dtype.kind in "fc"))
    if isinstance(a, (tuple, list)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, dict):
        return type(b) is dict and list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    if isinstance(a, BaseException):
        return type(a) is type(b) and a.args == b.args
    return type(a) is type(b) and a == b


def arrays_in(result):
    """The arrays of a kernel result, however nested in tuples and lists."""
    if isinstance(result, np.ndarray):
        return [result]
    if isinstance(result, (tuple, list)):
        return [arr for part in result for arr in arrays_in(part)]
    return []


def strided(values):
    """A view of the 1-D `values` that reads every other element of a twice longer array."""
    holder = np.empty(2 * values.shape[0], dtype=values.dtype)
    holder[::2] = values
    holder[1::2] = values[::-1]
    return holder[::2]


def packed(values):
    """A view of the 1-D `values` as the field of a packed structured array: no element is aligned."""
    holder = np.zeros(values.shape[0], dtype=[("pad", "u1"), ("value", values.dtype)])
    holder["value"] = values
    return holder["value"]


def outcome(call, column):
    """What a kernel call gives: its result, or the exception it raises."""
    try:
        return call(column)
    except Exception as error:  # compared by type and arguments
        return error


def _whatis(col):
    return _native.whatis_scan(col, np.integer, numbers.Integral, np.bool_)


# kernel name -> (call of one 1-D column, the column it is called with)
COLUMN_KERNELS = {
    "pair_hash(object)": (lambda c: _native.pair_hash(c, c[::-1].copy()), MIXED),
    "pair_hash(float)": (lambda c: _native.pair_hash(c, c), np.array([1.5, np.nan, -0.0, 1e300, 3.0])),
    "pair_hash(int8)": (lambda c: _native.pair_hash(c, c), np.array([1, -2, 127], dtype=np.int8)),
    "membership_object_set_mask": (
        lambda c: _native.membership_object_set_mask(c, {"a", 3}, True, scalar_isnull, kinds=KINDS), MIXED),
    "membership_object_marker_masks": (
        lambda c: _native.membership_object_marker_masks(c, ["a", "?", 4.0], True, scalar_isnull,
                                                       kinds=KINDS), MIXED),
    "membership_numeric_key_masks": (
        lambda c: _native.membership_numeric_key_masks(c, [np.array([1.0, 2.5]), np.array([7.0])], True),
        np.array([1.0, np.nan, 2.5, 7.0, -1.0])),
    "membership_text_key_masks(str)": (
        lambda c: _native.membership_text_key_masks(c, [["a", "bc"], ["x"]]), np.array(["a", "bc", "x", ""])),
    "membership_text_key_masks(bytes)": (
        lambda c: _native.membership_text_key_masks(c, [[b"a"]]), np.array([b"a", b"bc", b""])),
    "no_int_entries": (lambda c: _native.no_int_entries(c, ["?"]), TEXTS),
    "float2str_texts": (lambda c: _native.float2str_texts(c, scalar_isnull), MIXED),
    "compress_labels": (
        lambda c: _native.compress_labels(c, ["?"], lambda s: "<" + s + ">", scalar_isnull), TEXTS),
    "whatis_scan": (_whatis, MIXED[[0, 1, 2, 3, 4, 6, 7, 9, 10, 11]]),
    "floatstr_to_float": (lambda c: _native.floatstr_to_float(c, scalar_isnull, ["?"]), MIXED),
    "strip_whitespace_column(object)": (
        lambda c: _native.strip_whitespace_column(c, pd.isna, ["?"]), MIXED),
    "strip_whitespace_column(str)": (
        lambda c: _native.strip_whitespace_column(c, pd.isna, ["?"]), TEXTS.astype(str)),
    "md5_column(object)": (lambda c: _native.md5_column(c, pd.isna, ["?"], np.nan), MIXED),
    "md5_column(str)": (lambda c: _native.md5_column(c, pd.isna, ["?"], np.nan), TEXTS.astype(str)),
    "label_map": (_native.label_map, MIXED),
    "label_codes": (lambda c: _native.label_codes(c, {"a": 0, 3: 1, None: 2}), MIXED),
    "blank_word_counts": (_native.blank_word_counts, TEXTS.astype(str)),
    "blank_word_counts(object)": (_native.blank_word_counts, TEXTS),
    "text_forms_shared": (_native.text_forms_shared, MIXED),
    "clear_nan_texts": (lambda c: (_native.clear_nan_texts(c, [(0, len(c))]), c.tolist()), MIXED.copy()),
    "sort_texts": (lambda c: (_native.sort_texts(c), c.tolist()), TEXTS.copy()),
    "split_tokens": (_native.split_tokens, TEXTS),
    "mean_token_vectors": (
        lambda c: _native.mean_token_vectors(c, {"a": 0, "b": 1, "y": 1}, np.array([[1.0, 2.0], [3.0, 5.0]])),
        TEXTS),
    "table_lookup": (lambda c: _native.table_lookup(c, {t: i for i, t in enumerate(TEXTS)}), TEXTS),
    "set_unknowns": (lambda c: _native.set_unknowns(c, frozenset({"a", "?"}), True), TEXTS),
    "sorted_membership": (
        lambda c: _native.sorted_membership(c, np.array([1, 3, 9], dtype=np.int32)),
        np.array([3, 0, 9, 1, 10], dtype=np.int32)),
    "sorted_positions": (
        lambda c: _native.sorted_positions(c, np.array([0.5, 3.0])), np.array([3.0, np.nan, 0.0, 0.5, 9.0])),
    "column_pairs": (lambda c: _native.column_pairs(c, c[::-1].copy(), False), np.array([True, False, True, True])),
    "fcplus_first_out_of_band": (
        lambda c: _native.fcplus_first_out_of_band(c, 2, 0, 100, -5, 5), NUMBERS),
}


class TestLayout:
    @pytest.mark.parametrize("name", list(COLUMN_KERNELS))
    @pytest.mark.parametrize("layout", ["strided", "reversed", "packed"])
    def test_a_view_gives_what_its_copy_gives(self, name, layout):
        call, column = COLUMN_KERNELS[name]
        view = {"strided": strided, "reversed": lambda c: c[::-1], "packed": packed}[layout](column)
        assert not view.flags.c_contiguous
        assert same(call(view), call(view.copy()))

    @pytest.mark.parametrize("name", [name for name, (_, column) in COLUMN_KERNELS.items() if column.dtype == object])
    @pytest.mark.parametrize("where", [0, -1])
    def test_an_unset_object_slot_reads_as_none(self, name, where):
        call, column = COLUMN_KERNELS[name]
        unset = np.ndarray(column.shape, dtype=object, buffer=bytearray(column.nbytes))  # every slot NULL
        expected = column.copy()
        expected[where] = None
        for i in range(column.shape[0]):
            if expected[i] is not None:
                unset[i] = expected[i]
        assert same(outcome(call, unset), outcome(call, expected))

    @pytest.mark.parametrize("name", list(COLUMN_KERNELS))
    def test_empty_column_gives_empty_rows(self, name):
        call, column = COLUMN_KERNELS[name]
        assert all(arr.shape[0] == 0 for arr in arrays_in(call(column[:0])))

    @pytest.mark.parametrize("order", ["C", "F", "view"])
    def test_clean_texts_in_any_order(self, order):
        grid = np.array([["a b", "nan"], ["é x", 1.5], [None, "z"]], dtype=object)
        wide = np.empty((3, 4), dtype=object)
        wide[:, ::2] = grid
        wide[:, 1::2] = "junk"
        arr = {"C": grid, "F": np.asfortranarray(grid), "view": wide[:, ::2]}[order]
        assert same(_native.clean_texts(arr), _native.clean_texts(grid.copy()))

    @pytest.mark.parametrize("dtype", [np.float32, np.float64])
    def test_clear_nan_inf_changes_only_the_view(self, dtype):
        holder = np.array([[np.nan, np.inf, 1.0], [-np.inf, 2.0, np.nan]], dtype=dtype)
        before = holder.copy()
        view = holder[:, ::2].T  # neither C- nor F-contiguous
        assert _native.clear_nan_inf(view) == 3
        expected = before.copy()
        expected[:, ::2] = np.where(np.isfinite(before[:, ::2]), before[:, ::2], 0)
        np.testing.assert_array_equal(holder, expected)


def _obj(shape):
    return np.empty(shape, dtype=object)


# (kernel, call with the wrong argument, exception, pattern of its text)
OBJECT_COLUMN_KERNELS = {
    "membership_object_set_mask": lambda c: _native.membership_object_set_mask(c, set(), False, scalar_isnull, kinds=KINDS),
    "membership_object_marker_masks": lambda c: _native.membership_object_marker_masks(c, [], False, scalar_isnull,
                                                                                kinds=KINDS),
    "no_int_entries": lambda c: _native.no_int_entries(c, []),
    "float2str_texts": lambda c: _native.float2str_texts(c, scalar_isnull),
    "compress_labels": lambda c: _native.compress_labels(c, [], str, scalar_isnull),
    "whatis_scan": _whatis,
    "floatstr_to_float": lambda c: _native.floatstr_to_float(c, scalar_isnull, None),
    "label_map": _native.label_map,
    "label_codes": lambda c: _native.label_codes(c, {}),
    "split_tokens": _native.split_tokens,
    "text_forms_shared": _native.text_forms_shared,
    "clear_nan_texts": lambda c: _native.clear_nan_texts(c, []),
    "mean_token_vectors": lambda c: _native.mean_token_vectors(c, {}, np.zeros((1, 2))),
    "table_lookup": lambda c: _native.table_lookup(c, {}),
    "set_unknowns": lambda c: _native.set_unknowns(c, set(), False),
    "fcplus_first_out_of_band": lambda c: _native.fcplus_first_out_of_band(c, 1, 0, 1, 0, 1),
}
TEXT_COLUMN_KERNELS = {  # object or fixed-width str columns
    "strip_whitespace_column": lambda c: _native.strip_whitespace_column(c, pd.isna, []),
    "md5_column": lambda c: _native.md5_column(c, pd.isna, [], np.nan),
}

BAD_CALLS = [
    *[(f"{name}-2d", call, _obj((2, 2)), ValueError, "1-D") for name, call in OBJECT_COLUMN_KERNELS.items()],
    *[(f"{name}-0d", call, _obj(()), ValueError, "1-D") for name, call in OBJECT_COLUMN_KERNELS.items()],
    *[(f"{name}-int", call, np.arange(3), TypeError, "object") for name, call in OBJECT_COLUMN_KERNELS.items()],
    *[(f"{name}-str", call, np.array(["a"]), TypeError, "object") for name, call in OBJECT_COLUMN_KERNELS.items()],
    *[(f"{name}-2d", call, _obj((2, 2)), ValueError, "1-D") for name, call in TEXT_COLUMN_KERNELS.items()],
    *[(f"{name}-float", call, np.zeros(2), TypeError, "object or unicode") for name, call in TEXT_COLUMN_KERNELS.items()],
    *[(f"{name}-bytes", call, np.array([b"a"]), TypeError, "object or unicode")
      for name, call in TEXT_COLUMN_KERNELS.items()],
    ("clean_texts-1d", _native.clean_texts, _obj(2), ValueError, "2-D"),
    ("clean_texts-str", _native.clean_texts, np.array([["a"]]), TypeError, "object"),
    ("blank_word_counts-2d", _native.blank_word_counts, np.array([["a"]]), ValueError, "1-D"),
    ("blank_word_counts-object", _native.blank_word_counts, np.array(["a", 1], dtype=object), TypeError, "str"),
    ("blank_word_counts-float", _native.blank_word_counts, np.zeros(2), TypeError, "unicode"),
    ("clear_nan_texts-batch", lambda c: _native.clear_nan_texts(c, [(0, 3)]), _obj(2), ValueError, "outside"),
    ("blank_word_counts-swapped", _native.blank_word_counts,
     np.array(["a"], dtype=">U1" if np.little_endian else "<U1"), ValueError, "byte order"),
    ("mean_token_vectors-vectors-1d", lambda v: _native.mean_token_vectors(_obj(1), {}, v), np.zeros(2),
     ValueError, "2-D"),
    ("mean_token_vectors-vectors-int", lambda v: _native.mean_token_vectors(_obj(1), {}, v),
     np.zeros((1, 2), dtype=np.int64), TypeError, "float32 or float64"),
    ("mean_token_vectors-vectors-swapped", lambda v: _native.mean_token_vectors(_obj(1), {}, v),
     np.zeros((1, 2), dtype=">f8" if np.little_endian else "<f8"), ValueError, "byte order"),
    ("pair_hash-2d", lambda x: _native.pair_hash(x, x), np.zeros((2, 2)), ValueError, "1-D"),
    ("pair_hash-str", lambda x: _native.pair_hash(x, x), np.array(["a"]), TypeError, "bool, integer or float"),
    ("pair_hash-complex", lambda x: _native.pair_hash(x, x), np.zeros(2, dtype=complex), TypeError,
     "bool, integer or float"),
    ("pair_hash-lengths", lambda x: _native.pair_hash(x, x[:2]), np.zeros(3), ValueError, "differ in length"),
    ("clear_nan_inf-list", _native.clear_nan_inf, [1.0, float("nan")], TypeError, "numpy array"),
    ("clear_nan_inf-int", _native.clear_nan_inf, np.arange(3), TypeError, "float32 or float64"),
    ("clear_nan_inf-float16", _native.clear_nan_inf, np.zeros(3, dtype=np.float16), TypeError, "float32 or float64"),
    ("clear_nan_inf-object", _native.clear_nan_inf, np.array([np.nan], dtype=object), TypeError,
     "float32 or float64"),
    ("clear_nan_inf-swapped", _native.clear_nan_inf, np.zeros(3, dtype=">f8" if np.little_endian else "<f8"),
     TypeError, "byte order"),
    ("clear_nan_inf-read-only", _native.clear_nan_inf, np.frombuffer(b"\0" * 16), ValueError, "read-only"),
    ("membership_numeric_key_masks-2d", lambda c: _native.membership_numeric_key_masks(c, [], False),
     np.zeros((2, 2)), ValueError, "1-D"),
    ("membership_numeric_key_masks-object", lambda c: _native.membership_numeric_key_masks(c, [], False),
     _obj(2), TypeError, "bool, integer or float"),
    ("membership_numeric_key_masks-text-keys",
     lambda c: _native.membership_numeric_key_masks(c, [np.array(["a"])], False), np.zeros(2), TypeError,
     "numeric key"),
    ("membership_text_key_masks-2d", lambda c: _native.membership_text_key_masks(c, []), np.array([["a"]]),
     ValueError, "1-D"),
    ("membership_text_key_masks-object", lambda c: _native.membership_text_key_masks(c, []), _obj(1),
     TypeError, "str or bytes"),
    ("membership_text_key_masks-swapped", lambda c: _native.membership_text_key_masks(c, []),
     np.array(["a"], dtype=">U1" if np.little_endian else "<U1"), TypeError, "byte order"),
    ("membership_text_key_masks-bytes-key-for-str", lambda c: _native.membership_text_key_masks(c, [[b"a"]]),
     np.array(["a"]), TypeError, "str keys"),
    ("membership_text_key_masks-str-key-for-bytes", lambda c: _native.membership_text_key_masks(c, [["a"]]),
     np.array([b"a"]), TypeError, "bytes keys"),
    ("sorted_membership-values-2d", lambda v: _native.sorted_membership(v, np.arange(2)), np.zeros((1, 2)),
     ValueError, "1-D"),
    ("sorted_positions-known-2d", lambda k: _native.sorted_positions(np.arange(2), k), np.zeros((1, 2)),
     ValueError, "1-D"),
    ("set_unknowns-known-dict", lambda k: _native.set_unknowns(_obj(1), k, False), {"a": 1}, TypeError,
     "set or frozenset"),
    ("column_pairs-int", lambda f: _native.column_pairs(f, f, False), np.arange(2), TypeError, "boolean"),
    ("column_pairs-2d", lambda f: _native.column_pairs(f, f, False), np.ones((2, 2), dtype=bool), ValueError, "1-D"),
    ("column_pairs-lengths", lambda f: _native.column_pairs(f, f[:1], False), np.ones(2, dtype=bool), ValueError,
     "differ in length"),
    *[(f"column_major_copy-{dtype}", lambda x: _native.column_major_copy(x, [0]), np.zeros((2, 1), dtype=dtype),
       TypeError, "plain numeric") for dtype in [object, "U1", "S1", "M8[s]", "m8[s]", "V8", [("a", "f8")]]],
    ("column_major_copy-StringDType", lambda x: _native.column_major_copy(x, [0]),
     np.array([["a"], ["long text past the inline size"]], dtype=np.dtypes.StringDType()), TypeError, "plain numeric"),
    ("extend_candidate_tuples-list", lambda t: _native.extend_candidate_tuples(t, [1]), [[0]], TypeError,
     "not a tuple"),
    ("typed_count-2d", lambda c: _native.typed_count(c, np.zeros(0)), np.zeros((2, 2)), ValueError, "1-D"),
    ("typed_count-object", lambda c: _native.typed_count(c, np.zeros(0)), _obj(2), TypeError, "bool, integer or float"),
    ("typed_count-int-keys-for-floats", lambda k: _native.typed_count(np.zeros(2), k), np.array([1]), TypeError,
     "^typed count: expected a float64 key array, got int64$"),
    ("typed_count-unsorted-keys", lambda k: _native.typed_count(np.zeros(2), k), np.array([2.0, 1.0]), ValueError,
     "strictly ascending"),
    ("typed_count-repeated-keys", lambda k: _native.typed_count(np.arange(2), k), np.array([1, 1]), ValueError,
     "strictly ascending"),
    ("typed_count-nan-key", lambda k: _native.typed_count(np.zeros(2), k), np.array([np.nan]), ValueError, "no NaN"),
    ("typed_count-int-parts", lambda c: _native.typed_count(c, np.zeros(0, dtype=np.int64), imag=c), np.arange(2),
     TypeError, "one float dtype"),
    ("typed_count-parts-of-two-widths", lambda c: _native.typed_count(c, np.zeros(0), imag=c.astype(np.float32)),
     np.zeros(2), TypeError, "one float dtype"),
    ("typed_count-parts-lengths", lambda c: _native.typed_count(c, np.zeros(0), imag=c[:1]), np.zeros(2), ValueError,
     "differ in length"),
    ("typed_count-date-counts-int32", lambda c: _native.typed_count(c, np.zeros(0, dtype=np.int64), boxed=(0, 1)),
     np.arange(2, dtype=np.int32), TypeError, "^typed count: expected an int64 array, got int32$"),
]


@pytest.mark.parametrize(
    "call, arg, error, pattern", [case[1:] for case in BAD_CALLS], ids=[case[0] for case in BAD_CALLS]
)
def test_wrong_argument_is_refused_with_a_clear_text(call, arg, error, pattern):
    with pytest.raises(error, match=pattern):
        call(arg)


@pytest.mark.parametrize(
    "call",
    [
        lambda: _native.label_map("abc"),
        lambda: _native.candidate_space_count(5),
        lambda: _native.extend_candidate_tuples((), []),
        lambda: _native.membership_object_set_mask(_obj(1), 5, False, scalar_isnull, kinds=KINDS),  # no members
        lambda: _native.membership_numeric_key_masks(np.zeros(1), (np.zeros(1),), False),
        lambda: _native.clear_nan_inf(),
    ],
    ids=["label_map-str", "count-int", "extend-tuple", "set_mask-int", "numeric-keys-tuple", "no-argument"],
)
def test_wrong_python_type_is_a_type_error(call):
    with pytest.raises(TypeError):
        call()


# ---------------------------------------------------------------------------------------------
# Numeric columns: every kernel that decodes numbers gives, for a column of any integer or float
# width, bool, either byte order, any stride, read-only or empty, what it gives for the same values
# in a native contiguous array; float16 reads as its exact float32 copy; any other dtype is refused
# with one text (the sorted searches answer None: they do not apply).
# ---------------------------------------------------------------------------------------------

VALUES = [3, 1, 0, 1, 2, 3, 7]


def keys_for(dtype):
    """The key groups of the membership kernel for a column of `dtype`, as the columnkit faces build them."""
    kind = np.dtype(dtype).kind
    key_dtype = {"f": np.float64, "u": np.uint64}.get(kind, np.int64)
    return [np.array([1, 3], dtype=key_dtype), np.array([0], dtype=key_dtype)]


def known_for(dtype):
    return np.array([False, True] if np.dtype(dtype).kind == "b" else [1, 3], dtype=dtype)


# kernel -> call of one 1-D numeric column
NUMERIC_KERNELS = {
    "distinct_count": lambda c: _native.distinct_count(c, -1),
    "pair_hash": lambda c: _native.pair_hash(c, c[::-1]),
    "membership_numeric_key_masks": lambda c: _native.membership_numeric_key_masks(c, keys_for(c.dtype), True),
    "sorted_membership": lambda c: _native.sorted_membership(c, known_for(c.dtype)),
    "sorted_positions": lambda c: _native.sorted_positions(c, known_for(c.dtype)),
}

DTYPES = ["?", "i1", "i2", "i4", "i8", "u1", "u2", "u4", "u8", "f2", "f4", "f8"]


def column(dtype, values=VALUES):
    if np.dtype(dtype).kind == "b":
        values = [bool(v % 2) for v in values]
    col = np.array(values, dtype=dtype)
    if col.dtype.kind == "f":
        col = np.append(col, np.array([np.nan, -0.0, 0.5], dtype=dtype))
    return col


def variants(col):
    """The same values laid out and typed every way a caller may hand them over."""
    swapped = col.astype(col.dtype.newbyteorder("S"))
    frozen = col.copy()
    frozen.flags.writeable = False
    return {
        "swapped": swapped,
        "swapped-strided": np.repeat(swapped, 2)[::2],
        "strided": np.repeat(col, 2)[::2],
        "reversed": col[::-1].copy()[::-1],
        "read-only": frozen,
    }


@pytest.mark.parametrize("name", list(NUMERIC_KERNELS))
@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("layout", ["swapped", "swapped-strided", "strided", "reversed", "read-only"])
def test_every_layout_and_byte_order_reads_as_the_native_copy(name, dtype, layout):
    call = NUMERIC_KERNELS[name]
    col = column(dtype)
    view = variants(col)[layout]
    np.testing.assert_array_equal(view, col)
    assert same(call(view), call(col))


@pytest.mark.parametrize("name", list(NUMERIC_KERNELS))
@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("swap", [False, True])
def test_empty_column(name, dtype, swap):
    empty = column(dtype)[:0]
    result = NUMERIC_KERNELS[name](empty.astype(empty.dtype.newbyteorder("S")) if swap else empty)
    assert result == 0 if name == "distinct_count" else all(arr.shape == (0,) for arr in arrays_in(result))


@pytest.mark.parametrize("name", ["distinct_count", "pair_hash", "membership_numeric_key_masks"])
def test_float16_reads_as_its_float32_copy(name):
    half = column("f2")
    assert same(NUMERIC_KERNELS[name](half), NUMERIC_KERNELS[name](half.astype(np.float32)))


@pytest.mark.parametrize("dtype", DTYPES)
def test_typed_count_agrees_with_numpy(dtype):
    col = column(dtype)
    keys = keys_for(dtype)[0]
    values = col.astype(np.float64)
    expected = (int(np.isnan(values).sum()), int((np.isfinite(values) & (np.floor(values) == values)).sum()),
                [int((values == k).sum()) for k in keys])
    for view in [col, *variants(col).values()]:
        nulls, whole, rows = _native.typed_count(view, keys)
        assert (nulls, whole, rows.tolist()) == expected


@pytest.mark.parametrize("dtype", DTYPES)
def test_results_agree_with_numpy(dtype):
    col = column(dtype)
    for view in [col, col.astype(col.dtype.newbyteorder("S"))]:
        assert _native.distinct_count(view, -1) == len(np.unique(col))
        known = known_for(dtype)
        mask, unknown = _native.sorted_membership(view, known)
        np.testing.assert_array_equal(mask, np.isin(col, known))
        assert unknown == int((~np.isin(col, known)).sum())
        np.testing.assert_array_equal(_native.sorted_positions(view, known), np.searchsorted(known, col))
        _, (first, second) = _native.membership_numeric_key_masks(view, keys_for(dtype), False)
        np.testing.assert_array_equal(first, np.isin(col, [1, 3]))
        np.testing.assert_array_equal(second, col == 0)


@pytest.mark.parametrize("column_dtype, keys, expected", [
    (np.int64, [1.5], "int64"),        # a cast would match 1
    (np.uint64, [-1], "uint64"),       # ... 2**64 - 1
    (np.int64, [np.nan], "int64"),     # ... INT64_MIN
    (np.bool_, [0.25], "int64"),       # ... False
    (np.float32, np.array([0.5], dtype=np.float32), "float64"),
    (np.int32, np.array([7], dtype=np.uint64), "int64"),
])
def test_numeric_key_masks_refuse_keys_of_another_dtype(column_dtype, keys, expected):
    col = np.array([0, 1, 7], dtype=column_dtype)
    keys = np.asarray(keys)
    with pytest.raises(TypeError, match=r"^numeric key masks: expected an? %s key array, got %s$" % (expected, keys.dtype)):
        _native.membership_numeric_key_masks(col, [keys_for(column_dtype)[0], keys], False)


@pytest.mark.parametrize("dtype", [np.complex128, "M8[s]", "m8[s]", np.longdouble, "U2", "S2", "V8"])
def test_other_dtypes_get_one_refusal(dtype):
    col = np.zeros(3, dtype=dtype)
    for name in ["distinct_count", "pair_hash", "membership_numeric_key_masks"]:
        if name == "distinct_count" and col.dtype.kind in "US":
            continue  # fixed-width texts are counted
        with pytest.raises(TypeError, match=r"expected a bool, integer or float \(16, 32 or 64 bits\) array"):
            NUMERIC_KERNELS[name](col)
    assert _native.sorted_membership(col, col) is None and _native.sorted_positions(col, col) is None


@pytest.mark.parametrize("n", [0, 1, 7, 8, 9, 17, 1000])
@pytest.mark.parametrize("layout", ["contiguous", "strided", "column"])
def test_bool_mask_any_and_union_agree_with_numpy(n, layout):
    rng = np.random.default_rng(n)
    masks = [rng.random(2 * n) < p for p in (0.0, 0.05, 0.5)]
    if n:
        masks[0][-1] = True  # a lone true in the tail past the last full word
    if layout == "strided":
        masks = [m[::2] for m in masks]
    else:
        masks = [m[:n] for m in masks]
        if layout == "column":
            masks = [m.reshape(-1, 1) for m in masks]
    for m in masks + [np.zeros_like(masks[0])]:
        assert _native.mask_any(m) is bool(np.any(m))
    union = _native.mask_union(masks)
    assert union.dtype == bool and union.shape == masks[0].shape
    assert np.array_equal(union, masks[0] | masks[1] | masks[2])
    assert not np.shares_memory(union, masks[0])


@pytest.mark.parametrize("call, error, pattern", [
    (lambda: _native.mask_any(np.zeros(3, dtype=np.uint8)), TypeError, "^mask_any: expected bool array, got uint8$"),
    (lambda: _native.mask_union([np.zeros(3, bool), "abc"]), TypeError, "expected a numpy bool array"),
    (lambda: _native.mask_union([]), ValueError, "no mask"),
    (lambda: _native.mask_union([np.zeros(3, bool), np.zeros(4, bool)]), ValueError, "same shape"),
    (lambda: _native.mask_union([np.zeros(3, bool), np.zeros((3, 1), bool)]), ValueError, "same shape"),
], ids=["any-uint8", "union-text", "union-empty", "union-length", "union-ndim"])
def test_bool_mask_kernels_refuse_what_they_cannot_read(call, error, pattern):
    with pytest.raises(error, match=pattern):
        call()
