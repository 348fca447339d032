import numpy as np
import pandas as pd
import pytest
import scipy.sparse
from sklearn.decomposition import PCA
from sklearn.preprocessing import StandardScaler

from quorvel_libs.vintrel._tgraph import SimpleTransformationGraph
from quorvel_libs.vintrel.transforms.featurecraft import TAM, TB2, DropTransform
from tagged import Tagged


@pytest.fixture
def X():
    rng = np.random.default_rng(3)
    return rng.normal(size=(8, 5))


class Clusters:
    """All-column estimator: one int64 column of cluster ids; fit returns None."""

    def fit(self, block):
        self.width_ = block.shape[1]

    def transform(self, block):
        return (block[:, :1] > 0).astype(np.int64)


class Spoiler:
    """All-column estimator whose output carries NaN and infinities."""

    def fit(self, block):
        return self

    def transform(self, block):
        out = block[:, :2].copy()
        out[0, 0], out[1, 0], out[2, 1] = np.nan, np.inf, -np.inf
        self.last_ = out
        return out


# ----------------------------------------------------------------------------- TAM


def test_tam_estimator_class_gives_named_feature_columns(X):
    names = list("abcde")
    t = TAM(Clusters, "clusterdbscan")
    assert t.fit(X, None, names, [X.dtype] * 5) is t
    assert t.cands == [(0, 1, 2, 3, 4)] and t.trans_class_obj_.width_ == 5   # fit returned None: kept
    out = t.transform(X)
    assert out.shape == (8, 6) and np.array_equal(out[:, :5], X)
    assert t.new_column_names_ == ["clusterdbscan_0"] and t.new_column_dtypes_ == [np.dtype(np.int64)]
    assert t.new_column_as_json_objects_ == [{"featureName": "clusterdbscan_0", "type": "feature"}]


def test_tam_instance_is_a_prototype_copied_at_every_fit(X):
    proto = PCA(n_components=2)
    t = TAM(proto, None)
    assert t.name == "PCA" and t.uid.startswith("TAM-None_") and t.long_name == t.uid
    t.fit(X, None, list("abcde"), [X.dtype] * 5)
    first = t.trans_class_obj_
    t.fit(X, None)
    assert t.trans_class_obj_ is not first and not hasattr(proto, "components_")
    wide = np.c_[X, X[:, :2]]
    out = t.transform(wide)                                   # the estimator sees the first five columns
    assert out.shape == (8, 9) and np.allclose(out[:, 7:], first.transform(X))
    assert t.new_column_names_ == ["PCA_0", "PCA_1"]


def test_tam_unnamed_estimator_class_is_named_after_the_class():
    t = TAM(Clusters, None)
    assert t.name == "Clusters" and t.uid.startswith("TAM-None_")


def test_tam_cleans_the_estimator_output_in_place_and_returns_it(X, seeded):
    t = TAM(Spoiler, "pca").fit(X, None, ["pca_0", "b", "c", "d", "e"], [X.dtype] * 5)
    out = t.transform(X, return_new_cols_only=True)
    assert out is t.trans_class_obj_.last_                    # the estimator's array itself
    assert out[0, 0] == out[1, 0] == out[2, 1] == 0 and np.isfinite(out).all()
    assert t.new_column_names_[0].startswith("pca_0-") and t.new_column_names_[1] == "pca_1"
    full = t.transform(X)
    assert full.shape == (8, 7) and np.isfinite(full).all()


@pytest.mark.parametrize("as_subclass", [
    lambda a: scipy.sparse.csr_matrix(a).todense(),          # np.matrix, as a sparse result made dense
    lambda a: a.view(Tagged),
], ids=["matrix", "subclass"])
def test_tam_estimator_output_of_an_ndarray_subclass_is_an_array(X, as_subclass):
    class Dense:
        def fit(self, block):
            return self

        def transform(self, block):
            out = block[:, :2] * 2
            out[0, 0], out[1, 1] = np.nan, -np.inf
            self.last_ = as_subclass(out)
            return self.last_

    t = TAM(Dense, "d").fit(X, None, list("abcde"), [X.dtype] * 5)
    expected = X[:, :2] * 2
    expected[0, 0] = expected[1, 1] = 0
    only_new = t.transform(X, return_new_cols_only=True)
    assert only_new is t.trans_class_obj_.last_                # the estimator's object, cleaned in place
    assert np.array_equal(np.asarray(only_new), expected)
    assert t.new_column_names_ == ["d_0", "d_1"] and t.new_column_dtypes_ == [X.dtype] * 2
    full = t.transform(X)
    assert type(full) is np.ndarray and full.shape == (8, 7)   # a plain matrix, not the estimator's kind
    assert np.array_equal(full, np.c_[X, expected])


@pytest.mark.parametrize("only_new", [True, False])
def test_tam_one_dimensional_estimator_output_is_refused(X, only_new):
    class Flat:
        def fit(self, block):
            return self

        def transform(self, block):
            return block[:, 0].copy()

    t = TAM(Flat, "f").fit(X, None, list("abcde"), [X.dtype] * 5)
    with pytest.raises(IndexError):
        t.transform(X, return_new_cols_only=only_new)


def test_tam_zero_output_columns_and_descriptors(X):
    class Nothing:
        def fit(self, block):
            return self

        def transform(self, block):
            return block[:, :0]

    descs = [{"featureName": "given", "type": "feature"}] * 5
    t = TAM(Nothing, "n", col_as_json_objects=descs).fit(X, None, list("abcde"), [X.dtype] * 5)
    assert t.col_as_json_objects_ is descs
    out = t.transform(X)
    assert out is not X and np.array_equal(out, X) and t.new_column_names_ == []
    with pytest.raises(AttributeError):
        TAM(Nothing, "n").transform(X)


# ----------------------------------------------------------------------------- TB2


def pair_estimator(output, fit_result="self"):
    class Est:
        def fit(self, frame):
            self.fitted_on_ = frame.copy()
            return self if fit_result == "self" else None

        def transform(self, A, B):
            return output(A, B)

    return Est


@pytest.fixture
def P():
    return np.array([[1.0, 2.0], [3.0, 4.0], [5.0, 7.0]])


@pytest.mark.parametrize("output, names", [
    (lambda A, B: A.iloc[:, 0] * B.iloc[:, 0], ["r(0__1)", "r(1__0)"]),
    (lambda A, B: np.c_[A.to_numpy(), B.to_numpy()], ["r_0(0__1)", "r_1(0__1)", "r_0(1__0)", "r_1(1__0)"]),
    (lambda A, B: pd.DataFrame({"p": A.iloc[:, 0].to_numpy()}), ["r(0__1)", "r(1__0)"]),
    (lambda A, B: pd.DataFrame({"p": A.iloc[:, 0].to_numpy(), "q": 0.0}),
     ["r_p(0__1)", "r_q(0__1)", "r_p(1__0)", "r_q(1__0)"]),
])
def test_tb2_pairs_and_output_names(P, output, names):
    t = TB2(pair_estimator(output, fit_result=None), "r", ["numeric"], None, ["numeric"], None)
    assert t.fit(P, None) is t
    assert t.col_id_pairs_ == [(0, 1), (1, 0)] and len(t.datatypes1) == 17
    assert list(t.tobjects_[1].fitted_on_.columns) == [1, 0]
    out = t.tansform(P)
    assert isinstance(out, pd.DataFrame) and list(out.columns) == [0, 1] + names
    assert np.array_equal(out.iloc[:, :2].to_numpy(), P) and not hasattr(t, "new_column_names_")


def test_tb2_series_output_values(P):
    # tansform hands one-column frames, exec_tr bare series
    t = TB2(pair_estimator(lambda A, B: (A * B.to_numpy()).squeeze()), "prod", ["numeric"], None,
            ["numeric"], None).fit(P, None)
    out = t.tansform(P)
    assert np.array_equal(out["prod(0__1)"].to_numpy(), P[:, 0] * P[:, 1])
    assert np.array_equal(t.exec_tr(0, pd.DataFrame(P)).to_numpy(), P[:, 0] * P[:, 1])


@pytest.mark.parametrize("output, dtypes, values", [
    (lambda A, B: (A.iloc[:, 0] > 2).astype(np.int64), [np.int64], [[0, 1, 1]]),
    (lambda A, B: pd.DataFrame({"p": np.arange(3), "q": [np.nan, np.inf, 0.5]}),
     [np.int64, np.float64], [[0, 1, 2], [0.0, 0.0, 0.5]]),
    (lambda A, B: pd.DataFrame({"p": np.arange(3), "s": np.array(["u", None, "w"], dtype=object)}),
     [np.int64, object], [[0, 1, 2], ["u", 0, "w"]]),
    (lambda A, B: np.array(["x", np.nan, -np.inf], dtype=object), [object], [["x", 0, 0]]),
    (lambda A, B: np.array([[1, 2], [3, 4], [5, 6]], dtype=np.int32), [np.int32, np.int32], [[1, 3, 5], [2, 4, 6]]),
], ids=["int-series", "int-float-frame", "int-text-frame", "object-array", "int32-array"])
def test_tb2_new_columns_keep_the_estimator_dtypes(P, output, dtypes, values):
    t = TB2(pair_estimator(output), "r", ["numeric"], None, ["numeric"], None).fit(P, None)
    t.col_id_pairs_, t.tobjects_ = t.col_id_pairs_[:1], t.tobjects_[:1]
    out = t.tansform(P)
    new = out.iloc[:, 2:]
    assert [np.dtype(d) for d in new.dtypes] == [np.dtype(d) for d in dtypes]
    assert [new[c].tolist() for c in new.columns] == values


def test_tb2_no_pair_still_clears_the_input_columns():
    X = np.array([[np.nan, 1.0], [np.inf, -np.inf]])
    t = TB2(pair_estimator(lambda A, B: A), "r", ["int"], None, ["numeric"], None).fit(X, None)
    assert t.col_id_pairs_ == [] and t.tobjects_ == []
    out = t.tansform(X)
    assert np.array_equal(out.to_numpy(), [[0.0, 1.0], [0.0, 0.0]]) and np.isnan(X[0, 0])


@pytest.mark.parametrize("cap, expected", [(1, 1), (0, 0), (np.int64(1), 6), (None, 6)])
def test_tb2_cap(seeded, cap, expected):
    X = np.arange(12.0).reshape(4, 3)
    g = SimpleTransformationGraph(max_feature_generate_one_node=cap)
    t = TB2(pair_estimator(lambda A, B: A), "r", ["numeric"], None, ["numeric"], None, tgraph=g).fit(X, None)
    assert len(t.col_id_pairs_) == expected == len(t.tobjects_)


def test_tb2_constraints_and_graph_cache():
    X = np.arange(12.0).reshape(4, 3)
    runs = []

    def is_ok(col):
        runs.append(col.name)
        return {0: True, 1: np.False_, 2: None}[col.name]

    g = SimpleTransformationGraph()
    t = TB2(pair_estimator(lambda A, B: A), "r", ["numeric"], [is_ok], ["numeric"], [is_ok], tgraph=g)
    t.fit(X, None)
    assert t.col_id_pairs_ == [(0, 2), (2, 0)]
    assert sorted(runs) == [0, 1, 2] and g.fc_cache[("is_ok", 1)] is np.False_
    assert TB2(StandardScaler, None, ["numeric"], None, ["numeric"], None).get_candidates(pd.DataFrame(X)) == []


def test_tb2_identity_collisions_and_row_count(P, seeded):
    t = TB2(StandardScaler, None, ["float64"], None, ["float64"], None)
    assert t.name == "StandardScaler" and t.uid.startswith("TB2-None_") and t.long_name == t.uid
    same = pair_estimator(lambda A, B: pd.DataFrame(np.c_[A.to_numpy(), B.to_numpy()], columns=["p", "p"]))
    out = TB2(same, "r", ["numeric"], None, ["numeric"], None).fit(P, None).tansform(P)
    labels = list(out.columns)[2:]
    assert labels[0] == "r_p(0__1)" and labels[1].startswith("r_p(0__1)-") and len(set(labels)) == 4
    short = pair_estimator(lambda A, B: A.iloc[:2, 0])
    with pytest.raises(ValueError):
        TB2(short, "r", ["numeric"], None, ["numeric"], None).fit(P, None).tansform(P)


# ----------------------------------------------------------------------------- DropTransform


@pytest.mark.parametrize("data, label, kept", [
    (pd.DataFrame({"a": [1, 2], "b": [3, 4], "c": [5, 6]}), "b", ["a", "c"]),
    (np.arange(6).reshape(2, 3), 1, [0, 2]),
    (pd.DataFrame({"a,b": [1, 2], "a": [3, 4], "b": [5, 6]}), "a,b", ["a", "b"]),
    (pd.DataFrame({"only": [1, 2]}), "only", []),
    (pd.DataFrame([[1, 2, 3]], columns=["x", "y", "x"]), "x", ["y", "x"]),
])
def test_drop_transform(data, label, kept):
    d = DropTransform(label)
    assert d.fit(None, None) is d and d.uid.startswith("Drop_") and len(d.uid) == 5 + 36
    out = d.transform(data)
    assert isinstance(out, pd.DataFrame) and list(out.columns) == kept and len(out) == len(data)
    if label == "x":
        assert out.to_numpy().tolist() == [[2, 3]]          # the first x went, the second stays


def test_drop_transform_unknown_label():
    d = DropTransform("z")
    assert d.get_params() == {"columnStrCommaSep": "z"}
    with pytest.raises(ValueError):
        d.transform(pd.DataFrame({"a": [1]}))
