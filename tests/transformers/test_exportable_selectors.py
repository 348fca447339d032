"""ColumnSelector and NumpyColumnSelector: selection, the list form, the switch and its flag,
the out-of-range warnings and the feature-count errors."""
import logging

import numpy as np
import pytest
import scipy.sparse as sp

from quorvel_libs.transformers import exportable as ex


@pytest.fixture
def X53():
    return np.arange(15, dtype=float).reshape(5, 3)


@pytest.fixture
def debug_on(monkeypatch):
    monkeypatch.setattr(ex, "debug", True)


@pytest.fixture
def warnings_log(caplog):
    caplog.set_level(logging.WARNING)
    return caplog


class TestColumnSelector:
    def test_selects_listed_columns_in_list_order(self, X53, debug_on, capsys):
        step = ex.ColumnSelector([2, 0])
        out = step.fit(X53).transform(X53)
        np.testing.assert_array_equal(out, X53[:, [2, 0]])
        assert out is not X53 and step.columns_selected_flag is True
        assert capsys.readouterr().out.split("\n") == [
            "ColumnSelector: Starting fit(5x3)",
            "ColumnSelector: Ending fit(5x3)",
            "ColumnSelector: Starting transform(5x3)",
            "ColumnSelector: Ending transform(5x2)",
            "",
        ]

    def test_sparse_input_is_selected_as_sparse(self):
        S = sp.csr_matrix(np.eye(3))
        out = ex.ColumnSelector([1]).transform(S)
        assert sp.issparse(out)
        np.testing.assert_array_equal(out.toarray(), np.eye(3)[:, [1]])

    def test_switched_off_returns_input_and_skips_the_recheck(self, X53):
        step = ex.ColumnSelector([0], activate_flag=False)
        step.columns_selected_flag = True
        X4 = np.zeros((2, 4))
        assert step.fit(X53).transform(X4) is X4
        assert step.columns_selected_flag is False

    def test_active_step_refuses_another_column_count(self, X53):
        step = ex.ColumnSelector([0]).fit(X53)
        with pytest.raises(ValueError, match=r"^X has 4 features, but ColumnSelector is expecting 3 features as input\.$"):
            step.transform(np.zeros((2, 4)))

    @pytest.mark.parametrize("indices", [None, [], (0, 1), np.array([0, 1])], ids=["None", "empty", "tuple", "array"])
    def test_index_lists_that_select_nothing(self, X53, indices, warnings_log):
        step = ex.ColumnSelector(indices)
        step.columns_selected_flag = True
        assert step.transform(X53) is X53
        assert step.columns_selected_flag is False
        assert warnings_log.records == []

    @pytest.mark.parametrize(
        "indices, pos, idx",
        [([0, 3], 1, 3), ([-1], 0, -1)],
    )
    def test_out_of_range_index_warns_and_selects_nothing(self, X53, indices, pos, idx, warnings_log):
        step = ex.ColumnSelector(indices)
        assert step.transform(X53) is X53
        assert step.columns_selected_flag is False
        assert [r.getMessage() for r in warnings_log.records] == [
            f"numpy_select_columns(): train_sample_columns_index_list {pos}th index is {idx}: "
            "this is out of dataset column range [0,3-1]",
            "No column selection will occur.",
        ]

    def test_list_of_rows_selects_rows(self, debug_on, capsys):
        rows = [np.array([1, 2, 3]), np.array([4, 5, 6]), np.array([7, 8, 9])]
        step = ex.ColumnSelector([0, 2])
        out = step.transform(rows)
        assert isinstance(out, list) and len(out) == 2
        np.testing.assert_array_equal(out[0], rows[0])
        np.testing.assert_array_equal(out[1], rows[2])
        assert step.columns_selected_flag is True
        assert capsys.readouterr().out == "ColumnSelector: Starting transform(3x1)\nColumnSelector: Ending transform(3x1)\n"

    def test_single_row_list_warns_and_selects_nothing(self, warnings_log):
        rows = [np.array([1, 2, 3])]
        step = ex.ColumnSelector([0])
        assert step.transform(rows) is rows
        assert step.columns_selected_flag is False
        assert [r.getMessage() for r in warnings_log.records] == [
            "numpy_select_columns(): Input array has only one column. No column selection will occur."
        ]

    def test_fit_leaves_the_selected_flag_alone(self, X53):
        step = ex.ColumnSelector([1])
        step.transform(X53)
        assert step.fit(X53).columns_selected_flag is True

    def test_one_dimensional_input(self):
        x = np.arange(3.0)
        with pytest.raises(AssertionError):
            ex.ColumnSelector([0]).fit(x)
        with pytest.raises(ValueError, match="Expected 2D array"):
            ex.ColumnSelector([0]).transform(x)

    def test_uncomparable_index_keeps_the_previous_flag(self, X53, debug_on, capsys):
        step = ex.ColumnSelector([1])
        step.transform(X53)
        step.columns_indices_list = ["a"]
        with pytest.raises(TypeError):
            step.transform(X53)
        assert step.columns_selected_flag is True
        # the call ended in the core: no Ending line for it
        assert capsys.readouterr().out.split("\n")[-2] == "ColumnSelector: Starting transform(5x3)"

    def test_selection_helper_is_looked_up_at_each_call(self, X53, monkeypatch):
        monkeypatch.setattr(ex, "numpy_select_columns", lambda X, columns_indices_list: ("picked", "flag"))
        step = ex.ColumnSelector([0])
        assert step.transform(X53) == "picked"
        assert step.columns_selected_flag == "flag"


class TestNumpyColumnSelector:
    def test_default_selects_nothing(self, X53):
        a, b = ex.NumpyColumnSelector(), ex.NumpyColumnSelector()
        assert a.columns == [] and a.columns is not b.columns
        assert a.transform(X53) is X53

    def test_selects_by_numpy_indexing(self, debug_on, capsys):
        X = np.arange(12).reshape(4, 3)
        step = ex.NumpyColumnSelector(columns=[1])
        assert step.fit(X) is step
        assert capsys.readouterr().out == ""  # fit prints nothing, even with debug on
        out = step.transform(X)
        np.testing.assert_array_equal(out, X[:, [1]])
        assert capsys.readouterr().out == (
            "NumpyColumnSelector: Starting transform(4x3)\nNumpyColumnSelector: Ending transform(4x1)\n"
        )
        np.testing.assert_array_equal(ex.NumpyColumnSelector([2, 0, 2]).transform(X), X[:, [2, 0, 2]])

    def test_refuses_other_column_count_after_fit(self, X53):
        step = ex.NumpyColumnSelector([0]).fit(X53)
        with pytest.raises(ValueError, match="X has 2 features, but NumpyColumnSelector is expecting 3"):
            step.transform(np.zeros((1, 2)))

    @pytest.mark.parametrize(
        "columns, error",
        [([3], IndexError), (np.array([0, 1]), ValueError)],
        ids=["out of range", "ambiguous truth"],
    )
    def test_bad_columns_raise(self, X53, columns, error):
        with pytest.raises(error):
            ex.NumpyColumnSelector(columns).transform(X53)

    def test_one_dimensional_input_fails_the_assertion(self):
        with pytest.raises(AssertionError):
            ex.NumpyColumnSelector([0]).transform(np.arange(3.0))
