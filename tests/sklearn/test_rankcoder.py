"""Column encoding functions and the table-driven ordinal encoder ``Rankcoder``."""
import pickle

import numpy as np
import pandas as pd
import pytest
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.preprocessing import OrdinalEncoder

from quorvel_libs.sklearn import rankcoder as rc
from quorvel_libs.sklearn.rankcoder import Rankcoder
from objcolumns import objs


# --- encoding functions -------------------------------------------------------------------------


@pytest.mark.parametrize(
    "values, expected",
    [
        (objs("b", "a", "b", "c"), objs("a", "b", "c")),
        (np.array([3, 1, 3, 2]), np.array([1, 2, 3])),
        (np.array(["y", "x", "y"]), np.array(["x", "y"])),
    ],
)
def test_categories_without_encoding_are_sorted_distinct_values(values, expected):
    uniques = rc._fast_encode(values)
    assert uniques.dtype == values.dtype
    np.testing.assert_array_equal(uniques, expected)


def test_object_values_encoded_through_learnt_table():
    uniques, codes = rc._fast_encode(objs("b", "a", "b"), encode=True)
    assert uniques.dtype == object and list(uniques) == ["a", "b"]
    assert codes.tolist() == [1, 0, 1]


@pytest.mark.parametrize("check_unknown", [True, False])
def test_unknown_object_value_always_fails(check_unknown):
    with pytest.raises(ValueError, match=r"^y contains previously unseen labels: 'd'$") as info:
        rc._fast_encode(objs("c", "d"), objs("a", "b", "c"), encode=True, check_unknown=check_unknown,
                        table={"a": 0, "b": 1, "c": 2})
    assert isinstance(info.value.__context__, KeyError)


def test_unknown_tuple_value_is_named_whole():
    with pytest.raises(ValueError, match=r"unseen labels: \('a', 1\)$"):
        rc._fast_encode(objs(("a", 1)), objs("a"), encode=True)


@pytest.mark.parametrize(
    "uniques, table, expected_codes",
    [
        (objs("a", "b"), {}, [1, 0]),  # an empty table counts as none: built from uniques
        (objs("a", "b"), {"a": 7, "b": 5}, [5, 7]),  # a given table wins over uniques
        (objs("b", "a"), None, [0, 1]),  # codes follow the given order of uniques
    ],
)
def test_table_decides_object_codes(uniques, table, expected_codes):
    got_uniques, codes = rc._fast_encode(objs("b", "a"), uniques, encode=True, table=table)
    assert got_uniques is uniques
    assert codes.tolist() == expected_codes


def test_table_without_uniques_still_returns_learnt_categories():
    uniques, codes = rc._fast_encode(objs("b", "a", "b"), encode=True, table={"a": 10, "b": 20})
    assert list(uniques) == ["a", "b"] and codes.tolist() == [20, 10, 20]


@pytest.mark.parametrize(
    "table, expected",
    [
        ({"a": "x", "b": "y"}, np.array(["y", "x"])),  # codes are whatever the table holds
        ({"a": 2**70, "b": 1}, np.array([1, 2**70])),  # beyond 64 bits: numpy's choice of dtype
        ({"a": True, "b": False}, np.array([False, True])),
    ],
)
def test_non_integer_table_values_give_numpys_array_of_them(table, expected):
    _, codes = rc._fast_encode(objs("b", "a"), objs("a", "b"), encode=True, table=table)
    assert codes.dtype == expected.dtype
    np.testing.assert_array_equal(codes, expected)


@pytest.mark.parametrize("values", [objs("a", 1, "b"), objs("a", ["b"])], ids=["mixed", "unhashable"])
def test_unorderable_or_unhashable_values_raise_type_error(values):
    with pytest.raises(TypeError, match=r"^argument must be a string or number$"):
        rc._fast_encode(values, encode=True)


@pytest.mark.parametrize(
    "values, uniques, expected",
    [
        (["b", "a", "b"], objs("a", "b"), [1, 0, 1]),  # a plain list
        (np.array(["b", "a"]), objs("a", "b"), [1, 0]),  # a fixed-width text array
        (np.array([3, 1]), np.array([1, 3]), [1, 0]),
        ([("t", 1), ("s", 2)], objs(("s", 2), ("t", 1)), [1, 0]),  # tuples stay single values
    ],
)
def test_python_path_encodes_any_sequence_given_categories(values, uniques, expected):
    got_uniques, codes = rc._fast_encode_python(values, uniques, encode=True)
    assert got_uniques is uniques and codes.tolist() == expected


def test_python_path_names_unknown_numpy_text_as_the_interpreter_shows_it():
    with pytest.raises(ValueError, match=r"^y contains previously unseen labels: np\.str_\('d'\)$"):
        rc._fast_encode_python(np.array(["a", "d"]), objs("a"), encode=True)


def test_empty_object_column_gives_empty_float_codes():
    uniques, codes = rc._fast_encode_python(objs(), encode=True)
    assert uniques.dtype == object and uniques.size == 0
    assert codes.dtype == np.float64 and codes.size == 0


def test_numeric_unknowns_raise_or_get_insertion_positions():
    values, uniques = np.array([2, 4]), np.array([1, 3])
    with pytest.raises(ValueError) as info:
        rc._fast_encode(values, uniques, encode=True, check_unknown=True)
    assert str(info.value) == "y contains previously unseen labels: %s" % str([np.int64(2), np.int64(4)])
    _, codes = rc._fast_encode(values, uniques, encode=True, check_unknown=False, table={1: 9, 3: 9})
    assert codes.tolist() == [1, 2]


def test_numeric_encode_without_encode_returns_given_uniques():
    uniques = np.array([1, 3])
    assert rc._original_encode_numpy(np.array([5]), uniques, encode=False) is uniques
    cats, codes = rc._original_encode_numpy(np.array([3.0, 1.0, 3.0]), encode=True)
    assert cats.tolist() == [1.0, 3.0] and codes.tolist() == [1, 0, 1]


def test_object_unknowns_follow_set_semantics():
    nan = float("nan")
    values = objs("a", "x", nan, "x", float("nan"), 1, True)
    diff, mask = rc._original_encode_check_unknown(values, objs("a", nan, 1), return_mask=True)
    # the same NaN object matches, another NaN does not; True equals the known 1
    assert mask.tolist() == [True, False, True, False, False, True, True]
    assert len(diff) == 2 and "x" in diff and any(d is not nan and d != d for d in diff)
    assert rc._original_encode_check_unknown(values[:1], objs("a")) == []


def _strided(a):
    """The same values as column 1 of a 2-D array: a non-contiguous 1-D view."""
    return np.stack([a, a, a], axis=1)[:, 1]


@pytest.mark.parametrize(
    "values, uniques",
    [
        (np.array([5, 1, 9, 5, 3]), np.array([1, 3, 5])),  # same dtype: binary-search path
        (_strided(np.array([5, 1, 9, 5, 3])), np.array([1, 3, 5])),
        (np.array([0.5, np.nan, -0.0, 2.0]), np.array([0.0, 2.0])),  # NaN never known, -0.0 == 0.0
        (np.array([5, 1, 9, 5]), np.array([1.0, 5.0])),  # dtypes differ: numpy's own test
        (np.array([5, 1, 9, 5]), np.array([5, 1])),  # categories not ascending
        (np.array([True, False]), np.array([True])),
        (np.array(["b", "z", "a"]), np.array(["a", "b"])),
        (np.array([], dtype=np.int32), np.array([1], dtype=np.int32)),
        (np.array([7, 7], dtype=np.uint8), np.array([], dtype=np.uint8)),
    ],
)
def test_numeric_unknowns_match_numpy_membership(values, uniques):
    diff, mask = rc._original_encode_check_unknown(values, uniques, return_mask=True)
    expected_mask = np.isin(values, uniques)
    expected_diff = list(np.setdiff1d(np.unique(values), uniques, assume_unique=True))
    np.testing.assert_array_equal(mask, expected_mask)
    assert mask.dtype == bool and mask.shape == values.shape
    np.testing.assert_array_equal(np.array(diff), np.array(expected_diff))
    assert all(isinstance(d, np.generic) for d in diff)
    np.testing.assert_array_equal(np.array(rc._original_encode_check_unknown(values, uniques)), np.array(diff))


@pytest.mark.parametrize(
    "values, uniques",
    [
        (np.array([5, 0, 9, 3, 1]), np.array([1, 3, 5])),
        (_strided(np.array([5, 0, 9, 3, 1])), np.array([1, 3, 5])),
        (np.array([np.nan, 1.5, -np.inf, 2.0], dtype=np.float32), np.array([1.0, 2.0], dtype=np.float32)),
        (np.array([2**63, 5], dtype=np.uint64), np.array([5, 2**64 - 1], dtype=np.uint64)),
        (np.array([-3, 7], dtype=np.int8), np.array([], dtype=np.int8)),
        (np.array([4, 2]), np.array([1.0, 3.0])),  # dtypes differ
        (np.array([4, 2]), np.array([5, 1, 3])),  # categories not ascending
        (np.array(["b", "d"]), np.array(["a", "c"])),
    ],
)
def test_numeric_codes_match_sorted_search(values, uniques):
    got_uniques, codes = rc._original_encode_numpy(values, uniques, encode=True, check_unknown=False)
    assert got_uniques is uniques
    np.testing.assert_array_equal(codes, np.searchsorted(uniques, values))
    assert codes.dtype == np.intp


def test_all_known_gives_empty_diff_and_true_mask():
    for values, uniques in [(objs("a", "b", "a"), objs("a", "b")), (np.array([2, 2, 1]), np.array([1, 2]))]:
        diff, mask = rc._original_encode_check_unknown(values, uniques, return_mask=True)
        assert diff == [] and mask.tolist() == [True, True, True]


# --- Rankcoder ----------------------------------------------------------------------------------


def test_fit_builds_tables_and_transform_uses_them():
    X = objs("b", "a", "c").reshape(-1, 1)
    enc = Rankcoder().fit(X)
    assert [list(c) for c in enc.categories_] == [["a", "b", "c"]]
    assert enc.ordinalEncodingTables_ == {0: {"a": 0, "b": 1, "c": 2}}
    assert enc.n_features_in_ == 1
    X_int, X_mask = enc._transform(objs("c", "a").reshape(-1, 1))
    assert X_int.tolist() == [[2], [0]] and X_int.dtype == np.int_
    assert X_mask.tolist() == [[True], [True]]
    out = enc.transform(objs("c", "a").reshape(-1, 1))
    assert out.dtype == np.float64 and out.tolist() == [[2.0], [0.0]]
    assert enc.inverse_transform(out).tolist() == [["c"], ["a"]]


def test_y_is_ignored_and_refit_replaces_tables():
    X = objs("b", "a").reshape(-1, 1)
    enc = Rankcoder().fit(X, y=[1, 0])
    first = enc.ordinalEncodingTables_
    assert first == Rankcoder().fit(X).ordinalEncodingTables_
    enc.fit(objs("z", "y").reshape(-1, 1))
    assert enc.ordinalEncodingTables_ is not first and first == {0: {"a": 0, "b": 1}}


@pytest.fixture
def mixed_frame():
    return pd.DataFrame({"s": ["x", "y", "x", "w"], "n": [3, 1, 3, 2], "f": [0.5, 0.25, 0.5, 0.5]})


def test_codes_equal_ordinal_encoder_and_do_not_need_tables(mixed_frame):
    enc = Rankcoder(dtype=np.int32).fit(mixed_frame)
    expected = OrdinalEncoder(dtype=np.int32).fit(mixed_frame).transform(mixed_frame)
    got = enc.transform(mixed_frame)
    assert got.dtype == np.int32
    np.testing.assert_array_equal(got, expected)
    enc.ordinalEncodingTables_ = None
    np.testing.assert_array_equal(enc.transform(mixed_frame), expected)
    np.testing.assert_array_equal(Rankcoder().fit_transform(mixed_frame), expected)


def test_unknown_in_several_columns_names_first_only():
    enc = Rankcoder().fit(np.array([["a", "p", "u"], ["b", "q", "v"]], dtype=object))
    X = np.array([["a", "zz", "yy"], ["b", "q", "xx"]], dtype=object)
    with pytest.raises(ValueError, match=r"^Found unknown categories \['zz'\] in column 1 during transform$"):
        enc.transform(X)


def test_masking_unknowns_in_short_text_column():
    enc = Rankcoder().fit(np.array([["long"], ["zz"]]))
    X = np.array([["q"], ["zz"]])
    X_int, X_mask = enc._transform(X, handle_unknown="ignore")
    assert X_int.tolist() == [[0], [1]] and X_mask.tolist() == [[False], [True]]
    assert X.tolist() == [["q"], ["zz"]]


def test_caller_categories_for_text_column_keep_their_order():
    X = np.array([["b"], ["a"], ["b"]])
    enc = Rankcoder(categories=[["b", "a", "long"]]).fit(X)
    assert enc.transform(X).tolist() == [[0.0], [1.0], [0.0]]
    X_int, X_mask = enc._transform(np.array([["q"], ["a"]]), handle_unknown="ignore")
    assert X_int.tolist() == [[0], [1]] and X_mask.tolist() == [[False], [True]]


def test_column_count_errors():
    enc = Rankcoder().fit(np.array([[1, 2], [3, 4]]))
    wide = np.array([[1, 2, 3]])
    with pytest.raises(ValueError, match="X has 3 features, but Rankcoder is expecting 2 features as input."):
        enc.transform(wide)
    del enc.n_features_in_
    with pytest.raises(ValueError) as info:
        enc._transform(wide)
    assert str(info.value) == (
        "The number of features in X is different to the number of features of the fitted data."
        " The fitted data had 2 features and the X has 3 features."
    )


@pytest.mark.parametrize("X", [np.array([[1.0], [np.nan]]), objs("a", np.nan).reshape(-1, 1)])
def test_missing_values_are_refused_at_fit(X):
    with pytest.raises(ValueError, match="Input contains NaN"):
        Rankcoder().fit(X)


def _object_matrix(*rows):
    X = np.empty((len(rows), len(rows[0])), dtype=object)
    X[:] = [list(r) for r in rows]
    return X


@pytest.mark.parametrize("X, categories", [
    (_object_matrix(("a", 1), ("b", np.nan)), "auto"),                          # NaN in a later column
    (_object_matrix(("a",), (float("nan"),), (np.float32("nan"),)), "auto"),      # NaN objects of two types
    (_object_matrix(("a",), (np.nan,)), [["a", np.nan]]),                         # listed as the last category
    (_object_matrix(("a",), (np.nan,)), [["a"]]),                                 # not listed: NaN comes first
    (_object_matrix(("a", 1), (np.nan, "b")), "auto"),                            # before the unsortable column
    (_object_matrix(("a",), (np.nan,)), [["a", "b"], ["c"]]),                     # before the shape check
])
def test_nan_in_an_object_matrix_is_refused_before_any_other_fault(X, categories):
    enc = Rankcoder(categories=categories)
    with pytest.raises(ValueError, match="^Input contains NaN$"):
        enc.fit(X)
    assert not hasattr(enc, "categories_")


def test_failed_fit_keeps_what_the_previous_fit_learnt():
    enc = Rankcoder().fit(_object_matrix(("a",), ("b",)))
    with pytest.raises(ValueError, match="Input contains NaN"):
        enc.fit(_object_matrix(("c",), (np.nan,)))
    assert enc.categories_[0].tolist() == ["a", "b"] and enc.ordinalEncodingTables_ == {0: {"a": 0, "b": 1}}


def test_nan_listed_as_a_category_of_data_without_nan_fits():
    enc = Rankcoder(categories=[["a", "b", np.nan]]).fit(_object_matrix(("b",), ("a",)))
    assert enc.transform(_object_matrix(("a",), ("b",))).ravel().tolist() == [0.0, 1.0]


@pytest.mark.parametrize("X", [
    _object_matrix(("b", None, 2), ("a", "x", 1), ("b", None, 2)),               # not only texts
    _object_matrix(("b", "y"), ("a", "y"), ("b", "y"), ("c", "y"), ("\u00e9", "x")),  # texts, unequal distinct counts
    _object_matrix(("b", "a"))[:0],                                                # no rows
])
def test_object_matrix_fit_equals_ordinal_encoder_fit(X):
    def fitted(enc):
        try:
            enc.fit(X)
        except ValueError as error:
            return str(error)
        return [c.tolist() for c in enc.categories_], [c.dtype for c in enc.categories_], enc.n_features_in_

    assert fitted(Rankcoder()) == fitted(OrdinalEncoder())


def test_duplicate_caller_categories_are_refused():
    with pytest.raises(ValueError, match="contain duplicate elements"):
        Rankcoder(categories=[["a", "b", "a"]]).fit(objs("a", "b").reshape(-1, 1))


def test_known_column_reaches_encoding_uncopied(monkeypatch):
    enc = Rankcoder().fit(objs("a", "b").reshape(-1, 1))
    seen = {}
    check_X = enc._check_X
    fast_encode = rc._fast_encode

    def spy_check_X(X):
        result = check_X(X)
        seen["columns"] = result[0]
        return result

    def spy_encode(Xi, *args, **kwargs):
        seen["encoded"] = Xi
        return fast_encode(Xi, *args, **kwargs)

    monkeypatch.setattr(enc, "_check_X", spy_check_X)
    monkeypatch.setattr(rc, "_fast_encode", spy_encode)
    enc.transform(objs("b", "a").reshape(-1, 1))
    assert seen["encoded"] is seen["columns"][0]


def test_estimator_protocol():
    enc = Rankcoder(["ignored-until-fit"], np.int64)
    assert enc.get_params() == {"categories": ["ignored-until-fit"], "dtype": np.int64}
    assert clone(enc).get_params() == enc.get_params()
    with pytest.raises(NotFittedError):
        Rankcoder().transform(objs("a").reshape(-1, 1))
    fitted = Rankcoder().fit(objs("b", "a").reshape(-1, 1))
    again = pickle.loads(pickle.dumps(fitted))
    assert again.ordinalEncodingTables_ == fitted.ordinalEncodingTables_
    assert again.transform(objs("a").reshape(-1, 1)).tolist() == [[0.0]]
