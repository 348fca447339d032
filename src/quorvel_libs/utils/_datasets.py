"""The rules of ``DatasetS``, kept once for the engine module's class and for the column analysis' class.

Both modules have a plain ``DatasetS`` class of their own that behaves the same: it keeps a frame of
the caller's type (one with ``columns``, item access by label and ``withColumn``), adds a "log"
column per column, and tells a regression target from a classification target.
"""


def add_log_columns(dataset, fun):
    """Add to ``dataset.df``, for each of its columns, the column "log" + label holding ``fun`` of it.

    Parameters
    ----------
    dataset : object
        Holds the frame in its attribute ``df``; the attribute is rebound in place, once per column.
    fun : callable
        Takes one column of the frame and returns the new column.

    Returns
    -------
    None

    Notes
    -----
    The labels are read once, before the first column is added. Each new frame (``withColumn``,
    looked up before ``fun`` runs) replaces ``dataset.df`` at once, so columns added before a failure
    stay. No frame is written here: ``withColumn`` is expected to return a new frame.
    """
    labels = list(dataset.df.columns)
    for i in range(len(labels)):
        with_column = dataset.df.withColumn
        new_label = "log" + labels[i]
        new_col = fun(dataset.df[labels[i]])
        dataset.df = with_column(new_label, new_col)


def target_type(predicates, y):
    """"regression" when ``predicates.is_not_categorical(y)`` is truthy, else "classification".

    Parameters
    ----------
    predicates : module or object
        Offers ``is_not_categorical``, looked up at the time of the call.
    y : object
        The target column.

    Returns
    -------
    str
        "regression" or "classification".
    """
    if predicates.is_not_categorical(y):
        return "regression"
    return "classification"


def dataset_class(module_name, predicates):
    """A new plain class ``DatasetS`` whose ``__module__`` is ``module_name``.

    Parameters
    ----------
    module_name : str
        The public module that binds the class under the name ``DatasetS``.
    predicates : callable
        Called without arguments each time ``GetTargetType`` runs; gives the module of column
        predicates, so that the caller's current binding is used.

    Returns
    -------
    type
        With the constructor ``__init__(self, dataframe)``, then ``AddNewColumns(self, fun)``, then
        the static method ``GetTargetType(y)``, each named as a method of ``DatasetS``.
    """
    def __init__(self, dataframe):
        self.df = dataframe

    def AddNewColumns(self, fun):
        add_log_columns(self, fun)

    def GetTargetType(y):
        return target_type(predicates(), y)

    namespace = {"__module__": module_name, "__qualname__": "DatasetS"}
    for method in (__init__, AddNewColumns, GetTargetType):
        method.__module__ = module_name
        method.__qualname__ = "DatasetS." + method.__name__
        namespace[method.__name__] = method
    namespace["GetTargetType"] = staticmethod(GetTargetType)
    return type("DatasetS", (), namespace)
