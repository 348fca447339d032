"""Column and dataset checks of FCplus, and columnkit's DatasetS."""
import inspect
from collections import Counter

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings, strategies as st

from quorvel_libs.utils import columnkit as ck
from quorvel_libs.utils.columnkit import FCplus
from objcolumns import obj

NAN = np.nan


def frame(values, dtype=None):
    """One-column frame labelled 0."""
    return pd.DataFrame({0: pd.Series(values, dtype=dtype)})


def cycle(rows, distinct):
    return np.arange(rows) % distinct


@pytest.fixture
def whatis_calls(monkeypatch):
    """The columns and reference lists numpy_whatis is called with, through the module name."""
    calls = []
    real = ck.numpy_whatis

    def spy(X, *args, **kwargs):
        calls.append((X, args, kwargs))
        return real(X, *args, **kwargs)

    monkeypatch.setattr(ck, "numpy_whatis", spy)
    return calls


# ---------------------------------------------------------------------------------------------
# the class
# ---------------------------------------------------------------------------------------------

METHODS = [
    "is_column_datetime", "is_num_column_categorical", "is_column_categorical", "find_categorical_columns",
    "is_numerical", "find_numerical_columns", "is_dataset_for_classification", "is_dataset_preprocessed",
    "is_dataset_missing", "get_dataset_missing_columns", "is_dataset_numeric", "get_dataset_non_numeric_columns",
    "check_statistics", "is_column_missing", "is_column_sex", "is_column_height", "is_column_weight",
    "is_column_age", "is_column_timestamp", "is_column_positive", "is_column_non_negative",
    "is_column_not_all_non_negative", "is_column_lt80pc_unique_int", "is_column_constant",
    "is_column_categorical_mult_cats", "is_column_not_categorical", "is_column_string",
    "is_column_string_in_datetime_format", "is_column_epoch", "is_column_longitude", "is_column_latitude",
    "is_column_distance", "getClasses",
]


def test_class_holds_33_static_methods_in_order():
    names = [n for n, v in vars(FCplus).items() if isinstance(v, staticmethod)]
    assert names == METHODS
    assert FCplus.__module__ == "quorvel_libs.utils.columnkit" and FCplus.__bases__ == (object,)
    assert inspect.signature(FCplus.is_num_column_categorical).parameters["uni_ratio"].default == 0.1
    assert str(inspect.signature(FCplus.getClasses)) == (
        "(y: numpy.ndarray, exclude_missing_class_flag=True, missing_values_reference_list=None)")
    assert FCplus.is_column_categorical.__annotations__ == {"y": np.ndarray, "return": bool}


def test_siblings_are_reached_through_the_module_name(monkeypatch):
    class Always(FCplus):
        @staticmethod
        def is_column_categorical(y, missing_values_reference_list=None):
            return True

    column = np.linspace(0.5, 9.5, 40)
    assert Always.is_numerical(column) is True          # the subclass does not change the sibling call
    monkeypatch.setattr(ck, "FCplus", Always)
    assert FCplus.is_numerical(column) is False          # rebinding the module name does


@pytest.mark.parametrize("method, args", [
    ("is_column_categorical", ()), ("is_numerical", ()), ("is_dataset_for_classification", ()),
    ("is_dataset_preprocessed", ()), ("is_dataset_missing", ()), ("get_dataset_missing_columns", ()),
    ("is_dataset_numeric", ()), ("get_dataset_non_numeric_columns", ()), ("is_column_missing", ()),
    ("is_column_categorical_mult_cats", ()), ("is_column_not_categorical", ()), ("is_column_string", ()),
    ("getClasses", ()), ("find_categorical_columns", ()), ("find_numerical_columns", ()),
])
def test_reference_list_none_means_the_module_list_itself(whatis_calls, method, args):
    column = obj(["a", "?", "b", "a"])
    getattr(FCplus, method)(column)
    assert whatis_calls[0][1][0] is ck.global_missing_values_reference_list
    mine = []
    getattr(FCplus, method)(column, missing_values_reference_list=mine)
    assert whatis_calls[-1][1][0] is mine and whatis_calls[-1][2] == {}


def test_marker_appended_to_the_module_list_counts_at_the_next_call(monkeypatch):
    column = obj(["a", "b", "n/a"])
    assert FCplus.is_column_missing(column) is False
    monkeypatch.setattr(ck, "global_missing_values_reference_list", ["n/a"])
    assert FCplus.is_column_missing(column) is True


# ---------------------------------------------------------------------------------------------
# column kinds
# ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize("column, expected", [
    (cycle(200, 10), True),          # 10 < 100 and 0.05 < 0.1
    (cycle(50, 10), False),          # ratio 0.2
    (cycle(100, 10), False),         # ratio 0.1 is not below 0.1
    (cycle(10_000, 99), True),
    (cycle(100_000, 100), False),    # 100 is not below uni_max
    (cycle(1000, 2), True),
    (cycle(29, 4), True),
    (cycle(30, 4), False),
    (pd.Series(cycle(29, 4)), True),
])
def test_cardinality_rule(column, expected):
    assert FCplus.is_num_column_categorical(column) is expected


def test_cardinality_rule_on_empty_column():
    with pytest.raises(ZeroDivisionError, match="float division"):
        FCplus.is_num_column_categorical(np.array([]))


@pytest.mark.parametrize("column, null_line", [
    (obj([1, "a", 1]), "False"),
    (pd.Series([1, "a", None], dtype=object), "True"),
])
def test_cardinality_rule_reports_unsortable_column_and_reraises(capsys, column, null_line):
    with pytest.raises(TypeError, match="not supported"):
        FCplus.is_num_column_categorical(column)
    lines = capsys.readouterr().out.splitlines()
    assert lines[0].startswith("exception '<' not supported")
    assert lines[1] == str(type(column))
    assert lines[-1] == null_line


@pytest.mark.parametrize("column, expected", [
    (obj(["w%d" % i for i in range(50)]), True),              # char_str, all distinct
    (obj([str(i) for i in range(50)]), True),                 # int_str
    (obj(["1.5", "2.5"] * 20), False),                        # float_str
    (np.linspace(0.5, 9.5, 40), False),                       # float_num
    (np.array([True, False] * 20), False),                    # boolean
    (obj(["?", "-", ""]), False),                             # missing
    (obj([b"x", b"y"] * 20), False),                          # Unknown
    (np.tile([1.0, 2.0, 3.0], 10).astype(float), False),      # float_int_num: 3 over 30, ratio 0.1
    (np.tile([1.0, 2.0, 3.0], 40).astype(float), True),       # float_int_num: 3 over 120
    (obj([1, 2, 3, 1] * 5 + ["?"] * 5), True),                # markers dropped: 3 over 20, rule 3
    (obj(list(range(27)) + ["?"] * 3), False),                # 27 distinct over 27 once "?" is dropped
])
def test_is_column_categorical_by_tag(column, expected):
    assert FCplus.is_column_categorical(column) is expected
    assert FCplus.is_numerical(column) is (not expected)


@pytest.mark.parametrize("column", [
    # None entries are counted missing through the NaN marker; left in, they make the rule's sort fail
    obj([1, 2, None, 1] * 10),
    # 28 whole floats of 2 values and 2 NaN: without the NaN it is 2 distinct values
    np.array([1.0, 2.0] * 14 + [NAN, NAN]),
    obj([1.0, 2.0] * 14 + [float("nan"), float("nan")]),
])
def test_entries_found_missing_are_all_dropped_before_the_rule(column):
    assert FCplus.is_column_categorical(column) is True


def test_empty_reference_list_keeps_markers_as_values():
    column = obj(list(range(27)) + ["?"] * 3)
    # without markers the texts make it a column of integer texts
    assert FCplus.is_column_categorical(column, missing_values_reference_list=[]) is True
    assert FCplus.is_column_categorical(column, missing_values_reference_list=None) is False


MATRIX = np.array(
    [[i % 3, i * 0.37, "w%d" % (i % 4), str(i), i] for i in range(60)], dtype=object)


@pytest.mark.parametrize("X, categorical", [
    (MATRIX, [0, 2, 3]),
    (MATRIX[:, 2], [0]),
    (MATRIX[:, 1].astype(float), []),
    (np.empty((5, 0)), []),
])
def test_finders_split_the_columns(X, categorical):
    numerical = FCplus.find_numerical_columns(X)
    assert FCplus.find_categorical_columns(X) == categorical
    width = 1 if X.ndim == 1 else X.shape[1]
    assert sorted(categorical + numerical) == list(range(width)) and numerical == sorted(numerical)


def test_classification_follows_the_target_alone():
    y = cycle(200, 3)
    assert FCplus.is_dataset_for_classification(y) is True
    assert FCplus.is_dataset_for_classification(y, X="never read") is True
    assert FCplus.is_dataset_for_classification(np.linspace(0, 1, 200), MATRIX) is False


def test_is_column_datetime():
    assert FCplus.is_column_datetime(obj(["2020-01-01", "2020-03-04"])) is True
    assert FCplus.is_column_datetime(obj(["2020-01-01", "pear"])) is False


# ---------------------------------------------------------------------------------------------
# dataset checks
# ---------------------------------------------------------------------------------------------

def _numeric_with_missing():
    X = np.array([[1, 2.5, 3, 4.5], [2, 3.5, 4, 5.5], [3, 4.5, 5, 6.5]], dtype=object)
    X[1, 1] = "?"
    X[2, 3] = NAN
    return X


@pytest.mark.parametrize("X, preprocessed, missing, missing_cols, numeric, non_numeric", [
    (obj([1, "?", 3]), False, False, [0], True, []),
    (obj([1, "?", 3]).reshape(-1, 1), False, False, [0], True, []),
    (np.empty((4, 0)), True, True, [], True, []),
    (np.array([[1, 2.0, "red"], [2, 3.5, "blue"]], dtype=object), False, True, [], False, [2]),
    (obj(["1", "2"]), False, True, [], False, [0]),
    (obj(["1.5", "2.5"]), False, True, [], False, [0]),
    (obj(["?", "-"]), False, False, [0], True, []),                      # tag "missing"
    (obj([b"x", b"y"]), True, True, [], True, []),                       # tag "Unknown"
    (_numeric_with_missing(), False, False, [1, 3], True, []),
    (np.arange(12.0).reshape(4, 3), True, True, [], True, []),
])
def test_dataset_checks(X, preprocessed, missing, missing_cols, numeric, non_numeric):
    assert FCplus.is_dataset_preprocessed(X) is preprocessed
    assert FCplus.is_dataset_missing(X) is missing
    assert FCplus.get_dataset_missing_columns(X) == missing_cols
    assert FCplus.is_dataset_numeric(X) is numeric
    assert FCplus.get_dataset_non_numeric_columns(X) == non_numeric


def test_dataset_is_checks_stop_at_the_first_failing_column(whatis_calls):
    assert FCplus.is_dataset_missing(_numeric_with_missing()) is False
    assert len(whatis_calls) == 2
    assert FCplus.get_dataset_missing_columns(_numeric_with_missing()) == [1, 3]
    assert len(whatis_calls) == 2 + 4


def test_dataset_checks_with_empty_reference_list():
    X = obj(["a", "?", "b"])
    assert FCplus.is_dataset_missing(X, []) is True
    assert FCplus.is_dataset_missing(X, None) is False


# ---------------------------------------------------------------------------------------------
# statistical and semantic checks
# ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize("check, values, expected", [
    ("is_column_height", [60, 75], True),          # inches
    ("is_column_height", [170, 180], True),        # centimetres
    ("is_column_height", [22, 30], False),         # neither
    ("is_column_height", [78.1], True),            # 66.4 + 3 * 3.925 = 78.175
    ("is_column_height", [78.2], False),           # too tall in inches, too short in centimetres
    ("is_column_height", [198.5], True),
    ("is_column_height", [198.6], False),
    ("is_column_height", [NAN, NAN], True),
    ("is_column_weight", [150, 200], True),        # pounds
    ("is_column_weight", [60, 90], True),          # kilograms
    ("is_column_weight", [46.3], True),            # 102.07 pounds
    ("is_column_weight", [46.2], False),           # 101.85 pounds
    ("is_column_weight", [400, 600], False),
    ("is_column_weight", [150, 700], False),
    ("is_column_weight", [150, 300], True),        # max itself passes
    ("is_column_weight", [NAN], True),
    ("is_column_age", [0, 35, 80], True),
    ("is_column_age", [0, 81], False),
    ("is_column_age", [-1, 35], False),
    ("is_column_age", [30.0], False),              # first row not tagged int_num
    ("is_column_age", [NAN], False),
])
@pytest.mark.parametrize("as_objects", [False, True])
def test_semantic_checks(check, values, expected, as_objects):
    dfc = frame(obj(values)) if as_objects else frame(values)
    assert getattr(FCplus, check)(dfc) is expected


@pytest.mark.parametrize("dtype", ["uint8", "int8", "uint16", "uint64", "int32"])
@pytest.mark.parametrize("values, expected", [([0, 35, 80], True), ([0, 81], False), ([35, 100], False)])
def test_age_in_any_integer_dtype(dtype, values, expected):
    # values below the mean must not wrap around in unsigned types
    assert FCplus.is_column_age(frame(np.array(values, dtype=dtype))) is expected


@pytest.mark.parametrize("values, expected", [([2**62], True), ([2**62 + 1], False), ([-(2**62)], False)])
def test_check_statistics_is_exact_for_large_integers(values, expected):
    assert FCplus.check_statistics(pd.Series(np.array(values, dtype=np.int64)), 2**62, 0, 0, 2**63, 1, [1]) is expected


@pytest.mark.parametrize("dtype", ["float16", "float32"])
def test_check_statistics_in_small_float_dtypes(dtype):
    assert FCplus.is_column_height(frame(np.array([60, 75], dtype=dtype))) is True
    assert FCplus.is_column_height(frame(np.array([60, 79], dtype=dtype))) is False


@pytest.mark.parametrize("check", ["is_column_height", "is_column_weight", "is_column_age", "is_column_timestamp"])
@pytest.mark.parametrize("dtype", [object, "str"])
def test_text_first_value_is_never_a_measure(whatis_calls, check, dtype):
    assert getattr(FCplus, check)(frame(["abc", "60"], dtype=dtype)) is False
    assert len(whatis_calls) == (1 if check == "is_column_age" else 0)


def test_age_first_value_marker():
    assert FCplus.is_column_age(frame(obj(["?", 35]))) is False


def test_scan_stops_at_the_first_failing_value():
    assert FCplus.is_column_height(frame(obj([200, None]))) is False
    with pytest.raises(TypeError):
        FCplus.is_column_height(frame(obj([60, None])))


@pytest.mark.parametrize("dfc, factors, expected", [
    (frame([50.0, 60.0]), [], False),
    (frame([], dtype=float), [1, "never used"], True),
    (pd.Series([50, 60]), [1], True),
    (pd.Series([50, 99]), [1], False),                           # |99 - 55| > 2 * 20
    (frame([50, 60]), [1, "never used"], True),
    (frame(obj([50, 60])), [1, "never used"], True),
    (pd.DataFrame([[50, 28], [55, 97]]), [1], False),            # every column is read
    (pd.DataFrame([[50, 28], [55, 97]]), [1, 0.5], False),
    (pd.DataFrame([[50, 28], [55, 97]]), [1, 0.9], True),
])
def test_check_statistics(dfc, factors, expected):
    assert FCplus.check_statistics(dfc, 55, 20, 10, 95, 2, factors) is expected


@pytest.mark.parametrize("values, expected", [
    (["Male", "FEMALE"], True),
    (["F", "m", "F"], True),
    (["male", "f"], False),
    (["Male", "male", "Female"], False),
    (["male", "male"], False),
    ([" male", "female"], False),
])
@pytest.mark.parametrize("dtype", [object, "str"])
def test_is_column_sex(values, expected, dtype):
    assert FCplus.is_column_sex(frame(values, dtype=dtype)) is expected


def test_is_column_sex_needs_text_first():
    assert FCplus.is_column_sex(frame(obj([1, "male", "female"]))) is False


@pytest.mark.parametrize("column, expected", [
    (obj(["red", "?", "blue"]), True),
    (obj(["red", "blue"]), False),
    (np.array([1.0, NAN]), True),
])
def test_is_column_missing(column, expected):
    assert FCplus.is_column_missing(column) is expected
    assert FCplus.is_column_missing(column, ck.global_missing_values_reference_list) is expected


@pytest.mark.parametrize("dfc, expected", [
    (pd.DataFrame({"t": pd.to_datetime(["2020-01-01", "2020-05-01"])}), True),
    (pd.DataFrame({"t": pd.to_datetime(["2020-01-01"]).astype("datetime64[ns]")}), True),
    (pd.DataFrame({"t": pd.to_timedelta([1, 2], unit="s")}), True),
    (frame([1, 2]), False),
])
def test_is_column_timestamp(dfc, expected):
    assert FCplus.is_column_timestamp(dfc) is expected


# ---------------------------------------------------------------------------------------------
# predicate wrappers
# ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize("method", [
    "is_column_positive", "is_column_non_negative", "is_column_not_all_non_negative",
    "is_column_lt80pc_unique_int",
])
def test_sign_wrappers_refuse_text_first_value(method):
    assert getattr(FCplus, method)(frame(obj(["abc", 1, 2]))) is False
    with pytest.raises(TypeError):
        getattr(FCplus, method)(frame(obj([5, "x"])))


@pytest.mark.parametrize("values, positive, non_negative, not_all_non_negative", [
    ([0, 1, 2], False, True, False),
    ([1.5, 2], True, True, False),
    ([-1, 2], False, False, True),
])
def test_sign_wrappers(values, positive, non_negative, not_all_non_negative):
    dfc = frame(values)
    assert FCplus.is_column_positive(dfc) is positive
    assert FCplus.is_column_non_negative(dfc) is non_negative
    assert FCplus.is_column_not_all_non_negative(dfc) is not_all_non_negative


def test_sign_wrappers_need_one_column():
    with pytest.raises(ValueError):
        FCplus.is_column_positive(pd.DataFrame({"a": [1, 2], "b": [3, 4]}))
    with pytest.raises(IndexError):
        FCplus.is_column_positive(pd.Series([1, 2]))


def test_passthrough_wrappers(seeded):
    assert FCplus.is_column_constant(obj(["a", "a"])) is True
    assert FCplus.is_column_constant(obj(["a", "b"])) is False
    assert FCplus.is_column_lt80pc_unique_int(frame([1, 1, 1, 2])) is True
    assert FCplus.is_column_epoch(pd.Series([1, 2], name="created_epoch")) is True
    assert FCplus.is_column_distance(pd.Series([1.0], name="distance(a,b)")) is True
    lon = pd.Series([10.5, -170.0, 179.0], name="pickup_longitude")
    assert FCplus.is_column_longitude(lon) is True
    assert FCplus.is_column_longitude(lon, "speed") is False
    assert FCplus.is_column_latitude(lon) is False
    assert FCplus.is_column_latitude(lon, "lat") is False      # 179 is outside [-90, 90]
    assert FCplus.is_column_string_in_datetime_format(obj(["2020-01-01", "2021-02-03"])) is True
    assert FCplus.is_column_string_in_datetime_format(np.array([20200101])) is False


def test_whatis_asks_the_date_check_through_fcplus(monkeypatch):
    seen = []

    def probe(column):
        seen.append(list(column))
        return True

    monkeypatch.setattr(FCplus, "is_column_string_in_datetime_format", staticmethod(probe))
    stats = ck.numpy_whatis(obj(["b", "a"]), return_stats_flag=True)[2]
    assert stats["datetime_column_flag"] is True and seen == [["a", "b"]]


@pytest.mark.parametrize("column, mult_cats, not_categorical", [
    (cycle(200, 2), False, False),
    (cycle(200, 3), True, False),
    (obj(["a", "b", "?", "a"]), True, False),                 # "?" is a third value here
    (obj([1, 2] * 20 + ["?"]), True, False),                  # numbers beside a marker
    (np.linspace(0.5, 9.5, 40), False, True),
])
def test_categorical_derivatives(column, mult_cats, not_categorical):
    assert FCplus.is_column_categorical_mult_cats(column) is mult_cats
    assert FCplus.is_column_not_categorical(column) is not_categorical


@pytest.mark.parametrize("column, expected", [
    (obj(["red", "green"]), True),
    (obj(["1", "2"]), False),
    (obj(["1.5", "2.5"]), False),
    (obj(["?", ""]), False),
    (np.array(["red", "green"]), True),
])
def test_is_column_string(column, expected):
    assert FCplus.is_column_string(column) is expected


# ---------------------------------------------------------------------------------------------
# class counts
# ---------------------------------------------------------------------------------------------

@pytest.mark.parametrize("y, kwargs, expected", [
    (obj(["b", "a", "b", "?"]), {}, [("b", 2.0), ("a", 1.0)]),
    (obj(["b", "a", "b", "?"]), {"exclude_missing_class_flag": False}, [("b", 2.0), ("a", 1.0), ("?", 1.0)]),
    (obj(["b", "a", "b", "?"]), {"missing_values_reference_list": []}, [("b", 2.0), ("a", 1.0), ("?", 1.0)]),
    (obj(["?", "-", "?"]), {}, []),
    (obj([1, 1.0, True, 2]), {"exclude_missing_class_flag": False}, [(1, 3.0), (2, 1.0)]),
    (obj(["x", None, "x", NAN]), {}, [("x", 2.0)]),
    (np.array([2.0, NAN, 1.0, NAN]), {}, [(2.0, 1.0), (1.0, 1.0)]),
])
def test_get_classes(y, kwargs, expected):
    classes = FCplus.getClasses(y, **kwargs)
    assert classes == expected
    assert all(type(count) is float for _, count in classes)


@settings(max_examples=200, deadline=None)
@given(labels=st.lists(st.sampled_from(["b", "a", "?", "", "-", "1", "2", "~", "x y", "\u00e9"]), min_size=1, max_size=25),
       flag=st.booleans(), reference=st.sampled_from([None, [], ["?", "x y"]]))
def test_get_classes_of_text_labels_match_counting_them_one_by_one(labels, flag, reference):
    y = obj(labels)
    misslist, _ = ck.numpy_whatis(y, ck.global_missing_values_reference_list if reference is None else reference)
    counted = [label for label in labels if not (misslist and flag and label in misslist)]
    expected = [(label, float(count)) for label, count in Counter(counted).items()]
    assert FCplus.getClasses(y, flag, reference) == expected


@settings(max_examples=200, deadline=None)
@given(labels=st.lists(st.sampled_from(["b", "?", "-", "", 1, 1.0, True, 0, NAN, 2.5]), min_size=1, max_size=25),
       reference=st.sampled_from([None, [], ["?", 1], [NAN]]))
def test_get_classes_of_mixed_labels_leave_out_the_entries_found_missing(labels, reference):
    # Counting every entry and leaving out the classes found missing gives the classes of the
    # entries that are not missing, in first-seen order.
    y = obj(labels)
    misslist, _ = ck.numpy_whatis(y, ck.global_missing_values_reference_list if reference is None else reference)
    kept = y[~ck.numpy_isin(y, misslist)] if misslist else y
    expected = FCplus.getClasses(kept, False) if kept.size else []
    got = FCplus.getClasses(y, True, reference)
    assert [(repr(label), count) for label, count in got] == [(repr(label), count) for label, count in expected]


def test_get_classes_keeps_numpy_labels():
    classes = FCplus.getClasses(np.array([3, 1, 3]))
    assert classes == [(3, 2.0), (1, 1.0)] and all(type(label) is np.int64 for label, _ in classes)


@pytest.mark.parametrize("y, expected", [
    (np.array([3, 1, 3, 3], dtype=np.uint8), [(3, 3.0), (1, 1.0)]),
    (np.array([True, False, True]), [(True, 2.0), (False, 1.0)]),
    (np.array([1.5, 2.5, 1.5], dtype=np.float32), [(1.5, 2.0), (2.5, 1.0)]),
    (np.array([2**63 + 5, 5, 2**63 + 5], dtype=np.uint64), [(2**63 + 5, 2.0), (5, 1.0)]),
    (np.array([-0.0, 1.0, 0.0]), [(0.0, 2.0), (1.0, 1.0)]),      # one class, keyed by -0.0
    (np.array([1.0, 2.0, 2.0], dtype=">f8"), [(1.0, 1.0), (2.0, 2.0)]),            # byte-swapped
    (np.array([3, 1, 3], dtype=">i4"), [(3, 2.0), (1, 1.0)]),
    (np.array([2.0, NAN, 2.0, 0.5], dtype=">f4"), [(2.0, 2.0), (0.5, 1.0)]),     # NaN left out
])
def test_get_classes_of_typed_numbers(y, expected):
    classes = FCplus.getClasses(y)
    assert classes == expected
    assert all(type(label) is y.dtype.type and type(count) is float for label, count in classes)
    if classes and classes[0][0] == 0:
        assert np.signbit(classes[0][0])


@pytest.mark.parametrize("y", [
    np.array([2.0, NAN, 1.0, NAN]),
    obj([2.0, float("nan"), 1.0, float("nan")]),
])
def test_counted_nan_entries_form_one_class(y):
    classes = FCplus.getClasses(y, exclude_missing_class_flag=False)
    assert [label for label, _ in classes][::2] == [2.0, 1.0]
    assert np.isnan(classes[1][0]) and [count for _, count in classes] == [1.0, 2.0, 1.0]


class _NeverEqual:
    """A label that is not a null yet equal to nothing, itself included."""

    def __eq__(self, other):
        return False

    def __ne__(self, other):
        return True

    def __lt__(self, other):
        return id(self) < id(other)

    __hash__ = object.__hash__


def test_only_null_labels_are_merged():
    a, b = _NeverEqual(), _NeverEqual()
    classes = FCplus.getClasses(obj([a, b, a]))
    assert [(label is a, label is b, count) for label, count in classes] == [(True, False, 2.0), (False, True, 1.0)]


def test_get_classes_of_unhashable_entries():
    with pytest.raises(TypeError):
        FCplus.getClasses(obj([[1], [2]]), missing_values_reference_list=[])


# ---------------------------------------------------------------------------------------------
# DatasetS
# ---------------------------------------------------------------------------------------------

class _ColumnAddingFrame:
    """A frame with `withColumn`, returning a new frame each time."""

    def __init__(self, data):
        self.data = dict(data)

    @property
    def columns(self):
        return list(self.data)

    def __getitem__(self, label):
        return self.data[label]

    def withColumn(self, name, column):
        return _ColumnAddingFrame({**self.data, name: column})


def test_datasets_adds_one_column_per_existing_column():
    original = _ColumnAddingFrame({"a": np.array([1.0, 10.0]), "b": np.array([100.0])})
    ds = ck.DatasetS(original)
    assert ds.df is original
    assert ds.AddNewColumns(np.log10) is None
    assert ds.df.columns == ["a", "b", "loga", "logb"]
    assert ds.df["loga"].tolist() == [0.0, 1.0] and ds.df["logb"].tolist() == [2.0]
    assert original.columns == ["a", "b"]


def test_datasets_target_type():
    assert ck.DatasetS.GetTargetType(np.arange(100) % 50) == "regression"
    assert ck.DatasetS.GetTargetType(np.arange(100) % 3) == "classification"


def test_datasets_is_columnkits_own_class():
    from quorvel_libs.vintrel.transforms import featurecraft

    assert ck.DatasetS is not featurecraft.DatasetS and ck.DatasetS.__module__ == ck.__name__
