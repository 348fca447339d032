"""Column admission and result clean-up shared by the engine's candidate transforms.

``TGen``, ``TB1``, ``TB2``, ``TA1`` and ``TA2`` admit a column to an argument by one rule and turn
what their function or estimator returns into dense, cleaned columns in one way; both live here, so
each transform only states what differs (its argument lists, its names and its descriptors).

Admission of a column to an argument: the text of its dtype is among the argument's dtype names,
then every feature constraint of the argument holds. A constraint rejects the column when its
result is a false boolean, Python's or numpy's; any other result lets it pass. A fit looks at the
columns once (`ColumnScan`): each constraint runs at most once per column, its result kept in the
graph's cache (under the constraint's ``__name__`` and the column's name) or, without a graph, in
the scan's own memo.

Names and descriptors of new columns: every transform names its outputs by the rules below and
records them through one builder (`NewColumns`). This module imports nothing of the engine: the
engine module hands itself to the builder, whose ``DataUtils`` and descriptor constants are read
there each time a name or a descriptor is made.

Hand-over of a column: a constraint or function that reads a column's name or series methods gets
a pandas series named after the column, over the matrix column as it is (no copy, the matrix's
dtype); every other one gets the bare numpy column (during a scan, from one column-major copy of
a numeric matrix, so that it is contiguous).
"""
import copy

import numpy as np
import pandas as pd
import scipy.sparse
import sklearn

import quorvel_libs.utils.colprobes as FC
import quorvel_libs.vintrel.transforms.elementops as TExtras
from quorvel_libs import _compat
from quorvel_libs import _native
from quorvel_libs.utils import _dtypenames

_NUMERIC_NAMES = frozenset(_dtypenames.numeric_names())


# =============================================================================================
# Names and descriptors of new columns
# =============================================================================================

def unary_column_name(name, input_name, output_index=None):
    """``name(x)``, or ``name_j(x)`` for output j of a result with several columns."""
    head = name if output_index is None else name + "_" + str(output_index)
    return head + "(" + str(input_name) + ")"


def pair_column_name(name, first_name, second_name):
    """``name(a__b)``."""
    return name + "(" + str(first_name) + "__" + str(second_name) + ")"


def tuple_column_name(name, input_names, output_index=None):
    """``name(a___b___)``, or ``name_j(a___b___)`` for output j of a result with several columns."""
    head = name if output_index is None else name + "_" + str(output_index)
    return head + "(" + "".join(str(n) + "___" for n in input_names) + ")"


def indexed_column_name(name, output_index):
    """``name_j``: the columns of a transform over all inputs at once."""
    return name + "_" + str(output_index)


def computed_descriptor(engine, function_name, input_colids, col_as_json_objects, output_index=None):
    """Descriptor of a computed column: function name, kind and the descriptors of its inputs.

    Parameters
    ----------
    engine : module
        The engine module, whose ``JSON_*`` constants give the keys and the kind, read now.
    function_name : str
        The name recorded for the function.
    input_colids : iterable of int
        Positions of the input columns in ``col_as_json_objects``.
    col_as_json_objects : sequence of dict
        The input descriptors.
    output_index : int, optional
        For output j of a result with several columns, the parameter list starts with
        {"output_index": j}.

    Returns
    -------
    dict
        A new dictionary whose parameter list holds the caller's input descriptors themselves (not
        copies), so descriptors nest.
    """
    parameter = [] if output_index is None else [{"output_index": output_index}]
    parameter.extend(col_as_json_objects[i] for i in input_colids)
    return {
        engine.JSON_FUNCTION_NAME_TOKEN: function_name,
        engine.JSON_TYPE_TOKEN: engine.JSON_TYPE_FUNCTION_VALUE,
        engine.JSON_PARAMETER_TOKEN: parameter,
    }


def set_new_columns(obj, names, dtypes, json_objects):
    """Record the produced columns' names, dtypes and descriptors on a transform."""
    obj.new_column_names_ = names
    obj.new_column_dtypes_ = dtypes
    obj.new_column_as_json_objects_ = json_objects


# =============================================================================================
# Metadata and hand-over of columns
# =============================================================================================

def require_metadata(col_names, col_dtypes):
    """Raise ``TypeError`` naming ``col_names`` or ``col_dtypes`` when a fit has neither argument nor default."""
    for label, value in (("col_names", col_names), ("col_dtypes", col_dtypes)):
        if value is None:
            raise TypeError("fit needs " + label + ": give it to fit or to the constructor")


def _series_consumers():
    """The constraints and functions that take a named series instead of a bare column."""
    # Looked up on every call, as the transforms look the predicates up through ``FC``.
    return (FC.is_epoch, FC.is_longitude, FC.is_latitude, FC.is_distance, TExtras.hash_pair, TExtras.date_extract)


def needs_series(fn):
    """Whether ``fn`` reads a column's name or series methods, and so gets a named series."""
    return any(fn is consumer for consumer in _series_consumers())


def named_series(values, name):
    """A series named ``name`` over the 1-D array ``values``, keeping its dtype, without a copy."""
    return pd.Series(values, name=name, dtype=values.dtype, copy=False)


def as_declared(values, declared):
    """``values`` in the numeric dtype the column is declared with, when the matrix holds another.

    A matrix has one dtype for all its columns, so a column declared int64 (an epoch column among
    float64 ones, say) comes as float64; readers of the dtype see the declared one. Non-numeric
    declarations, non-numeric values and a missing declaration leave ``values`` as they are. NaN in
    a float column declared integer becomes the smallest integer, which dates read as missing.
    """
    if declared is None or values.dtype.kind not in "iuf":
        return values
    text = _compat.dtype_text(declared)
    if text not in _NUMERIC_NAMES or text == _compat.dtype_text(values.dtype):
        return values
    with np.errstate(invalid="ignore"):
        return values.astype(np.dtype(text))


def hand_over(fn, values, name, declared=None):
    """``values`` (a 1-D numpy column) as ``fn`` takes it: a named series (in the column's declared
    dtype, ``as_declared``) or the array itself."""
    if needs_series(fn):
        return named_series(as_declared(values, declared), name)
    return values


def is_rejection(result):
    """A constraint's result rejects a column when it is a false boolean (``False`` or numpy's ``False_``)."""
    return isinstance(result, (bool, np.bool_)) and not result


def constraints_hold(tgraph, feat_constraints, key, column_for, memo=None):
    """Whether a column passes every constraint of ``feat_constraints``, in list order.

    Parameters
    ----------
    tgraph : object or None
        The transformation graph whose cache holds constraint results, or None.
    feat_constraints : iterable of callable
        The constraints, each taking one column.
    key : hashable
        Names the column in the graph's cache, or in ``memo`` without a graph.
    column_for : callable
        ``column_for(fc)`` gives the column as the constraint ``fc`` takes it.
    memo : dict, optional
        Cache of results used when there is no graph; updated in place. Without either, every
        constraint runs.

    Returns
    -------
    bool
        False at the first result that ``is_rejection`` calls a rejection, else True.

    Notes
    -----
    A result the graph holds under the constraint's ``__name__`` and ``key`` is used as it is;
    otherwise the constraint runs and its raw result is offered to the graph (or kept in ``memo``).
    The constraints after a rejection are neither run nor stored for that column.
    """
    for fc in feat_constraints:
        if tgraph is not None:
            fcname = fc.__name__
            if tgraph.fcache_contains_key(fcname, key):
                result = tgraph.does_col_satisfy_fc(fcname, key)
            else:
                result = fc(column_for(fc))
                tgraph.add_to_fc_cache(fcname, key, result)
        elif memo is not None:
            entry = memo.get((id(fc), key))
            if entry is None:
                entry = (fc, fc(column_for(fc)))        # the constraint is held so its id stays its own
                memo[(id(fc), key)] = entry
            result = entry[1]
        else:
            result = fc(column_for(fc))
        if is_rejection(result):
            return False
    return True


# =============================================================================================
# One fit's scan of the columns
# =============================================================================================

class ColumnScan:
    """The columns of one fit, with their dtype texts and the constraint results met so far.

    Parameters
    ----------
    tgraph : object or None
        The transformation graph whose cache keeps constraint results; None keeps them in the scan.
    X : numpy.ndarray or pandas.DataFrame
        The data matrix; columns are taken by position.
    col_names, col_dtypes : sequence
        Column names (cache keys, series names) and dtypes, parallel to the columns.
    report : callable, optional
        Called with the column position before an error of reading a dtype is raised again.
    """

    def __init__(self, tgraph, X, col_names, col_dtypes, report=None):
        require_metadata(col_names, col_dtypes)
        self.tgraph = tgraph
        self.X = X
        self.col_names = col_names
        self.ncols = X.shape[1]
        self.dtype_texts = []
        for c in range(self.ncols):
            try:
                self.dtype_texts.append(_compat.dtype_text(col_dtypes[c]))
            except Exception:
                if report is not None:
                    report(c)
                raise
        self._memo = {}
        self._contiguous = None

    def column(self, c):
        """Column ``c``: a 1-D view of a matrix, or a frame's column as a series."""
        if isinstance(self.X, pd.DataFrame):
            return self.X.iloc[:, c]
        return self.X[:, c]

    def _bare(self, c):
        # Column c for a constraint that takes a numpy column: from one column-major copy of a
        # numeric matrix, made when the first constraint runs, so every constraint reads its column
        # contiguously instead of striding through the rows of X.
        if self._contiguous is None:
            X = self.X
            if type(X) is np.ndarray and X.dtype.kind in "biufc" and not X.flags.f_contiguous:
                self._contiguous = _native.column_major_copy(X, list(range(self.ncols)))
            else:
                self._contiguous = X
        return self._contiguous[:, c]

    def _handed(self, fn, c):
        """Column ``c`` as ``fn`` takes it (see the module notes on hand-over)."""
        col = self.column(c)
        if isinstance(col, pd.Series):
            return col                          # a frame's columns go as the named series they are
        if needs_series(fn):
            return named_series(as_declared(col, self.dtype_texts[c]), self.col_names[c])
        return self._bare(c)

    def holds(self, feat_constraints, c):
        """Whether column ``c`` passes every constraint, in list order, stopping at the first rejection."""
        key = self.col_names[c] if self.tgraph is not None else c
        return constraints_hold(self.tgraph, feat_constraints, key, lambda fc: self._handed(fc, c), self._memo)

    def admitted(self, dtype_names, feat_constraints):
        """Ascending positions of the columns whose dtype text is in ``dtype_names`` and that pass the constraints.

        Raises ``TypeError`` naming the column when a column admitted by a numeric dtype holds
        Python objects: no numeric function or estimator can read it as declared.
        """
        wanted = set(dtype_names)
        return [c for c in range(self.ncols)
                if self.dtype_texts[c] in wanted and self._readable(c) and self.holds(feat_constraints, c)]

    def _readable(self, c):
        """True, or ``TypeError`` when column ``c`` is declared numeric but holds Python objects."""
        if self.dtype_texts[c] in _NUMERIC_NAMES and self.column(c).dtype.kind == "O":
            raise TypeError("column " + repr(self.col_names[c]) + " is declared " + self.dtype_texts[c]
                            + " but holds Python objects")
        return True

    def mask(self, dtype_names, feat_constraints):
        """Boolean mask over the columns of ``admitted``."""
        ok = np.zeros(self.ncols, dtype=bool)
        ok[self.admitted(dtype_names, feat_constraints)] = True
        return ok


# =============================================================================================
# Calls into wrapped estimators, process pool
# =============================================================================================

def estimator_calls():
    """Context in which wrapped scikit-learn estimators hand back their plain output (no frames)."""
    return sklearn.config_context(transform_output="default")


# State of a pool worker: the transform and the input matrix, set once per worker process.
_pool_task = None


def _pool_worker_init(transform, X):
    """Keep the transform and the input matrix of this worker process."""
    global _pool_task
    _pool_task = (transform, X)


def _pool_worker_exec_tr(key):
    """``exec_tr(key, X)`` of this worker's transform."""
    transform, X = _pool_task
    return transform.exec_tr(key, X)


def pool_exec_tr(transform, keys, X, n_jobs, processes):
    """``[transform.exec_tr(k, X) for k in keys]`` computed by a pool of ``n_jobs`` worker processes.

    Parameters
    ----------
    transform : object
        The transform whose ``exec_tr`` runs. It is not changed: the workers get a shallow copy of it
        with ``tgraph`` set to None.
    keys : iterable
        The arguments of ``exec_tr``, one task each.
    X : numpy.ndarray
        The input matrix, sent to each worker once when it starts.
    n_jobs : int
        Number of worker processes.
    processes : module
        The ``multiprocessing`` module whose ``Pool`` runs the tasks: the engine's binding, read by the
        transform when it runs.

    Returns
    -------
    list
        A new list of the results, in the order of ``keys``.

    Notes
    -----
    The pool lives for this call only.
    """
    worker_view = copy.copy(transform)
    worker_view.tgraph = None
    with processes.Pool(n_jobs, initializer=_pool_worker_init, initargs=(worker_view, X)) as pool:
        return pool.map(_pool_worker_exec_tr, list(keys))


# =============================================================================================
# Results as dense, cleaned blocks
# =============================================================================================

def get_df_from_tuple_of_series(tofseries):
    """Name series i of the list "i" (in place) and join them side by side by index label.

    Parameters
    ----------
    tofseries : sequence of pandas.Series
        Each series has its ``name`` set to the text of its position, in place.

    Returns
    -------
    pandas.DataFrame
        A new frame with one column per series, aligned on the index labels.
    """
    for i in range(len(tofseries)):
        tofseries[i].name = str(i)
    return pd.concat(list(tofseries), axis=1)


def _tuple_block(result, arrays_in_tuple):
    # A tuple starting with a series: its first two series as two columns; with arrays_in_tuple,
    # any other tuple: its elements side by side (a 1-D element as one column).
    if not arrays_in_tuple or type(result[0]) is pd.Series:
        return _compat.values_array(get_df_from_tuple_of_series([result[0], result[1]]))
    parts = [np.asarray(e).reshape(-1, 1) if np.ndim(e) == 1 else e for e in result]
    return np.concatenate(parts, axis=1)


def _array_block(result, arrays_in_tuple):
    return result


def _frame_block(result, arrays_in_tuple):
    return _compat.values_array(result)


def _series_block(result, arrays_in_tuple):
    return _compat.values_array(result).reshape(-1, 1)


def _own_dense_block(result, arrays_in_tuple):
    return result.toarray()


# How each kind of result becomes a numpy array, keyed by the result's type or the nearest of its
# bases found here (an ndarray subclass such as np.matrix is an array, a frame subclass a frame); any
# other kind (scipy sparse results are made dense before the lookup) gives its own toarray().
_BLOCK_OF_TYPE = {
    tuple: _tuple_block,
    np.ndarray: _array_block,
    pd.DataFrame: _frame_block,
    pd.Series: _series_block,
}


def _block_maker(kind):
    for base in kind.__mro__:
        maker = _BLOCK_OF_TYPE.get(base)
        if maker is not None:
            return maker
    return _own_dense_block


def dense_block(result, arrays_in_tuple=True):
    """A function's or an estimator's result as a numpy array (1-D or 2-D).

    Parameters
    ----------
    result : object
        A numpy array, a scipy sparse matrix or array, a pandas frame or series, a tuple, or any
        object with a ``toarray()`` method.
    arrays_in_tuple : bool, default=True
        Whether a tuple that does not start with a series gives all its elements side by side
        (a 1-D element as one column); when False every tuple is taken as two series.

    Returns
    -------
    numpy.ndarray
        A numpy array ``result``, of an ndarray subclass too, is returned itself (not a copy).
        Sparse results become a new dense array; a tuple starting with a series gives its first two
        series as two columns; frames and series give their values (a series as one column), which
        may share memory with ``result``; anything else gives its own ``toarray()``.
    """
    if scipy.sparse.issparse(result):
        return result.toarray()
    return _block_maker(type(result))(result, arrays_in_tuple)


_FAST_CLEAR_DTYPES = (np.dtype(np.float32), np.dtype(np.float64))


def clear_by_masks(values):
    """Set NaN and infinite entries of ``values`` to 0 in place, by boolean masks."""
    if np.isnan(values).any():
        values[np.isnan(values)] = 0
    if np.isinf(values).any():
        values[np.isinf(values)] = 0


def clean_in_place(values):
    """Set NaN, +inf and -inf of a writeable numpy array to 0, in place; integer and boolean arrays pass.

    Parameters
    ----------
    values : numpy.ndarray
        A writeable array; changed in place.

    Returns
    -------
    numpy.ndarray
        ``values`` itself, never a copy.
    """
    if values.dtype.kind in "iub":
        return values
    # An ndarray subclass is cleaned through a plain view of its memory.
    plain = values.view(np.ndarray)
    if plain.dtype in _FAST_CLEAR_DTYPES and plain.dtype.isnative:
        _native.clear_nan_inf(plain)
    else:
        clear_by_masks(plain)
    return values


def cleaned(values, X):
    """``values`` with NaN and infinities set to 0: in place when that is safe, else in a copy.

    Parameters
    ----------
    values : numpy.ndarray
        A dense result.
    X : object
        The caller's matrix; only a numpy array counts for sharing memory.

    Returns
    -------
    numpy.ndarray
        ``values`` itself when it has an integer or boolean dtype (unchanged) or when it is writeable
        and shares no memory with ``X`` (cleaned in place); otherwise a cleaned copy.

    Notes
    -----
    A read-only array, or one that shares memory with ``X`` (a function that hands back its
    argument), is copied first, so neither the caller's data nor a read-only buffer is ever written.
    """
    if values.dtype.kind in "iub":
        return values
    if not values.flags.writeable or _shares(values, X):
        values = values.copy()
    return clean_in_place(values)


def output_columns(values):
    """The columns of a dense result as n x 1 views: one for a 1-D array, one per column of a 2-D array."""
    if values.ndim == 1:
        return [values.reshape(-1, 1)]
    return [values[:, j:j + 1] for j in range(values.shape[1])]


def join_columns(X, blocks, return_only_new):
    """``X`` followed by the 2-D blocks, built in one allocation (or the blocks alone).

    Parameters
    ----------
    X : numpy.ndarray
        The 2-D input. It is never changed.
    blocks : sequence of numpy.ndarray
        2-D blocks with as many rows as ``X``.
    return_only_new : bool
        Whether the output holds the blocks only.

    Returns
    -------
    numpy.ndarray
        A new array when there is a block. With no block: ``X`` itself (not a copy), or a new empty
        float32 array of ``X``'s row count when ``return_only_new`` is true.
    """
    if not blocks:
        if return_only_new:
            return np.empty((X.shape[0], 0), np.float32)
        return X
    if return_only_new:
        return np.concatenate(blocks, axis=1)
    return np.concatenate([X] + list(blocks), axis=1)


class NewColumns:
    """The new columns of one transform call, in output order, with their names, dtypes and descriptors.

    Parameters
    ----------
    X : numpy.ndarray
        The caller's matrix: cleaning never writes into it.
    col_names : sequence or None
        The input names; new names are made unique against them and against each other.
    engine : module
        The engine module: its ``DataUtils`` makes the names unique and builds input-column
        descriptors, its ``JSON_*`` constants key the computed-column descriptors, each read when a
        name or a descriptor is made.
    """

    def __init__(self, X, col_names, engine):
        self.X = X
        self.engine = engine
        names = [] if col_names is None else col_names
        try:
            self.taken = set(names)
        except TypeError:
            self.taken = list(names)
        self.blocks, self.names, self.dtypes, self.json_objects = [], [], [], []

    def unique(self, proposed):
        """``proposed`` made unique (``DataUtils.get_unique_column_name``) and recorded as taken."""
        name = self.engine.DataUtils.get_unique_column_name(proposed, self.taken)
        if isinstance(self.taken, set):
            self.taken.add(name)
        else:
            self.taken.append(name)
        return name

    def describe(self, function_name, input_colids, col_as_json_objects, output_index=None):
        """A computed column's descriptor (``computed_descriptor`` with this builder's engine)."""
        return computed_descriptor(self.engine, function_name, input_colids, col_as_json_objects, output_index)

    def add(self, result, propose, describe=None, arrays_in_tuple=True):
        """Add the columns of one result; they are cleaned when the output is built.

        Parameters
        ----------
        result : object
            A function's or an estimator's result, as ``dense_block`` takes it.
        propose, describe : callable
            ``propose(j, label)`` and ``describe(j, label)`` give the proposed name and the
            descriptor of output j, with j None for a one-column result; ``label`` is the frame
            column label of a frame result, else None. Without ``describe`` each column is described
            as an input column of its own (unique) name.
        arrays_in_tuple : bool, default=True
            Passed to ``dense_block``.

        Returns
        -------
        None
        """
        labels = list(result.columns) if type(result).__name__ == "DataFrame" else None
        # An ndarray subclass (np.matrix, a memory map) is kept as a plain view of its memory: the
        # output is a plain array, and cleaning the view cleans the result itself.
        values = dense_block(result, arrays_in_tuple).view(np.ndarray)
        if values.ndim == 1 or values.shape[1] == 1:
            label = None if labels is None else labels[0]
            self._append(values.reshape(-1, 1), values.dtype, propose(None, label), describe, None, label)
            return
        for j in range(values.shape[1]):
            label = None if labels is None else labels[j]
            self._append(values[:, j:j + 1], values.dtype, propose(j, label), describe, j, label)

    def _append(self, block, dtype, proposed, describe, j, label):
        """Record one n x 1 block with its unique name, dtype and descriptor."""
        name = self.unique(proposed)
        self.blocks.append(block)
        self.names.append(name)
        self.dtypes.append(dtype)
        if describe is None:
            self.json_objects.append(self.engine.DataUtils.get_json_for_name(name))
        else:
            self.json_objects.append(describe(j, label))

    def record(self, transform):
        """Record the names, dtypes and descriptors of the new columns on ``transform``; no output is built."""
        set_new_columns(transform, self.names, self.dtypes, self.json_objects)

    def finish(self, transform, return_only_new):
        """Record the names, dtypes and descriptors on ``transform``; return the output matrix.

        Parameters
        ----------
        transform : object or None
            The transform that receives the names, dtypes and descriptors of the new columns; None
            records them nowhere.
        return_only_new : bool
            Whether the output holds the new columns only.

        Returns
        -------
        numpy.ndarray
            ``X`` followed by the new columns (or the new columns alone), built in one allocation
            with the new columns' NaN and infinities set to 0. With no new column: ``X`` itself, or
            a new empty float32 array for the new columns alone.

        Notes
        -----
        The clean-up is the engine's ``DataUtils.replace_nan_and_inf`` as bound at this call: the
        engine's own rule runs fused with the join; any other is called on each column. The result
        arrays the columns came from are cleaned in place too, unless they are read-only or share
        memory with ``X``, which are never written.
        """
        if transform is not None:
            self.record(transform)
        clean = self.engine.DataUtils.replace_nan_and_inf
        if clean is not self.engine._JOINED_CLEAN_UP:
            # A clean-up rule put in the engine's place is applied to each column, as it stands now.
            blocks = [clean(b if b.flags.writeable and not _shares(b, self.X) else b.copy()) for b in self.blocks]
            return join_columns(self.X, [np.asarray(b).reshape(len(b), -1) for b in blocks], return_only_new)
        joined = None if return_only_new else self.X
        if self.blocks and _joinable([joined] + self.blocks):
            write_back = [b.flags.writeable and not _shares(b, self.X) for b in self.blocks]
            return _native.join_clean(joined, self.blocks, write_back)
        return join_columns(self.X, [cleaned(b, self.X) for b in self.blocks], return_only_new)


def _shares(values, X):
    """Whether ``values`` may share memory with ``X`` when ``X`` is a numpy array."""
    return isinstance(X, np.ndarray) and np.may_share_memory(values, X)


def _joinable(arrays):
    """Whether the core can join and clean ``arrays`` in one pass."""
    # The core joins and cleans in one pass when every array is a plain float32 or float64 numpy
    # array of one dtype (None stands for "no input columns").
    dtype = None
    for a in arrays:
        if a is None:
            continue
        if type(a) is not np.ndarray or a.ndim != 2 or a.dtype not in _FAST_CLEAR_DTYPES or not a.dtype.isnative:
            return False
        if dtype is None:
            dtype = a.dtype
        elif a.dtype != dtype:
            return False
    return True
