"""Building a transform's output: the input columns, then the new ones with NaN and infinities as 0."""
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st
from hypothesis.extra import numpy as hnp

from quorvel_libs.vintrel.transforms.featurecraft import TA1, TA2, TB1, TGen
from tagged import Tagged


def plain_rule(X, new_columns, only_new):
    """The output as numpy alone builds it: cleaned copies of the new columns, joined to X."""
    cleaned = [np.nan_to_num(c, nan=0.0, posinf=0.0, neginf=0.0).reshape(len(X), -1) for c in new_columns]
    return np.concatenate(cleaned if only_new else [X] + cleaned, axis=1)


class Scaled:
    """A per-column estimator: three times its column, checked to be the n x 1 column it was fitted for."""

    def fit(self, column):
        self.first_ = column[:1].copy()
        return self

    def transform(self, column):
        assert column.shape[1] == 1 and np.array_equal(column[:1], self.first_, equal_nan=True)
        return column * 3


@st.composite
def matrices(draw):
    dtype = draw(st.sampled_from([np.float32, np.float64]))
    shape = draw(st.tuples(st.integers(1, 30), st.integers(1, 6)))
    values = draw(hnp.arrays(dtype, shape, elements=st.floats(width=np.dtype(dtype).itemsize * 8)))
    layout = draw(st.sampled_from(["C", "F", "strided"]))
    if layout == "F":
        values = np.asfortranarray(values)
    elif layout == "strided":
        values = np.repeat(values, 2, axis=1)[:, ::2]           # a view with a column step of two
    return values


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@settings(max_examples=150, deadline=None)
@given(X=matrices(), only_new=st.booleans(), data=st.data())
def test_output_equals_the_plain_rule(X, only_new, data):
    names, dtypes = ["c%d" % i for i in range(X.shape[1])], [X.dtype] * X.shape[1]
    before = X.copy()
    t1 = TA1(np.negative, "neg", ["numeric"], None).fit(X, None, names, dtypes)
    expected = plain_rule(X, [np.negative(X[:, c]) for c in t1.colids_], only_new)
    np.testing.assert_array_equal(t1.transform(X, return_new_cols_only=only_new), expected)
    t2 = TA2(np.subtract, "diff", ["numeric"], None, ["numeric"], None).fit(X, None, names, dtypes)
    expected = plain_rule(X, [X[:, a] - X[:, b] for a, b in t2.colid_pairs_], only_new) if t2.colid_pairs_ else None
    got = t2.transform(X, return_new_cols_only=only_new)
    if expected is not None:
        np.testing.assert_array_equal(got, expected)
    width = data.draw(st.integers(0, 3))
    tg = TGen(lambda c: np.repeat(c[:, None], width, axis=1) * 3, "rep", 1, [["numeric"]], [[]])
    tg.fit(X, None, names, dtypes)
    got = tg.transform(X, return_new_cols_only=only_new)
    if width:
        expected = plain_rule(X, [np.repeat(X[:, [c]], width, axis=1) * 3 for (c,) in tg.candidates_], only_new)
        np.testing.assert_array_equal(got, expected)
        assert got.flags.c_contiguous and got.dtype == X.dtype
    tb = TB1(Scaled, "s", ["numeric"], None).fit(X, None, names, dtypes)
    expected = plain_rule(X, [X[:, c] * 3 for c in tb.colids_], only_new)
    np.testing.assert_array_equal(tb.transform(X, return_new_cols_only=only_new), expected)
    np.testing.assert_array_equal(X, before)                       # NaN of the input stay in the input


def test_result_arrays_are_cleaned_unless_read_only():
    X = np.array([[1.0, np.nan], [np.inf, 2.0]])
    made = []

    def keep(col):
        result = col * 1.0
        made.append(result)
        if len(made) == 2:
            result.flags.writeable = False
        return result

    out = TA1(keep, "k", ["numeric"], None).fit(X, None, ["a", "b"], [X.dtype] * 2).transform(X)
    assert np.array_equal(out, [[1.0, np.nan, 1.0, 0.0], [np.inf, 2.0, 0.0, 2.0]], equal_nan=True)
    assert np.array_equal(made[0], [1.0, 0.0]) and np.isnan(made[1][0])


@pytest.mark.parametrize("shared", [True, False], ids=["shared input", "separate inputs"])
def test_threads_get_the_one_thread_result(shared):
    rng = np.random.default_rng(2)
    base = rng.normal(size=(20_000, 6))
    base[rng.random(base.shape) < 0.05] = np.nan
    base[rng.random(base.shape) < 0.05] = np.inf
    names, dtypes = ["c%d" % i for i in range(6)], [base.dtype] * 6
    inputs = [base if shared else base.copy() for _ in range(8)]
    for t in (TA2(np.multiply, "product", ["numeric"], None, ["numeric"], None), TB1(Scaled, "s", ["numeric"], None)):
        t.fit(base, None, names, dtypes)
        expected = t.transform(base)
        with ThreadPoolExecutor(8) as pool:
            results = list(pool.map(lambda X: t.transform(X), inputs * 4))
        for got in results:
            np.testing.assert_array_equal(got, expected)


@pytest.mark.filterwarnings("ignore::RuntimeWarning")
@pytest.mark.parametrize("make", [
    lambda: TA1(np.log, "log", ["numeric"], []),
    lambda: TA2(np.true_divide, "divide", ["numeric"], [], ["numeric"], []),
    lambda: TB1(Scaled, "scaled", ["numeric"], []),
], ids=["TA1", "TA2", "TB1"])
def test_a_clean_up_rule_put_in_the_engine_s_place_is_the_one_applied(monkeypatch, make):
    import quorvel_libs.vintrel.transforms.featurecraft as fc

    def to_minus_one(col):
        col[~np.isfinite(col)] = -1
        return col

    X = np.array([[0.0, 1.0], [2.0, 0.0], [np.inf, 4.0]])
    t = make().fit(X, None, ["a", "b"], [X.dtype] * 2)
    monkeypatch.setattr(fc.DataUtils, "replace_nan_and_inf", staticmethod(to_minus_one))
    out = t.transform(X, return_new_cols_only=True)
    assert (out == -1).any() and np.isfinite(out).all()
    monkeypatch.undo()
    assert not (t.transform(X, return_new_cols_only=True) == -1).any()


class Doubled:
    """An estimator whose output is an ndarray subclass: twice its block, as `wrap` makes it."""

    wrap = staticmethod(np.asmatrix)

    def fit(self, block):
        return self

    def transform(self, block):
        self.last_ = type(self).wrap(block * 2)
        return self.last_


class DoubledTagged(Doubled):
    wrap = staticmethod(lambda a: a.view(Tagged))


@pytest.mark.filterwarnings("ignore::RuntimeWarning", "ignore::PendingDeprecationWarning")
@pytest.mark.parametrize("make, new_columns", [
    (lambda: TA1(lambda c: np.asmatrix(c * 2).T, "m", ["numeric"], None),
     lambda X: [X[:, 0] * 2, X[:, 1] * 2]),
    (lambda: TA2(lambda a, b: (a - b).view(Tagged), "d", ["numeric"], None, ["numeric"], None),
     lambda X: [X[:, 0] - X[:, 1], X[:, 1] - X[:, 0]]),
    (lambda: TGen(lambda a, b: np.asmatrix(np.c_[a, b] * 2), "g", 2, [["numeric"]] * 2, [[]] * 2),
     lambda X: [X[:, [0, 1]] * 2, X[:, [1, 0]] * 2]),
    (lambda: TGen(DoubledTagged, "e", 1, [["numeric"]], [[]]),
     lambda X: [X[:, 0] * 2, X[:, 1] * 2]),
    (lambda: TB1(Doubled, "b", ["numeric"], None),
     lambda X: [X[:, 0] * 2, X[:, 1] * 2]),
], ids=["TA1 matrix", "TA2 subclass", "TGen function matrix", "TGen estimator subclass", "TB1 matrix"])
@pytest.mark.parametrize("only_new", [False, True])
def test_results_of_an_ndarray_subclass_are_arrays(make, new_columns, only_new):
    X = np.array([[1.0, np.nan], [np.inf, 2.0], [3.0, 5.0]])
    t = make().fit(X, None, ["a", "b"], [X.dtype] * 2)
    out = t.transform(X, return_new_cols_only=only_new)
    assert type(out) is np.ndarray                           # a plain matrix, whatever the results were
    np.testing.assert_array_equal(out, plain_rule(X, new_columns(X), only_new))
    assert len(t.new_column_names_) == out.shape[1] - (0 if only_new else 2)
    estimators = getattr(t, "tobjects_", None) or []
    for est in estimators:                                   # the estimators' own arrays cleaned in place
        assert np.isfinite(np.asarray(est.last_)).all()
