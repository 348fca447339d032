"""One reading of numeric columns for every kernel that decodes numbers.

Each kernel gives, for a column of any integer or float width, bool, either byte order, any stride,
read-only or empty, what it gives for the same values in a native contiguous array; a float16 column
reads as its exact float32 copy; any other dtype is refused with one text (or, for the sorted
searches, answered None: the kernel does not apply).
"""
import numpy as np
import pytest

from quorvel_libs import _native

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


def same(a, b):
    if isinstance(a, np.ndarray):
        return isinstance(b, np.ndarray) and a.dtype == b.dtype and np.array_equal(a, b, equal_nan=a.dtype.kind == "f")
    if isinstance(a, (tuple, list)):
        return type(a) is type(b) and len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


@pytest.mark.parametrize("name", list(NUMERIC_KERNELS))
@pytest.mark.parametrize("dtype", DTYPES)
@pytest.mark.parametrize("layout", ["swapped", "swapped-strided", "strided", "reversed", "read-only"])
def test_every_layout_and_byte_order_reads_as_the_native_copy(name, dtype, layout):
    call = NUMERIC_KERNELS[name]
    col = column(dtype)
    view = variants(col)[layout]
    np.testing.assert_array_equal(view, col)
    assert same(call(view), call(col))


def arrays_in(result):
    if isinstance(result, np.ndarray):
        return [result]
    if isinstance(result, (tuple, list)):
        return [arr for part in result for arr in arrays_in(part)]
    return []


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


@pytest.mark.parametrize("dtype", [np.complex128, "M8[s]", "m8[s]", np.longdouble, "U2", "S2", "V8"])
def test_other_dtypes_get_one_refusal(dtype):
    col = np.zeros(3, dtype=dtype)
    for name in ["distinct_count", "pair_hash", "membership_numeric_key_masks"]:
        if name == "distinct_count" and col.dtype.kind in "US":
            continue  # fixed-width texts are counted
        with pytest.raises(TypeError, match=r"expected a bool, integer or float \(16, 32 or 64 bits\) array"):
            NUMERIC_KERNELS[name](col)
    assert _native.sorted_membership(col, col) is None and _native.sorted_positions(col, col) is None
