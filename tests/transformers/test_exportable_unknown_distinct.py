"""The distinct values that the unknown-value step judges by their stored form, taken through the
core's keyed table (or its sort where the table gives up) rather than pandas' unique, which hashes
with the interpreter's hash: every answer stays the one pandas' unique gives, which is kept as the
reference (the step takes it for columns holding values of other kinds)."""
import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings, strategies as st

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
        patch.setattr(ex._native, "first_seen_values", lambda column: None)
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
