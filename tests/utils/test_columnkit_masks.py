"""Membership masks, missing-value masks and masked replacement."""
import datetime as dt
import threading
from decimal import Decimal, InvalidOperation

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings, strategies as st

from quorvel_libs import _native
from quorvel_libs.utils import columnkit as ck
from objcolumns import obj
from threadrun import in_threads

NAN = np.nan
GLOBAL = ck.global_missing_values_reference_list


# ---------------------------------------------------------------------------------------------
# numpy_isin
# ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize("column, markers, expected", [
    # null markers match every null entry; the text 'nan' is no null
    (obj(["a", "?", NAN, None, "-", "nan"]), ["?", "", "-", NAN], [0, 1, 1, 1, 1, 0]),
    (obj(["a", "?", NAN, None, "-", "nan"]), [NAN], [0, 0, 1, 1, 0, 0]),
    (obj(["a", "?", NAN, None, "-", "nan"]), [None], [0, 0, 1, 1, 0, 0]),
    (obj(["a", "?", NAN, None, "-", "nan"]), [pd.NaT], [0, 0, 1, 1, 0, 0]),
    (obj(["a", "?", NAN, None]), [], [0, 0, 0, 0]),
    # set rules: 0, 0.0 and False are one value, '0' another
    (obj([0, 0.0, False, "0", 1, np.int64(0), np.float32(0)]), [0], [1, 1, 1, 0, 0, 1, 1]),
    (obj([1, 1.0, True, "1", np.str_("1")]), [True], [1, 1, 1, 0, 0]),
    (obj([np.str_("?"), "?", b"?"]), ["?"], [1, 1, 0]),
    # markers are taken as they are, with or without a null marker beside them
    (obj(["?", 0, "0", NAN, -999, "-999"]), ["?", 0, NAN], [1, 1, 0, 1, 0, 0]),
    (obj(["?", 0, "0", NAN, -999, "-999"]), ["?", -999, NAN], [1, 0, 0, 1, 1, 0]),
    (obj(["?", 0, "0", NAN]), ["?", 0], [1, 1, 0, 0]),
    # numeric columns: exact values, NaN only through a null marker
    (np.array([1.5, NAN, 2.0, -0.0, 0.1]), ["?", 0, NAN, 2], [0, 1, 1, 1, 0]),
    (np.array([1.5, NAN, 2.0, 0.1]), [2.0, np.float32(0.1)], [0, 0, 1, 0]),
    (np.array([0.1, 0.5], dtype=np.float32), [np.float32(0.1), 0.5], [1, 1]),
    (np.array([1.0, 2.0], dtype=np.float16), [True], [1, 0]),
    (np.array([2**53, 2**53 + 1], dtype=np.int64), [float(2**53)], [1, 0]),
    (np.array([2.0**53]), [2**53 + 1, 2**53 - 1], [0]),
    (np.array([2**64 - 1, 5], dtype=np.uint64), [2**64 - 1, -5, 5.0], [1, 1]),
    (np.array([-3, 300], dtype=np.int16), [np.int16(300), -3.0, "300"], [1, 1]),
    (np.array([True, False, True]), [1.0], [1, 0, 1]),
    (np.array([1, 2, 3], dtype=">i4"), [2, NAN], [0, 1, 0]),
    # fixed-width texts and bytes
    (np.array(["a", "?", "", "0"]), ["?", 0, NAN, ""], [0, 1, 1, 0]),
    (np.array([b"a", b"?"]), ["?", b"a"], [1, 0]),
    (np.array(["x", "y"]), [("x",), "y"], [0, 1]),
    # other dtypes are compared as numpy's object conversion hands out their elements
    (np.array([1 + 0j, complex(NAN, 0)]), [1, NAN], [1, 1]),
    (np.array(["2020-01-01", "NaT"], dtype="datetime64[D]"), [None], [0, 1]),
])
def test_isin_matches(column, markers, expected):
    mask = ck.numpy_isin(column, markers)
    assert mask.dtype == bool
    assert mask.tolist() == [bool(v) for v in expected]


@pytest.mark.parametrize("dtype", [np.float16, np.float32, np.float64])
@pytest.mark.parametrize("count", [8, 9, 40])
def test_isin_nan_is_no_member_of_numeric_markers(dtype, count):
    markers = [v for v in range(1, count + 2) if v != 5]  # `count` numbers, 5 left out
    column = np.array([NAN, 5.0, 1.0, -np.inf], dtype=dtype)
    assert ck.numpy_isin(column, markers).tolist() == [False, False, True, False]
    assert ck.indicator_mask(set(markers), column).tolist() == [False, False, True, False]
    assert ck.numpy_isin(column, markers + [NAN]).tolist() == [True, False, True, False]


def test_isin_many_markers_and_unchanged_arguments():
    # more markers than the short linear scan handles
    markers = [str(i) for i in range(40)] + list(range(100, 140)) + [NAN]
    kept = list(markers)
    column = obj(["5", 5, 105, "105", None, "x", 139.0])
    before = column.tolist()
    assert ck.numpy_isin(column, markers).tolist() == [True, False, True, False, True, False, True]
    assert ck.numpy_isin(np.array(["5", "39", "40"]), markers).tolist() == [True, True, False]
    assert ck.numpy_isin(np.arange(98, 142, dtype=np.uint16), markers).sum() == 40
    assert column.tolist() == before and markers[:-1] == kept[:-1] and markers[-1] is kept[-1]


@pytest.mark.parametrize("column, expected_shape, expected", [
    (obj([np.array([1]), np.array([2]), np.array([1])]), (3,), [True, False, True]),
    (np.array([[1], [2], [1]]), (3,), [True, False, True]),
    (np.array([[1, 2], [2, 1]]), (2, 2), [[True, False], [False, True]]),
    (np.array([[1, 2], [2, 1]], dtype=object)[:, ::-1], (2, 2), [[False, True], [True, False]]),
])
def test_isin_shapes(column, expected_shape, expected):
    mask = ck.numpy_isin(column, [1])
    assert mask.shape == expected_shape and mask.tolist() == expected


def test_isin_errors():
    with pytest.raises(TypeError):
        ck.numpy_isin(obj(["a", ["b"]]), ["?"])           # unhashable entry
    with pytest.raises(TypeError):
        ck.numpy_isin(obj(["a", ["b"]]), ["?", NAN])
    with pytest.raises(TypeError):
        ck.numpy_isin(obj(["a"]), ["?", ["b"]])            # unhashable marker
    with pytest.raises(IndexError):
        ck.numpy_isin(np.array([], dtype=object), ["?"])
    # null markers alone never hash the entries
    assert ck.numpy_isin(obj([["b"], None]), [NAN]).tolist() == [False, True]
    # a set entry is looked up as a frozenset, as `in` does
    assert ck.numpy_isin(obj([{1}, 2]), [frozenset([1])]).tolist() == [True, False]


def test_isin_debug_lines(capsys):
    mask = ck.numpy_isin(obj(["a", "?", NAN]), ["?", NAN], debug=True)
    assert mask.tolist() == [False, True, True]
    out = capsys.readouterr().out
    assert out.startswith("Starting numpy_isin(): Starting\n X column: ")
    assert "{'?'}" in out and "Ending numpy_isin(): Ending, elapsed time (s)" in out


# ---------------------------------------------------------------------------------------------
# indicator_mask
# ---------------------------------------------------------------------------------------------

class _SetChild(set):
    pass


@pytest.mark.parametrize("reference", [frozenset([1]), [1], (1,), _SetChild([1]), {1: 1}])
def test_indicator_mask_refuses_other_types(reference):
    with pytest.raises(TypeError):
        ck.indicator_mask(reference, np.array([], dtype=object))


def test_indicator_mask_membership():
    assert ck.indicator_mask(set(), [1, "a"]).tolist() == [False, False]
    assert ck.indicator_mask({1}, [1, 1.0, True, "1", 2]).tolist() == [True, True, True, False, False]
    nan = float("nan")
    # a NaN is found only as the very same object
    assert ck.indicator_mask({nan}, obj([nan, float("nan")])).tolist() == [True, False]
    assert ck.indicator_mask({"a"}, np.array([["a", "b"], ["c", "a"]])).tolist() == [[True, False], [False, True]]
    assert ck.indicator_mask(None, []).shape == (0,)
    with pytest.raises(TypeError):
        ck.indicator_mask(None, [1])
    with pytest.raises(TypeError):
        ck.indicator_mask({1}, obj([1, [2]]))


# ---------------------------------------------------------------------------------------------
# numpy_compute_missing_indicator
# ---------------------------------------------------------------------------------------------

def test_missing_indicator_finds_markers_in_order():
    column = obj(["a", "?", "-", "?"])
    cum, masks, found = ck.numpy_compute_missing_indicator(column, ["?", "", "-", NAN])
    assert cum.tolist() == [False, True, True, True]
    assert [m.tolist() for m in masks] == [[False, True, False, True], [False, False, True, False]]
    assert found == ["?", "-"]
    _, _, found = ck.numpy_compute_missing_indicator(column, ["-", "x", "?"])
    assert found == ["-", "?"]


def test_missing_indicator_stops_at_first_marker():
    cum, masks, found = ck.numpy_compute_missing_indicator(obj(["a", "?", "-", "?"]), GLOBAL, True)
    assert found == ["?"] and len(masks) == 1 and cum is masks[0]
    assert cum.tolist() == [False, True, False, True]


@pytest.mark.parametrize("column, markers", [
    (obj(["a", "b"]), GLOBAL),
    (np.array([1.0, 2.0]), GLOBAL),
    (obj(["a", "b"]), []),
    (np.array([], dtype=object), []),
])
def test_missing_indicator_nothing_found(column, markers):
    cum, masks, found = ck.numpy_compute_missing_indicator(column, markers)
    assert cum.dtype == bool and cum.shape == (column.shape[0],) and not cum.any()
    assert masks == [] and found == []


def test_missing_indicator_null_markers_share_the_null_test():
    nan = NAN
    cum, masks, found = ck.numpy_compute_missing_indicator(obj(["a", None, "b"]), [nan, None])
    assert found[0] is nan and found[1] is None
    assert masks[0].tolist() == masks[1].tolist() == [False, True, False]
    assert masks[0] is not masks[1]
    assert cum.tolist() == [False, True, False]


def test_missing_indicator_errors_follow_marker_order():
    column = obj([NAN, ["b"]])
    # the unhashable entry only fails a value marker; stopping at the null marker never gets there
    cum, _, found = ck.numpy_compute_missing_indicator(column, [NAN, "?"], stop_at_one_missing_value_flag=True)
    assert found == [NAN] and cum.tolist() == [True, False]
    with pytest.raises(TypeError):
        ck.numpy_compute_missing_indicator(column, [NAN, "?"])
    with pytest.raises(TypeError):
        ck.numpy_compute_missing_indicator(obj(["?"]), ["?", ["b"]])
    _, _, found = ck.numpy_compute_missing_indicator(obj(["?"]), ["?", ["b"]], True)
    assert found == ["?"]
    with pytest.raises(IndexError):
        ck.numpy_compute_missing_indicator(np.array([], dtype=object), ["?"])


@pytest.mark.parametrize("column", [obj(["a", "?"]), np.array([1.0, 2.0])], ids=["object", "float"])
def test_missing_indicator_null_test_of_a_marker_fails_at_its_turn(column):
    # pandas' null test of a signalling NaN raises InvalidOperation; markers are judged in order,
    # so an earlier marker's own error comes first, and a search that stops before never meets it.
    snan = Decimal("sNaN")
    with pytest.raises(TypeError):
        ck.numpy_compute_missing_indicator(column, [[1], snan])
    with pytest.raises(InvalidOperation):
        ck.numpy_compute_missing_indicator(column, ["-", snan])
    stop_at = column[1]
    _, _, found = ck.numpy_compute_missing_indicator(column, [stop_at, snan], True)
    assert found == [stop_at]


def test_missing_indicator_marker_comparison_error_is_raised_at_its_turn():
    class Touchy:
        def __hash__(self):
            return hash("?")

        def __eq__(self, other):
            raise RuntimeError("no comparing")

    column = obj(["?", "x"])
    with pytest.raises(RuntimeError):
        ck.numpy_compute_missing_indicator(column, ["x", Touchy()])
    _, _, found = ck.numpy_compute_missing_indicator(column, ["x", Touchy()], True)
    assert found == ["x"]


def test_missing_indicator_debug_lines(capsys):
    ck.numpy_compute_missing_indicator(obj(["a", "?"]), ["?", "-"], debug=True)
    out = capsys.readouterr().out
    assert out.startswith("numpy_compute_missing_indicator(): Column: ")
    assert "numpy_compute_missing_indicator():Checking for missing_value=?" in out
    assert "numpy_compute_missing_indicator():missing_value=- found: False\nelapsed_time: numpy_isin_elapsed_end(s): " in out


def test_missing_indicator_debug_lines_of_an_empty_column_end_at_the_first_marker(capsys):
    with pytest.raises(IndexError):
        ck.numpy_compute_missing_indicator(np.array([], dtype=object), ["?", "-"], debug=True)
    assert capsys.readouterr().out == ("numpy_compute_missing_indicator(): Column: []\n\n\n"
                                       "\n\nnumpy_compute_missing_indicator():Checking for missing_value=?\n")


# ---------------------------------------------------------------------------------------------
# numpy_putmask
# ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize("mask, filling, expected", [
    ([False, True, False], NAN, [1, NAN, 3]),
    ([True, True, True], [7, 8], [7, 8, 7]),
    ([False, False, False], "x", [1, 2, 3]),
])
def test_putmask(mask, filling, expected):
    X = np.array([1, 2, 3])
    Y = ck.numpy_putmask(X, np.array(mask), filling)
    assert Y.dtype == object and Y is not X
    assert [v if v == v else "nan" for v in Y.tolist()] == [v if v == v else "nan" for v in expected]
    assert X.dtype == np.int64 and X.tolist() == [1, 2, 3]


def test_putmask_size_mismatch():
    with pytest.raises(ValueError):
        ck.numpy_putmask(np.array([1, 2, 3]), np.array([True, False]), 0)


# ---------------------------------------------------------------------------------------------
# Differential: the kernels against the interpreter's own `in` on a set
# ---------------------------------------------------------------------------------------------

_floats = st.sampled_from([0.0, -0.0, 1.0, 2.5, -1.0, -2.0, 0.1, float("inf"), float("nan"), 2.0**53, 3e38])
_scalars = st.one_of(
    st.sampled_from(["?", "", "-", "nan", "0", "1", "a", "2.5"]),
    st.text(max_size=3),
    st.integers(-3, 3),
    st.integers(-(2**70), 2**70),
    _floats,
    st.floats(allow_nan=True),
    st.none(),
    st.booleans(),
    st.integers(-3, 3).map(np.int64),
    st.integers(0, 300).map(np.uint16),
    _floats.map(np.float64),
    _floats.map(np.float32),
    st.booleans().map(np.bool_),
    st.sampled_from(["?", "a", "0"]).map(np.str_),
    st.sampled_from([b"?", b"a"]),
    st.just(pd.NaT),
    # dates, which the kernels tell apart from numbers, texts and nulls themselves
    st.sampled_from([pd.Timestamp("2020-01-01"), pd.Timestamp("2020-01-01", tz="UTC"), dt.datetime(2020, 1, 1),
                     dt.datetime(2020, 1, 1, tzinfo=dt.timezone.utc), dt.date(2020, 1, 1), dt.date(1970, 1, 1)]),
)


def _reference_isin(elements, markers):
    nulls = [bool(pd.isna(m)) for m in markers]
    value_set = set(m for m, is_null in zip(markers, nulls) if not is_null)
    return [(any(nulls) and bool(pd.isna(v))) or (v in value_set) for v in elements]


def _reference_marker_masks(elements, markers):
    out = []
    for m in markers:
        if pd.isna(m):
            out.append([bool(pd.isna(v)) for v in elements])
        else:
            out.append([v in {m} for v in elements])
    return out


def _check_against_interpreter(column, markers, elements):
    assert ck.numpy_isin(column, markers).tolist() == _reference_isin(elements, markers)
    cum, masks, found = ck.numpy_compute_missing_indicator(column, markers)
    expected = [(m, mask) for m, mask in zip(markers, _reference_marker_masks(elements, markers)) if any(mask)]
    assert len(found) == len(expected)
    assert all(f is m for f, (m, _) in zip(found, expected))
    assert [mask.tolist() for mask in masks] == [mask for _, mask in expected]
    if expected:
        assert cum.tolist() == [any(col) for col in zip(*[mask for _, mask in expected])]
    else:
        assert cum.tolist() == [False] * len(elements)


@settings(max_examples=300, deadline=None)
@given(values=st.lists(_scalars, min_size=1, max_size=25), markers=st.lists(_scalars, max_size=6))
def test_object_columns_match_the_interpreter(values, markers):
    column = obj(values)
    _check_against_interpreter(column, markers, list(column))


_typed_columns = st.one_of(
    st.lists(st.integers(-(2**63), 2**63 - 1), min_size=1, max_size=20).map(lambda v: np.array(v, dtype=np.int64)),
    st.lists(st.integers(0, 2**64 - 1), min_size=1, max_size=20).map(lambda v: np.array(v, dtype=np.uint64)),
    st.lists(st.integers(-3, 3), min_size=1, max_size=20).map(lambda v: np.array(v, dtype=np.int8)),
    st.lists(_floats, min_size=1, max_size=20).map(lambda v: np.array(v, dtype=np.float64)),
    st.lists(st.floats(allow_nan=True), min_size=1, max_size=20).map(lambda v: np.array(v, dtype=np.float64)),
    st.lists(_floats, min_size=1, max_size=20).map(lambda v: np.array(v, dtype=np.float32)),
    st.lists(st.booleans(), min_size=1, max_size=20).map(np.array),
    st.lists(st.sampled_from(["?", "", "-", "a", "0", "ab\x00c"]), min_size=1, max_size=20).map(np.array),
    st.lists(st.text(max_size=3), min_size=1, max_size=20).map(np.array),
    st.lists(st.sampled_from([b"?", b"", b"a"]), min_size=1, max_size=20).map(np.array),
)


@settings(max_examples=300, deadline=None)
@given(column=_typed_columns, markers=st.lists(_scalars, max_size=12), step=st.sampled_from([1, 2]))
def test_typed_columns_match_the_interpreter(column, markers, step):
    column = column[::step]
    # numpy's object conversion gives the elements the interpreter compares
    _check_against_interpreter(column, markers, list(column.astype(object)))


@settings(max_examples=25, deadline=None)
@given(values=st.lists(_scalars, min_size=1, max_size=12), markers=st.lists(_scalars, max_size=6))
def test_object_columns_longer_than_a_batch_match_the_interpreter(values, markers):
    column = np.tile(obj(values), 9000 // len(values) + 1)
    _check_against_interpreter(column, markers, list(column))


def test_object_columns_over_several_batches_match_the_interpreter():
    # plain texts and numbers decided in the core, and entries only the interpreter can judge,
    # on both sides of the batch boundaries of a long column
    pool = ["?", "", "-", "nan", "a", None, NAN, 0, 1.0, True, pd.NaT, np.float32(np.nan), np.str_("?"), b"?", "é"]
    column = obj([pool[k % len(pool)] for k in range(140_000)])
    for markers in (GLOBAL, ["?", 0], [None], ["é", b"?", np.str_("a")]):
        _check_against_interpreter(column, markers, list(column))


# Texts of equal and unequal lengths, of every storage width, plain and numpy's, beside numbers and
# nulls: a text of a length and width no member text has is told apart by them, a long one met again
# as one object by that object (on both sides of the length from which texts are remembered).
_CHARS = ["a", "b", "é", "中", "😀"]
_texts = st.builds(lambda n, body, last, kind: kind(body * (n - 1) + last if n else ""),
                   st.sampled_from([0, 1, 2, 63, 64, 65, 300]), st.sampled_from(_CHARS), st.sampled_from(_CHARS),
                   st.sampled_from([str, str, np.str_]))
_others = st.sampled_from([0, 1, 7, 2.5, True, NAN, None, pd.NA, pd.NaT, 2**70, np.int64(7), np.float32(0.5), b"a"])


@settings(max_examples=300, deadline=None)
@given(pool=st.lists(st.one_of(_texts, _texts, _others), min_size=1, max_size=8),
       rows=st.lists(st.integers(0, 7), min_size=1, max_size=80),
       markers=st.lists(st.one_of(_texts, _others), max_size=8), one_slot_on=st.booleans())
def test_texts_against_members_of_every_kind_match_the_interpreter(pool, rows, markers, one_slot_on):
    column = obj(pool[k % len(pool)] for k in rows)  # each value of the pool one object on its rows
    members = set(markers)
    _native._set_tables_to_one_slot(one_slot_on)
    try:
        _check_against_interpreter(column, markers, list(column))
        assert ck.indicator_mask(members, column).tolist() == [v in members for v in column]
    finally:
        _native._set_tables_to_one_slot(False)


@pytest.mark.parametrize("markers", [["?", NAN], ["?"]], ids=["with null marker", "without"])
def test_unhashable_entry_in_a_late_batch_raises(markers):
    column = obj(["a"] * 140_000)
    column[100_000] = ["unhashable"]
    with pytest.raises(TypeError):
        ck.numpy_isin(column, markers)


# ---------------------------------------------------------------------------------------------
# Threads: the object kernels run side by side and give what one thread gives
# ---------------------------------------------------------------------------------------------

def _mixed_column(seed, n=12000):
    rng = np.random.default_rng(seed)
    pool = obj(["?", "", "-", None, NAN, "1.5", " 2 ", "-3e2", "nan", "12", 7, 2.5, True, np.float32(0.5),
                "word", "é" * 40 + "x", "中" * 30, "😀 long text " * 8, pd.NaT])
    column = pool[rng.integers(0, len(pool), n)]
    column[rng.random(n) < 0.3] = None
    # texts made here, held by this column alone
    words = rng.integers(0, 10**6, n).astype(str)
    picks = rng.random(n) < 0.5
    column[picks] = np.char.add("w ", words[picks]).astype(object)
    return column


def _float_column(seed, n=12000):
    rng = np.random.default_rng(seed)
    column = np.round(rng.normal(0, 100, n), 3).astype(str).astype(object)
    column[rng.random(n) < 0.1] = "?"
    column[rng.random(n) < 0.05] = NAN
    column[rng.random(n) < 0.05] = 4.25
    return column


def _comparable(result):
    if isinstance(result, tuple):
        return [_comparable(part) for part in result]
    if isinstance(result, list):
        return [_comparable(part) for part in result]
    if isinstance(result, np.ndarray):
        return [("NaN", type(v)) if v != v else v for v in result.tolist()]
    return result


_KERNELS = {
    "md5": (lambda c: ck.compress_str_column(c, GLOBAL, "hash"), _mixed_column),
    "floatstr": (lambda c: ck.numpy_floatstr2float(c, GLOBAL), _float_column),
    "isin": (lambda c: ck.numpy_isin(c, GLOBAL), _mixed_column),
    "missing": (lambda c: ck.numpy_compute_missing_indicator(c, GLOBAL), _mixed_column),
}


@pytest.mark.parametrize("kernel", sorted(_KERNELS))
def test_eight_threads_give_what_one_thread_gives(kernel):
    call, make = _KERNELS[kernel]
    columns = [make(seed) for seed in range(8)]
    alone = [_comparable(call(c)) for c in columns]
    separate = in_threads([lambda c=c: call(c) for c in columns])
    shared = in_threads([lambda: call(columns[0])] * 8)
    assert [_comparable(r) for r in separate] == alone
    assert all(_comparable(r) == alone[0] for r in shared)


@pytest.mark.parametrize("kernel", sorted(_KERNELS))
def test_kernels_survive_another_thread_rewriting_the_column(kernel):
    # Whether or not a kernel gives the GIL up on a column, a thread that replaces the column's
    # entries between or during calls (freeing the old ones) must not pull them from under it.
    call, make = _KERNELS[kernel]
    column = make(0)
    stop = threading.Event()

    def rewrite():
        k = 1
        while not stop.is_set():
            column[:] = make(k)
            k += 1

    writer = threading.Thread(target=rewrite)
    writer.start()
    try:
        for _ in range(10):
            result = call(column)
    finally:
        stop.set()
        writer.join()
    assert len(result[0] if isinstance(result, tuple) else result) == column.shape[0]


# ---------------------------------------------------------------------------------------------
# Dates and durations of the other byte order: the null rule reads them as their values
# ---------------------------------------------------------------------------------------------

DATE_UNITS = ["Y", "M", "W", "D", "h", "m", "s", "ms", "us", "ns", "ps", "fs", "as", "2D", "3h", "10ms"]
# NaT, counts whose bytes read the other way are NaT (128) or near it, and ordinary ones
DATE_COUNTS = [-(2 ** 63), 128, 0, 1, -1, 5, 128, 2 ** 40, -(2 ** 63), 1 << 56, 7]


def comparable(result):
    """A result with its arrays as (kind, values); dates and durations by their counts."""
    if isinstance(result, np.ndarray):
        if result.dtype.kind in "Mm":
            return result.dtype.kind, result.astype(result.dtype.newbyteorder("=")).view(np.int64).tolist()
        if result.dtype == object:
            return "O", [comparable(v) for v in result.tolist()]
        return result.dtype.kind, result.tolist()
    if isinstance(result, (list, tuple)):
        return type(result).__name__, [comparable(v) for v in result]
    if isinstance(result, dict):
        return {k: comparable(v) for k, v in result.items()}
    if isinstance(result, float) and result != result:
        return "nan"
    if result is pd.NaT or isinstance(result, (np.datetime64, np.timedelta64)) and np.isnat(result):
        return "NaT"
    return result


DATE_CALLS = {
    "isin null": lambda c: ck.numpy_isin(c, [NAN]),
    "isin markers": lambda c: ck.numpy_isin(c, ["?", None, 5]),
    "isin 2-D": lambda c: ck.numpy_isin(c[:10].reshape(2, 5), [NAN, "-"]),
    "missing indicator": lambda c: ck.numpy_compute_missing_indicator(c, GLOBAL + [0]),
    "replace values": lambda c: ck.numpy_replace_values(c, "gap", [NAN]),
    "unique values": lambda c: ck.get_unique_values(c, [NAN], return_counts=True),
    "whatis": lambda c: ck.numpy_whatis(c, GLOBAL),
    "whatis, no markers": lambda c: ck.numpy_whatis(c, None),
    "whatis stats": lambda c: ck.numpy_whatis(c, GLOBAL, return_stats_flag=True),
    "whatis stats, no markers": lambda c: ck.numpy_whatis(c, None, return_stats_flag=True),
}


@pytest.mark.parametrize("kind", ["M8", "m8"])
@pytest.mark.parametrize("unit", DATE_UNITS)
@pytest.mark.parametrize("call", sorted(DATE_CALLS))
def test_dates_of_either_byte_order_get_the_answers_of_the_native_order(kind, unit, call):
    native = np.array(DATE_COUNTS, dtype=np.int64).view(f"{kind}[{unit}]")
    swapped = native.astype(native.dtype.newbyteorder("S"))
    assert not swapped.dtype.isnative and swapped.view(np.int64).tolist() != DATE_COUNTS
    got, want = DATE_CALLS[call](swapped), DATE_CALLS[call](native)
    assert comparable(got) == comparable(want)
    assert np.isnat(native).sum() == 2


def test_a_byte_swapped_null_is_found_where_it_is():
    years = np.array(["2098", "NaT", "2000"], dtype="M8[Y]").astype(">M8[Y]" if np.little_endian else "<M8[Y]")
    assert ck.numpy_isin(years, [NAN]).tolist() == [False, True, False]
    assert ck.numpy_whatis(years, None, return_stats_flag=True)[2]["unique_values"].astype("M8[Y]").tolist() == \
        np.array(["2000", "2098"], dtype="M8[Y]").tolist()
