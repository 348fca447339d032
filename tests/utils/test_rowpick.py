import warnings

import numpy as np
import pandas as pd
import pytest

import quorvel_libs.utils.rowpick as rowpick
from quorvel_libs.utils.rowpick import numpy_sample_rows, sample


@pytest.fixture
def data():
    X = np.arange(40).reshape(20, 2)
    y = np.array([0, 1] * 10)
    return X, y


def test_no_size_returns_inputs_and_all_positions(data):
    X, y = data
    Xs, idx = sample(X)
    assert Xs is X
    np.testing.assert_array_equal(idx, np.arange(20))
    Xs, ys, idx = sample(X, y)
    assert Xs is X and ys is y and len(idx) == 20


@pytest.mark.parametrize("size", [1.0, 0.0, -0.5, float("nan"), np.float64(1.5)])
def test_fraction_out_of_range(data, size):
    with pytest.raises(ValueError) as err:
        sample(data[0], test_size=size)
    assert str(err.value) == (
        "Parameter 'test_size' is of type: " + str(type(size))
        + ".It should be between 0 and 1. Its current value is: " + format(size, "")
    )


@pytest.mark.parametrize("size", [0, -3, 20, np.int64(20)])
def test_count_out_of_range(data, size):
    with pytest.raises(ValueError) as err:
        sample(data[0], test_size=size)
    assert str(err.value) == (
        "Parameter 'test_size' is of type: " + str(type(size))
        + ".It should be between 0 and maximum number of 'X' rows. Its current value is: "
        + str(size) + ". Maximum number of rows is: 20"
    )


@pytest.mark.parametrize("size", [np.float32(5.0), True, "2"])
def test_sizes_passing_validation_reach_the_split(size):
    # A 32-bit float scalar and a text are not validated, True passes the count test: whatever
    # happens next is the split's own doing.
    X = np.arange(6).reshape(3, 2)
    with pytest.raises(ValueError) as err:
        sample(X, test_size=size)
    assert "Parameter 'test_size'" not in str(err.value)


def test_sample_rows_and_positions_match_and_repeat(data):
    X, y = data
    frame = pd.DataFrame(X, index=np.arange(100, 120))
    Xs, ys, idx = sample(frame, y, test_size=0.5)
    np.testing.assert_array_equal(Xs.to_numpy(), X[idx])
    np.testing.assert_array_equal(ys, y[idx])
    assert sorted(np.bincount(ys)) == [5, 5]  # stratified
    Xs2, ys2, idx2 = sample(frame, y, test_size=0.5)
    np.testing.assert_array_equal(idx, idx2)


def test_shuffle_flag_reaches_split_only_without_labels(data):
    X, y = data
    _, idx = sample(X, test_size=5, shuffle=False)
    np.testing.assert_array_equal(idx, np.arange(15, 20))
    _, _, idx = sample(X, y, test_size=5, shuffle=False, stratify_flag=False)
    assert not np.array_equal(idx, np.arange(15, 20))


@pytest.mark.parametrize(
    "labels",
    [
        np.array([0] * 19 + [1]),  # a class with one member
        np.array([0.0, 1.0] * 9 + [np.nan, 1.0]),  # NaN label
        np.array([0.0, 1.0] * 9 + [np.inf, 1.0]),  # infinite label
    ],
    ids=["member", "nan", "infinity"],
)
def test_failed_stratification_is_retried_unstratified(data, labels):
    X, _ = data
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        Xs, ys, idx = sample(X, labels, test_size=0.25)
    assert len(idx) == len(ys) == Xs.shape[0] == 5
    np.testing.assert_array_equal(Xs, X[idx])
    np.testing.assert_array_equal(ys, labels[idx])


def test_other_stratification_failure_warns_and_returns_everything(data):
    X, y = data
    # One row cannot hold both classes: the stratified split fails with another text.
    with pytest.warns(RuntimeWarning, match="Stratified sampling failed"):
        Xs, ys, idx = sample(X, y, test_size=1)
    assert Xs is X and ys is y
    np.testing.assert_array_equal(idx, np.arange(20))
    short_y = y[:-1]  # a failure that has nothing to do with stratification
    with pytest.warns(RuntimeWarning):
        assert sample(X, short_y, test_size=0.5)[1] is short_y
    with pytest.raises(ValueError, match="inconsistent"):
        sample(X, short_y, test_size=0.5, stratify_flag=False)


def test_interrupt_during_split_propagates(data, monkeypatch):
    def boom(*a, **k):
        raise KeyboardInterrupt

    monkeypatch.setattr(rowpick, "train_test_split", boom)
    with pytest.raises(KeyboardInterrupt):
        sample(data[0], data[1], test_size=0.5)


@pytest.mark.parametrize("size", [None, 0, -2])
def test_numpy_sample_rows_without_sampling(data, size):
    X, y = data
    Xs, ys, idx = numpy_sample_rows(X, y, size, "classification")
    assert Xs is X and ys is y and idx == list(range(20))
    assert numpy_sample_rows(X, y, size, "regression", return_sampled_indices=False) == (X, y)


@pytest.mark.parametrize("learning_type, stratified", [("classification", True), ("regression", False), (None, False)])
def test_numpy_sample_rows_stratifies_only_classification(data, monkeypatch, learning_type, stratified):
    X, y = data
    seen = {}

    def spy(**kwargs):
        seen.update(kwargs)
        return X[:2], y[:2], np.arange(2)

    monkeypatch.setattr(rowpick, "sample", spy)
    out = numpy_sample_rows(X, y, 0.1, learning_type, random_state=5)
    assert seen["stratify_flag"] is stratified and seen["random_state"] == 5 and seen["test_size"] == 0.1
    assert len(out) == 3


@pytest.mark.parametrize("bad, name", [(1, "int"), (np.str_("classification"), "str_")])
def test_numpy_sample_rows_refuses_non_str_learning_type(data, bad, name):
    with pytest.raises(TypeError) as err:
        numpy_sample_rows(data[0], data[1], None, bad)
    assert str(err.value) == "Argument 'learning_type' has incorrect type (expected str, got %s)" % name
