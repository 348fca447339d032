"""Answers as nested builtins, for tests that compare two answers by content."""
import numpy as np
import pandas as pd


def plain(value):
    """A value as nested builtins that compare by content (NaN equal to NaN, dtypes kept)."""
    if isinstance(value, float) and value != value:
        return "<nan>"
    if isinstance(value, pd.Series):
        return ("Series", plain(value.to_numpy()), plain(value.index.tolist()))
    if isinstance(value, np.ndarray):
        return ("ndarray", value.dtype.str, value.shape, plain(value.tolist()))
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return (type(value).__name__, [plain(v) for v in value])
    return value
