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
        # A column with no value at fit is kept (filled with 0), so data shaped like the fitted frame
        # can always be transformed.
        self.sklimputr = Imputer(keep_empty_features=True)
        self.name = "Imputer"
        self.uid = "TA2-" + str(self.name) + "_" + str(uuid.uuid4())
        self.long_name = self.uid

    def fit(self, X, y):
        self.sklimputr.fit(X, y)
        self.dtypes_ = X.dtypes
        return self

    def transform(self, X):
        Xnew = self.sklimputr.transform(X)
        frame = pd.DataFrame(Xnew, columns=X.columns)
        return frame.astype(dtype=dict(self.dtypes_.items()))


# =============================================================================================
# Standalone transformers: text columns to codes and epochs
# =============================================================================================

class StringLabeler:
    def __init__(self, drop_string_cols=True, datetime_to_epoch=True, col_names=None, col_dtypes=None):
        self.drop_string_cols = drop_string_cols
        self.datetime_to_epoch = datetime_to_epoch
        self.name = "StringLabeler"
        self.uid = "TA2-" + str(self.name) + "_" + str(uuid.uuid4())
        self.long_name = self.uid
        self.col_names = col_names
        self.col_dtypes = col_dtypes

    def fit(self, X, y, col_names=None, col_dtypes=None):
        if col_names is None:
            col_names = self.col_names
        if col_dtypes is None:
            col_dtypes = self.col_dtypes
        self.col_names_ = col_names
        self.col_dtypes_ = col_dtypes
        self.col_count_ = X.shape[1]
        self.string_feats_ = []
        self.string_categorical_feats_ = []
        self.label_maps_ = {}
        self.string_datetime_feats_ = []
        for i in range(self.col_count_):
            if not _compat.is_object_dtype_entry(col_dtypes[i]):
                continue
            self.string_feats_.append(i)
            if self.datetime_to_epoch is True and FC.is_string_in_datetime_format(X[:, i]):
                self.string_datetime_feats_.append(i)
                continue
            column = X[:, i]
            # Counted through the label map itself, by hashing, never by sorting, so texts mixed with NaN
            # or None count too (each missing value its own key). Past 20 distinct values the column
            # cannot be categorical, and the map stops there.
            label_map = _native.label_map(_object_values(column), 20)
            u = 21 if label_map is None else len(label_map)
            if FC._categorical_count_rule(u, len(column)):
                self.string_categorical_feats_.append(i)
                if type(self).get_label_map is not StringLabeler.get_label_map:
                    label_map = self.get_label_map(column)
                self.label_maps_[i] = label_map
        return self

    def transform(self, X):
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
        Xt = np.concatenate(blocks, axis=1)
        assert Xt.shape[1] == (width - len(self.string_feats_) + len(self.string_categorical_feats_)
                               + len(self.string_datetime_feats_))
        # The text columns never reach the output; keeping them (drop_string_cols false) is not offered.
        return Xt

    def get_epochs_from_datetime(self, column):
        return _compat.datetime_epoch_ns(column)

    @staticmethod
    def get_labels(column, label_map):
        return _label_codes(column, label_map)

    @staticmethod
    def get_label_map(dfc):
        return _native.label_map(_object_values(dfc))


# =============================================================================================
# Wrapped estimators: value counts
# =============================================================================================

class Frequency:
    def fit(self, X, y=None):
        frame = pd.DataFrame(X)
        label = frame.columns[0]
        self.hsh_ = frame.groupby([label])[label].count()
        return self

    def transform(self, X):
        return self.get_hsh(pd.DataFrame(X).iloc[:, 0])

    def get_hsh(self, x):
        return _select_by_label(self.hsh_, x)


class Pair:
    def __init__(self):
        raise ValueError("Class def not complete")

    def fit(self, X, y=None):
        first, second = X.columns[0], X.columns[1]  # a frame of at least two columns; nothing is kept
        return self

    def transform(self, X):
        return self.get_hsh(X.iloc[:, 0])

    def get_hsh(self, x):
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
        return _select_by_label(self.aggs, x)


class GroupByStd:
    def fit(self, X, y=None):
        return _groupby_fit(self, X, "std")

    def transform(self, X):
        return self.get_val(pd.DataFrame(X).iloc[:, 0])

    def get_val(self, x):
        return _select_by_label(self.aggs, x)


class GroupByMedian:
    def fit(self, X, y=None):
        return _groupby_fit(self, X, "median")

    def transform(self, X):
        return self.get_val(pd.DataFrame(X).iloc[:, 0])

    def get_val(self, x):
        return _select_by_label(self.aggs, x)


class GroupByMin:
    def fit(self, X, y=None):
        return _groupby_fit(self, X, "min")

    def transform(self, X):
        return self.get_val(pd.DataFrame(X).iloc[:, 0])

    def get_val(self, x):
        return _select_by_label(self.aggs, x)


class GroupByMax:
    def fit(self, X, y=None):
        return _groupby_fit(self, X, "max")

    def transform(self, X):
        return self.get_val(pd.DataFrame(X).iloc[:, 0])

    def get_val(self, x):
        return _select_by_label(self.aggs, x)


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
        scaler = StandardScaler()
        Xs = scaler.fit_transform(X)
        labels = DBSCAN(min_samples=10).fit(Xs).labels_
        self.scaler = scaler
        # Seven neighbours, or every training row when there are fewer.
        self.knn = KNeighborsClassifier(n_neighbors=min(7, Xs.shape[0]))
        self.knn.fit(Xs, labels)
        return self

    def transform(self, X):
        return self.knn.predict(self.scaler.transform(X))[..., None]


class IsolationForestAnomaly:
    def fit(self, X, y=None):
        self.isoforest = IsolationForest(random_state=0)
        self.isoforest.fit(X)
        return self

    def transform(self, X):
        return self.isoforest.predict(X)[..., None]


# =============================================================================================
# Standalone transformers: frame to array
# =============================================================================================

class ToValues(VintrelTransformer):
    def __init__(self):
        self.uid = "TV-_" + str(uuid.uuid4())
        self.long_name = self.uid
        self.name = self.long_name

    def fit(self, X, y):
        return self

    def transform(self, X):
        # A writable numpy array of its own: pandas may hand out read-only views or extension arrays.
        return np.array(_compat.values_array(X), copy=True)
