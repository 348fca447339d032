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
