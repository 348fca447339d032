"""The data work of the steps that apply a function along an axis, permute, replace missing and
unknown values, compress strings, convert float strings and convert whole arrays."""
import hashlib
import sys
import tracemalloc

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings, strategies as st
from sklearn.base import clone
import scipy.sparse as sp

from quorvel_libs.transformers import exportable as ex
from quorvel_libs.utils import columnkit


def md5_int(text):
    return int(hashlib.md5(text.encode("utf-8")).hexdigest(), 16)


def same_values(a, b):
    """Element-wise equality of two object arrays, NaN equal to NaN, types compared too."""
    assert a.shape == b.shape
    for x, y in zip(a.ravel().tolist(), b.ravel().tolist()):
        if isinstance(x, float) and isinstance(y, float) and np.isnan(x) and np.isnan(y):
            continue
        assert type(x) is type(y) and x == y, (x, y)
    return True


def _known_by_stored_form_fixed_width(column, known):
    # The stored-form check by numpy's fixed-width text conversion: the unseen values' text forms made
    # by `astype(str)`, the reference the answers are checked against.
    distinct = pd.unique(column if column.dtype == object else column.astype(object))
    rest = distinct[~columnkit.numpy_isin(distinct, known)]
    if rest.shape[0] == 0:
        return []
    rest = rest[~columnkit.numpy_isin(rest, [np.nan])]
    if rest.shape[0] == 0:
        return []
    texts = rest.astype(str).astype(object)
    match = columnkit.numpy_isin(texts, known)
    match |= columnkit.numpy_isin(columnkit.compress_str_column(texts, []), known)
    return rest[match].tolist()


def replace_unknown_the_fixed_width_way(X, known, fill):
    """NumpyReplaceUnknownValues.transform's answers, the stored forms made by fixed-width text conversion."""
    per_column = isinstance(known[0], list)
    extended = [list(known[j]) if per_column else list(known) for j in range(X.shape[1])]
    for j in range(X.shape[1]):
        if extended[j]:
            extended[j] += _known_by_stored_form_fixed_width(X[:, j], extended[j])
    return columnkit.numpy_replace_values(X, filling_value=fill, reference_values_list=extended, invert_flag=True)


# What fit learns from: texts, the interpreter's numbers and gaps (a column mixing texts with numpy
# scalars or bytes has no order to learn its labels in).
training_entries = st.one_of(
    st.sampled_from(["a b", "ab", "new york", "newyork", " 7", "7", "1.5", "?", "", "a\x00", "x\u3000y", "Ünï 2"]),
    st.text(alphabet=" \tab1.\x00é\u3000", max_size=6), st.integers(-3, 8), st.sampled_from([1.5, 7.0]),
    st.none(), st.just(np.nan),
)
unknown_values_entries = st.one_of(
    st.sampled_from(["a b", "ab", "new york", "newyork", " 7", "7", "7.0", "1.5", "?", "", "-", "nan", "None",
                     "a\x00", "a", "x\u3000y", "xy", "Ünï 2", "Ünï2", "\u200b"]),
    st.text(alphabet=" \tab1.\x00é\u3000", max_size=6),
    st.integers(-3, 8), st.floats(allow_nan=True, allow_infinity=False, width=32), st.none(), st.just(np.nan),
    st.booleans(), st.integers(-3, 8).map(np.int64), st.sampled_from([b"ab", b"a b", np.str_("a b"), np.float32(1.5)]),
)


@pytest.fixture
def debug_on(monkeypatch):
    monkeypatch.setattr(ex, "debug", True)


@pytest.fixture
def X34():
    return np.arange(12, dtype=float).reshape(3, 4)


class TestApplyAlongAxis:
    @pytest.mark.parametrize("axis", [None, 0, 1, 7])
    def test_no_index_list_returns_the_input_itself(self, X34, axis):
        step = ex.NumpyApplyAlongAxis(np.mean, axis)
        assert step.fit(X34).transform(X34) is X34

    @pytest.mark.parametrize(
        "axis, index_list, expected",
        [
            (0, [0, 2], [4.0, 6.0]),  # means of columns 0 and 2
            (0, [2, 0, 2], [6.0, 4.0, 6.0]),  # list order, repeats included
            (1, [1], [5.5]),  # mean of row 1
            (1, [2, 0], [9.5, 1.5]),
        ],
    )
    def test_results_of_the_listed_slices_only(self, X34, axis, index_list, expected):
        out = ex.NumpyApplyAlongAxis(np.mean, axis, index_list).fit(X34).transform(X34)
        np.testing.assert_array_equal(out, expected)

    def test_function_gets_each_slice_alone_and_extra_arguments_are_only_stored(self, X34):
        seen = []

        def record(*args, **kwargs):
            seen.append((args, kwargs))
            return args[0].sum()

        step = ex.NumpyApplyAlongAxis(record, 0, [1, 3], "extra", scale=2)
        assert step.args == ("extra",) and step.kwargs == {"scale": 2}
        out = step.transform(X34)
        np.testing.assert_array_equal(out, [X34[:, 1].sum(), X34[:, 3].sum()])
        assert [kw for _, kw in seen] == [{}, {}]
        assert all(len(args) == 1 and args[0].ndim == 1 for args, _ in seen)

    def test_ending_line_describes_the_result(self, debug_on, capsys, X34):
        ex.NumpyApplyAlongAxis(np.mean, 0, [0, 2]).transform(X34)
        assert capsys.readouterr().out.splitlines()[-1] == "NumpyApplyAlongAxis: Ending transform(2x1)"

    @pytest.mark.parametrize(
        "step, error",
        [
            (ex.NumpyApplyAlongAxis(np.mean, 2, [0]), ValueError),  # neither columns nor rows
            (ex.NumpyApplyAlongAxis(np.mean, 0, [4]), IndexError),
            (ex.NumpyApplyAlongAxis(np.mean, 0, np.array([0, 1])), ValueError),  # ambiguous truth
            (ex.NumpyApplyAlongAxis(lambda c: 1 / 0, 0, [0]), ZeroDivisionError),
        ],
        ids=["other axis", "index out of range", "array index list", "function error"],
    )
    def test_failures(self, X34, step, error):
        before = X34.copy()
        with pytest.raises(error):
            step.transform(X34)
        np.testing.assert_array_equal(X34, before)

    def test_other_axis_error_text(self, X34):
        with pytest.raises(ValueError, match=r"^NumpyApplyAlongAxis: axis must be 0 \(columns\) or 1 \(rows\), got 2$"):
            ex.NumpyApplyAlongAxis(np.mean, 2, [0]).transform(X34)


class TestPermuteArray:
    @pytest.fixture
    def abc(self):
        return np.array([["a", "b", "c"], ["a2", "b2", "c2"], ["a3", "b3", "c3"]], dtype=object)

    def test_columns_land_at_their_keys(self, abc):
        out = ex.NumpyPermuteArray([2, 0, 1]).fit(abc).transform(abc)
        assert out[0].tolist() == ["b", "c", "a"]
        assert out[:, 0].tolist() == ["b", "b2", "b3"]

    def test_rows_with_axis_one(self, abc):
        out = ex.NumpyPermuteArray([2, 0, 1], axis=1).transform(abc)
        assert out[:, 0].tolist() == ["a2", "a3", "a"]

    @pytest.mark.parametrize("step", [ex.NumpyPermuteArray(), ex.NumpyPermuteArray([2, 0, 1], axis=5)], ids=["no keys", "other axis"])
    def test_copy_never_the_input(self, abc, step):
        out = step.transform(abc)
        assert out is not abc and not np.shares_memory(out, abc)
        np.testing.assert_array_equal(out, abc)

    def test_fewer_keys_keep_the_leading_columns_and_the_trace_shows_the_input(self, debug_on, capsys, abc):
        out = ex.NumpyPermuteArray([1, 0]).transform(abc)
        assert out[0].tolist() == ["b", "a"]
        assert capsys.readouterr().out.split("\n")[1:] == ["NumpyPermuteArray: Ending transform(3x3)", "", ""]

    def test_more_keys_than_columns(self, abc):
        with pytest.raises(IndexError):
            ex.NumpyPermuteArray([3, 2, 1, 0]).transform(abc)

    def test_input_unchanged(self, abc):
        before = abc.copy()
        ex.NumpyPermuteArray([2, 0, 1]).transform(abc)
        np.testing.assert_array_equal(abc, before)


@pytest.fixture
def mixed():
    return np.array([["text", "?"], [None, 1.5]], dtype=object)


class TestReplaceMissingValues:
    @pytest.mark.parametrize("markers", [None, []])
    def test_no_markers_return_the_input_itself(self, markers):
        X = np.array([[1, 2]])
        assert ex.NumpyReplaceMissingValues(markers).fit(X).transform(X) is X
        assert X.dtype == np.int64

    @pytest.mark.parametrize(
        "markers, second_row",
        [(["?", np.nan], [np.nan, 1.5]), (["?"], [None, 1.5])],
        ids=["with NaN nulls match", "without NaN None stays"],
    )
    def test_markers_replaced_by_nan(self, mixed, markers, second_row):
        before = mixed.copy()
        out = ex.NumpyReplaceMissingValues(markers).fit(mixed).transform(mixed)
        assert out is not mixed and out.dtype == object
        assert same_values(out, np.array([["text", np.nan], second_row], dtype=object))
        assert same_values(mixed, before)

    def test_no_match_still_gives_a_new_object_array(self):
        X = np.array([[1.0, 2.0], [3.0, 4.0]])
        out = ex.NumpyReplaceMissingValues(["?"]).transform(X)
        assert out.dtype == object and out is not X
        assert same_values(out, X.astype(object))

    def test_per_column_markers_apply_to_their_own_column(self):
        X = np.array([["a", "a"], ["b", "b"]], dtype=object)
        step = ex.NumpyReplaceMissingValues([["a"], ["b"]], filling_values="MISSING")
        assert step.transform(X).tolist() == [["MISSING", "a"], ["b", "MISSING"]]
        with pytest.raises(IndexError):
            step.transform(np.array([["a", "a", "a"]], dtype=object))

    def test_parameters_read_at_each_call(self, mixed):
        step = ex.NumpyReplaceMissingValues(["?"]).fit(mixed)
        step.set_params(filling_values=-1, missing_values=["text"])
        assert step.transform(mixed)[0].tolist() == [-1, "?"]


class TestReplaceUnknownValues:
    def test_unfitted_step_returns_the_input_itself(self, mixed):
        assert ex.NumpyReplaceUnknownValues().transform(mixed) is mixed

    def test_unseen_label_replaced(self):
        step = ex.NumpyReplaceUnknownValues().fit(np.array([["a"], ["b"], ["a"]], dtype=object))
        assert step.known_values_list == [["a", "b"]]
        assert same_values(step.transform(np.array([["b"], ["c"]], dtype=object)), np.array([["b"], [np.nan]], dtype=object))

    def test_default_markers_are_never_known(self):
        train = np.array([["a", "?"], ["?", ""], ["", None], ["-", np.nan], [None, "-"], [np.nan, "?"]], dtype=object)
        step = ex.NumpyReplaceUnknownValues(filling_values="UNK").fit(train)
        assert step.known_values_list == [["a"], []]  # an all-missing column knows nothing
        out = step.transform(train)
        assert out[:, 0].tolist() == ["a"] + ["UNK"] * 5
        assert out[:, 1].tolist() == ["UNK"] * 6

    def test_own_markers_replace_the_default_ones(self):
        step = ex.NumpyReplaceUnknownValues(missing_values_reference_list=["x"]).fit(np.array([["?"], ["x"]], dtype=object))
        assert step.known_values_list == [["?"]]

    def test_single_row_training(self):
        step = ex.NumpyReplaceUnknownValues().fit(np.array([["new york", 3, "?"]], dtype=object))
        assert step.known_values_list == [["newyork"], [3], []]

    @pytest.mark.parametrize(
        "column, stored",
        [
            (["new york", "paris", "new  york ", "paris"], ["newyork", "paris"]),
            ([1, "a", 2, "b c", 2.5, "?"], ["1", "2", "2.5", "a", "bc"]),
            ([1, "1.5", 2, "?", "x"], ["1", "1.5", "2", "x"]),
            ([3, 1, 3, None], [1, 3]),
        ],
        ids=["text with blanks", "mixed numbers and texts", "mixed with float strings", "numbers"],
    )
    def test_refit_data_keeps_every_training_label(self, column, stored):
        # Labels are stored without whitespace, and a column mixing numbers and texts stores their text
        # forms; each training value is still known in the form it comes in.
        train = np.array(column, dtype=object).reshape(-1, 1)
        step = ex.NumpyReplaceUnknownValues(filling_values="UNK").fit(train)
        assert sorted(set(step.known_values_list[0])) == stored
        out = step.transform(train)
        markers = ex.global_missing_values_reference_list
        expected = ["UNK" if v is None or v in markers[:3] else v for v in column]
        assert out[:, 0].tolist() == expected and train[:, 0].tolist() == column

    def test_a_label_is_known_by_its_stored_form(self):
        step = ex.NumpyReplaceUnknownValues([["newyork"], ["7"]], filling_values="UNK")
        X = np.array([["new york", 7, 1], ["new\tyork", "7.0", "1"], ["newyork", " 7", 2]], dtype=object)
        out = step.fit(X[:, :2]).transform(X[:, :2])
        # the text form of 7 is "7", and " 7" without whitespace; "7.0" is another label
        assert out.tolist() == [["new york", 7], ["new\tyork", "UNK"], ["newyork", " 7"]]
        # a number column's labels are numbers: the text "1" is not the number 1
        assert ex.NumpyReplaceUnknownValues([[1, 2]], filling_values="UNK").transform(X[:, 2:]).tolist() == [[1], ["UNK"], [2]]

    def test_a_refit_learns_its_own_list_again_in_place(self):
        step = ex.NumpyReplaceUnknownValues().fit(np.array([["a"], ["b"]], dtype=object))
        learned = step.known_values_list
        step.fit(np.array([["c", "d"]], dtype=object))
        assert step.known_values_list is learned and learned == [["c"], ["d"]] and step.n_features_in_ == 2
        out = step.transform(np.array([["c", "x"]], dtype=object))
        assert out[0, 0] == "c" and out[0, 1] is np.nan

    def test_a_callers_filled_list_is_never_relearned(self):
        known = [["a"]]
        step = ex.NumpyReplaceUnknownValues(known).fit(np.array([["z"]], dtype=object))
        step.fit(np.array([["y"]], dtype=object))
        assert known == [["a"]] and step.known_values_list is known

    def test_clone_of_a_fitted_step_starts_empty_and_the_original_keeps_its_list(self):
        step = ex.NumpyReplaceUnknownValues().fit(np.array([["a"], ["b"]], dtype=object))
        fresh = clone(step)
        assert fresh.known_values_list == [] and step.known_values_list == [["a", "b"]]
        fresh.fit(np.array([["c"]], dtype=object))
        assert fresh.known_values_list == [["c"]] and step.known_values_list == [["a", "b"]]
        # A caller's list is a parameter: a clone copies it as scikit-learn copies parameters.
        assert clone(ex.NumpyReplaceUnknownValues([["k"]])).known_values_list == [["k"]]

    def test_refit_of_the_learning_step_reaches_the_steps_sharing_its_list(self):
        known = []
        first, second = ex.NumpyReplaceUnknownValues(known), ex.NumpyReplaceUnknownValues(known)
        first.fit(np.array([["a"]], dtype=object))
        second.fit(np.array([["z"]], dtype=object))
        first.fit(np.array([["b"]], dtype=object))
        assert known == [["b"]] and second.known_values_list is known

    def test_callers_empty_list_is_filled_in_place_and_shared(self):
        known = []
        first = ex.NumpyReplaceUnknownValues(known)
        second = ex.NumpyReplaceUnknownValues(known)
        first.fit(np.array([["a"]], dtype=object))
        second.fit(np.array([["z"]], dtype=object))
        assert known == [["a"]] and second.known_values_list is known

    @pytest.mark.parametrize(
        "given",
        [(["a"],), np.array(["a"], dtype=object), [["a"]]],
        ids=["tuple", "array", "filled list"],
    )
    def test_other_objects_are_used_as_given(self, given):
        step = ex.NumpyReplaceUnknownValues(given).fit(np.array([["b"]], dtype=object))
        assert step.known_values_list is given
        out = step.transform(np.array([["a"], ["b"]], dtype=object))
        assert out[0, 0] == "a" and np.isnan(out[1, 0])

    def test_learning_calls_the_category_finder(self, monkeypatch):
        calls = []

        def fake(X, cat_indices, missing_values_list, categories_list2=None):
            calls.append((list(cat_indices), missing_values_list))
            categories_list2.append(["seen"])
            return categories_list2

        monkeypatch.setattr(columnkit, "numpy_get_categories", fake)
        step = ex.NumpyReplaceUnknownValues().fit(np.array([["a", "b"]], dtype=object))
        assert calls == [([0, 1], ex.global_missing_values_reference_list)]
        assert step.known_values_list == [["seen"]]

    def test_trace_lines(self, debug_on, capsys):
        X = np.array([["a", 1], ["b", 2], ["c", 3]], dtype=object)
        ex.NumpyReplaceUnknownValues().fit(X).transform(X)
        ex.NumpyReplaceMissingValues(["?"]).transform(X)
        assert capsys.readouterr().out.split("\n") == [
            "NumpyReplaceUnknownValues: Starting transform(3x2)",
            "NumpyReplaceUnknownValues: Ending transform(3x2)",
            "",
            "NumpyReplaceMissingValues: Starting transform(3x2)",
            "NumpyReplaceMissingValues: Ending transform(3x2)",
            "",
        ]


    def test_unseen_texts_cost_memory_after_their_own_size(self):
        # 50,000 short unseen labels and one of 20,000 characters: held side by side as texts of one
        # fixed width they would take 50,001 x 20,000 x 4 bytes, about 4 GB.
        step = ex.NumpyReplaceUnknownValues(filling_values="UNK").fit(np.array([["a b"], ["c"]], dtype=object))
        unseen = np.array([f"new label {k}" for k in range(50_000)] + ["long " * 4_000, "a b", "ab"], dtype=object)
        X = unseen.reshape(-1, 1)
        read = X.nbytes + sum(sys.getsizeof(v) for v in unseen.tolist())
        tracemalloc.start()
        try:
            out = step.transform(X)
            peak = tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()
        assert out[:, 0].tolist() == ["UNK"] * 50_001 + ["a b", "ab"]
        assert peak < 4 * read, (peak, read)

    @settings(max_examples=300, deadline=None)
    @given(train=st.lists(training_entries, min_size=1, max_size=12),
           rows=st.lists(unknown_values_entries, min_size=1, max_size=25), per_column=st.booleans())
    def test_answers_match_the_fixed_width_way(self, train, rows, per_column):
        # Labels learned from a training column, or the training values given as the list; the new
        # rows mix them with unseen values, numbers, gaps and texts of every form.
        column = np.empty(len(train), dtype=object)
        column[:] = train
        if per_column:
            step = ex.NumpyReplaceUnknownValues(filling_values="UNK").fit(column.reshape(-1, 1))
        else:
            step = ex.NumpyReplaceUnknownValues(list(dict.fromkeys(v for v in train if v == v)) or ["?"],
                                                filling_values="UNK")
        X = np.empty((len(rows), 1), dtype=object)
        X[:, 0] = rows
        expected = replace_unknown_the_fixed_width_way(X, step.known_values_list, "UNK")
        assert same_values(step.transform(X), expected)


class TestCompressStrings:
    @pytest.fixture
    def texts(self):
        return np.array([["new  york", 2.5, "ab 1", 7], ["?", "paris", " lead", 8], ["x\ty\n", "?", "?", 9]], dtype=object)

    def test_string_mode_removes_whitespace_in_char_str_columns(self, texts):
        before = texts.copy()
        step = ex.CompressStrings("string", ["char_str", "char_str", "float_str", "char_str", "extra"], [["?"]] * 5)
        out = step.fit(texts).transform(texts)
        assert out.dtype == object
        assert out[:, 0].tolist() == ["newyork", "?", "xy"]  # marker kept
        assert out[:, 1].tolist() == ["2.5", "paris", "?"]  # 2.5 is not alphanumeric: its text form
        assert out[:, 2].tolist() == ["ab 1", " lead", "?"]  # other tags pass unchanged
        assert out[:, 3].tolist() == [7, 8, 9]  # alphanumeric text forms keep their values
        assert same_values(texts, before)

    @pytest.mark.parametrize("compress_type", ["hash", None, 0])
    def test_any_other_type_hashes_and_marks_missing_as_nan(self, texts, compress_type):
        step = ex.CompressStrings(compress_type, ["char_str", "int_str", "int_str", "int_str"], [["?"]] * 4)
        out = step.transform(texts)
        assert out[0, 0] == md5_int("new  york") and out[2, 0] == md5_int("x\ty\n")
        assert np.isnan(out[1, 0])
        assert out[:, 1].tolist() == [2.5, "paris", "?"]

    def test_hashing_fixed_width_text_keeps_the_whole_values(self):
        X = np.array([["a b", "c"], ["?", "e"]])
        out = ex.CompressStrings("hash", ["char_str", "int_str"], [["?"], []]).transform(X)
        assert out.dtype == object
        assert out[0, 0] == md5_int("a b") and np.isnan(out[1, 0])
        assert out[:, 1].tolist() == ["c", "e"]
        assert X.dtype.kind == "U" and X[0, 0] == "a b"

    def test_string_mode_on_fixed_width_text_keeps_its_dtype(self):
        X = np.array([["a b", "c d"]])
        out = ex.CompressStrings("string", ["char_str", "int_str"], [[], []]).transform(X)
        assert out.dtype == X.dtype and out.tolist() == [["ab", "c d"]]

    def test_char_str_on_numbers_is_unchanged(self):
        X = np.array([[1.5, 2.0]])
        out = ex.CompressStrings("hash", ["char_str", "char_str"], [[], []]).transform(X)
        assert out is not X and out.tolist() == X.tolist() and out.dtype == X.dtype

    @pytest.mark.parametrize(
        "dtypes_list, misslist_list, message",
        [
            ([], [], "dtypes_list has 0 tags for 2 columns"),
            (["int_str"], [[], []], "dtypes_list has 1 tags for 2 columns"),
            (["int_str", "int_str"], [[]], "misslist_list has 1 missing-value lists for 2 columns"),
        ],
        ids=["defaults", "short tags", "short missing lists"],
    )
    def test_short_lists_are_refused_with_both_counts(self, dtypes_list, misslist_list, message):
        step = ex.CompressStrings(dtypes_list=dtypes_list, misslist_list=misslist_list)
        with pytest.raises(ValueError, match="CompressStrings: " + message):
            step.transform(np.array([["a b", "c"], ["d", "e"]], dtype=object))
        Z = np.zeros((2, 2))
        assert step.set_params(activate_flag=False).transform(Z) is Z  # switched off, nothing is read

    def test_missing_list_without_membership(self):
        X = np.array([["a b"]], dtype=object)
        with pytest.raises(TypeError):
            ex.CompressStrings("string", ["char_str"], [5]).transform(X)


class TestFloatStr2Float:
    def test_conversion_markers_and_failures(self, capsys):
        X = np.array(
            [["?", " 2.5 "], ["", "1e3"], ["-", "nan"], [np.nan, "-inf"], ["abc", "7"]],
            dtype=object,
        )
        before = X.copy()
        out = ex.FloatStr2Float(["float_str", "float_str"]).fit(X).transform(X)
        assert out.dtype == object and out.shape == X.shape
        assert all(type(v) is float for v in out.ravel())
        assert np.isnan(out[:, 0].astype(float)).all()
        np.testing.assert_array_equal(out[:, 1].astype(float), [2.5, 1000.0, np.nan, -np.inf, 7.0])
        # only the text that is no number speaks
        assert capsys.readouterr().out == "could not convert string to float: 'abc'\nSetting value abc to NaN\n"
        assert same_values(X, before)

    def test_own_markers_replace_the_default_ones(self, capsys):
        X = np.array([["?"], ["n/a"]], dtype=object)
        out = ex.FloatStr2Float(["float_str"], ["n/a"]).transform(X)
        assert np.isnan(out.astype(float)).all()
        assert capsys.readouterr().out == "could not convert string to float: '?'\nSetting value ? to NaN\n"

    def test_none_becomes_nan(self):
        # A null entry is a missing number, not a reason to stop the whole conversion.
        out = ex.FloatStr2Float(["float_str"]).transform(np.array([[None], ["1"]], dtype=object))
        assert np.isnan(out[0, 0]) and out[1, 0] == 1.0

    def test_untagged_columns_are_copied_as_objects(self):
        X = np.array([[1, 2], [3, 4]])
        out = ex.FloatStr2Float(["int_str", "char_str"]).transform(X)
        assert out.dtype == object and out is not X and out.tolist() == [[1, 2], [3, 4]]

    @pytest.mark.parametrize("dtypes_list", [[], ["float_str"], ("float_str", "char_str")], ids=["none", "one", "two"])
    def test_fewer_tags_than_columns_refuse_rather_than_drop_data(self, dtypes_list):
        X = np.array([["1", "a", "b"], ["2", "c", "d"]], dtype=object)
        with pytest.raises(ValueError, match=f"has {len(dtypes_list)} tags for 3 columns"):
            ex.FloatStr2Float(dtypes_list).transform(X)

    @pytest.mark.parametrize("fourth", ["float_str", "char_str"])
    def test_more_tags_than_columns(self, fourth):
        X = np.array([["1", "2", "3"]], dtype=object)
        with pytest.raises(IndexError):
            ex.FloatStr2Float(["float_str", "int_str", "float_str", fourth]).transform(X)
        assert X.tolist() == [["1", "2", "3"]]

    def test_sparse_input_is_refused_clearly(self):
        with pytest.raises(TypeError, match="dense numpy array"):
            ex.FloatStr2Float(["float_str"]).transform(sp.csr_matrix(np.eye(2)))
        S = sp.csr_matrix(np.eye(2))
        assert ex.FloatStr2Float(["float_str"], activate_flag=False).transform(S) is S


class TestTypeConverters:
    def test_float64_to_float32(self):
        X = np.array([[1.1, np.nan], [3.0, -2.5]])
        out = ex.float32_transform().fit(X).transform(X)
        assert out.dtype == np.float32 and out.shape == X.shape and X.dtype == np.float64
        np.testing.assert_array_equal(out, X.astype(np.float32))

    def test_boolean_to_float64(self):
        X = np.array([[True, False], [False, True]])
        out = ex.boolean2float().fit(X).transform(X)
        assert out.dtype == np.float64 and out.tolist() == [[1.0, 0.0], [0.0, 1.0]]
        assert X.dtype == bool

    @pytest.mark.parametrize(
        "X",
        [
            np.ones((2, 2), dtype=np.float32),
            np.ones((2, 2), dtype=np.float16),
            np.ones((2, 2), dtype=np.int64),
            np.ones((2, 2), dtype=bool),
            np.array([[1.0, 2.0]], dtype=object),
        ],
        ids=["float32", "float16", "int64", "bool", "object floats"],
    )
    def test_float32_passes_other_dtypes_through(self, X):
        assert ex.float32_transform().transform(X) is X

    @pytest.mark.parametrize(
        "X",
        [np.array([[True, False]], dtype=object), np.array([[0, 1]]), np.array([[0.0, 1.0]])],
        ids=["object booleans", "int", "float"],
    )
    def test_boolean2float_passes_other_dtypes_through(self, X):
        assert ex.boolean2float().transform(X) is X

    @pytest.mark.parametrize("cls", [ex.float32_transform, ex.boolean2float])
    @pytest.mark.parametrize("flag", [0, None, ""])
    def test_falsy_switch_is_off(self, cls, flag):
        X = np.array([[True, False]]) if cls is ex.boolean2float else np.array([[1.0, 2.0]])
        assert cls(flag).transform(X) is X

    def test_sparse_float64_converts_through_its_own_astype(self):
        S = sp.csr_matrix(np.eye(3))
        out = ex.float32_transform().transform(S)
        assert sp.issparse(out) and out.dtype == np.float32 and S.dtype == np.float64

    @pytest.mark.parametrize("cls", [ex.float32_transform, ex.boolean2float])
    def test_frame_with_switch_on_is_refused_as_the_other_steps_refuse_it(self, cls):
        with pytest.raises(TypeError, match=rf"^{cls.__name__}: takes a numpy array, got DataFrame; "):
            cls().transform(pd.DataFrame({"a": [1.0], "b": [2.0]}))
