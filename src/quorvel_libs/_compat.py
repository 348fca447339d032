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


# ---------------------------------------------------------------------------------------------
# preprocessing steps: check_array keywords, feature-count record
# ---------------------------------------------------------------------------------------------
