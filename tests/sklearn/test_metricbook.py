"""Extra metrics and their registration with scikit-learn's scorer registry.

Importing ``metricbook`` writes into process-wide scikit-learn state; every test here runs on a fresh
import and puts the registry, the ``sklearn.metrics`` attributes and the module table back afterwards,
so the order of tests (here and elsewhere) does not matter.
"""
import importlib
import math
import pathlib
import sys

import numpy as np
import pandas as pd
import pytest
import sklearn.metrics as me
from sklearn.datasets import load_linnerud
from sklearn.dummy import DummyRegressor
from sklearn.linear_model import LinearRegression
from sklearn.metrics import get_scorer, get_scorer_names

import quorvel_libs.sklearn
from quorvel_libs import _compat

MODULE = "quorvel_libs.sklearn.metricbook"
SCORER_NAMES = ["neg_root_mean_squared_error", "neg_root_mean_squared_log_error", "normalized_gini_coefficient"]
METRIC_NAMES = ["root_mean_squared_error", "root_mean_squared_log_error", "normalized_gini_coefficient"]
SIBLING_DIR = pathlib.Path(__file__).parent / "sibling"
_MISSING = object()


@pytest.fixture
def restore_sklearn(monkeypatch):
    """Put scikit-learn's scorer registry and metrics namespace back as they were, and forget imports."""
    registry = _compat.SCORER_REGISTRY
    saved_registry = dict(registry)
    saved_attrs = {name: me.__dict__.get(name, _MISSING) for name in METRIC_NAMES}

    def ours(name):
        return name == MODULE or name == "quorvel_common" or name.startswith("quorvel_common.")

    # monkeypatch puts back what was there before; what the test imported anew is dropped here
    for name in list(sys.modules):
        if ours(name):
            monkeypatch.delitem(sys.modules, name)
    monkeypatch.delattr(quorvel_libs.sklearn, "metricbook", raising=False)
    yield
    for name in list(sys.modules):
        if ours(name):
            del sys.modules[name]
    quorvel_libs.sklearn.__dict__.pop("metricbook", None)
    registry.clear()
    registry.update(saved_registry)
    for name, value in saved_attrs.items():
        if value is _MISSING:
            me.__dict__.pop(name, None)
        else:
            me.__dict__[name] = value


@pytest.fixture
def fresh_import(restore_sklearn, monkeypatch):
    """Import the module anew, with the sibling package importable (True) or absent (False)."""

    def load(with_sibling=False):
        if with_sibling:
            monkeypatch.syspath_prepend(str(SIBLING_DIR))
        else:
            monkeypatch.setitem(sys.modules, "quorvel_common", None)
        return importlib.import_module(MODULE)

    return load


@pytest.fixture
def mb(fresh_import):
    return fresh_import()


# --- registration -------------------------------------------------------------------------------


OWN_NAMES = [("neg_root_mean_squared_error", "root_mean_squared_error"),
             ("neg_root_mean_squared_log_error", "root_mean_squared_log_error")]


@pytest.fixture
def without_sklearn_own(restore_sklearn):
    """scikit-learn as releases before its own root-mean-square metrics and scorers."""
    for scorer_name, metric_name in OWN_NAMES:
        _compat.SCORER_REGISTRY.pop(scorer_name, None)
        me.__dict__.pop(metric_name, None)


def test_import_registers_scorers_and_metric_functions(without_sklearn_own, fresh_import):
    mb = fresh_import()
    assert set(SCORER_NAMES) <= set(get_scorer_names())
    for name in METRIC_NAMES:
        # the plain metric functions, not the scorers
        assert getattr(me, name) is getattr(mb.Metricbook, name)
    assert get_scorer("neg_root_mean_squared_error")._score_func is mb.Metricbook.root_mean_squared_error
    assert isinstance(mb.metricbook, mb.Metricbook)
    assert not hasattr(mb, "CompositeScorer")
    assert "CompositeScorer" not in get_scorer_names()
    assert not hasattr(me, "gini")


def test_import_keeps_what_sklearn_defines(restore_sklearn, fresh_import):
    own = {name: _compat.SCORER_REGISTRY[name] for name, _ in OWN_NAMES}
    own_metrics = {name: me.__dict__[name] for _, name in OWN_NAMES}
    sentinel = object()
    _compat.SCORER_REGISTRY["normalized_gini_coefficient"] = sentinel
    mb = fresh_import()
    mb.Metricbook()
    for name, scorer in own.items():
        assert _compat.SCORER_REGISTRY[name] is scorer
    for name, fun in own_metrics.items():
        assert me.__dict__[name] is fun
    assert _compat.SCORER_REGISTRY["normalized_gini_coefficient"] is not sentinel
    assert me.normalized_gini_coefficient is mb.Metricbook.normalized_gini_coefficient


def test_sklearn_multi_output_error_unchanged_by_import(restore_sklearn, fresh_import):
    X, y = load_linnerud(return_X_y=True)
    model = LinearRegression().fit(X[:, :1], y)
    before = (me.root_mean_squared_error(y, model.predict(X[:, :1])),
              get_scorer("neg_root_mean_squared_error")(model, X[:, :1], y))
    mb = fresh_import()
    after = (me.root_mean_squared_error(y, model.predict(X[:, :1])),
             get_scorer("neg_root_mean_squared_error")(model, X[:, :1], y))
    assert after == before
    # the square root of the averaged squared error, not the average of per-output roots
    assert mb.Metricbook.root_mean_squared_error(y, model.predict(X[:, :1])) != pytest.approx(before[0])


def test_every_construction_registers_again(without_sklearn_own, fresh_import):
    mb = fresh_import()
    before = {name: _compat.SCORER_REGISTRY[name] for name in SCORER_NAMES}
    assert mb.Metricbook() is not None
    for name in SCORER_NAMES:
        assert _compat.SCORER_REGISTRY[name] is not before[name]


def test_composite_scorer_registered_when_sibling_importable(fresh_import):
    mb = fresh_import(with_sibling=True)
    assert "CompositeScorer" in get_scorer_names()
    scorer = get_scorer("CompositeScorer")
    assert isinstance(scorer, mb.CompositeScorer) and scorer.use_cache is False
    X, y = np.arange(6.0).reshape(-1, 1), 2 * np.arange(6.0)
    assert scorer(LinearRegression().fit(X, y), X, y) == pytest.approx(1.0)


def test_failing_composite_scorer_is_ignored(fresh_import, monkeypatch):
    mb = fresh_import(with_sibling=True)
    kept = _compat.SCORER_REGISTRY["CompositeScorer"]

    def broken(**kwargs):
        raise RuntimeError("no cache backend")

    monkeypatch.setattr(mb, "CompositeScorer", broken)
    mb.Metricbook()
    assert _compat.SCORER_REGISTRY["CompositeScorer"] is kept


# --- metrics ------------------------------------------------------------------------------------


def test_rmse_scorer_reports_negated_error(mb):
    assert mb.Metricbook.root_mean_squared_error([0, 0], [2, 2]) == 2.0
    est = DummyRegressor(strategy="constant", constant=2).fit([[0], [0]], [0, 0])
    assert get_scorer("neg_root_mean_squared_error")(est, [[0], [0]], [0, 0]) == -2.0


def test_rmsle_and_per_output_errors(mb):
    assert mb.Metricbook.root_mean_squared_log_error([0, 0], [3, 3]) == pytest.approx(math.log(4))
    per_output = mb.metricbook.root_mean_squared_error(
        [[0, 0], [0, 0]], [[3, 4], [3, 4]], multioutput="raw_values"
    )
    np.testing.assert_allclose(per_output, [3.0, 4.0])
    weighted = mb.Metricbook.root_mean_squared_error(y_true=[0, 0], y_pred=[1, 3], sample_weight=[1, 0])
    assert weighted == pytest.approx(1.0)


@pytest.mark.parametrize(
    "actual, pred, gini, normalized",
    [
        ([1, 0], [0.5, 0.5], 0.25, 1.0),  # equal predictions keep input order
        ([0, 1], [0.5, 0.5], -0.25, -1.0),
        ([0, 0, 1, 1], [0.1, 0.4, 0.35, 0.8], 0.125, 0.5),
        ([1, 2, 3], [1, 2, 3], 1 / 9, 1.0),
        ([1, 2, 3], [3, 2, 1], -1 / 9, -1.0),
        ([1, 2, 3], [5, 5, 5], -1 / 9, -1.0),
        (pd.Series([0, 0, 1, 1]), np.array([0.1, 0.4, 0.35, 0.8]), 0.125, 0.5),
    ],
)
def test_gini_and_normalized_gini(mb, actual, pred, gini, normalized):
    assert mb.Metricbook.gini(actual, pred) == pytest.approx(gini)
    assert mb.Metricbook.normalized_gini_coefficient(actual, pred) == pytest.approx(normalized)


def test_gini_scorer_ranks_better_models_higher(mb):
    X = np.arange(8.0).reshape(-1, 1)
    y = np.array([0, 0, 1, 0, 1, 1, 2, 3.0])
    scorer = get_scorer("normalized_gini_coefficient")
    good = LinearRegression().fit(X, y)
    bad = LinearRegression().fit(X, -y)
    assert scorer(good, X, y) > 0 > scorer(bad, X, y)


def test_gini_degenerate_inputs(mb):
    with np.errstate(all="ignore"):
        assert mb.Metricbook.gini([1, 1, 1], [3, 1, 2]) == pytest.approx(0.0)
        assert np.isnan(mb.Metricbook.normalized_gini_coefficient([1, 1, 1], [3, 1, 2]))
    with pytest.raises(AssertionError) as info:
        mb.Metricbook.gini([1, 2, 3], [1, 2])
    assert str(info.value) == ""


def test_interrupt_while_building_the_composite_scorer_is_not_swallowed(fresh_import, monkeypatch):
    mb = fresh_import(with_sibling=True)

    def interrupted(**kwargs):
        raise KeyboardInterrupt

    monkeypatch.setattr(mb, "CompositeScorer", interrupted)
    with pytest.raises(KeyboardInterrupt):
        mb.Metricbook()
