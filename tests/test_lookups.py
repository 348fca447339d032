"""Module-level names are read when a public call runs, not captured when the module loads.

Each row rebinds one name on the module that owns it (``monkeypatch``) and makes one public call; the
call must use the new binding. A module, class or function is replaced by a spy that records what is
taken from it and hands on to the real object (or to a stand-in); a text constant is replaced by a
marker that must show up in the call's result.
"""
import contextlib
import importlib
import types

import numpy as np
import pandas as pd
import pytest

import quorvel_libs.utils.colprobes as colprobes
import quorvel_libs.utils.columnkit as columnkit
import quorvel_libs.utils.frameaid as frameaid
import quorvel_libs.utils.rowpick as rowpick
import quorvel_libs.vintrel.transforms.auxcraft as auxcraft
import quorvel_libs.vintrel.transforms.elementops as elementops
import quorvel_libs.vintrel.transforms.estimatorshim as estimatorshim
import quorvel_libs.vintrel.transforms.featurecraft as fc
import sklearn.preprocessing
from quorvel_libs.sklearn import metricbook
from quorvel_libs.transformers import exportable as ex
from quorvel_libs.transformers import wordfeatures as wf
from sklearn.tree import DecisionTreeRegressor

ANY = object()


class Spy:
    """Stands in for a module, class, function or switch: records each attribute taken, each call, each
    item stored and each truth test (which it answers True, so a switch's branch runs)."""

    __slots__ = ("_real", "_seen")

    def __init__(self, real, seen):
        object.__setattr__(self, "_real", real)
        object.__setattr__(self, "_seen", seen)

    def __getattr__(self, attr):
        self._seen.append(attr)
        return getattr(self._real, attr)

    def __call__(self, *args, **kwargs):
        self._seen.append("()")
        return self._real(*args, **kwargs)

    def __setitem__(self, key, value):
        self._seen.append("[]=")
        self._real[key] = value

    def __bool__(self):
        self._seen.append("bool")
        return True


def _in_process_pool(processes, initializer, initargs):
    # Runs the pool's tasks in this process.
    initializer(*initargs)
    return contextlib.nullcontext(types.SimpleNamespace(map=lambda fn, keys: [fn(k) for k in keys]))


_IN_PROCESS = types.SimpleNamespace(Pool=_in_process_pool)

X = np.array([[1.0, 2.0, 0.5], [3.0, 5.0, 1.5], [4.0, 7.0, 0.25], [6.0, 1.0, 2.0], [2.5, 9.0, 3.0],
              [8.0, 4.0, 1.0]])
NAMES = ["a", "b", "c"]
DTYPES = [X.dtype] * 3
Y = np.array([1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
KEYS = np.array([[1, 10], [1, 20], [2, 30], [2, 40], [1, 50], [2, 60]], dtype=np.int64)


class _Graph:
    multiprocessing = True
    max_feature_generate_one_node = None

    def fcache_contains_key(self, fcname, colname):
        return False

    def add_to_fc_cache(self, fcname, colname, result):
        pass


def registry(name, fitted_on=None):
    # The registry's object for `name`, fitted on `fitted_on` when given (estimator classes are only
    # built by the fit).
    def call():
        t = fc.TransformBase.GetTransformObj(name)
        if fitted_on is not None:
            n = fitted_on.shape[1]
            t.fit(fitted_on, None, NAMES[:n], [fitted_on.dtype] * n)
        return t
    return call


def sqrt_columns(tgraph=None):
    # A fitted and applied one-column transform: its descriptors and names come from the engine.
    def call():
        t = fc.TA1(np.sqrt, "sqrt", ["numeric"], [], tgraph=tgraph)
        t.fit(X, Y, NAMES, DTYPES)
        t.transform(X)
        return t.new_column_names_, t.new_column_as_json_objects_
    return call


def product_fit():
    return fc.TA2(np.multiply, "product", ["numeric"], [], ["numeric"], []).fit(X, Y, NAMES, DTYPES)


def string_labeler_fit():
    texts = np.array([["x", 1.0], ["y", 2.0], ["x", 3.0], ["z", 4.0]], dtype=object)
    return auxcraft.StringLabeler().fit(texts, None, ["s", "v"], [np.dtype(object), np.dtype(np.float64)])


OBJ = np.array([["a b", "1.5", 1.0], ["c", "?", 2.0], ["a b", "2", np.nan]], dtype=object)
NUM = np.array([[1.0, np.nan], [3.0, np.nan], [np.nan, np.nan]])
TAGS = ["char_str", "float_str", "float_num"]


def with_switches(call, **switches):
    # `call` made with the steps' debug switches set, restored afterwards.
    def run():
        before = {name: getattr(ex, name) for name in switches}
        for name, value in switches.items():
            setattr(ex, name, value)
        try:
            return call()
        finally:
            for name, value in before.items():
                setattr(ex, name, value)
    return run


def _any_estimator(**settings):
    # Stands in for an encoder class that current scikit-learn no longer has: the step only builds it.
    return ex.NumpyColumnSelector()


def _scorer(**settings):
    return "scorer"


SENTENCES = np.array([["the cat sat on the mat", 1.0], ["a dog ran in the park", 2.0],
                      ["the bird sang a song", 3.0], ["my cat likes the dog", 4.0]] * 3, dtype=object)


def metricbook_registration():
    metricbook.Metricbook()
    # A stand-in composite scorer must not stay in scikit-learn's registry.
    metricbook.SCORERS.pop("CompositeScorer", None)


# (module, name, public call, what the call must take from the new binding: an attribute name, "()"
# for a call, ANY for any use, None for a text constant whose marker must reach the result,
# optional stand-in the spy hands on to instead of the real object)
ROWS = [
    # The registry reads each row's names when that row is taken.
    (fc, "TA1", registry("sqrt"), "()"),
    (fc, "TA2", registry("product"), "()"),
    (fc, "TGen", registry("groupbymean"), "()"),
    (fc, "TB1", registry("stdscaler"), "()"),
    (fc, "TAM", registry("pca"), "()"),
    (fc, "np", registry("sqrt"), "sqrt"),
    (fc, "FC", registry("sqrt"), "is_non_negative"),
    (fc, "TExtras", registry("cube"), "cube"),
    (fc, "OneHotEncoder", registry("onehot", KEYS[:, :1]), "()"),
    (fc, "StandardScaler", registry("stdscaler", X), "()"),
    (fc, "MinMaxScaler", registry("minmaxscaler", X), "()"),
    (fc, "KBinsDiscretizer", registry("binning"), "()"),
    (fc, "PCA", registry("pca"), "()"),
    (fc, "FastICA", registry("ica"), "()"),
    (fc, "Nystroem", registry("nystroem"), "()"),
    (fc, "FeatureAgglomeration", registry("featureagglomeration"), "()"),
    # The engine's shared machinery.
    (fc, "random", lambda: fc.DataUtils.get_unique_column_name("a", ["a"]), "randint"),
    (fc, "DataUtils", lambda: fc.resolve_basic_datatypes(["numeric"]), "get_basic_types"),
    (fc, "DataUtils", sqrt_columns(), "get_unique_column_name"),
    (fc, "DataUtils", sqrt_columns(), "get_json_for_name"),
    (fc, "DataUtils", sqrt_columns(), "replace_nan_and_inf"),
    (fc, "resolve_basic_datatypes", product_fit, "()"),
    (fc, "JSON_FUNCTION_NAME_TOKEN", sqrt_columns(), None),
    (fc, "JSON_PARAMETER_TOKEN", sqrt_columns(), None),
    (fc, "JSON_TYPE_TOKEN", sqrt_columns(), None),
    (fc, "JSON_TYPE_FUNCTION_VALUE", sqrt_columns(), None),
    (fc, "JSON_TYPE_FEATURE_VALUE", lambda: fc.DataUtils.get_json_for_name("a"), None),
    (fc, "multiprocessing", sqrt_columns(_Graph()), "Pool", _IN_PROCESS),
    (fc, "FC", lambda: fc.DatasetS.GetTargetType(pd.Series(Y)), "is_not_categorical"),
    (fc, "pd", lambda: fc.MakeDFReady().fit(X, Y), ANY),
    (fc, "uuid", lambda: fc.TA1(np.sqrt), "uuid4"),
    (fc, "SelectKBest", lambda: fc.FS1([], 1, "regression").fit(X, Y), "()"),
    (fc, "f_regression", lambda: fc.FS1([], 1, "regression").fit(X, Y), "()"),
    (fc, "copy", lambda: fc.FS2([], 1, "regression", DecisionTreeRegressor()).fit(X, Y), "deepcopy"),
    (fc, "inspect", lambda: fc.FS2([], 1, "regression", DecisionTreeRegressor).fit(X, Y), "isclass"),
    # The estimator base.
    (estimatorshim, "numpy", lambda: repr(fc.TA1(np.sqrt)), "ufunc"),
    (estimatorshim, "VintrelTransformer", lambda: repr(fc.FS3([1])), "_get_repr"),
    (estimatorshim, "random", lambda: fc.FS3([]).reduce_count_of_candidates([1, 2, 3], 2), "sample"),
    # The extra transforms.
    (auxcraft, "FC", string_labeler_fit, "is_string_in_datetime_format"),
    (auxcraft, "FC", string_labeler_fit, "is_categorical"),
    (auxcraft, "pd", lambda: auxcraft.Frequency().fit(KEYS[:, :1]), ANY),
    (auxcraft, "pd", lambda: auxcraft.GroupByMean().fit(KEYS), ANY),
    (auxcraft, "np", lambda: auxcraft.NXOR().fit(X[:, :2]), ANY),
    (auxcraft, "uuid", auxcraft.ImputerWrapper, "uuid4"),
    (auxcraft, "Imputer", auxcraft.ImputerWrapper, "()"),
    (auxcraft, "DBSCAN", lambda: auxcraft.ClusterDBSCAN().fit(X), "()"),
    (auxcraft, "StandardScaler", lambda: auxcraft.ClusterDBSCAN().fit(X), "()"),
    (auxcraft, "KNeighborsClassifier", lambda: auxcraft.ClusterDBSCAN().fit(X), "()"),
    (auxcraft, "IsolationForest", lambda: auxcraft.IsolationForestAnomaly().fit(X), "()"),
    # Data utilities and column functions.
    (colprobes, "DataUtils", lambda: colprobes.is_distance(pd.Series(Y, name="distance")), ANY),
    (colprobes, "np", lambda: colprobes.is_positive(Y), ANY),
    (frameaid, "np", lambda: frameaid.DataUtils.replace_nan_and_inf(pd.Series([np.nan, 1.0])), "isnan"),
    (frameaid, "random", lambda: frameaid.DataUtils.get_unique_column_name("a", ["a"]), "randint"),
    (elementops, "np", lambda: elementops.cube(Y), ANY),
    (elementops, "scipy", lambda: elementops.sigmoid(Y), "special"),
    (rowpick, "sample", lambda: rowpick.numpy_sample_rows(X, Y, 0.5, "regression"), "()"),
    # Column analysis.
    (columnkit, "FC", lambda: columnkit.FCplus.is_column_positive(pd.DataFrame({"v": Y})), "is_positive"),
    (columnkit, "FCplus", lambda: columnkit.FCplus.is_column_height(pd.DataFrame({"h": [170.0, 160.0, 180.0]})),
     "check_statistics"),
    (columnkit, "setValueOrDefault", lambda: columnkit.FCplus.is_column_categorical(Y), "()"),
    (columnkit, "numpy_whatis", lambda: columnkit.FCplus.is_column_categorical(Y), "()"),
    (columnkit, "logger", lambda: _raised(lambda: columnkit.QVX_raise_exception("m", "ValueError")), "error"),
    (columnkit, "time", lambda: columnkit.numpy_whatis(Y, debug=True), ANY),
    (columnkit, "pd", lambda: columnkit.numpy_isin(np.array([1.0, np.nan]), [np.nan]), ANY),
    # The preprocessing steps: imports made when a call runs, and the module names the steps use.
    (columnkit, "numpy_get_categories", lambda: ex.NumpyReplaceUnknownValues().fit(OBJ), "()"),
    (sklearn.preprocessing, "OneHotEncoder", lambda: ex.CatEncoder("onehot", "auto", np.float64, "ignore"), "()"),
    (sklearn.preprocessing, "OrdinalEncoder", lambda: ex.CatEncoder("ordinal", "auto", np.float64, "error"), "()"),
    (sklearn.preprocessing, "CategoricalEncoder",
     lambda: ex.CatEncoder("onehot", "auto", np.float64, "ignore", "019"), "()", _any_estimator),
    (ex, "numpy_replace_values", lambda: ex.NumpyReplaceMissingValues(["?"]).transform(OBJ), "()"),
    (ex, "numpy_replace_values", lambda: ex.NumpyReplaceUnknownValues([["c"], ["2"], [1.0]]).transform(OBJ), "()"),
    (ex, "numpy_permute_array", lambda: ex.NumpyPermuteArray([2, 0, 1]).transform(OBJ), "()"),
    (ex, "numpy_floatstr2float", lambda: ex.FloatStr2Float(TAGS).transform(OBJ), "()"),
    (ex, "setValueOrDefault", lambda: ex.FloatStr2Float(TAGS), "()"),
    (ex, "numpy_boolean2float", lambda: ex.boolean2float().transform(np.eye(2, dtype=bool)), "()"),
    (ex, "convert_float32", lambda: ex.float32_transform().transform(np.eye(2)), "()"),
    (ex, "numpy_select_columns", lambda: ex.ColumnSelector([0]).transform(OBJ), "()"),
    (ex, "compress_str_column", lambda: ex.CompressStrings("string", TAGS, [["?"]] * 3).transform(OBJ), "()"),
    (ex, "is_all_missing", lambda: ex.NumImputer("mean", np.nan).fit(NUM), "()"),
    (ex, "StandardScaler", lambda: ex.OptStandardScaler(), "()"),
    (ex, "SimpleImputer", lambda: ex.CatImputer("most_frequent", "?"), "()"),
    (ex, "check_array", lambda: ex.AllPassPreprocessingTransformer().transform(NUM), "()"),
    (ex, "debug", lambda: ex.AllPassPreprocessingTransformer().fit(NUM), "bool"),
    (ex, "debug_timings", with_switches(lambda: ex.AllPassPreprocessingTransformer().transform(NUM), debug=True),
     "bool"),
    (ex, "time", with_switches(lambda: ex.float32_transform().fit(NUM), debug=True, debug_timings=True), "()"),
    (ex, "debug_transform_return", lambda: ex.float32_transform().transform(NUM), "bool"),
    # The text features reach one another through the module's names.
    (wf, "_compute_num_batches", lambda: wf.replace_nan(np.full(10_000, "nan", dtype=object)), "()"),
    (wf, "WordfeaturesList", lambda: wf.TextTransformer({}), "word2vec"),
    (wf, "SmallDataTextDetector", lambda: wf.TextTransformer({}), "()"),
    # (Word2VecTransformer's constructor names its own class through the module, so a stand-in can
    # only be seen in the map the entry transformer builds.)
    (wf, "Word2VecTransformer", lambda: wf.TextTransformer({}).transformer_map, None),
    (wf, "SmallDataTextDetector", lambda: wf.Word2VecTransformer(output_dim=2, min_count=1).fit(SENTENCES.copy()),
     "()"),
    # The scorers' registration.
    (metricbook, "Metricbook", metricbook_registration, "normalized_gini_coefficient"),
    (metricbook, "make_scorer", metricbook_registration, "()"),
    (metricbook, "SCORERS", metricbook_registration, "[]="),
    (metricbook, "me", metricbook_registration, "__dict__"),
    (metricbook, "CompositeScorer", metricbook_registration, "()", _scorer),
]


def _raised(call):
    with pytest.raises(Exception):
        call()


def _row_id(row):
    return row[0].__name__.rsplit(".", 1)[-1] + "." + row[1] + "-" + str(ROWS.index(row))


@pytest.mark.parametrize("row", ROWS, ids=_row_id)
def test_a_rebound_name_is_used_by_the_next_call(monkeypatch, row):
    module, name, call, expected = row[:4]
    if expected is None:
        marker = "rebound-" + name
        monkeypatch.setattr(module, name, marker)
        assert marker in repr(call())
        return
    seen = []
    real = row[4] if len(row) > 4 else getattr(module, name)
    # raising=False: a row's stand-in may take the place of a name the module does not have.
    monkeypatch.setattr(module, name, Spy(real, seen), raising=False)
    call()
    if expected is ANY:
        assert seen
    else:
        assert expected in seen


def test_columnkit_reads_its_missing_value_list_when_a_check_runs(monkeypatch):
    # None stands for the list bound on the module at the moment of the call, handed on itself.
    handed = []
    whatis = columnkit.numpy_whatis

    def recording_whatis(column, missing_values_reference_list=None, **kwargs):
        handed.append(missing_values_reference_list)
        return whatis(column, missing_values_reference_list, **kwargs)

    monkeypatch.setattr(columnkit, "numpy_whatis", recording_whatis)
    markers = ["?", "", "-", np.nan]
    monkeypatch.setattr(columnkit, "global_missing_values_reference_list", markers)
    columnkit.FCplus.is_column_categorical(Y)
    assert handed and all(m is markers for m in handed)


def test_registry_evaluates_only_the_row_asked_for(monkeypatch):
    for name in ("TB1", "TAM", "PCA", "TExtras", "KBinsDiscretizer"):
        monkeypatch.delattr(fc, name)
    assert isinstance(fc.TransformBase.GetTransformObj("sqrt"), fc.TA1)
    assert isinstance(fc.TransformBase.GetTransformObj("product"), fc.TA2)
    with pytest.raises(NameError):
        fc.TransformBase.GetTransformObj("pca")


def test_engine_imports_multiprocessing_when_it_loads():
    assert fc.multiprocessing is importlib.import_module("multiprocessing")


@pytest.mark.parametrize(
    "build",
    [ex.NumpyReplaceUnknownValues, ex.CompressStrings, lambda: ex.FloatStr2Float(TAGS)],
    ids=["NumpyReplaceUnknownValues", "CompressStrings", "FloatStr2Float"],
)
def test_steps_default_markers_are_the_list_bound_when_the_constructor_runs(build, monkeypatch):
    before = build()
    other = ["n/a"]
    monkeypatch.setattr(ex, "global_missing_values_reference_list", other)
    assert build().missing_values_reference_list is other
    assert before.missing_values_reference_list is not other
