"""Module-level names the steps look up when a call runs: rebinding one is followed by the next call."""
import numpy as np
import pytest
import sklearn.preprocessing

from quorvel_libs.transformers import exportable as ex
from quorvel_libs.utils import columnkit


class Spy:
    """Stands in for a module-level name and counts its uses: a call is handed to the original, a
    truth test (the debug switches) answers True."""

    def __init__(self, original):
        self.original = original
        self.uses = 0

    def __call__(self, *args, **kwargs):
        self.uses += 1
        return self.original(*args, **kwargs)

    def __bool__(self):
        self.uses += 1
        return True


def _no_categorical_encoder(**settings):
    return ex.NumpyColumnSelector()  # any estimator: the step only builds it


X = np.array([["a b", "1.5", 1.0], ["c", "?", 2.0], ["a b", "2", np.nan]], dtype=object)
NUM = np.array([[1.0, np.nan], [3.0, np.nan], [np.nan, np.nan]])
CHAR = ["char_str", "float_str", "float_num"]

# module, name, switches set for the call, the call that must use the rebinding
LOOKUPS = [
    (columnkit, "numpy_get_categories", {}, lambda: ex.NumpyReplaceUnknownValues().fit(X)),
    (sklearn.preprocessing, "OneHotEncoder", {}, lambda: ex.CatEncoder("onehot", "auto", np.float64, "ignore")),
    (sklearn.preprocessing, "OrdinalEncoder", {}, lambda: ex.CatEncoder("ordinal", "auto", np.float64, "error")),
    (sklearn.preprocessing, "CategoricalEncoder", {}, lambda: ex.CatEncoder("onehot", "auto", np.float64, "ignore", "019")),
    (ex, "numpy_replace_values", {}, lambda: ex.NumpyReplaceMissingValues(["?"]).transform(X)),
    (ex, "numpy_replace_values", {}, lambda: ex.NumpyReplaceUnknownValues([["c"], ["2"], [1.0]]).transform(X)),
    (ex, "numpy_permute_array", {}, lambda: ex.NumpyPermuteArray([2, 0, 1]).transform(X)),
    (ex, "numpy_floatstr2float", {}, lambda: ex.FloatStr2Float(CHAR).transform(X)),
    (ex, "setValueOrDefault", {}, lambda: ex.FloatStr2Float(CHAR)),
    (ex, "numpy_boolean2float", {}, lambda: ex.boolean2float().transform(np.eye(2, dtype=bool))),
    (ex, "convert_float32", {}, lambda: ex.float32_transform().transform(np.eye(2))),
    (ex, "numpy_select_columns", {}, lambda: ex.ColumnSelector([0]).transform(X)),
    (ex, "compress_str_column", {}, lambda: ex.CompressStrings("string", CHAR, [["?"]] * 3).transform(X)),
    (ex, "is_all_missing", {}, lambda: ex.NumImputer("mean", np.nan).fit(NUM)),
    (ex, "StandardScaler", {}, lambda: ex.OptStandardScaler()),
    (ex, "SimpleImputer", {}, lambda: ex.CatImputer("most_frequent", "?")),
    (ex, "check_array", {}, lambda: ex.AllPassPreprocessingTransformer().transform(NUM)),
    (ex, "debug", {}, lambda: ex.AllPassPreprocessingTransformer().fit(NUM)),
    (ex, "debug_timings", {"debug": True}, lambda: ex.AllPassPreprocessingTransformer().transform(NUM)),
    (ex, "time", {"debug": True, "debug_timings": True}, lambda: ex.float32_transform().fit(NUM)),
    (ex, "debug_transform_return", {}, lambda: ex.float32_transform().transform(NUM)),
]


@pytest.mark.parametrize(
    "module, name, switches, call",
    LOOKUPS,
    ids=[f"{m.__name__.rsplit('.', 1)[-1]}.{n}-{i}" for i, (m, n, _, _) in enumerate(LOOKUPS)],
)
def test_rebinding_is_used_by_the_next_call(module, name, switches, call, monkeypatch, capsys):
    for switch, value in switches.items():
        monkeypatch.setattr(ex, switch, value)
    spy = Spy(getattr(module, name, _no_categorical_encoder))
    monkeypatch.setattr(module, name, spy, raising=False)
    call()
    assert spy.uses > 0


@pytest.mark.parametrize(
    "build",
    [
        lambda: ex.NumpyReplaceUnknownValues(),
        lambda: ex.CompressStrings(),
        lambda: ex.FloatStr2Float(CHAR),
    ],
    ids=["NumpyReplaceUnknownValues", "CompressStrings", "FloatStr2Float"],
)
def test_default_markers_are_the_list_bound_when_the_constructor_runs(build, monkeypatch):
    before = build()
    other = ["n/a"]
    monkeypatch.setattr(ex, "global_missing_values_reference_list", other)
    assert build().missing_values_reference_list is other
    assert before.missing_values_reference_list is not other
