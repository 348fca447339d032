import re

import numpy as np
import pandas as pd
import pytest

import quorvel_libs.vintrel.transforms.featurecraft as fc
from quorvel_libs.utils import colprobes as FC
from quorvel_libs.vintrel._tgraph import SimpleTransformationGraph
from quorvel_libs.vintrel.transforms.featurecraft import TA1

UID = re.compile(r"^TA1-sqrt_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
F64 = np.dtype("float64")


class RecordingGraph(SimpleTransformationGraph):
    """A graph that logs every cache operation the transforms make."""

    def __init__(self, **kw):
        super().__init__(**kw)
        self.calls = []

    def fcache_contains_key(self, fcname, colname):
        self.calls.append(("contains", fcname, colname))
        return super().fcache_contains_key(fcname, colname)

    def does_col_satisfy_fc(self, fcname, colname):
        self.calls.append(("lookup", fcname, colname))
        return super().does_col_satisfy_fc(fcname, colname)

    def add_to_fc_cache(self, fcname, colname, res):
        self.calls.append(("add", fcname, colname))
        super().add_to_fc_cache(fcname, colname, res)


class Counted:
    """A predicate with a fixed answer that counts its calls."""

    def __init__(self, answer, name="fixed"):
        self.answer = answer
        self.__name__ = name
        self.calls = 0

    def __call__(self, dfc):
        self.calls += 1
        return self.answer


@pytest.fixture
def table():
    """Columns: positive, with negatives, holding a 0, two-valued (categorical)."""
    rng = np.random.default_rng(1)
    n = 40
    X = np.c_[rng.random(n) + 0.5, rng.random(n) - 0.5, np.r_[0.0, rng.random(n - 1)], np.tile([1.0, 2.0], n // 2)]
    return X, ["pos", "neg", "zero", "cat"], [F64] * 4


def sqrt_transform(**kw):
    return TA1(np.sqrt, "sqrt", ["numeric"], [FC.is_non_negative, FC.is_not_categorical], **kw)


# ----------------------------------------------------------------------------- construction


def test_construction_defaults_and_identity():
    t = TA1(np.sqrt)
    assert t.name == "sqrt" and UID.match(t.uid) and t.long_name is t.uid
    assert t.feat_constraints == [] and t.feat_constraints is not TA1(np.sqrt).feat_constraints
    assert list(t.get_params()) == ["fun", "name", "datatypes", "feat_constraints", "tgraph", "apply_all",
                                    "col_names", "col_dtypes", "col_as_json_objects"]
    assert repr(t).startswith("quorvel_libs.vintrel.transforms.featurecraft.TA1(fun = numpy.sqrt, name = 'sqrt'")
    with pytest.raises(AttributeError):
        TA1(object())


# ----------------------------------------------------------------------------- fit and transform


def test_fit_transform_names_values_and_descriptors(table):
    X, names, dtypes = table
    X_before = X.copy()
    t = sqrt_transform().fit(X, None, names, dtypes)
    assert t.colids_ == [0, 2] and all(type(c) is int for c in t.colids_)
    assert t.col_names is names and t.col_names_ is names and t.col_dtypes_ is dtypes

    out = t.transform(X)
    assert out.shape == (40, 6)
    np.testing.assert_array_equal(out[:, :4], X_before)
    np.testing.assert_allclose(out[:, 4:], np.sqrt(X[:, [0, 2]]))
    assert t.new_column_names_ == ["sqrt(pos)", "sqrt(zero)"]
    assert t.new_column_dtypes_ == [F64, F64]
    descs = t.new_column_as_json_objects_
    assert descs[1] == {"functionName": "sqrt", "type": "function",
                        "parameter": [{"featureName": "zero", "type": "feature"}]}
    assert list(descs[1]) == ["functionName", "type", "parameter"]
    assert descs[1]["parameter"][0] is t.col_as_json_objects_[2]

    new_only = t.transform(X, return_new_cols_only=True)
    np.testing.assert_array_equal(new_only, out[:, 4:])


@pytest.mark.parametrize("fun, column, expected", [
    (np.log, [0.0, 1.0, np.e], [0.0, 0.0, 1.0]),            # -inf
    (np.sqrt, [-4.0, 4.0, 9.0], [0.0, 2.0, 3.0]),           # NaN
    (np.exp, [1000.0, 0.0, 1.0], [0.0, 1.0, np.e]),         # +inf
])
def test_nan_and_infinities_become_zero(fun, column, expected):
    X = np.array(column)[:, None]
    t = TA1(fun, None, ["numeric"], None).fit(X, None, ["x"], [F64])
    with np.errstate(all="ignore"):
        np.testing.assert_allclose(t.transform(X, return_new_cols_only=True)[:, 0], expected)


@pytest.mark.parametrize("datatypes, dtypes, admitted", [
    (["numeric"], ["int64", "float32", "object"], [0, 1]),
    (["float"], ["int64", "float32", "object"], [1]),
    (["int"], ["uint8", "float64", "int32"], [0, 2]),
    (["int64"], [np.dtype("int64"), np.dtype("int32"), "int64"], [0, 2]),
    (["object"], [pd.Series(["t"]).dtype, np.dtype(object), "float64"], [0, 1]),   # pandas' text dtype too
])
def test_admission_by_dtype_words(datatypes, dtypes, admitted):
    X = np.arange(30.0).reshape(10, 3)
    t = TA1(np.sqrt, None, datatypes, None).fit(X, None, ["a", "b", "c"], dtypes)
    assert t.colids_ == admitted


@pytest.mark.parametrize("answer, admitted", [
    (False, False), (np.False_, False), (np.min(np.array([-1.0])) >= 0, False),
    (True, True), (np.True_, True), (None, True), (0, True), ([], True),
])
def test_only_a_false_boolean_rejects(answer, admitted):
    X = np.arange(10.0)[:, None]
    t = TA1(np.sqrt, None, ["numeric"], [Counted(answer)]).fit(X, None, ["a"], [F64])
    assert t.colids_ == ([0] if admitted else [])


def test_transform_output_mixed_names_and_suffixes(seeded):
    X = np.arange(1.0, 13.0).reshape(4, 3)
    t = TA1(np.sqrt, None, ["numeric"], None).fit(X, None, ["a", "sqrt(a)", "a"], [F64] * 3)
    t.transform(X)
    first, second, third = t.new_column_names_
    assert re.fullmatch(r"sqrt\(a\)-\d", first)
    assert second == "sqrt(sqrt(a))"
    assert re.fullmatch(r"sqrt\(a\)-\d(-\d)?", third) and third != first
    t2 = TA1(np.sqrt, None, ["numeric"], None).fit(X, None, [3, None, 2.5], [F64] * 3)
    t2.transform(X)
    assert t2.new_column_names_ == ["sqrt(3)", "sqrt(None)", "sqrt(2.5)"]


def test_column_metadata_fallbacks():
    X = np.arange(1.0, 7.0).reshape(3, 2)
    own = [{"featureName": "A0"}, {"featureName": "B0"}]
    t = TA1(np.sqrt, None, ["numeric"], None, col_names=["x", "y"], col_dtypes=[F64, F64])
    t.fit(X, None)
    assert t.col_names_ == ["x", "y"] and t.col_as_json_objects_ == [fc.DataUtils.get_json_for_name(n) for n in "xy"]
    t.fit(X, None, col_names=["p", "q"])
    t.fit(X, None)                                     # reuses the previous fit's names
    assert t.col_names_ == ["p", "q"] and t.col_as_json_objects_[0]["featureName"] == "p"
    t3 = TA1(np.sqrt, None, ["numeric"], None, col_as_json_objects=own).fit(X, None, ["m", "n"], [F64, F64])
    t3.transform(X)
    assert t3.col_as_json_objects_ is own and t3.new_column_as_json_objects_[1]["parameter"][0] is own[1]


# ----------------------------------------------------------------------------- constraint cache


def test_graph_cache_answers_and_records(table):
    X, names, dtypes = table
    g = RecordingGraph()
    g.add_to_fc_cache("is_non_negative", "neg", True)      # a stored answer overrides the predicate
    g.calls.clear()
    t = sqrt_transform(tgraph=g).fit(X, None, names, dtypes)
    assert t.colids_ == [0, 1, 2]
    adds = [c[1:] for c in g.calls if c[0] == "add"]
    # each (predicate, column) pair computed once, never past the first rejection
    assert sorted(adds) == sorted([("is_non_negative", "pos"), ("is_not_categorical", "pos"),
                                   ("is_not_categorical", "neg"), ("is_non_negative", "zero"),
                                   ("is_not_categorical", "zero"), ("is_non_negative", "cat"),
                                   ("is_not_categorical", "cat")])
    assert g.fc_cache[("is_not_categorical", "cat")] is False
    assert isinstance(g.fc_cache[("is_non_negative", "pos")], np.bool_)   # the raw result


def test_stop_at_first_rejection_and_no_graph_recomputes():
    X = np.arange(10.0)[:, None]
    reject, later = Counted(False, "reject"), Counted(True, "later")
    TA1(np.sqrt, None, ["numeric"], [reject, later]).fit(X, None, ["a"], [F64])
    assert later.calls == 0 and reject.calls == 1      # without a graph the fit's memo keeps the result


def test_cache_keys_follow_column_positions():
    # Column c is always checked under col_names[c], in every pass of the fit.
    X = np.arange(20.0).reshape(10, 2)
    g = RecordingGraph()
    TA1(np.sqrt, None, ["numeric"], [Counted(True, "p")], tgraph=g).fit(X, None, ["a", "b", "c"], [F64] * 2)
    assert {c[2] for c in g.calls} == {"a", "b"}
    g2 = RecordingGraph(max_feature_generate_one_node=1)
    with pytest.raises(IndexError):
        TA1(np.sqrt, None, ["numeric"], [Counted(True, "p")], tgraph=g2).fit(X, None, ["a"], [F64] * 2)
    assert ("add", "p", "a") in g2.calls and len(g2.fc_cache) == 1   # nothing filed under a wrong name


# ----------------------------------------------------------------------------- candidate cap


@pytest.mark.parametrize("cap, expected_count", [
    (None, 4), (4, 4), (10, 4), (2, 2), (0, 0), (np.int64(1), 4), (True, 4), (1.0, 4),
])
def test_candidate_cap(seeded, cap, expected_count):
    X = np.arange(1.0, 41.0).reshape(10, 4)
    t = TA1(np.sqrt, None, ["numeric"], None, tgraph=SimpleTransformationGraph(cap)).fit(X, None, list("abcd"),
                                                                                      [F64] * 4)
    assert len(t.colids_) == expected_count
    assert t.colids_ == sorted(t.colids_) and set(t.colids_) <= {0, 1, 2, 3}
    assert all(type(c) is int for c in t.colids_)
    if expected_count == 0:
        assert t.transform(X) is X
        empty = t.transform(X, return_new_cols_only=True)
        assert empty.shape == (10, 0) and empty.dtype == np.float32
        assert t.new_column_names_ == []


def test_negative_cap_raises():
    X = np.arange(1.0, 5.0).reshape(2, 2)
    with pytest.raises(ValueError):
        TA1(np.sqrt, None, ["numeric"], None, tgraph=SimpleTransformationGraph(-1)).fit(X, None, ["a", "b"], [F64] * 2)


# ----------------------------------------------------------------------------- single-column mode


def test_single_column_mode(capsys):
    one = np.array([[-1.0], [2.0]])
    t = TA1(np.sqrt, None, ["int"], [Counted(False)], apply_all=False)
    assert t.fit(one, None, ["a"], ["object"]) is t and t.colids_ == [0]     # no dtype or constraint check
    two = np.ones((2, 2))
    assert t.fit(two, None, ["a", "b"], [F64] * 2) is None
    assert capsys.readouterr().out == "More columns than 1 provided for apply_all in transform sqrt\n"
    assert t.colids_ == [0] and t.col_names_ == ["a", "b"]
    assert t.transform(two) is None
    assert capsys.readouterr().out == (" More than admissible number of columns provided for transform with "
                                       "apply_all=False for transform sqrt\n")
    t.apply_all = 0                                     # only False itself refuses
    assert t.transform(two, return_new_cols_only=True).shape == (2, 1)


# ----------------------------------------------------------------------------- errors


def test_errors(capsys):
    X = np.arange(6.0).reshape(3, 2)
    t = TA1(np.sqrt, None, ["numeric"], None)
    with pytest.raises(AttributeError):
        t.transform(X)
    with pytest.raises(IndexError):
        t.fit(X, None, ["a", "b"], [F64])
    out = capsys.readouterr().out.splitlines()
    assert out[0] == "2" and out[1].startswith("[")
    t.fit(X, None, ["a", "b"], [F64, F64])
    with pytest.raises(AssertionError):
        t.transform(X.tolist())
    with pytest.raises(TypeError):
        TA1(np.sqrt, None, None, None).fit(X, None, ["a", "b"], [F64, F64])


def test_namestr():
    marker = object()
    assert TA1(np.sqrt).namestr(marker, {"a": marker, "b": object(), "c": marker}) == ["a", "c"]


# ----------------------------------------------------------------------------- process pool


def test_pool_switch_needs_true_itself(pool_sizes, table):
    X, names, dtypes = table
    used = pool_sizes
    for switch in (1, "yes", np.True_):
        t = sqrt_transform(tgraph=SimpleTransformationGraph(multiprocessing=switch)).fit(X, None, names, dtypes)
        t.transform(X, n_jobs=3)
    assert used == []
    t = sqrt_transform(tgraph=SimpleTransformationGraph(multiprocessing=True)).fit(X, None, names, dtypes)
    t.transform(X, n_jobs=3)
    assert used == [3]


def test_pool_path_equals_serial(table):
    X, names, dtypes = table
    serial = sqrt_transform().fit(X, None, names, dtypes)
    pooled = sqrt_transform(tgraph=SimpleTransformationGraph(multiprocessing=True)).fit(X, None, names, dtypes)
    np.testing.assert_array_equal(pooled.transform(X, n_jobs=2), serial.transform(X))
    assert pooled.new_column_names_ == serial.new_column_names_


def test_function_returning_its_input_leaves_x_alone():
    # np.real hands back the very column it is given: clearing NaN and infinities in the new
    # column must not reach the caller's matrix.
    X = np.array([[1.0, np.nan], [np.inf, 2.0], [3.0, -np.inf]])
    before = X.copy()
    t = TA1(np.real, None, ["numeric"], None).fit(X, None, ["a", "b"], [F64, F64])
    out = t.transform(X)
    np.testing.assert_array_equal(X, before)
    np.testing.assert_array_equal(out[:, :2], before)
    np.testing.assert_array_equal(out[:, 2:], [[1.0, 0.0], [0.0, 2.0], [3.0, 0.0]])
