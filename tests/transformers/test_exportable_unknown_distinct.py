"""The distinct values that the unknown-value step judges by their stored form, taken through the
core's keyed table (or its sort where the table gives up) rather than pandas' unique, which hashes
with the interpreter's hash: every answer stays the one pandas' unique gives, which is kept as the
reference (the step takes it for columns holding values of other kinds)."""
import numpy as np
import pandas as pd
import pytest
from hypothesis import assume, given, settings, strategies as st

from quorvel_libs import _native
from quorvel_libs.transformers import exportable as ex

P = 2 ** 61 - 1   # k * P shares the interpreter's hash (0) for every k


def _column(values):
    column = np.empty((len(values), 1), dtype=object)
    column[:, 0] = values
    return column


def _answers(X, known):
    """(the known lists with the stored forms added, the transform) of a step given `known`."""
    step = ex.NumpyReplaceUnknownValues(known, filling_values="UNK")
    return ex._with_stored_forms(X, step.known_values_list), step.transform(X).tolist()


def _answers_through_pandas_unique(X, known):
    with pytest.MonkeyPatch.context() as patch:
        patch.setattr(ex._native, "first_seen_values", lambda column, kinds: None)
        return _answers(X, known)


def _same(a, b):
    """Equal answers, the same types in the same places, NaN equal to NaN."""
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and isinstance(b, float) and a != a and b != b:
        return True
    return type(a) is type(b) and a == b


values = st.one_of(
    st.sampled_from([0, 1, -1, 7, 1.0, -0.0, 0.0, 2.5, 7.0, True, False, 2 ** 70, 2.0 ** 70, 2 ** 63, 2.0 ** 63,
                     -(2 ** 63), float("inf"), None, np.nan, "nan", "7", "7.0", "1", "True", "2.5", "a b", "ab", "",
                     "\u4e2d", "\U0001f600 x", "?"]),
    st.floats(allow_nan=True, allow_infinity=False, width=32).map(float),
    st.integers(-3, 3).map(lambda k: k * P),
    st.integers(-(2 ** 70), 2 ** 70),
    st.text(alphabet=" ab1.\u4e2d\U0001f600", max_size=4),
    st.just(0).map(lambda _: float("nan")),   # a NaN object of its own
)


@settings(max_examples=300, deadline=None)
@given(rows=st.lists(values, min_size=1, max_size=30), known=st.lists(values, min_size=1, max_size=6),
       one_slot_on=st.booleans())
def test_answers_are_those_of_pandas_unique(rows, known, one_slot_on):
    X = _column(rows)
    _native._set_tables_to_one_slot(one_slot_on)
    try:
        ours = _answers(X, [known])
    finally:
        _native._set_tables_to_one_slot(False)
    assert _same(ours, _answers_through_pandas_unique(X, [known]))


@pytest.mark.parametrize("rows, known, kept", [
    # the value first met stands for its equals: its text form decides for all of them
    ([True, 1, 1.0, "x"], ["True"], [True, 1, 1.0, "UNK"]),
    ([1, True, 1.0, "x"], ["True"], ["UNK"] * 4),
    ([1, 1.0, True], ["1"], [1, 1.0, True]),
    ([1.0, 1, True], ["1"], ["UNK"] * 3),
    ([2 ** 70, 2.0 ** 70], [str(2 ** 70)], [2 ** 70, 2.0 ** 70]),
    ([2.0 ** 70, 2 ** 70], [str(2 ** 70)], ["UNK"] * 2),
    ([0, -0.0], ["0"], [0, -0.0]),
    ([-0.0, 0], ["0"], ["UNK"] * 2),
    ([np.nan, float("nan"), None, "a"], ["a"], ["UNK", "UNK", "UNK", "a"]),
])
def test_the_first_value_met_stands_for_its_equals(rows, known, kept):
    X = _column(rows)
    assert _same(_answers(X, [known]), _answers_through_pandas_unique(X, [known]))
    assert _same(_answers(X, [known])[1], [[v] for v in kept])


def _mixed_column(count, rng):
    """`count` distinct values of every kind the core takes, each met one to three times, shuffled."""
    pool = ([k * P for k in range(-count // 4, count // 4)] + [f"label {k}" for k in range(count // 4)]
            + [2 ** 70 + k for k in range(count // 8)] + [k + 0.5 for k in range(count // 8)]
            + [float(k) for k in range(count // 8)] + [None, np.nan, float("nan"), True, "\u4e2d", "\U0001f600"])
    rows = [pool[k] for k in rng.integers(0, len(pool), 3 * len(pool))]
    return _column(rows)


@pytest.mark.parametrize("spread", [True, False], ids=["keys spread", "every key in one slot"])
def test_columns_of_many_values_give_the_answers_of_pandas_unique(request, spread):
    # with every key in one slot, the tables of numbers and texts give up and every cell is sorted
    if not spread:
        request.getfixturevalue("one_slot")
    rng = np.random.default_rng(5)
    X = _mixed_column(2000, rng)
    known = [[f"label {k}" for k in range(0, 500, 3)] + [str(k * P) for k in range(0, 500, 7)] + ["1", "2.5"]]
    assert _same(_answers(X, known), _answers_through_pandas_unique(X, known))


def test_numbers_and_texts_are_not_hashed_with_the_interpreters_hash(monkeypatch):
    calls = []
    unique = pd.unique
    monkeypatch.setattr(ex._pd, "unique", lambda values, *a, **k: calls.append(len(values)) or unique(values, *a, **k))
    X = np.array([[k * P, f"label {k}", float(k) / 2, None] for k in range(200)], dtype=object)
    ex.NumpyReplaceUnknownValues([["a"]] * 4, filling_values="UNK").transform(X)
    ex.NumpyReplaceUnknownValues([[0, 1]], filling_values="UNK").transform(np.arange(20).reshape(-1, 1))
    assert calls == []
    # values of other kinds still go to pandas' unique
    ex.NumpyReplaceUnknownValues([["a"]], filling_values="UNK").transform(_column([b"a", "a", pd.Timestamp(0)]))
    assert calls == [3]


# ---------------------------------------------------------------------------------------------
# Nulls of every kind, numpy's numbers and int subclasses: still the keyed table, still pandas'
# answers (its unique is the referee: the same values, the same objects, in the same order)
# ---------------------------------------------------------------------------------------------

class OwnInt(int):
    """An int subclass with the interpreter's own hash and equality: a number like any other."""


class EqInt(int):
    """An int subclass with an equality of its own: only the interpreter can compare it."""

    def __eq__(self, other):
        return int.__eq__(self, other)

    __hash__ = int.__hash__


HALF = [0.0, -0.0, 1.0, -1.0, 0.5, 2.5, 7.0, 2048.0, 65504.0, np.inf, -np.inf]   # exact in every float width
# numbers that numpy's floats meet past 2**84, where numpy compares a Python number in the float's own
# width: each pair shares the interpreter's hash and is equal for numpy, though not by value
HUGE = [np.float64(2.0 ** 120), 2 ** 120 + P, 2 ** 120 + 2 * P, np.float32(2.0 ** 100), 2 ** 100 + P * 2 ** 14,
        2 ** 100 + P * 2 ** 15, np.float32(np.inf), 314159 + P * 2 ** 67, np.float16(np.inf),
        314159, 314159.0, np.float16(-np.inf), -314159]

keyed_values = st.one_of(
    values,
    st.sampled_from([None, pd.NA, pd.NaT, 2 ** 53 + 1, 2 ** 64 - 1, 2.0 ** 64, 3 * P]),
    st.sampled_from(HUGE),
    st.sampled_from(HALF + [np.nan]).flatmap(
        lambda v: st.sampled_from([np.float64(v), np.float32(v), np.float16(v)])),
    st.sampled_from(HALF).map(float),
    st.integers(-3, 3).flatmap(lambda k: st.sampled_from([np.int64(k), np.int8(k), np.bool_(k % 2)])),
    st.sampled_from([np.uint64(2 ** 64 - 1), np.uint8(255), np.int64(2 ** 53 + 1), np.int64(3 * P), np.str_("a b"),
                     np.str_("7")]),
    st.sampled_from(["NaT", "nat"]).map(lambda _: np.datetime64("NaT")),   # a NaT object of its own
    st.just(0).map(lambda _: np.timedelta64("NaT")),
    st.integers(-3, 3).map(lambda k: OwnInt(k * P)),
    st.integers(-2, 2).map(OwnInt),
)


def _numbers_numpy_compares_by_rounding(rows):
    """Whether two cells are equal for numpy's comparison but not by value and their hashes differ:
    whether pandas' table compares them is up to where their hashes fall (no rule gives its answer)."""
    numbers = [v for v in rows if isinstance(v, (int, float, np.number, np.bool_)) and not pd.isna(v)]
    with np.errstate(all="ignore"):
        for a in numbers:
            for b in numbers:
                if (isinstance(a, np.generic) or isinstance(b, np.generic)) and hash(a) != hash(b):
                    try:
                        if bool(a == b):
                            return True
                    except OverflowError:
                        pass
    return False


def _keyed_kind(v):
    """Whether the core keys `v` (the rest sends a column to pandas' unique)."""
    return not isinstance(v, EqInt)


def _first_seen(rows):
    column = np.empty(len(rows), dtype=object)
    column[:] = rows
    return column, _native.first_seen_values(column, ex._value_kinds())


@settings(max_examples=400, deadline=None)
@given(rows=st.lists(st.one_of(keyed_values, st.integers(-2, 2).map(EqInt)), min_size=1, max_size=30),
       one_slot_on=st.booleans())
def test_first_seen_values_are_pandas_uniques_objects(rows, one_slot_on):
    assume(not _numbers_numpy_compares_by_rounding(rows))
    _native._set_tables_to_one_slot(one_slot_on)
    try:
        column, ours = _first_seen(rows)
    finally:
        _native._set_tables_to_one_slot(False)
    if not all(_keyed_kind(v) for v in rows):
        assert ours is None
        return
    assert ours is not None and ours.dtype == object
    with np.errstate(all="ignore"):
        assert [id(v) for v in ours] == [id(v) for v in pd.unique(column)]


@settings(max_examples=200, deadline=None)
@given(rows=st.lists(keyed_values, min_size=1, max_size=30), known=st.lists(keyed_values, min_size=1, max_size=6))
def test_answers_with_nulls_and_numpy_numbers_are_those_of_pandas_unique(rows, known):
    assume(not _numbers_numpy_compares_by_rounding(rows + known))
    X = _column(rows)
    with np.errstate(all="ignore"):
        assert _same(_answers(X, [known]), _answers_through_pandas_unique(X, [known]))


NA_OBJ, NAT64 = pd.NA, np.datetime64("NaT")
NAN64 = np.float64("nan")


@pytest.mark.parametrize("rows, firsts", [
    # None and the interpreter's NaNs are two values; each numpy NaN, datetime64 NaT, pd.NA and pd.NaT
    # one of its own (the same object met again is the same value)
    ([None, np.nan, float("nan"), NA_OBJ, pd.NaT, NAN64, np.float64("nan"), NAN64, NAT64, np.datetime64("NaT"),
      NAT64, np.timedelta64("NaT"), NA_OBJ, None], [0, 1, 3, 4, 5, 6, 8, 9, 11]),
    # one number whatever its type: the first met stands for it
    ([np.int64(1), True, 1, 1.0, np.float64(1.0), np.float32(1.0), np.float16(1.0), np.bool_(True), np.uint8(1),
      OwnInt(1)], [0]),
    ([OwnInt(0), -0.0, np.float16(-0.0), 0, False], [0]),
    ([np.uint64(2 ** 64 - 1), 2 ** 64 - 1, float(2 ** 64), np.float32(2 ** 64), np.int64(-1)], [0, 2, 4]),
    ([np.int64(2 ** 53 + 1), 2 ** 53 + 1, np.float64(2 ** 53 + 1), 2.0 ** 53], [0, 2]),
    ([np.str_("a"), "a", np.str_("b")], [0, 2]),
    # numpy's floats past 2**84 equal the Python numbers that share their hash and round to them in
    # their own width, whatever the order met
    ([2 ** 120 + P, np.float64(2.0 ** 120), 2 ** 120 + 2 * P], [0, 2]),
    ([np.float64(2.0 ** 120), 2 ** 120 + P, 2 ** 120 + 2 * P, np.float64(2.0 ** 120)], [0]),
    ([2 ** 120 + P, np.float32(2.0 ** 120), 2 ** 120], [0, 2]),
    ([np.float32(2.0 ** 100), 2 ** 100 + P * 2 ** 14, 2 ** 100 + P * 2 ** 15], [0]),
    ([2 ** 100 + P * 2 ** 14, np.float32(2.0 ** 100), 2 ** 100 + P * 2 ** 15, np.float64(2.0 ** 100)], [0, 2, 3]),
    ([314159 + P * 2 ** 67, np.float32(np.inf), np.float64(np.inf), np.inf], [0, 2]),
    ([np.float16(np.inf), 314159, 314159.0, np.float16(-np.inf), -314159, 65520], [0, 3, 5]),
    ([np.float16(-np.inf), -314159.0, -314159], [0]),
])
def test_first_seen_values_table(rows, firsts):
    column, ours = _first_seen(rows)
    assert [id(v) for v in ours] == [id(column[i]) for i in firsts]
    with np.errstate(all="ignore"):
        assert [id(v) for v in ours] == [id(v) for v in pd.unique(column)]


@pytest.mark.parametrize("rows", [
    [1, EqInt(2)], [1, np.longdouble(1.5)], ["a", b"a"], [1, (1,)], [2.5, np.complex128(1)], [np.datetime64(1, "s")],
])
def test_values_of_other_kinds_go_to_pandas_unique(rows):
    assert _first_seen(rows)[1] is None


@pytest.mark.parametrize("extra", [pd.NA, pd.NaT, np.int64(5), np.float64(0.5), np.float32(0.5), np.bool_(True),
                                   np.datetime64("NaT"), OwnInt(7), np.str_("x"), NAN64],
                         ids=lambda v: type(v).__name__)
def test_ints_crafted_against_the_interpreters_hash_stay_keyed_beside(extra, monkeypatch):
    calls = []
    unique = pd.unique
    monkeypatch.setattr(ex._pd, "unique", lambda values, *a, **k: calls.append(len(values)) or unique(values, *a, **k))
    rows = [k * P for k in range(1, 3001)] + [extra] + [OwnInt(k * P) for k in range(1, 30)]
    X = _column(rows)
    known = [[k * P for k in range(1, 3001, 2)] + ["a"]]
    got = ex.NumpyReplaceUnknownValues(known, filling_values="UNK").transform(X)
    assert calls == []
    assert _same(got.tolist(), _answers_through_pandas_unique(X, known)[1])
