"""Adaptations to the current releases of numpy, pandas, scikit-learn and gensim.

Every module of the package that needs a version-dependent call takes it from here, so there is one
place to look when a dependency changes its interface.
"""

# ---------------------------------------------------------------------------------------------
# pandas: text dtypes, truth of one-element results, date parsing
# ---------------------------------------------------------------------------------------------


import warnings

import numpy as np
import pandas as pd


def is_text_dtype(dtype):
    """True for dtypes that hold Python texts: numpy ``object`` and pandas' ``str``/``string`` dtypes.

    pandas 3 gives text columns its own ``str`` dtype where pandas 2 used ``object``; code that asked
    "is this an object column" asks this instead, so both releases give the same answer.
    """
    return dtype == np.dtype(object) or isinstance(dtype, pd.StringDtype)


def dtype_text(dtype):
    """``str(dtype)``, with pandas' text dtypes reported as "object" as older pandas did."""
    if isinstance(dtype, pd.StringDtype):
        return "object"
    return str(dtype)


def series_bool(obj):
    """Stand-in for the removed ``Series.bool()`` / ``DataFrame.bool()``.

    Returns the single boolean element of a one-element series or frame; raises ``ValueError`` for
    any other size or a non-boolean element, as the removed method did. Objects that never had the
    method (numpy booleans, arrays) raise ``AttributeError``, as calling it on them always did.
    """
    if not isinstance(obj, (pd.Series, pd.DataFrame)):
        raise AttributeError("'%s' object has no attribute 'bool'" % type(obj).__name__)
    if obj.size != 1:
        raise ValueError(
            "The truth value of a %s is ambiguous. Use a.empty, a.bool(), a.item(), a.any() or a.all()."
            % type(obj).__name__
        )
    v = obj.to_numpy().reshape(-1)[0]
    if not isinstance(v, (bool, np.bool_)):
        raise ValueError("bool cannot act on a non-boolean single element %s" % type(obj).__name__)
    return bool(v)


def to_datetime(values, **kwargs):
    """Parse date texts element by element, as pandas did before 2.0.

    Current pandas infers one format from the first text and refuses texts written another way;
    ``format="mixed"`` restores per-element parsing. Parser warnings are silenced. Every module that
    parses date texts goes through here, so a column judged to hold dates at fit time still parses
    at transform time. Extra keyword arguments go to ``pandas.to_datetime``.
    """
    kwargs.setdefault("format", "mixed")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return pd.to_datetime(values, **kwargs)


# ---------------------------------------------------------------------------------------------
# engine base: scikit-learn output wrapping
# ---------------------------------------------------------------------------------------------

# scikit-learn wraps every TransformerMixin subclass's transform() to return configured output
# containers. The engine base class turns this off in its own ``__init_subclass__``
# (``auto_wrap_output_keys=None``), because that module imports nothing from the package.

# pandas' copy-on-write hands out read-only numpy arrays; the engine's in-place NaN/infinity clearing
# then works on a copy and returns it (``featurecraft.DataUtils.replace_nan_and_inf``).


# ---------------------------------------------------------------------------------------------
# column analysis: standard-library changes
# ---------------------------------------------------------------------------------------------

# masks, value tests, unique values


def _load_scalar_isnull():
    # pandas' own per-value null test (None, NaN of any float type, NaT, NA, Decimal NaN) lives in
    # its private ``_libs.missing`` module; ``isna`` on an object array applies it to every element.
    # Should a release move it, the public ``isna`` gives the same answer for single values.
    try:
        from pandas._libs.missing import checknull

        return checknull
    except ImportError:  # pragma: no cover - depends on the installed pandas
        def checknull(value):
            result = pd.isna(value)
            return result if isinstance(result, (bool, np.bool_)) else False

        return checknull


# pandas' null test of one value: True for None, NaN, NaT and NA.
scalar_isnull = _load_scalar_isnull()


# ---------------------------------------------------------------------------------------------
# preprocessing steps: check_array keywords, feature-count record
# ---------------------------------------------------------------------------------------------


import inspect as _inspect

from sklearn.preprocessing import OneHotEncoder as _OneHotEncoder
from sklearn.utils.validation import check_array as _sk_check_array

#: Keyword of ``check_array``'s finiteness setting: ``ensure_all_finite`` since scikit-learn 1.6,
#: ``force_all_finite`` before. Callers pass ``**{CHECK_ARRAY_FINITE_KEYWORD: "allow-nan"}``.
CHECK_ARRAY_FINITE_KEYWORD = (
    "ensure_all_finite"
    if "ensure_all_finite" in _inspect.signature(_sk_check_array).parameters
    else "force_all_finite"
)

#: Keyword of ``OneHotEncoder``'s sparse-output switch: ``sparse_output`` since scikit-learn 1.2,
#: ``sparse`` before.
ONEHOT_SPARSE_KEYWORD = (
    "sparse_output" if "sparse_output" in _inspect.signature(_OneHotEncoder).parameters else "sparse"
)


def _count_features(X):
    """Column count of an array-like without converting it, or ``TypeError`` when it has none.

    Same rule and texts as scikit-learn: ``shape[1]`` when X has a shape of two or more dimensions;
    for a sequence of samples, the length of its first sample (texts, bytes and dicts are no samples).
    """
    type_ = type(X)
    if type_.__module__ == "builtins":
        type_name = type_.__qualname__
    else:
        type_name = f"{type_.__module__}.{type_.__qualname__}"
    message = f"Unable to find the number of features from X of type {type_name}"
    if not hasattr(X, "__len__") and not hasattr(X, "shape"):
        if not hasattr(X, "__array__"):
            raise TypeError(message)
        X = np.asarray(X)
    if hasattr(X, "shape"):
        if not hasattr(X.shape, "__len__") or len(X.shape) <= 1:
            message += f" with shape {X.shape}"
            raise TypeError(message)
        return X.shape[1]
    first_sample = X[0]
    if isinstance(first_sample, (str, bytes, dict)):
        message += f" where the samples are of type {type(first_sample).__qualname__}"
        raise TypeError(message)
    try:
        return len(first_sample)
    except Exception as err:
        raise TypeError(message) from err


def check_n_features(estimator, X, reset):
    """Record (``reset=True``) or re-check (``reset=False``) the column count of X on an estimator.

    Stands in for the estimator method ``_check_n_features`` that scikit-learn removed from
    ``BaseEstimator``, with the same effects and error texts:

    - ``reset=True``: sets ``estimator.n_features_in_`` to the column count of X; an input without a
      column count (a 1-D array, a list of texts) leaves the attribute as it was.
    - ``reset=False``: does nothing while the estimator has no ``n_features_in_``; otherwise raises
      ``ValueError("X has 4 features, but Step is expecting 3 features as input.")`` on a
      mismatch, and ``ValueError("X does not contain any features, but Step is expecting 3
      features")`` for an input without a column count.
    """
    try:
        n_features = _count_features(X)
    except TypeError as e:
        if not reset and hasattr(estimator, "n_features_in_"):
            raise ValueError(
                "X does not contain any features, but "
                f"{estimator.__class__.__name__} is expecting "
                f"{estimator.n_features_in_} features"
            ) from e
        return
    if reset:
        estimator.n_features_in_ = n_features
        return
    if not hasattr(estimator, "n_features_in_"):
        return
    if n_features != estimator.n_features_in_:
        raise ValueError(
            f"X has {n_features} features, but {estimator.__class__.__name__} "
            f"is expecting {estimator.n_features_in_} features as input."
        )


# imputers, encoders, scaler

from sklearn.impute import SimpleImputer as _SimpleImputer

_IMPUTER_KEEPS_EMPTY_KEYWORD = "keep_empty_features" in _inspect.signature(_SimpleImputer).parameters


def simple_imputer_keywords(strategy):
    """Extra ``SimpleImputer`` keywords that keep its long-standing column rule for `strategy`.

    ``SimpleImputer`` leaves out of its output the columns that held only missing values at fit time,
    except with the strategy "constant", which fills them with ``fill_value``. Current scikit-learn
    leaves them out with "constant" too unless ``keep_empty_features=True``; asking for that keeps
    every column, as before (in releases where "constant" kept them anyway the keyword changes
    nothing). Other strategies get no extra keyword. Callers pass ``**simple_imputer_keywords(s)``.
    """
    if _IMPUTER_KEEPS_EMPTY_KEYWORD and isinstance(strategy, str) and strategy == "constant":
        return {"keep_empty_features": True}
    return {}



# ---------------------------------------------------------------------------------------------
# engine transforms: generic and estimator-backed transforms
# ---------------------------------------------------------------------------------------------


# ---------------------------------------------------------------------------------------------
# engine transforms: function transforms and the registry
# ---------------------------------------------------------------------------------------------


# ---------------------------------------------------------------------------------------------
# extra transforms
# ---------------------------------------------------------------------------------------------


# ---------------------------------------------------------------------------------------------
# column and dataset checks
# ---------------------------------------------------------------------------------------------


# ---------------------------------------------------------------------------------------------
# text features: gensim
# ---------------------------------------------------------------------------------------------


# ---------------------------------------------------------------------------------------------
# estimator add-ons: scorer registry
# ---------------------------------------------------------------------------------------------
