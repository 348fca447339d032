"""Extra regression and ranking metrics, registered with scikit-learn when this module is imported.

Importing the module creates ``metricbook = Metricbook()``, which registers the scorers
"neg_root_mean_squared_error", "neg_root_mean_squared_log_error" and "normalized_gini_coefficient"
(and "CompositeScorer" when ``quorvel_common.sklearn.composite_scorer`` is importable and its
``CompositeScorer(use_cache=False)`` can be built), so ``sklearn.metrics.get_scorer(name)`` and
``get_scorer_names()`` find them, and sets the metric functions ``root_mean_squared_error``,
``root_mean_squared_log_error`` and ``normalized_gini_coefficient`` (the plain functions, not
scorers) as attributes of ``sklearn.metrics``. Where scikit-learn defines a scorer or metric function
of one of these names itself (``root_mean_squared_error`` and ``root_mean_squared_log_error`` with
their scorers, in current releases), its own is kept; other entries of the same names are replaced.
Every later ``Metricbook()`` registers again in the same way.

The metrics are static methods of ``Metricbook``. None of them changes its arguments; each returns
a new value:

- ``root_mean_squared_error(y_true, y_pred, sample_weight=None, multioutput="uniform_average")``
  and ``root_mean_squared_log_error(...)`` (same parameters): the square root of scikit-learn's
  ``mean_squared_error`` (respectively ``mean_squared_log_error``) for the same arguments; a float,
  or an array of one value per output.
- ``gini(actual, pred)``: the Gini coefficient of equal-length 1-D sequences of numbers, the rows
  ranked by prediction from highest to lowest, ties kept in input order; a numpy float. Lengths
  that differ raise ``AssertionError`` (while assertions are enabled); a zero sum of ``actual`` or an
  empty input gives NaN or infinity, not an error. ``gini`` is registered nowhere.
- ``normalized_gini_coefficient(a, p)``: ``gini(a, p) / gini(a, a)``; a numpy float, NaN for
  constant ``a``.

Functions of current scikit-learn that check a ``scoring=`` text against the names known when they
were loaded (``cross_val_score``, ``GridSearchCV``, ``check_scoring``) refuse these names as bare
texts: hand them ``get_scorer(name)`` instead.
"""
import numpy as np
import sklearn.metrics as me
from quorvel_libs._compat import SCORER_REGISTRY as SCORERS
from quorvel_libs._compat import sklearn_has_metric as _sklearn_has_metric
from quorvel_libs._compat import sklearn_has_scorer as _sklearn_has_scorer
from sklearn.metrics import make_scorer, mean_squared_log_error, mean_squared_error

try:
    from quorvel_common.sklearn.composite_scorer import CompositeScorer
except Exception:  # the composite scorer is optional, whatever keeps it from loading
    pass


class Metricbook(object):
    def __init__(self):
        fun = Metricbook.root_mean_squared_error
        if not _sklearn_has_scorer("neg_root_mean_squared_error"):
            SCORERS["neg_root_mean_squared_error"] = make_scorer(fun, greater_is_better=False)
        if not _sklearn_has_metric("root_mean_squared_error"):
            me.__dict__["root_mean_squared_error"] = fun

        fun = Metricbook.root_mean_squared_log_error
        if not _sklearn_has_scorer("neg_root_mean_squared_log_error"):
            SCORERS["neg_root_mean_squared_log_error"] = make_scorer(fun, greater_is_better=False)
        if not _sklearn_has_metric("root_mean_squared_log_error"):
            me.__dict__["root_mean_squared_log_error"] = fun

        fun = Metricbook.normalized_gini_coefficient
        SCORERS["normalized_gini_coefficient"] = make_scorer(fun, greater_is_better=True)
        me.__dict__["normalized_gini_coefficient"] = fun

        try:
            SCORERS["CompositeScorer"] = CompositeScorer(use_cache=False)
        except Exception:  # absent or failing composite scorer: register the others only
            pass

    @staticmethod
    def root_mean_squared_log_error(y_true, y_pred, sample_weight=None, multioutput="uniform_average"):
        msle = mean_squared_log_error(y_true, y_pred, sample_weight=sample_weight, multioutput=multioutput)
        return msle**0.5

    @staticmethod
    def root_mean_squared_error(y_true, y_pred, sample_weight=None, multioutput="uniform_average"):
        mse = mean_squared_error(y_true, y_pred, sample_weight=sample_weight, multioutput=multioutput)
        return mse**0.5

    @staticmethod
    def gini(actual, pred):
        assert len(actual) == len(pred)
        all = np.asarray(np.c_[actual, pred, np.arange(len(actual))], dtype=np.float64)
        all = all[np.lexsort((all[:, 2], -1 * all[:, 1]))]
        totalLosses = all[:, 0].sum()
        giniSum = all[:, 0].cumsum().sum() / totalLosses

        giniSum -= (len(actual) + 1) / 2.0
        return giniSum / len(actual)

    @staticmethod
    def normalized_gini_coefficient(a, p):
        g = Metricbook.gini(a, p)
        selfg = Metricbook.gini(a, a)
        ngc = g / selfg
        return ngc


metricbook = Metricbook()
