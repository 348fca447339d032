import numpy as np
import pandas as pd
import pytest
from scipy import sparse
from sklearn.preprocessing import OneHotEncoder, StandardScaler

import quorvel_libs.utils.colprobes as FC
from quorvel_libs.vintrel._tgraph import SimpleTransformationGraph
from quorvel_libs.vintrel.transforms.featurecraft import TB1

NAMES = ["a", "b", "c"]


@pytest.fixture
def X():
    return np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 7.0], [7.0, 8.0, 8.0], [1.0, 0.0, 1.0]])


def dtypes(X):
    return [X.dtype] * X.shape[1]


def estimator_class(output, fit_result="self"):
    class Est:
        def fit(self, block):
            self.fitted_on_ = block.copy()
            return self if fit_result == "self" else fit_result

        def transform(self, block):
            return output(block)

    return Est


# ----------------------------------------------------------------------------- construction and fit


def test_identity_and_parameters(X):
    t = TB1(StandardScaler, None, ["numeric"], None)
    assert t.name == "StandardScaler" and t.feat_constraints == []
    assert t.uid.startswith("TB1-None_") and len(t.uid) == len("TB1-None_") + 36 and t.long_name == t.uid
    t.fit(X, None, NAMES, dtypes(X))
    params = t.get_params()
    assert params["col_names"] == NAMES and params["datatypes"][-1] == "float64" and len(params["datatypes"]) == 17
    assert t.col_as_json_objects_ == [{"featureName": n, "type": "feature"} for n in NAMES]
    assert t.colids_ == [0, 1, 2] and [o.n_features_in_ for o in t.tobjects_] == [1, 1, 1]
    assert len({id(o) for o in t.tobjects_}) == 3
    first = (list(t.colids_), [o.mean_[0] for o in t.tobjects_])
    t.fit(X, None)                                         # metadata kept from the last fit
    assert (t.colids_, [o.mean_[0] for o in t.tobjects_]) == first


def test_no_qualifying_column(X):
    t = TB1(StandardScaler, "s", ["int"], None)
    assert t.fit(X, None, NAMES, dtypes(X)) is t and t.colids_ == [] and t.tobjects_ == []
    assert t.transform(X) is X and t.new_column_names_ == []
    assert t.transform(X, return_new_cols_only=True).shape == (4, 0)


@pytest.mark.parametrize("apply_all", [False, 0])
def test_single_column_mode(X, capsys, apply_all):
    t = TB1(StandardScaler, "s", ["int"], None, apply_all=apply_all)
    assert t.fit(X, None, NAMES, dtypes(X)) is None
    assert capsys.readouterr().out == "More columns than 1 provided for apply_all in transform s\n"
    assert not hasattr(t, "colids_")
    one = X[:, [1]]
    t.fit(one, None, ["b"], [one.dtype])                   # dtype matches no word: taken anyway
    assert t.colids_ == [0] and len(t.tobjects_) == 1
    out = t.transform(X)                                   # three columns again
    if apply_all is False:
        assert out is None
        assert capsys.readouterr().out == (" More than admissible number of columns provided for transform with "
                                           "apply_all=False for transform s\n")
    else:
        assert out.shape == (4, 4) and t.new_column_names_ == ["s(b)"]   # column 0 of X, named after b


def test_false_booleans_reject(X):
    seen = []
    answers = {1.0: np.False_, 2.0: None, 3.0: 0}           # by the column's first value

    def loose(col):
        seen.append("loose")
        return answers[col[0]]

    def strict(col):
        seen.append("strict")
        return False

    t = TB1(StandardScaler, "s", ["numeric"], [loose]).fit(X, None, NAMES, dtypes(X))
    assert t.colids_ == [1, 2]
    seen.clear()
    t = TB1(StandardScaler, "s", ["numeric"], [strict, loose]).fit(X, None, NAMES, dtypes(X))
    assert t.colids_ == [] and "loose" not in seen


def test_graph_cache_answers_instead_of_the_predicate(X):
    runs = []

    def is_kept(col):
        runs.append(1)
        return True

    g = SimpleTransformationGraph()
    g.add_to_fc_cache("is_kept", "b", False)
    t = TB1(StandardScaler, "s", ["numeric"], [is_kept], tgraph=g).fit(X, None, NAMES, dtypes(X))
    assert t.colids_ == [0, 2] and len(runs) == 2 and g.fc_cache[("is_kept", "a")] is True


@pytest.mark.parametrize("cap, expected", [(np.int64(1), 5), (True, 5), (None, 5), (2, 2), (0, 0), (9, 5)])
def test_graph_cap(seeded, cap, expected):
    X = np.arange(20.0).reshape(4, 5) ** 2
    g = SimpleTransformationGraph(max_feature_generate_one_node=cap)
    t = TB1(StandardScaler, "s", ["numeric"], None, tgraph=g).fit(X, None, list("vwxyz"), dtypes(X))
    assert len(t.colids_) == expected == len(t.tobjects_)
    assert t.colids_ == sorted(set(t.colids_)) and all(type(c) is int for c in t.colids_)


def test_fit_result_replaces_the_estimator_unless_none(X):
    t = TB1(estimator_class(lambda b: b, fit_result=None), "n", ["numeric"], None).fit(X, None, NAMES, dtypes(X))
    assert np.array_equal(t.tobjects_[2].fitted_on_, X[:, [2]])
    marker = estimator_class(lambda b: b)()
    t = TB1(estimator_class(lambda b: b, fit_result=marker), "n", ["numeric"], None).fit(X, None, NAMES, dtypes(X))
    assert all(o is marker for o in t.tobjects_)


def test_registry_style_onehot_on_categorical_positive_ints():
    # n is not categorical; z (a 0/1 column) is not positive: is_positive answers with numpy's
    # False_, which rejects it.
    X = np.array([[1, 5, 0], [2, 6, 1], [1, 7, 0], [2, 8, 1]])
    t = TB1(OneHotEncoder, "onehot", ["int"], [FC.is_categorical, FC.is_positive])
    out = t.fit(X, None, ["k", "n", "z"], dtypes(X)).transform(X, return_new_cols_only=True)
    assert t.colids_ == [0] and out.shape == (4, 2)
    assert t.new_column_names_ == ["onehot_0(k)", "onehot_1(k)"]
    assert np.array_equal(out[:, :2], [[1, 0], [0, 1], [1, 0], [0, 1]])


# ----------------------------------------------------------------------------- transform outputs


OUTPUTS = {
    "series": (lambda b: pd.Series(b[:, 0] * 2), 1),
    "1-D array": (lambda b: b[:, 0] * 2, 1),
    "n x 1 array": (lambda b: b * 2, 1),
    "n x 3 array": (lambda b: np.c_[b, b, b], 3),
    "n x 0 array": (lambda b: b[:, :0], 0),
    "csr matrix": (lambda b: sparse.csr_matrix(np.c_[b, b]), 2),
    "frame": (lambda b: pd.DataFrame(np.c_[b, b]), 2),
    "tuple of series": (lambda b: (pd.Series(b[:, 0]), pd.Series(b[:, 0] + 1), pd.Series(b[:, 0])), 2),
}


@pytest.mark.parametrize("kind", list(OUTPUTS))
def test_output_kinds_become_named_described_columns(X, kind):
    output, k = OUTPUTS[kind]
    t = TB1(estimator_class(output), "enc", ["numeric"], None).fit(X, None, NAMES, dtypes(X))
    out = t.transform(X)
    assert out.shape == (4, 3 + 3 * k) and np.array_equal(out[:, :3], X)
    assert len(t.new_column_dtypes_) == len(t.new_column_as_json_objects_) == 3 * k
    if k == 1:
        assert t.new_column_names_ == ["enc(a)", "enc(b)", "enc(c)"]
        assert t.new_column_as_json_objects_[1] == {"functionName": "enc", "type": "function",
                                                    "parameter": [{"featureName": "b", "type": "feature"}]}
        assert np.array_equal(out[:, 3:], X * 2)
    elif k > 1:
        assert t.new_column_names_[:k] == ["enc_%d(a)" % j for j in range(k)]
        assert [d["functionName"] for d in t.new_column_as_json_objects_[:k]] == ["enc_%d" % j for j in range(k)]
        assert t.new_column_as_json_objects_[k]["parameter"][0] is t.col_as_json_objects_[1]


def test_nan_and_infinities_become_zero(X):
    def spoil(b):
        r = b.astype(float).copy()
        r[:3, 0] = [np.nan, np.inf, -np.inf]
        return r

    t = TB1(estimator_class(spoil), "z", ["numeric"], None).fit(X, None, NAMES, dtypes(X))
    out = t.transform(X, return_new_cols_only=True)
    assert np.array_equal(out[:3], np.zeros((3, 3))) and np.array_equal(out[3], X[3])


@pytest.mark.parametrize("output", [lambda b: b, lambda b: pd.Series(b[:, 0], copy=False)], ids=["array", "series"])
def test_estimator_returning_its_input_leaves_x_unchanged(output):
    X = np.array([[np.nan, 1.0], [np.inf, 2.0]])
    t = TB1(estimator_class(output), "same", ["numeric"], None).fit(X, None, ["a", "b"], dtypes(X))
    out = t.transform(X, return_new_cols_only=True)
    assert np.isnan(X[0, 0]) and np.isinf(X[1, 0])
    assert np.array_equal(out, [[0.0, 1.0], [0.0, 2.0]])


@pytest.mark.parametrize("names, expect", [
    (["a", "freq(a)"], lambda got: got[0] != "freq(a)" and got[0].startswith("freq(a)-") and got[1] == "freq(freq(a))"),
    (["a", "a"], lambda got: got[0] == "freq(a)" and got[1].startswith("freq(a)-")),
    ([3, 4], lambda got: got == ["freq(3)", "freq(4)"]),
])
def test_new_names_are_unique_and_textual(seeded, names, expect):
    X = np.array([[1.0, 2.0], [3.0, 4.0]])
    t = TB1(estimator_class(lambda b: b + 1), "freq", ["numeric"], None).fit(X, None, names, dtypes(X))
    t.transform(X)
    assert expect(t.new_column_names_), t.new_column_names_


def test_process_pool_gives_the_serial_result():
    X = np.array([[1, 10, 3], [2, 20, 4], [1, 30, 5], [2, 40, 6]], dtype=np.int64)
    serial = TB1(OneHotEncoder, "onehot", ["int"], None).fit(X, None, NAMES, dtypes(X))
    expected = serial.transform(X)
    pooled = TB1(OneHotEncoder, "onehot", ["int"], None,
                 tgraph=SimpleTransformationGraph(multiprocessing=True)).fit(X, None, NAMES, dtypes(X))
    got = pooled.transform(X, n_jobs=2)
    assert np.array_equal(got, expected)
    assert pooled.new_column_names_ == serial.new_column_names_
    assert pooled.new_column_dtypes_ == serial.new_column_dtypes_
    assert pooled.new_column_as_json_objects_ == serial.new_column_as_json_objects_
