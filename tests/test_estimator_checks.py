"""scikit-learn's estimator checks over the preprocessing steps and the ordinal encoder.

Every check that a step fails is listed in ``EXPECTED_FAILURES`` with the behaviour of the step that
makes it fail. The listed checks run as strict expected failures: a check outside the list that
fails, or a listed check that passes, fails the suite, so the list stays the exact set of the
steps' deviations from scikit-learn's conventions.

The steps name ``BaseEstimator`` before ``TransformerMixin`` in their bases, so scikit-learn sees no
transformer tags on them and refuses to generate their checks at all. Each step is therefore
checked through a test-only subclass that adds the transformer tags and nothing else; the step's own
class, bases and methods are the ones under test (the mixin-order check still fails, and is listed).
"""
import functools
from unittest import SkipTest

import numpy as np
import pytest
from sklearn.base import BaseEstimator
from sklearn.utils import TransformerTags
from sklearn.utils.estimator_checks import parametrize_with_checks

from quorvel_libs.sklearn.rankcoder import Rankcoder
from quorvel_libs.transformers import exportable as ex


def _with_transformer_tags(cls):
    """A subclass of ``cls`` of the same name whose tags say it is a transformer.

    It is bound at module level under that name, so pickling the checked steps finds it.
    """

    def __sklearn_tags__(self):
        tags = super(sub, self).__sklearn_tags__()
        tags.transformer_tags = TransformerTags()
        return tags

    sub = type(cls.__name__, (cls,), {"__sklearn_tags__": __sklearn_tags__, "__module__": __name__})
    globals()[cls.__name__] = sub
    return sub


# Each step set up as it would stand alone in a pipeline of numeric columns. The string steps take
# one type tag per column: five tags cover the widest input of the checks for CompressStrings,
# while FloatStr2Float, which indexes one column per tag, gets three (the common width).
STEPS = [
    _with_transformer_tags(ex.ColumnSelector)([0]),
    _with_transformer_tags(ex.NumpyColumnSelector)(columns=[0]),
    _with_transformer_tags(ex.NumpyApplyAlongAxis)(np.negative, 0, [0]),
    _with_transformer_tags(ex.NumpyReplaceMissingValues)(ex.global_missing_values_reference_list),
    _with_transformer_tags(ex.NumpyReplaceUnknownValues)(),
    _with_transformer_tags(ex.NumpyPermuteArray)([1, 0]),
    _with_transformer_tags(ex.OptStandardScaler)(),
    _with_transformer_tags(ex.CatImputer)("most_frequent", np.nan),
    _with_transformer_tags(ex.CatEncoder)("onehot-dense", "auto", np.float64, "ignore"),
    _with_transformer_tags(ex.NumImputer)("mean", np.nan),
    _with_transformer_tags(ex.AllPassPreprocessingTransformer)(),
    _with_transformer_tags(ex.CompressStrings)("string", ["char_str"] * 5, [["?"]] * 5),
    _with_transformer_tags(ex.FloatStr2Float)(["float_str"] * 3),
    _with_transformer_tags(ex.float32_transform)(),
    _with_transformer_tags(ex.boolean2float)(),
    Rankcoder(),
]

# ---------------------------------------------------------------------------------------------
# Why each step fails the checks it fails.
# ---------------------------------------------------------------------------------------------

_MIXIN_ORDER = {
    "check_mixin_order": "the class bases name BaseEstimator before TransformerMixin",
}

# The step template: `fit` records the column count and runs the step's own learning, if any, without
# validating X; `transform` validates with check_array(dtype=None, allow-nan, accept_sparse=True).
_FIT_VALIDATES_NOTHING = {
    "check_complex_data": "fit does not validate X, so complex data fits without ValueError (transform's "
    "check_array refuses it)",
    "check_dtype_object": "fit does not validate X, and transform validates it with "
    "dtype=None, which keeps an object array as it is: a dict element is not refused",
    "check_estimators_empty_data_messages": "fit does not validate X: an empty array fits without "
    "ValueError",
    "check_estimators_nan_inf": "fit does not validate X: NaN and infinity fit without error",
    "check_estimator_sparse_tag": "fit does not validate X: a sparse matrix fits although the "
    "step's input tags (BaseEstimator's defaults) say sparse=False",
    "check_transformers_unfitted": "transform uses nothing that fit learns: an unfitted step "
    "transforms without NotFittedError",
}

# Where the template asserts `X.ndim == 2`: in fit, in transform, or (NumImputer) nowhere.
_NDIM_ASSERTED_IN_FIT = {
    "check_fit1d": "fit asserts X.ndim == 2: a 1-D X raises a bare AssertionError, not ValueError",
    "check_transformer_data_not_an_array": "fit asserts X.ndim == 2, and an array-like without "
    "ndim fails that with AttributeError",
}
_NDIM_ASSERTED_IN_TRANSFORM = {
    "check_fit1d": "fit does not validate X: a 1-D X fits without ValueError",
    "check_fit2d_predict1d": "transform asserts X.ndim == 2 before validating: a 1-D X raises a "
    "bare AssertionError, not check_array's 'Reshape your data' ValueError",
    "check_transformer_data_not_an_array": "transform asserts X.ndim == 2, and an array-like "
    "without ndim fails that with AttributeError",
}

# Steps whose result is a new object array, whatever the input dtype.
_OBJECT_RESULT = {
    check: "transform returns a new object array, which the check's assert_allclose cannot compare"
    for check in (
        "check_pipeline_consistency",
        "check_estimators_pickle",
        "check_transformer_general",
        "check_methods_sample_order_invariance",
        "check_methods_subset_invariance",
        "check_fit_idempotent",
    )
}
_OBJECT_RESULT["check_transformer_preserve_dtypes"] = "transform returns an object array for float input"


def _none_default_replaced(parameter, by):
    return {
        "check_parameters_default_constructible": f"__init__ stores {by} in place of the None default "
        f"of {parameter}"
    }


# The scaler, the imputers and the encoder: __init__ builds the wrapped scikit-learn estimator, and
# fit hands X to it without validating it first.
def _wraps(attribute, estimator):
    return {
        "check_no_attributes_set_in_init": f"__init__ builds the wrapped {estimator} as {attribute}",
        "check_dont_overwrite_parameters": f"fit rebuilds the wrapped {estimator} as {attribute} from the "
        "current parameters, so set_params and clone take effect",
        "check_estimators_nan_inf": f"fit hands X to the wrapped {estimator}, which accepts NaN, while "
        "the step's input tags (BaseEstimator's defaults) say allow_nan=False",
    }


_TEMPLATE_IN_TRANSFORM = {**_MIXIN_ORDER, **_FIT_VALIDATES_NOTHING, **_NDIM_ASSERTED_IN_TRANSFORM}

EXPECTED_FAILURES = {
    "ColumnSelector": {
        **_MIXIN_ORDER,
        **_FIT_VALIDATES_NOTHING,
        **_NDIM_ASSERTED_IN_FIT,
        "check_no_attributes_set_in_init": "__init__ sets columns_selected_flag to False",
        "check_dict_unchanged": "transform records whether it selected in columns_selected_flag",
    },
    "NumpyColumnSelector": {
        **_TEMPLATE_IN_TRANSFORM,
        **_none_default_replaced("columns", "a new empty list"),
    },
    "NumpyApplyAlongAxis": {
        **_TEMPLATE_IN_TRANSFORM,
        "check_parameters_default_constructible": "__init__ stores 0 in place of the None default "
        "of axis and a new empty list in place of the None default of index_list",
        "check_no_attributes_set_in_init": "__init__ stores its extra *args and **kwargs as args and "
        "kwargs, which are not parameters",
        "check_do_not_raise_errors_in_init_or_set_params": "the check sets args and kwargs, found on "
        "the instance, with set_params, which knows only axis, func1d and index_list",
    },
    "NumpyReplaceMissingValues": {**_TEMPLATE_IN_TRANSFORM, **_OBJECT_RESULT},
    "NumpyReplaceUnknownValues": {
        **{k: v for k, v in _TEMPLATE_IN_TRANSFORM.items() if k != "check_estimator_sparse_tag"},
        **_OBJECT_RESULT,
        **_none_default_replaced("known_values_list", "a new empty list"),
        "check_estimators_overwrite_params": "fit fills the empty known_values_list parameter in "
        "place with the values it learns",
        "check_transformers_unfitted": "an unfitted step has an empty known-values list, with "
        "which transform hands X back unchanged instead of raising NotFittedError",
        "check_fit1d": "fit learns known values over X.shape[1] columns: a 1-D X raises IndexError, "
        "not ValueError",
        "check_transformer_data_not_an_array": "fit reads X.shape to learn known values, and an "
        "array-like without shape fails that with AttributeError",
    },
    "NumpyPermuteArray": {
        **_TEMPLATE_IN_TRANSFORM,
        **_none_default_replaced("permutation_indices", "a new empty list"),
    },
    "OptStandardScaler": {
        **_MIXIN_ORDER,
        **_NDIM_ASSERTED_IN_FIT,
        **_wraps("scaler", "StandardScaler"),
        "check_do_not_raise_errors_in_init_or_set_params": "__init__ takes the truth value of "
        "use_scaler_flag to decide whether to build the scaler: an array raises ValueError",
    },
    "CatImputer": {
        **_MIXIN_ORDER,
        **_NDIM_ASSERTED_IN_FIT,
        **_wraps("imputer", "SimpleImputer"),
        "check_dtype_object": "fit hands the object array to SimpleImputer('most_frequent'), which "
        "counts values by hashing them: a dict element raises TypeError 'unhashable type', not "
        "the conversion error the check expects",
        "check_estimator_sparse_tag": "fit hands a sparse matrix to SimpleImputer, which accepts "
        "it, while the step's input tags (BaseEstimator's defaults) say sparse=False",
    },
    "CatEncoder": {
        **_MIXIN_ORDER,
        **_NDIM_ASSERTED_IN_FIT,
        **_wraps("encoder", "OneHotEncoder"),
        "check_dont_overwrite_parameters": "fit sets the public attribute categories_found and "
        "rebuilds the wrapped OneHotEncoder as encoder",
        "check_do_not_raise_errors_in_init_or_set_params": "__init__ compares "
        "sklearn_version_family and encoding with texts to choose the encoder: an array "
        "argument makes the truth value ambiguous (ValueError)",
    },
    "NumImputer": {
        **_MIXIN_ORDER,
        **_wraps("imputer", "SimpleImputer"),
        "check_dont_overwrite_parameters": "fit sets the public attribute bad_columns and rebuilds "
        "the wrapped SimpleImputer as imputer",
        "check_fit1d": "fit looks for all-missing columns over X.shape[1]: a 1-D X raises "
        "IndexError, not ValueError",
        "check_transformer_data_not_an_array": "fit reads X.shape to look for all-missing columns, "
        "and an array-like without shape fails that with AttributeError",
        "check_estimator_sparse_tag": "fit hands a CSR or CSC matrix to SimpleImputer, which "
        "accepts it, while the step's input tags (BaseEstimator's defaults) say sparse=False",
        "check_estimator_sparse_array": "fit looks for all-missing columns with X[:, c], which a COO "
        "array refuses with TypeError 'not subscriptable', not an error that names sparse input",
        "check_estimator_sparse_matrix": "fit looks for all-missing columns with X[:, c], which a "
        "COO matrix refuses with TypeError 'not subscriptable', not an error that names sparse input",
    },
    "AllPassPreprocessingTransformer": _TEMPLATE_IN_TRANSFORM,
    "CompressStrings": {
        **{k: v for k, v in _TEMPLATE_IN_TRANSFORM.items() if k != "check_transformers_unfitted"},
        **_none_default_replaced("dtypes_list", "a new empty list"),
        "check_dtype_object": "one type tag per column, fixed at construction (five here): the "
        "check's ten-column input is refused with a ValueError naming both counts",
    },
    "FloatStr2Float": {
        **_MIXIN_ORDER,
        **{k: v for k, v in _FIT_VALIDATES_NOTHING.items() if k != "check_transformers_unfitted"},
        **_NDIM_ASSERTED_IN_FIT,
        **_OBJECT_RESULT,
        **_none_default_replaced("missing_values_reference_list", "the module's missing-value list"),
        "check_fit_idempotent": "one type tag per column, fixed at construction (three here): the "
        "check's two-column input is indexed past its last column (IndexError)",
        "check_estimators_dtypes": "one type tag per column, fixed at construction (three here): the "
        "check's five-column input is refused with a ValueError naming both counts",
    },
    "float32_transform": {
        **_TEMPLATE_IN_TRANSFORM,
        "check_transformer_preserve_dtypes": "transform converts float64 to float32, its purpose",
    },
    "boolean2float": _TEMPLATE_IN_TRANSFORM,
    "Rankcoder": {
        "check_estimators_pickle": "the tags inherited from OrdinalEncoder say allow_nan=True, so "
        "the check puts NaN in X, and fit refuses NaN ('Input contains NaN')",
        "check_fit2d_predict1d": "transform re-checks the column count before the shape: a 1-D X "
        "gets 'X does not contain any features', not 'Reshape your data'",
    },
}


def _test_id(obj):
    # A step stands for itself by its class name: its repr needs get_params, which
    # NumpyApplyAlongAxis cannot give.
    if isinstance(obj, BaseEstimator):
        return type(obj).__name__
    if isinstance(obj, functools.partial):
        options = ",".join(f"{key}={value}" for key, value in obj.keywords.items())
        return obj.func.__name__ + (f"({options})" if options else "")
    return obj.__name__


def _check_name(check):
    return getattr(check, "func", check).__name__


_CHECKS = parametrize_with_checks(STEPS)


def test_every_step_is_checked():
    assert sorted(EXPECTED_FAILURES) == sorted(type(step).__name__ for step in STEPS)
    steps_of_module = {
        name
        for name, value in vars(ex).items()
        if isinstance(value, type) and value.__module__ == ex.__name__ and not name.startswith("_")
    }
    assert {type(step).__name__ for step in STEPS} - {"Rankcoder"} == steps_of_module


@pytest.mark.parametrize(*_CHECKS.args, ids=_test_id)
def test_estimator_check(estimator, check):
    # Expected failures are told apart here rather than by xfail marks: pytest would format the
    # traceback of every expected failure through scikit-learn's long check module, which takes
    # about 0.1 s each.
    step, name = type(estimator).__name__, _check_name(check)
    reason = EXPECTED_FAILURES[step].get(name)
    if reason is None:
        check(estimator)
        return
    try:
        check(estimator)
    except SkipTest:
        raise
    except Exception:
        failed = True
    else:
        failed = False
    # Outside the handler, so the failure is not chained to the report.
    if failed:
        pytest.xfail(reason)
    pytest.fail(f"{step} passes {name} now: take it out of the expected failures")
