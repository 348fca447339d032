import numpy as np
import statistics
from sklearn.base import BaseEstimator
from sklearn.base import TransformerMixin
from gensim.models import Word2Vec
from sklearn.decomposition import PCA

from quorvel_libs import _native
from quorvel_libs import _compat
from quorvel_libs.transformers._intake import require_array as _require_array


def custom_unique(aux):
    """
    Should replace np.unique(): large text columns ran out of memory in np.unique().

    Maps one to one onto np.unique() for the functionality needed here.
    Uses the "stable" sort kind (numpy chooses between mergesort and timsort) for better
    performance and stable results, where np.unique() uses its default quicksort, which is not stable.
    Gets rid of the array copies and of the computations whose results are not used.
    The counts equal the counts of np.unique(aux, return_counts=True).

    Parameters
    ----------
    aux : numpy.ndarray
        Required. The array to be processed. It is sorted in place: the caller's array stays
        sorted afterwards, so pass a copy to keep the original order (a read-only array is left as
        it is, a copy of it sorted).

    Returns
    -------
    counts : numpy.ndarray of int
        The counts of the unique values in that array, one per distinct value in ascending order
        of the values (the values themselves are not returned). NaN never equals NaN, so each NaN
        counts on its own.

    Raises
    ------
    TypeError
        If the elements cannot be ordered against each other (text mixed with numbers).
    """
    aux = _compat.writable(aux)
    if type(aux) is np.ndarray:
        # An object array of texts is sorted in the core: its distinct texts counted by hashing and
        # only those ordered, the rows then placed in that order, equal texts as they came.
        counts = _native.sort_texts(aux)
        if counts is not None:
            return counts
    aux.sort(kind="stable")
    mask = np.empty(aux.shape, dtype=np.bool_)
    mask[:1] = True
    mask[1:] = aux[1:] != aux[:-1]
    return np.diff(np.concatenate(np.nonzero(mask) + ([mask.size],)))


def replace_nan(column):
    """Replaces nan in text columns

    Every element becomes its text form and the elements whose whole text is "nan" become the
    empty string; other spellings ("NaN", "nan ") stay as they are.

    Parameters
    ----------
    column : numpy.ndarray
        1-D column.

    Returns
    -------
    column : numpy.ndarray
        For fewer than 10000 rows, a new fixed-width text array; the given column is not changed.
        For 10000 rows or more, the given column itself, cleaned in place in batches of 10000 rows
        and keeping its dtype, so it must be able to hold text (object or unicode dtype); a
        read-only column is left as it is and a cleaned copy is returned. An object
        column keeps its own texts where they are already their text form, and each new text is
        one object however many rows hold it.
    """
    batch_size = 10000
    if len(column) < batch_size:
        column = column.astype("str")
        column[column == "nan"] = ""
        return column
    # Long columns are cleaned in place, a batch at a time.
    column = _compat.writable(column)
    num_batches = _compute_num_batches(column, batch_size)
    batches = []
    for index in range(num_batches):
        start_index = index * batch_size
        end_index = len(column) if index == num_batches - 1 else (index + 1) * batch_size
        batches.append(slice(start_index, end_index).indices(len(column))[:2])
    if column.dtype == object and column.ndim == 1:
        # Each text read as its own object, the column's own texts kept and each new text made once:
        # a fixed-width copy of a batch would take every row at the width of the longest text.
        _native.clear_nan_texts(column, [(start, max(start, end)) for start, end in batches])
        return column
    for start_index, end_index in batches:
        if column.dtype.kind == "U":
            column1 = column[start_index:end_index]   # its texts, cleared where they stand
            column1[column1 == "nan"] = ""
            continue
        column1 = column[start_index:end_index].astype("str")
        column1[column1 == "nan"] = ""
        column[start_index:end_index] = column1
    return column


def _text_forms(column):
    """numpy's text form of each element of a 1-D column, what ``column.astype("str")`` holds.

    An object column gives a new object array, each text its own object (the column's own texts
    kept, a new text made once per distinct value), so that memory follows the texts rather than
    the longest of them; other columns give numpy's text array, whose width is that of their dtype.
    """
    if column.dtype == object:
        return _native.text_forms_shared(column)
    return column.astype("str")


def _compute_num_batches(column, batch_size):
    n = len(column)
    if n % batch_size == 0:
        return n // batch_size
    return n // batch_size + 1


def _compute_end_index(column, index, num_batches, batch_size):
    if index == num_batches - 1:
        return len(column)
    return (index + 1) * batch_size


def replace_unicode(text):
    """Replaces special characters in text columns

    Parameters
    ----------
    text : str
        The text to clean.

    Returns
    -------
    text : str
        `text` with every non-ASCII character removed (nothing takes its place).

    Raises
    ------
    AttributeError
        If `text` is not a string (a missing float, for one); run `replace_nan` first.
    """
    return text.encode("ascii", "ignore").decode("utf-8")


def _mean_word_count(num_words):
    """statistics.mean of an integer count array, computed from the exact sum."""
    # An int when the mean is whole, otherwise the correctly rounded float, as statistics.mean
    # gives for integer data.
    n = len(num_words)
    if n < 1:
        raise statistics.StatisticsError("mean requires at least one data point")
    total = int(num_words.sum(dtype=np.int64))
    if total % n == 0:
        return total // n
    return total / n


def _object_column(column):
    """The column itself if a 1-D object array, an object copy if a 1-D text array, else None."""
    if not isinstance(column, np.ndarray) or column.ndim != 1:
        return None
    if column.dtype == object:
        return column
    if column.dtype.kind == "U":
        return column.astype(object)
    return None


def _split_cells(column):
    """[cell.split() for cell in column], with the loop over rows in the core where it can be."""
    cells = _object_column(column)
    if cells is None:
        return [cell.split() for cell in column]
    return _native.split_tokens(cells)


def _replace_fitted(estimator, attr, value):
    """Set a constructor attribute to a fitted value, remembering the given value for the next fit."""
    replaced = estimator.__dict__.setdefault("_values_before_fit", {})
    given = replaced[attr][0] if attr in replaced else getattr(estimator, attr)
    setattr(estimator, attr, value)
    replaced[attr] = (given, getattr(estimator, attr))


def _restore_before_fit(estimator):
    """Put back the constructor values that fit or transform replaced, unless set anew since."""
    replaced = estimator.__dict__.pop("_values_before_fit", {})
    for attr, (given, written) in replaced.items():
        if getattr(estimator, attr) is written:
            setattr(estimator, attr, given)


def _params_as_given(estimator, params):
    """Update `params` in place with the given constructor values of replaced attributes; return it."""
    # So that a clone of a fitted estimator is built as the estimator itself was.
    for attr, (given, written) in estimator.__dict__.get("_values_before_fit", {}).items():
        if attr in params and params[attr] is written:
            params[attr] = given
    return params


def _sklearn_is_fitted(estimator):
    """Whether the estimator's last fit ran to its end (scikit-learn's fitted test reads it)."""
    return bool(estimator.__dict__.get("_fitted", False))


def _same_setting(a, b):
    """True when two settings are the same object or equal values (a copy of the same setting)."""
    if a is b:
        return True
    try:
        if isinstance(a, np.ndarray) or isinstance(b, np.ndarray):
            return type(a) is type(b) and a.dtype == b.dtype and bool(np.array_equal(a, b))
        return type(a) is type(b) and bool(a == b)
    except Exception:
        return False


class WordfeaturesList:
    word2vec = "word2vec"


class SmallDataTextDetector(BaseEstimator, TransformerMixin):
    def _is_text(self, column, return_counts=False, max_sentences=70000):
        """
        Returns if a column is of type text. Ignores categorical and id columns

        Parameters
        ----------
        column : numpy.ndarray
            1-D column; it is not changed (the test runs on the texts of a random sample).
        return_counts : bool, default=False
            Also return the mean word count of the sample.
        max_sentences : int, default=70000
            Largest number of rows sampled.

        Returns
        -------
        is_text : bool
            Whether the column is text.
        mean_num_words : int or float
            Only when `return_counts` is true: the mean word count of the sample, 0 for a numeric
            column.
        """
        length = len(column) if len(column) <= max_sentences else max_sentences
        subset_indices = np.random.choice(len(column), length, replace=False)
        text_col = _text_forms(column[subset_indices])
        missing = text_col == "nan"
        text_col[np.where(missing)] = ""
        try:
            # The cleared missing values are left out: numbers with gaps are still numbers.
            text_col[~missing].astype("float")
        except ValueError:
            pass
        else:
            return (False, 0) if return_counts else False
        mean_num_words = self.compute_num_words(text_col)
        counts = custom_unique(text_col)
        if len(text_col) / 5. > len(counts):
            return (False, mean_num_words) if return_counts else False
        if int(mean_num_words) == 1:
            flag = int(counts.mean()) != 1
            return (flag, mean_num_words) if return_counts else flag
        return (True, mean_num_words) if return_counts else True

    def _is_sentence(self, column, min_num_words):
        """
        Returns if a column is of type sentence. Ignores categorical and id columns
        If the mean number of words computed on a randomly sampled subset of the column is higher
        than the min_num_words, then the column is a sentence

        Parameters
        ----------
        column : numpy.ndarray
            1-D column; it is not changed.
        min_num_words : int
            Least mean number of words (rounded half to even) of a sentence column.

        Returns
        -------
        is_sentence : bool
        """
        is_text, num_words = self._is_text(column, True)
        return bool(is_text and round(num_words) >= min_num_words)

    def compute_num_words(self, column, max_sentences=100000):
        length = 30000 if len(column) > 100000 else int(len(column) * 0.3)
        if length == 0 and len(column) > 0:
            # A column of 1 to 3 rows still has one row to count the words of.
            length = 1
        subset_indices = np.random.choice(len(column), length, replace=False)
        col_subset = _text_forms(column[subset_indices])
        col_subset = col_subset[np.where(~(col_subset == "nan"))]
        return _mean_word_count(_native.blank_word_counts(col_subset))

    def detect_string_type(self, data):
        """
        Detects all the string columns in the dataset. Ignores categorical and id columns

        Parameters
        ----------
        data : numpy.ndarray of shape (n_samples, n_features)
            2-D array; it is not changed.

        Returns
        -------
        columns : numpy.ndarray of int
            A new array of the positions of the text columns, ascending; empty when there is none.
        """
        if data.shape[1] == 0:
            return np.arange(0)
        result = np.apply_along_axis(self._is_text, 0, data)
        return np.arange(data.shape[1])[result]

    def detect_sentence_type(self, data, min_num_words):
        """
        Returns all the sentence columns in the dataset.
        If the mean number of words computed on a randomly sampled subset of the column is higher
        than the min_num_words, then the column is a sentence

        Parameters
        ----------
        data : numpy.ndarray of shape (n_samples, n_features)
            2-D array; it is not changed.
        min_num_words : int
            Least mean number of words (rounded half to even) of a sentence column.

        Returns
        -------
        columns : numpy.ndarray of int
            A new array of the positions of the sentence columns, ascending; empty when there is none.
        """
        result = [self._is_sentence(data[:, col], min_num_words) for col in range(data.shape[1])]
        return np.arange(data.shape[1])[np.array(result, dtype=bool)]

    def fit(self, X, y=None):
        self.text_columns = self.detect_string_type(X)
        return self


class TextTransformer(BaseEstimator, TransformerMixin):
    """
    TextTransformer is the point of entry from quorvel_core. The output is transforming the text columns

    Finds the sentence columns (or takes those given), cleans their texts, fits one text feature
    generator per entry of `text_processing_options` and appends their features to the array.

    Parameters
    ----------
    text_processing_options : dict
        Options of every text transformer to run, keyed by its name (a `WordfeaturesList` value).
    column_headers_list : list, default=[]
        Column headers, one per input column. Never extended in place: the first transform that
        runs stores a new list.
    drop_columns : bool, default=False
        Delete the text columns from the output as well.
    min_num_words : int, default=3
        Least mean number of words of a detected sentence column.
    columns_to_be_deleted : list, default=[]
        Positions of the columns to delete from the output.
    text_columns : list or numpy.ndarray, default=None
        Positions of the text columns; None detects them in `fit`.
    activate_flag : bool, default=True
        If false, `transform` returns its input untouched.

    Attributes
    ----------
    transformer_objs : list
        The fitted generators, in the order of `text_processing_options`.
    columns_added_flag : bool
        True once a transform has added the text features.

    Notes
    -----
    `fit` and `transform` clean the text columns of the array they are given in place; a read-only
    array is left as it is and a cleaned copy is used in its place.
    """

    def __init__(self, text_processing_options, column_headers_list=[], drop_columns=False, min_num_words=3,
                 columns_to_be_deleted=[], text_columns=None, activate_flag=True):
        """
        text_processing_options: Options of every text transformer to run, keyed by its name,
            for example {WordfeaturesList.word2vec:{'output_dim':vocab_size}}
        column_headers_list: Column headers passed from quorvel_core, one per input column.
        drop_columns: If True, the text columns are deleted from the output as well.
        min_num_words: Minimum mean number of words of a column detected as text.
        columns_to_be_deleted: List of columns that quorvel_core wants to be deleted.
        text_columns: If text columns are sent, then text detection is not done again.
        activate_flag: Required by quorvel_core to avoid regenerating these features for every iteration.
        """
        self.text_processing_options = text_processing_options
        self.column_headers_list = column_headers_list
        self.drop_columns = drop_columns
        self.is_first = True
        self.text_columns = text_columns
        self.columns_added_flag = False
        self.min_num_words = min_num_words
        self.columns_to_be_deleted = columns_to_be_deleted
        self.activate_flag = activate_flag
        self.transformer_map = {WordfeaturesList.word2vec: Word2VecTransformer}
        self.transformer_objs = []
        self.text_detector = SmallDataTextDetector()

    __sklearn_is_fitted__ = _sklearn_is_fitted

    def get_params(self, deep=True):
        """Get the parameters of this estimator, as they were given.

        Parameters
        ----------
        deep : bool, default=True
            Passed on to scikit-learn's ``BaseEstimator.get_params``.

        Returns
        -------
        params : dict
            Parameter names mapped to their values. Where fit or transform replaced a parameter's
            attribute by its result (the detected text columns, the columns to delete, the extended
            headers), the value given to the constructor or to ``set_params``.
        """
        return _params_as_given(self, super().get_params(deep=deep))

    def replace_special_chars(self, X):
        """Clean the texts of every column of a 2-D array into a new object array; `X` is not changed."""
        # Every cell becomes its text with a whole "nan" cleared and the non-ASCII characters
        # dropped. The result is an object array, so each column keeps its texts whole.
        X = np.asarray(X)
        if X.dtype.kind == "U":
            X = X.astype(object)   # the same texts, each its own object
        elif X.dtype != object:
            X = X.astype("str").astype(object)   # numbers and others as numpy writes them
        return _native.clean_texts(X)

    def fit(self, X, y=None):
        """Detect the text columns and fit one generator per option entry.

        Parameters
        ----------
        X : numpy.ndarray of shape (n_samples, n_features)
            2-D object array. Changed in place: its text columns are replaced by their cleaned texts
            (unless no text column is found or given); a read-only array is left as it is and the
            generators are fitted on a cleaned copy.
        y : None
            Ignored.

        Returns
        -------
        self : TextTransformer
            The fitted transformer.
        """
        # Every fit starts afresh: the given columns and headers, no generators, headers not yet extended.
        _restore_before_fit(self)
        self._fitted = False
        self.transformer_objs = []
        self.is_first = True
        self.columns_added_flag = False
        if self.text_columns is None or len(self.text_columns) > 0:
            # Detection and cleaning read the columns by position.
            _require_array(type(self).__name__, X)
        if self.text_columns is None:
            _replace_fitted(self, "text_columns", self.text_detector.detect_sentence_type(X, self.min_num_words))
        if len(self.text_columns) == 0:
            # No text column: nothing to clean and nothing to fit.
            self._fitted = True
            return self

        if self.columns_to_be_deleted is not None and self.drop_columns is True:
            _replace_fitted(self, "columns_to_be_deleted",
                            list(set(self.columns_to_be_deleted).union(set(self.text_columns))))
        elif self.drop_columns is True:
            _replace_fitted(self, "columns_to_be_deleted", self.text_columns)

        X = _compat.writable(X)
        X[:, self.text_columns] = self.replace_special_chars(X[:, self.text_columns])

        for text_transformer in self.text_processing_options.keys():
            trans_class = self.transformer_map[text_transformer]
            options = dict(**self.text_processing_options[text_transformer])
            options["text_columns"] = self.text_columns
            options["column_headers_list"] = self.column_headers_list
            options["drop_columns"] = False
            trans_obj = trans_class(text_processing_options=options)
            trans_obj.fit(X)
            self.transformer_objs.append(trans_obj)
        self._fitted = True
        return self

    def transform(self, X, y=None):
        """Append the text features and delete the columns asked for.

        Parameters
        ----------
        X : numpy.ndarray of shape (n_samples, n_features)
            2-D object array. Changed in place when the step runs: its text columns are replaced by
            their cleaned texts; a read-only array is left as it is and a cleaned copy takes its place
            (also in what is returned).
        y : None
            Ignored.

        Returns
        -------
        X_new : numpy.ndarray
            `X` itself when `activate_flag` is false or there is no text column; otherwise `X` with
            the new features appended and the listed columns deleted: a new array, except with no
            generator and no column to delete, when it is `X` itself. The first transform that runs
            also stores the extended `column_headers_list`.
        """
        if self.is_first:
            text_col_headers = []
        if not (self.activate_flag and len(self.text_columns) > 0):
            return X
        _require_array(type(self).__name__, X)

        X = _compat.writable(X)
        X[:, self.text_columns] = self.replace_special_chars(X[:, self.text_columns])
        transformed_data = X
        for trans_obj in self.transformer_objs:
            data = trans_obj.transform(X)
            transformed_data = np.hstack((transformed_data, data[:, X.shape[1]:]))
            if self.is_first:
                # The generator's list ends with the headers of its new columns.
                headers = trans_obj.column_headers_list
                new_width = data.shape[1] - X.shape[1]
                text_col_headers.extend(list(headers[len(headers) - new_width:]) if new_width > 0 else [])

        # A host may leave the columns to delete unset (None): nothing is deleted then.
        columns_to_be_deleted = self.columns_to_be_deleted if self.columns_to_be_deleted is not None else []
        if self.is_first:
            self.is_first = False
            if len(self.text_columns) > 0:
                self.columns_added_flag = True
            new_headers = list(self.column_headers_list) + text_col_headers
            if len(columns_to_be_deleted) > 0:
                # Largest position first, so the headers stay aligned with the deleted columns.
                for col in sorted(columns_to_be_deleted, reverse=True):
                    del new_headers[col]
            _replace_fitted(self, "column_headers_list", new_headers)

        if len(columns_to_be_deleted) > 0:
            transformed_data = np.delete(transformed_data, np.s_[columns_to_be_deleted], axis=1)
        return transformed_data


class SmallDataTextTransformer(BaseEstimator, TransformerMixin):
    """Every text transformer must extend from this class.

    A subclass implements `generate_feature`, which turns one text column into a block of new
    columns; this class appends the blocks, records their positions and names them.

    Parameters
    ----------
    transformer_name : str
        Name of the concrete transformer, part of every generated column name.
    """

    def __init__(self, transformer_name):
        """
        transformer_name: Name of the child transformer for which fit and transform is being run
        """
        self.transformer_name = transformer_name
        self.additional_columns = {}
        self.first_time = True
        self.columns_added_flag = False

    @property
    def column_headers_list(self):
        return self._column_headers_list

    @column_headers_list.setter
    def column_headers_list(self, column_headers_list):
        # A list is kept as given, also an empty one; None and other empty values become a new list.
        if column_headers_list or isinstance(column_headers_list, list):
            self._column_headers_list = column_headers_list
        else:
            self._column_headers_list = []

    @property
    def text_columns(self):
        return self._text_columns

    @text_columns.setter
    def text_columns(self, text_columns):
        self._text_columns = text_columns
        if text_columns is not None and len(text_columns) != 0:
            self.columns_added_flag = True

    __sklearn_is_fitted__ = _sklearn_is_fitted

    def fit(self, X, y=None):
        """Fit nothing; return `self`."""
        self._fitted = True
        return self

    def transform(self, X, y=None):
        """Append one block of generated columns per text column.

        Parameters
        ----------
        X : numpy.ndarray of shape (n_samples, n_features)
            2-D array; it is not changed.
        y : None
            Ignored.

        Returns
        -------
        X_new : numpy.ndarray
            A new array: `X` followed by the generated columns, less the text columns when
            `drop_columns` is true (`X` itself when there is no text column and nothing is dropped).
            The first call also stores a new `column_headers_list` extended by the new names.
        """
        if len(self.text_columns) > 0:
            _require_array(type(self).__name__, X)
        new_data = X
        prev_col_list = self.column_headers_list.copy()
        if not prev_col_list:
            prev_col_list = ["" for _ in self.text_columns]
        if self.first_time:
            column_headers_list = []
        for index, col in enumerate(self.text_columns):
            last_col = new_data.shape[1]
            feature = self.generate_feature(index, X[:, col])
            col_index = col if col < len(prev_col_list) else index
            new_data = np.hstack((new_data, feature))
            if self.drop_columns:
                positions = list(range(last_col - len(self.text_columns), new_data.shape[1] - len(self.text_columns)))
            else:
                positions = list(range(last_col - X.shape[1], new_data.shape[1] - X.shape[1]))
            key = "{}_{}_{}({})".format("NewTextFeature", col, self.transformer_name, prev_col_list[col_index])
            self.additional_columns[key] = positions
            if self.first_time:
                for p in self.additional_columns[key]:
                    column_headers_list.append(
                        "{}_{}_{}({})".format("NewTextFeature", p, self.transformer_name, prev_col_list[col_index]))
        if self.first_time:
            _replace_fitted(self, "column_headers_list", prev_col_list + column_headers_list)
            self.first_time = False
        if self.drop_columns:
            new_data = np.delete(new_data, np.s_[self.text_columns], axis=1)
        return new_data

    def generate_feature(self, index, column):
        """Return the block of new columns for text column number `index`; subclasses implement it.

        Raises
        ------
        NotImplementedError
            Always, in this base class.
        """
        raise NotImplementedError("Please Implement this method")


class Word2VecTransformer(SmallDataTextTransformer):
    def __init__(self, output_dim=30, column_headers_list=[], svd_num_iter=5, drop_columns=False, activate_flag=True,
                 min_count=5, text_columns=None, text_processing_options={}):
        """
        column_headers_list: Column headers passed from quorvel_core. The new feature's column headers are
            appended to this.
        drop_columns: If true, drops text columns
        activate_flag: If False, the features are not generated.
        output_dim: The dimensions of every generated feature.
        svd_num_iter: Number of iterations for which svd was run
        min_count: Word2vec model ignores all the words whose frequency is less than this
        text_columns: If passed, then word2vec features are applied to these columns
        text_processing_options: The parameter values to initialize this transformer are passed through this dictionary
        """
        self.output_dim = output_dim
        self.svd_num_iter = svd_num_iter
        self.text_columns = text_columns
        self.activate_flag = activate_flag
        self.w2v_models = []
        self.truncated_svd = []
        self.min_count = min_count
        self.column_headers_list = column_headers_list
        self.is_svd_fit = []
        self.prev_fit_size = []
        self.drop_columns = drop_columns
        # Kept as given, so the parameters can be read back (get_params, clone, the printed form).
        self.text_processing_options = text_processing_options
        if len(text_processing_options.keys()) > 0:
            # An option replaces its parameter; an option equal to the parameter (as in a copy made by
            # clone, which copies both) leaves the parameter's own object in place.
            for key, attr in (("output_dim", "output_dim"), ("column_headers_list", "column_headers_list"),
                              ("svm_num_iter", "svd_num_iter"), ("drop_columns", "drop_columns"),
                              ("text_columns", "text_columns")):
                if key in text_processing_options:
                    value = text_processing_options[key]
                    if not _same_setting(value, getattr(self, attr)):
                        setattr(self, attr, value)
        self.pca_max_size = 50000
        super(Word2VecTransformer, self).__init__("word2vec")

    def get_params(self, deep=True):
        """Get the parameters of this estimator, as they were given, as ``TextTransformer.get_params`` does."""
        return _params_as_given(self, super().get_params(deep=deep))

    def fit(self, X, y=None):
        # Every fit starts afresh: the given columns and headers, headers not yet extended.
        _restore_before_fit(self)
        self._fitted = False
        self.first_time = True
        self.additional_columns = {}
        if self.text_columns is None:
            small_data_detector = SmallDataTextDetector()
            _replace_fitted(self, "text_columns", small_data_detector.detect_string_type(X))
        num_columns = len(self.text_columns)
        if num_columns > 0:
            _require_array(type(self).__name__, X)
        self.w2v_models = [None] * num_columns
        self.truncated_svd = [None] * num_columns
        self.is_svd_fit = [False] * num_columns
        self.prev_fit_size = [0] * num_columns
        for index in range(num_columns):
            self.truncated_svd[index] = PCA(n_components=self.output_dim)
        for index, col in enumerate(self.text_columns):
            words = _split_cells(X[:, col])
            self.w2v_models[index] = Word2Vec(
                words, **_compat.word2vec_params(Word2Vec, min_count=self.min_count, size=50, workers=4))
            del words
            self._fit_projection(index, X[:, col])
        self._fitted = True
        return self

    def _fit_projection(self, index, column_val):
        """Fit the PCA of text column number `index` on the sentence vectors of its training rows.

        All rows below `pca_max_size` rows, otherwise `pca_max_size` distinct rows drawn from numpy's
        process-wide generator. The projection then stays as it is until the next fit, so the same
        rows always get the same features, whatever is transformed and in what order.
        """
        n = len(column_val)
        vectors_of = self._sentence_vectors(index)
        if n < self.pca_max_size:
            cells = column_val
        else:
            subset_indices = np.random.choice(n, self.pca_max_size, replace=False)
            cells = column_val if isinstance(column_val, np.ndarray) else np.asarray(column_val, dtype=object)
            cells = cells[subset_indices]
        batch_size = 8000
        subset_data = np.zeros((len(cells), 50))
        for start in range(0, len(cells), batch_size):
            subset_data[start:start + batch_size] = vectors_of(cells[start:start + batch_size])
        self.truncated_svd[index].fit(subset_data)
        self.is_svd_fit[index] = True
        self.prev_fit_size[index] = len(subset_data)

    def _sentence_vectors(self, index):
        """A function of a run of cells giving their sentence vectors (rows x 50, NaN and infinities cleared).

        The rows are averaged in the core, which gives what w2v_for_sentence gives row by row; a
        w2v_for_sentence of a subclass or of the instance itself, or cells that are not a 1-D array,
        go row by row.
        """
        model = self.w2v_models[index]
        fast = None
        if type(self).w2v_for_sentence is Word2VecTransformer.w2v_for_sentence and "w2v_for_sentence" not in vars(self):
            rows, vectors = _compat.word_vector_table(model)
            if isinstance(rows, dict) and getattr(vectors, "ndim", 0) == 2 and vectors.shape[1] == 50:
                fast = (rows, vectors)

        def vectors_of(cells):
            column = _object_column(cells)
            if fast is not None and column is not None:
                embeddings = _native.mean_token_vectors(column, fast[0], fast[1])
            else:
                embeddings = [self.w2v_for_sentence(model, words) for words in [cell.split() for cell in cells]]
            return np.nan_to_num(np.asarray(embeddings, dtype=np.float64).reshape(-1, 50))

        return vectors_of

    def generate_feature(self, index, column_val):
        # The column's PCA was fitted by fit, on the training rows, and is only applied here: the
        # sentence vectors are made and projected a batch at a time.
        n = len(column_val)
        reduced_embeddings = np.zeros((n, self.output_dim))
        batch_size = 8000
        num_batches = _compute_num_batches(column_val, batch_size)
        if num_batches == 0:
            return reduced_embeddings
        vectors_of = self._sentence_vectors(index)
        pca = self.truncated_svd[index]
        for batch_num in range(num_batches):
            start_index = batch_num * batch_size
            end_index = _compute_end_index(column_val, batch_num, num_batches, batch_size)
            reduced_embeddings[start_index:end_index] = pca.transform(vectors_of(column_val[start_index:end_index]))
        return reduced_embeddings

    def w2v_for_sentence(self, train_w2v, words):
        vec = np.zeros(50)
        count = 0
        for word in words:
            try:
                if word in train_w2v.wv:
                    vec += train_w2v.wv[word]
                    count += 1
            except Exception:
                pass
        if count == 0:
            count = 1
        return vec / count
