"""Extra transforms of the feature-generation engine.

Two groups of classes live here:

- small estimators that the transform registry hands, as classes, to the engine's generic and
  estimator-backed transforms: ``Frequency`` (per-column value counts), the group-by family
  ``GroupByMean``/``GroupByStd``/``GroupByMedian``/``GroupByMin``/``GroupByMax`` and ``NXOR`` (over
  a key/value or value/value column pair), ``ClusterDBSCAN`` and ``IsolationForestAnomaly`` (over
  all columns). They are plain classes made without arguments; ``fit(X)`` learns from the data alone
  and returns the object, ``transform(X)`` returns the new column(s). ``Pair`` refuses construction.
- standalone transformers that callers build themselves: ``ImputerWrapper`` (imputes a data frame and
  gives back a frame with the fitted dtypes), ``StringLabeler`` (makes the text columns of a data
  matrix numeric) and ``ToValues`` (a data frame's array of values).

Values that a fitted count or aggregate has not seen come back as missing values (NaN) from
``Frequency.transform`` and the group-by transforms; the engine's transforms turn them into 0.
"""
import pandas as pd
import numpy as np
import quorvel_libs.utils.colprobes as FC
import uuid
from quorvel_libs.vintrel.transforms.featurecraft import DataUtils
from sklearn.preprocessing import LabelEncoder
from quorvel_libs.vintrel.transforms.estimatorshim import VintrelTransformer
from sklearn.neighbors import KNeighborsClassifier
from sklearn.cluster import DBSCAN
from sklearn.preprocessing import StandardScaler
from sklearn.ensemble import IsolationForest
from quorvel_libs._compat import IMPUTER_CLASS as Imputer

from quorvel_libs import _compat as _compat
from quorvel_libs import _native as _native

# colprobes' own categorical test, which `StringLabeler.fit` applies to its label maps' counts.
_OWN_CATEGORICAL_TEST = FC.is_categorical


# =============================================================================================
# Shared helpers
# =============================================================================================

def _select_by_label(fitted, keys):
    """``fitted[keys]`` by label: a scalar key gives its value, a list-like one value per key.

    For a list-like, keys that ``fitted`` has no entry for (unseen or missing keys) give NaN, and
    boolean keys are labels too, never a row mask. The result is indexed by the keys themselves,
    under the fitted index's name, and carries the fitted series' name.
    """
    if not pd.api.types.is_list_like(keys):
        return fitted[keys]
    picked = fitted.reindex(keys)
    picked.index = picked.index.rename(fitted.index.name)
    return picked


def _groupby_fit(estimator, X, how):
    # Group by the first column and aggregate the second with `how`. Further columns take no part, so
    # one that the aggregation cannot take (texts for a mean) does not fail the fit.
    # A failure inside the grouping shows the column labels, then passes on unchanged.
    frame = pd.DataFrame(X)
    columns = frame.columns
    try:
        aggs = getattr(frame.groupby(columns[0])[columns[1]], how)()
        if how in ("mean", "std", "median"):
            aggs = _compat.float_aggregate(aggs)
    except Exception:
        print(columns)
        raise
    estimator.aggs = aggs
    return estimator


def _object_values(values):
    # The elements of an iterable as a 1-D object array, the same objects that iterating it yields.
    if isinstance(values, np.ndarray) and values.ndim == 1 and values.dtype == np.dtype(object):
        return values
    return np.fromiter(values, dtype=object)


def _holds_labels(entry):
    """Whether a dtype entry marks a column of labels: an entry equal to "object", pandas' text dtype,
    and pandas' category dtype (or the text "category"), whose values come as the labels themselves."""
    return (_compat.is_object_dtype_entry(entry) or isinstance(entry, pd.CategoricalDtype)
            or (isinstance(entry, str) and entry == "category"))


def _numpy_reads(entry):
    """Whether numpy reads a dtype entry as a dtype (pandas' nullable and timezone-aware dtypes it does not)."""
    try:
        np.dtype(entry)
    except (TypeError, ValueError):
        return False
    return True


def _label_entries(col_names, col_dtypes, col_count):
    """Read the first `col_count` dtype entries in order: whether each marks a column of labels, and
    None, or the text refusing the first entry ``astype`` could not take at transform (reading stops
    there).

    Any entry that marks no labels is cast to at transform, so it must be one numpy reads as a dtype.
    """
    holds_labels = []
    for i in range(col_count):
        entry = col_dtypes[i]
        holds = _holds_labels(entry)
        if not holds and not _numpy_reads(entry):
            return holds_labels, (_column_text(col_names, i) + ": dtype entry " + str(entry) + " is not "
                                  "accepted; accepted are numpy dtypes, \"object\", pandas' str and category dtypes")
        holds_labels.append(holds)
    return holds_labels, None


def _column_text(col_names, i):
    # How an error message names column i.
    try:
        return "column " + repr(col_names[i]) + " (position " + str(i) + ")"
    except (TypeError, IndexError, KeyError):
        return "column at position " + str(i)


def _unjoinable(learned, col_names, col_dtypes):
    """The text refusing a fit whose output columns ``StringLabeler.transform`` could not join into one
    matrix, or None.

    `learned` holds the fitted attributes by name. The join takes numpy's common dtype of the output
    columns: label codes and epochs are int64, other columns have their dtype entry, plain text
    columns take no part. Dates next to numbers, for one, have no common dtype; the message names the
    first two columns that cannot be joined.
    """
    coded, dated = set(learned["string_categorical_feats_"]), set(learned["string_datetime_feats_"])
    text = set(learned["string_feats_"])
    outputs = []                         # (position, how the message describes it, dtype), in output order
    for i in range(learned["col_count_"]):
        if i in coded:
            outputs.append((i, " coded as int64", np.dtype(np.int64)))
        elif i in dated:
            outputs.append((i, " as int64 epochs", np.dtype(np.int64)))
        elif i not in text:
            outputs.append((i, " with dtype entry " + str(col_dtypes[i]), np.dtype(col_dtypes[i])))
    common = None
    for j, (i, how, dtype) in enumerate(outputs):
        try:
            common = dtype if common is None else np.result_type(common, dtype)
            continue
        except TypeError:
            pass
        other = "the columns before it"
        for k, k_how, k_dtype in outputs[:j]:
            try:
                np.result_type(k_dtype, dtype)
            except TypeError:
                other = _column_text(col_names, k) + k_how
                break
        return (other + " and " + _column_text(col_names, i) + how + " have no common dtype to be "
                "joined in; a date column given the entry \"object\" comes out as epoch nanoseconds")
    return None


def _categorical(column):
    """colprobes' categorical test of a label column, as bound now, and the column's label map as far as
    it was counted: (whether the column is categorical, the map, or None past 20 values).

    The test's own rule is applied to the count of the label map itself, by hashing, never by sorting,
    so texts mixed with NaN or None count too (each missing value its own key); past 20 distinct values
    the column cannot be categorical, and the map stops there. A test put in its place is called on the
    column.
    """
    is_categorical = FC.is_categorical
    label_map = _native.label_map(_object_values(column), 20)
    if is_categorical is _OWN_CATEGORICAL_TEST:
        return FC._categorical_count_rule(21 if label_map is None else len(label_map), len(column)), label_map
    return is_categorical(column), label_map


def _record(labeler, learned):
    """Set the attributes of `learned` on `labeler`, in their order."""
    for name, value in learned.items():
        setattr(labeler, name, value)


def _label_codes(column, label_map):
    # Code of each element under `label_map`, -1 for an element without an entry, in the column's shape.
    # Object, plain numeric and fixed-width text columns with a dict of int codes take the core's lookup;
    # anything else maps element by element with numpy's vectorize, whose result type follows the first code.
    arr = np.asanyarray(column)
    if arr.size == 0:
        return np.empty(arr.shape, dtype=np.int64)
    if type(label_map) is dict and arr.dtype.kind in "OiufbUS":
        flat = arr.reshape(-1)
        if flat.dtype.kind != "O":
            flat = flat.astype(object)
        codes = _native.label_codes(flat, label_map)
        if codes is not None:
            return codes.reshape(arr.shape)

    def code_of(x):
        return label_map[x] if x in label_map else -1

    return np.vectorize(code_of)(column)


# =============================================================================================
# Standalone transformers: imputation of frames
# =============================================================================================

class ImputerWrapper:
    def __init__(self):
        """Fill the missing values of a data frame and give back a frame with the fitted dtypes.

        Takes no parameters. The imputer fills with each column's mean at fit; a column without any
        value at fit is kept and filled with 0.

        Attributes
        ----------
        sklimputr : SimpleImputer
            The imputer, owned by the wrapper and fitted in place by ``fit``.
        name : str
            "Imputer".
        uid : str
            "TA2-Imputer_" followed by a new random UUID.
        long_name : str
            Same as ``uid``.
        dtypes_ : pandas Series
            Column label to dtype of the frame seen by ``fit``; set by ``fit``.
        """
        # A column with no value at fit is kept (filled with 0), so data shaped like the fitted frame
        # can always be transformed.
        self.sklimputr = Imputer(keep_empty_features=True)
        self.name = "Imputer"
        self.uid = "TA2-" + str(self.name) + "_" + str(uuid.uuid4())
        self.long_name = self.uid

    def fit(self, X, y):
        """Fit the imputer on a data frame and record its dtypes.

        Parameters
        ----------
        X : pandas DataFrame
            Training data; not modified.
        y : object
            Handed on to the imputer's ``fit``.

        Returns
        -------
        self : ImputerWrapper
            The wrapper itself.
        """
        self.sklimputr.fit(X, y)
        self.dtypes_ = X.dtypes
        return self

    def transform(self, X):
        """Impute a data frame.

        Parameters
        ----------
        X : pandas DataFrame
            Data with the fitted columns; not modified.

        Returns
        -------
        pandas DataFrame
            A new frame with ``X``'s column labels, the row index 0 to n-1 (whatever ``X``'s index
            was) and each column cast to the dtype its label had at fit.
        """
        Xnew = self.sklimputr.transform(X)
        frame = pd.DataFrame(Xnew, columns=X.columns)
        return frame.astype(dtype=dict(self.dtypes_.items()))


# =============================================================================================
# Standalone transformers: text columns to codes and epochs
# =============================================================================================

class StringLabeler:
    def __init__(self, drop_string_cols=True, datetime_to_epoch=True, col_names=None, col_dtypes=None):
        """Make the text columns of a data matrix numeric.

        Datetime text columns become epoch nanoseconds, categorical text columns become label codes,
        other text columns are left out, and every other column is cast to its dtype entry.

        Parameters
        ----------
        drop_string_cols : bool, default=True
            Stored; the text columns never reach the output whatever its value.
        datetime_to_epoch : bool, default=True
            The datetime test of ``fit`` runs only while this is the value True itself.
        col_names : list, default=None
            Column names that ``fit`` uses when it is given none.
        col_dtypes : list, default=None
            Column dtypes that ``fit`` uses when it is given none; an entry equal to "object",
            pandas' text dtype or pandas' category dtype marks a text column. Any other entry must be
            one numpy reads as a dtype.

        Attributes
        ----------
        name : str
            "StringLabeler".
        uid : str
            "TA2-StringLabeler_" followed by a new random UUID.
        long_name : str
            Same as ``uid``.
        col_names_, col_dtypes_ : list
            The column metadata in use at fit (the objects themselves, not copies).
        col_count_ : int
            Number of columns seen by ``fit``.
        string_feats_ : list of int
            Positions of all text columns.
        string_categorical_feats_ : list of int
            Positions of the categorical text columns.
        label_maps_ : dict
            Position of each categorical column to its label map.
        string_datetime_feats_ : list of int
            Positions of the datetime text columns.
        new_column_names_, new_column_dtypes_ : list
            Name and dtype of each output column; set by ``transform``.
        """
        self.drop_string_cols = drop_string_cols
        self.datetime_to_epoch = datetime_to_epoch
        self.name = "StringLabeler"
        self.uid = "TA2-" + str(self.name) + "_" + str(uuid.uuid4())
        self.long_name = self.uid
        self.col_names = col_names
        self.col_dtypes = col_dtypes

    def fit(self, X, y, col_names=None, col_dtypes=None):
        """Sort the text columns into datetime, categorical and plain ones; learn the label maps.

        Parameters
        ----------
        X : numpy ndarray of shape (n_samples, n_features)
            Training data, read by position (``X[:, i]``); not modified.
        y : object
            Ignored.
        col_names : list, default=None
            Column names; None: the constructor's ``col_names``.
        col_dtypes : list, default=None
            Column dtypes; None: the constructor's ``col_dtypes``.

        Returns
        -------
        self : StringLabeler
            The object itself; every fitted attribute starts afresh.

        Raises
        ------
        ValueError
            When a dtype entry marks no text column and numpy cannot read it as a dtype (pandas'
            nullable ``Int64``/``Float64``/``boolean`` or timezone-aware dates); the message names
            the column and its entry. Also when ``transform`` could not join the output columns into
            one matrix for want of a common dtype (a ``datetime64`` entry next to numbers or codes);
            the message names two such columns. A refused fit leaves the object as it was before the
            call. Any other error comes through as it is, with the fitted attributes started afresh
            and filled as far as the fit got. An interrupt (``KeyboardInterrupt``, ``SystemExit``)
            comes through as it is and leaves the object as it was.

        Notes
        -----
        A text column is categorical when its distinct values pass the categorical test of
        ``colprobes``; values are counted as dictionary keys, so texts mixed with missing values
        count too.
        """
        if col_names is None:
            col_names = self.col_names
        if col_dtypes is None:
            col_dtypes = self.col_dtypes
        # What the fit learns is gathered in `learned`, by name in the order the attributes are set, and
        # recorded on the object at the end. A refused fit records nothing, and neither does an interrupt;
        # any other error records the fresh start and what was learned up to it.
        learned = {"col_names_": col_names, "col_dtypes_": col_dtypes}
        try:
            learned["col_count_"] = col_count = X.shape[1]
            string_feats = learned["string_feats_"] = []
            categorical_feats = learned["string_categorical_feats_"] = []
            label_maps = learned["label_maps_"] = {}
            datetime_feats = learned["string_datetime_feats_"] = []
            # Every entry is read before any column: one that transform could not cast to refuses the fit.
            holds_labels, refusal = _label_entries(col_names, col_dtypes, col_count)
            if refusal is None:
                for i in range(col_count):
                    if not holds_labels[i]:
                        continue
                    string_feats.append(i)
                    if self.datetime_to_epoch is True and FC.is_string_in_datetime_format(X[:, i]):
                        datetime_feats.append(i)
                        continue
                    column = X[:, i]
                    categorical, label_map = _categorical(column)
                    if categorical:
                        categorical_feats.append(i)
                        if label_map is None or type(self).get_label_map is not StringLabeler.get_label_map:
                            label_map = self.get_label_map(column)
                        label_maps[i] = label_map
                # A fit whose output transform could not join is refused here, not at transform.
                refusal = _unjoinable(learned, col_names, col_dtypes)
        except Exception:
            _record(self, learned)
            raise
        if refusal is not None:
            raise ValueError(refusal)
        _record(self, learned)
        return self

    def transform(self, X):
        """Encode, convert and select the columns learned by ``fit``.

        Parameters
        ----------
        X : numpy ndarray of shape (n_samples, col_count_)
            Data, read by position; not modified.

        Returns
        -------
        numpy ndarray of shape (n_samples, n_out)
            A new array, columns in input order: label codes for a categorical column (named with
            "__catlist" appended), epoch nanoseconds for a datetime column (named with "__dt"
            appended), the column cast to its dtype entry for any other non-text column; plain text
            columns are left out. With no output column, an empty float array of n_samples rows.
            ``new_column_names_`` and ``new_column_dtypes_`` describe the columns.

        Raises
        ------
        ValueError
            When ``X`` has another number of columns than at fit.
        """
        width = X.shape[1]
        blocks = []
        self.new_column_names_ = []
        self.new_column_dtypes_ = []
        if width != self.col_count_:
            raise ValueError("Input dimensions not the same as in fit (" + str(self.col_count_)
                             + ") and predict (" + str(width) + ")")
        for i in range(width):
            if i in self.string_categorical_feats_:
                values = self.get_labels(X[:, i], self.label_maps_[i])
                name = str(self.col_names_[i]) + "__catlist"
                dtype = np.dtype(np.int16)
            elif i in self.string_datetime_feats_:
                values = self.get_epochs_from_datetime(X[:, i])
                name = str(self.col_names_[i]) + "__dt"
                dtype = np.dtype(np.int64)
            elif i in self.string_feats_:
                continue
            else:
                values = X[:, i].astype(self.col_dtypes_[i])
                name = self.col_names_[i]
                dtype = self.col_dtypes_[i]
            blocks.append(values[..., None])
            self.new_column_names_.append(name)
            self.new_column_dtypes_.append(dtype)
        if not blocks:
            # Every column a plain string column (or none at all): rows without columns.
            return np.empty((X.shape[0], 0))
        # The join is the one copy: the result is new and writeable even for one column, and shares
        # nothing with an array a subclass's encoder kept or a read-only epoch array from pandas.
        Xt = np.concatenate(blocks, axis=1)
        assert Xt.shape[1] == (width - len(self.string_feats_) + len(self.string_categorical_feats_)
                               + len(self.string_datetime_feats_))
        # The text columns never reach the output; keeping them (drop_string_cols false) is not offered.
        return Xt

    def get_epochs_from_datetime(self, column):
        """Parse date texts into nanoseconds since 1970-01-01.

        Parameters
        ----------
        column : array-like or pandas Series
            Date texts.

        Returns
        -------
        numpy ndarray of int64
            A new array, one value per element.
        """
        return _compat.datetime_epoch_ns(column)

    @staticmethod
    def get_labels(column, label_map):
        """Codes of a column's values under a label map.

        Parameters
        ----------
        column : array-like
            The values to encode.
        label_map : dict
            Value to integer code.

        Returns
        -------
        numpy ndarray
            A new array of the column's shape; -1 for a value without an entry.
        """
        return _label_codes(column, label_map)

    @staticmethod
    def get_label_map(dfc):
        """Label map of a column: each distinct value to an integer code.

        Parameters
        ----------
        dfc : iterable
            The column's values.

        Returns
        -------
        dict
            A new dict; codes start at 0 and rise by 1 in order of first appearance.
        """
        return _native.label_map(_object_values(dfc))


# =============================================================================================
# Wrapped estimators: value counts
# =============================================================================================

class Frequency:
    def fit(self, X, y=None):
        """Count each value of the first column.

        Parameters
        ----------
        X : numpy ndarray or pandas DataFrame of shape (n_samples, n_features)
            Training data; only the first column is read; not modified.
        y : None
            Ignored.

        Returns
        -------
        self : Frequency
            The object itself, with ``hsh_``, a series from value to count (missing values not
            counted).
        """
        frame = pd.DataFrame(X)
        label = frame.columns[0]
        self.hsh_ = frame.groupby([label])[label].count()
        return self

    def transform(self, X):
        """Fitted count of each value of the first column.

        Parameters
        ----------
        X : numpy ndarray or pandas DataFrame of shape (n_samples, n_features)
            Data; only the first column is read; not modified.

        Returns
        -------
        pandas Series
            A new series, one count per row in row order, indexed by the values; NaN for a value not
            seen at fit.
        """
        return self.get_hsh(pd.DataFrame(X).iloc[:, 0])

    def get_hsh(self, x):
        """Fitted count of a value, or of each value of a list-like (NaN for an unseen one)."""
        return _select_by_label(self.hsh_, x)


class Pair:
    def __init__(self):
        """Not available: construction always raises ``ValueError("Class def not complete")``."""
        raise ValueError("Class def not complete")

    def fit(self, X, y=None):
        """Check that ``X`` is a frame of two columns or more; keeps nothing and returns the object."""
        first, second = X.columns[0], X.columns[1]  # a frame of at least two columns; nothing is kept
        return self

    def transform(self, X):
        """``get_hsh`` of the first column of a frame."""
        return self.get_hsh(X.iloc[:, 0])

    def get_hsh(self, x):
        """``hsh_[x]``; nothing sets ``hsh_``."""
        return self.hsh_[x]


# =============================================================================================
# Wrapped estimators: group-by aggregates of a value column per key, centred product
# =============================================================================================

class GroupByMean:
    def fit(self, X, y=None):
        return _groupby_fit(self, X, "mean")

    def transform(self, X):
        return self.get_val(pd.DataFrame(X).iloc[:, 0])

    def get_val(self, x):
        """Fitted mean of a key, or of each key of a list-like (NaN for an unseen one)."""
        return _select_by_label(self.aggs, x)


class GroupByStd:
    def fit(self, X, y=None):
        return _groupby_fit(self, X, "std")

    def transform(self, X):
        return self.get_val(pd.DataFrame(X).iloc[:, 0])

    def get_val(self, x):
        """Fitted standard deviation of a key, or of each key of a list-like (NaN for an unseen one)."""
        return _select_by_label(self.aggs, x)


class GroupByMedian:
    def fit(self, X, y=None):
        return _groupby_fit(self, X, "median")

    def transform(self, X):
        return self.get_val(pd.DataFrame(X).iloc[:, 0])

    def get_val(self, x):
        """Fitted median of a key, or of each key of a list-like (NaN for an unseen one)."""
        return _select_by_label(self.aggs, x)


class GroupByMin:
    def fit(self, X, y=None):
        return _groupby_fit(self, X, "min")

    def transform(self, X):
        return self.get_val(pd.DataFrame(X).iloc[:, 0])

    def get_val(self, x):
        """Fitted minimum of a key, or of each key of a list-like (NaN for an unseen one)."""
        return _select_by_label(self.aggs, x)


class GroupByMax:
    def fit(self, X, y=None):
        return _groupby_fit(self, X, "max")

    def transform(self, X):
        return self.get_val(pd.DataFrame(X).iloc[:, 0])

    def get_val(self, x):
        """Fitted maximum of a key, or of each key of a list-like (NaN for an unseen one)."""
        return _select_by_label(self.aggs, x)


# The group-by classes share one fit and one transform rule; their docstrings are written once.
_GROUPBY_FIT_DOC = """Learn the {what} of the second column per key of the first column.

    Parameters
    ----------
    X : numpy ndarray or pandas DataFrame of shape (n_samples, n_features)
        Keys in the first column, values in the second; other columns are not read. Not modified.
    y : None
        Ignored.

    Returns
    -------
    self : {cls}
        The object itself, with ``aggs``, a series from key to {what}.

    Raises
    ------
    Exception
        The grouping's own error, after the column labels are printed.
    """

_GROUPBY_TRANSFORM_DOC = """Fitted {what} for the key of each row.

    Parameters
    ----------
    X : numpy ndarray or pandas DataFrame of shape (n_samples, n_features)
        Keys in the first column; only that column is read; not modified.

    Returns
    -------
    pandas Series
        A new series, one value per row in row order, indexed by the keys; NaN for a key not
        seen at fit.
    """

for _cls, _what in ((GroupByMean, "mean"), (GroupByStd, "standard deviation"), (GroupByMedian, "median"),
                    (GroupByMin, "minimum"), (GroupByMax, "maximum")):
    _cls.fit.__doc__ = _GROUPBY_FIT_DOC.format(what=_what, cls=_cls.__name__)
    _cls.transform.__doc__ = _GROUPBY_TRANSFORM_DOC.format(what=_what)
del _cls, _what


class NXOR:
    def fit(self, X, y=None):
        c1 = X[:, 0]
        c2 = X[:, 1]
        self.m1 = np.mean(c1)
        self.m2 = np.mean(c2)
        return self

    def transform(self, X):
        c1 = X[:, 0]
        c2 = X[:, 1]
        # (c1 - m1) * (c2 - m2), with the product written into the first difference.
        result = c1 - self.m1
        result *= c2 - self.m2
        return result


# =============================================================================================
# Wrapped estimators: density clusters and anomaly flags over all columns
# =============================================================================================

class ClusterDBSCAN:
    def fit(self, X, y=None):
        """Cluster the standardised rows with DBSCAN and fit a nearest-neighbour classifier on the labels.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Numeric training data; not modified.
        y : None
            Ignored.

        Returns
        -------
        self : ClusterDBSCAN
            The object itself, with ``scaler`` (the fitted ``StandardScaler``) and ``knn`` (a
            ``KNeighborsClassifier`` of 7 neighbours, or of every training row when there are
            fewer).
        """
        scaler = StandardScaler()
        Xs = scaler.fit_transform(X)
        labels = DBSCAN(min_samples=10).fit(Xs).labels_
        self.scaler = scaler
        # Seven neighbours, or every training row when there are fewer.
        self.knn = KNeighborsClassifier(n_neighbors=min(7, Xs.shape[0]))
        self.knn.fit(Xs, labels)
        return self

    def transform(self, X):
        """Cluster id of each row, predicted from its nearest training rows.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Numeric data with the fitted columns; not modified.

        Returns
        -------
        numpy ndarray of shape (n_samples, 1)
            A new integer array; -1 marks noise.
        """
        return self.knn.predict(self.scaler.transform(X))[..., None]


class IsolationForestAnomaly:
    def fit(self, X, y=None):
        """Fit an isolation forest (``random_state=0``) on the rows.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Numeric training data; not modified.
        y : None
            Ignored.

        Returns
        -------
        self : IsolationForestAnomaly
            The object itself, with ``isoforest``, the fitted forest.
        """
        self.isoforest = IsolationForest(random_state=0)
        self.isoforest.fit(X)
        return self

    def transform(self, X):
        """Anomaly flag of each row.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            Numeric data with the fitted columns; not modified.

        Returns
        -------
        numpy ndarray of shape (n_samples, 1)
            A new integer array: 1 for an inlier, -1 for an anomaly.
        """
        return self.isoforest.predict(X)[..., None]


# =============================================================================================
# Standalone transformers: frame to array
# =============================================================================================

class ToValues(VintrelTransformer):
    def __init__(self):
        """Turn a data frame into its array of values.

        Takes no parameters.

        Attributes
        ----------
        uid : str
            "TV-_" followed by a new random UUID.
        long_name : str
            Same as ``uid``.
        name : str
            Same as ``long_name``.
        """
        self.uid = "TV-_" + str(uuid.uuid4())
        self.long_name = self.uid
        self.name = self.long_name

    def fit(self, X, y):
        """Do nothing.

        Parameters
        ----------
        X : object
            Ignored.
        y : object
            Ignored.

        Returns
        -------
        self : ToValues
            The object itself.
        """
        return self

    def transform(self, X):
        """The values of a data frame or series as a numpy array.

        Parameters
        ----------
        X : pandas DataFrame or Series
            The data; not modified.

        Returns
        -------
        numpy ndarray
            A new, writable array of ``X``'s values (1-D for a series), never a view of ``X``; text
            columns come back as objects.
        """
        # A writable numpy array of its own: pandas may hand out read-only views or extension arrays.
        return X.to_numpy(copy=True)
