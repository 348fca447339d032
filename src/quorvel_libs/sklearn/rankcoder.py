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
only matches the very same NaN object. None of the functions changes its arguments.
"""
from sklearn.preprocessing import OrdinalEncoder
import numpy as np

from quorvel_libs import _compat, _native


def _original_encode_check_unknown(values, uniques, return_mask=False):
    """Distinct values of ``values`` that are not in ``uniques``, as a list.

    Parameters
    ----------
    values : numpy array, 1-D
        One column. Object dtype takes the set path, any other dtype the numpy path. Not modified.
    uniques : array-like
        The known categories, free of duplicates. Not modified.
    return_mask : bool, default False
        When truthy, also return the mask of the known values.

    Returns
    -------
    diff : list
        A new list of the unknown values, each once; empty when every value is known. Object
        columns: in no particular order. Other columns: ascending, as numpy scalars.
    valid_mask : numpy array of bool
        Only with ``return_mask`` truthy, as the second element of the pair ``(diff, valid_mask)``:
        a new array, one entry per element of ``values``, true where the element is a known
        category (all true when ``diff`` is empty).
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

    Parameters
    ----------
    values : numpy array, 1-D
        One column of a non-object dtype. Not modified.
    uniques : numpy array or None, default None
        The known categories, sorted ascending and free of duplicates; None learns them from
        ``values``. Not modified.
    encode : bool, default False
        When truthy, also compute the codes.
    check_unknown : bool, default True
        When truthy (and ``uniques`` is given), a value outside ``uniques`` is an error; when
        falsy, it gets its insertion position as code, from 0 to ``len(uniques)``.

    Returns
    -------
    uniques : numpy array
        Without ``uniques``: a new array of the sorted distinct values. Given ``uniques``: that
        object itself, not a copy (with ``encode`` falsy, ``values`` is not even read).
    encoded : numpy array of int
        Only with ``encode`` truthy, as the second element of the pair ``(uniques, encoded)``: a
        new array, for each element of ``values`` its position among the categories, found by
        sorted search.

    Raises
    ------
    ValueError
        With ``encode`` and ``check_unknown`` truthy, for values outside ``uniques``: "y contains
        previously unseen labels: %s" with the ascending list of those values.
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

    Parameters
    ----------
    values : numpy array, 1-D
        One column of object dtype (lists and arrays of other dtypes also work when
        ``uniques`` is given). Not modified.
    uniques : numpy array or None, default None
        The known categories; None learns them from ``values``. Not modified.
    encode : bool, default False
        When truthy, also compute the codes.
    table : dict or None, default None
        Category -> code. A non-empty table decides the codes, even where it disagrees with
        ``uniques``. A missing or empty table is built from ``uniques`` (each category to its
        position) for this call only. The caller's table is never changed.

    Returns
    -------
    uniques : numpy array
        Without ``uniques``: a new array of the distinct values in Python's sort order, of the
        dtype of ``values``. Given ``uniques``: that object itself, not a copy.
    encoded : numpy array
        Only with ``encode`` truthy, as the second element of the pair ``(uniques, encoded)``: a
        new array of the code of each element of ``values``, in order; float64 and empty for an
        empty ``values``.

    Raises
    ------
    ValueError
        For a value that the table has no code for: "y contains previously unseen labels: %s"
        with the ``KeyError`` text of the first such value.
    TypeError
        When the values cannot be hashed, or, without ``uniques``, cannot be sorted.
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

    Parameters
    ----------
    values : numpy array, 1-D
        One column. Not modified.
    uniques : numpy array or None, default None
        The known categories (sorted for a non-object column); None learns them from ``values``.
    encode : bool, default False
        When truthy, also compute the codes.
    check_unknown : bool, default True
        Used for non-object columns only: see ``_original_encode_numpy``. On object columns an
        unknown value always fails the encoding.
    table : dict or None, default None
        Category -> code, used for object columns only: see ``_fast_encode_python``.

    Returns
    -------
    uniques or (uniques, encoded)
        What ``_fast_encode_python`` (object columns) or ``_original_encode_numpy`` (other
        columns) returns; a given ``uniques`` comes back as that object itself.

    Raises
    ------
    ValueError
        For an unknown value, as the selected path raises it.
    TypeError
        "argument must be a string or number", when an object column holds values that cannot be
        hashed, or, without ``uniques``, cannot be sorted.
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
    """``X`` itself, or a shorter object matrix with the same learnt categories per column.

    The shorter matrix, new, is built only when ``categories`` is "auto" and every entry of ``X``
    is a plain str: its columns hold each column's distinct texts in first-seen order, padded with
    the first one. Learning from it gives the same categories, as a column's categories are the
    set of its values. ``X`` is not modified.
    """
    if not (isinstance(categories, str) and categories == "auto") or 0 in X.shape:
        return X
    columns = []
    for j in range(X.shape[1]):
        found = _native.distinct_texts(X[:, j])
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
    categories : "auto" or list of array-like, default "auto"
        "auto" learns each column's categories (sorted) from the data; otherwise one list of
        categories per column, in code order. Stored as given.
    dtype : numpy dtype, default np.float64
        Dtype of the array that ``transform`` returns. Stored as given.

    Attributes
    ----------
    categories_ : list of numpy arrays
        One per column, the categories in code order.
    ordinalEncodingTables_ : dict
        Column index -> {category: code}, built by ``fit``.
    n_features_in_ : int
        Number of columns seen at fit.

    Notes
    -----
    Unknown values are an error in ``transform``; missing values (NaN) are refused by ``fit`` and
    ``transform``. ``transform`` and ``fit_transform`` are the base encoder's: they return a new
    array of ``dtype`` and leave the input unchanged.
    """

    def __init__(self, categories="auto", dtype=np.float64):
        self.categories = categories
        self.dtype = dtype

    def _fit(self, X, *args, **kwargs):
        """Learn the categories, refusing NaN ("Input contains NaN") as the settings mixin does.

        Returns what the base's ``_fit`` returns; ``X`` is not modified. The mixin finds NaN by comparing every entry of an object matrix with itself before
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
        """Learn the categories of each column and build the value-to-code table of each column.

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The data. Not modified.
        y : None
            Ignored.

        Returns
        -------
        self : Rankcoder
            The encoder itself, fitted in place: ``categories_``, ``ordinalEncodingTables_`` and
            ``n_features_in_`` are set anew.

        Raises
        ------
        ValueError
            When ``X`` holds NaN ("Input contains NaN"), or a value outside the given
            ``categories`` of its column.
        """
        _compat.check_n_features(self, X, reset=True)
        OrdinalEncoder.fit(self, X)
        self.ordinalEncodingTables_ = {}
        for i in range(len(self.categories_)):
            tmpTable = dict(zip(self.categories_[i], range(len(self.categories_[i]))))
            self.ordinalEncodingTables_[i] = tmpTable
        return self

    def _transform(self, X, handle_unknown="error", **base_options):
        """Codes of X column by column: the pair (codes, mask of known values).

        Parameters
        ----------
        X : array-like of shape (n_samples, n_features)
            The data. Not modified: unknown values are replaced in a copy of the column.
        handle_unknown : str, default "error"
            "error" makes an unknown value an error; anything else puts the column's first
            category in place of each unknown value and marks it false in the mask.
        **base_options
            Further keywords that the base ``transform`` passes (its missing-value and
            infrequent-category options); they do not apply to this encoder and are ignored.

        Returns
        -------
        X_int : numpy array of int, shape (n_samples, n_features)
            New array of the codes.
        X_mask : numpy array of bool, shape (n_samples, n_features)
            New array, true where the value is a known category.

        Raises
        ------
        ValueError
            For a column count other than at fit ("X has 4 features, but Rankcoder is expecting 3
            features as input.", or "The number of features in X is different to the number of
            features of the fitted data. ..."), and, with ``handle_unknown`` "error", for the
            first column holding unknown values ("Found unknown categories {0} in column {1}
            during transform").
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
