import importlib
import re
from pathlib import Path

import pytest


@pytest.mark.parametrize(
    "path",
    [
        "quorvel_libs.vintrel.transforms.featurecraft",
        "quorvel_libs.vintrel.transforms.auxcraft",
        "quorvel_libs.vintrel.transforms.elementops",
        "quorvel_libs.vintrel.transforms.estimatorshim",
        "quorvel_libs.transformers.exportable",
        "quorvel_libs.transformers.wordfeatures",
        "quorvel_libs.utils.columnkit",
        "quorvel_libs.utils.colprobes",
        "quorvel_libs.utils.frameaid",
        "quorvel_libs.utils.rowpick",
        "quorvel_libs.sklearn.rankcoder",
        "quorvel_libs.sklearn.metricbook",
    ],
)
def test_public_modules_import(path):
    assert importlib.import_module(path).__name__ == path


def test_native_core_is_compiled():
    from quorvel_libs import _native

    assert _native.__file__.endswith(".so")


def test_sklearn_subpackage_does_not_shadow_scikit_learn():
    import sklearn.base

    assert hasattr(sklearn.base, "BaseEstimator")


def test_ci_runs_the_readme_test_command():
    root = Path(__file__).resolve().parents[1]
    quick_start = (root / "README.md").read_text(encoding="utf-8").split("## Quick start", 1)[1]
    block = re.search(r"```bash\n(.*?)```", quick_start, re.S).group(1)
    (command,) = [line.strip() for line in block.splitlines() if "pytest" in line]
    ci_lines = (root / ".ci" / "run").read_text(encoding="utf-8").splitlines()
    assert any(line.startswith(command + " ") or line == command for line in ci_lines), command


ENGINE_CLASSES = (
    "AbstractCandidatesSpaceDescriptor SingletonCandidateSpaceDescriptor CandidatesSpaceDescriptor DatasetS "
    "MakeDFReady FS1 FS2 FS3 Tproxy DataUtils TNoOp TA1 TA2 TGen TB1 TB2 TAM DropTransform TransformBase PreprocessDF"
)
COLUMNKIT_FUNCTIONS = (
    "numpy_select_columns numpy_flatten_column numpy_replace_values numpy_permute_array numpy_floatstr2float "
    "setValueOrDefault numpy_boolean2float compress_string compress_str_column convert_float32 numpy_whatis "
    "numpy_get_categories numpy_remove_second_dim isint numpy_is_column_monotonic_increasing "
    "numpy_is_column_monotonic_decreasing numpy_isintstr numpy_compute_missing_indicator numpy_isin indicator_mask "
    "get_unique_values isfloat numpy_column_float2str QVX_raise_exception numpy_putmask numpy_is_column_datetime"
)
EXPORTABLE_DEFINITIONS = (
    "ColumnSelector NumpyColumnSelector NumpyApplyAlongAxis NumpyReplaceMissingValues NumpyReplaceUnknownValues "
    "NumpyPermuteArray OptStandardScaler CatImputer CatEncoder is_all_missing NumImputer "
    "AllPassPreprocessingTransformer CompressStrings FloatStr2Float float32_transform boolean2float"
)

# Every public name each module binds: what its imports bind, then its own constants and definitions.
# Helpers the modules use besides are bound under private names, so a star import takes these only.
MODULE_NAMES = {
    "quorvel_libs.vintrel.transforms.featurecraft": (
        "pd np uuid SelectKBest f_classif f_regression operator OneHotEncoder StandardScaler MinMaxScaler PCA "
        "FastICA Nystroem FeatureAgglomeration inspect random multiprocessing copy VintrelTransformer FC "
        "KBinsDiscretizer TExtras DataUtils ABC abstractmethod JSON_FUNCTION_NAME_TOKEN JSON_PARAMETER_TOKEN "
        "JSON_TYPE_TOKEN JSON_TYPE_FEATURE_VALUE JSON_TYPE_FUNCTION_VALUE resolve_basic_datatypes " + ENGINE_CLASSES
    ),
    "quorvel_libs.vintrel.transforms.auxcraft": (
        "pd np FC uuid DataUtils LabelEncoder VintrelTransformer KNeighborsClassifier DBSCAN StandardScaler "
        "IsolationForest Imputer ImputerWrapper StringLabeler Frequency Pair GroupByMean GroupByStd GroupByMedian "
        "GroupByMin GroupByMax NXOR ClusterDBSCAN IsolationForestAnomaly ToValues"
    ),
    "quorvel_libs.vintrel.transforms.elementops": (
        "scipy pd np date_extract dummyret2 hash_pair distance m_distance speed cube sigmoid"
    ),
    "quorvel_libs.vintrel.transforms.estimatorshim": "inspect TransformerMixin random copy numpy VintrelTransformer",
    "quorvel_libs.transformers.exportable": (
        "time np sklearn BaseEstimator TransformerMixin StandardScaler SimpleImputer check_array numpy_replace_values "
        "numpy_permute_array numpy_floatstr2float setValueOrDefault numpy_boolean2float convert_float32 "
        "numpy_whatis numpy_select_columns compress_str_column global_missing_values_reference_list "
        "sklearn_version_list global_sklearn_version_family debug_transform_return debug debug_timings "
        "debug_catnum debug_date_transformer " + EXPORTABLE_DEFINITIONS
    ),
    "quorvel_libs.transformers.wordfeatures": (
        "np statistics BaseEstimator TransformerMixin Word2Vec PCA custom_unique replace_nan replace_unicode "
        "WordfeaturesList SmallDataTextDetector TextTransformer SmallDataTextTransformer Word2VecTransformer"
    ),
    "quorvel_libs.utils.columnkit": (
        "FC numbers random time traceback Counter np pd six logging hashlib global_missing_values_reference_list "
        "logger FCplus DatasetS " + COLUMNKIT_FUNCTIONS
    ),
    "quorvel_libs.utils.colprobes": (
        "DataUtils np pd is_positive is_non_negative is_not_all_non_negative is_categorical is_lt80pc_unique_int "
        "is_constant is_categorical_mult_cats is_not_categorical is_string_in_datetime_format is_epoch "
        "is_longitude is_latitude is_distance"
    ),
    "quorvel_libs.utils.frameaid": "np random DataUtils",
    "quorvel_libs.utils.rowpick": "numbers Optional Union np pd train_test_split sample numpy_sample_rows",
    "quorvel_libs.sklearn.rankcoder": "OrdinalEncoder np Rankcoder",
    "quorvel_libs.sklearn.metricbook": (
        "np me SCORERS make_scorer mean_squared_log_error mean_squared_error Metricbook metricbook"
    ),
}
# Bound only where the optional sibling package imports.
OPTIONAL_NAMES = {"quorvel_libs.sklearn.metricbook": {"CompositeScorer"}}


@pytest.mark.parametrize("path", sorted(MODULE_NAMES))
def test_public_names_of_each_module(path):
    module = importlib.import_module(path)
    public = {name for name in vars(module) if not name.startswith("_")}
    assert public - OPTIONAL_NAMES.get(path, set()) == set(MODULE_NAMES[path].split())
    star = {}
    exec("from " + path + " import *", star)
    assert set(star) - {"__builtins__"} <= public
