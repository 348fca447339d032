"""A minimal transformation-graph object for driving the engine's transforms.

The engine's transforms take the caller's graph object as ``tgraph``; the package itself never builds
one. This small class offers exactly what the transforms use (a candidate cap, a process-pool switch
and a cache of feature-constraint results keyed by constraint name and column name), so the engine
can be run end to end from plain Python, in examples and tests.
"""


class SimpleTransformationGraph:
    """Constraint cache, candidate cap and process-pool switch for the engine's transforms.

    :param max_feature_generate_one_node: cap on the candidates one transform may generate; None
        (or anything but a plain ``int``) means no cap.
    :param multiprocessing: ask the transforms for their process-pool path.
    """

    def __init__(self, max_feature_generate_one_node=None, multiprocessing=False):
        self.max_feature_generate_one_node = max_feature_generate_one_node
        self.multiprocessing = multiprocessing
        self.fc_cache = {}

    def fcache_contains_key(self, fcname, colname):
        return (fcname, colname) in self.fc_cache

    def does_col_satisfy_fc(self, fcname, colname):
        return self.fc_cache[(fcname, colname)]

    def add_to_fc_cache(self, fcname, colname, res):
        self.fc_cache[(fcname, colname)] = res
