import warnings
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest
from sklearn.impute import SimpleImputer
from sklearn.preprocessing import OneHotEncoder
from sklearn.utils.validation import check_array

from quorvel_libs import _compat


@pytest.mark.parametrize(
    "dtype, is_text, text",
    [
        (np.dtype(object), True, "object"),
        (pd.Series(["a"]).dtype, True, "object"),  # pandas 3's default text dtype
        (pd.StringDtype("python"), True, "object"),
        (np.dtype("int64"), False, "int64"),
        (np.dtype("float32"), False, "float32"),
        (pd.CategoricalDtype(["a"]), False, "category"),
        (pd.Int64Dtype(), False, "Int64"),
        (np.dtype("datetime64[ns]"), False, "datetime64[ns]"),
    ],
)
def test_text_dtypes(dtype, is_text, text):
    assert _compat.is_text_dtype(dtype) is is_text
    assert _compat.dtype_text(dtype) == text


class TestSeriesBool:
    @pytest.mark.parametrize(
        "obj, expected",
        [
            (pd.Series([True]), True),
            (pd.Series([np.False_]), False),
            (pd.DataFrame({"a": [True]}), True),
            (pd.Series([False], dtype="boolean"), False),
            (pd.Series([True], dtype=object), True),
        ],
    )
    def test_single_boolean(self, obj, expected):
        assert _compat.series_bool(obj) is expected

    @pytest.mark.parametrize(
        "obj",
        [pd.Series([True, False]), pd.Series([], dtype=bool), pd.Series([1]), pd.Series(["x"]),
         pd.DataFrame({"a": [True], "b": [True]}), pd.Series([pd.NA], dtype="boolean")],
    )
    def test_refuses_other_shapes_and_values(self, obj):
        with pytest.raises(ValueError):
            _compat.series_bool(obj)

    @pytest.mark.parametrize("obj", [np.True_, True, np.array([True])])
    def test_objects_without_the_method(self, obj):
        with pytest.raises(AttributeError):
            _compat.series_bool(obj)


class TestToDatetime:
    def test_parses_each_text_in_its_own_format(self):
        out = _compat.to_datetime(pd.Series(["2021-03-15", "16/03/2021 13:45", "March 17, 2021"]))
        assert out.dt.day.tolist() == [15, 16, 17]

    def test_no_warnings_escape(self):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            _compat.to_datetime(pd.Series(["01/02/2021", "2021-02-03"]))

    def test_keywords_reach_pandas(self):
        out = _compat.to_datetime(pd.Series(["2021-03-15", "junk"]), errors="coerce")
        assert out.isna().tolist() == [False, True]
        fixed = _compat.to_datetime(pd.Series(["15.03.2021"]), format="%d.%m.%Y")
        assert fixed.dt.month.tolist() == [3]

    def test_integers_are_nanoseconds(self):
        assert _compat.to_datetime(pd.Series([86_400_000_000_000])).dt.day.tolist() == [2]

    def test_unparseable_text_raises(self):
        with pytest.raises(ValueError):
            _compat.to_datetime(pd.Series(["abc"]))


_NULLS = [None, np.nan, np.float32("nan"), pd.NaT, pd.NA, Decimal("NaN"), np.datetime64("NaT")]
_NOT_NULLS = [0, 0.0, "", "nan", "NaN", float("inf"), [np.nan], np.array([np.nan]), (None,)]


@pytest.mark.parametrize("isnull", [_compat.scalar_isnull, _compat._isna_scalar], ids=["pandas", "fallback"])
class TestScalarIsnull:
    # The fallback stands in should pandas move its private per-value test: both must agree.
    @pytest.mark.parametrize("value", _NULLS, ids=repr)
    def test_nulls(self, isnull, value):
        assert isnull(value)

    @pytest.mark.parametrize("value", _NOT_NULLS, ids=repr)
    def test_not_nulls(self, isnull, value):
        assert not isnull(value)


class TestScikitLearnKeywords:
    def test_check_array_finite_keyword_is_current(self):
        with warnings.catch_warnings():
            warnings.simplefilter("error")  # a deprecated spelling would warn
            out = check_array(np.array([[np.nan, 1.0]]), **{_compat.CHECK_ARRAY_FINITE_KEYWORD: "allow-nan"})
        assert np.isnan(out[0, 0])

    def test_onehot_sparse_keyword_is_current(self):
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            out = OneHotEncoder(**{_compat.ONEHOT_SPARSE_KEYWORD: False}).fit_transform([["a"], ["b"]])
        assert isinstance(out, np.ndarray)

    @pytest.mark.filterwarnings("ignore:Skipping features without any observed values")
    @pytest.mark.parametrize(
        "strategy, n_columns",
        [("constant", 2), ("mean", 1), ("median", 1), ("most_frequent", 1)],
    )
    def test_all_missing_column_kept_only_for_constant(self, strategy, n_columns):
        X = np.array([[1.0, np.nan], [2.0, np.nan]])
        imputer = SimpleImputer(strategy=strategy, **_compat.simple_imputer_keywords(strategy))
        assert imputer.fit_transform(X).shape == (2, n_columns)

    @pytest.mark.parametrize("strategy", ["mean", "most_frequent", None, 3, ("constant",)])
    def test_other_strategies_get_no_keyword(self, strategy):
        assert _compat.simple_imputer_keywords(strategy) == {}


@pytest.mark.parametrize(
    "values",
    [pd.Series(["1970-01-02", "1970-01-01 00:00:01"]), ["1970-01-02", "1970-01-01 00:00:01"],
     np.array(["1970-01-02", "1970-01-01 00:00:01"], dtype=object)],
    ids=["series", "list", "object-array"],
)
def test_datetime_epoch_ns_in_nanoseconds_for_every_input_kind(values):
    out = _compat.datetime_epoch_ns(values)
    assert isinstance(out, np.ndarray) and out.dtype == np.int64
    assert out.tolist() == [86_400 * 10**9, 10**9]
