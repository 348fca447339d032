import warnings

import numpy as np
import pandas as pd
import pytest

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
