"""What the steps take: numpy arrays out of the wrapped estimators whatever scikit-learn's output
setting, and clear errors for inputs they cannot index by position."""
import numpy as np
import pandas as pd
import pytest
import scipy.sparse as sp
import sklearn
from sklearn.pipeline import Pipeline

from quorvel_libs.transformers import exportable as ex

NUM = np.array([[1.0, np.nan, 4.0], [np.nan, np.nan, 6.0], [3.0, np.nan, 5.0]])
CATS = np.array([["a", "x"], ["?", "y"], ["a", "?"]], dtype=object)


@pytest.fixture
def frame_output():
    with sklearn.config_context(transform_output="pandas"):
        yield


# An all-missing column is part of the fixtures: the imputer's warning about it is expected.
@pytest.mark.filterwarnings("ignore:Skipping features without any observed values")
class TestWrappedEstimatorsUnderFrameOutput:
    @pytest.mark.parametrize(
        "step, X",
        [
            (lambda: ex.NumImputer("mean", np.nan), NUM),              # an all-missing column put back
            (lambda: ex.NumImputer("mean", np.nan), NUM[:, [0, 2]]),    # none
            (lambda: ex.NumImputer("constant", np.nan), NUM),
            (lambda: ex.CatImputer("most_frequent", "?"), CATS),
            (lambda: ex.CatEncoder("onehot-dense", "auto", np.float64, "ignore"), CATS),
            (lambda: ex.CatEncoder("ordinal", "auto", np.float64, "error"), CATS),
            (lambda: ex.OptStandardScaler(), NUM[:, [0, 2]]),
        ],
        ids=["num-bad-column", "num", "num-constant", "cat-imputer", "onehot", "ordinal", "scaler"],
    )
    def test_numpy_arrays_as_without_the_setting(self, frame_output, step, X):
        out = step().fit(X).transform(X)
        with sklearn.config_context(transform_output="default"):
            expected = step().fit(X).transform(X)
        assert type(out) is np.ndarray
        np.testing.assert_array_equal(out, expected)

    def test_chain_of_numpy_steps_runs(self, frame_output):
        chain = Pipeline([
            ("impute", ex.NumImputer("mean", np.nan)),
            ("select", ex.NumpyColumnSelector(columns=[0, 2])),
            ("scale", ex.OptStandardScaler()),
        ])
        out = chain.fit_transform(NUM)
        assert type(out) is np.ndarray and out.shape == (3, 2)

    def test_the_setting_is_left_as_it_was(self, frame_output):
        ex.CatImputer("most_frequent", "?").fit(CATS).transform(CATS)
        assert sklearn.get_config()["transform_output"] == "pandas"


FRAME = pd.DataFrame({"a": [1.0, 2.0, np.nan], "b": [3.0, 4.0, 5.0]})
SPARSE = sp.csr_matrix(np.array([[1.0, 0.0], [0.0, 2.0], [3.0, 0.0]]))

# steps whose work indexes the columns of X by position; True: they also take sparse matrices
POSITIONAL = [
    ("ColumnSelector", lambda: ex.ColumnSelector([0]), True),
    ("NumpyColumnSelector", lambda: ex.NumpyColumnSelector([0]), True),
    ("NumpyApplyAlongAxis", lambda: ex.NumpyApplyAlongAxis(np.mean, 0, [0]), False),
    ("NumpyReplaceMissingValues", lambda: ex.NumpyReplaceMissingValues(["?"]), False),
    ("NumpyReplaceUnknownValues", lambda: ex.NumpyReplaceUnknownValues([[1.0], [3.0]]), False),
    ("NumpyPermuteArray", lambda: ex.NumpyPermuteArray([1, 0]), True),
    ("FloatStr2Float", lambda: ex.FloatStr2Float(["float_str"] * 2), False),
    ("NumImputer", lambda: ex.NumImputer("mean", np.nan), True),
]


class TestInputsTheStepsDoNotTake:
    @pytest.mark.parametrize("name, step, sparse_ok", POSITIONAL, ids=[p[0] for p in POSITIONAL])
    def test_frame_is_refused_naming_the_step_and_the_conversion(self, name, step, sparse_ok):
        with pytest.raises(TypeError, match=rf"^{name}: .*DataFrame.*frame\.to_numpy\(dtype=object\)"):
            step().fit(FRAME.to_numpy()).transform(FRAME)
        # converted as the message says, the frame goes through
        step().fit(FRAME.to_numpy(dtype=object)).transform(FRAME.to_numpy(dtype=object))

    @pytest.mark.parametrize("name, step, sparse_ok", POSITIONAL, ids=[p[0] for p in POSITIONAL])
    def test_sparse_matrix_is_taken_or_refused_clearly(self, name, step, sparse_ok):
        if sparse_ok:
            assert sp.issparse(step().fit(SPARSE).transform(SPARSE))
        else:
            with pytest.raises(TypeError, match=rf"^{name}: .*csr_matrix.*toarray\(\)"):
                step().transform(SPARSE)

    @pytest.mark.parametrize(
        "name, step, frame, dtype",
        [
            ("float32_transform", ex.float32_transform, FRAME, np.float32),
            ("boolean2float", ex.boolean2float, pd.DataFrame({"a": [True, False], "b": [False, False]}), np.float64),
        ],
        ids=["float32_transform", "boolean2float"],
    )
    def test_type_converters_refuse_a_frame_naming_the_conversion(self, name, step, frame, dtype):
        # The conversion named keeps the frame's dtype, which these steps convert by: as objects
        # they would hand it back unconverted.
        message = rf"^{name}: takes a numpy array, got DataFrame; convert a data frame first with frame\.to_numpy\(\)$"
        with pytest.raises(TypeError, match=message):
            step().fit(frame).transform(frame)
        assert step().fit(frame.to_numpy()).transform(frame.to_numpy()).dtype == dtype
        # switched off, a step hands back whatever it is given; a sparse matrix is converted too
        assert step(False).transform(frame) is frame
        sparse = sp.csr_matrix(frame.to_numpy())
        assert sp.issparse(step().transform(sparse)) and step().transform(sparse).dtype == dtype

    def test_unknown_values_step_refuses_to_learn_from_a_frame(self):
        step = ex.NumpyReplaceUnknownValues()
        with pytest.raises(TypeError, match="NumpyReplaceUnknownValues: .*to_numpy"):
            step.fit(FRAME)
        assert step.known_values_list == []

    @pytest.mark.parametrize(
        "X",
        [np.array([[1 + 2j, 3.0], [np.nan, 4.0]]), sp.csr_matrix(np.array([[1 + 2j, 0], [0, 4.0]]))],
        ids=["dense", "sparse"],
    )
    def test_numeric_imputer_refuses_complex_numbers(self, X):
        with pytest.raises(ValueError, match="NumImputer: Complex data not supported"):
            ex.NumImputer("mean", np.nan).fit(X)
        fitted = ex.NumImputer("mean", np.nan).fit(np.array([[1.0, 3.0], [2.0, 4.0]]))
        with pytest.raises(ValueError, match="[Cc]omplex"):  # the validation's own refusal
            fitted.transform(X)

    def test_numeric_imputer_refuses_complex_objects(self):
        with pytest.raises(TypeError):
            ex.NumImputer("mean", np.nan).fit(np.array([[1 + 2j], [3.0]], dtype=object))


NUMBER_STEPS = [
    ("NumImputer", lambda: ex.NumImputer("mean", np.nan)),
    ("OptStandardScaler", lambda: ex.OptStandardScaler()),
]


class TestTextInANumberColumn:
    @pytest.mark.parametrize("name, step", NUMBER_STEPS, ids=[s[0] for s in NUMBER_STEPS])
    @pytest.mark.parametrize("at", ["fit", "transform"])
    def test_the_error_names_the_step_and_the_column(self, name, step, at):
        numbers = np.array([[39.1, 181.0], [39.5, 186.0], [40.3, 195.0]], dtype=object)
        text = numbers.copy()
        text[1, 1] = "Torgersen"
        text[2, 1] = "Biscoe"
        message = rf"^{name}: column 1 holds a value that is not a number: could not convert string to float: 'Torgersen'$"
        with pytest.raises(ValueError, match=message):
            if at == "fit":
                step().fit(text)
            else:
                step().fit(numbers).transform(text)

    @pytest.mark.parametrize("name, step", NUMBER_STEPS, ids=[s[0] for s in NUMBER_STEPS])
    def test_other_value_errors_pass_unchanged(self, name, step):
        fitted = step().fit(np.array([[1.0, 2.0], [3.0, 4.0]]))
        with pytest.raises(ValueError) as raised:
            fitted.transform(np.array([[1.0, 2.0, 3.0]], dtype=object))
        assert not str(raised.value).startswith(name + ": column")
