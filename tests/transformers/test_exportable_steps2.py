"""The scaler, imputer and encoder steps, the all-missing column test and the pass-through step."""
import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
import scipy.sparse as sp
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import LinearRegression
from sklearn.model_selection import GridSearchCV
from sklearn.pipeline import Pipeline
from sklearn.preprocessing import StandardScaler

from quorvel_libs.transformers import exportable as ex
from readonly import SOURCES, arrays, check_both

NAN = np.nan

pytestmark = pytest.mark.filterwarnings("ignore:Skipping features without any observed values")


def _obj(*values):
    column = np.empty(len(values), dtype=object)
    column[:] = list(values)
    return column


class TestIsAllMissing:
    @pytest.mark.parametrize(
        "x, bad_vals, expected",
        [
            (np.array([NAN, NAN]), NAN, True),
            (np.array([NAN, 1.0]), NAN, False),
            (np.array([NAN, -1.0, NAN]), [NAN, -1], True),
            (np.array([NAN, -1.0, -1.0]), (-1, NAN), True),
            (np.array([NAN, -1.0]), [-1], False),
            (np.array([-1.0, -1.0]), np.array([-1.0, NAN]), True),
            (np.array([0, 0]), 0, True),
            (np.array([0, 0]), [0], True),
            (np.array([0, 1]), 0, False),
            (np.array([1.0, 1.0]), [True], True),  # markers match by value: 1.0 == True
            (np.array([-1, -1, -1], dtype=np.int32), [-1.0], True),
            (np.array([1.0]), [], False),
            (np.array([1.0]), "", False),
            (np.array([]), [], True),
            (np.array([]), NAN, True),
            (np.array([]), [-1], True),
            (_obj(-1, NAN, -1.0), [NAN, -1], True),
            (_obj(1.0, NAN), [NAN], False),
        ],
    )
    def test_answers(self, x, bad_vals, expected):
        result = ex.is_all_missing(x, bad_vals)
        assert isinstance(result, np.bool_)
        assert result == expected

    @pytest.mark.parametrize(
        "x, expected",
        [(_obj(None, NAN, None), True), (_obj(None, "a"), False), (_obj("a", "b"), False)],
        ids=["nulls", "null and text", "texts"],
    )
    def test_object_columns_with_nan_marker_take_every_null_and_no_text(self, x, expected):
        # None counts as missing, as it does for the imputer (which reads it as NaN); a text is simply
        # not a missing value.
        assert ex.is_all_missing(x, [NAN]) == expected

    @pytest.mark.parametrize(
        "bad_vals, error",
        [([NAN, NAN], AssertionError), ([-1, NAN, float("nan")], AssertionError), ("?", TypeError),
         (["?"], TypeError), ([NAN, "?"], TypeError), (None, TypeError)],
    )
    def test_refused_markers(self, bad_vals, error):
        with pytest.raises(error):
            ex.is_all_missing(np.array([NAN, 1.0]), bad_vals)

    def test_long_column(self):
        x = np.full(200_000, NAN)
        assert ex.is_all_missing(x, NAN)
        x[-1] = 3.0
        assert not ex.is_all_missing(x, NAN)
        assert ex.is_all_missing(x, [NAN, 3.0])


@pytest.fixture
def X32():
    return np.array([[1.0, 10.0], [2.0, 30.0], [6.0, 20.0]])


class TestOptStandardScaler:
    @pytest.mark.parametrize("settings", [(True, True, True), (True, False, True), (True, True, False)])
    def test_scales_as_the_scaler_with_the_given_settings(self, X32, settings):
        step = ex.OptStandardScaler(True, *settings)
        assert step.fit(X32) is step
        copy, with_mean, with_std = settings
        reference = StandardScaler(with_mean=with_mean, with_std=with_std).fit(X32)
        new = np.array([[2.0, 0.0], [-4.0, 50.0]])
        np.testing.assert_allclose(step.transform(new), reference.transform(new))

    def test_copy_setting_decides_whether_the_input_is_scaled_in_place(self, X32):
        kept = X32.copy()
        out = ex.OptStandardScaler(num_scaler_copy=True).fit(X32).transform(X32)
        np.testing.assert_array_equal(X32, kept)
        out_in_place = ex.OptStandardScaler(num_scaler_copy=False).fit(X32).transform(X32)
        assert np.shares_memory(out_in_place, X32)
        np.testing.assert_allclose(X32, out)

    @pytest.mark.parametrize("source", SOURCES)
    def test_a_read_only_array_is_scaled_in_a_copy(self, X32, source):
        step = ex.OptStandardScaler(num_scaler_copy=False).fit(X32.copy())
        writable, read_only = arrays(pd.DataFrame(X32).to_numpy(), source)
        check_both(step.transform, writable, read_only, returns_input=True, written=None)

    @pytest.mark.parametrize("flag", ["yes", 2, [0]])
    def test_any_truthy_switch_scales_and_is_kept_as_given(self, X32, flag):
        step = ex.OptStandardScaler(flag).fit(X32)
        assert step.use_scaler_flag is flag
        np.testing.assert_allclose(step.transform(X32).mean(axis=0), 0.0, atol=1e-12)

    def test_switched_off_records_the_feature_count(self, X32):
        step = ex.OptStandardScaler(False)
        assert step.fit(X32) is step and step.n_features_in_ == 2
        assert step.transform(X32) is X32
        with pytest.raises(ValueError, match="X has 3 features"):
            step.transform(np.zeros((2, 3)))

    def test_switched_on_after_construction_builds_its_scaler_at_fit(self, X32):
        step = ex.OptStandardScaler(False, num_scaler_with_std=False).set_params(use_scaler_flag=True)
        assert step.fit(X32) is step
        np.testing.assert_allclose(step.transform(X32), X32 - X32.mean(axis=0))

    def test_unfitted_scaler_refuses_to_transform(self, X32):
        with pytest.raises(NotFittedError):
            ex.OptStandardScaler().transform(X32)

    def test_fit_prints_no_lines_and_transform_traces_the_result(self, switches, capsys, X32):
        switches(debug=True)
        step = ex.OptStandardScaler().fit(X32)
        assert capsys.readouterr().out == ""
        step.transform(X32[:, :2])
        assert capsys.readouterr().out == (
            "OptStandardScaler: Starting transform(3x2)\nOptStandardScaler: Ending transform(3x2)\n"
        )


@pytest.fixture
def cats():
    return np.array([["a", "x"], ["?", "x"], ["b", "y"], ["a", "?"]], dtype=object)


class TestCatImputer:
    def test_fills_the_marker_with_the_strategy(self, cats):
        step = ex.CatImputer("most_frequent", "?")
        assert step.fit(cats) is step
        out = step.transform(np.array([["?", "?"], ["b", "y"]], dtype=object))
        assert out.tolist() == [["a", "x"], ["b", "y"]]

    def test_constant_keeps_an_entirely_missing_column(self):
        X = np.array([["a", NAN], [NAN, NAN]], dtype=object)
        out = ex.CatImputer("constant", NAN).fit(X).transform(X)
        assert out.tolist() == [["a", "missing_value"], ["missing_value", "missing_value"]]

    def test_switched_off_leaves_the_imputer_alone(self, switches, capsys, cats):
        step = ex.CatImputer("most_frequent", "?", activate_flag=None)
        switches(debug=True)
        assert step.fit(cats) is step and step.n_features_in_ == 2
        assert capsys.readouterr().out == "CatImputer: Starting fit(4x2)\nCatImputer: Ending fit(4x2)\n"
        assert not hasattr(step.imputer, "statistics_")
        assert step.transform(cats) is cats
        step.activate_flag = True
        with pytest.raises(NotFittedError):
            step.transform(cats)

    def test_switched_off_after_fitting_keeps_what_was_learned(self, cats):
        step = ex.CatImputer("most_frequent", "?").fit(cats)
        step.activate_flag = False
        step.fit(np.array([["z", "z"]], dtype=object))
        step.activate_flag = True
        assert step.transform(np.array([["?", "?"]], dtype=object)).tolist() == [["a", "x"]]


class TestCatEncoder:
    def test_ordinal_codes_and_the_categories_found(self, cats):
        step = ex.CatEncoder("ordinal", "auto", np.float32, "error")
        assert step.fit(cats) is step
        assert step.categories_found is step.encoder.categories_
        assert [c.tolist() for c in step.categories_found] == [["?", "a", "b"], ["?", "x", "y"]]
        out = step.transform(cats)
        assert out.dtype == np.float32
        assert out.tolist() == [[1, 1], [0, 1], [2, 2], [1, 0]]

    def test_onehot_is_sparse_and_traced_by_its_shape(self, switches, capsys, cats):
        step = ex.CatEncoder("onehot", "auto", np.float64, "ignore").fit(cats)
        switches(debug=True)
        out = step.transform(cats[:2])
        assert sp.issparse(out) and out.shape == (2, 6)
        assert capsys.readouterr().out == "CatEncoder: Starting transform(2x2)\nCatEncoder: Ending transform(2x6)\n"

    def test_onehot_dense_and_unknown_categories(self, cats):
        new = np.array([["b", "w"]], dtype=object)
        ignoring = ex.CatEncoder("onehot-dense", [["a", "b"], ["x", "y"]], np.float64, "ignore").fit(cats[[0, 2]])
        out = ignoring.transform(new)
        assert isinstance(out, np.ndarray) and out.tolist() == [[0, 1, 0, 0]]
        refusing = ex.CatEncoder("onehot-dense", "auto", np.float64, "error").fit(cats)
        with pytest.raises(ValueError, match="unknown categor"):
            refusing.transform(new)

    def test_switched_off_fit_keeps_earlier_categories(self, cats):
        off = ex.CatEncoder("ordinal", "auto", np.float64, "error", activate_flag=False).fit(cats)
        assert off.n_features_in_ == 2 and not hasattr(off, "categories_found")
        assert not hasattr(off.encoder, "categories_")
        assert off.transform(cats) is cats

        step = ex.CatEncoder("ordinal", "auto", np.float64, "error").fit(cats)
        found = step.categories_found
        step.activate_flag = False
        step.fit(np.array([["q", "r"]], dtype=object))
        assert step.categories_found is found

    def test_unfitted_encoder_refuses_to_transform(self, cats):
        with pytest.raises(NotFittedError):
            ex.CatEncoder("ordinal", "auto", np.float64, "error").transform(cats)


class TestNumImputer:
    @pytest.mark.parametrize(
        "X, strategy, bad_columns, expected",
        [
            (
                np.array([[1.0, NAN, 3.0, NAN, 5.0], [NAN, NAN, 4.0, NAN, 7.0], [2.0, NAN, NAN, NAN, 9.0]]),
                "mean", [1, 3],
                [[1.0, 0, 3.0, 0, 5.0], [1.5, 0, 4.0, 0, 7.0], [2.0, 0, 3.5, 0, 9.0]],
            ),
            (
                np.array([[1.0, 2.0, NAN, NAN], [3.0, NAN, NAN, NAN], [5.0, 4.0, NAN, NAN]]),
                "median", [2, 3],
                [[1.0, 2.0, 0, 0], [3.0, 3.0, 0, 0], [5.0, 4.0, 0, 0]],
            ),
            (
                np.array([[NAN, NAN, 1.0], [NAN, 2.0, NAN], [NAN, 2.0, 3.0]]),
                "most_frequent", [0],
                [[0, 2.0, 1.0], [0, 2.0, 1.0], [0, 2.0, 3.0]],
            ),
            (np.array([[1.0, NAN], [NAN, 2.0]]), "mean", [], [[1.0, 2.0], [1.0, 2.0]]),
        ],
        ids=["apart", "adjacent at the end", "first", "none"],
    )
    def test_entirely_missing_columns_come_back_as_zeros_in_place(self, X, strategy, bad_columns, expected):
        step = ex.NumImputer(strategy, NAN)
        kept = X.copy()
        assert step.fit(X) is step
        assert step.bad_columns == bad_columns
        out = step.transform(X)
        assert out.dtype == np.float64
        np.testing.assert_array_equal(out, expected)
        np.testing.assert_array_equal(X, kept)  # a float64 input is filled in a copy

    def test_zero_column_whatever_it_holds_later_and_input_unchanged(self):
        train = np.array([[-1, 4, -1], [2, -1, -1], [4, 8, -1]])
        step = ex.NumImputer("mean", -1).fit(train)
        assert step.bad_columns == [2]
        new = np.array([[-1, -1, 7], [3, 5, 9]])
        kept = new.copy()
        np.testing.assert_array_equal(step.transform(new), [[3.0, 6.0, 0.0], [3.0, 5.0, 0.0]])
        np.testing.assert_array_equal(new, kept)

    def test_constant_keeps_every_column_filled(self):
        X = np.array([[1.0, NAN], [NAN, NAN]])
        step = ex.NumImputer("constant", NAN).fit(X)
        assert not hasattr(step, "bad_columns")
        np.testing.assert_array_equal(step.transform(X), [[1.0, 0.0], [0.0, 0.0]])

    def test_null_objects_count_as_missing(self):
        X = np.array([[1.0, None], [NAN, None], [3.0, None]], dtype=object)
        step = ex.NumImputer("mean", NAN).fit(X)
        assert step.bad_columns == [1]
        np.testing.assert_array_equal(step.transform(X), [[1.0, 0.0], [2.0, 0.0], [3.0, 0.0]])

    @pytest.mark.parametrize(
        "strategy, expected",
        [
            ("mean", [[1.0, 0.0, 2.0], [3.0, 0.0, 2.0], [2.0, 0.0, 2.0]]),
            ("median", [[1.0, 0.0, 2.0], [3.0, 0.0, 2.0], [2.0, 0.0, 2.0]]),
            ("most_frequent", [[1.0, 0.0, 2.0], [3.0, 0.0, 2.0], [1.0, 0.0, 2.0]]),
            ("constant", [[1.0, 0.0, 2.0], [3.0, 0.0, 0.0], [0.0, 0.0, 2.0]]),
        ],
    )
    def test_object_input_is_imputed_as_floats_by_fit_and_transform_alike(self, strategy, expected):
        # A column of None and NaN only is entirely missing for every strategy, and "constant" fills numbers.
        X = np.array([[1.0, None, 2], [3, NAN, None], [None, None, 2.0]], dtype=object)
        step = ex.NumImputer(strategy, NAN).fit(X)
        out = step.transform(X)
        assert out.dtype == np.float64 and out.tolist() == expected
        assert ex.OptStandardScaler().fit(out).transform(out).shape == (3, 3)

    def test_shape_check_holds_without_assertions(self):
        code = (
            "import numpy as np\n"
            "from quorvel_libs.transformers import exportable as ex\n"
            "X = np.array([[1.0, np.nan], [3.0, np.nan]])\n"
            "step = ex.NumImputer('mean', np.nan)\n"
            "step.imputer.fit(X)\n"
            "try:\n"
            "    step.transform(X)\n"
            "except AssertionError as e:\n"
            "    print('refused', e)\n"
        )
        done = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True,
                              env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})
        assert done.stdout.startswith("refused NumImputer: the result has shape (2, 1), the input (2, 2)"), done.stderr

    def test_switched_off(self):
        X = np.array([[1.0, NAN], [2.0, NAN]])
        step = ex.NumImputer("mean", NAN, activate_flag=0)
        assert step.fit(X) is step and step.n_features_in_ == 2
        assert not hasattr(step, "bad_columns") and not hasattr(step.imputer, "statistics_")
        assert step.transform(X) is X
        step.activate_flag = True
        with pytest.raises(NotFittedError):
            step.transform(X)

    def test_refit_switched_off_keeps_the_recorded_columns(self):
        step = ex.NumImputer("mean", NAN).fit(np.array([[1.0, NAN], [2.0, NAN]]))
        step.activate_flag = False
        step.fit(np.array([[NAN, 1.0], [NAN, 2.0]]))
        assert step.bad_columns == [1]

    def test_without_recorded_columns_the_imputer_output_stands(self):
        X = np.array([[1.0, NAN], [3.0, NAN]])
        step = ex.NumImputer("mean", NAN)
        step.imputer.fit(X)  # fitted behind the step's back: no columns recorded
        with pytest.raises(AssertionError):
            step.transform(X)
        step.imputer.fit(np.array([[1.0, 2.0], [3.0, NAN]]))
        np.testing.assert_array_equal(step.transform(X), [[1.0, 2.0], [3.0, 2.0]])

    def test_refused_markers_fail_the_fit_and_keep_the_recorded_columns(self):
        step = ex.NumImputer("mean", NAN).fit(np.array([[1.0, NAN]]))
        step.missing_values = [NAN, NAN]
        with pytest.raises(AssertionError):
            step.fit(np.array([[NAN, 1.0]]))
        assert step.bad_columns == [1]

    def test_fit_and_transform_lines(self, switches, capsys):
        X = np.array([[1.0, NAN], [2.0, NAN], [3.0, NAN]])
        switches(debug=True)
        ex.NumImputer("mean", NAN).fit(X).transform(X)
        assert capsys.readouterr().out.split("\n") == [
            "NumImputer: Starting fit(3x2)", "NumImputer: Ending fit(3x2)",
            "NumImputer: Starting transform(3x2)", "NumImputer: Ending transform(3x2)", "",
        ]


class TestWrappedEstimatorFollowsTheParameters:
    @pytest.mark.parametrize(
        "step, attr, param, value, estimator_param",
        [
            (lambda: ex.OptStandardScaler(), "scaler", "num_scaler_with_mean", False, "with_mean"),
            (lambda: ex.CatImputer("most_frequent", "?"), "imputer", "strategy", "constant", "strategy"),
            (lambda: ex.CatEncoder("ordinal", "auto", np.float64, "error"), "encoder", "dtype", np.float32, "dtype"),
            (lambda: ex.NumImputer("mean", NAN), "imputer", "strategy", "median", "strategy"),
        ],
        ids=["scaler", "categorical imputer", "encoder", "numeric imputer"],
    )
    def test_set_params_reaches_the_estimator_at_the_next_fit(self, step, attr, param, value, estimator_param):
        X = np.array([[1.0, 2.0], [3.0, 4.0], [8.0, 6.0]], dtype=object)
        s = step()
        before = getattr(s, attr).get_params()[estimator_param]
        s.set_params(**{param: value})
        assert getattr(s, attr).get_params()[estimator_param] is before  # not before the fit
        for fitted in (s.fit(X), clone(s).fit(X)):
            assert getattr(fitted, attr).get_params()[estimator_param] == value

    @pytest.mark.parametrize(
        "step, new, X, expected",
        [
            (ex.NumImputer("mean", NAN), {"strategy": "median"}, [[1.0], [2.0], [9.0], [NAN]], [[1.0], [2.0], [9.0], [2.0]]),
            (
                ex.CatImputer("most_frequent", "?"), {"strategy": "constant"},
                np.array([["a"], ["b"], ["b"], ["?"]], dtype=object), [["a"], ["b"], ["b"], ["missing_value"]],
            ),
            (ex.OptStandardScaler(), {"num_scaler_with_std": False}, [[1.0], [3.0]], [[-1.0], [1.0]]),
            (ex.CatEncoder("ordinal", "auto", np.float64, "error"), {"encoding": "onehot-dense"},
             np.array([["a"], ["b"]], dtype=object), [[1.0, 0.0], [0.0, 1.0]]),
        ],
        ids=["numeric imputer", "categorical imputer", "scaler", "encoder"],
    )
    def test_a_clone_with_new_settings_computes_with_them(self, step, new, X, expected):
        X = np.asarray(X)
        assert clone(step).set_params(**new).fit(X).transform(X).tolist() == expected


    def test_grid_search_over_the_strategy_scores_each_point(self):
        # Skewed column with missing entries whose target follows the median, not the mean.
        rng = np.random.default_rng(0)
        x = rng.exponential(size=300) ** 3
        y = (x > np.median(x)).astype(float)
        X = x[:, None].copy()
        X[::4] = NAN
        y[::4] = 0.0
        pipe = Pipeline([("impute", ex.NumImputer("mean", NAN)), ("model", LinearRegression())])
        search = GridSearchCV(pipe, {"impute__strategy": ["mean", "median", "constant"]}, cv=3).fit(X, y)
        scores = search.cv_results_["mean_test_score"]
        assert len(set(np.round(scores, 12))) == 3


class TestAllPass:
    @pytest.mark.parametrize(
        "X", [np.arange(6).reshape(2, 3), pd.DataFrame({"a": [1, 2], "b": ["x", "y"]})], ids=["array", "frame"]
    )
    def test_hands_back_the_input_object(self, X):
        step = ex.AllPassPreprocessingTransformer()
        assert step.transform(X) is X
        assert step.fit(X, y=["anything"]) is step and step.n_features_in_ == X.shape[1]
        assert step.transform(X) is X
        assert vars(step) == {"n_features_in_": X.shape[1]}

    def test_takes_no_settings(self):
        with pytest.raises(TypeError):
            ex.AllPassPreprocessingTransformer(True)

    def test_return_trace_shows_the_array_twice(self, switches, capsys):
        X = np.array([[1, 2]])
        switches(debug_transform_return=True)
        ex.AllPassPreprocessingTransformer().transform(X)
        assert capsys.readouterr().out == f"AllPassPreprocessingTransformer.transform({X})->{X}\n"
