"""The skeleton every preprocessing step shares: assertion, validation, feature-count record and
re-check, trace lines, the debug switches, the on/off switch and the return values."""
import re
from collections import namedtuple
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from quorvel_libs import _native
from quorvel_libs.transformers import exportable as ex


@pytest.fixture
def X53():
    return np.arange(15, dtype=float).reshape(5, 3)


# Each class in a configuration whose fit and transform run on a 5 x 3 float array (steps that need
# other data run switched off). Per class: the name in its trace lines, a factory, whether fit prints
# lines, whether an empty line follows the untimed Ending line of transform, whether that Ending line
# is timed when debug_timings is on, and where `X.ndim == 2` is asserted.
Case = namedtuple("Case", "name factory fit_lines blank timed assert_in")
STEPS = [Case(*c) for c in [
    ("ColumnSelector", lambda: ex.ColumnSelector([0]), True, False, True, "fit"),
    ("NumpyColumnSelector", lambda: ex.NumpyColumnSelector([0]), False, False, True, "transform"),
    ("NumpyApplyAlongAxis", lambda: ex.NumpyApplyAlongAxis(lambda column: column, 0, [0]), False, False, False, "transform"),
    ("NumpyReplaceMissingValues", lambda: ex.NumpyReplaceMissingValues(["?"]), False, False, True, "transform"),
    ("NumpyReplaceUnknownValues", lambda: ex.NumpyReplaceUnknownValues([0.0, 1.0]), False, True, True, "transform"),
    ("NumpyPermuteArray", lambda: ex.NumpyPermuteArray([1, 0]), False, True, True, "transform"),
    ("OptStandardScaler", lambda: ex.OptStandardScaler(False), False, False, True, "fit"),
    ("CatImputer", lambda: ex.CatImputer("most_frequent", np.nan, activate_flag=False), True, False, True, "fit"),
    ("CatEncoder", lambda: ex.CatEncoder("ordinal", "auto", np.float64, "error", activate_flag=False), True, False, True, "fit"),
    ("NumImputer", lambda: ex.NumImputer("mean", np.nan, False), True, False, True, None),
    ("AllPassPreprocessingTransformer", lambda: ex.AllPassPreprocessingTransformer(), True, False, True, "transform"),
    ("CompressStrings", lambda: ex.CompressStrings(activate_flag=False), True, False, True, "transform"),
    ("FloatStr2Float", lambda: ex.FloatStr2Float(["float_str"] * 3, activate_flag=False), True, False, True, "fit"),
    ("float32_transform", lambda: ex.float32_transform(False), True, False, True, "transform"),
    ("boolean2float", lambda: ex.boolean2float(False), True, False, True, "transform"),
]]
STEP_IDS = [c.name for c in STEPS]


def _result_cols(case):
    # The selectors and NumpyApplyAlongAxis (identity on column 0) keep one column; the other steps
    # keep three. NumpyPermuteArray keeps two columns, but its Ending line describes its input.
    if case.name in ("ColumnSelector", "NumpyColumnSelector", "NumpyApplyAlongAxis"):
        return 1
    return 3


class TestSilentByDefault:
    @pytest.mark.parametrize("case", STEPS, ids=STEP_IDS)
    def test_no_line_with_the_switches_as_loaded(self, monkeypatch, capsys, X53, case):
        step = case.factory().fit(X53)
        step.transform(X53)
        step.fit_transform(X53)
        assert capsys.readouterr().out == ""

    def test_debug_timings_alone_prints_nothing_and_reads_no_clock(self, switches, monkeypatch, capsys, X53):
        switches(debug_timings=True)
        monkeypatch.setattr(ex, "time", lambda: pytest.fail("clock read"))
        step = ex.float32_transform(False).fit(X53)
        assert step.transform(X53) is X53
        assert capsys.readouterr().out == ""


class TestTraceLines:
    @pytest.mark.parametrize("case", STEPS, ids=STEP_IDS)
    def test_fit_lines(self, switches, monkeypatch, capsys, X53, case):
        step = case.factory()
        switches(debug=True)
        assert step.fit(X53) is step
        name = case.name
        expected = f"{name}: Starting fit(5x3)\n{name}: Ending fit(5x3)\n" if case.fit_lines else ""
        assert capsys.readouterr().out == expected

    @pytest.mark.parametrize("case", STEPS, ids=STEP_IDS)
    def test_untimed_transform_lines(self, switches, monkeypatch, capsys, X53, case):
        step = case.factory().fit(X53)
        switches(debug=True)
        step.transform(X53)
        name = case.name
        ending = f"{name}: Ending transform(5x{_result_cols(case)})\n" + ("\n" if case.blank else "")
        assert capsys.readouterr().out == f"{name}: Starting transform(5x3)\n" + ending

    @pytest.mark.parametrize("case", STEPS, ids=STEP_IDS)
    def test_timed_lines_use_the_module_clock(self, switches, monkeypatch, capsys, X53, case):
        step = case.factory().fit(X53)
        readings = iter([100.0, 102.5])
        switches(debug=True, debug_timings=True, time=lambda: next(readings))
        step.transform(X53)
        lines = capsys.readouterr().out.split("\n")
        name, cols = case.name, _result_cols(case)
        assert lines[0] == f"{name}: Starting transform(5x3)"
        if case.timed:
            assert lines[1:] == [f"{name}: Ending transform(5x{cols}), elapsed_time (s): 2.5", ""]
        else:
            # this step never times itself, even with debug_timings on, and reads no clock
            assert lines[1:] == [f"{name}: Ending transform(5x{cols})", ""]
            assert next(readings) == 100.0

    def test_timed_fit_lines(self, switches, capsys, X53):
        switches(debug=True, debug_timings=True)
        ex.float32_transform().fit(X53)
        start, end, rest = capsys.readouterr().out.split("\n")
        assert start == "float32_transform: Starting fit(5x3)" and rest == ""
        m = re.fullmatch(r"float32_transform: Ending fit\(5x3\), elapsed_time \(s\): (.+)", end)
        assert m and float(m.group(1)) >= 0.0

    def test_dimension_text_counts_elements_per_row(self, switches, capsys):
        switches(debug=True)
        ex.AllPassPreprocessingTransformer().fit(np.zeros((2, 3, 4)))
        assert capsys.readouterr().out.split("\n")[0] == "AllPassPreprocessingTransformer: Starting fit(2x12)"

    def test_return_trace_alone(self, switches, capsys):
        X = np.array([[True, False], [False, True]])
        switches(debug_transform_return=True)
        assert ex.boolean2float(False).transform(X) is X
        assert capsys.readouterr().out == f"boolean2float.transform({X})->{X}\n"

    def test_subclass_keeps_the_fixed_name_but_traces_its_own(self, switches, capsys):
        class MyFloats(ex.boolean2float):
            pass

        X = np.array([[True, False]])
        switches(debug=True, debug_transform_return=True)
        MyFloats(False).transform(X)
        assert capsys.readouterr().out.split("\n") == [
            "boolean2float: Starting transform(1x2)",
            "boolean2float: Ending transform(1x2)",
            f"MyFloats.transform({X})->{X}",
            "",
        ]

    @pytest.mark.parametrize(
        "X",
        [pd.DataFrame({"a": [1, 2], "b": [3, 4]}), [[1.0, 2.0], [3.0, 4.0]]],
        ids=["frame", "nested list"],
    )
    def test_inputs_without_reshape_are_traced_not_refused(self, switches, capsys, X):
        # The trace counts rows and columns from the shape when the input cannot be reshaped, so
        # switching debug on never makes a step fail on an input it otherwise takes.
        step = ex.OptStandardScaler(False)
        assert step.transform(X) is X
        switches(debug=True)
        assert step.transform(X) is X
        assert capsys.readouterr().out == "OptStandardScaler: Starting transform(2x2)\nOptStandardScaler: Ending transform(2x2)\n"


class TestSwitchesReadAtEachUse:
    def test_removed_switch_is_a_name_error(self, monkeypatch, X53):
        step = ex.AllPassPreprocessingTransformer()
        monkeypatch.delattr(ex, "debug")
        with pytest.raises(NameError):
            step.transform(X53)

    def test_timings_turned_on_mid_call_give_the_untimed_line(self, switches, monkeypatch, capsys, X53):
        def select_and_switch(X, columns_indices_list):
            monkeypatch.setattr(ex, "debug_timings", True)
            return X[:, columns_indices_list], True

        monkeypatch.setattr(ex, "numpy_select_columns", select_and_switch)
        switches(debug=True)
        out = ex.ColumnSelector([1]).transform(X53)
        assert out.shape == (5, 1)
        assert capsys.readouterr().out == "ColumnSelector: Starting transform(5x3)\nColumnSelector: Ending transform(5x1)\n"

    def test_debug_turned_on_mid_call_prints_the_ending_line_only(self, monkeypatch, capsys, X53):
        def select_and_switch(X, columns_indices_list):
            monkeypatch.setattr(ex, "debug", True)
            return X, False

        monkeypatch.setattr(ex, "numpy_select_columns", select_and_switch)
        ex.ColumnSelector([1]).transform(X53)
        assert capsys.readouterr().out == "ColumnSelector: Ending transform(5x3)\n"


SWITCHED = [c for c in STEPS if c.name in {
    "ColumnSelector", "OptStandardScaler", "CatImputer", "CatEncoder", "NumImputer", "CompressStrings",
    "FloatStr2Float", "float32_transform", "boolean2float",
}]


class TestReturnValuesAndChecks:
    @pytest.mark.parametrize("case", SWITCHED, ids=[c.name for c in SWITCHED])
    def test_switched_off_step_returns_its_input_object(self, case):
        X = np.arange(6, dtype=np.int64).reshape(2, 3)
        step = case.factory()
        setattr(step, "use_scaler_flag" if case.name == "OptStandardScaler" else "activate_flag", False)
        assert step.transform(X) is X  # unfitted: no re-check
        assert step.fit(X).transform(X) is X
        assert X.dtype == np.int64

    TUPLE_TAKERS = [c for c in SWITCHED if c.assert_in != "transform" and c.name != "NumImputer"]

    @pytest.mark.parametrize("case", TUPLE_TAKERS, ids=[c.name for c in TUPLE_TAKERS])
    def test_switched_off_step_returns_a_tuple_input_itself(self, case):
        # A tuple of rows passes the validation; the step hands back that very tuple, not a rebuilt one.
        Row = namedtuple("Row", "a b")
        for X in [((1.0, 2.0), (3.0, 4.0)), Row((1.0, 2.0), (3.0, 4.0))]:
            step = case.factory()
            setattr(step, "use_scaler_flag" if case.name == "OptStandardScaler" else "activate_flag", False)
            assert step.transform(X) is X

    @pytest.mark.parametrize("case", STEPS, ids=STEP_IDS)
    def test_feature_count_recorded_and_rechecked(self, switches, monkeypatch, capsys, case):
        step = case.factory()
        name = case.name
        step.transform(np.zeros((2, 4)))  # never fitted: any column count passes
        assert not hasattr(step, "n_features_in_")
        step.fit(np.zeros((2, 3)))
        assert step.n_features_in_ == 3
        switches(debug=True)
        if name == "ColumnSelector":
            step.activate_flag = True
        with pytest.raises(ValueError) as err:
            step.transform(np.zeros((2, 4)))
        assert str(err.value) == f"X has 4 features, but {name} is expecting 3 features as input."
        assert capsys.readouterr().out == ""

    @pytest.mark.parametrize("case", STEPS, ids=STEP_IDS)
    def test_dimension_assertion_in_fit_or_transform(self, monkeypatch, case):
        case.factory()
        factory, assert_in = case.factory, case.assert_in
        x = np.arange(3.0)
        if assert_in == "fit":
            with pytest.raises(AssertionError):
                factory().fit(x)
        else:
            step = factory().fit(x)  # a 1-D input records no column count
            assert not hasattr(step, "n_features_in_")
        with pytest.raises(AssertionError if assert_in == "transform" else ValueError):
            factory().transform(x)

    @pytest.mark.parametrize("method", ["fit", "transform"])
    def test_input_without_ndim_fails_where_the_step_asserts(self, method):
        step = ex.ColumnSelector([0]) if method == "fit" else ex.float32_transform()
        with pytest.raises(AttributeError):
            getattr(step, method)([[1.0, 2.0]])

    @pytest.mark.parametrize(
        "bad",
        [np.zeros((0, 3)), np.zeros((3, 0)), np.array([[1.0, np.inf]])],
        ids=["no rows", "no columns", "infinite"],
    )
    def test_validation_refuses_what_check_array_refuses(self, bad):
        with pytest.raises(ValueError):
            ex.AllPassPreprocessingTransformer().transform(bad)

    def test_validation_lets_nan_and_sparse_through_unconverted(self):
        import scipy.sparse as sp

        step = ex.AllPassPreprocessingTransformer()
        X = np.array([[1.0, np.nan]])
        assert step.transform(X) is X
        S = sp.csr_matrix(np.eye(3))
        assert step.fit(S).transform(S) is S

    def test_unreadable_feature_count_counts_as_absent(self, X53):
        class Odd(ex.AllPassPreprocessingTransformer):
            @property
            def n_features_in_(self):
                raise RuntimeError("unreadable")

        assert Odd().transform(X53) is X53

    @pytest.mark.filterwarnings("ignore:Skipping features without any observed values")
    def test_shape_assertion_after_imputing(self, switches, capsys, X53):
        # An imputer fitted behind the step's back leaves out the entirely missing column, and the step
        # has no record of it to put back: the result is narrower than X.
        X = X53.copy()
        X[:, 1] = np.nan
        step = ex.NumImputer("mean", np.nan, activate_flag=True)
        step.imputer.fit(X)
        switches(debug_transform_return=True)
        with pytest.raises(AssertionError):
            step.transform(X)
        # the return trace comes before the shape assertion
        assert capsys.readouterr().out.startswith("NumImputer.transform(")


# ---------------------------------------------------------------------------------------------
# Transform validation: infinity refused with check_array's own error, NaN let through, whatever
# the array's layout (the core scans contiguous float arrays; any other input goes to check_array).
# ---------------------------------------------------------------------------------------------

def _layouts(X):
    unaligned = np.zeros(X.size * X.itemsize + 1, np.uint8)[1:].view(X.dtype).reshape(X.shape)
    unaligned[...] = X
    return {
        "C": X,
        "F": np.asfortranarray(X),
        "strided": np.repeat(X, 2, axis=1)[:, ::2],
        "float32": X.astype(np.float32),
        "unaligned": unaligned,
        "object": X.astype(object),
    }


@pytest.mark.parametrize("layout", ["C", "F", "strided", "float32", "unaligned", "object"])
@pytest.mark.parametrize("bad", [np.inf, -np.inf])
def test_transform_refuses_infinity_in_every_layout(layout, bad):
    X = np.arange(12, dtype=float).reshape(4, 3)
    X[0, 1] = np.nan
    step = ex.float32_transform().fit(X)
    step.transform(_layouts(X)[layout])  # NaN passes
    Y = X.copy()
    Y[3, 2] = bad
    data = _layouts(Y)[layout]
    if layout == "object":
        step.transform(data)  # check_array tests object arrays for nothing
    else:
        with pytest.raises(ValueError, match="Input contains infinity"):
            step.transform(data)


@given(
    values=hnp.arrays(
        np.float64,
        hnp.array_shapes(min_dims=1, max_dims=2, max_side=40),
        elements=st.sampled_from([0.0, 1.5, -2.0, np.nan, np.inf, -np.inf, 3.0e38, -0.0]),
    ),
    single=st.booleans(),
    order=st.sampled_from("CF"),
)
@settings(max_examples=150, deadline=None)
def test_infinity_scan_agrees_with_numpy(values, single, order):
    data = np.asarray(values, dtype=np.float32 if single else np.float64, order=order)
    assert _native.has_inf(data) is bool(np.isinf(data).any())
    assert _native.has_inf(data[::2]) in (None, bool(np.isinf(data[::2]).any()))


def test_infinity_scan_threads_agree():
    rng = np.random.default_rng(0)
    arrays = [rng.normal(size=(20_000, 5)) for _ in range(8)]
    for i in range(0, 8, 2):
        arrays[i][rng.integers(20_000), rng.integers(5)] = np.inf
    expected = [bool(np.isinf(a).any()) for a in arrays]
    with ThreadPoolExecutor(8) as pool:
        assert list(pool.map(_native.has_inf, arrays)) == expected
        assert list(pool.map(_native.has_inf, [arrays[0]] * 8)) == [expected[0]] * 8
