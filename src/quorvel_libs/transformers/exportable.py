from time import time
import numpy as np
import sklearn
from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.preprocessing import StandardScaler
from sklearn.impute import SimpleImputer
from sklearn.utils.validation import check_array
from quorvel_libs.utils.columnkit import (
    numpy_replace_values,
    numpy_permute_array,
    numpy_floatstr2float,
    setValueOrDefault,
    numpy_boolean2float,
    convert_float32,
    numpy_whatis,
    numpy_select_columns,
    compress_str_column,
)


# Private bindings: the module's public names are the ones above and below.
from typing import Callable as _Callable, NamedTuple as _NamedTuple, Optional as _Optional
from quorvel_libs.utils.columnkit import numpy_isin as _column_isin, _value_kinds
import pandas as _pd
from quorvel_libs import _compat, _native
from quorvel_libs.transformers._intake import require_array as _require_array

global_missing_values_reference_list = ["?", "", "-", np.nan]

sklearn_version_list = sklearn.__version__.split(".")
# The minor version number as text ("9" under 1.9.1); only ever compared as text.
global_sklearn_version_family = sklearn_version_list[1]

debug_transform_return = False
debug = False
debug_timings = False
debug_catnum = False
debug_date_transformer = False


# ---------------------------------------------------------------------------------------------
# The step template.
#
# Every step below runs the same skeleton in `fit` and `transform`: the `X.ndim == 2` assertion,
# the input validation, the feature-count record and re-check, the trace lines, the on/off switch
# and the return values. Each class states its variant points and its cores (the functions that do
# its own work) in a `_StepSpec`, kept as the class attribute `_spec`; `_template` builds `fit` and
# `transform` from it, so each class body holds only that, `__init__` and what reflection needs.
#
# Module-level names (the debug switches, `time`, `check_array`, the column helpers) are looked up
# each time they are used, so rebinding one on the module takes effect at its next use.
#
# Every step class is created with `auto_wrap_output_keys=None`: scikit-learn otherwise wraps
# `transform` in its output-container hook, which rebuilds a tuple result, so a switched-off step
# would no longer hand back the very object it was given.
# ---------------------------------------------------------------------------------------------


def _dim_text(A, list_form=False):
    """Rows, "x", elements per row; with `list_form`, a list counts as len(A) rows of one element."""
    if list_form and isinstance(A, list):
        return str(len(A)) + "x" + "1"
    if hasattr(A, "reshape"):
        return str(A.shape[0]) + "x" + str(A.reshape(A.shape[0], -1).shape[1])
    # Data frames and nested lists pass the validation but have no reshape: count from their shape,
    # so switching the trace on never makes a step fail.
    shape = np.shape(A)
    return str(shape[0]) + "x" + str(int(np.prod(shape[1:])))


def _has_feature_count(step):
    """True when the step has a recorded column count; any failure to read it counts as absent."""
    try:
        step.n_features_in_
    except Exception:
        return False
    return True


def _starting_line(head, A, list_form, timed):
    """Print the Starting line when `debug` is on; return the start time when it is timed."""
    if debug:
        print(head + _dim_text(A, list_form) + ")")
        if timed and debug_timings:
            return time()
    return None


def _ending_line(head, A, list_form, start_time, timed, blank_after):
    """Print the Ending line when `debug` is on: timed when `debug_timings` is on and a start time
    was taken, else untimed (a switch turned on while the call ran finds no start time)."""
    if debug:
        if timed and debug_timings and start_time is not None:
            elapsed = time() - start_time
            print(head + _dim_text(A, list_form) + "), elapsed_time (s): " + str(elapsed))
        else:
            print(head + _dim_text(A, list_form) + (")\n" if blank_after else ")"))


class _StepSpec(_NamedTuple):
    """What one step class states to the template: its variant points and its cores.

    Attributes
    ----------
    name : str
        Fixed class text of the Starting/Ending lines (a subclass keeps it).
    assert_in : {"fit", "transform", None}
        Where ``X.ndim == 2`` is asserted.
    fit_lines : bool
        Whether ``fit`` prints Starting/Ending lines.
    list_form : bool
        A list input is described as "<len>x1" (and the Ending line of ``transform`` describes the
        input, not the result).
    switch : str or None
        Name of the on/off attribute; None for steps that always run.
    fit_core : callable or None
        ``fit_core(step, X, y)``, run by ``fit``; with a switch, only while the switch is on (the
        switch is evaluated either way).
    transform_core : callable or None
        ``transform_core(step, X) -> result``; None: the result is X.
    when_off : callable or None
        ``when_off(step)``, run by ``transform`` when the switch is off.
    recheck_needs_switch : bool
        The feature-count re-check runs only while the switch is on.
    timed : bool
        False: no start time is taken and the Ending line is never timed.
    blank_after_ending : bool
        The untimed Ending line of ``transform`` is followed by an empty line.
    shape_check : bool
        ``transform`` checks that the result has the shape of X.
    ending_on_input : bool
        The Ending line of ``transform`` describes X, not the result.
    """

    name: str
    assert_in: _Optional[str]
    fit_lines: bool = False
    list_form: bool = False
    switch: _Optional[str] = None
    fit_core: _Optional[_Callable] = None
    transform_core: _Optional[_Callable] = None
    when_off: _Optional[_Callable] = None
    recheck_needs_switch: bool = False
    timed: bool = True
    blank_after_ending: bool = False
    shape_check: bool = False
    ending_on_input: bool = False


def _check_same_shape(X, result):
    # An explicit check, so that it also holds when the interpreter runs without assertions.
    if X.shape != result.shape:
        raise AssertionError(
            "NumImputer: the result has shape " + str(result.shape) + ", the input " + str(X.shape)
        )


def _check_transform_input(X):
    """Validate a transform input with ``check_array`` (NaN allowed, infinity refused); returns None.

    ``check_array``'s own scan for infinities builds a mask as large as X. A contiguous float array
    is scanned in the core instead, and ``check_array`` looks for infinities itself only when the core
    found one (or cannot scan X), so the error raised is always its own.
    """
    finite = "allow-nan" if _native.has_inf(X) is not False else False
    check_array(
        X,
        ensure_min_features=1,
        ensure_min_samples=1,
        dtype=None,
        **{_compat.CHECK_ARRAY_FINITE_KEYWORD: finite},
        accept_sparse=True,
    )


def _template(layout):
    """Build the template's methods for one step class.

    Parameters
    ----------
    layout : _StepSpec
        What the class states about itself.

    Returns
    -------
    layout : _StepSpec
        The same layout, kept by the class as ``_spec``.
    fit, transform : function
        ``fit(self, X, y=None)`` and ``transform(self, X)``.
    """
    name = layout.name
    assert_in = layout.assert_in
    fit_lines = layout.fit_lines
    list_form = layout.list_form
    switch = layout.switch
    timed = layout.timed
    fit_start = name + ": Starting fit("
    fit_end = name + ": Ending fit("
    transform_start = name + ": Starting transform("
    transform_end = name + ": Ending transform("

    def fit(self, X, y=None):
        """Record the column count of X and, while the step is on, learn what the step keeps.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Training data; not modified.
        y : None
            Handed to the wrapped scikit-learn estimator's ``fit`` where the step has one; otherwise
            ignored.

        Returns
        -------
        self : object
            The step itself, with ``n_features_in_`` set. A step's fit core says what else it keeps;
            a ``NumpyReplaceUnknownValues`` step with an empty known-values list fills that very list
            in place.

        Raises
        ------
        AssertionError
            For an X that is not 2-D, in the steps that check it at fit.
        """
        if assert_in == "fit":
            assert X.ndim == 2
        _compat.check_n_features(self, X, reset=True)
        start_time = _starting_line(fit_start, X, list_form, timed) if fit_lines else None
        if (switch is None or getattr(self, switch)) and layout.fit_core is not None:
            layout.fit_core(self, X, y)
        if fit_lines:
            _ending_line(fit_end, X, list_form, start_time, timed, False)
        return self

    def transform(self, X):
        """Apply the step to X.

        Parameters
        ----------
        X : array-like or sparse matrix of shape (n_samples, n_features)
            Data with the column count seen by ``fit``, validated by ``check_array`` (NaN allowed).

        Returns
        -------
        X_out : array-like
            While the step is on, what its transform core returns: a new array, or ``X`` itself
            where the core leaves X as it is (each core says which). A switched-off step, and a step
            without a core, return ``X`` itself, the same object, unchanged. Only
            ``OptStandardScaler`` with ``num_scaler_copy`` false changes X: it scales a float X in
            place and returns it (a read-only X is left as it is and a scaled copy returned).

        Raises
        ------
        ValueError
            When X has another column count than at fit (a switched-off ``ColumnSelector`` does not
            check), or fails the validation.
        AssertionError
            For an X that is not 2-D, in the steps that check it at transform; in ``NumImputer``,
            when the result does not have the shape of X.
        """
        if assert_in == "transform":
            assert X.ndim == 2
        _check_transform_input(X)
        if _has_feature_count(self) and (not layout.recheck_needs_switch or getattr(self, switch)):
            _compat.check_n_features(self, X, reset=False)
        start_time = _starting_line(transform_start, X, list_form, timed)
        if switch is None or getattr(self, switch):
            result = X if layout.transform_core is None else layout.transform_core(self, X)
        else:
            if layout.when_off is not None:
                layout.when_off(self)
            result = X
        described = X if (layout.ending_on_input or (list_form and isinstance(X, list))) else result
        _ending_line(transform_end, described, list_form, start_time, timed, layout.blank_after_ending)
        if debug_transform_return:
            print(f"{self.__class__.__name__}.transform({X})->{result}")
        if layout.shape_check:
            _check_same_shape(X, result)
        return result

    fit.__qualname__ = name + ".fit"
    transform.__qualname__ = name + ".transform"
    return layout, fit, transform


# ---------------------------------------------------------------------------------------------
# Cores: what each step does between the template's points.
# ---------------------------------------------------------------------------------------------


def _as_numbers(name, X, read, *args):
    """``read(*args)``, a call that reads ``X`` as floats; a text it cannot read is reported with the
    step's name and the first column that holds one.

    Raises
    ------
    ValueError
        "<name>: column <j> holds a value that is not a number: " followed by numpy's own text for
        the first such value of column j. Any other ValueError comes through unchanged.
    """
    try:
        return read(*args)
    except ValueError as error:
        column = _first_column_not_numbers(X)
        if column is None:
            raise
        j, reason = column
        raise ValueError(name + ": column " + str(j) + " holds a value that is not a number: " + str(reason)) from error


def _first_column_not_numbers(X):
    """(j, numpy's ValueError) for the first column of a 2-D object or text array that cannot be read
    as floats, else None. Runs only once a read has failed."""
    if not isinstance(X, np.ndarray) or X.ndim != 2 or X.dtype.kind not in "OUS":
        return None
    for j in range(X.shape[1]):
        try:
            X[:, j].astype(np.float64)
        except ValueError as reason:
            return j, reason
        except TypeError:
            continue
    return None


def _require_per_column(name, attribute, entries, unit, num_columns):
    """Refuse, with a ValueError giving both counts, a per-column list shorter than the column count:
    a column without its entry would be dropped or fail at an index."""
    if len(entries) < num_columns:
        raise ValueError(
            name + ": " + attribute + " has " + str(len(entries)) + " " + unit + " for " + str(num_columns) + " columns"
        )


def _select_columns(step, X):
    """The selected columns (a new array; for a list, a new list of its elements) or X itself when nothing is selected; records ``columns_selected_flag``."""
    _require_array("ColumnSelector", X, sparse_ok=True, list_ok=True)
    pair = numpy_select_columns(X, columns_indices_list=step.columns_indices_list)
    result = pair[0]
    step.columns_selected_flag = pair[1]
    return result


def _clear_selected_flag(step):
    """A switched-off selector has selected nothing."""
    step.columns_selected_flag = False


def _index_columns(step, X):
    """``X[:, columns]`` (a new array for a list of positions), or X itself when no column is listed."""
    _require_array("NumpyColumnSelector", X, sparse_ok=True)
    if step.columns:
        return X[:, step.columns]
    return X


def _apply_along_axis(step, X):
    """The function's output over the listed columns or rows, a new array; X itself when none is listed."""
    _require_array("NumpyApplyAlongAxis", X)
    # Only the listed columns (axis 0) or rows (axis 1) are handed to the function, one at a time;
    # the result is the function's output alone, not joined to X. No listed index: X itself.
    if not step.index_list:
        return X
    axis = step.axis
    if axis == 0:
        part = X[:, step.index_list]
    elif axis == 1:
        part = X[step.index_list, :]
    else:
        raise ValueError(
            "NumpyApplyAlongAxis: axis must be 0 (columns) or 1 (rows), got " + repr(axis)
        )
    return np.apply_along_axis(step.func1d, axis, part)


def _replace_missing(step, X):
    """A new object array with the missing values filled; X itself when no missing value is listed."""
    _require_array("NumpyReplaceMissingValues", X)
    return numpy_replace_values(
        X, filling_value=step.filling_values, reference_values_list=step.missing_values, invert_flag=False
    )


def _learned_own_list(step):
    # True when the list the step holds is the one its own fit filled.
    return getattr(step, "_learned_list", None) is step.known_values_list


def _learn_known_values(step, X, y):
    """Fill an empty known-values list in place with the values of each column."""
    # Known values are learned only into an empty plain list, filled in place, so a caller's list
    # (or one shared by several steps) receives the values. A list that this step filled itself is
    # emptied in place and learned again; a list filled by anyone else is used as given.
    known = step.known_values_list
    if type(known) is not list:
        return
    if _learned_own_list(step):
        del known[:]
    if len(known) == 0:
        _require_array("NumpyReplaceUnknownValues", X)
        # Marked before learning: a fit that fails halfway leaves a list this step will relearn.
        step._learned_list = known
        # Imported each time it learns, so a rebinding of the column helper is followed.
        from quorvel_libs.utils.columnkit import numpy_get_categories

        numpy_get_categories(X, range(X.shape[1]), step.missing_values_reference_list, categories_list2=known)


def _known_by_stored_form(column, known):
    """The distinct entries of `column` that are not in `known` as they are, but in the form in which
    ``fit`` stores labels: their text form (a column mixing numbers and texts keeps every label as
    text) or that text without whitespace (labels of text columns). Null entries never qualify."""
    # Judged once per distinct value, not per row. The core numbers nulls of every kind, numbers (the
    # interpreter's and numpy's) and texts through its keyed table, with pandas' unique's answers
    # (values that share the interpreter's hash, as anyone can make them, cost no more than others
    # there); a column holding values of other kinds (Decimals, bytes, tuples, dates) goes to
    # pandas' unique.
    boxed = column if column.dtype == object else column.astype(object)
    distinct = _native.first_seen_values(boxed, _value_kinds())
    if distinct is None:
        distinct = _pd.unique(boxed)
    rest = distinct[~_column_isin(distinct, known)]
    if rest.shape[0] == 0:
        return []
    rest = rest[~_column_isin(rest, [np.nan])]
    if rest.shape[0] == 0:
        return []
    # The text forms as numpy's conversion gives them, one object each: a fixed-width text array
    # would take every value at the width of the longest.
    texts = _native.text_forms(rest)
    match = _column_isin(texts, known)
    # Whitespace removal as fit applies it: alphanumeric texts stay as they are.
    match |= _column_isin(compress_str_column(texts, []), known)
    return rest[match].tolist()


def _with_stored_forms(X, known):
    """`known` with, for each column of X, the entries known only by their stored form added, one
    list per column; `known` itself when no entry needs it or when it is not a non-empty list of the
    right length (the replacement then reports what is wrong with it)."""
    if not isinstance(known, list) or not known:
        return known
    per_column = isinstance(known[0], list)
    if per_column and len(known) < X.shape[1]:
        return known
    extended = None
    for j in range(X.shape[1]):
        labels = known[j] if per_column else known
        if len(labels) == 0:
            continue
        extra = _known_by_stored_form(X[:, j], labels)
        if extra:
            if extended is None:
                extended = [list(known[c]) if per_column else list(known) for c in range(X.shape[1])]
            extended[j] = extended[j] + extra
    return known if extended is None else extended


def _replace_unknown(step, X):
    """A new object array with the values outside the known lists filled; X itself when no value is known.

    An entry is known when it, or the form in which ``fit`` stores labels (its text form, or that
    text without whitespace), is among its column's known values: ``fit(X).transform(X)`` never
    replaces a training label."""
    _require_array("NumpyReplaceUnknownValues", X)
    known = _with_stored_forms(X, step.known_values_list)
    return numpy_replace_values(X, filling_value=step.filling_values, reference_values_list=known, invert_flag=True)


def _permute(step, X):
    """A new array with the columns or rows reordered (a copy of X when no index is given)."""
    _require_array("NumpyPermuteArray", X, sparse_ok=True)
    return numpy_permute_array(X, step.permutation_indices, step.axis)


def _compress_strings(step, X):
    """A copy of X with its "char_str" columns compressed; X is not changed."""
    # The lists are read by column position: a short one would fail at a bare index.
    _require_per_column("CompressStrings", "dtypes_list", step.dtypes_list, "tags", X.shape[1])
    _require_per_column("CompressStrings", "misslist_list", step.misslist_list, "missing-value lists", X.shape[1])
    Y = np.copy(X)
    hashing = step.compress_type != "string"
    for j in range(X.shape[1]):
        tag = step.dtypes_list[j]
        misslist = step.misslist_list[j]
        if tag == "char_str":
            if hashing and Y.dtype.kind in "SU":
                # Fixed-width text cannot hold the 128-bit hash values (or NaN) without cutting them
                # to the width: the result holds objects instead.
                Y = Y.astype(object)
            Y[:, j] = compress_str_column(Y[:, j], misslist, step.compress_type)
    return Y


def _floatstr_to_float(step, X):
    """A new object array: the "float_str" columns as floats, the others copied."""
    _require_array("FloatStr2Float", X)
    num_columns = X.shape[1]
    tags = list(step.dtypes_list)
    # An untagged column would come back empty: refuse rather than lose its data.
    _require_per_column("FloatStr2Float", "dtypes_list", tags, "tags", num_columns)
    Y = X.astype(object)      # copied whole, once; the decimal-text columns are written afterwards
    for j, tag in enumerate(tags):
        column = X[:, j]      # a tag past the last column is refused here with numpy's IndexError
        if tag == "float_str":
            Y[:, j] = numpy_floatstr2float(column, step.missing_values_reference_list)
    return Y


def _to_float32(step, X):
    """A new float32 array for a float64 X, else X itself."""
    _require_array("float32_transform", X, sparse_ok=True, frame_conversion=_FRAME_BY_DTYPE)
    return convert_float32(X)


def _boolean_to_float(step, X):
    """A new float64 array for a boolean X, else X itself."""
    _require_array("boolean2float", X, sparse_ok=True, frame_conversion=_FRAME_BY_DTYPE)
    return numpy_boolean2float(X)


# The two converters go by the dtype of the whole array: a frame is to keep its own dtype, which an
# object array would lose (and come back unconverted).
_FRAME_BY_DTYPE = "frame.to_numpy()"


# The scaler, the imputers and the encoder: the wrapped scikit-learn estimator does the work. Each is
# built by the constructor and built again from the step's current parameters by every fit that runs
# with the switch on, so parameters set after construction (clone, set_params, a grid search) take
# effect. What it learns stays inside it; the encoder's categories are also kept on the step.


def _default_output(transform, X):
    """``transform(X)`` under scikit-learn's default output container: a global
    ``set_config(transform_output="pandas")`` would otherwise make the wrapped estimator return a
    data frame, which the next step, indexing by position, cannot take."""
    with sklearn.config_context(transform_output="default"):
        return transform(X)


def _build_scaler(step):
    """A new ``StandardScaler`` from the step's three scaler settings."""
    return StandardScaler(
        copy=step.num_scaler_copy, with_mean=step.num_scaler_with_mean, with_std=step.num_scaler_with_std
    )


def _build_imputer(step):
    """A new ``SimpleImputer`` from the step's strategy and missing values."""
    return SimpleImputer(
        strategy=step.strategy, missing_values=step.missing_values, **_compat.simple_imputer_keywords(step.strategy)
    )


def _build_encoder(step):
    """A new encoder chosen by the step's version family and encoding."""
    # The encoder classes are imported from sklearn.preprocessing each time an encoder is built, so a
    # class rebound there is the one used. Only the "019" and "020dev" version families ask for
    # CategoricalEncoder; current releases no longer have it, and the import raises ImportError.
    encoding = step.encoding
    if step.sklearn_version_family == "020dev" or step.sklearn_version_family == "019":
        from sklearn.preprocessing import CategoricalEncoder

        return CategoricalEncoder(
            encoding=encoding, categories=step.categories, dtype=step.dtype, handle_unknown=step.handle_unknown
        )
    from sklearn.preprocessing import OneHotEncoder, OrdinalEncoder

    if encoding == "onehot" or encoding == "onehot-dense":
        return OneHotEncoder(
            categories=step.categories,
            **{_compat.ONEHOT_SPARSE_KEYWORD: encoding == "onehot"},
            dtype=step.dtype,
            handle_unknown=step.handle_unknown,
        )
    return OrdinalEncoder(categories=step.categories, dtype=step.dtype)


def _fit_scaler(step, X, y):
    """Build the scaler afresh and fit it."""
    step.scaler = _build_scaler(step)
    _as_numbers("OptStandardScaler", X, step.scaler.fit, X, y)


def _scale(step, X):
    """The scaled data: a new array, or X itself scaled in place when ``num_scaler_copy`` is false and X is a
    writeable float array."""
    return _as_numbers("OptStandardScaler", X, _default_output, step.scaler.transform, X)


def _fit_cat_imputer(step, X, y):
    """Build the imputer afresh and fit it."""
    step.imputer = _build_imputer(step)
    step.imputer.fit(X, y)


def _impute_categorical(step, X):
    """The imputer's output, a new array."""
    return _default_output(step.imputer.transform, X)


def _fit_encoder(step, X, y):
    """Build the encoder afresh, fit it and keep its categories as ``categories_found``."""
    step.encoder = _build_encoder(step)
    step.encoder.fit(X, y)
    step.categories_found = step.encoder.categories_


def _encode(step, X):
    """The encoder's output, new (a sparse matrix for "onehot")."""
    return _default_output(step.encoder.transform, X)


def _is_constant_strategy(strategy):
    # A text comparison: any value that is not the text "constant" counts as another strategy.
    return isinstance(strategy, str) and strategy == "constant"


def _float_view(X):
    # The float64 form both fit and transform work on: None becomes NaN. A float64 array is used as
    # it is (the imputer copies before it fills). Complex numbers are refused rather than cut to their
    # real part.
    _require_array("NumImputer", X, sparse_ok=True)
    if X.dtype.kind == "c":
        # scikit-learn's own wording, which its estimator checks look for.
        raise ValueError("NumImputer: Complex data not supported, got dtype " + str(X.dtype))
    if isinstance(X, np.ndarray) and X.dtype == np.float64:
        return X
    return _as_numbers("NumImputer", X, X.astype, np.float64)


def _fit_num_imputer(step, X, y):
    """Note the all-missing columns as ``bad_columns``, then build the imputer afresh and fit it on the float64 form of X."""
    Xf = _float_view(X)
    # Except with "constant", the imputer leaves out of its output the columns that hold nothing but
    # missing values at fit time; note them, so that transform can put them back in place.
    if not _is_constant_strategy(step.strategy):
        bad_columns = [c for c in range(Xf.shape[1]) if is_all_missing(Xf[:, c], step.missing_values)]
        step.bad_columns = bad_columns
    step.imputer = _build_imputer(step)
    step.imputer.fit(Xf, y)


def _impute_numeric(step, X):
    """A new float64 array, imputed, with the columns the imputer left out put back as zeros."""
    Y = _default_output(step.imputer.transform, _float_view(X))
    if not _is_constant_strategy(step.strategy):
        try:
            bad_columns = step.bad_columns
            if bad_columns:
                # Column bi of X goes before position bi - i of the imputer's output, i being the
                # number of left-out columns before it; adjacent left-out columns share a position.
                insertion_indices = [bi - i for i, bi in enumerate(bad_columns)]
                Y = np.insert(Y, insertion_indices, 0, axis=1)
        except Exception:
            # Nothing recorded, or an output that cannot be widened: the imputer's output stands, and
            # the shape check after the transform tells whether it fits X.
            pass
    return Y


# ---------------------------------------------------------------------------------------------
# The steps.
# ---------------------------------------------------------------------------------------------


class ColumnSelector(BaseEstimator, TransformerMixin, auto_wrap_output_keys=None):
    """
    Selects a subset of columns for a given numpy array or subset of elements of a list
    """

    _spec, fit, transform = _template(_StepSpec(
        "ColumnSelector", assert_in="fit", fit_lines=True, list_form=True, switch="activate_flag",
        transform_core=_select_columns, when_off=_clear_selected_flag, recheck_needs_switch=True
    ))

    def __init__(self, columns_indices_list, activate_flag=True):
        """
        :param columns_indices_list: list of indices to select numpy columns or list elements
        :param activate_flag: determines whether transformer is active or not
        """
        self.activate_flag = activate_flag
        self.columns_indices_list = columns_indices_list
        self.columns_selected_flag = False


class NumpyColumnSelector(BaseEstimator, TransformerMixin, auto_wrap_output_keys=None):
    """
    Selects a subset of columns of a numpy array
    """

    _spec, fit, transform = _template(_StepSpec(
        "NumpyColumnSelector", assert_in="transform", transform_core=_index_columns
    ))

    def __init__(self, columns=None):
        self.columns = [] if columns is None else columns


class NumpyApplyAlongAxis(BaseEstimator, TransformerMixin, auto_wrap_output_keys=None):
    """
    Transformer that applies a function to 1-D slices along the given axis on a subset of rows or columns
    Its constructor also takes extra *args and **kwargs, which are stored but are not parameters.
    """

    @classmethod
    def _get_param_names(cls):
        # scikit-learn refuses to reflect a constructor with *args; name the parameters it has.
        return ["axis", "func1d", "index_list"]

    _spec, fit, transform = _template(_StepSpec(
        "NumpyApplyAlongAxis", assert_in="transform", transform_core=_apply_along_axis, timed=False
    ))

    def __init__(self, func1d, axis=None, index_list=None, *args, **kwargs):
        self.func1d = func1d
        self.axis = 0 if axis is None else axis
        self.index_list = [] if index_list is None else index_list
        self.args = args
        self.kwargs = kwargs


class NumpyReplaceMissingValues(BaseEstimator, TransformerMixin, auto_wrap_output_keys=None):
    """
    Given a numpy array and a reference list of missing values for it,
    replaces missing values with a special value (typically a special missing value such as np.nan).
    """

    _spec, fit, transform = _template(_StepSpec(
        "NumpyReplaceMissingValues", assert_in="transform", transform_core=_replace_missing
    ))

    def __init__(self, missing_values, filling_values=np.nan):
        """
        :param missing_values: missing values to replace: one list for all columns, or one list per column
        :param filling_values: value written in place of each missing value (None stands for np.nan)
        """
        self.missing_values = [] if missing_values is None else missing_values
        self.filling_values = np.nan if filling_values is None else filling_values


class NumpyReplaceUnknownValues(BaseEstimator, TransformerMixin, auto_wrap_output_keys=None):
    """
    Given a numpy array and a reference list of known values for each column,
    replaces values that are not part of a reference list with a special value
    (typically np.nan). This is typically used to remove labels for columns in a test dataset
    that have not been seen in the corresponding columns of the training dataset.
    """

    _spec, fit, transform = _template(_StepSpec(
        "NumpyReplaceUnknownValues", assert_in="transform", fit_core=_learn_known_values,
        transform_core=_replace_unknown, blank_after_ending=True
    ))

    def __init__(self, known_values_list=None, filling_values=None, missing_values_reference_list=None, filling_values_list=None):
        """
        :param known_values_list: known values, one list per column; an empty list is filled by fit
        :param filling_values: value written in place of each unknown value (None stands for np.nan)
        :param missing_values_reference_list: missing values never learned as known values
            (None stands for the module's global_missing_values_reference_list)
        :param filling_values_list: one filling value per column (kept for callers)
        """
        self.missing_values_reference_list = (
            global_missing_values_reference_list if missing_values_reference_list is None else missing_values_reference_list
        )
        self.known_values_list = [] if known_values_list is None else known_values_list
        self.filling_values = np.nan if filling_values is None else filling_values
        self.filling_values_list = [] if filling_values_list is None else filling_values_list

    def __sklearn_clone__(self):
        # A list this step learned is what it fitted, not a parameter the caller chose: the clone starts
        # from an empty list of its own and learns again.
        fresh = super().__sklearn_clone__()
        if _learned_own_list(self):
            fresh.known_values_list = []
        return fresh


class NumpyPermuteArray(BaseEstimator, TransformerMixin, auto_wrap_output_keys=None):
    """
    Rearranges columns or rows of a numpy array based on a list of indices
    """

    _spec, fit, transform = _template(_StepSpec(
        "NumpyPermuteArray", assert_in="transform", transform_core=_permute, blank_after_ending=True,
        ending_on_input=True
    ))

    def __init__(self, permutation_indices=None, axis=None):
        """
        :param permutation_indices: list of indexes based on which columns will be rearranged
        :param axis: 0 permute along columns, 1, permute along rows
        """
        self.permutation_indices = [] if permutation_indices is None else permutation_indices
        self.axis = 0 if axis is None else axis


class OptStandardScaler(BaseEstimator, TransformerMixin, auto_wrap_output_keys=None):
    """
    This transformer implements an optional StandardScaler.
    It acts as a StandardScaler() if use_scaler_flag is True.
    Otherwise it returns the input numpy array unchanged
    """

    _spec, fit, transform = _template(_StepSpec(
        "OptStandardScaler", assert_in="fit", switch="use_scaler_flag", fit_core=_fit_scaler, transform_core=_scale
    ))

    def __init__(self, use_scaler_flag=True, num_scaler_copy=True, num_scaler_with_mean=True, num_scaler_with_std=True):
        """
        :param use_scaler_flag: when true the step scales, otherwise it returns its input unchanged
        :param num_scaler_copy: StandardScaler's copy setting
        :param num_scaler_with_mean: StandardScaler's with_mean setting
        :param num_scaler_with_std: StandardScaler's with_std setting
        """
        # All four settings are kept whatever the switch, so get_params, repr and clone work on a
        # switched-off step too; the scaler itself exists only while the switch is on.
        self.use_scaler_flag = use_scaler_flag
        self.num_scaler_copy = num_scaler_copy
        self.num_scaler_with_mean = num_scaler_with_mean
        self.num_scaler_with_std = num_scaler_with_std
        if self.use_scaler_flag:
            self.scaler = _build_scaler(self)


class CatImputer(BaseEstimator, TransformerMixin, auto_wrap_output_keys=None):
    """
    This is a wrapper for categorical imputer
    """

    _spec, fit, transform = _template(_StepSpec(
        "CatImputer", assert_in="fit", fit_lines=True, switch="activate_flag", fit_core=_fit_cat_imputer,
        transform_core=_impute_categorical
    ))

    def __init__(self, strategy, missing_values, sklearn_version_family=global_sklearn_version_family, activate_flag=True):
        self.sklearn_version_family = sklearn_version_family
        self.strategy = strategy
        self.missing_values = missing_values
        self.activate_flag = activate_flag
        self.imputer = _build_imputer(self)


class CatEncoder(BaseEstimator, TransformerMixin, auto_wrap_output_keys=None):
    """
    This is a template for classes
    """

    _spec, fit, transform = _template(_StepSpec(
        "CatEncoder", assert_in="fit", fit_lines=True, switch="activate_flag", fit_core=_fit_encoder,
        transform_core=_encode
    ))

    def __init__(self, encoding, categories, dtype, handle_unknown, sklearn_version_family=global_sklearn_version_family, activate_flag=True):
        self.encoding = encoding
        self.categories = categories
        self.dtype = dtype
        self.handle_unknown = handle_unknown
        self.sklearn_version_family = sklearn_version_family
        self.activate_flag = activate_flag
        self.encoder = _build_encoder(self)


# Whether every element of the column `x` is a missing-value marker (a numpy boolean).
# `bad_vals` is a list (or tuple, or array) of numeric markers, or one marker. At most one marker may
# be NaN; with it, every null element of `x` (NaN, None) counts as missing as well. Other markers
# match by value (1, 1.0 and True are one value). An empty column is all missing.
def is_all_missing(x, bad_vals):
    try:
        std_bad = [v for v in bad_vals if not np.isnan(v)]
    except Exception:
        # One marker given on its own (or one the test cannot take apart): try it as a list of one.
        bad_vals = [bad_vals]
        std_bad = [v for v in bad_vals if not np.isnan(v)]
    assert len(std_bad) + 1 >= len(bad_vals)
    test_nan = len(std_bad) < len(bad_vals)
    if np.size(x) == 0:
        return np.ones(0, dtype=bool).all()
    if isinstance(x, np.ndarray) and x.dtype.kind in "biuf":
        # Numbers: numpy's own comparisons give the same answers in one pass each.
        mask = np.isnan(x) if test_nan else np.zeros(x.shape, dtype=bool)
        if std_bad:
            mask |= np.isin(x, std_bad)
        return mask.all()
    markers = std_bad + [np.nan] if test_nan else std_bad
    return np.asarray(_column_isin(x, markers)).all()


class NumImputer(BaseEstimator, TransformerMixin, auto_wrap_output_keys=None):
    """
    This is a wrapper for numerical imputer
    """

    _spec, fit, transform = _template(_StepSpec(
        "NumImputer", assert_in=None, fit_lines=True, switch="activate_flag", fit_core=_fit_num_imputer,
        transform_core=_impute_numeric, shape_check=True
    ))

    def __init__(self, strategy, missing_values, activate_flag=True):
        self.strategy = strategy
        self.missing_values = missing_values
        self.activate_flag = activate_flag
        self.imputer = _build_imputer(self)


class AllPassPreprocessingTransformer(BaseEstimator, TransformerMixin, auto_wrap_output_keys=None):
    _spec, fit, transform = _template(_StepSpec(
        "AllPassPreprocessingTransformer", assert_in="transform", fit_lines=True
    ))

    def __init__(self):
        pass


class CompressStrings(BaseEstimator, TransformerMixin, auto_wrap_output_keys=None):
    """
    Removes spaces and special characters from string columns of a numpy array
    """

    _spec, fit, transform = _template(_StepSpec(
        "CompressStrings", assert_in="transform", fit_lines=True, switch="activate_flag",
        transform_core=_compress_strings
    ))

    def __init__(self, compress_type="string", dtypes_list=None, misslist_list=None, missing_values_reference_list=None, activate_flag=True):
        self.compress_type = compress_type
        self.dtypes_list = [] if dtypes_list is None else dtypes_list
        self.misslist_list = [] if misslist_list is None else misslist_list
        self.activate_flag = activate_flag
        self.missing_values_reference_list = (
            global_missing_values_reference_list if missing_values_reference_list is None else missing_values_reference_list
        )


class FloatStr2Float(BaseEstimator, TransformerMixin, auto_wrap_output_keys=None):
    _spec, fit, transform = _template(_StepSpec(
        "FloatStr2Float", assert_in="fit", fit_lines=True, switch="activate_flag", transform_core=_floatstr_to_float
    ))

    def __init__(self, dtypes_list, missing_values_reference_list=None, activate_flag=True):
        self.dtypes_list = dtypes_list
        self.missing_values_reference_list = setValueOrDefault(missing_values_reference_list, global_missing_values_reference_list)
        self.activate_flag = activate_flag


class float32_transform(BaseEstimator, TransformerMixin, auto_wrap_output_keys=None):
    """
    Transforms a float64 numpy array to float32
    """

    _spec, fit, transform = _template(_StepSpec(
        "float32_transform", assert_in="transform", fit_lines=True, switch="activate_flag",
        transform_core=_to_float32
    ))

    def __init__(self, activate_flag=True):
        self.activate_flag = activate_flag


class boolean2float(BaseEstimator, TransformerMixin, auto_wrap_output_keys=None):
    """
    This is a template for classes
    """

    _spec, fit, transform = _template(_StepSpec(
        "boolean2float", assert_in="transform", fit_lines=True, switch="activate_flag",
        transform_core=_boolean_to_float
    ))

    def __init__(self, activate_flag=True):
        self.activate_flag = activate_flag

