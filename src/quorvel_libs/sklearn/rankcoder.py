"""Ordinal encoding through per-column lookup tables.

``Rankcoder`` is a scikit-learn ``OrdinalEncoder`` that builds one value-to-code dictionary per column
when it is fitted and encodes object columns by one lookup per value; other columns (numbers,
booleans, fixed-width text, dates) are encoded by sorted search over their sorted categories.

The module functions work on one column (a 1-D numpy array) at a time:

- ``_original_encode_check_unknown``: the values of a column that are not known categories, and a
  mask of the known ones;
- ``_original_encode_numpy``: categories and codes of a non-object column, by sorted search;
- ``_fast_encode_python``: categories and codes of an object column, through a lookup table;
- ``_fast_encode``: picks one of the two by the column's dtype.

Object columns follow Python's set and dictionary semantics (hash, identity, equality): a float NaN
only matches the very same NaN object.
"""
from sklearn.preprocessing import OrdinalEncoder
import numpy as np

from quorvel_libs import _compat, _native


def _original_encode_check_unknown(values, uniques, return_mask=False):
    """Distinct values of ``values`` that are not in ``uniques``, as a list.

    With ``return_mask`` truthy, returns the pair (unknown values, boolean mask true where the element
    is a known category). Object columns: each unknown value once, in no particular order. Other
    columns: the unknown values ascending, as numpy scalars.
    """
    if values.dtype == object:
        uniques_set = set(uniques)
        diff, valid_mask = _native.set_unknowns(values, uniques_set, bool(return_mask))
        if not return_mask:
            return diff
        if not diff:
            valid_mask = np.ones(len(values), dtype=bool)
        return diff, valid_mask

    known = None
    if isinstance(uniques, np.ndarray) and values.ndim == 1 and uniques.ndim == 1:
        # Binary search of each value in the sorted categories; None when the dtypes differ or the
        # categories are not strictly ascending.
        known = _native.sorted_membership(values, uniques)
    if known is not None:
        valid_mask, n_unknown = known
        diff = list(np.unique(values[~valid_mask])) if n_unknown else []
    else:
        unique_values = np.unique(values)
        diff = list(np.setdiff1d(unique_values, uniques, assume_unique=True))
        valid_mask = None
    if not return_mask:
        return diff
    if diff:
        if valid_mask is None:
            valid_mask = np.isin(values, uniques)
    else:
        valid_mask = np.ones(len(values), dtype=bool)
    return diff, valid_mask


def _original_encode_numpy(values, uniques=None, encode=False, check_unknown=True):
    """Categories of a non-object column, and with ``encode`` truthy the pair (categories, codes).

    Without ``uniques`` the categories are the sorted distinct values. Given ``uniques`` (sorted), the
    codes are the positions that sorted search finds for each value; with ``check_unknown`` truthy a
    value outside ``uniques`` raises ``ValueError``.
    """
    if uniques is None:
        if encode:
            uniques, encoded = np.unique(values, return_inverse=True)
            return uniques, encoded
        return np.unique(values)
    if not encode:
        return uniques
    if check_unknown:
        diff = _original_encode_check_unknown(values, uniques)
        if diff:
            raise ValueError("y contains previously unseen labels: %s" % str(diff))
    encoded = None
    if isinstance(values, np.ndarray) and isinstance(uniques, np.ndarray) and values.ndim == 1 and uniques.ndim == 1:
        # Same result as np.searchsorted for strictly ascending categories of the column's own dtype;
        # None otherwise.
        encoded = _native.sorted_positions(values, uniques)
    if encoded is None:
        encoded = np.searchsorted(uniques, values)
    return uniques, encoded


def _fast_encode_python(values, uniques=None, encode=False, table=None):
    """Categories of an object column, and with ``encode`` truthy the pair (categories, codes).

    Without ``uniques`` the categories are the distinct values in Python's sort order. The codes come
    from ``table`` (category -> code); a missing or empty table is built from ``uniques`` for this
    call only. A value missing from the table raises ``ValueError``.
    """
    if uniques is None:
        uniques = sorted(set(values))
        uniques = np.array(uniques, dtype=values.dtype)
    if not encode:
        return uniques
    if not table:
        table = dict(zip(uniques, range(len(uniques))))
    try:
        if len(values) == 0:
            encoded = np.array([])
        elif getattr(values, "dtype", None) == object and getattr(values, "ndim", None) == 1:
            encoded = _native.table_lookup(values, table)
        else:
            # Lists and arrays of other dtypes (direct calls only): the same lookups, one by one.
            encoded = np.array([table[v] for v in values])
    except KeyError as e:
        raise ValueError("y contains previously unseen labels: %s" % str(e))
    return uniques, encoded


def _fast_encode(values, uniques=None, encode=False, check_unknown=True, table=None):
    """Categories, or the pair (categories, codes), of one column by the path its dtype selects.

    Object columns go through ``_fast_encode_python`` with ``table`` (an unknown value always fails
    there); other columns through ``_original_encode_numpy``, which ignores ``table``.
    """
    if values.dtype == object:
        try:
            res = _fast_encode_python(values, uniques, encode, table=table)
        except TypeError:
            raise TypeError("argument must be a string or number")
        return res
    else:
        return _original_encode_numpy(values, uniques, encode, check_unknown=check_unknown)


def _distinct_rows(X, categories):
    """X, or, when categories are learnt and every entry is a plain str, a shorter object matrix
    whose columns hold each column's distinct texts in first-seen order (padded with the first
    one): learning from it gives the same categories, as a column's categories are the set of its
    values."""
    if not (isinstance(categories, str) and categories == "auto") or 0 in X.shape:
        return X
    columns = []
    for j in range(X.shape[1]):
        found = _native.distinct_texts(X[:, j], None, False)
        if found is None:
            return X
        columns.append(found[0])
    rows = max(column.shape[0] for column in columns)
    short = np.empty((rows, len(columns)), dtype=object)
    for j, column in enumerate(columns):
        short[:, j] = column[0]
        short[: column.shape[0], j] = column
    return short


class Rankcoder(_compat.OrdinalEncoderSettings, OrdinalEncoder):
    """Ordinal encoder that encodes object columns through lookup tables built at fit time.

    Parameters
    ----------
    categories : "auto" or list of array-like
        "auto" learns each column's categories (sorted) from the data; otherwise one list of
        categories per column, in code order.
    dtype : numpy dtype, default np.float64
        Dtype of the array that ``transform`` returns.

    Attributes
    ----------
    categories_ : list of arrays, one per column, the categories in code order.
    ordinalEncodingTables_ : dict, column index -> {category: code}.
    n_features_in_ : number of columns seen at fit.

    Unknown values are an error in ``transform``; missing values (NaN) are refused by ``fit`` and
    ``transform``.
    """

    def __init__(self, categories="auto", dtype=np.float64):
        self.categories = categories
        self.dtype = dtype

    def _fit(self, X, *args, **kwargs):
        """Learn the categories, refusing NaN ("Input contains NaN") as the settings mixin does.

        The mixin finds NaN by comparing every entry of an object matrix with itself before
        learning. For a 2-D object array the categories already tell: every value of a column is
        one of its categories (learnt, or checked against the given ones), so a NaN entry shows up
        as a category unequal to itself. The categories are therefore learnt with NaN let through,
        and only when that fails or some category is unequal to itself is the fit done again the
        mixin's way, from the state before, which then raises the same error as always. Learnt
        categories of text columns come from each column's distinct texts alone.
        """
        if not (type(X) is np.ndarray and X.dtype == object and X.ndim == 2 and len(args) <= 1):
            return super()._fit(X, *args, **kwargs)
        state = dict(self.__dict__)
        try:
            result = OrdinalEncoder._fit(self, _distinct_rows(X, self.categories), *args,
                                         **{**kwargs, "ensure_all_finite": "allow-nan"})
            if isinstance(result, dict) and "n_samples" in result:
                result["n_samples"] = X.shape[0]
            nan_free = not any(np.any(np.asarray(categories != categories)) for categories in self.categories_)
        except Exception:
            nan_free = False
        if nan_free:
            return result
        self.__dict__.clear()
        self.__dict__.update(state)
        return super()._fit(X, *args, **kwargs)

    def fit(self, X, y=None):
        """Learn the categories of each column and build the value-to-code table of each column."""
        _compat.check_n_features(self, X, reset=True)
        OrdinalEncoder.fit(self, X)
        self.ordinalEncodingTables_ = {}
        for i in range(len(self.categories_)):
            tmpTable = dict(zip(self.categories_[i], range(len(self.categories_[i]))))
            self.ordinalEncodingTables_[i] = tmpTable
        return self

    def _transform(self, X, handle_unknown="error", **base_options):
        """Codes of X column by column: the pair (codes, mask of known values).

        ``handle_unknown`` "error" makes an unknown value an error; anything else puts the column's
        first category in place of each unknown value and marks it false in the mask. Further
        keywords that the base ``transform`` passes (its missing-value and infrequent-category
        options) do not apply to this encoder and are ignored.
        """
        try:
            self.n_features_in_
            has_n_features = True
        except Exception:
            has_n_features = False
        if has_n_features:
            _compat.check_n_features(self, X, reset=False)
        X_list, n_samples, n_features = self._check_X(X)

        X_int = np.zeros((n_samples, n_features), dtype=int)
        X_mask = np.ones((n_samples, n_features), dtype=bool)

        if n_features != len(self.categories_):
            raise ValueError(
                "The number of features in X is different to the number of features of the fitted data."
                " The fitted data had {} features and the X has {} features.".format(
                    len(self.categories_), n_features
                )
            )

        for i in range(n_features):
            Xi = X_list[i]
            categories = self.categories_[i]
            if categories.dtype == object and Xi.dtype.kind in ("U", "S"):
                # Categories given by the caller for a text column are kept as objects, in the
                # caller's order: encode the column as objects, through the table, not by sorted
                # search (which needs sorted categories) or by writing a long category into a
                # narrow text array.
                Xi = Xi.astype(object)
            diff, valid_mask = _original_encode_check_unknown(Xi, categories, return_mask=True)

            if not np.all(valid_mask):
                if handle_unknown == "error":
                    msg = "Found unknown categories {0} in column {1} during transform".format(diff, i)
                    raise ValueError(msg)
                else:
                    X_mask[:, i] = valid_mask
                    if categories.dtype.kind in ("U", "S") and categories.itemsize > Xi.itemsize:
                        Xi = Xi.astype(categories.dtype)
                    else:
                        Xi = Xi.copy()
                    Xi[~valid_mask] = categories[0]

            if self.ordinalEncodingTables_ is None:
                _, encoded = _fast_encode(Xi, categories, encode=True, check_unknown=False)
            else:
                _, encoded = _fast_encode(
                    Xi, categories, encode=True, check_unknown=False, table=self.ordinalEncodingTables_[i]
                )
            X_int[:, i] = encoded

        return X_int, X_mask
