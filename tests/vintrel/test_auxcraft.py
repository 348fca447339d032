import os
import re
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

import quorvel_libs.vintrel.transforms.auxcraft as aux
from quorvel_libs.vintrel.transforms.estimatorshim import VintrelTransformer

MODULE = "quorvel_libs.vintrel.transforms.auxcraft"
UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
CLASSES = ["ImputerWrapper", "StringLabeler", "Frequency", "Pair", "GroupByMean", "GroupByStd",
           "GroupByMedian", "GroupByMin", "GroupByMax", "NXOR", "ClusterDBSCAN",
           "IsolationForestAnomaly", "ToValues"]
WRAPPED = [aux.Frequency, aux.GroupByMean, aux.GroupByStd, aux.GroupByMedian, aux.GroupByMin,
           aux.GroupByMax, aux.NXOR, aux.ClusterDBSCAN, aux.IsolationForestAnomaly]
GROUPBY = [aux.GroupByMean, aux.GroupByStd, aux.GroupByMedian, aux.GroupByMin, aux.GroupByMax]


# ----------------------------------------------------------------------------- module set-up


def test_loading_order_in_a_fresh_process():
    code = (
        "import sys\n"
        "import quorvel_libs.vintrel.transforms.featurecraft as fc\n"
        "print('auxcraft' in ' '.join(sys.modules))\n"
        "import quorvel_libs.vintrel.transforms.auxcraft as aux\n"
        "print(aux.DataUtils is fc.DataUtils)\n"
        "print(all(m in sys.modules for m in ('quorvel_libs.utils.colprobes',"
        " 'quorvel_libs.vintrel.transforms.estimatorshim', 'quorvel_libs.vintrel.transforms.elementops')))\n"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True, env=env)
    assert out.stdout.split() == ["False", "True", "True"]


def test_classes_in_order_with_their_module():
    defined = [n for n, v in vars(aux).items() if isinstance(v, type) and v.__module__ == MODULE]
    assert defined == CLASSES
    assert [n for n in CLASSES if issubclass(getattr(aux, n), VintrelTransformer)] == ["ToValues"]
    for name in CLASSES:
        assert getattr(aux, name).__qualname__ == name


def test_imputer_is_the_installed_releases_mean_imputer():
    from sklearn.impute import SimpleImputer

    import sklearn.preprocessing

    expected = getattr(sklearn.preprocessing, "Imputer", SimpleImputer)
    assert aux.Imputer is expected
    assert "SimpleImputer" not in vars(aux)


@pytest.mark.parametrize("cls", WRAPPED, ids=lambda c: c.__name__)
def test_wrapped_estimators_take_no_constructor_arguments(cls):
    cls()
    with pytest.raises(TypeError):
        cls(1)
    assert not hasattr(cls, "get_params") and not hasattr(cls, "fit_transform")


def test_pair_always_refuses():
    with pytest.raises(ValueError, match="^Class def not complete$"):
        aux.Pair()


@pytest.mark.parametrize("cls", [aux.ImputerWrapper, aux.ToValues, aux.StringLabeler])
def test_standalone_fit_requires_labels(cls):
    with pytest.raises(TypeError):
        cls().fit(pd.DataFrame({"a": [1.0]}))


# ----------------------------------------------------------------------------- Frequency


def test_frequency_counts_values_of_the_first_column():
    f = aux.Frequency()
    assert f.fit(np.array([[3, 1], [3, 2], [7, 5]])) is f
    assert f.hsh_.index.tolist() == [3, 7] and f.hsh_.tolist() == [2, 1]
    assert f.hsh_.dtype == np.int64 and f.hsh_.name == 0 and f.hsh_.index.name == 0
    out = f.transform(np.array([[7], [3], [3], [7]]))
    assert isinstance(out, pd.Series)
    assert out.tolist() == [1, 2, 2, 1] and out.index.tolist() == [7, 3, 3, 7]


def test_frequency_skips_missing_and_gives_nan_for_unseen_values():
    f = aux.Frequency().fit(np.array([[1.0], [np.nan], [1.0], [2.0]]))
    assert f.hsh_.index.tolist() == [1.0, 2.0] and f.hsh_.tolist() == [2, 1]
    out = f.transform(np.array([[2.0], [5.0], [np.nan], [1.0]]))
    assert out.iloc[[0, 3]].tolist() == [1.0, 2.0]
    assert out.iloc[[1, 2]].isna().all()


def test_frequency_reads_boolean_keys_as_labels_not_as_a_row_mask():
    f = aux.Frequency().fit(pd.DataFrame({"flag": [True, True, False]}))
    out = f.transform(pd.DataFrame({"flag": [False, True, True]}))
    assert out.tolist() == [1, 2, 2] and out.name == "flag"


# ----------------------------------------------------------------------------- group-by family


FIT_BLOCK = [[1, 10], [1, 20], [2, 5]]
AGGREGATES = {
    aux.GroupByMean: [15.0, 5.0],
    aux.GroupByStd: [np.sqrt(50.0), np.nan],
    aux.GroupByMedian: [15.0, 5.0],
    aux.GroupByMin: [10, 5],
    aux.GroupByMax: [20, 5],
}


@pytest.mark.parametrize("dtype", [np.int64, object])
@pytest.mark.parametrize("cls", GROUPBY, ids=lambda c: c.__name__)
def test_groupby_fit_aggregates_per_key(cls, dtype):
    est = cls()
    assert est.fit(np.array(FIT_BLOCK, dtype=dtype)) is est
    assert est.aggs.index.tolist() == [1, 2]
    np.testing.assert_allclose(est.aggs.to_numpy(dtype=float), AGGREGATES[cls], equal_nan=True)
    if cls in (aux.GroupByMean, aux.GroupByStd, aux.GroupByMedian):
        # pandas keeps object means of an object column; they come back as float64 all the same
        assert est.aggs.dtype == np.float64


@pytest.mark.parametrize("cls", GROUPBY, ids=lambda c: c.__name__)
def test_groupby_ignores_columns_after_the_value_column(cls):
    block = pd.DataFrame({"k": [1, 1, 2], "v": [10, 20, 5], "note": ["a", "b", "c"]})
    est = cls().fit(block)
    assert est.aggs.name == "v" and est.aggs.index.name == "k"
    np.testing.assert_allclose(est.aggs.to_numpy(dtype=float), AGGREGATES[cls], equal_nan=True)


def test_groupby_transform_reads_keys_only_and_gives_nan_for_unseen_keys():
    est = aux.GroupByMean().fit(pd.DataFrame({"k": [1, 1, 2], "v": [10, 20, 5]}))
    out = est.transform(np.array([[2, 0], [1, 0], [1, 99]]))
    assert out.tolist() == [5.0, 15.0, 15.0] and out.index.tolist() == [2, 1, 1]
    assert out.name == "v" and out.index.name == "k"
    unseen = est.transform(np.array([[3.0, 0.0], [np.nan, 0.0], [2.0, 0.0]]))
    assert unseen.iloc[:2].isna().all() and unseen.iloc[2] == 5.0


def test_groupby_rows_with_missing_keys_take_no_part():
    est = aux.GroupByMax().fit(np.array([[1.0, 3.0], [np.nan, 100.0], [1.0, 4.0]]))
    assert est.aggs.index.tolist() == [1.0] and est.aggs.tolist() == [4.0]


@pytest.mark.parametrize(
    "block",
    [np.array([[1], [2]]), pd.DataFrame({"k": [1, 2], "v": ["a", "b"]})],
    ids=["one-column", "text-values"],
)
def test_groupby_failed_fit_prints_labels_and_keeps_earlier_state(block, capsys):
    est = aux.GroupByMean().fit(np.array(FIT_BLOCK))
    earlier = est.aggs
    with pytest.raises(Exception):
        est.fit(block)
    assert capsys.readouterr().out == str(pd.DataFrame(block).columns) + "\n"
    assert est.aggs is earlier


# ----------------------------------------------------------------------------- NXOR


def test_nxor_centres_on_fit_means():
    est = aux.NXOR()
    assert est.fit(np.array([[1, 2], [3, 6]])) is est
    assert (est.m1, est.m2) == (2.0, 4.0)
    out = est.transform(np.array([[1, 2], [3, 6], [2, 4], [5, 0]]))
    assert out.tolist() == [2.0, 2.0, 0.0, -12.0] and out.dtype == np.float64


def test_nxor_missing_value_in_fit_makes_every_output_missing():
    est = aux.NXOR().fit(np.array([[1.0, 2.0], [np.nan, 6.0]]))
    assert np.isnan(est.transform(np.array([[1.0, 2.0], [3.0, 4.0]]))).all()


# ----------------------------------------------------------------------------- clustering and anomalies


@pytest.fixture
def two_blobs():
    rng = np.random.default_rng(3)
    a = rng.normal(0.0, 0.05, size=(30, 2))
    b = rng.normal(5.0, 0.05, size=(30, 2))
    return np.vstack([a, b])


def test_dbscan_clusters_new_rows_by_nearest_training_rows(two_blobs):
    est = aux.ClusterDBSCAN()
    assert est.fit(two_blobs) is est
    out = est.transform(np.array([[0.0, 0.0], [5.0, 5.0], [0.1, -0.1]]))
    assert out.shape == (3, 1) and out.dtype.kind == "i"
    assert out[0, 0] >= 0 and out[1, 0] >= 0 and out[0, 0] != out[1, 0] and out[2, 0] == out[0, 0]
    assert est.transform(np.array([[5.0, 5.0]])).shape == (1, 1)


def test_dbscan_with_too_few_rows_for_a_core_point_gives_noise_everywhere():
    X = np.arange(16, dtype=float).reshape(8, 2)
    out = aux.ClusterDBSCAN().fit(X).transform(np.vstack([X, [[100.0, 0.0]]]))
    assert out.ravel().tolist() == [-1] * 9


@pytest.mark.parametrize("n_rows", [1, 3, 6, 7])
def test_dbscan_fits_and_transforms_below_seven_training_rows(n_rows):
    X = np.arange(2.0 * n_rows).reshape(n_rows, 2)
    out = aux.ClusterDBSCAN().fit(X).transform(np.vstack([X, [[100.0, 0.0]]]))
    assert out.ravel().tolist() == [-1] * (n_rows + 1)


def test_isolation_forest_flags_are_repeatable_and_catch_a_far_row(two_blobs):
    rows = np.vstack([two_blobs[:5], [[50.0, -50.0]]])
    first = aux.IsolationForestAnomaly().fit(two_blobs).transform(rows)
    second = aux.IsolationForestAnomaly().fit(two_blobs).transform(rows)
    assert first.shape == (6, 1) and set(first.ravel()) <= {1, -1}
    np.testing.assert_array_equal(first, second)
    assert first[-1, 0] == -1


# ----------------------------------------------------------------------------- ImputerWrapper and ToValues


def test_imputer_wrapper_fills_with_fit_means_and_restores_dtypes():
    train = pd.DataFrame({"x": [1.0, np.nan, 3.0], "n": [1, 2, 4]})
    w = aux.ImputerWrapper()
    assert w.fit(train, None) is w
    new = pd.DataFrame({"x": [np.nan, 7.0], "n": [np.nan, 5.0]}, index=[10, 11])
    out = w.transform(new)
    assert out.index.tolist() == [0, 1] and out.columns.tolist() == ["x", "n"]
    assert out.dtypes.tolist() == [np.dtype("float64"), np.dtype("int64")]
    # n's fitted mean 7/3 is filled in, then cut to the fitted integer dtype
    assert out["x"].tolist() == [2.0, 7.0] and out["n"].tolist() == [2, 5]
    assert new["x"].isna().iloc[0]


def test_imputer_wrapper_keeps_a_column_empty_at_fit():
    train = pd.DataFrame({"x": [1.0, 3.0], "e": [np.nan, np.nan]})
    w = aux.ImputerWrapper().fit(train, None)
    out = w.transform(pd.DataFrame({"x": [np.nan, 5.0], "e": [np.nan, 4.0]}))
    assert out.columns.tolist() == ["x", "e"] and out.values.tolist() == [[2.0, 0.0], [5.0, 4.0]]


@pytest.mark.parametrize("labels", [["a", "b"], [0, 1]])
def test_imputer_wrapper_refuses_frames_with_other_labels(labels):
    w = aux.ImputerWrapper().fit(pd.DataFrame(dict(zip(labels, ([1.0, 2.0], [3.0, 4.0])))), None)
    other = pd.DataFrame({"c": [1.0], "d": [2.0]}) if labels[0] == "a" else pd.DataFrame({5: [1.0], 6: [2.0]})
    with pytest.raises((KeyError, ValueError)):
        w.transform(other)


def test_identities():
    w = aux.ImputerWrapper()
    assert w.name == "Imputer" and re.fullmatch("TA2-Imputer_" + UUID, w.uid) and w.long_name == w.uid
    assert len(w.uid) == 48
    t = aux.ToValues()
    assert re.fullmatch("TV-_" + UUID, t.uid) and t.name == t.long_name == t.uid
    assert aux.ToValues().uid != t.uid


def test_to_values():
    frame = pd.DataFrame({"a": [1, 2], "b": [0.5, 1.5]})
    t = aux.ToValues()
    assert t.fit(frame, None) is t
    np.testing.assert_array_equal(t.transform(frame), frame.values)
    assert t.get_params() == {}
    assert repr(t) == MODULE + ".ToValues()"
    with pytest.raises(NotImplementedError, match="set_params not implemented yet"):
        t.set_params(a=1)
    with pytest.raises(AttributeError):
        t.transform(np.zeros((2, 2)))


@pytest.mark.parametrize(
    "data",
    [
        pd.DataFrame({"a": [1, 2], "b": [0.5, 1.5]}),
        pd.Series(["x", "y", None], dtype="str"),
        pd.DataFrame({"s": pd.Series(["x", "y"], dtype="str"), "n": [1, 2]}),
    ],
    ids=["numeric frame", "text series", "mixed frame"],
)
def test_to_values_gives_a_writable_numpy_copy(data):
    out = aux.ToValues().transform(data)
    assert type(out) is np.ndarray and out.flags.writeable
    before = data.to_numpy().tolist()
    assert out.tolist() == before
    out[0] = out[-1]  # writing leaves the data alone
    assert data.to_numpy().tolist() == before
