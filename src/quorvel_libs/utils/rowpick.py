__all__ = ["sample", "numpy_sample_rows"]

import numbers
import warnings
from typing import Optional, Union

import numpy as np
import pandas as pd
from sklearn.model_selection import train_test_split

# Failure texts of a stratified split that call for one retry without stratification: a class with
# too few members, and labels holding infinity or NaN ("Input y contains NaN.").
_RETRY_MARKERS = ("member", "infinity", "contains NaN")


def sample(
    X: Union[pd.DataFrame, np.array],
    y: Optional[Union[pd.DataFrame, np.array]] = None,
    test_size: Optional[Union[int, float]] = None,
    random_state: Optional[int] = 33,
    shuffle: Optional[bool] = True,
    stratify_flag: Optional[bool] = True,
):
    """Performs sampling of data matrix X based on labels y using stratified sampling and shuffling options

    Parameters
    ----------
    X: pandas DataFrame or numpy array, required
        Data matrix to sample rows from.
    y: pandas DataFrame, Series or numpy array, optional
        Labels, one per row of 'X'. None: no labels and no stratification.
    test_size: integer or float, optional
        Either integer between 0 and number of rows of 'X' or float between 0 and 1.
    random_state: integer, optional
        Random seed, default 33.
    shuffle: bool, optional
        Whether to shuffle the rows before sampling; used only when 'y' is None.
    stratify_flag: bool, optional
        If True, the sample is stratified by 'y'.

    Returns
    -------
    (sampled X, row positions) without labels, (sampled X, sampled y, row positions) with labels.
    Row positions are the numbers of the sampled rows in 'X', counted from 0.
    """
    num_rows = X.shape[0]
    indices = np.arange(num_rows)

    if test_size is not None:
        if isinstance(test_size, float):
            if not (0 < test_size < 1):
                raise ValueError(
                    "Parameter 'test_size' is of type: "
                    + str(type(test_size))
                    + ".It should be between 0 and 1. Its current value is: "
                    + format(test_size, "")
                )
        if isinstance(test_size, int) or isinstance(test_size, np.integer) or isinstance(test_size, numbers.Integral):
            if not (0 < test_size < num_rows):
                raise ValueError(
                    "Parameter 'test_size' is of type: "
                    + str(type(test_size))
                    + ".It should be between 0 and maximum number of 'X' rows. Its current value is: "
                    + format(test_size, "")
                    + ". Maximum number of rows is: "
                    + format(num_rows, "")
                )

        if y is None:
            _, X, _, indices = train_test_split(
                X, indices, test_size=test_size, random_state=random_state, shuffle=shuffle
            )
        else:
            try:
                _, X_s, _, y_s, _, idx_s = train_test_split(
                    X, y, indices, test_size=test_size, random_state=random_state, shuffle=True,
                    stratify=y if stratify_flag else None,
                )
                X, y, indices = X_s, y_s, idx_s
            except Exception as exc:
                if not stratify_flag:
                    raise
                text = str(exc)
                if any(marker in text for marker in _RETRY_MARKERS):
                    _, X, _, y, _, indices = train_test_split(
                        X, y, indices, test_size=test_size, random_state=random_state, shuffle=True,
                        stratify=None,
                    )
                else:
                    # The caller asked for a sample and gets every row: say so rather than pass it off
                    # as a successful sample.
                    warnings.warn(
                        "Stratified sampling failed, all rows are returned unsampled: " + text,
                        RuntimeWarning,
                        stacklevel=2,
                    )

    if y is not None:
        return X, y, indices
    return X, indices


def numpy_sample_rows(
    X: Union[pd.DataFrame, np.array],
    y: Optional[Union[pd.DataFrame, np.array]],
    train_sample_rows_test_size: Optional[Union[int, float]],
    learning_type: str,
    random_state: Optional[int] = 33,
    return_sampled_indices: bool = True,
):
    """Performs sampling of data matrix X based on labels y.

    Parameters
    ----------
    X: pandas DataFrame or numpy array, required
        Data matrix to sample rows from.
    y: pandas DataFrame, Series or numpy array, required
        Labels, one per row of 'X'.
    train_sample_rows_test_size: integer or float, required
        Sample size: integer number of rows or float fraction; None or not greater than 0: no sampling.
    learning_type: str, required
        One of ['classification', 'regression']
    random_state: integer, optional
        Random seed, default 33.
    return_sampled_indices: bool, optional
        If True, returns sampled indices. Default True.

    Returns
    -------
    (X, y, sampled_indices) or, when 'return_sampled_indices' is False, (X, y).
    """
    if not (learning_type is None or type(learning_type) is str):
        raise TypeError(
            "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"
            % ("learning_type", "str", type(learning_type).__name__)
        )
    if train_sample_rows_test_size is not None and train_sample_rows_test_size > 0:
        X, y, sampled_indices = sample(
            X=X,
            y=y,
            test_size=train_sample_rows_test_size,
            random_state=random_state,
            stratify_flag=(learning_type == "classification"),
        )
    else:
        sampled_indices = list(range(y.shape[0]))
    if return_sampled_indices:
        return X, y, sampled_indices
    return X, y
