"""Column admission and result clean-up, as every candidate transform shares them."""
import multiprocessing
import random
import threading

import numpy as np
import pandas as pd
import pytest
import sklearn
from scipy import sparse
from sklearn.datasets import load_diabetes
from sklearn.preprocessing import StandardScaler

import quorvel_libs.utils.colprobes as FC
import quorvel_libs.vintrel.transforms.elementops as TExtras
from quorvel_libs.vintrel._tgraph import SimpleTransformationGraph
from quorvel_libs.vintrel.transforms.featurecraft import TA1, TA2, TAM, TB1, TB2, TGen, TransformBase

F64 = np.dtype("float64")


@pytest.fixture(scope="module")
def diabetes():
    data = load_diabetes()
    return data.data, list(data.feature_names), [data.data.dtype] * data.data.shape[1]


def _single(constraints):
    """One transform of each candidate class over numeric columns, with `constraints` on its (last) argument."""
    return {
        "TA1": lambda g: TA1(np.negative, "neg", ["numeric"], constraints, tgraph=g),
        "TA2": lambda g: TA2(np.true_divide, "ratio", ["numeric"], [], ["numeric"], constraints, tgraph=g),
        "TB1": lambda g: TB1(StandardScaler, "s", ["numeric"], constraints, tgraph=g),
        "TGen": lambda g: TGen(np.true_divide, "ratio", 2, [["numeric"]] * 2, [[], constraints], tgraph=g),
    }


def _chosen(t):
    return getattr(t, "colids_", None) or getattr(t, "colid_pairs_", None) or getattr(t, "candidates_", None) or []


# ----------------------------------------------------------------------------- false booleans


@pytest.mark.parametrize("kind", ["TA1", "TA2", "TB1", "TGen"])
@pytest.mark.parametrize("graph", [False, True])
def test_numpy_false_rejects_in_every_transform(diabetes, kind, graph):
    # The first three diabetes columns all hold negatives: is_positive answers numpy's False_.
    X, names, dtypes = diabetes
    X3 = X[:, :3]
    t = _single([FC.is_positive])[kind](SimpleTransformationGraph() if graph else None)
    t.fit(X3, None, names[:3], dtypes[:3])
    assert _chosen(t) == []
    assert t.transform(X3) is X3


def test_registry_rows_refuse_columns_their_constraints_reject():
    X = np.array([[1, 0, -2], [2, 1, 3], [3, 0, 4], [1, 1, 5]] * 10, dtype=np.int64)
    names, dtypes = ["k", "flag", "neg"], [X.dtype] * 3
    onehot = TransformBase.GetTransformObj("onehot").fit(X, None, names, dtypes)
    assert onehot.colids_ == [0]                        # the 0/1 column is not positive
    for name in ("sqrt", "log"):
        t = TransformBase.GetTransformObj(name).fit(X.astype(float), None, names, [F64] * 3)
        assert 2 not in t.colids_


# ----------------------------------------------------------------------------- hand-over of columns


@pytest.fixture
def geo():
    X = np.array([[40.7, -74.0, 1.5, 40.8, -73.9], [40.6, -73.8, 2.5, 40.9, -73.7],
                  [40.5, -73.9, 3.5, 40.7, -74.1]])
    return X, ["pickup_lat", "pickup_long", "trip_distance", "drop_lat", "drop_long"], [F64] * 5


@pytest.mark.parametrize("name", ["sqrt", "product", "stdscaler", "groupbymean"])
def test_a_numeric_declared_column_holding_objects_is_refused_by_name(name):
    # Column "b" is declared float64 but the matrix holds Python objects; "a" is declared as objects.
    X = np.array([["p", 1.0], ["q", 2.0], ["r", 4.0]], dtype=object)
    t = TransformBase.GetTransformObj(name)
    with pytest.raises(TypeError, match="column 'b' is declared float64 but holds Python objects"):
        t.fit(X, None, ["a", "b"], [np.dtype(object), F64])


@pytest.mark.parametrize("make, expected", [
    (lambda: TA1(np.negative, "neg", ["float"], [FC.is_latitude]), [0, 3]),
    (lambda: TB1(StandardScaler, "s", ["float"], [FC.is_longitude]), [1, 4]),
    (lambda: TA2(np.subtract, "diff", ["float"], [FC.is_latitude], ["float"], [FC.is_latitude]), [(0, 3), (3, 0)]),
    (lambda: TGen(np.negative, "neg", 1, [["numeric"]], [[FC.is_distance]]), [(2,)]),
], ids=["TA1", "TB1", "TA2", "TGen"])
def test_name_reading_constraints_see_the_column_name(seeded, geo, make, expected):
    X, names, dtypes = geo
    t = make().fit(X, None, names, dtypes)
    assert _chosen(t) == expected


def test_name_readers_get_a_named_view_of_the_column_with_its_dtype(monkeypatch):
    seen = []

    def is_epoch(column):
        seen.append((type(column), column.name, column.dtype, np.shares_memory(column.to_numpy(), X)))
        return True

    monkeypatch.setattr(FC, "is_epoch", is_epoch)
    X = np.array([["a", 1], ["b", 2]], dtype=object)
    TA1(np.negative, "neg", ["object"], [FC.is_epoch]).fit(X, None, ["when", "n"], [X.dtype] * 2)
    assert seen == [(pd.Series, "when", np.dtype(object), True), (pd.Series, "n", np.dtype(object), True)]


def test_other_functions_get_the_bare_numpy_column():
    X = np.array([[1.0, 2.0], [np.nan, 4.0], [3.0, 6.0]])

    def three(a, b):
        return a, b, a + b

    def reshaped(a, b):
        return a.reshape(-1, 1) * b.reshape(-1, 1)

    def centred(a, b):
        return a - np.mean(a)                       # NaN in, NaN mean: the whole column becomes 0

    got = {}
    for fun in (three, reshaped, centred):
        t = TGen(fun, fun.__name__, 2, [["numeric"]] * 2, [[], []]).fit(X, None, ["a", "b"], [F64] * 2)
        got[fun.__name__] = t.transform(X, return_new_cols_only=True)
    assert got["three"].shape == (3, 6)                                  # three outputs per pair
    assert np.array_equal(got["reshaped"][:, 0], [2.0, 0.0, 18.0])
    assert np.array_equal(got["centred"][:, 0], [0.0, 0.0, 0.0])


def test_pair_hashing_gets_named_series_from_a_matrix():
    X = np.array([[1, 2], [1, 3], [2, 2], [2, 3]] * 3, dtype=np.int64)
    t = TransformBase.GetTransformObj("pair").fit(X, None, ["u", "v"], [X.dtype] * 2)
    out = t.transform(X, return_new_cols_only=True)
    expected = TExtras.hash_pair(pd.Series(X[:, 0]), pd.Series(X[:, 1])).to_numpy()
    assert t.candidates_ == [(0, 1), (1, 0)] and np.array_equal(out[:, 0], expected)


# ----------------------------------------------------------------------------- one scan per fit


def _counting(name):
    calls = []

    def predicate(col):
        calls.append(float(col[0]))
        return True

    predicate.__name__ = name
    predicate.calls = calls
    return predicate


@pytest.mark.parametrize("kind", ["TA1", "TA2", "TB1", "TGen"])
@pytest.mark.parametrize("cap", [None, 1])
def test_each_constraint_runs_once_per_column_in_a_fit(kind, cap):
    X = np.arange(12.0).reshape(4, 3)
    p = _counting("p")
    g = SimpleTransformationGraph(max_feature_generate_one_node=cap) if cap is not None else None
    _single([p])[kind](g).fit(X, None, list("abc"), [F64] * 3)
    assert sorted(p.calls) == [0.0, 1.0, 2.0]


@pytest.fixture(scope="module")
def one_bad_latitude():
    rng = np.random.default_rng(5)
    n = 100_000
    X = np.c_[rng.uniform(-60, 60, n), rng.uniform(-170, 170, n), rng.uniform(-60, 60, n),
              rng.uniform(-170, 170, n)]
    X[rng.choice(n, 70, replace=False), 0] = 95.0       # a random sample of 1000 rows meets one about half the time
    return X, ["lat_a", "long_a", "lat_b", "long_b"], [F64] * 4


def test_sampling_constraints_answer_once_per_fit(seeded, one_bad_latitude):
    X, names, dtypes = one_bad_latitude
    for _ in range(12):
        g = SimpleTransformationGraph()
        t = TransformBase.GetTransformObj("distance", g).fit(X, None, names, dtypes)
        lat_a_ok = g.fc_cache[("is_latitude", "lat_a")]
        assert len(t.candidates_) == (4 if lat_a_ok else 0)     # (lat, long, lat, long), distinct columns
        tb1 = TB1(StandardScaler, "s", ["float"], [FC.is_latitude]).fit(X, None, names, dtypes)
        assert tb1.colids_ in ([0, 2], [2])


# ----------------------------------------------------------------------------- estimator output setting


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("name", ["onehot", "pca", "stdscaler", "nxor", "binning", "groupbymean"])
def test_global_pandas_output_changes_nothing(seeded, name):
    X = np.array([[1, 2, 10, 3], [2, 1, 20, 4], [3, 3, 30, 1], [1, 2, 40, 2], [2, 1, 55, 9]] * 10, dtype=np.int64)
    names, dtypes = ["k", "j", "v", "w"], [X.dtype] * 4

    def run():
        t = TransformBase.GetTransformObj(name).fit(X, None, names, dtypes)
        return t.transform(X, return_new_cols_only=True), t.new_column_names_

    expected, expected_names = run()
    with sklearn.config_context(transform_output="pandas"):
        got, got_names = run()
    assert type(got) is np.ndarray and got_names == expected_names and got.shape[1] > 0
    np.testing.assert_allclose(got, expected)


# ----------------------------------------------------------------------------- process pool


@pytest.mark.parametrize("method", ["spawn", "forkserver"])
def test_tb1_pool_equals_serial_under_other_start_methods(monkeypatch, method):
    rng = np.random.default_rng(0)
    X = rng.normal(size=(50, 3))
    g = SimpleTransformationGraph(multiprocessing=True)
    g.lock = threading.Lock()                            # a graph that cannot be pickled
    t = TB1(StandardScaler, "s", ["numeric"], [FC.is_not_categorical], tgraph=g).fit(X, None, list("abc"), [F64] * 3)
    serial = TB1(StandardScaler, "s", ["numeric"], [FC.is_not_categorical]).fit(X, None, list("abc"), [F64] * 3)
    monkeypatch.setattr(multiprocessing, "Pool", multiprocessing.get_context(method).Pool)
    assert np.array_equal(t.transform(X, n_jobs=2), serial.transform(X))
    assert t.new_column_names_ == serial.new_column_names_


# ----------------------------------------------------------------------------- results


SPARSE = {
    "csr matrix": sparse.csr_matrix, "csc matrix": sparse.csc_matrix, "coo matrix": sparse.coo_matrix,
    "csr array": sparse.csr_array, "csc array": sparse.csc_array, "coo array": sparse.coo_array,
}


class Doubling:
    """An estimator whose output is its input doubled, in the sparse format given."""

    def __init__(self, fmt=sparse.csr_matrix):
        self.fmt = fmt

    def fit(self, *blocks):
        return self

    def transform(self, *blocks):
        dense = np.hstack([np.asarray(b, dtype=float) for b in blocks]) * 2
        dense[0, 0] = np.inf
        return self.fmt(dense)


@pytest.mark.parametrize("fmt", list(SPARSE.values()), ids=list(SPARSE))
def test_sparse_results_become_dense_and_clean(fmt):
    X = np.array([[1.0, 2.0], [3.0, 4.0], [5.0, 7.0]])
    expected = np.c_[X, X] * 2
    expected[0, 0] = 0
    tgen = TGen(Doubling(fmt), "d", 1, [["numeric"]], [[]]).fit(X, None, ["a", "b"], [F64] * 2)
    tb1 = TB1(lambda: Doubling(fmt), "d", ["numeric"], None).fit(X, None, ["a", "b"], [F64] * 2)
    tam = TAM(Doubling(fmt), "d").fit(X, None, ["a", "b"], [F64] * 2)
    for t in (tgen, tb1, tam):
        out = t.transform(X, return_new_cols_only=True)
        assert type(out) is np.ndarray and out.shape == (3, 2) and np.isfinite(out).all()
    np.testing.assert_array_equal(tam.transform(X, return_new_cols_only=True), expected[:, :2])
    tb2 = TB2(lambda: Doubling(fmt), "d", ["numeric"], None, ["numeric"], None).fit(X, None)
    frame = tb2.tansform(X)
    assert frame.shape == (3, 6) and np.isfinite(frame.to_numpy(dtype=float)).all()


class Echo:
    """An estimator handing back its input, or a read-only view of it."""

    def __init__(self, read_only=False):
        self.read_only = read_only

    def fit(self, X):
        return self

    def transform(self, X):
        if self.read_only:
            X = X.view()
            X.flags.writeable = False
        return X


@pytest.mark.parametrize("read_only", [False, True], ids=["writeable", "read-only"])
def test_cleaning_never_writes_into_the_input(read_only):
    X = np.array([[1.0, np.nan], [np.inf, 4.0], [5.0, 6.0]])
    before = X.copy()
    outs = [
        TAM(Echo(read_only), "e").fit(X, None, ["a", "b"], [F64] * 2).transform(X, return_new_cols_only=True),
        TGen(Echo(read_only), "e", 1, [["numeric"]], [[]]).fit(X, None, ["a", "b"], [F64] * 2)
        .transform(X, return_new_cols_only=True),
        TA1(lambda c: c, "same", ["numeric"], None).fit(X, None, ["a", "b"], [F64] * 2)
        .transform(X, return_new_cols_only=True),
    ]
    np.testing.assert_array_equal(X, before)
    for out in outs:
        assert np.array_equal(out, [[1.0, 0.0], [0.0, 4.0], [5.0, 6.0]])


# ----------------------------------------------------------------------------- bad input


@pytest.mark.parametrize("kind", ["TA1", "TA2", "TB1", "TGen"])
@pytest.mark.parametrize("missing", ["col_names", "col_dtypes"])
def test_fit_without_names_or_dtypes_says_which(kind, missing, capsys):
    X = np.ones((3, 2))
    metadata = {"col_names": ["a", "b"], "col_dtypes": [F64] * 2}
    metadata[missing] = None
    with pytest.raises(TypeError, match=missing):
        _single([])[kind](None).fit(X, None, **metadata)
    assert capsys.readouterr().out == ""


# ----------------------------------------------------------------------------- capped commutative pairs


@pytest.mark.parametrize("name", ["product", "sum", "max", "min"])
def test_capped_commutative_pairs_are_distinct_unordered_pairs(diabetes, name):
    X, names, dtypes = diabetes
    full = TransformBase.GetTransformObj(name).fit(X, None, names, dtypes).colid_pairs_
    assert len(full) == 36                              # sex is categorical: 9 columns, 36 pairs
    g = SimpleTransformationGraph(max_feature_generate_one_node=45)
    assert TransformBase.GetTransformObj(name, g).fit(X, None, names, dtypes).colid_pairs_ == full
    for seed in range(200):
        random.seed(seed)
        g = SimpleTransformationGraph(max_feature_generate_one_node=20)
        pairs = TransformBase.GetTransformObj(name, g).fit(X, None, names, dtypes).colid_pairs_
        assert len(set(pairs)) == 20 and set(pairs) <= set(full) and pairs == sorted(pairs)
