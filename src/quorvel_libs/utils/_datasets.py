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
