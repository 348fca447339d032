import io
import math
import re

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from quorvel_libs.vintrel.transforms.auxcraft import StringLabeler

NAMES = ["amount", "when", "colour"]
DTYPES = [np.dtype("float64"), "object", "object"]


def matrix(n=50, colours=("red", "blue"), start="2020-01-01"):
    """amount (floats), when (date texts, all distinct), colour (texts cycling through `colours`)."""
    X = np.empty((n, 3), dtype=object)
    X[:, 0] = np.arange(n) / 4.0
    X[:, 1] = [str(pd.Timestamp(start) + pd.Timedelta(days=d)) for d in range(n)]
    X[:, 2] = [colours[i % len(colours)] for i in range(n)]
    return X


def text_column(n_rows, n_distinct):
    X = np.empty((n_rows, 1), dtype=object)
    X[:, 0] = ["v%d" % (i % n_distinct) for i in range(n_rows)]
    return X


@pytest.fixture
def fitted():
    return StringLabeler().fit(matrix(), None, NAMES, DTYPES)


# ----------------------------------------------------------------------------- construction and fit


def test_construction():
    s = StringLabeler(col_names=["a"], col_dtypes=["object"])
    assert (s.drop_string_cols, s.datetime_to_epoch, s.col_names, s.col_dtypes) == (True, True, ["a"], ["object"])
    assert s.name == "StringLabeler" and s.long_name == s.uid
    assert re.fullmatch(r"TA2-StringLabeler_[0-9a-f-]{36}", s.uid)


def test_fit_sorts_string_columns_into_kinds(fitted):
    assert fitted.col_count_ == 3 and fitted.col_names_ is NAMES and fitted.col_dtypes_ is DTYPES
    assert fitted.string_feats_ == [1, 2]
    assert fitted.string_datetime_feats_ == [1]
    assert fitted.string_categorical_feats_ == [2]
    assert fitted.label_maps_ == {2: {"red": 0, "blue": 1}}


@pytest.mark.parametrize("flag", [False, 1])
def test_datetime_test_runs_only_for_the_true_flag(flag):
    s = StringLabeler(datetime_to_epoch=flag).fit(matrix(), None, NAMES, DTYPES)
    # 50 distinct dates in 50 rows are neither dates nor categories now: a plain string column
    assert s.string_feats_ == [1, 2] and s.string_datetime_feats_ == [] and s.string_categorical_feats_ == [2]


@pytest.mark.parametrize(
    "n_rows, n_distinct, categorical",
    [(100, 5, True), (1000, 20, False), (2, 2, True), (1000, 2, True), (5, 1, False), (20, 1, True)],
)
def test_categorical_rule(n_rows, n_distinct, categorical):
    s = StringLabeler().fit(text_column(n_rows, n_distinct), None, ["c"], ["object"])
    assert s.string_feats_ == [0]
    assert s.string_categorical_feats_ == ([0] if categorical else [])
    assert (0 in s.label_maps_) is categorical


def test_dtype_entries_that_mark_text_columns():
    X = np.array([["1", "a"], ["2", "b"], ["1", "a"]], dtype=object)
    s = StringLabeler().fit(X, None, ["o", "s"], ["O", pd.StringDtype()])
    # the one-letter code is no text column and is cast like any other; pandas' text dtype is one
    assert s.string_feats_ == [1]
    out = s.transform(X)
    assert s.new_column_names_ == ["o", "s__catlist"]
    assert out[:, 1].tolist() == [0, 1, 0]


def test_refit_starts_afresh_and_fit_arguments_take_precedence():
    s = StringLabeler(col_names=["x", "y", "z"], col_dtypes=["object"] * 3)
    s.fit(matrix(), None, NAMES, DTYPES)
    s.fit(text_column(20, 1), None, ["only"], ["object"])
    assert s.col_count_ == 1 and s.string_feats_ == [0] and s.label_maps_ == {0: {"v0": 0}}
    assert s.string_datetime_feats_ == [] and s.col_names == ["x", "y", "z"]


def test_fit_without_names_succeeds_transform_then_fails():
    s = StringLabeler().fit(text_column(20, 2), None, col_dtypes=["object"])
    assert s.col_names_ is None
    with pytest.raises(TypeError):
        s.transform(text_column(20, 2))


def test_fit_without_dtypes_fails_after_resetting():
    s = StringLabeler()
    with pytest.raises(TypeError):
        s.fit(text_column(4, 2), None)
    assert s.col_count_ == 1 and s.string_feats_ == []


# ----------------------------------------------------------------------------- dtype entries of pandas frames


def frame_input(frame):
    """A frame as callers hand it over: its values as an object matrix, its names and dtype entries."""
    return frame.to_numpy(dtype=object), list(frame.columns), list(frame.dtypes)


@pytest.mark.parametrize("values, kind, out_name, codes", [
    (["red", "blue"] * 25, "categorical", "c__catlist", [0, 1, 0]),
    ([str(pd.Timestamp("1970-01-01") + pd.Timedelta(seconds=s)) for s in range(50)], "datetime", "c__dt",
     [0, 10**9, 2 * 10**9]),
    (["t%d" % i for i in range(50)], "plain", None, None),
], ids=["labels", "dates", "plain"])
@pytest.mark.parametrize("entry", ["dtype", "text"])
def test_category_entry_is_read_as_the_labels_it_holds(values, kind, out_name, codes, entry):
    frame = pd.DataFrame({"n": np.arange(50.0), "c": pd.Series(values, dtype="category")})
    X, names, dtypes = frame_input(frame)
    if entry == "text":
        dtypes[1] = "category"
    s = StringLabeler().fit(X, None, names, dtypes)
    assert s.string_feats_ == [1]
    assert s.string_categorical_feats_ == ([1] if kind == "categorical" else [])
    assert s.string_datetime_feats_ == ([1] if kind == "datetime" else [])
    out = s.transform(X[:3])
    assert s.new_column_names_ == ["n"] + ([out_name] if out_name else [])
    assert out[:, 0].tolist() == [0.0, 1.0, 2.0]
    if codes:
        assert out[:, 1].tolist() == codes


@pytest.mark.parametrize("series, shown", [
    (pd.Series([1, None, 3], dtype="Int64"), "Int64"),
    (pd.Series([1.5, None, 3.0], dtype="Float64"), "Float64"),
    (pd.Series([True, None, False], dtype="boolean"), "boolean"),
    (pd.Series(pd.to_datetime(["2020-01-01", "2020-01-02", None], utc=True)), "datetime64[us, UTC]"),
], ids=["Int64", "Float64", "boolean", "aware-dates"])
def test_entries_numpy_cannot_read_are_refused_at_fit(series, shown):
    frame = pd.DataFrame({"a": ["x", "y", "x"], "b": series})
    X, names, dtypes = frame_input(frame)
    with pytest.raises(ValueError, match=re.escape("column 'b' (position 1): dtype entry " + shown)) as err:
        StringLabeler().fit(X, None, names, dtypes)
    assert "numpy dtype" in str(err.value) and "category" in str(err.value)
    with pytest.raises(ValueError, match=re.escape("column at position 1: dtype entry")):
        StringLabeler().fit(X, None, None, dtypes)


DATES = pd.Series(pd.date_range("2020-01-01", periods=3))


@pytest.mark.parametrize("other, refused", [
    (pd.Series([1.5, 2.5, 3.5]), "column 'o' (position 1) with dtype entry float64"),
    (pd.Series(["x", "y", "x"]), "column 'o' (position 1) coded as int64"),
    (pd.Series(["ant", "bee", "cow"]), None),                          # a plain text column: nothing to join
    (DATES + pd.Timedelta(days=1), None),
], ids=["numbers", "codes", "plain-text", "dates"])
def test_date_entries_are_refused_at_fit_only_when_transform_could_not_join_them(other, refused):
    frame = pd.DataFrame({"d": DATES, "o": other})
    X, names, dtypes = frame_input(frame)
    if refused:
        message = "column 'd' (position 0) with dtype entry datetime64[us] and " + refused + " have no common dtype"
        with pytest.raises(ValueError, match=re.escape(message)):
            StringLabeler().fit(X, None, names, dtypes)
    else:
        out = StringLabeler().fit(X, None, names, dtypes).transform(X)
        assert out.dtype == np.dtype("datetime64[us]") and out[:, 0].tolist() == DATES.tolist()


PENGUIN_ROWS = """Adelie,Torgersen,39.1,18.7,181.0,3750.0,male,2007
Adelie,Torgersen,39.5,17.4,186.0,3800.0,female,2007
Adelie,Torgersen,40.3,18.0,195.0,3250.0,female,2007
Adelie,Torgersen,,,,,,2007
Adelie,Dream,36.0,17.1,187.0,3700.0,female,2009
Gentoo,Biscoe,46.1,13.2,211.0,4500.0,female,2007
Chinstrap,Dream,52.0,19.0,197.0,4150.0,male,2007
Chinstrap,Dream,50.5,18.4,200.0,3400.0,female,2008
"""
WEATHER_ROWS = """2012-01-01,0.0,12.8,5.0,4.7,drizzle
2012-01-02,10.9,10.6,2.8,4.5,rain
2012-01-03,0.8,11.7,7.2,2.3,rain
2012-01-04,20.3,12.2,5.6,4.7,sun
2012-01-05,1.3,8.9,2.8,6.1,rain
2012-01-06,2.5,4.4,2.2,2.2,fog
"""


def read_csv(header, rows, times, **kwargs):
    """A table as pandas reads it from a CSV file: `rows` repeated `times` times under `header`."""
    return pd.read_csv(io.StringIO(header + "\n" + rows * times), **kwargs)


def test_weather_with_dates_as_pandas_parses_them():
    weather = read_csv("date,precipitation,temp_max,temp_min,wind,weather", WEATHER_ROWS, 50, parse_dates=["date"])
    X, names, dtypes = frame_input(weather)
    assert dtypes[0].kind == "M"
    with pytest.raises(ValueError, match=re.escape(f"column 'date' (position 0) with dtype entry {dtypes[0]} and")):
        StringLabeler().fit(X, None, names, dtypes)
    # the dates given the entry "object" come out as epoch nanoseconds, as date texts do
    s = StringLabeler().fit(X, None, names, ["object"] + dtypes[1:])
    out = s.transform(X)
    assert s.new_column_names_ == ["date__dt", "precipitation", "temp_max", "temp_min", "wind", "weather__catlist"]
    np.testing.assert_array_equal(out[:, 0], weather["date"].dt.as_unit("ns").astype(np.int64))
    np.testing.assert_array_equal(out[:, 5], pd.factorize(weather["weather"])[0])


REFUSED_FITS = {
    "nullable entry": (pd.DataFrame({"a": ["x", "y", "x"], "b": pd.Series([1, None, 3], dtype="Int64")}),
                       "dtype entry Int64"),
    "aware dates": (pd.DataFrame({"a": ["x", "y", "x"], "b": pd.to_datetime(["2020-01-01", None, "2020-01-03"],
                                                                               utc=True)}),
                    "dtype entry datetime64"),
    "no common dtype": (pd.DataFrame({"d": DATES, "o": ["x", "y", "x"]}), "have no common dtype"),
}


@pytest.mark.parametrize("refused, message", REFUSED_FITS.values(), ids=REFUSED_FITS.keys())
@pytest.mark.parametrize("before", ["fresh", "fitted"])
def test_a_refused_fit_leaves_the_object_as_it_was(refused, message, before):
    s = StringLabeler(col_names=["c"])
    if before == "fitted":
        s.fit(text_column(20, 2), None, col_dtypes=["object"])
        s.transform(text_column(3, 2))
    kept = dict(vars(s))
    labels = {key: value.copy() for key, value in kept.items() if isinstance(value, (list, dict))}
    X, names, dtypes = frame_input(refused)
    with pytest.raises(ValueError, match=re.escape(message)):
        s.fit(X, None, names, dtypes)
    assert vars(s).keys() == kept.keys()
    assert all(vars(s)[key] is value for key, value in kept.items())
    assert {key: kept[key] for key in labels} == labels          # the fitted lists and maps untouched
    if before == "fitted":                                       # and the object still works as fitted
        assert s.transform(text_column(3, 2)).tolist() == [[0], [1], [0]]


class _RaisesWhenHashed:
    """A label whose hash raises its `error`: the label map of its column meets it inside the core."""

    def __hash__(self):
        raise self.error


class _LabelMapRaises(StringLabeler):
    """A labeler whose own label map raises `error` for a column holding "boom"."""

    def get_label_map(self, dfc):
        if "boom" in list(dfc):
            raise self.error
        return StringLabeler.get_label_map(dfc)


@pytest.mark.parametrize("error", [KeyboardInterrupt(), SystemExit(3), ValueError("no label")],
                         ids=["interrupt", "exit", "error"])
@pytest.mark.parametrize("where", ["hashing-a-label", "subclass-label-map"])
def test_an_interrupt_passes_through_fit_untouched_and_an_error_keeps_what_was_learned(error, where):
    s = _LabelMapRaises(col_names=["c"])
    s.error = error
    s.fit(text_column(20, 2), None, col_dtypes=["object"])
    kept = dict(vars(s))
    X = np.empty((20, 2), dtype=object)
    X[:, 0] = ["red", "blue"] * 10
    X[:, 1] = ["boom", "x"] * 10
    if where == "hashing-a-label":
        X[3, 1] = _RaisesWhenHashed()
        X[3, 1].error = error
    with pytest.raises(type(error)) as err:
        s.fit(X, None, ["colour", "b"], ["object", "object"])
    assert err.value is error
    if isinstance(error, Exception):
        # the fresh start and what was learned up to the error: column 1 counted as far as it got
        assert {key: value for key, value in vars(s).items() if key not in kept or value is not kept[key]} == {
            "col_names_": ["colour", "b"], "col_dtypes_": ["object", "object"], "col_count_": 2,
            "string_feats_": [0, 1], "string_categorical_feats_": [0] if where == "hashing-a-label" else [0, 1],
            "label_maps_": {0: {"red": 0, "blue": 1}}, "string_datetime_feats_": []}
    else:
        # an interrupt records nothing: the object stays fitted as it was
        assert vars(s).keys() == kept.keys() and all(vars(s)[key] is value for key, value in kept.items())
        assert s.transform(text_column(3, 2)).tolist() == [[0], [1], [0]]


def test_penguins_as_pandas_reads_them():
    header = "species,island,bill_length_mm,bill_depth_mm,flipper_length_mm,body_mass_g,sex,year"
    penguins = read_csv(header, PENGUIN_ROWS, 40)
    penguins["species"] = penguins["species"].astype("category")
    X, names, dtypes = frame_input(penguins)
    s = StringLabeler().fit(X, None, names, dtypes)
    # species (category), island and sex (pandas' str dtype) are labels; sex has missing values
    assert s.string_categorical_feats_ == [0, 1, 6] and s.string_datetime_feats_ == []
    out = s.transform(X)
    assert s.new_column_names_ == ["species__catlist", "island__catlist", "bill_length_mm", "bill_depth_mm",
                                   "flipper_length_mm", "body_mass_g", "sex__catlist", "year"]
    assert out.shape == (len(penguins), 8) and out.dtype == np.float64
    np.testing.assert_array_equal(out[:, 0], pd.factorize(penguins["species"])[0])
    np.testing.assert_array_equal(out[:, 5], penguins["body_mass_g"])
    assert sorted(set(out[:, 6])) == [0, 1, 2]                  # male, female and the missing value
    penguins["body_mass_g"] = penguins["body_mass_g"].astype("Int64")
    X, names, dtypes = frame_input(penguins)
    with pytest.raises(ValueError, match=re.escape("column 'body_mass_g' (position 5): dtype entry Int64")):
        StringLabeler().fit(X, None, names, dtypes)


# ----------------------------------------------------------------------------- label maps


def test_label_map_codes_in_order_of_first_appearance():
    assert StringLabeler.get_label_map(["b", "a", "b", "c"]) == {"b": 0, "a": 1, "c": 2}
    assert StringLabeler.get_label_map(np.array(["b", "a", "b"], dtype=object)[::-1]) == {"b": 0, "a": 1}


def test_label_map_uses_dict_key_equality():
    nan = float("nan")
    column = np.array([1, 1.0, True, nan, nan, float("nan"), "1"], dtype=object)
    labels = StringLabeler.get_label_map(column)
    # 1, 1.0 and True are one key; the same NaN object is one key, another NaN object another
    assert list(labels.values()) == [0, 1, 2, 3] and labels[1] == 0
    assert sum(isinstance(k, float) and math.isnan(k) for k in labels) == 2 and labels["1"] == 3


def test_label_map_keeps_the_elements_of_any_iterable():
    labels = StringLabeler.get_label_map(np.array([5, 3, 5], dtype=np.int64))
    assert labels == {5: 0, 3: 1} and all(type(k) is np.int64 for k in labels)
    assert StringLabeler.get_label_map(pd.Series(["x", "y", "x"])) == {"x": 0, "y": 1}
    assert StringLabeler.get_label_map([]) == {}


def test_label_map_of_unhashable_values_raises():
    with pytest.raises(TypeError, match="unhashable"):
        StringLabeler.get_label_map([[1], [2]])


class _DropsNextElement:
    """Hashes alike with every instance; comparing against it drops the column's hold on element 1."""

    def __init__(self, tag, column=None):
        self.tag, self.column = tag, column

    def __hash__(self):
        return 7

    def __eq__(self, other):
        if self.column is not None:
            self.column[1], self.column = None, None
        return False


@pytest.mark.parametrize("lookup", ["label_map", "labels"])
def test_label_lookups_survive_keys_that_change_the_column(lookup):
    column = np.empty(2, dtype=object)
    column[1] = _DropsNextElement("second")
    column[0] = _DropsNextElement("first", column)
    if lookup == "label_map":
        labels = StringLabeler.get_label_map(column)
        assert [k.tag for k in labels] == ["first", "second"] and list(labels.values()) == [0, 1]
    else:
        label_map = {column[0]: 0}
        assert StringLabeler.get_labels(column, label_map).tolist() == [0, -1]


@pytest.mark.parametrize(
    "column",
    [np.array(["a", "z", "b"], dtype=object), ["a", "z", "b"], pd.Series(["a", "z", "b"])],
    ids=["object-array", "list", "series"],
)
def test_labels_of_a_column(column):
    codes = StringLabeler.get_labels(column, {"b": 0, "a": 1})
    assert codes.tolist() == [1, -1, 0] and codes.dtype == np.int64


def test_labels_follow_python_lookup_for_numbers_and_other_maps():
    codes = StringLabeler.get_labels(np.array([1.0, 2.0, np.nan]), {1: 7, 2.0: 8})
    assert codes.tolist() == [7, 8, -1]
    # codes that are no ints: the element type follows the first code, as numpy's vectorize infers it
    assert StringLabeler.get_labels(["a", "b"], {"a": 0.5, "b": 1}).tolist() == [0.5, 1.0]
    assert StringLabeler.get_labels(["a", "b"], {"a": 2**70}).tolist() == [2**70, -1]


def test_labels_of_an_empty_column_are_an_empty_code_array():
    codes = StringLabeler.get_labels(np.array([], dtype=object), {"a": 0})
    assert codes.shape == (0,) and codes.dtype == np.int64


# ----------------------------------------------------------------------------- transform


def test_transform_encodes_dates_and_categories(fitted):
    X = matrix(4, colours=("blue", "green", "red"), start="1970-01-01 00:00:01")
    out = fitted.transform(X)
    assert out.dtype == np.float64 and out.shape == (4, 3)
    assert fitted.new_column_names_ == ["amount", "when__dt", "colour__catlist"]
    assert fitted.new_column_dtypes_ == [np.dtype("float64"), np.dtype("int64"), np.dtype("int16")]
    assert out[:, 0].tolist() == [0.0, 0.25, 0.5, 0.75]
    assert out[:, 1].tolist() == [10**9 + d * 86400 * 10**9 for d in range(4)]
    assert out[:, 2].tolist() == [1, -1, 0, 1]
    assert X[1, 2] == "green" and not hasattr(fitted, "new_column_as_json_objects_")


@pytest.mark.parametrize(
    "column",
    [
        np.array(["1970-01-01 00:00:01"], dtype=object),
        ["1970-01-01 00:00:01"],
        pd.Series(["1970-01-01 00:00:01"]),
        pd.Series([pd.Timestamp("1970-01-01 00:00:01")]),
    ],
    ids=["object-array", "list", "text-series", "timestamp-series"],
)
def test_epochs_are_nanoseconds_whatever_the_column_type(column):
    epochs = StringLabeler().get_epochs_from_datetime(column)
    assert isinstance(epochs, np.ndarray) and epochs.dtype == np.int64 and epochs.tolist() == [10**9]


def test_transform_of_codes_only_keeps_64_bit_codes():
    s = StringLabeler().fit(text_column(20, 2), None, [3], ["object"])
    out = s.transform(text_column(4, 2))
    assert s.new_column_names_ == ["3__catlist"] and out.dtype == np.int64


class KeepsEpochs(StringLabeler):
    """A labeler that keeps the epoch array it hands to transform."""

    def get_epochs_from_datetime(self, column):
        self.kept_ = super().get_epochs_from_datetime(column)
        return self.kept_


class KeepsCodes(StringLabeler):
    """A labeler that keeps the code array it hands to transform."""

    def get_labels(self, column, label_map):
        self.kept_ = StringLabeler.get_labels(column, label_map)
        return self.kept_


@pytest.mark.parametrize("labeler, columns", [
    (StringLabeler, [1]), (KeepsEpochs, [1]), (KeepsCodes, [2]), (StringLabeler, [0]),
], ids=["dates", "kept-epochs", "kept-codes", "numbers"])
def test_one_output_column_comes_back_as_a_new_writeable_matrix(labeler, columns):
    X = matrix()[:, columns]
    s = labeler().fit(X, None, [NAMES[c] for c in columns], [DTYPES[c] for c in columns])
    out = s.transform(X)
    assert out.shape == (50, 1) and out.flags.writeable and out.flags.owndata
    assert not np.shares_memory(out, X) and not np.shares_memory(out, getattr(s, "kept_", X))
    out[0, 0] = 0


def test_integer_names_turn_into_text_only_for_encoded_columns():
    X = np.array([[1, "a"], [2, "b"]] * 5, dtype=object)
    s = StringLabeler().fit(X, None, [4, 3], [np.dtype("int64"), "object"])
    s.transform(X)
    assert s.new_column_names_ == [4, "3__catlist"]


def test_drop_string_cols_changes_nothing():
    X = matrix()
    outs = []
    for flag in (True, False):
        s = StringLabeler(drop_string_cols=flag).fit(X, None, NAMES, DTYPES)
        outs.append((s.transform(X), s.new_column_names_, s.new_column_dtypes_))
    np.testing.assert_array_equal(outs[0][0], outs[1][0])
    assert outs[0][1:] == outs[1][1:]


def test_width_mismatch_clears_the_lists(fitted):
    fitted.transform(matrix())
    with pytest.raises(ValueError, match=re.escape("Input dimensions not the same as in fit (3) and predict (2)")):
        fitted.transform(matrix()[:, :2])
    assert fitted.new_column_names_ == [] and fitted.new_column_dtypes_ == []


def test_plain_string_columns_are_left_out():
    X = np.empty((30, 2), dtype=object)
    X[:, 0] = np.arange(30.0)
    X[:, 1] = ["t%d" % i for i in range(30)]
    s = StringLabeler().fit(X, None, ["num", "txt"], [np.dtype("float64"), "object"])
    assert s.transform(X).tolist() == [[v] for v in range(30)]
    only_text = StringLabeler().fit(X[:, 1:], None, ["txt"], ["object"])
    out = only_text.transform(X[:, 1:])
    assert out.shape == (30, 0) and only_text.new_column_names_ == []


def test_transform_of_no_rows(fitted):
    out = fitted.transform(matrix()[:0])
    assert out.shape == (0, 3)
    assert fitted.new_column_names_ == ["amount", "when__dt", "colour__catlist"]


# ----------------------------------------------------------------------------- missing values in text columns


@pytest.mark.parametrize("missing", [np.nan, None], ids=["nan", "none"])
def test_text_column_with_missing_values_is_categorical_and_gets_a_code(missing):
    X = np.empty((50, 1), dtype=object)
    X[:, 0] = ["a", "b", "c", missing] * 10 + ["a"] * 10
    s = StringLabeler().fit(X, None, ["t"], ["object"])
    assert s.string_categorical_feats_ == [0]
    assert s.transform(X)[:4, 0].tolist() == [0, 1, 2, 3]
    assert s.transform(np.array([["z"]], dtype=object)).tolist() == [[-1]]


@pytest.mark.parametrize(
    "values, categorical",
    [
        (["v%d" % (i % 5) for i in range(99)] + [np.nan], True),  # 6 distinct in 100 rows
        (["v%d" % (i % 19) for i in range(999)] + [None], False),  # 20 distinct: not fewer than 20
        (["x", np.nan, "x"], True),  # exactly two distinct values
        (["v%d" % i for i in range(30)] + [np.nan] * 70, False),  # 31 distinct in 100 rows
    ],
    ids=["few", "twenty", "two", "many"],
)
def test_missing_values_count_as_one_more_value_under_the_same_thresholds(values, categorical):
    X = np.array(values, dtype=object)[:, None]
    assert (StringLabeler().fit(X, None, ["t"], ["object"]).string_categorical_feats_ == [0]) is categorical


def test_text_columns_count_as_the_sort_counts():
    # Hashed counts against the sorted unique values, at the thresholds' edges.
    rng = np.random.default_rng(1)
    for n_distinct, n_rows in [(1, 5), (1, 20), (2, 2), (5, 100), (19, 200), (20, 1000), (10, 100)]:
        X = np.array(["w%d" % v for v in rng.permutation(np.arange(n_rows) % n_distinct)], dtype=object)[:, None]
        u = len(np.unique(X[:, 0]))
        expected = (u / n_rows < 0.1 and u < 20) or u == 2
        assert (StringLabeler().fit(X, None, ["t"], ["object"]).string_categorical_feats_ == [0]) is expected


def python_labeler_rule(values):
    """The categorical test over the dict keys of the column and its label map, in plain Python."""
    label_map = {}
    for v in values:
        if v not in label_map:
            label_map[v] = len(label_map)
    u, n = len(label_map), len(values)
    return ((u / n < 0.1 and u < 20) or u == 2), label_map


SHARED_NAN = float("nan")


@settings(max_examples=200, deadline=None)
@given(
    pool=st.lists(st.sampled_from(["a", "b", "é", "", "x y", None, SHARED_NAN, 1, 1.0, True]) | st.text(max_size=3),
                  min_size=1, max_size=30),
    picks=st.lists(st.integers(0, 29), min_size=1, max_size=400),
)
def test_fit_decides_and_maps_as_the_plain_dict_rule(pool, picks):
    X = np.empty((len(picks), 1), dtype=object)
    X[:, 0] = [pool[i % len(pool)] for i in picks]
    categorical, label_map = python_labeler_rule(list(X[:, 0]))
    s = StringLabeler(datetime_to_epoch=False).fit(X, None, ["t"], ["object"])
    assert (s.string_categorical_feats_ == [0]) is categorical
    if categorical:
        assert s.label_maps_[0] == label_map and list(s.label_maps_[0]) == list(label_map)


def test_a_subclass_label_map_is_used_by_fit():
    class Reversed(StringLabeler):
        @staticmethod
        def get_label_map(dfc):
            return {v: -c for v, c in StringLabeler.get_label_map(dfc).items()}

    s = Reversed().fit(matrix(), None, NAMES, DTYPES)
    assert s.label_maps_ == {2: {"red": 0, "blue": -1}}
