"""Column selection, permutation, value replacement, float-string conversion and type converters."""
import logging

import numpy as np
import pytest

from quorvel_libs.utils import columnkit as ck


@pytest.fixture
def abc():
    return np.array([[1, 2, 3], [4, 5, 6]])


# --- column selection ---------------------------------------------------------------------------

@pytest.mark.parametrize("indices", [None, [], (0, 1), np.array([0, 1])])
def test_select_columns_unusable_index_list_is_a_no_op(abc, indices, caplog):
    with caplog.at_level(logging.WARNING):
        Y, flag = ck.numpy_select_columns(abc, indices)
    assert Y is abc and flag is False
    assert caplog.records == []


@pytest.mark.parametrize("indices, expected", [
    ([2, 0], [[3, 1], [6, 4]]),
    ([1, 1], [[2, 2], [5, 5]]),
    ([1], [[2], [5]]),
])
def test_select_columns_picks_in_list_order(abc, indices, expected):
    Y, flag = ck.numpy_select_columns(abc, indices)
    assert flag is True and Y is not abc
    assert Y.dtype == abc.dtype
    np.testing.assert_array_equal(Y, expected)


@pytest.mark.parametrize("indices, bad_pos, bad_idx", [([3], 0, 3), ([-1], 0, -1), ([0, 5, 9], 1, 5), ([0, 1, 2, 7], 3, 7)])
def test_select_columns_out_of_range_warns_once(abc, indices, bad_pos, bad_idx, caplog):
    with caplog.at_level(logging.WARNING):
        Y, flag = ck.numpy_select_columns(abc, indices)
    assert Y is abc and flag is False
    assert [r.getMessage() for r in caplog.records] == [
        "numpy_select_columns(): train_sample_columns_index_list %dth index is %d: "
        "this is out of dataset column range [0,3-1]" % (bad_pos, bad_idx),
        "No column selection will occur.",
    ]


@pytest.mark.parametrize("X", [np.array([1, 2, 3]), ["only"]])
def test_select_columns_one_column_input_warns(X, caplog):
    with caplog.at_level(logging.WARNING):
        Y, flag = ck.numpy_select_columns(X, [0])
    assert Y is X and flag is False
    assert [r.getMessage() for r in caplog.records] == [
        "numpy_select_columns(): Input array has only one column. No column selection will occur."]


def test_select_columns_on_a_list_row(caplog):
    X = ["a", "b", "c"]
    Y, flag = ck.numpy_select_columns(X, [2, 0])
    assert flag is True and isinstance(Y, list) and Y == ["c", "a"]
    assert isinstance(Y[0], np.str_)
    assert X == ["a", "b", "c"]
    with caplog.at_level(logging.WARNING):
        assert ck.numpy_select_columns([], [0]) == ([], False)
    assert len(caplog.records) == 2


def test_select_columns_string_index_raises(abc):
    with pytest.raises(TypeError):
        ck.numpy_select_columns(abc, ["a"])
