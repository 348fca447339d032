"""A minimal transformation-graph object for driving the engine's transforms.

The engine's transforms take the caller's graph object as ``tgraph``; the package itself never builds
one. This small class offers exactly what the transforms use (a candidate cap, a process-pool switch
and a cache of feature-constraint results keyed by constraint name and column name), so the engine
can be run end to end from plain Python, in examples and tests.
"""


class SimpleTransformationGraph:
    """Constraint cache, candidate cap and process-pool switch for the engine's transforms.

    Parameters
    ----------
    max_feature_generate_one_node : int or None, default None
        Cap on the candidates one transform may generate; None (or anything but a plain ``int``)
        means no cap. Stored as given.
    multiprocessing : bool, default False
        Ask the transforms for their process-pool path. Stored as given.

    Attributes
    ----------
    max_feature_generate_one_node : int or None
        The cap given to the constructor.
    multiprocessing : bool
        The switch given to the constructor.
    fc_cache : dict
        ``(fcname, colname)`` -> the predicate's result, as stored; starts empty and is shared by
        every transform that holds this graph.
    """

    def __init__(self, max_feature_generate_one_node=None, multiprocessing=False):
        self.max_feature_generate_one_node = max_feature_generate_one_node
        self.multiprocessing = multiprocessing
        self.fc_cache = {}

    def fcache_contains_key(self, fcname, colname):
        """Whether a result is stored for constraint ``fcname`` on column ``colname``.

        Parameters
        ----------
        fcname : str
            The constraint predicate's ``__name__``.
        colname : hashable
            The column name.

        Returns
        -------
        bool
            True exactly when ``add_to_fc_cache`` stored a result for the pair.
        """
        return (fcname, colname) in self.fc_cache

    def does_col_satisfy_fc(self, fcname, colname):
        """The stored result of constraint ``fcname`` on column ``colname``.

        Parameters
        ----------
        fcname : str
            The constraint predicate's ``__name__``.
        colname : hashable
            The column name.

        Returns
        -------
        object
            The object ``add_to_fc_cache`` stored for the pair, itself, not a copy.

        Raises
        ------
        KeyError
            When no result is stored for the pair; ask ``fcache_contains_key`` first.
        """
        return self.fc_cache[(fcname, colname)]

    def add_to_fc_cache(self, fcname, colname, res):
        """Store ``res`` as the result of constraint ``fcname`` on column ``colname``.

        Parameters
        ----------
        fcname : str
            The constraint predicate's ``__name__``.
        colname : hashable
            The column name.
        res : object
            The predicate's result, stored as it is (not copied); it replaces an earlier result
            for the same pair.

        Returns
        -------
        None
            ``fc_cache`` is changed in place.
        """
        self.fc_cache[(fcname, colname)] = res
