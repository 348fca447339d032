import multiprocessing
import pickle
import random
import re
import threading

import numpy as np
import pandas as pd
import pytest
import sklearn
from sklearn.cluster import FeatureAgglomeration
from sklearn.decomposition import PCA, FastICA
from sklearn.kernel_approximation import Nystroem
from sklearn.preprocessing import KBinsDiscretizer, MinMaxScaler, OneHotEncoder, StandardScaler

import quorvel_libs.utils.colprobes as FC
import quorvel_libs.vintrel.transforms.auxcraft as aux
import quorvel_libs.vintrel.transforms.elementops as TExtras
from quorvel_libs.vintrel._tgraph import SimpleTransformationGraph
from quorvel_libs.vintrel.transforms.featurecraft import TA1, TA2, TAM, TB1, TGen, TransformBase

ALL = ["sqrt", "log", "round", "square", "cbrt", "sin", "cos", "tan", "abs", "sigmoid", "freq", "product", "max",
       "diff", "sum", "divide", "stdscaler", "minmaxscaler", "pca", "groupbymean", "groupbystd", "groupbymin",
       "groupbymax", "groupbymedian", "nxor", "cube", "nystroem", "featureagglomeration", "binning",
       "clusterdbscan", "isoforestanomaly"]
UNARY = ["sqrt", "log", "round", "square", "cbrt", "tanh", "sin", "cos", "tan", "abs", "sigmoid", "freq", "dtextr"]
BINARY = ["product", "min", "max", "diff", "sum", "divide", "groupbystd", "groupbymean", "groupbymin", "groupbymax",
          "groupbymedian"]
COMMUTATIVE = ["product", "min", "max", "sum"]

NC = FC.is_not_categorical
LT80 = FC.is_lt80pc_unique_int


class NewInstance:
    """Expected value of a row that builds a new estimator: its class and settings."""

    def __init__(self, cls, **params):
        self.cls, self.params = cls, params

    def matches(self, value):
        return type(value) is self.cls and value.get_params() == self.cls(**self.params).get_params()


# name, class, applied function or estimator, datatype words, constraints
ROWS = [
    ("sqrt", TA1, np.sqrt, ["numeric"], [FC.is_non_negative, NC]),
    ("log", TA1, np.log, ["numeric"], [FC.is_positive, NC]),
    ("exp", TA1, np.exp, ["numeric"], [NC]),
    ("round", TA1, np.rint, ["numeric"], [NC]),
    ("square", TA1, np.square, ["numeric"], [NC]),
    ("cube", TA1, TExtras.cube, ["numeric"], [NC]),
    ("cbrt", TA1, np.cbrt, ["numeric"], [NC]),
    ("tanh", TA1, np.tanh, ["float"], [NC]),
    ("sin", TA1, np.sin, ["float"], [NC]),
    ("cos", TA1, np.cos, ["float"], [NC]),
    ("tan", TA1, np.tan, ["float"], [NC]),
    ("abs", TA1, np.absolute, ["numeric"], [NC]),
    ("sigmoid", TA1, TExtras.sigmoid, ["numeric"], [NC]),
    ("freq", TB1, aux.Frequency, ["int"], [LT80]),
    ("product", TA2, np.multiply, [["numeric"], ["numeric"]], [[NC], [NC]]),
    ("sum", TA2, np.add, [["numeric"], ["numeric"]], [[NC], [NC]]),
    ("diff", TA2, np.subtract, [["numeric"], ["numeric"]], [[NC], [NC]]),
    ("min", TA2, np.fmin, [["numeric"], ["numeric"]], [[NC], [NC]]),
    ("max", TA2, np.fmax, [["numeric"], ["numeric"]], [[NC], [NC]]),
    ("divide", TA2, np.true_divide, [["numeric"], ["numeric"]], [[NC], [NC]]),
    ("onehot", TB1, OneHotEncoder, ["int"], [FC.is_categorical, FC.is_positive]),
    ("stdscaler", TB1, StandardScaler, ["numeric"], [NC]),
    ("minmaxscaler", TB1, MinMaxScaler, ["numeric"], [NC]),
    ("dtextr", TA1, TExtras.date_extract, ["int64"], [FC.is_epoch]),
    ("pair", TGen, TExtras.hash_pair, [["int"], ["int"]], [[LT80], [LT80]]),
    ("pca", TAM, NewInstance(PCA), None, None),
    ("ica", TAM, NewInstance(FastICA), None, None),
    ("nystroem", TAM, NewInstance(Nystroem, n_components=10), None, None),
    ("featureagglomeration", TAM, NewInstance(FeatureAgglomeration), None, None),
    ("groupbymean", TGen, aux.GroupByMean, [["int"], ["numeric"]], [[LT80], [NC]]),
    ("groupbystd", TGen, aux.GroupByStd, [["int"], ["numeric"]], [[LT80], [NC]]),
    ("groupbymin", TGen, aux.GroupByMin, [["int"], ["numeric"]], [[LT80], [NC]]),
    ("groupbymax", TGen, aux.GroupByMax, [["int"], ["numeric"]], [[LT80], [NC]]),
    ("groupbymedian", TGen, aux.GroupByMedian, [["int"], ["numeric"]], [[LT80], [NC]]),
    ("nxor", TGen, aux.NXOR, [["numeric"], ["numeric"]], [[NC], [NC]]),
    ("binning", TGen, NewInstance(KBinsDiscretizer, n_bins=10, encode="ordinal", strategy="uniform"),
     [["numeric"]], [[NC]]),
    ("clusterdbscan", TAM, aux.ClusterDBSCAN, None, None),
    ("isoforestanomaly", TAM, aux.IsolationForestAnomaly, None, None),
    ("speed", TGen, TExtras.speed, [["numeric"], ["int64"], ["int64"]], [[FC.is_distance], [FC.is_epoch],
                                                                          [FC.is_epoch]]),
    ("distance", TGen, TExtras.distance, [["float"]] * 4,
     [[FC.is_latitude], [FC.is_longitude], [FC.is_latitude], [FC.is_longitude]]),
    ("m_distance", TGen, TExtras.m_distance, [["float"]] * 4,
     [[FC.is_latitude], [FC.is_longitude], [FC.is_latitude], [FC.is_longitude]]),
]
PREFIX = {TA1: "TA1-", TA2: "TA2-", TB1: "TB1-", TGen: "Tgen-", TAM: "TAM-"}


# ----------------------------------------------------------------------------- name lists


def test_name_lists():
    assert TransformBase.GetAllTransformNames() == ALL
    assert TransformBase.GetAllUnaryTransformNames() == UNARY
    assert TransformBase.GetAllBinaryTransformNames() == BINARY
    assert TransformBase.GetCommutativeTransformNames() == COMMUTATIVE
    registry = {row[0] for row in ROWS}
    assert len(registry) == 41 and set(ALL + UNARY + BINARY) <= registry
    assert registry - set(ALL) == {"exp", "tanh", "min", "onehot", "dtextr", "pair", "ica", "speed", "distance",
                                   "m_distance"}
    got = TransformBase.GetAllTransformNames()
    got.clear()
    assert TransformBase.GetAllTransformNames() == ALL


@pytest.mark.parametrize("names, expected", [
    ([], set()),
    (["sqrt", "sqrt", "log"], {"sqrt", "log"}),
    (["min"], set()),
    (["tanh"], set()),
    (["nope", "zzz", "sqrt", "SQRT"], {"sqrt"}),
    ("sqrt", set()),
    (("pca", "exp", "binning"), {"pca", "binning"}),
])
def test_validated_names(names, expected):
    got = TransformBase.ValidatedTransformNames(names)
    assert len(got) == len(expected) and set(got) == expected


@pytest.mark.parametrize("bad", [None, [["sqrt"]]])
def test_validated_names_refuses(bad):
    with pytest.raises(TypeError):
        TransformBase.ValidatedTransformNames(bad)


# ----------------------------------------------------------------------------- registry rows


@pytest.mark.parametrize("name, cls, applied, datatypes, constraints", ROWS, ids=[r[0] for r in ROWS])
def test_registry_row(name, cls, applied, datatypes, constraints):
    obj = TransformBase.GetTransformObj(name)
    assert type(obj) is cls and obj.name == name
    assert re.match("^" + re.escape(PREFIX[cls] + name) + "_[0-9a-f-]{36}$", obj.uid) and obj.long_name is obj.uid
    assert obj.tgraph is None and obj.apply_all is True
    held = obj.fun if cls in (TA1, TA2, TGen) else obj.tans_class
    if isinstance(applied, NewInstance):
        assert applied.matches(held)
    else:
        assert held is applied
    if cls in (TA1, TB1):
        assert obj.datatypes == datatypes and obj.feat_constraints == constraints
    elif cls is TA2:
        assert [obj.datatypes1, obj.datatypes2] == datatypes
        assert [obj.feat_constraints1, obj.feat_constraints2] == constraints
    elif cls is TGen:
        assert obj.arg_count == len(datatypes)
        assert obj.datatypes_list == datatypes and obj.feat_constraints_list == constraints


def test_registry_passes_graph_and_switch_and_builds_fresh_objects():
    g = SimpleTransformationGraph()
    first = TransformBase.GetTransformObj("pca", g, False)
    second = TransformBase.GetTransformObj("pca", tgraph=g, apply_all=False)
    assert first.tgraph is g and first.apply_all is False
    assert first.tans_class is not second.tans_class and first.uid != second.uid
    a, b = TransformBase.GetTransformObj("sqrt"), TransformBase.GetTransformObj("sqrt")
    assert a.feat_constraints is not b.feat_constraints and a.datatypes is not b.datatypes


@pytest.mark.parametrize("name", ["SQRT", "sqrt ", "", None, 3, "Pair"])
def test_unknown_names_give_none(name):
    assert TransformBase.GetTransformObj(name) is None


def test_missing_extra_transforms_module_fails_every_call(monkeypatch):
    monkeypatch.setitem(__import__("sys").modules, "quorvel_libs.vintrel.transforms.auxcraft", None)
    for name in ("sqrt", "freq", "no-such-name"):
        with pytest.raises(ImportError):
            TransformBase.GetTransformObj(name)


# ----------------------------------------------------------------------------- end to end


@pytest.fixture
def small_table():
    rng = np.random.default_rng(3)
    n = 60
    X = np.c_[rng.integers(1, 6, n), rng.random(n) * 10 + 1, rng.normal(size=n), rng.integers(0, 40, n)].astype(float)
    dtypes = [np.dtype("int64"), np.dtype("float64"), np.dtype("float64"), np.dtype("int64")]
    return X, ["key", "dist", "z", "cnt"], dtypes


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("name", ALL + ["exp", "tanh", "min", "onehot", "ica"])
def test_every_listed_name_runs_end_to_end(seeded, small_table, name):
    X, names, dtypes = small_table
    t = TransformBase.GetTransformObj(name, SimpleTransformationGraph())
    t.fit(X, None, names, dtypes)
    out = t.transform(X, return_new_cols_only=True)
    assert out.shape[0] == 60 and out.shape[1] >= 1
    assert len(t.new_column_names_) == out.shape[1] == len(t.new_column_as_json_objects_)
    assert not set(t.new_column_names_) & set(names)
    assert np.isfinite(out.astype(float)).all()


@pytest.mark.parametrize("name, admitted", [
    ("sqrt", ["dist", "cnt"]),          # z has negatives, key is categorical
    ("log", ["dist"]),                  # cnt holds 0
    ("sin", ["dist", "z"]),             # float columns only
])
def test_registry_constraints_pick_the_columns(small_table, name, admitted):
    X, names, dtypes = small_table
    X = X.copy()
    X[0, 3] = 0.0
    t = TransformBase.GetTransformObj(name).fit(X, None, names, dtypes)
    assert [names[c] for c in t.colids_] == admitted


# ----------------------------------------------------------------------------- contract of every row


class PicklingPool:
    """In-process stand-in for the process pool that still sends the worker state and results through pickle."""

    def __init__(self, processes, initializer, initargs):
        initializer(*pickle.loads(pickle.dumps(initargs)))

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def map(self, fn, keys):
        return [pickle.loads(pickle.dumps(fn(k))) for k in keys]


def _tables():
    rng = np.random.default_rng(11)
    n = 60
    float_table = np.c_[rng.integers(1, 6, n), rng.random(n) * 10 + 1, rng.normal(size=n), rng.integers(0, 40, n),
                        rng.uniform(40, 41, n), rng.uniform(-74, -73, n), rng.uniform(40, 41, n),
                        rng.uniform(-74, -73, n), rng.random(n) * 5].astype(float)
    float_names = ["key", "dist", "z", "cnt", "pickup_lat", "pickup_long", "drop_lat", "drop_long", "trip_distance"]
    start = pd.Timestamp("2021-01-01").value
    pickup = start + rng.integers(0, 300, n) * 3_600_000_000_000
    int_table = np.c_[rng.integers(1, 6, n), rng.integers(0, 40, n), pickup,
                      pickup + rng.integers(1, 90, n) * 60_000_000_000, rng.integers(1, 30, n)].astype(np.int64)
    int_names = ["key", "cnt", "pickup_time", "dropoff_time", "trip_distance"]
    return {"float": (float_table, float_names), "int": (int_table, int_names)}


TABLES = _tables()


def _run_row(name, X, names, tgraph):
    random.seed(7)
    np.random.seed(7)
    t = TransformBase.GetTransformObj(name, tgraph)
    t.fit(X, None, names, [X.dtype] * X.shape[1])
    out = t.transform(X, n_jobs=2, return_new_cols_only=True)
    return out, t.new_column_names_, t.new_column_as_json_objects_


@pytest.mark.filterwarnings("ignore")
@pytest.mark.parametrize("name", [r[0] for r in ROWS])
def test_every_row_on_named_matrices_same_result_in_every_setting(monkeypatch, name):
    monkeypatch.setattr(multiprocessing, "Pool", PicklingPool)
    produced = 0
    for X, names in TABLES.values():
        before = X.copy()
        out, new_names, descriptors = _run_row(name, X, names, None)
        assert type(out) is np.ndarray and out.shape[0] == X.shape[0] and np.isfinite(out.astype(float)).all()
        assert len(new_names) == out.shape[1] == len(descriptors)
        produced += out.shape[1]
        lock_graph = SimpleTransformationGraph(multiprocessing=True)
        lock_graph.lock = threading.Lock()          # the pool must not need the graph
        with sklearn.config_context(transform_output="pandas"):
            others = [_run_row(name, X, names, SimpleTransformationGraph()), _run_row(name, X, names, lock_graph),
                      _run_row(name, X, names, None)]
        for other_out, other_names, other_descriptors in others:
            assert type(other_out) is np.ndarray
            np.testing.assert_array_equal(other_out, out)
            assert other_names == new_names and other_descriptors == descriptors
        np.testing.assert_array_equal(X, before)
    assert produced > 0


def test_date_parts_row_gives_six_named_columns_per_epoch_column():
    X, names = TABLES["int"]
    out, new_names, descriptors = _run_row("dtextr", X, names, SimpleTransformationGraph())
    parts = ["day", "week", "month", "year", "dayofweek", "hour"]
    assert new_names == ["dtextr_%s(%s)" % (p, c) for c in ("pickup_time", "dropoff_time") for p in parts]
    assert descriptors[0] == {"functionName": "dtextr_day", "type": "function",
                              "parameter": [{"featureName": "pickup_time", "type": "feature"}]}
    np.testing.assert_array_equal(out[:, :6], TExtras.date_extract(pd.Series(X[:, 2])).to_numpy())
    assert out.dtype == np.int64


def test_date_parts_row_reads_the_epoch_column_of_a_string_labeler():
    # The labeler declares its epoch column int64 inside a float64 matrix; the date parts follow the
    # declared dtype, for the epoch test as for the parts themselves.
    X = np.array([["2020-01-05 10:00:00", 1.5], ["2021-03-07 11:30:00", 2.5], ["2019-12-31 23:59:00", 3.0]],
                 dtype=object)
    labeler = aux.StringLabeler()
    labeler.fit(X, None, ["when", "v"], [np.dtype(object), np.dtype(np.float64)])
    labeled = labeler.transform(X)
    assert labeled.dtype == np.float64 and labeler.new_column_dtypes_[0] == np.int64
    t = TransformBase.GetTransformObj("dtextr", SimpleTransformationGraph())
    t.fit(labeled, None, labeler.new_column_names_, labeler.new_column_dtypes_)
    out = t.transform(labeled, return_new_cols_only=True)
    assert t.new_column_names_[0] == "dtextr_day(when__dt)" and len(t.new_column_names_) == 6
    np.testing.assert_array_equal(out, [[5, 1, 1, 2020, 6, 10], [7, 9, 3, 2021, 6, 11], [31, 1, 12, 2019, 1, 23]])
