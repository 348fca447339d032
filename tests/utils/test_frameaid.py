import random

import numpy as np
import pandas as pd
import pytest

from quorvel_libs.utils.frameaid import DataUtils

INTS = ["intc", "intp", "int_", "uint8", "uint16", "uint32", "uint64", "int8", "int16", "int32",
        "int64", "short", "long", "longlong"]
FLOATS = ["float16", "float32", "float64"]


class TestDtypeLists:
    def test_lists_in_table_order(self):
        assert DataUtils.NumericDataTypes() == INTS + FLOATS
        assert DataUtils.IntDataTypes() == INTS
        assert DataUtils.FloatDataTypes() == FLOATS

    def test_each_call_builds_a_new_list(self):
        first = DataUtils.NumericDataTypes()
        first.append("extra")
        assert len(DataUtils.NumericDataTypes()) == 17
        assert DataUtils().FloatDataTypes() is not DataUtils.FloatDataTypes()

    @pytest.mark.parametrize("dtype", ["int8", "uint64", "float16", "float64"])
    def test_sized_dtype_texts_match(self, dtype):
        assert str(np.dtype(dtype)) in DataUtils.NumericDataTypes()

    @pytest.mark.parametrize("dtype", [bool, object, "datetime64[ns]", "complex128"])
    def test_other_dtype_texts_do_not_match(self, dtype):
        assert str(np.dtype(dtype)) not in DataUtils.NumericDataTypes()

    @pytest.mark.parametrize(
        "cat, expected",
        [
            ("numeric", INTS + FLOATS),
            (np.str_("numeric"), INTS + FLOATS),
            ("float", FLOATS),
            ("int", INTS),
            ("integer", INTS),
            ("int64", ["int64"]),
            ("Numeric", ["Numeric"]),
            (None, [None]),
            (3, [3]),
        ],
    )
    def test_get_basic_types(self, cat, expected):
        assert DataUtils.get_basic_types(cat) == expected

    def test_unlisted_word_is_returned_in_a_list_as_is(self):
        word = ["x"]
        assert DataUtils.get_basic_types(word)[0] is word

    @pytest.mark.parametrize(
        "member, keyword",
        [("get_basic_types", "cat"), ("replace_nan_and_inf", "col"), ("all_feats_numeric", "df")],
    )
    def test_one_argument_members_refuse_keywords(self, member, keyword):
        with pytest.raises(TypeError):
            getattr(DataUtils, member)(**{keyword: pd.DataFrame({"a": [1.0]})})


class TestReplaceNanAndInf:
    @pytest.mark.parametrize(
        "values, expected",
        [
            ([1.0, np.nan, np.inf, -np.inf], [1.0, 0.0, 0.0, 0.0]),
            ([1.0, np.inf], [1.0, 0.0]),
            ([1.0, -np.inf, np.nan], [1.0, 0.0, 0.0]),
        ],
    )
    def test_replaces_in_a_new_series(self, values, expected):
        col = pd.Series(values)
        before = col.copy()
        out = DataUtils.replace_nan_and_inf(col)
        assert out is not col
        assert out.tolist() == expected
        assert col.equals(before)

    def test_clean_series_is_returned_itself(self):
        col = pd.Series([1.0, 2.0])
        assert DataUtils.replace_nan_and_inf(col) is col

    def test_frame_replaces_when_any_column_needs_it(self):
        df = pd.DataFrame({"a": [1.0, 2.0], "b": [np.inf, np.nan]})
        out = DataUtils.replace_nan_and_inf(df)
        assert out.to_numpy().tolist() == [[1.0, 0.0], [2.0, 0.0]]
        assert np.isinf(df["b"].iloc[0])

    def test_text_series_raises(self):
        with pytest.raises(TypeError):
            DataUtils.replace_nan_and_inf(pd.Series(["a", "b"], dtype=object))

    def test_docstring_keeps_its_summary_line(self):
        summary = DataUtils.replace_nan_and_inf.__doc__.splitlines()[0]
        assert summary == "Replace nan and inf frmo pandas DataFrame or Series."


class TestAllFeatsNumeric:
    def test_numeric_frame(self):
        df = pd.DataFrame({
            "a": np.array([1], dtype="int64"),
            "b": np.array([1], dtype="uint8"),
            "c": np.array([1], dtype="float32"),
        })
        assert DataUtils.all_feats_numeric(df) is True
        assert DataUtils.all_feats_numeric(pd.DataFrame()) is True

    @pytest.mark.parametrize(
        "column",
        [
            pd.Series([True]),
            pd.Series(["x"], dtype=object),
            pd.Series(["x"], dtype="str"),
            pd.Series(pd.to_datetime(["2020-01-01"])),
            pd.Series(["x"], dtype="category"),
            pd.Series([1], dtype="Int64"),
        ],
        ids=["bool", "object", "str", "datetime", "category", "nullable-int"],
    )
    def test_one_non_numeric_column(self, column):
        df = pd.DataFrame({"n": [1.0], "other": column})
        assert DataUtils.all_feats_numeric(df) is False

    def test_duplicate_label_reports_and_reraises(self, capsys):
        df = pd.DataFrame([[1, 2]], columns=["a", "a"])
        with pytest.raises(AttributeError):
            DataUtils.all_feats_numeric(df)
        out = capsys.readouterr().out
        assert out.startswith(str(df.columns)) and str(df["a"]) in out


class TestUniqueColumnName:
    def test_free_name_is_returned_itself(self):
        name = "".join(["fr", "ee"])
        assert DataUtils.get_unique_column_name(name, ["x"]) is name

    def test_taken_name_gets_a_digit(self, seeded):
        out = DataUtils.get_unique_column_name("x", ["x"])
        assert len(out) == 3 and out[:2] == "x-" and out[2].isdigit()

    def test_suffixes_accumulate(self, seeded):
        taken = ["x"] + ["x-%d" % d for d in range(10)]
        out = DataUtils.get_unique_column_name(proposed_name="x", existing_name_list=taken)
        assert out[:2] == "x-" and out[2].isdigit() and out[3] == "-" and out[4].isdigit() and len(out) == 5

    def test_draws_from_the_random_module(self):
        random.seed(7)
        first = DataUtils.get_unique_column_name("x", {"x"})
        random.seed(7)
        assert DataUtils.get_unique_column_name("x", {"x"}) == first
