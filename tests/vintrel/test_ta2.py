import re

import numpy as np
import pandas as pd
import pytest

import quorvel_libs.vintrel.transforms.featurecraft as fc
from quorvel_libs.utils import colprobes as FC
from quorvel_libs.vintrel._tgraph import SimpleTransformationGraph
from quorvel_libs.vintrel.transforms.featurecraft import TA2, DataUtils, TransformBase

F64 = np.dtype("float64")
UID_TAIL = r"_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"


def by_column(answers, name):
    """A predicate answering per column, recognised by the column's first value."""
    calls = []

    def predicate(dfc):
        calls.append(int(dfc[0]))
        return answers[int(dfc[0])]

    predicate.__name__ = name
    predicate.calls = calls
    return predicate


def ta2(name="pair_fn", fun=np.multiply, fc1=None, fc2=None, dt1=("numeric",), dt2=("numeric",), **kw):
    return TA2(fun, name, list(dt1), fc1, list(dt2), fc2, **kw)


def ids_matrix(ncols, nrows=5):
    """Column c holds c, c+10, c+20, ...: a predicate can tell the columns apart by the first row."""
    return np.arange(ncols, dtype=float)[None, :] + 10.0 * np.arange(nrows)[:, None]


# ----------------------------------------------------------------------------- construction


def test_construction():
    t = TA2(np.multiply, None, ["numeric"], None, ["float"], None)
    assert t.name == "multiply" and re.match(r"^TA2-None" + UID_TAIL, t.uid) and t.long_name is t.uid
    assert t.feat_constraints1 == [] and t.feat_constraints2 == [] and t.feat_constraints1 is not t.feat_constraints2
    assert list(t.get_params()) == ["fun", "name", "datatypes1", "feat_constraints1", "datatypes2",
                                    "feat_constraints2", "tgraph", "apply_all", "col_names", "col_dtypes",
                                    "col_as_json_objects"]
    assert re.match(r"^TA2-sum" + UID_TAIL, ta2("sum").uid)
    with pytest.raises(AttributeError):
        TA2(object(), None, [], None, [], None)


# ----------------------------------------------------------------------------- column pairs


ALL3 = [(0, 1), (0, 2), (1, 0), (1, 2), (2, 0), (2, 1)]


@pytest.mark.parametrize("name, ncols, first_ok, second_ok, pairs, size", [
    ("pair_fn", 3, None, None, ALL3, 6),
    ("sum", 3, None, None, [(0, 1), (0, 2), (1, 2)], 6),
    ("pair_fn", 1, None, None, [], 0),
    ("pair_fn", 0, None, None, [], 0),
    ("pair_fn", 3, [False, False, True], [True, False, False], [(2, 0)], 1),
    ("product", 3, [False, False, True], [True, False, False], [(0, 2)], 1),
    # a column refused as first argument may still be a second one, and the other way round
    ("pair_fn", 3, [False, True, True], [True, True, False], [(1, 0), (2, 0), (2, 1)], 3),
])
def test_candidate_pairs(name, ncols, first_ok, second_ok, pairs, size):
    fc1 = [by_column(first_ok, "f1")] if first_ok else None
    fc2 = [by_column(second_ok, "f2")] if second_ok else None
    t = ta2(name, fc1=fc1, fc2=fc2)
    X = ids_matrix(ncols)
    names, dtypes = [f"c{i}" for i in range(ncols)], [F64] * ncols
    assert t.get_candidates(X, names, dtypes) == pairs
    assert all(type(a) is int and type(b) is int for a, b in t.get_candidates(X, names, dtypes))
    assert t.get_candidates_space_descriptor(X, names, dtypes).get_size() == size


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("name", ["diff", "max"])
def test_pairs_match_a_plain_listing(seed, name):
    rng = np.random.default_rng(seed)
    m = 9
    ok1, ok2 = rng.random(m) < 0.6, rng.random(m) < 0.6
    t = ta2(name, fc1=[by_column(ok1.tolist(), "f1")], fc2=[by_column(ok2.tolist(), "f2")])
    ordered = [(a, b) for a in range(m) for b in range(m) if a != b and ok1[a] and ok2[b]]
    expected = sorted({(min(p), max(p)) for p in ordered}) if name == "max" else ordered
    assert t.get_candidates(ids_matrix(m), [f"c{i}" for i in range(m)], [F64] * m) == expected


@pytest.mark.parametrize("dt1, dt2, pairs", [
    (["int"], ["float"], [(0, 1), (2, 1)]),
    (["object"], ["object"], [(3, 4), (4, 3)]),          # pandas' text dtype reads as "object"
])
def test_pairs_by_dtype_words(dt1, dt2, pairs):
    X = ids_matrix(5)
    dtypes = ["int64", "float64", "int32", "object", pd.Series(["t"]).dtype]
    assert ta2(dt1=dt1, dt2=dt2).get_candidates(X, list("abcde"), dtypes) == pairs


def test_commutative_reduction_reads_a_fresh_name_list():
    TransformBase.GetCommutativeTransformNames().append("pair_fn")
    assert ta2("pair_fn").get_candidates(ids_matrix(3), list("abc"), [F64] * 3) == ALL3
    assert ta2(name="x", fun=np.add).get_candidates(ids_matrix(3), list("abc"), [F64] * 3) == ALL3


def test_constraint_checks_go_through_the_cache():
    g = SimpleTransformationGraph()
    g.add_to_fc_cache("f1", "c0", False)                # cached answer: the predicate is not asked
    fc1 = by_column([True, True, True], "f1")
    fc2 = by_column([True, True, True], "f2")
    t = ta2(fc1=[fc1], fc2=[fc2], tgraph=g)
    assert t.get_candidates(ids_matrix(3), ["c0", "c1", "c2"], [F64] * 3) == [(1, 0), (1, 2), (2, 0), (2, 1)]
    assert sorted(fc1.calls) == [1, 2] and sorted(fc2.calls) == [0, 1, 2]   # once per column
    assert g.fc_cache[("f2", "c1")] is True


def test_without_graph_each_column_is_asked_once():
    fc2 = by_column([True] * 3, "f2")
    t = ta2(fc2=[fc2])
    t.get_candidates(ids_matrix(3), list("abc"), [F64] * 3)
    assert sorted(fc2.calls) == [0, 1, 2]
    fc2.calls.clear()
    t.fit(ids_matrix(3), None, list("abc"), [F64] * 3)
    assert sorted(fc2.calls) == [0, 1, 2]


def test_pair_lookup_errors(capsys):
    X = ids_matrix(3)
    with pytest.raises(IndexError):
        ta2().get_candidates_space_descriptor(X, list("abc"), [F64, F64])
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "['a', 'b', 'c']" and out[1].startswith("[")
    with pytest.raises(IndexError):                    # the listing reads the dtypes in the same scan
        ta2().get_candidates(X, list("abc"), [F64, F64])
    assert capsys.readouterr().out.splitlines()[0] == "['a', 'b', 'c']"
    with pytest.raises(TypeError):
        ta2().get_candidates(X, None, [F64] * 3)
    with pytest.raises(TypeError):
        TA2(np.add, "s", None, None, ["numeric"], None).get_candidates(X, list("abc"), [F64] * 3)


@pytest.mark.parametrize("make", [
    lambda: TA2(np.add, "s", None, None, None, None),
    lambda: fc.TA1(np.sqrt, "sqrt", None),
], ids=["TA2", "TA1"])
def test_unresolvable_datatypes_are_never_tested_on_a_matrix_without_columns(make):
    # Only a column would test the datatype words: without one there is simply no candidate.
    X = np.empty((4, 0))
    t = make()
    assert t.get_candidates(X, [], []) == []
    assert t.get_candidates_space_descriptor(X, [], []).get_size() == 0
    out = t.fit(X, None, [], []).transform(X)
    assert out.shape == (4, 0) and t.new_column_names_ == []
    with pytest.raises(TypeError):                     # one column does test them
        make().get_candidates(np.ones((4, 1)), ["a"], [F64])


# ----------------------------------------------------------------------------- fit and transform


def test_fit_transform_values_names_and_descriptors():
    X = np.array([[1.0, 2.0, 5.0], [3.0, 4.0, 6.0], [5.0, 7.0, 8.0]])
    t = TA2(np.subtract, "diff", ["numeric"], None, ["float"], None)
    assert t.fit(X, None, [3, "b", "c"], [F64] * 3) is t
    assert t.datatypes1 == DataUtils.NumericDataTypes() and t.datatypes2 == DataUtils.FloatDataTypes()
    t.fit(X, None)                                      # same names again; resolved lists stay as they are
    assert t.col_names_ == [3, "b", "c"] and t.datatypes1 == DataUtils.NumericDataTypes()
    assert t.colid_pairs_ == ALL3
    out = t.transform(X)
    assert out.shape == (3, 9)
    np.testing.assert_array_equal(out[:, 3:], np.stack([X[:, a] - X[:, b] for a, b in ALL3], axis=1))
    assert t.new_column_names_[:3] == ["diff(3__b)", "diff(3__c)", "diff(b__3)"]
    assert t.new_column_dtypes_ == [F64] * 6
    d = t.new_column_as_json_objects_[2]
    assert list(d) == ["functionName", "type", "parameter"] and d["functionName"] == "diff"
    assert d["parameter"][0] is t.col_as_json_objects_[1] and d["parameter"][1] is t.col_as_json_objects_[0]
    t.col_as_json_objects_[1]["note"] = 1
    assert d["parameter"][0]["note"] == 1

    wider = np.c_[X, X[:, :1]]                           # extra trailing columns are carried along
    assert t.transform(wider, return_new_cols_only=True).shape == (3, 6)
    assert t.transform(wider).shape == (3, 10)


def test_constructor_descriptors_are_kept():
    own = [{"featureName": "A"}, {"featureName": "B"}]
    t = ta2(col_as_json_objects=own).fit(ids_matrix(2), None, ["x", "y"], [F64, F64])
    t.transform(ids_matrix(2))
    assert t.col_as_json_objects_ is own
    assert t.new_column_as_json_objects_[0]["parameter"] == own and t.new_column_as_json_objects_[0]["parameter"][0] is own[0]


@pytest.mark.parametrize("name, fun, a, b, expected", [
    ("divide", np.true_divide, [1.0, 0.0, 6.0], [0.0, 0.0, 3.0], [0.0, 0.0, 2.0]),
    ("product", np.multiply, [1e200, 2.0, -1e200], [1e200, 3.0, 1e200], [0.0, 6.0, 0.0]),
    ("min", np.fmin, [np.nan, 2.0, np.nan], [1.0, 3.0, np.nan], [1.0, 2.0, 0.0]),
])
def test_non_finite_results_become_zero(name, fun, a, b, expected):
    X = np.c_[a, b]
    t = TA2(fun, name, ["numeric"], None, ["numeric"], None).fit(X, None, ["a", "b"], [F64, F64])
    with np.errstate(all="ignore"):
        out = t.transform(X, return_new_cols_only=True)
    np.testing.assert_array_equal(out[:, 0], expected)


def test_function_returning_an_argument_leaves_x_alone():
    X = np.array([[np.nan, 1.0], [2.0, np.inf], [3.0, 4.0]])
    before = X.copy()
    t = TA2(lambda a, b: a, "first", ["numeric"], None, ["numeric"], None).fit(X, None, ["a", "b"], [F64, F64])
    out = t.transform(X)
    np.testing.assert_array_equal(X, before)
    np.testing.assert_array_equal(out[:, :2], before)
    np.testing.assert_array_equal(out[:, 2:], [[0.0, 1.0], [2.0, 0.0], [3.0, 4.0]])


def test_duplicate_names_get_suffixes(seeded):
    X = ids_matrix(3)
    t = ta2("sum").fit(X, None, ["a", "a", "sum(a__a)"], [F64] * 3)
    t.transform(X)
    names = t.new_column_names_
    assert len(set(names)) == 3 and not set(names) & {"a", "sum(a__a)"}
    assert re.fullmatch(r"sum\(a__a\)(-\d)+", names[0]) and names[1] == "sum(a__sum(a__a))"
    assert re.fullmatch(r"sum\(a__sum\(a__a\)\)(-\d)+", names[2])


@pytest.mark.parametrize("cap, count", [
    (None, 6), (2, 2), (0, 0), (6, 6), (100, 6), (np.int64(2), 6), (2.0, 6), (True, 6),
])
def test_candidate_cap(seeded, cap, count):
    X = ids_matrix(3)
    t = ta2(tgraph=SimpleTransformationGraph(cap)).fit(X, None, list("abc"), [F64] * 3)
    assert len(t.colid_pairs_) == count and set(t.colid_pairs_) <= set(ALL3)
    assert t.colid_pairs_ == sorted(t.colid_pairs_, key=ALL3.index)
    if count == 0:
        assert t.transform(X) is X and t.new_column_names_ == []
        empty = t.transform(X, return_new_cols_only=True)
        assert empty.shape == (5, 0) and empty.dtype == np.float32


def test_cap_on_commutative_name(seeded):
    X = ids_matrix(3)
    g = SimpleTransformationGraph(10)
    assert ta2("max", tgraph=g).fit(X, None, list("abc"), [F64] * 3).colid_pairs_ == [(0, 1), (0, 2), (1, 2)]
    g.max_feature_generate_one_node = 3                 # drawn from the unordered pairs: no cap applies
    assert ta2("max", tgraph=g).fit(X, None, list("abc"), [F64] * 3).colid_pairs_ == [(0, 1), (0, 2), (1, 2)]
    g.max_feature_generate_one_node = 2
    pairs = ta2("max", tgraph=g).fit(X, None, list("abc"), [F64] * 3).colid_pairs_
    assert len(set(pairs)) == 2 and set(pairs) <= {(0, 1), (0, 2), (1, 2)}
    with pytest.raises(ValueError):
        g.max_feature_generate_one_node = -1
        ta2("max", tgraph=g).fit(X, None, list("abc"), [F64] * 3)


def test_transform_errors():
    X = ids_matrix(3)
    with pytest.raises(AttributeError):
        ta2().transform(X)
    t = ta2().fit(X, None, list("abc"), [F64] * 3)
    with pytest.raises(IndexError):
        t.transform(X[:, :2])
    with pytest.raises(TypeError):
        ta2(name=7).fit(X, None, list("abc"), [F64] * 3).transform(X)
    marker = object()
    assert t.namestr(marker, {"x": marker, "y": 1}) == ["x"]


# ----------------------------------------------------------------------------- process pool


def test_pool_switch_is_truthiness(pool_sizes):
    used = pool_sizes
    X = ids_matrix(3)
    for switch in (False, 0, ""):
        ta2(tgraph=SimpleTransformationGraph(multiprocessing=switch)).fit(X, None, list("abc"), [F64] * 3).transform(X)
    assert used == []
    for switch in (True, 1, "yes"):
        ta2(tgraph=SimpleTransformationGraph(multiprocessing=switch)).fit(X, None, list("abc"), [F64] * 3).transform(
            X, n_jobs=4)
    assert used == [4, 4, 4]


def test_pool_path_equals_serial():
    X = ids_matrix(3)
    serial = ta2("sum", fun=np.add).fit(X, None, list("abc"), [F64] * 3)
    pooled = ta2("sum", fun=np.add, tgraph=SimpleTransformationGraph(multiprocessing=1))
    pooled.fit(X, None, list("abc"), [F64] * 3)
    np.testing.assert_array_equal(pooled.transform(X, n_jobs=2), serial.transform(X))
    assert pooled.new_column_names_ == serial.new_column_names_
    with pytest.raises(ValueError):
        pooled.transform(X, n_jobs=0)


def test_a_result_of_several_columns_gives_one_named_column_each():
    X = np.arange(6, dtype=float).reshape(3, 2)
    t = ta2("g", fun=lambda a, b: np.stack([a + b, a - b], axis=1))
    t.fit(X, None, col_names=["a", "b"], col_dtypes=[F64, F64])
    Y = t.transform(X)
    assert Y.shape == (3, 2 + 4)
    assert t.new_column_names_ == ["g_0(a__b)", "g_1(a__b)", "g_0(b__a)", "g_1(b__a)"]
    np.testing.assert_array_equal(Y[:, 2], X[:, 0] + X[:, 1])
    np.testing.assert_array_equal(Y[:, 3], X[:, 0] - X[:, 1])
    assert len(t.new_column_dtypes_) == len(t.new_column_as_json_objects_) == 4
