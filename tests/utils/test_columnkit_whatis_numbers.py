"""Column type inference on object columns of numbers: counted by hashing, answered as a sort would.

The reference is the sorted way (``whatis_reference.sorted_whatis``).
"""
import math
import time

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings, strategies as st

from quorvel_libs.utils import columnkit as ck
from objcolumns import obj
from threadrun import in_threads
from whatis_reference import assert_same_answer

GLOBAL = ck.global_missing_values_reference_list


# Numbers of every kind the counting takes, and the values beside which it must answer as a sort
# does: equal values of other types, 0.0 and -0.0, integers around 2**53 and past 64 bits, NaN and
# None, texts and values of no recognised kind.
plain_numbers = st.one_of(
    st.integers(-3, 3), st.integers(-3, 3).map(float), st.booleans(),
    st.floats(allow_nan=False), st.floats(-4, 4).map(lambda v: round(v, 1)),
    st.sampled_from([0.0, -0.0, 2.0 ** 53, 2.0 ** 53 + 2, 2 ** 53 + 1, 2 ** 63, -2 ** 63, 2.0 ** 63, 2 ** 64 + 1,
                     2.0 ** 70, 2 ** 70, -(2 ** 70), math.inf, -math.inf, 0.5, 1e300]),
    st.integers(),
)
numpy_numbers = st.one_of(
    st.integers(-3, 3).map(np.int64), st.integers(0, 3).map(np.uint8), st.booleans().map(np.bool_),
    st.floats(-4, 4).map(lambda v: np.float64(round(v, 1))),
    st.sampled_from([np.uint64(2 ** 64 - 1), np.int64(2 ** 62 + 1), np.float64(2.0 ** 62), np.float32(1.5)]),
)
others = st.sampled_from([None, np.nan, float("nan"), "?", "", "-", "a", "1.5", pd.NA, b"x"])
references = st.sampled_from([None, GLOBAL, ["?"], [np.nan], [0], [2 ** 70, "-"], [0, False, np.nan],
                              [np.nan, None, "?"], []])


@st.composite
def number_columns(draw):
    """A column drawn from a pool of objects, so that one object can stand for several cells."""
    pool = draw(st.lists(st.one_of(plain_numbers, plain_numbers, numpy_numbers, others), min_size=1, max_size=12))
    picks = draw(st.lists(st.integers(0, len(pool) - 1), min_size=1, max_size=40))
    return obj(pool[k] for k in picks)


# numpy's sort and its unique's comparison of neighbours meet uint64 values beside ints past 64 bits
# through a cast that overflows, and say so: the sorted way (the reference, and the column's own way
# where it sorts) warns here.
@pytest.mark.filterwarnings("ignore:overflow encountered in cast:RuntimeWarning")
@pytest.mark.filterwarnings("ignore:overflow encountered in not_equal:RuntimeWarning")
@settings(max_examples=600, deadline=None)
@given(column=number_columns(), reference=references, use_dtype_str1_flag=st.booleans(), stop=st.booleans())
def test_number_columns_are_answered_as_the_sorted_way_answers(column, reference, use_dtype_str1_flag, stop):
    assert_same_answer(column, reference, use_dtype_str1_flag, stop)


@settings(max_examples=200, deadline=None)
@given(values=st.lists(st.one_of(plain_numbers, st.none(), st.just(np.nan)), min_size=1, max_size=40),
       reference=references, use_dtype_str1_flag=st.booleans())
def test_columns_of_plain_numbers_are_answered_as_the_sorted_way_answers(values, reference, use_dtype_str1_flag):
    assert_same_answer(obj(values), reference, use_dtype_str1_flag)


def _many(seed, kind):
    rng = np.random.default_rng(seed)
    ints = rng.integers(-2 ** 40, 2 ** 40, 6000)
    if kind == "ints":
        return ints.tolist()
    if kind == "ints to the ends of 64 bits":
        return rng.integers(-2 ** 63, 2 ** 63 - 1, 6000, endpoint=True).tolist() + [-2 ** 63, 2 ** 63 - 1]
    if kind == "narrow ints":
        return (ints % 20000 + 10 ** 6).tolist()
    floats = (rng.standard_normal(6000) * 10.0 ** rng.integers(-300, 15, 6000)).tolist()
    if kind == "floats":
        return floats + [math.inf, -math.inf, 5e-324, -5e-324, -0.0]
    if kind == "floats and ints":
        return floats + (ints % 2 ** 53).tolist() + [2 ** 53, -2 ** 53, 0.5, -1]
    raise AssertionError(kind)


@pytest.mark.parametrize("kind", ["ints", "ints to the ends of 64 bits", "narrow ints", "floats", "floats and ints"])
@pytest.mark.parametrize("reference", [GLOBAL, [None, np.nan]])
def test_many_distinct_values_come_out_in_the_order_of_the_sort(kind, reference):
    values = _many(len(kind), kind)
    rng = np.random.default_rng(7)
    cells = [values[k] for k in rng.integers(0, len(values), 2 * len(values))] + [None, np.nan]
    assert_same_answer(obj(cells), reference)


@pytest.mark.parametrize("values, expected_tag", [
    ([1.5, 2.0, 3.0], "float_num"),             # the largest values are integral floats after a fraction
    ([1, 2.0, 3.0], "float_int_num"),           # ... after an integer
    ([2.0, 0.5, 3], "int_num"),
    ([3.5, 2 ** 70, 1.0], "int_num"),           # an integer past 64 bits is the largest
    ([1.0, 2.0 ** 70, 2 ** 70 - 1], "float_int_num"),
    ([-math.inf, 1, math.inf], "float_num"),    # infinities are not integral
    ([True, 2.5, 7], "int_num"),
    ([False, -0.5], "boolean"),
])
def test_running_tag_is_that_of_the_largest_value(values, expected_tag):
    column = obj(values * 3)
    assert ck.numpy_whatis(column, GLOBAL, use_dtype_str1_flag=False)[1] == expected_tag
    assert_same_answer(column, GLOBAL, use_dtype_str1_flag=False)


@pytest.mark.parametrize("values", [
    [1, 1.0, 2], [True, 1, 3], [np.float64(1.5), 1.5], [np.int64(4), 4], [np.bool_(True), True],
    [2 ** 70, 2.0 ** 70], [0.0, -0.0, 1.0],
    [np.int64(1), 2 ** 60], [np.uint64(2 ** 63), 1.5],     # numpy compares these through float64
    [1.0, np.float32(2.5)], [1, None], [2.5, np.nan], [3, "x"],
])
@pytest.mark.parametrize("reference", [None, ["?"], GLOBAL])
def test_values_a_sort_decides_are_answered_by_the_sort(values, reference):
    assert_same_answer(obj(values * 2), reference)
    assert_same_answer(obj(values[::-1] * 2), reference)


@pytest.mark.parametrize("seed", range(6))
def test_signed_zeros_among_many_values_keep_the_zero_the_sort_keeps(seed):
    rng = np.random.default_rng(seed)
    values = [float(v) for v in rng.normal(size=200).round(1)] + [0.0] * 5 + [-0.0] * 5
    rng.shuffle(values)
    assert_same_answer(obj(values), GLOBAL)


def test_plain_number_columns_are_counted_without_sorting_cells(monkeypatch):
    """No cell is sorted for columns as pandas hands them out, even with -0.0 among the values."""
    frame = pd.DataFrame({"f": [1.5, np.nan, -0.0, 2.0, 0.0] * 20, "i": range(100),
                          "b": [True, False] * 50, "big": [2 ** 70 + k for k in range(100)]})
    frame["n"] = pd.array([1, None] * 50, dtype="Int64")     # read as ints and pandas' NA
    columns = frame.to_numpy(dtype=object)
    expected = [ck.numpy_whatis(columns[:, j], GLOBAL) for j in range(columns.shape[1])]

    def refuse(*args, **kwargs):
        raise AssertionError("a sort of the cells")

    monkeypatch.setattr(ck, "get_unique_values", refuse)
    assert [ck.numpy_whatis(columns[:, j], GLOBAL) for j in range(columns.shape[1])] == expected
    assert [tag for _, tag in expected] == ["float_num", "int_num", "boolean", "int_num", "int_num"]
    for j in (1, 2, 3):   # the values are sorted too: no -0.0 beside 0.0 there
        *_, stats = ck.numpy_whatis(columns[:, j], None, return_stats_flag=True)
        assert stats["unique_values"].tolist() == sorted(set(columns[:, j]))


def test_number_columns_in_threads_equal_one_thread():
    rng = np.random.default_rng(3)
    pool = np.array([float(v) for v in rng.normal(size=40).round(1)] + [None, np.nan], dtype=object)
    column = pool[rng.integers(0, len(pool), 200_000)]
    distinct = pd.Series(rng.integers(0, 50_000, 200_000)).to_numpy(dtype=object)

    def answer(col, stats):
        result = ck.numpy_whatis(col, GLOBAL, return_stats_flag=stats)
        if not stats:
            return result
        return result[:2], result[2]["unique_values"].tolist(), result[2]["unique_values_counts"].tolist()

    for col in (column, distinct):
        for stats in (False, True):
            expected = answer(col, stats)
            assert in_threads([lambda: answer(col, stats)] * 8) == [expected] * 8


def _best_time(call, repeat=3):
    best = math.inf
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        best = min(best, time.perf_counter() - start)
    return best


@pytest.mark.parametrize("extra, stats", [([], True), ([0.5], False)])   # a float too: the values are counted
def test_integers_past_64_bits_whose_hashes_collide_are_counted_as_fast_as_others(extra, stats):
    """The interpreter hashes an int as its value modulo 2**61 - 1: ints that differ by multiples of it
    all hash alike. They are counted by their value, in about the time of any other big ints (a
    bound far above the noise of a run and far below counting them pair by pair)."""
    modulus = 2 ** 61 - 1
    colliding = obj([2 ** 64 + k * modulus for k in range(32_000)] + extra)
    ordinary = obj([2 ** 64 + k * 7919 for k in range(32_000)] + extra)
    assert len({hash(v) for v in colliding[:32_000]}) == 1
    assert_same_answer(colliding[:3000], GLOBAL)

    def whatis(column):
        return lambda: ck.numpy_whatis(column, GLOBAL, return_stats_flag=stats)

    assert _best_time(whatis(colliding)) < 20 * _best_time(whatis(ordinary)) + 0.05
