"""Input checks shared by the preprocessing steps and the text transformers.

Both read the columns of their input by position (``X[:, j]``). A data frame indexes by label instead
and fails deep inside with pandas' own error, so it is refused up front, naming the step and the
conversion to use.
"""
import numpy as np
from scipy import sparse


def require_array(name, X, sparse_ok=False, list_ok=False, frame_conversion="frame.to_numpy(dtype=object)"):
    """Refuse, with a TypeError naming the step, an input its work cannot index as ``X[:, j]``.

    Parameters
    ----------
    name : str
        The step's name, the start of the message.
    X : object
        The input.
    sparse_ok : bool, default=False
        Whether a scipy sparse matrix is taken as well.
    list_ok : bool, default=False
        Whether a list is taken as well.
    frame_conversion : str, default="frame.to_numpy(dtype=object)"
        The conversion the message names for a data frame: the object array by default, the frame's
        own dtype ("frame.to_numpy()") for a step that converts by dtype.

    Returns
    -------
    None

    Raises
    ------
    TypeError
        For anything but a numpy array (and a sparse matrix or a list where taken), with the
        conversion to use: ``X.toarray()`` for a sparse matrix, ``frame_conversion`` otherwise.
    """
    if isinstance(X, np.ndarray) or (sparse_ok and sparse.issparse(X)) or (list_ok and isinstance(X, list)):
        return
    if sparse.issparse(X):
        advice = "convert a sparse matrix first with X.toarray()"
    else:
        advice = "convert a data frame first with " + frame_conversion
    raise TypeError(
        name + ": takes a " + ("numpy array" if sparse_ok else "dense numpy array") + ", got "
        + type(X).__name__ + "; " + advice
    )
