"""Reproducible, optionally stratified samples of the rows of a data matrix, with their positions."""
__all__ = ["sample", "numpy_sample_rows"]

import numbers
import warnings as _warnings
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

    The sample is the test part of scikit-learn's ``train_test_split``, returned with the positions
    its rows had in 'X'. With labels and 'stratify_flag' true the split is stratified by 'y'; when
    that fails because a class has too few members or the labels hold NaN or infinity, the split is
    retried once without stratification.

    Parameters
    ----------
    X : pandas DataFrame or numpy array
        Data matrix to sample rows from.
    y : pandas DataFrame, Series or numpy array, default=None
        Labels, one per row of 'X'. None: no labels and no stratification.
    test_size : int or float, default=None
        Either integer between 0 and number of rows of 'X' or float between 0 and 1.
        Both bounds are excluded. None: no sampling.
    random_state : int, default=33
        Random seed, default 33.
    shuffle : bool, default=True
        Whether to shuffle the rows before sampling; used only when 'y' is None (with labels the
        rows are always shuffled).
    stratify_flag : bool, default=True
        If True, the sample is stratified by 'y'.

    Returns
    -------
    X_sample : pandas DataFrame or numpy array
        The sampled rows of 'X', or 'X' itself when nothing is sampled.
    y_sample : pandas DataFrame, Series or numpy array
        Returned only when 'y' is given: the labels of the sampled rows, or 'y' itself when nothing
        is sampled.
    indices : numpy array of int
        Positions of the sampled rows in 'X', counted from 0; all positions when nothing is sampled.

    Raises
    ------
    ValueError
        When a float 'test_size' is not between 0 and 1, or an integer one not between 0 and the
        number of rows. Failures of the split itself propagate when 'y' is None or 'stratify_flag'
        is false.

    Warns
    -----
    RuntimeWarning
        When a stratified split fails for another reason than too few members, NaN or infinity:
        'X', 'y' and all positions are then returned unsampled.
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
                    _warnings.warn(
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

    Calls `sample` with the given size, stratified by 'y' when 'learning_type' is "classification".

    Parameters
    ----------
    X : pandas DataFrame or numpy array
        Data matrix to sample rows from.
    y : pandas DataFrame, Series or numpy array
        Labels, one per row of 'X'; required (None fails).
    train_sample_rows_test_size : int or float or None
        Sample size, as 'test_size' of `sample`; None or not greater than 0: no sampling.
    learning_type : str or None
        One of ['classification', 'regression']
    random_state : int, default=33
        Random seed, default 33.
    return_sampled_indices : bool, default=True
        If True, returns sampled indices. Default True.

    Returns
    -------
    X : pandas DataFrame or numpy array
        The sampled rows of 'X', or 'X' itself when nothing is sampled.
    y : pandas DataFrame, Series or numpy array
        The labels of the sampled rows, or 'y' itself when nothing is sampled.
    sampled_indices : numpy array or list of int
        Returned only when 'return_sampled_indices' is true: the positions of the sampled rows in
        'X' (a numpy array), or, when nothing is sampled, the list of all positions.

    Raises
    ------
    TypeError
        When 'learning_type' is neither None nor exactly a ``str`` (a subclass such as a numpy
        string is refused too), before anything else is done.
    ValueError
        When the sample size is out of range, as in `sample`.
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
