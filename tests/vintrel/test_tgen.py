import numpy as np
import pandas as pd
import pytest
from scipy import sparse
from sklearn.preprocessing import KBinsDiscretizer

import quorvel_libs.utils.colprobes as FC
import quorvel_libs.vintrel.transforms.elementops as TExtras
from quorvel_libs.vintrel._tgraph import SimpleTransformationGraph
from quorvel_libs.vintrel.transforms.featurecraft import TGen

NAMES = ["a", "b", "c"]


@pytest.fixture
def X():
    return np.array([[1.0, 2.0, 3.0], [4.0, 5.0, 7.0], [7.0, 8.0, 8.0], [1.0, 0.0, 1.0]])


def dtypes(X):
    return [X.dtype] * X.shape[1]


def estimator_class(output, fit_result="self"):
    """A wrapped-estimator class whose transform gives output(block) and whose fit returns as told."""

    class Est:
        def fit(self, block):
            self.fitted_on_ = block.copy()
            return self if fit_result == "self" else None

        def transform(self, block):
            return output(block)

    return Est


def numeric_tgen(fun, arg_count=1, name="g", tgraph=None, fcs=None):
    fcs = fcs if fcs is not None else [[] for _ in range(arg_count)]
    return TGen(fun, name, arg_count, [["numeric"]] * arg_count, fcs, tgraph=tgraph)


# ----------------------------------------------------------------------------- construction


@pytest.mark.parametrize("arg_count, dts, fcs, message", [
    (0, [], [], "Need at least 1 argument. Provided 0"),
    (2, [["int"], ["int"], ["int"]], [[], []], "Argument count does not match datatype_list (3) or fc_list (2)"),
    (1, [["int"]], [], "Argument count does not match datatype_list (1) or fc_list (0)"),
])
def test_constructor_refuses_inconsistent_arguments(arg_count, dts, fcs, message):
    with pytest.raises(ValueError) as err:
        TGen(np.add, "g", arg_count, dts, fcs)
    assert str(err.value) == message


def test_identity_and_transform_type():
    t = TGen(np.add, None, 2, [["int"], ["int"]], [[], []])
    assert t.name == "add" and t.transform_type == "A"
    assert t.uid.startswith("Tgen-None_") and len(t.uid) == len("Tgen-None_") + 36 and t.long_name == t.uid
    assert t.get_params()["name"] == "add" and repr(t).startswith("quorvel_libs.vintrel.transforms.featurecraft.TGen(")
    est = estimator_class(lambda b: b)
    assert TGen(est, "e", 1, [["int"]], [[]]).transform_type == "B"
    assert TGen(est(), "e", 1, [["int"]], [[]]).transform_type == "B"
    with pytest.raises(AttributeError):
        TGen(est(), None, 1, [["int"]], [[]])


# ----------------------------------------------------------------------------- candidates


def test_candidates_are_ordered_distinct_tuples(X):
    t = numeric_tgen(np.add, 2)
    assert t.get_candidates(X, NAMES, dtypes(X)) == [(0, 1), (0, 2), (1, 0), (1, 2), (2, 0), (2, 1)]
    assert t.get_candidates_space_descriptor(X, NAMES, dtypes(X)).get_size() == 6
    three = TGen(lambda p, q, r: p, "t", 3, [["numeric"], ["float64"], ["numeric"]], [[], [], []])
    cands = three.get_candidates(X, NAMES, dtypes(X))
    assert len(cands) == 6 and all(len(set(c)) == 3 for c in cands) and cands == sorted(cands)


def test_enumeration_step_extends_by_ids_not_yet_held(X):
    # Membership as Python's `in` sees it: 1.0 holds the id 1; big ints compare by value.
    t = numeric_tgen(np.add, 2)
    big = 2 ** 70
    got = t.get_candidates_sub(X, 1, [(1.0,), ("x",), (big, 2)], NAMES, dtypes(X))
    assert got == [(1.0, 0), (1.0, 2), ("x", 0), ("x", 1), ("x", 2), (big, 2, 0), (big, 2, 1)]
    three = numeric_tgen(lambda p, q, r: p, 3)
    assert three.get_candidates_sub(X, 2, [(2 ** 70, 2), (-1, 0)], NAMES, dtypes(X)) == [
        (2 ** 70, 2, 0), (2 ** 70, 2, 1), (-1, 0, 1), (-1, 0, 2)]
    with pytest.raises(TypeError):
        t.get_candidates_sub(X, 1, [[0]], NAMES, dtypes(X))


@pytest.mark.parametrize("given", [list, tuple, iter])
def test_enumeration_step_takes_any_sequence_of_tuples(X, given):
    t = numeric_tgen(np.add, 2)
    assert t.get_candidates_sub(X, 1, given([(1,), (2,)]), NAMES, dtypes(X)) == [(1, 0), (1, 2), (2, 0), (2, 1)]


@pytest.mark.parametrize("arg_count, dts", [
    (2, [["numeric"], ["int"]]),        # the second argument admits no column
    (4, [["numeric"]] * 4),             # more arguments than columns
])
def test_no_candidates_fit_nothing(X, arg_count, dts):
    est = estimator_class(lambda b: b)
    t = TGen(est, "e", arg_count, dts, [[]] * arg_count)
    t.fit(X, None, NAMES, dtypes(X))
    assert t.candidates_ == [] and t.tobjects_ == []
    assert t.transform(X) is X and t.new_column_names_ == [] and t.new_column_as_json_objects_ == []
    empty = t.transform(X, return_new_cols_only=True)
    assert empty.shape == (4, 0) and empty.dtype == np.float32


FIRST_VALUE = {1.0: "a", 2.0: "b", 3.0: "c"}          # the columns of X, told apart by their first value


@pytest.mark.parametrize("rejecting", [False, np.False_], ids=["False", "numpy False_"])
def test_false_booleans_reject_and_stop_the_checks(X, rejecting):
    calls = []

    def loose(col):
        calls.append(("loose", FIRST_VALUE[col[0]]))
        return {"a": None, "b": 0, "c": np.True_}[FIRST_VALUE[col[0]]]

    def rejects_b(col):
        calls.append(("rejects_b", FIRST_VALUE[col[0]]))
        return rejecting if FIRST_VALUE[col[0]] == "b" else True

    def after(col):
        calls.append(("after", FIRST_VALUE[col[0]]))
        return True

    t = numeric_tgen(np.negative, fcs=[[loose, rejects_b, after]])
    t.fit(X, None, NAMES, dtypes(X))
    assert t.candidates_ == [(0,), (2,)]
    assert ("after", "b") not in calls and ("after", "a") in calls
    assert sorted(calls).count(("loose", "a")) == 1          # each constraint once per column in a fit


def test_graph_caches_results_by_constraint_and_column_name(X):
    runs = []

    def is_wanted(col):
        runs.append(FIRST_VALUE[col[0]])
        return FIRST_VALUE[col[0]] != "b"

    g = SimpleTransformationGraph()
    g.add_to_fc_cache("is_wanted", "c", False)           # a stored answer decides without a run
    t = numeric_tgen(np.negative, tgraph=g, fcs=[[is_wanted]])
    t.fit(X, None, NAMES, dtypes(X))
    assert t.candidates_ == [(0,)]
    assert sorted(runs) == ["a", "b"]                    # each once
    assert g.fc_cache[("is_wanted", "a")] is True and g.fc_cache[("is_wanted", "b")] is False
    same_name = ["a", "a", "c"]                          # equal names share the stored result
    t.fit(X, None, same_name, dtypes(X))
    assert t.candidates_ == [(0,), (1,)] and sorted(runs) == ["a", "b"]


def test_constraints_see_the_named_column():
    # Predicates that read the column's name (as the geographic and distance ones do) get it.
    X = np.array([[1.5, 10.0], [2.5, 20.0], [3.0, 30.0]])
    t = TGen(np.negative, "neg", 1, [["numeric"]], [[FC.is_distance]])
    t.fit(X, None, ["trip_distance", "t0"], dtypes(X))
    assert t.candidates_ == [(0,)]


@pytest.mark.parametrize("cap, expected_len", [(2, 2), (0, 0), (2.0, 6), (True, 6), (np.int64(2), 6), (10, 6)])
def test_graph_cap(X, seeded, cap, expected_len):
    t = numeric_tgen(np.add, 2, tgraph=SimpleTransformationGraph(max_feature_generate_one_node=cap))
    t.fit(X, None, NAMES, dtypes(X))
    full = [(0, 1), (0, 2), (1, 0), (1, 2), (2, 0), (2, 1)]
    assert len(t.candidates_) == expected_len and set(t.candidates_) <= set(full)
    assert all(type(c) is tuple for c in t.candidates_)


def test_capped_single_argument_candidates_are_tuples(X, seeded):
    t = numeric_tgen(np.negative, 1, tgraph=SimpleTransformationGraph(max_feature_generate_one_node=2))
    out = t.fit(X, None, NAMES, dtypes(X)).transform(X, return_new_cols_only=True)
    assert len(t.candidates_) == 2 and all(type(c) is tuple and len(c) == 1 for c in t.candidates_)
    assert np.array_equal(out, -X[:, [c[0] for c in t.candidates_]])


# ----------------------------------------------------------------------------- fit of wrapped objects


def test_each_candidate_gets_its_own_fitted_object(X):
    proto = KBinsDiscretizer(n_bins=2, encode="ordinal", strategy="uniform")
    t = TGen(proto, "binning", 1, [["numeric"]], [[]])
    t.fit(X, None, NAMES, dtypes(X))
    assert len({id(o) for o in t.tobjects_}) == 3 and not hasattr(proto, "bin_edges_")
    assert [o.n_features_in_ for o in t.tobjects_] == [1, 1, 1]
    cls = estimator_class(lambda b: b[:, 0] - b[:, 1], fit_result=None)
    t = TGen(cls, "d", 2, [["numeric"]] * 2, [[], []]).fit(X, None, NAMES, dtypes(X))
    assert all(type(o) is cls for o in t.tobjects_)               # fit returned None: the object itself
    assert np.array_equal(t.tobjects_[3].fitted_on_, X[:, [1, 2]])  # the candidate's block, argument order


def test_fit_returning_another_object_replaces_it(X):
    other = estimator_class(lambda b: b)()
    cls = estimator_class(lambda b: b)
    cls.fit = lambda self, block: other
    t = TGen(cls, "e", 1, [["numeric"]], [[]]).fit(X, None, NAMES, dtypes(X))
    assert all(o is other for o in t.tobjects_)


def test_constructor_descriptors_win_over_fit_names(X):
    descs = [{"featureName": n, "type": "feature", "mark": i} for i, n in enumerate(NAMES)]
    t = TGen(np.negative, "neg", 1, [["numeric"]], [[]], col_as_json_objects=descs)
    t.fit(X, None, ["p", "q", "r"], dtypes(X))
    assert t.col_as_json_objects_ is descs and t.get_params()["col_names"] == ["p", "q", "r"]
    t.transform(X)
    assert t.new_column_names_ == ["neg(p___)", "neg(q___)", "neg(r___)"]
    assert t.new_column_as_json_objects_[1]["parameter"][0] is descs[1]


# ----------------------------------------------------------------------------- transform outputs


def two_arg_outputs():
    return {
        "1-D array": (lambda b: b[:, 0] * b[:, 1], 1),
        "n x 1 array": (lambda b: (b[:, 0] * b[:, 1]).reshape(-1, 1), 1),
        "series": (lambda b: pd.Series(b[:, 0]), 1),
        "3-column frame": (lambda b: pd.DataFrame(np.c_[b, b[:, 0]]), 3),
        "csr matrix": (lambda b: sparse.csr_matrix(b), 2),
        "zero columns": (lambda b: np.empty((len(b), 0)), 0),
        "tuple of arrays": (lambda b: (b[:, 0], b), 3),
        "other sparse kind": (lambda b: sparse.coo_matrix(b), 2),
    }


@pytest.mark.parametrize("kind", list(two_arg_outputs()))
def test_output_kinds_become_columns(X, kind):
    output, ncols = two_arg_outputs()[kind]
    t = TGen(estimator_class(output), "g", 2, [["numeric"]] * 2, [[], []])
    t.fit(X, None, NAMES, dtypes(X))
    out = t.transform(X)
    assert out.shape == (4, 3 + 6 * ncols) and np.array_equal(out[:, :3], X)
    assert len(t.new_column_names_) == len(t.new_column_dtypes_) == len(t.new_column_as_json_objects_) == 6 * ncols
    first = t.new_column_as_json_objects_[:ncols]
    if ncols == 1:
        assert t.new_column_names_[0] == "g(a___b___)"
        assert first[0] == {"functionName": "g", "type": "function",
                            "parameter": [{"featureName": "a", "type": "feature"},
                                          {"featureName": "b", "type": "feature"}]}
    else:
        assert t.new_column_names_[:ncols] == ["g_%d(a___b___)" % j for j in range(ncols)]
        for j, d in enumerate(first):
            assert list(d) == ["functionName", "type", "parameter"] and d["functionName"] == "g"
            assert d["parameter"][0] == {"output_index": j} and len(d["parameter"]) == 3


def test_tuple_of_series_takes_the_first_two_and_renames_them(X):
    made = []

    def three_series(block):
        made[:] = [pd.Series(block[:, 0], name="x"), pd.Series(block[:, 1], name="y"), pd.Series(block[:, 0])]
        return tuple(made)

    t = TGen(estimator_class(three_series), "s", 2, [["numeric"]] * 2, [[], []])
    t.fit(X, None, NAMES, dtypes(X))
    out = t.transform(X, return_new_cols_only=True)
    assert out.shape == (4, 12) and np.array_equal(out[:, 10:], X[:, [2, 1]])
    assert [s.name for s in made] == ["0", "1", None]


def test_nan_and_infinities_become_zero_in_result_and_output(X):
    results = []

    def spoil(block):
        r = block[:, :1].copy()
        r[0, 0], r[1, 0], r[2, 0] = np.nan, np.inf, -np.inf
        results.append(r)
        return r

    t = TGen(estimator_class(spoil), "z", 1, [["numeric"]], [[]]).fit(X, None, NAMES, dtypes(X))
    out = t.transform(X, return_new_cols_only=True)
    assert np.array_equal(out[:3], np.zeros((3, 3))) and np.array_equal(out[3], X[3])
    assert np.isfinite(results[0]).all() and results[0][0, 0] == 0


def test_function_returning_its_argument_leaves_x_unchanged():
    X = np.array([[np.nan, 1.0], [np.inf, 2.0]])
    t = TGen(lambda col: col, "same", 1, [["numeric"]], [[]]).fit(X, None, ["a", "b"], dtypes(X))
    out = t.transform(X)
    assert np.isnan(X[0, 0]) and np.isinf(X[1, 0])
    assert np.array_equal(out[:, 2:], [[0.0, 1.0], [0.0, 2.0]]) and np.isnan(out[0, 0])


def test_functions_get_named_columns_so_pair_hashing_works():
    X = np.array([["u", 1], ["v", 2], ["u", 1]], dtype=object)
    t = TGen(TExtras.hash_pair, "pair", 2, [["object"]] * 2, [[], []])
    t.fit(X, None, ["k1", "k2"], dtypes(X))
    out = t.transform(X, return_new_cols_only=True)
    assert out.shape == (3, 2) and t.new_column_names_ == ["pair(k1___k2___)", "pair(k2___k1___)"]
    assert out[0, 0] == out[2, 0] != out[1, 0] and t.new_column_dtypes_ == [np.dtype(np.int64)] * 2


def test_name_collisions_get_random_digit_suffixes(X, seeded):
    names = ["neg(a___)", "a", "a"]
    t = TGen(np.negative, "neg", 1, [["numeric"]], [[]]).fit(X, None, names, dtypes(X))
    t.transform(X)
    got = t.new_column_names_
    assert got[0] == "neg(neg(a___)___)" and got[1] != "neg(a___)" and got[1].startswith("neg(a___)-")
    assert len(set(got)) == 3 and set(got).isdisjoint(names)
    assert t.transform(X, n_jobs=8).shape == (4, 6)
