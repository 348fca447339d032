"""Adaptations to the current releases of numpy, pandas, scikit-learn and gensim.

Every module of the package that needs a version-dependent call takes it from here, so there is one
place to look when a dependency changes its interface. The pins in ``pyproject.toml`` bound what is
adapted: numpy 2, pandas 2.2 and later (2.2 and 3.x both in use), scikit-learn 1.6 and later,
gensim 4.4, Python 3.11 and later.
"""

import functools as _functools
import inspect as _inspect
import warnings

import numpy as np
import pandas as pd
from sklearn import metrics as _sk_metrics
from sklearn.impute import SimpleImputer as _SimpleImputer
from sklearn.metrics._scorer import _SCORERS as SCORER_REGISTRY

try:
    # pandas' own per-value null test (None, NaN of any float type, NaT, NA, Decimal NaN), the one
    # ``isna`` applies to each element of an object array. It lives in a private module (there in
    # every pandas up to 3.1); should a release move it, ``scalar_isnull`` falls back on ``isna``.
    from pandas._libs.missing import checknull as _pandas_checknull
except ImportError:  # pragma: no cover - depends on the installed pandas
    _pandas_checknull = None


# ---------------------------------------------------------------------------------------------
# pandas: text dtypes, truth of one-element results, date parsing, read-only arrays
# ---------------------------------------------------------------------------------------------


def is_text_dtype(dtype):
    """Whether a dtype holds Python texts: numpy ``object`` or pandas' ``str``/``string`` dtype.

    Parameters
    ----------
    dtype : numpy dtype or pandas extension dtype
        The dtype to test.

    Returns
    -------
    bool

    Notes
    -----
    pandas 3 gives text columns its own ``str`` dtype where pandas 2 used ``object``; code that asked
    "is this an object column" asks this instead, so both releases give the same answer.
    """
    return dtype == np.dtype(object) or isinstance(dtype, pd.StringDtype)


def dtype_text(dtype):
    """``str(dtype)``, with pandas' text dtypes reported as "object" as older pandas did.

    Parameters
    ----------
    dtype : numpy dtype or pandas extension dtype
        The dtype to name.

    Returns
    -------
    str

    Notes
    -----
    Exists because pandas 3 names its text dtype "str" where pandas 2 said "object".
    """
    if isinstance(dtype, pd.StringDtype):
        return "object"
    return str(dtype)


def series_bool(obj):
    """Stand-in for ``Series.bool()`` / ``DataFrame.bool()``, which pandas 3.0 removed.

    Parameters
    ----------
    obj : pandas Series or DataFrame
        A series or frame of one boolean element.

    Returns
    -------
    bool
        The single element, as the interpreter's ``True`` or ``False``.

    Raises
    ------
    ValueError
        For any other size, or a non-boolean element, as the removed method did.
    AttributeError
        For objects that never had the method (numpy booleans, arrays), as calling it on them did.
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

    Parameters
    ----------
    values : scalar, array-like, pandas Series or DataFrame
        What ``pandas.to_datetime`` takes; not modified.
    **kwargs
        Further keyword arguments of ``pandas.to_datetime``; ``format`` defaults to "mixed".

    Returns
    -------
    Timestamp, DatetimeIndex or pandas Series
        What ``pandas.to_datetime`` returns for ``values``: a new object.

    Notes
    -----
    Current pandas infers one format from the first text and refuses texts written another way;
    ``format="mixed"`` restores per-element parsing. Parser warnings are silenced. Every module that
    parses date texts goes through here, so a column judged to hold dates at fit time still parses
    at transform time.
    """
    kwargs.setdefault("format", "mixed")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return pd.to_datetime(values, **kwargs)


def writable(X):
    """``X`` itself when it can be written, else a copy to write in its place.

    pandas 3 hands out read-only arrays (``frame.to_numpy(dtype=object)`` of object and text columns
    is a view of the frame's data). A call that writes its results into the array it is given works
    in the array this returns and hands back that array where it would hand back ``X``.

    Parameters
    ----------
    X : object
        The array to be written.

    Returns
    -------
    numpy.ndarray or object
        ``X`` itself when it is not a numpy array or is writeable; otherwise a new writeable copy
        with the values, dtype, shape and memory layout of ``X``.
    """
    if isinstance(X, np.ndarray) and not X.flags.writeable:
        return X.copy(order="K")
    return X


# ---------------------------------------------------------------------------------------------
# engine base: scikit-learn output wrapping
# ---------------------------------------------------------------------------------------------

# scikit-learn wraps every TransformerMixin subclass's transform() to return configured output
# containers. The engine base class turns this off in its own ``__init_subclass__``
# (``auto_wrap_output_keys=None``), because that module imports nothing from the package.

# pandas' copy-on-write hands out read-only numpy arrays; the engine's in-place NaN/infinity clearing
# then works on a copy and returns it (``featurecraft.DataUtils.replace_nan_and_inf``).


# ---------------------------------------------------------------------------------------------
# column analysis: masks, value tests, unique values
# ---------------------------------------------------------------------------------------------


def _isna_scalar(value):
    """pandas' public null test of one value, for a pandas without the private one."""
    result = pd.isna(value)
    return result if isinstance(result, (bool, np.bool_)) else False


#: pandas' null test of one value: True for None, NaN, NaT and NA. Exists because pandas keeps its
#: per-element rule in a private module; the column scans hand it to the core as their null test.
scalar_isnull = _pandas_checknull if _pandas_checknull is not None else _isna_scalar


# The comparisons a sort of an object column calls (``a < b``, or ``b > a`` reflected).
_ORDER_UFUNCS = frozenset(("less", "greater", "less_equal", "greater_equal"))


def _is_text_dtype_of_numpy(dtype):
    """Whether one operand dtype (class or instance) in a ufunc error is numpy's fixed-width text."""
    return dtype is np.dtypes.StrDType or isinstance(dtype, np.dtypes.StrDType)


def is_text_order_error(error):
    """Whether `error`, raised by sorting an object column, says that a text met a value of another
    type, so that the two cannot be ordered.

    Parameters
    ----------
    error : BaseException
        The exception the sort raised.

    Returns
    -------
    bool
        True for the interpreter's wording, a text holding both "not supported between instances
        of" and "'str'" (``'<' not supported between instances of 'int' and 'str'``), and for
        numpy's own refusal of the same comparison: a ``TypeError`` of a comparison ufunc with no
        loop for a numpy scalar against a text (``ufunc 'less' did not contain a loop with signature
        matching types (Int64DType, StrDType)``). Bytes are no text here: bytes against an integer
        fail both ways without naming 'str'.

    Notes
    -----
    numpy 2 compares its own scalars (``np.int64``, ``np.float64``, ``np.bool_``, dates) with a
    text through its comparison ufuncs, whose failure names neither the interpreter's words nor
    'str'; the interpreter's ``int`` against the same text gives the interpreter's wording. The
    error is read by its ``ufunc`` and ``dtypes`` attributes, not its wording.
    """
    text = str(error)
    if "not supported between instances of" in text and "'str'" in text:
        return True
    if not isinstance(error, TypeError):
        return False
    ufunc, dtypes = getattr(error, "ufunc", None), getattr(error, "dtypes", None)
    if not isinstance(ufunc, np.ufunc) or ufunc.__name__ not in _ORDER_UFUNCS or not isinstance(dtypes, tuple):
        return False
    if ufunc.nin != 2 or len(dtypes) < 2:
        return False
    return _is_text_dtype_of_numpy(dtypes[0]) != _is_text_dtype_of_numpy(dtypes[1])


# ---------------------------------------------------------------------------------------------
# preprocessing steps: check_array keywords, feature-count record
# ---------------------------------------------------------------------------------------------

#: Keyword of ``check_array``'s finiteness setting. Exists because scikit-learn 1.6 renamed
#: ``force_all_finite`` to ``ensure_all_finite`` (the pins start at 1.6). Callers pass
#: ``**{CHECK_ARRAY_FINITE_KEYWORD: "allow-nan"}``.
CHECK_ARRAY_FINITE_KEYWORD = "ensure_all_finite"

#: Keyword of ``OneHotEncoder``'s sparse-output switch. Exists because scikit-learn 1.2 renamed
#: ``sparse`` to ``sparse_output`` (1.4 removed the old name).
ONEHOT_SPARSE_KEYWORD = "sparse_output"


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

    Stands in for the estimator method ``_check_n_features``, which scikit-learn 1.6 deprecated and
    1.7 removed from ``BaseEstimator``, with the same effects and error texts.

    Parameters
    ----------
    estimator : object
        With ``reset=True``, its ``n_features_in_`` is set to the column count of X; an input without
        a column count (a 1-D array, a list of texts) leaves the attribute as it was.
    X : array-like
        The data; not modified and not converted.
    reset : bool
        Record (True) or re-check (False). A re-check does nothing while the estimator has no
        ``n_features_in_``.

    Returns
    -------
    None

    Raises
    ------
    ValueError
        On a re-check, for another column count ("X has 4 features, but Step is expecting 3
        features as input.") or an input without one ("X does not contain any features, but Step is
        expecting 3 features").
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


def simple_imputer_keywords(strategy):
    """Extra ``SimpleImputer`` keywords that keep its long-standing column rule for `strategy`.

    Parameters
    ----------
    strategy : object
        The imputer's strategy.

    Returns
    -------
    dict
        A new dict: ``{"keep_empty_features": True}`` for the text "constant", else empty. Callers
        pass ``**simple_imputer_keywords(s)``.

    Notes
    -----
    Exists because current scikit-learn drops all-missing columns under the strategy "constant"
    unless told otherwise. ``SimpleImputer`` leaves out of its output the columns that held only
    missing values at fit time, except with "constant", which fills them with ``fill_value``; asking
    for ``keep_empty_features=True`` keeps every column under "constant", as before (in releases
    where "constant" kept them anyway the keyword changes nothing).
    """
    if isinstance(strategy, str) and strategy == "constant":
        return {"keep_empty_features": True}
    return {}



# ---------------------------------------------------------------------------------------------
# engine transforms: generic and estimator-backed transforms
# ---------------------------------------------------------------------------------------------


def values_array(obj):
    """The values of a pandas series or frame as a numpy array.

    Parameters
    ----------
    obj : pandas Series or DataFrame

    Returns
    -------
    numpy ndarray
        ``obj.to_numpy()``: object dtype for texts; it may share memory with ``obj`` (no copy is
        asked for).

    Notes
    -----
    pandas 3 hands out the values of text (and other extension-typed) series as extension arrays
    under ``.values``, which cannot be reshaped into a column; ``to_numpy()`` gives the numpy array
    that ``.values`` gave before.
    """
    return obj.to_numpy()


def replace_nan_and_inf_in_frame(frame):
    """A new frame with NaN, +inf and -inf set to 0 in every column.

    Parameters
    ----------
    frame : pandas DataFrame
        Not modified.

    Returns
    -------
    pandas DataFrame
        A new frame; object columns whose values are all numbers come back numeric.

    Notes
    -----
    pandas used to re-infer the dtype of object columns after ``replace``; current pandas keeps them
    as object, so the inference is asked for.
    """
    return frame.replace([np.nan, np.inf, -np.inf], 0).infer_objects()


# ---------------------------------------------------------------------------------------------
# extra transforms
# ---------------------------------------------------------------------------------------------

#: The mean/median imputer of the extra transforms. Exists because scikit-learn 0.22 removed
#: ``sklearn.preprocessing.Imputer``, whose place ``sklearn.impute.SimpleImputer`` took.
IMPUTER_CLASS = _SimpleImputer


def is_object_dtype_entry(entry):
    """Whether a column dtype entry names a text column: anything equal to "object", or pandas' text dtype.

    Parameters
    ----------
    entry : object
        One entry of a list of column dtypes (a numpy dtype, a pandas dtype or a text).

    Returns
    -------
    bool
        The one-letter code "O" given as a text is not such an entry.

    Notes
    -----
    pandas 3 reports text columns with its own ``str`` dtype where older releases said ``object``;
    lists of column dtypes taken from a frame then carry that dtype for the same columns.
    """
    return isinstance(entry, pd.StringDtype) or entry == "object"


def float_aggregate(aggs):
    """A grouped mean/median/std series as float64 when pandas left it as ``object``.

    Parameters
    ----------
    aggs : pandas Series
        The aggregate.

    Returns
    -------
    pandas Series
        A new float64 series for an object one; any other series is ``aggs`` itself.

    Raises
    ------
    ValueError, TypeError
        The cast's error, for a value that is no number.

    Notes
    -----
    Older pandas returned float64 means of an object column of numbers; pandas 3 keeps the column's
    ``object`` dtype.
    """
    if aggs.dtype == np.dtype(object):
        return aggs.astype(np.float64)
    return aggs


def datetime_epoch_ns(values):
    """Nanoseconds since 1970-01-01 00:00:00 of each parsed date of ``values``.

    Parameters
    ----------
    values : array-like or pandas Series
        Date texts, parsed with the shared per-element parser (``to_datetime``); not modified.

    Returns
    -------
    numpy ndarray of int64
        A new array, one value per element; a missing date converts as pandas' int64 cast converts it.

    Notes
    -----
    pandas 3 keeps the resolution it infers from the texts (often microseconds or seconds) where
    older releases always used nanoseconds, so the parsed dates are brought to nanoseconds before the
    integer cast.
    """
    parsed = to_datetime(values)
    if isinstance(parsed, pd.Series):
        parsed = parsed.dt.as_unit("ns")
    else:
        parsed = parsed.as_unit("ns")
    return parsed.astype(np.int64).values


# ---------------------------------------------------------------------------------------------
# column and dataset checks
# ---------------------------------------------------------------------------------------------


def is_datetime_column_dtype(arr_or_dtype):
    """pandas' nanosecond datetime-dtype test, for every time unit.

    Parameters
    ----------
    arr_or_dtype : array-like, pandas Series or dtype

    Returns
    -------
    bool
        True for a datetime dtype of any unit, time-zone aware or not.

    Notes
    -----
    Earlier pandas stored every datetime column in nanoseconds, so asking for a nanosecond datetime
    dtype meant asking for a datetime dtype. pandas 3 keeps the unit of its input (seconds,
    milliseconds, microseconds), and dates parsed from texts come out in microseconds.
    """
    return pd.api.types.is_datetime64_any_dtype(arr_or_dtype)


def is_timedelta_column_dtype(arr_or_dtype):
    """pandas' nanosecond timedelta-dtype test, for every time unit (see ``is_datetime_column_dtype``).

    Parameters
    ----------
    arr_or_dtype : array-like, pandas Series or dtype

    Returns
    -------
    bool
        True for a timedelta dtype of any unit.
    """
    return pd.api.types.is_timedelta64_dtype(arr_or_dtype)


# ---------------------------------------------------------------------------------------------
# text features: gensim
# ---------------------------------------------------------------------------------------------

# Keywords of Word2Vec that gensim 4 renamed: the vector size and the number of training epochs.
_WORD2VEC_RENAMED = {"size": "vector_size", "iter": "epochs"}


@_functools.lru_cache(maxsize=None)
def _word2vec_keywords(word2vec_cls):
    try:
        return frozenset(_inspect.signature(word2vec_cls).parameters)
    except (TypeError, ValueError):
        return frozenset()


def word2vec_params(word2vec_cls, **kwargs):
    """Keyword arguments for ``word2vec_cls``, written in the older spelling (``size``, ``iter``).

    gensim 4 renamed ``size`` to ``vector_size`` and ``iter`` to ``epochs``; a keyword is renamed
    when the class takes the new name and not the old one, so the same values reach both
    generations. Other keywords pass through unchanged.
    """
    known = _word2vec_keywords(word2vec_cls)
    out = {}
    for key, value in kwargs.items():
        new = _WORD2VEC_RENAMED.get(key)
        if new is not None and new in known and key not in known:
            key = new
        out[key] = value
    return out


def word_vector_table(model):
    """The trained word vectors of a Word2Vec model as ``(rows, vectors)``.

    ``rows`` maps each word of the vocabulary to its row of the 2-D array ``vectors``, so that
    ``word in model.wv`` is ``word in rows`` and ``model.wv[word]`` is ``vectors[rows[word]]``.
    Exists because gensim 4 dropped ``wv.vocab[word].index``; the rows are ``wv.key_to_index``.
    """
    wv = model.wv
    return wv.key_to_index, wv.vectors



# ---------------------------------------------------------------------------------------------
# estimator add-ons: scorer registry
# ---------------------------------------------------------------------------------------------

# ``SCORER_REGISTRY`` (imported at the top) is the dictionary that ``get_scorer`` and
# ``get_scorer_names`` read: scikit-learn 1.3 removed the public ``sklearn.metrics.SCORERS``.


def _defined_by_sklearn(obj):
    module = getattr(obj, "__module__", None) or ""
    return module == "sklearn" or module.startswith("sklearn.")


def sklearn_has_scorer(name):
    """True when scikit-learn itself registers a scorer under ``name`` (newer releases know, for
    instance, "neg_root_mean_squared_error"); False for a name it lacks or that others registered."""
    scorer = SCORER_REGISTRY.get(name)
    return scorer is not None and _defined_by_sklearn(getattr(scorer, "_score_func", None))


def sklearn_has_metric(name):
    """True when ``sklearn.metrics.<name>`` is scikit-learn's own function (``root_mean_squared_error``
    since scikit-learn 1.4); False for a name it lacks or that others set."""
    return _defined_by_sklearn(_sk_metrics.__dict__.get(name))


class OrdinalEncoderSettings:
    """Mixin for an ``OrdinalEncoder`` subclass whose constructor takes only ``categories`` and ``dtype``.

    Since scikit-learn 0.24 the base encoder's ``fit``, ``transform`` and ``inverse_transform`` read
    further settings from the instance (unknown-value handling, the code of missing values, the
    grouping of infrequent categories). The subclass carries them here as fixed class attributes:
    unknown values are an error and no categories are grouped. Being class attributes, they are no
    constructor parameters, so ``get_params`` and cloning see only the subclass's own.

    The base's ``fit`` also accepts NaN as a category since 0.24, while the encoder's transform refuses
    it; ``_fit`` therefore refuses NaN too ("Input contains NaN"), so that data that fits also
    transforms.
    """

    handle_unknown = "error"
    unknown_value = None
    encoded_missing_value = np.nan
    min_frequency = None
    max_categories = None

    def _fit(self, X, *args, **kwargs):
        if "ensure_all_finite" in kwargs:
            kwargs["ensure_all_finite"] = True
        return super()._fit(X, *args, **kwargs)
