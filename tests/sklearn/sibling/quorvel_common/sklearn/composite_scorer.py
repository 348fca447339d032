"""Stand-in composite scorer: the estimator's own ``score`` on the given data, as a scorer."""


class CompositeScorer:
    def __init__(self, use_cache=True):
        self.use_cache = use_cache

    def __call__(self, estimator, X, y_true, sample_weight=None):
        return float(estimator.score(X, y_true))
