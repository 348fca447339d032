import pandas as pd
import numpy as np
import uuid
from sklearn.feature_selection import SelectKBest, f_classif, f_regression
import operator
from sklearn.preprocessing import OneHotEncoder, StandardScaler, MinMaxScaler
from sklearn.decomposition import PCA, FastICA
from sklearn.kernel_approximation import Nystroem
from sklearn.cluster import FeatureAgglomeration
import inspect
import random
import multiprocessing
import copy
from quorvel_libs.vintrel.transforms.estimatorshim import VintrelTransformer
import quorvel_libs.utils.colprobes as FC
from sklearn.preprocessing import KBinsDiscretizer
import quorvel_libs.vintrel.transforms.elementops as TExtras
from quorvel_libs.utils.frameaid import DataUtils
from abc import ABC, abstractmethod
import importlib as _importlib
from quorvel_libs.vintrel.transforms import _candidates
from quorvel_libs import _native
from quorvel_libs import _compat
from quorvel_libs.vintrel.transforms import _admission as _adm
from quorvel_libs.utils import _dtypenames
from quorvel_libs.utils import _datasets
from scipy import sparse as _sparse
import sys as _sys

JSON_FUNCTION_NAME_TOKEN = "functionName"
JSON_PARAMETER_TOKEN = "parameter"
JSON_TYPE_TOKEN = "type"
JSON_TYPE_FEATURE_VALUE = "feature"
JSON_TYPE_FUNCTION_VALUE = "function"

# This module, as the transforms hand it to the builder of their new columns: the builder reads its
# `DataUtils` and descriptor constants from here each time it makes a name or a descriptor.
_ENGINE = _sys.modules[__name__]


def resolve_basic_datatypes(datatypes, /):
    basic_datatypes = []
    for dt in datatypes:
        dts = DataUtils.get_basic_types(dt)
        basic_datatypes.extend(dts)
    return basic_datatypes


# =============================================================================================
# Transform protocol helpers: identity, fit-time metadata, produced-column names, descriptors
# =============================================================================================

def _set_identity(obj, prefix, name):
    """Give a transform its ``uid`` (prefix, text of the name, "_", random UUID) and an equal ``long_name``."""
    obj.uid = prefix + str(name) + "_" + str(uuid.uuid4())
    obj.long_name = obj.uid


def _resolved_name(named, name):
    """``name``, or the ``__name__`` of the wrapped function or class ``named`` when ``name`` is None."""
    return named.__name__ if name is None else name


def _keep_call_context(obj, tgraph, apply_all, col_names, col_dtypes, col_as_json_objects):
    """Store the graph, the apply-all switch and the default column metadata of a candidate transform."""
    obj.col_names = col_names
    obj.col_dtypes = col_dtypes
    obj.col_as_json_objects = col_as_json_objects
    obj.tgraph = tgraph
    obj.apply_all = apply_all


def _keep_argument(obj, datatypes, feat_constraints, suffix=""):
    """Store one argument's datatype words and constraints (None stands for a new empty list).

    The attributes are ``datatypes`` and ``feat_constraints`` followed by ``suffix`` ("1", "2" for the
    arguments of a two-column transform).
    """
    setattr(obj, "datatypes" + suffix, datatypes)
    setattr(obj, "feat_constraints" + suffix, [] if feat_constraints is None else feat_constraints)


def _keep_pair_arguments(obj, prefix, named, name, datatypes1, feat_constraints1, datatypes2, feat_constraints2):
    """Store the name and the two arguments' settings of a two-column transform, then its identity."""
    obj.name = _resolved_name(named, name)
    _keep_argument(obj, datatypes1, feat_constraints1, "1")
    _keep_argument(obj, datatypes2, feat_constraints2, "2")
    _set_identity(obj, prefix, name)


def _keys_holding(obj, namespace):
    """The keys of ``namespace``, in its order, whose value is ``obj`` itself."""
    return [name for name in namespace if namespace[name] is obj]


def _resolve_fit_metadata(obj, col_names, col_dtypes, col_as_json_objects):
    """Column metadata a candidate transform's ``fit`` works with.

    Parameters
    ----------
    obj : VintrelTransformer
        The transform; its ``col_names``, ``col_dtypes``, ``col_names_``, ``col_dtypes_`` and
        ``col_as_json_objects_`` are set in place.
    col_names, col_dtypes, col_as_json_objects : sequence or None
        The arguments of ``fit``; None falls back to the constructor's value. Without descriptors
        anywhere, each name gets a new input-column descriptor.

    Returns
    -------
    tuple
        ``(col_names, col_dtypes, col_as_json_objects)`` as stored: the given or constructor objects
        themselves, not copies (the descriptors a new list when they are built here).
    """
    if col_names is None:
        col_names = obj.col_names
    if col_dtypes is None:
        col_dtypes = obj.col_dtypes
    if col_as_json_objects is None:
        if col_names is not None and obj.col_as_json_objects is None:
            col_as_json_objects = [DataUtils.get_json_for_name(n) for n in col_names]
        else:
            col_as_json_objects = obj.col_as_json_objects
    obj.col_names = col_names
    obj.col_dtypes = col_dtypes
    obj.col_names_ = col_names
    obj.col_dtypes_ = col_dtypes
    obj.col_as_json_objects_ = col_as_json_objects
    return col_names, col_dtypes, col_as_json_objects


# =============================================================================================
# Candidate-space descriptors
# =============================================================================================

def _branch_pattern(branch, depth):
    # Membership pattern of branch number `branch` at a node of depth `depth`: entry j is 1 when the
    # next argument's ids lie in the subset of argument j. From depth 2 on, the two lowest bits are
    # swapped: bit 1 holds argument 0 and bit 0 holds argument 1.
    if depth == 1:
        return (branch & 1,)
    pattern = [(branch >> j) & 1 for j in range(depth)]
    pattern[0], pattern[1] = (branch >> 1) & 1, branch & 1
    return tuple(pattern)


def _argument_lists(matching_colids_by_arg):
    # The admissible-id lists in argument order for the core, or None when a position holds no list:
    # such a space is numbered by the tree description, which then has no complete tuple.
    lists = []
    while matching_colids_by_arg.get(len(lists)) is not None:
        lists.append(matching_colids_by_arg[len(lists)])
    if len(lists) != len(matching_colids_by_arg):
        return None
    return lists


def _child_ids(node_id, depth, most=1):
    # Ids of the possible children of a node, in ascending branch number; () has the single child (0,).
    # With a first list that holds an id up to `most` times, a branch splits into `most` cells (see
    # _child_branch) and the child ids run over all of them.
    if depth == 0:
        return [(0,)]
    return [node_id + (branch,) for branch in range(2 ** depth * most)]


def _child_branch(branch, taken, most):
    # Last node-id component of the cell of branch number `branch` whose ids the first list holds
    # `taken` times each (0 when the pattern leaves them out of it). Without repeats (most == 1) this
    # is the branch number itself; otherwise cells follow in (branch, taken) order, as the core
    # numbers them.
    return branch * most + max(taken - 1, 0)


class AbstractCandidatesSpaceDescriptor(ABC):
    @abstractmethod
    def get_size(self):
        pass

    @abstractmethod
    def get_candidate(self, index):
        pass

    def get_candidates_at(self, indices):
        # Candidates for several indices (0 .. get_size() - 1) at once: a new list holding
        # get_candidate(i) for each index, in the order given. Subclasses that number their space in
        # one pass override this with the same result.
        return [self.get_candidate(i) for i in indices]


class SingletonCandidateSpaceDescriptor(AbstractCandidatesSpaceDescriptor):
    def __init__(self, candidate):
        self.candidate = candidate

    def get_size(self):
        return 1

    def get_candidate(self, index):
        if index == 0:
            return self.candidate
        raise IndexError


class CandidatesSpaceDescriptor(AbstractCandidatesSpaceDescriptor):
    # One list of admissible column ids per argument, kept by reference. Counting and numbering run
    # in the C++ core (on integer ids, or on the ranks of other ids); spaces whose count passes 64
    # bits go through the tree description below, which numbers the candidates in the same order,
    # also when the first list repeats ids.

    def __init__(self):
        self.matching_colids_by_arg = {}

    def get_size(self):
        if len(self.matching_colids_by_arg) == 0:
            return 0
        if len(self.matching_colids_by_arg[0]) == 0:
            return 0
        return self._get_size()

    def _get_size(self):
        lists = _argument_lists(self.matching_colids_by_arg)
        if lists is not None:
            count = _candidates.space_count(lists)
            if count is not None:
                return count
        return self.compute_cumul_left_tree_size(self.get_tree_desc())[()][1]

    def _first_list_most(self):
        # The largest number of occurrences of one id in the first list (1 without repeats).
        return _candidates.first_list_counts(self.matching_colids_by_arg.get(0))[2]

    def add_dimension_spec(self, matching_colids):
        self.matching_colids_by_arg[len(self.matching_colids_by_arg)] = matching_colids

    def get_tree_desc(self):
        return self._build_tree_desc(0, [], {}, None)

    def _build_tree_desc(self, arg_index, colids_on_path, current_tree, current_node_id):
        """Fill `current_tree` with the nodes for argument `arg_index` and the arguments after it.

        A node id is the tuple of branch numbers from the top; the node of argument 0 is (0,). A node
        of depth d fixes one subset of ids for each of the arguments 0 .. d-1; its child with branch
        number r holds the ids of argument d whose membership in those subsets follows pattern r.
        Each node maps to (subset size, size, path subsets, effective sizes): the number of ids in
        the subset of its own argument, the number of tuples of pairwise distinct ids drawn from the
        path subsets, the path subsets sorted ascending, and for each argument the number of ids its
        subset still offers once the ids of the later arguments that lie in it are taken out. Only
        nodes of size above 0 are stored, except (0,), which is always stored.

        The first list is taken with its repeats (an id it holds c times offers c candidates). When
        it repeats ids, the ids of pattern r that it holds are split further by that count c, and
        their child ids number r * most + c - 1, most being the largest count; the cells follow in
        ascending (r, c), so the candidates are numbered as the core numbers them.

        Parameters
        ----------
        arg_index : int
            The argument whose nodes are added; nothing is added when it has no list of ids.
        colids_on_path : list of list
            The sorted subsets fixed by the nodes from the top down to ``current_node_id``. It is not
            changed; each child gets a new list.
        current_tree : dict
            The tree so far, node id to node; changed in place.
        current_node_id : tuple or None
            The parent of the nodes added (None for argument 0).

        Returns
        -------
        current_tree : dict
            ``current_tree`` itself, filled in place.
        """
        matching_colids = self.matching_colids_by_arg.get(arg_index)
        if matching_colids is None:
            return current_tree
        if arg_index == 0:
            first = sorted(matching_colids)
            n = len(matching_colids)
            current_tree[(0,)] = (n, n, [first], (n,))
            return self._build_tree_desc(1, [first], current_tree, (0,))
        depth = arg_index
        effective_sizes = current_tree[current_node_id][3]
        ids = set(matching_colids)
        # The first path subset is the whole first list, sorted with its repeats: an id it holds c
        # times takes c occurrences from the first argument when a later argument chooses it.
        first_ids, counts, most = _candidates.first_list_counts(colids_on_path[0])
        path_sets = [first_ids] + [set(subset) for subset in colids_on_path[1:]]
        for branch in range(2 ** depth):
            pattern = _branch_pattern(branch, depth)
            cell = set(ids)
            for j in range(depth):
                if pattern[j]:
                    cell &= path_sets[j]
                else:
                    cell -= path_sets[j]
            if pattern[0] and most > 1:
                by_count = {}
                for colid in cell:
                    by_count.setdefault(counts[colid], set()).add(colid)
                cells = sorted(by_count.items())
            else:
                cells = [(pattern[0], cell)]
            for taken, part in cells:
                child_sizes = ((effective_sizes[0] - taken,)
                               + tuple(effective_sizes[j] - pattern[j] for j in range(1, depth)) + (len(part),))
                size = 1
                for s in child_sizes:
                    size *= s
                if size > 0:
                    node_id = current_node_id + (_child_branch(branch, taken, most),)
                    path = colids_on_path + [sorted(part)]
                    current_tree[node_id] = (len(part), size, path, child_sizes)
                    self._build_tree_desc(arg_index + 1, path, current_tree, node_id)
        return current_tree

    def compute_cumul_left_tree_size(self, tree):
        return self._compute_cumul_left_tree_size(tree, (), {}, 0)

    def _compute_cumul_left_tree_size(self, tree_desc, current_node_id, current_cumul_tree, current_cumul):
        """Fill `current_cumul_tree` with (start, count) for `current_node_id` and every node below it.

        count is the number of candidates in the node's block: a leaf's size, or the sum of the counts
        of its stored children (0 when it has none). start is the number of candidates numbered before
        the block. Leaves take consecutive blocks in depth-first order, children in ascending branch
        number; () stands for the whole space and holds (0, total count).

        Parameters
        ----------
        tree_desc : dict
            The tree description from ``get_tree_desc``. It is not changed.
        current_node_id : tuple
            The node whose block is computed, () for the whole space.
        current_cumul_tree : dict
            The blocks so far, node id to (start, count); changed in place.
        current_cumul : int
            The number of candidates numbered before this node's block.

        Returns
        -------
        current_cumul_tree : dict
            ``current_cumul_tree`` itself, filled in place.
        """
        depth = len(current_node_id)
        if depth == len(self.matching_colids_by_arg):
            if current_node_id in tree_desc:
                current_cumul_tree[current_node_id] = (current_cumul, tree_desc[current_node_id][1])
            return current_cumul_tree
        count = 0
        has_child = False
        for child_id in _child_ids(current_node_id, depth, self._first_list_most()):
            if child_id not in tree_desc:
                continue
            has_child = True
            self._compute_cumul_left_tree_size(tree_desc, child_id, current_cumul_tree, current_cumul + count)
            count += current_cumul_tree[child_id][1]
        current_cumul_tree[current_node_id] = (current_cumul, count if has_child else 0)
        return current_cumul_tree

    def _get_node_id(self, cumul_tree, current_node_id, index):
        depth = len(current_node_id)
        if depth == len(self.matching_colids_by_arg):
            return current_node_id
        for child_id in _child_ids(current_node_id, depth, self._first_list_most()):
            block = cumul_tree.get(child_id)
            if block is None:
                continue
            start, count = block
            if start <= index < start + count:
                return self._get_node_id(cumul_tree, child_id, index)
        return None

    def get_candidate(self, index):
        lists = _argument_lists(self.matching_colids_by_arg)
        if lists is not None:
            candidate = _candidates.space_candidate(lists, index)
            if candidate is not None:
                return candidate
        desc_tree = self.get_tree_desc()
        cumul_tree = self.compute_cumul_left_tree_size(desc_tree)
        return self._get_candidate(cumul_tree, desc_tree, index)

    def get_candidates_at(self, indices):
        # One reading of the lists for all indices. A subclass that numbers the space its own way, ids
        # without an order and counts past 64 bits decode one index at a time.
        if type(self).get_candidate is CandidatesSpaceDescriptor.get_candidate:
            lists = _argument_lists(self.matching_colids_by_arg)
            if lists is not None:
                candidates = _candidates.space_candidates(lists, indices)
                if candidates is not None:
                    return candidates
        return super().get_candidates_at(indices)

    def _get_candidate(self, cumul_tree, desc_tree, index):
        node_id = self._get_node_id(cumul_tree, (), index)
        if node_id is None or node_id not in cumul_tree:
            raise KeyError(index)
        remaining = index - cumul_tree[node_id][0]
        chosen = []
        for subset in reversed(desc_tree[node_id][2]):
            open_ids = sorted(colid for colid in subset if colid not in chosen)
            m = remaining % len(open_ids)
            chosen.append(open_ids[m])
            remaining = (remaining - m) // len(open_ids)
        chosen.reverse()
        if len(chosen) == 1:
            return chosen[0]
        return tuple(chosen)


# The spaces that the core numbers on its own answer the same calls; they live apart from this module
# so that it can import them when it loads.
AbstractCandidatesSpaceDescriptor.register(_candidates.UnorderedPairSpaceDescriptor)


# =============================================================================================
# Frame helpers: DatasetS, MakeDFReady
# =============================================================================================

class DatasetS:
    def __init__(self, dataframe):
        self.df = dataframe

    def AddNewColumns(self, fun):
        _datasets.add_log_columns(self, fun)

    @staticmethod
    def GetTargetType(y):
        return _datasets.target_type(FC, y)


class MakeDFReady:
    def __init__(self):
        self.name = "SkReady-" + str(uuid.uuid4())
        self.uid = self.name
        self.long_name = self.uid
        self.run_ = None

    def transform(self, X, n_jobs=1):
        if self.run_ is None:
            raise ValueError("MakeDFReady issue")
        try:
            return X.iloc[:, self.numeric_colids_]
        except Exception:
            print("present columns: " + str(len(X.columns)))
            print("numeric columns to keep" + str(self.numeric_colids_))
            raise Exception("Issue in MakeDFReady.transform")

    def fit(self, X, y):
        self.run_ = True
        frame = pd.DataFrame(X)
        labels = list(frame.columns)
        ncols = len(labels)
        dtypes = frame.dtypes
        self.numeric_colids_ = []
        for i in range(ncols):
            try:
                if str(dtypes.iloc[i]) in DataUtils.NumericDataTypes():
                    self.numeric_colids_.append(i)
            except Exception:
                print(frame.iloc[:, i])
                print("colname=" + str(labels[i]))
        return self


# =============================================================================================
# Feature selectors
# =============================================================================================

def _extra_column_count(selector, X, scores):
    # How many columns the pick may add beyond the must-keep ones: a count as given (1 or more), a
    # fraction of the other columns (strictly between 0 and 1), or else the number of scores above
    # their mean.
    v = selector.additional_col_count_to_keep
    if v >= 1:
        return v
    if 0 < v < 1:
        return int((np.shape(X)[1] - len(selector.cols_ids_must_keep)) * v)
    scores = np.asarray(scores, dtype=np.float64)
    return int(np.count_nonzero(scores > np.mean(scores)))


def _select_kept_columns(selector, X):
    try:
        return X[:, selector.cols_to_keep_final_]
    except Exception as e:
        print("Error in executing FS" + str(e))
        print("columns to keep" + str(selector.cols_to_keep_final_))
        print("# of columns in df : " + str(X.shape[1]))
        raise


def _pick_top_columns(selector, fs_scores):
    # Must-keep ids first, in their order; their scores drop to minus infinity so the pick passes
    # them over. Then up to k_ best-scoring other columns, the lowest id first among equal scores;
    # the pick stops when nothing but minus infinity is left. A NaN never beats another score, so
    # one at column 0 (where the scan starts) is taken first and one anywhere else never.
    scores = list(fs_scores)
    selector.cols_to_keep_final_ = []
    for i in range(len(selector.cols_ids_must_keep)):
        colid = selector.cols_ids_must_keep[i]
        selector.cols_to_keep_final_.append(colid)
        scores[colid] = -np.inf
    picks = range(0, selector.k_)
    if len(picks) > 0 and len(scores) > 0:
        values = np.asarray(scores, dtype=np.float64)
        order = np.argsort(-values, kind="stable")
        order = order[values[order] > -np.inf]
        if np.isnan(values[0]):
            order = np.concatenate(([0], order))
        selector.cols_to_keep_final_.extend(order[:len(picks)].tolist())
    selector.cols_to_keep_final_.sort()


def _keep_selection_settings(selector, name, cols_ids_must_keep, additional_col_count_to_keep, ptype):
    """Give a feature selector its ``name``, ``long_name`` and ``uid`` and store its pick settings.

    ``long_name`` and ``uid`` are the name, "-" and a random UUID.
    """
    selector.long_name = name + "-" + str(uuid.uuid4())
    selector.uid = selector.long_name
    selector.name = name
    selector.additional_col_count_to_keep = additional_col_count_to_keep
    selector.cols_ids_must_keep = cols_ids_must_keep
    selector.ptype = ptype


class FS1(VintrelTransformer):
    def __init__(self, cols_ids_must_keep, additional_col_count_to_keep, ptype):
        _keep_selection_settings(self, "FS1", cols_ids_must_keep, additional_col_count_to_keep, ptype)

    def transform(self, X, n_jobs=1):
        return _select_kept_columns(self, X)

    def fit(self, X, y):
        score_func = f_classif if self.ptype == "classification" else f_regression
        selector = SelectKBest(score_func, k="all")
        fitted = selector.fit(X, y)
        if fitted is not None:
            selector = fitted
        scores = selector.scores_
        # A column without a score (NaN, as a constant column gets) counts as scoring 0, both for the
        # above-the-mean count and for the pick.
        if np.isnan(scores).any():
            scores = np.where(np.isnan(scores), 0, scores)
        self.k_ = _extra_column_count(self, X, scores)
        self.find_k_top_indices(scores)
        return self

    def find_k_top_indices(self, fs_scores):
        _pick_top_columns(self, fs_scores)


class FS2(VintrelTransformer):
    def __init__(self, cols_ids_must_keep, additional_col_count_to_keep, ptype, eval_algo):
        _keep_selection_settings(self, "FS2", cols_ids_must_keep, additional_col_count_to_keep, ptype)
        self.eval_algo = eval_algo

    def transform(self, X, n_jobs=1):
        return _select_kept_columns(self, X)

    def fit(self, X, y):
        # The estimator given is never fitted itself: a class is built with a fixed seed, an
        # instance is deep-copied.
        if inspect.isclass(self.eval_algo):
            self.eval_algo_ = self.eval_algo(random_state=7)
        else:
            self.eval_algo_ = copy.deepcopy(self.eval_algo)
        self.eval_algo_.fit(X, y)
        self.k_ = _extra_column_count(self, X, self.eval_algo_.feature_importances_)
        self.find_k_top_indices(self.eval_algo_.feature_importances_)
        del self.eval_algo_
        return self

    def find_k_top_indices(self, fs_scores):
        _pick_top_columns(self, fs_scores)


class FS3(VintrelTransformer):
    def __init__(self, colids_to_remove):
        self.colids_to_remove = colids_to_remove

    def fit(self, X, y):
        return self

    def transform(self, X):
        ncols = X.shape[1]
        kept = list(range(ncols))
        removed = []
        for colid in list(self.colids_to_remove):
            if colid not in kept:
                if colid in removed:
                    raise ValueError("FS3: column id " + str(colid) + " is listed more than once")
                raise ValueError("FS3: column id " + str(colid) + " is out of range for " + str(ncols) + " columns")
            kept.remove(colid)
            removed.append(colid)
        return X[:, kept]


# =============================================================================================
# Proxy
# =============================================================================================

class Tproxy(VintrelTransformer):
    def __init__(self, trobj):
        self.trobj = trobj
        self.long_name = trobj.long_name
        self.uid = self.long_name
        self.name = trobj.name

    def fit(self, X, y, col_names, col_dtypes):
        return self

    def transform(self, X, n_jobs=1):
        result = self.trobj.transform(X)
        self.new_column_names_ = self.trobj.new_column_names_
        self.new_column_dtypes_ = self.trobj.new_column_dtypes_
        self.new_column_as_json_objects_ = self.trobj.new_column_as_json_objects_
        return result


# =============================================================================================
# Engine data utilities
# =============================================================================================

class DataUtils:
    @staticmethod
    def NumericDataTypes():
        return _dtypenames.numeric_names()

    @staticmethod
    def IntDataTypes():
        return _dtypenames.int_names()

    @staticmethod
    def FloatDataTypes():
        return _dtypenames.float_names()

    @staticmethod
    def get_basic_types(cat, /):
        return _dtypenames.expand_word(cat, DataUtils)

    @staticmethod
    def replace_nan_and_inf(col, /):
        # The engine's own clean-up: an array in place, or in a copy when it is read-only (pandas
        # hands those out); callers use the return value.
        if isinstance(col, np.ndarray):
            return _adm.cleaned(col, None)
        try:
            _adm.clear_by_masks(col)
        except ValueError:
            # A series over a read-only array refuses in-place writes: clean a copy instead.
            if not isinstance(col, pd.Series):
                raise
            col = col.copy()
            _adm.clear_by_masks(col)
        return col

    @staticmethod
    def all_feats_numeric(df, /):
        ncols = df.shape[1]
        # Every column of an array has the array's dtype: the first column decides for all.
        for colid in range(0, min(ncols, 1)):
            try:
                if df[:, colid].dtype not in DataUtils.NumericDataTypes():
                    return False
            except Exception:
                print(df[:, colid])
                raise
        return True

    @staticmethod
    def get_unique_column_name(proposed_name, existing_name_list):
        # The digits are drawn through this module's own `random` binding, read now.
        return _dtypenames.unique_name(proposed_name, existing_name_list, random)

    @staticmethod
    def get_json_for_name(name, /):
        return {"featureName": str(name), JSON_TYPE_TOKEN: JSON_TYPE_FEATURE_VALUE}

    @staticmethod
    def build_json_objects(names, name_to_json_map):
        json_objects_list = []
        for name in names:
            get = name_to_json_map.get
            json_objects_list.append(get(name, DataUtils.get_json_for_name(name)))
        return json_objects_list


# The clean-up the builder of new columns runs fused with the join while `DataUtils.replace_nan_and_inf`
# is still this rule; a rule put in its place is called instead.
_JOINED_CLEAN_UP = DataUtils.replace_nan_and_inf


# =============================================================================================
# Pass-through transform
# =============================================================================================

class TNoOp(VintrelTransformer):
    def __init__(self, fun, name, datatypes, feat_constraints, tgraph=None):
        self.tgraph = tgraph
        self.fun = None
        self.name = _resolved_name(fun, name)
        _keep_argument(self, datatypes, feat_constraints)
        _set_identity(self, "TNoOp-", name)

    def transform(self, df, n_jobs=1):
        return df

    def fit(self, X, y):
        self.colids_ = []
        return self


# =============================================================================================
# Unary function transform
# =============================================================================================

def _single_id(candidate):
    # A one-argument space hands out the column id itself; a one-element tuple is taken apart.
    if isinstance(candidate, tuple):
        return candidate[0]
    return candidate


def _as_candidate_tuple(candidate):
    # A descriptor over a single argument numbers bare ids; candidates are always tuples.
    return candidate if isinstance(candidate, tuple) else (candidate,)


def _one_dimension(colids):
    desc = CandidatesSpaceDescriptor()
    desc.add_dimension_spec(colids)
    return desc


def _capped(transform, desc):
    """The capped draw from ``desc`` when the graph asks for a cap that applies, else None."""
    if transform.tgraph is not None and transform.tgraph.max_feature_generate_one_node is not None:
        return transform.reduce_count_of_candidates_from_search_space_descriptor(
            desc, transform.tgraph.max_feature_generate_one_node)
    return None


def _scan_words(scan, words):
    # The dtype names of `words` for a scan; a matrix without columns never tests them.
    return () if scan.ncols == 0 else resolve_basic_datatypes(words)


def _fit_words(words, X):
    # The resolved datatype words a fit keeps; on a matrix without columns, which never tests them,
    # words that cannot be resolved (None) stay as they are.
    if words is None and X.shape[1] == 0:
        return words
    return resolve_basic_datatypes(words)


def _one_column_admitted(transform, df, col_names, col_dtypes, report=None):
    """Ascending ids of the columns admitted to the single argument of ``transform``, from one scan."""
    scan = _adm.ColumnScan(transform.tgraph, df, col_names, col_dtypes, report=report)
    return scan.admitted(_scan_words(scan, transform.datatypes), transform.feat_constraints)


def _pick_single_columns(transform, X, col_names, col_dtypes, label):
    """The column ids that the fit of a one-column transform keeps, or None when it refuses ``X``.

    With ``apply_all``: the admitted columns, or the graph's capped draw from them. Without it, a
    one-column matrix gives [0]; any other prints a line that names the transform by ``label`` and
    gives None.
    """
    if transform.apply_all:
        admitted = transform.get_candidates(X, col_names, col_dtypes)
        picked = _capped(transform, _one_dimension(admitted))
        return admitted if picked is None else [_single_id(candidate) for candidate in picked]
    if X.shape[1] != 1:
        print("More columns than 1 provided for apply_all in transform " + label)
        return None
    return [0]


def _pooled(transform):
    return transform.tgraph is not None and transform.tgraph.multiprocessing


class TA1(VintrelTransformer):
    # A unary element-wise function applied to every admitted column, one new column each.
    #
    # A column is admitted when its dtype is one of `datatypes` (datatype words such as "numeric")
    # and it passes every predicate of `feat_constraints`. The new column for input column `a` is
    # named `name(a)` (made unique against the input names) and has its NaN and infinities set to 0.
    # A function that returns several columns (a frame, a 2-D array) gives one new column each, named
    # `name_part(a)` and described with the function name `name_part`, where part is the frame's
    # column label or the output's index. With `apply_all` false the transform takes a one-column
    # matrix and applies `fun` to it without any check.

    def __init__(self, fun, name=None, datatypes=None, feat_constraints=None, tgraph=None, apply_all=True,
                 col_names=None, col_dtypes=None, col_as_json_objects=None):
        self.fun = fun
        _keep_call_context(self, tgraph, apply_all, col_names, col_dtypes, col_as_json_objects)
        self.name = _resolved_name(fun, name)
        _keep_argument(self, datatypes, feat_constraints)
        _set_identity(self, "TA1-", self.name)

    def transform(self, X, n_jobs=1, return_new_cols_only=False):
        assert isinstance(X, np.ndarray)
        if self.apply_all is False and X.shape[1] != 1:
            print(" More than admissible number of columns provided for transform with apply_all=False for transform "
                  + self.name)
            return None
        new = _adm.NewColumns(X, self.col_names_, _ENGINE)
        if self.tgraph is not None and self.tgraph.multiprocessing is True:
            results = _adm.pool_exec_tr(self, self.colids_, X, n_jobs, multiprocessing)
        else:
            # Cleaned when the output is built, in the same pass.
            results = [self._result(colid, X) for colid in self.colids_]
        for colid, result in zip(self.colids_, results):
            input_name = self.col_names_[colid]
            new.add(result,
                    lambda j, part, input_name=input_name: _adm.unary_column_name(self._part(j, part), input_name),
                    lambda j, part, colid=colid: new.describe(self._part(j, part), (colid,),
                                                              self.col_as_json_objects_))
        return new.finish(self, return_new_cols_only)

    def _part(self, j, part):
        # The function name of output j: the transform name, with the part's name (or index) for a
        # result of several columns.
        if j is None:
            return self.name
        return self.name + "_" + str(j if part is None else part)

    def _report_unreadable_dtype(self, df, c):
        print(df.shape[1])
        print(df[:, c])

    def get_candidates_space_descriptor(self, df, col_names, col_dtypes):
        return _one_dimension(self.get_candidates(df, col_names, col_dtypes))

    def get_candidates(self, df, col_names, col_dtypes):
        return _one_column_admitted(self, df, col_names, col_dtypes,
                                    report=lambda c: self._report_unreadable_dtype(df, c))

    def namestr(self, obj, namespace):
        return _keys_holding(obj, namespace)

    def fit(self, X, y, col_names=None, col_dtypes=None, col_as_json_objects=None):
        col_names, col_dtypes, _ = _resolve_fit_metadata(self, col_names, col_dtypes, col_as_json_objects)
        colids = _pick_single_columns(self, X, col_names, col_dtypes, self.name)
        if colids is None:
            return None
        self.colids_ = colids
        return self

    def all_fc_satisifed(self, dfc, col_name):
        return _adm.constraints_hold(self.tgraph, self.feat_constraints, col_name, lambda fc: dfc)

    def _result(self, colid, df_):
        # The result of ``fun`` on column ``colid``: an n x 1 array, or a frame of several columns.
        result = self.fun(_adm.hand_over(self.fun, df_[:, colid], _column_name(self, colid),
                                         _declared_dtype(self, colid)))
        if type(result).__name__ == "DataFrame" and result.shape[1] != 1:
            return result
        values = _adm.dense_block(result)
        return values[..., np.newaxis] if values.ndim == 1 else values

    def exec_tr(self, colid, df_):
        # The cleaned result of `fun` on column `colid`: an n x 1 array, or a frame of several columns.
        result = self._result(colid, df_)
        values = _adm.cleaned(_adm.dense_block(result), df_)
        if isinstance(result, pd.DataFrame):
            return pd.DataFrame(values, columns=result.columns, index=result.index, copy=False)
        return values


def _column_name(transform, colid):
    # A fitted transform's name for an input column; None before any names are known.
    names = getattr(transform, "col_names_", None)
    return None if names is None else names[colid]


def _declared_dtype(transform, colid):
    # A fitted transform's declared dtype of an input column; None when none is known.
    dtypes = getattr(transform, "col_dtypes_", None)
    return None if dtypes is None or colid >= len(dtypes) else dtypes[colid]


# =============================================================================================
# Binary function transform
# =============================================================================================

class TA2(VintrelTransformer):
    # A function of two columns applied to ordered pairs of distinct admitted columns.
    #
    # Column `a` can be the first argument when its dtype is one of `datatypes1` and it passes
    # `feat_constraints1`; the second argument likewise with `datatypes2` and `feat_constraints2`.
    # For the commutative names ("product", "min", "max", "sum") each unordered pair is used once,
    # smaller id first. The new column for the pair (a, b) is named `name(a__b)` and has its NaN and
    # infinities set to 0.

    def __init__(self, fun, name, datatypes1, feat_constraints1, datatypes2, feat_constraints2, tgraph=None,
                 apply_all=True, col_names=None, col_dtypes=None, col_as_json_objects=None):
        _keep_call_context(self, tgraph, apply_all, col_names, col_dtypes, col_as_json_objects)
        self.fun = fun
        _keep_pair_arguments(self, "TA2-", fun, name, datatypes1, feat_constraints1, datatypes2, feat_constraints2)

    def transform(self, X, n_jobs=1, return_new_cols_only=False):
        keys = range(len(self.colid_pairs_))
        new = _adm.NewColumns(X, self.col_names_, _ENGINE)
        if _pooled(self):
            results = _adm.pool_exec_tr(self, keys, X, n_jobs, multiprocessing)
        else:
            # Cleaned when the output is built, in the same pass.
            results = [self._result(i, X) for i in keys]
        for (a, b), result in zip(self.colid_pairs_, results):
            # One column per output: name(a__b), or name_j(a__b) for output j of a wider result.
            first, second = self.col_names_[a], self.col_names_[b]
            new.add(result,
                    lambda j, part, first=first, second=second: _adm.pair_column_name(
                        self.name if j is None else _adm.indexed_column_name(self.name, j), first, second),
                    lambda j, part, pair=(a, b): new.describe(self.name, pair, self.col_as_json_objects_, j))
        return new.finish(self, return_new_cols_only)

    def _report_unreadable_dtype(self, df, col_names, c):
        print(col_names)
        print(df[:, c])

    def _scan(self, df, col_names, col_dtypes):
        # The admitted first and second arguments, as masks over the columns, from one scan.
        scan = _adm.ColumnScan(self.tgraph, df, col_names, col_dtypes,
                               report=lambda c: self._report_unreadable_dtype(df, col_names, c))
        first_ok = scan.mask(_scan_words(scan, self.datatypes1), self.feat_constraints1)
        second_ok = scan.mask(_scan_words(scan, self.datatypes2), self.feat_constraints2)
        return first_ok, second_ok

    @staticmethod
    def _descriptor_of(first_ok, second_ok):
        desc = CandidatesSpaceDescriptor()
        desc.add_dimension_spec(np.flatnonzero(first_ok).tolist())
        desc.add_dimension_spec(np.flatnonzero(second_ok).tolist())
        return desc

    def _listing(self, first_ok, second_ok):
        # Pairs ordered by first id, then second id; for a commutative name each unordered pair once.
        commutative = self.name in TransformBase.GetCommutativeTransformNames()
        return _native.column_pairs(first_ok, second_ok, bool(commutative))

    def get_candidates_space_descriptor(self, df, col_names, col_dtypes):
        return self._descriptor_of(*self._scan(df, col_names, col_dtypes))

    def get_candidates(self, df, col_names, col_dtypes):
        return self._listing(*self._scan(df, col_names, col_dtypes))

    def _result(self, i, df_):
        a, b = self.colid_pairs_[i]
        values = _adm.dense_block(self.fun(df_[:, a], df_[:, b]))
        return values[..., np.newaxis] if values.ndim == 1 else values

    def exec_tr(self, i, df_):
        return _adm.cleaned(self._result(i, df_), df_)

    def namestr(self, obj, namespace):
        return _keys_holding(obj, namespace)

    def fit(self, X, y, col_names=None, col_dtypes=None, col_as_json_objects=None):
        col_names, col_dtypes, _ = _resolve_fit_metadata(self, col_names, col_dtypes, col_as_json_objects)
        self.datatypes1 = _fit_words(self.datatypes1, X)
        self.datatypes2 = _fit_words(self.datatypes2, X)
        first_ok, second_ok = self._scan(X, col_names, col_dtypes)
        if self.name in TransformBase.GetCommutativeTransformNames():
            # Each unordered pair once, so a capped draw never takes a pair twice.
            space = _candidates.unordered_pair_space(np.flatnonzero(first_ok).tolist(),
                                                     np.flatnonzero(second_ok).tolist())
        else:
            space = self._descriptor_of(first_ok, second_ok)
        picked = _capped(self, space)
        if picked is None:
            self.colid_pairs_ = [(c[0], c[1]) for c in self._listing(first_ok, second_ok)]
        else:
            self.colid_pairs_ = picked
        return self

    def all_fc1_satisifed(self, dfc, dfcname):
        return _adm.constraints_hold(self.tgraph, self.feat_constraints1, dfcname, lambda fc: dfc)

    def all_fc2_satisifed(self, dfc, dfcname):
        return _adm.constraints_hold(self.tgraph, self.feat_constraints2, dfcname, lambda fc: dfc)


# =============================================================================================
# Generic transform over candidate column tuples
# =============================================================================================

class TGen(VintrelTransformer):
    def __init__(self, fun, name, arg_count, datatypes_list, feat_constraints_list, tgraph=None, apply_all=True,
                 col_names=None, col_dtypes=None, col_as_json_objects=None):
        _keep_call_context(self, tgraph, apply_all, col_names, col_dtypes, col_as_json_objects)
        fit_method = getattr(fun, "fit", None)
        transform_method = getattr(fun, "transform", None)
        if callable(fit_method) and callable(transform_method):
            self.transform_type = "B"
        else:
            self.transform_type = "A"
        self.fun = fun
        self.name = _resolved_name(fun, name)
        self.arg_count = arg_count
        self.datatypes_list = datatypes_list
        self.feat_constraints_list = feat_constraints_list
        if arg_count < 1:
            raise ValueError("Need at least 1 argument. Provided " + str(arg_count))
        if len(datatypes_list) != arg_count or len(feat_constraints_list) != arg_count:
            raise ValueError("Argument count does not match datatype_list (" + str(len(datatypes_list))
                             + ") or fc_list (" + str(len(feat_constraints_list)) + ")")
        _set_identity(self, "Tgen-", name)

    def transform(self, X, n_jobs=1, return_new_cols_only=False):
        new = _adm.NewColumns(X, self.col_names_, _ENGINE)
        for i in range(len(self.candidates_)):
            candidate_cols = self.candidates_[i]
            if self.transform_type == "A":
                args = [_adm.hand_over(self.fun, X[:, c], self.col_names_[c], _declared_dtype(self, c))
                        for c in candidate_cols]
                fn = self.get_obj_clone_or_new_class_obj(self.fun)
                nc = fn(*args)
            else:
                with _adm.estimator_calls():
                    nc = self.tobjects_[i].transform(X[:, list(candidate_cols)])
            input_names = [self.col_names_[c] for c in candidate_cols]
            new.add(nc,
                    lambda j, part, input_names=input_names: _adm.tuple_column_name(self.name, input_names, j),
                    lambda j, part, cols=candidate_cols: new.describe(self.name, cols, self.col_as_json_objects_, j))
        return new.finish(self, return_new_cols_only)

    def combined_param_name(self, candidate_cols_ids, col_names):
        combined = ""
        for colid in candidate_cols_ids:
            combined += str(col_names[colid]) + "___"
        return combined

    @staticmethod
    def get_df_from_tuple_of_series(tofseries):
        return _adm.get_df_from_tuple_of_series(tofseries)

    def namestr(self, obj, namespace):
        return _keys_holding(obj, namespace)

    def _scan(self, df, col_names, col_dtypes, upto=None):
        # Admitted columns of each argument (of the first `upto` arguments), from one scan.
        scan = _adm.ColumnScan(self.tgraph, df, col_names, col_dtypes)
        count = self.arg_count if upto is None else upto
        return [scan.admitted(_scan_words(scan, self.datatypes_list[k]), self.feat_constraints_list[k])
                for k in range(count)]

    @staticmethod
    def _descriptor_of(admitted):
        desc = CandidatesSpaceDescriptor()
        for colids in admitted:
            desc.add_dimension_spec(colids)
        return desc

    @staticmethod
    def _enumerate(admitted):
        # Tuples of distinct ids, one per argument, in lexicographic order; empty as soon as an
        # argument admits nothing.
        tuples = []
        for k, colids in enumerate(admitted):
            if not colids:
                return []
            tuples = [(c,) for c in colids] if k == 0 else _native.extend_candidate_tuples(tuples, colids)
            if not tuples:
                return []
        return tuples

    def get_candidates_space_descriptor(self, df, col_names, col_dtypes):
        return self._descriptor_of(self._scan(df, col_names, col_dtypes))

    def get_candidates(self, df, col_names, col_dtypes):
        return self._enumerate(self._scan(df, col_names, col_dtypes))

    def get_candidates_sub(self, df, current_arg, colids_tuple_list, col_names, col_dtypes):
        if current_arg >= self.arg_count:
            return colids_tuple_list
        matching_colids = self._scan(df, col_names, col_dtypes, current_arg + 1)[current_arg]
        if len(matching_colids) == 0:
            return []
        if current_arg == 0:
            updated_colids_tuple_list = [(c,) for c in matching_colids]
        else:
            if not isinstance(colids_tuple_list, list):
                colids_tuple_list = list(colids_tuple_list)
            updated_colids_tuple_list = _native.extend_candidate_tuples(colids_tuple_list, matching_colids)
        if len(updated_colids_tuple_list) == 0:
            return []
        return self.get_candidates_sub(df, current_arg + 1, updated_colids_tuple_list, col_names, col_dtypes)

    def fit(self, X, y, col_names=None, col_dtypes=None, col_as_json_objects=None):
        col_names, col_dtypes, col_as_json_objects = _resolve_fit_metadata(
            self, col_names, col_dtypes, col_as_json_objects)
        admitted = self._scan(X, col_names, col_dtypes)
        capped = _capped(self, self._descriptor_of(admitted))
        if capped is None:
            self.candidates_ = self._enumerate(admitted)
        else:
            self.candidates_ = [_as_candidate_tuple(c) for c in capped]
        if self.transform_type == "B":
            self.tobjects_ = []
            for column_params_ids in self.candidates_:
                cols = list(column_params_ids)
                tobj = self.get_obj_clone_or_new_class_obj(self.fun)
                with _adm.estimator_calls():
                    trained_tobj = tobj.fit(X[:, cols])
                self.tobjects_.append(tobj if trained_tobj is None else trained_tobj)
        return self

    def all_fc_satisifed(self, fcs, dfc, dfcname):
        return _adm.constraints_hold(self.tgraph, fcs, dfcname, lambda fc: dfc)


# =============================================================================================
# One estimator per qualifying column
# =============================================================================================

class TB1(VintrelTransformer):
    def __init__(self, tans_class, name, datatypes, feat_constraints, tgraph=None, apply_all=True,
                 col_names=None, col_dtypes=None, col_as_json_objects=None):
        _keep_call_context(self, tgraph, apply_all, col_names, col_dtypes, col_as_json_objects)
        self.tans_class = tans_class
        self.name = _resolved_name(tans_class, name)
        _keep_argument(self, datatypes, feat_constraints)
        _set_identity(self, "TB1-", name)

    def transform(self, X, n_jobs=1, return_new_cols_only=False):
        if self.apply_all is False and X.shape[1] != 1:
            print(" More than admissible number of columns provided for transform with apply_all=False for transform "
                  + str(self.name))
            return None
        indices = range(len(self.colids_))
        if _pooled(self):
            outputs = _adm.pool_exec_tr(self, indices, X, n_jobs, multiprocessing)
        else:
            # Cleaned when the output is built, in the same pass. Each estimator gets its own copy of
            # its column, made just before its call: one column's memory at a time. A copy of every
            # column at once made a large matrix's first transform in a process pay for that much
            # fresh memory (twice the time of the same work on the whole matrix with numpy).
            outputs = [self._transformed(i, _column_major(X, self.colids_[i:i + 1])) for i in indices]
        new = _adm.NewColumns(X, self.col_names_, _ENGINE)
        for i in indices:
            c = self.colids_[i]
            base_col_name = self.col_names_[c]
            base = [self.col_as_json_objects_[c]]
            new.add(outputs[i],
                    lambda j, part, base_col_name=base_col_name: _adm.unary_column_name(self.name, base_col_name, j),
                    lambda j, part, base=base: new.describe(
                        self.name if j is None else self.name + "_" + str(j), [0], base),
                    arrays_in_tuple=False)
        return new.finish(self, return_new_cols_only)

    def get_candidates_space_descriptor(self, df, col_names, col_dtypes):
        return _one_dimension(self.get_candidates(df, col_names, col_dtypes))

    def get_candidates(self, df, col_names, col_dtypes):
        return _one_column_admitted(self, df, col_names, col_dtypes)

    def namestr(self, obj, namespace):
        return _keys_holding(obj, namespace)

    def fit(self, X, y, col_names=None, col_dtypes=None, col_as_json_objects=None):
        col_names, col_dtypes, col_as_json_objects = _resolve_fit_metadata(
            self, col_names, col_dtypes, col_as_json_objects)
        self.datatypes = _fit_words(self.datatypes, X)
        # In apply-all mode one column-major copy of X serves both the constraint scan (which reads
        # it column by column instead of copying X again) and the estimators' fits.
        block = _column_major(X, range(X.shape[1])) if self.apply_all else None
        colids = _pick_single_columns(self, X if block is None else block, col_names, col_dtypes, str(self.name))
        if colids is None:
            return None
        self.colids_ = colids
        if block is None:
            block, positions = _column_major(X, self.colids_), range(len(self.colids_))
        else:
            positions = self.colids_
        self.tobjects_ = []
        for p in positions:
            tobj = self.tans_class()
            with _adm.estimator_calls():
                trained_tobj = tobj.fit(block[:, p:p + 1])
            if trained_tobj is not None:
                tobj = trained_tobj
            self.tobjects_.append(tobj)
        return self

    def all_fc_satisifed(self, dfc, dfcname):
        return _adm.constraints_hold(self.tgraph, self.feat_constraints, dfcname, lambda fc: dfc)

    def _transformed(self, i, column):
        # Estimator i's output for its column (n x 1); a series as its values.
        with _adm.estimator_calls():
            new_cols = self.tobjects_[i].transform(column)
        if isinstance(new_cols, pd.Series):
            new_cols = _adm.dense_block(new_cols)
        return new_cols

    def exec_tr(self, i, df_):
        in_col = df_[:, self.colids_[i]]
        new_cols = self._transformed(i, in_col.reshape(-1, 1))
        if isinstance(new_cols, np.ndarray):
            new_cols = _adm.cleaned(new_cols, df_)
        return new_cols


def _column_major(X, colids):
    # The listed columns of X in one column-major copy, so each column is one contiguous n x 1 block:
    # the estimators then neither copy nor stride through X, and nothing they do reaches X.
    if type(X) is np.ndarray and X.ndim == 2 and X.dtype.kind in "biufc":
        return _native.column_major_copy(X, list(colids))
    return np.asfortranarray(X[:, list(colids)])


# =============================================================================================
# Pairwise estimator transform
# =============================================================================================

def _tb2_frame_result(nc):
    # An estimator's output as a frame: a series by its values, a sparse result made dense.
    if type(nc).__name__ == "Series":
        return pd.DataFrame(_compat.values_array(nc))
    if _sparse.issparse(nc):
        return pd.DataFrame(nc.toarray())
    return pd.DataFrame(nc)


class TB2(VintrelTransformer):
    def __init__(self, tans_class, name, datatypes1, feat_constraints1, datatypes2, feat_constraints2, tgraph=None,
                 apply_all=True):
        self.apply_all = apply_all
        self.tgraph = tgraph
        self.tans_class = tans_class
        _keep_pair_arguments(self, "TB2-", tans_class, name, datatypes1, feat_constraints1,
                             datatypes2, feat_constraints2)

    def tansform(self, X, n_jobs=1, return_new_cols_only=False):
        df_ = pd.DataFrame(X)
        labels = list(df_.columns)
        new = _adm.NewColumns(X, labels, _ENGINE)
        # Each new column keeps its own values and dtype, as the estimator gave them; the frame's
        # clean-up below then clears NaN and infinities in every column, object columns included.
        added = {}
        for k in range(len(self.col_id_pairs_)):
            a, b = self.col_id_pairs_[k]
            with _adm.estimator_calls():
                nc = self.tobjects_[k].transform(df_.iloc[:, [a]], df_.iloc[:, [b]])
            R = _tb2_frame_result(nc)
            if len(R) != len(df_):
                raise ValueError("Length of values (" + str(len(R)) + ") does not match length of index ("
                                 + str(len(df_)) + ")")
            # name(a__b) for a one-column result, else name_<label>(a__b) for each of its columns.
            for pos in range(R.shape[1]):
                head = self.name if R.shape[1] == 1 else self.name + "_" + str(R.columns[pos])
                name = new.unique(_adm.pair_column_name(head, labels[a], labels[b]))
                added[name] = _compat.values_array(R.iloc[:, pos])
        result = df_.copy(deep=False)
        if added:
            result = pd.concat([result, pd.DataFrame(added, index=df_.index, columns=list(added))], axis=1)
        result = _compat.replace_nan_and_inf_in_frame(result)
        if result.isnull().to_numpy().any():
            print("Null values in newly transformed df through " + str(self.name) + " : " + str(True) + " ")
        return result

    def _scan(self, df):
        # Masks of the columns admitted as first and as second argument, from one scan of the frame.
        labels = list(df.columns)
        scan = _adm.ColumnScan(self.tgraph, df, labels, list(df.dtypes))
        return scan.mask(self.datatypes1, self.feat_constraints1), scan.mask(self.datatypes2, self.feat_constraints2)

    def get_candidates(self, df):
        labels = list(df.columns)
        first_ok, second_ok = self._scan(df)
        pairs = _native.column_pairs(first_ok, second_ok, False)
        return [(labels[p1], labels[p2]) for p1, p2 in pairs if labels[p1] != labels[p2]]

    def get_candidates_space_descriptor(self, df, col_names, col_dtypes):
        labels = list(df.columns)
        first_ok, second_ok = self._scan(df)
        desc = CandidatesSpaceDescriptor()
        desc.add_dimension_spec([labels[p] for p in np.flatnonzero(first_ok).tolist()])
        desc.add_dimension_spec([labels[p] for p in np.flatnonzero(second_ok).tolist()])
        return desc

    def all_fc1_satisifed(self, dfc):
        return _adm.constraints_hold(self.tgraph, self.feat_constraints1, dfc.name, lambda fc: dfc)

    def all_fc2_satisifed(self, dfc):
        return _adm.constraints_hold(self.tgraph, self.feat_constraints2, dfc.name, lambda fc: dfc)

    def exec_tr(self, i, df_):
        a, b = self.col_id_pairs_[i]
        with _adm.estimator_calls():
            return self.tobjects_[i].transform(df_.iloc[:, a], df_.iloc[:, b])

    def namestr(self, obj, namespace):
        return _keys_holding(obj, namespace)

    def fit(self, X, y):
        self.datatypes1 = resolve_basic_datatypes(self.datatypes1)
        self.datatypes2 = resolve_basic_datatypes(self.datatypes2)
        df = pd.DataFrame(X)
        self.col_id_pairs_ = self.get_candidates(df)
        if self.tgraph is not None and self.tgraph.max_feature_generate_one_node is not None:
            self.col_id_pairs_ = self.reduce_count_of_candidates(
                self.col_id_pairs_, self.tgraph.max_feature_generate_one_node)
        self.tobjects_ = []
        for a, b in self.col_id_pairs_:
            tobj = self.tans_class()
            with _adm.estimator_calls():
                trained_tobj = tobj.fit(df.iloc[:, [a, b]])
            self.tobjects_.append(tobj if trained_tobj is None else trained_tobj)
        return self


# =============================================================================================
# One estimator over all columns
# =============================================================================================

class TAM(VintrelTransformer):
    def __init__(self, tans_class, name, tgraph=None, apply_all=True, col_names=None, col_dtypes=None,
                 col_as_json_objects=None):
        _keep_call_context(self, tgraph, apply_all, col_names, col_dtypes, col_as_json_objects)
        self.tans_class = tans_class
        if name is None:
            # An estimator class is named by itself, an instance by its class.
            self.name = tans_class.__name__ if inspect.isclass(tans_class) else tans_class.__class__.__name__
        else:
            self.name = name
        _set_identity(self, "TAM-", name)

    def get_candidates_space_descriptor(self, df, col_names, col_dtypes):
        return SingletonCandidateSpaceDescriptor(tuple(range(0, df.shape[1])))

    def get_candidates(self, df, col_names, col_dtypes):
        cands = [tuple(range(0, df.shape[1]))]
        assert [self.get_candidates_space_descriptor(df, col_names, col_dtypes).get_candidate(0)] == cands
        return cands

    def fit(self, X, y, col_names=None, col_dtypes=None, col_as_json_objects=None):
        col_names, col_dtypes, col_as_json_objects = _resolve_fit_metadata(
            self, col_names, col_dtypes, col_as_json_objects)
        self.trans_class_obj_ = self.get_obj_clone_or_new_class_obj(self.tans_class)
        self.cands = self.get_candidates(X, col_names, col_dtypes)
        with _adm.estimator_calls():
            trained = self.trans_class_obj_.fit(X[:, list(self.cands[0])])
        if trained is not None:
            self.trans_class_obj_ = trained
        return self

    def transform(self, X, n_jobs=1, return_new_cols_only=False):
        with _adm.estimator_calls():
            result = self.trans_class_obj_.transform(X[:, list(self.cands[0])])
        values = _adm.dense_block(result)
        if return_new_cols_only:
            # The estimator's array itself comes back, its NaN and infinities set to 0 in place.
            values = DataUtils.replace_nan_and_inf(values)
        # Column j is named name_j and described as an input column of that name. The estimator's
        # output must be 2-D: a one-dimensional result has no shape[1] and fails here.
        new = _adm.NewColumns(X, self.col_names_, _ENGINE)
        for j in range(values.shape[1]):
            new.add(values[:, j:j + 1], lambda k, part, j=j: _adm.indexed_column_name(self.name, j))
        if return_new_cols_only:
            new.record(self)
            return values
        # X and the new columns joined in one new array, the new columns cleaned as they are copied
        # (the estimator's array is cleaned in place too); a new array also when there is no column.
        out = new.finish(self, False)
        return X.copy() if out is X else out


# =============================================================================================
# Column dropping
# =============================================================================================

class DropTransform(VintrelTransformer):
    def __init__(self, columnStrCommaSep):
        self.columnStrCommaSep = columnStrCommaSep
        self.uid = "Drop_" + str(uuid.uuid4())

    def fit(self, X, y):
        return self

    def transform(self, df, n_jobs=1):
        frame = pd.DataFrame(df)
        labels = list(frame.columns)
        # The first column with that label goes; kept columns are taken by position so a label that
        # occurs again elsewhere does not bring the dropped column back.
        dropped = labels.index(self.columnStrCommaSep)
        kept = [p for p in range(len(labels)) if p != dropped]
        return frame.iloc[:, kept]


# =============================================================================================
# Transform registry
# =============================================================================================

class TransformBase:
    # The engine's transform names and the registry that builds a transform object for a name.

    @staticmethod
    def ValidatedTransformNames(list_names):
        names = list(set(list_names))
        known = TransformBase.GetAllTransformNames()
        return [name for name in names if name in known]

    @staticmethod
    def GetAllTransformNames():
        return ["sqrt", "log", "round", "square", "cbrt", "sin", "cos", "tan", "abs", "sigmoid", "freq",
                "product", "max", "diff", "sum", "divide", "stdscaler", "minmaxscaler", "pca", "groupbymean",
                "groupbystd", "groupbymin", "groupbymax", "groupbymedian", "nxor", "cube", "nystroem",
                "featureagglomeration", "binning", "clusterdbscan", "isoforestanomaly"]

    @staticmethod
    def GetAllUnaryTransformNames():
        return ["sqrt", "log", "round", "square", "cbrt", "tanh", "sin", "cos", "tan", "abs", "sigmoid", "freq",
                "dtextr"]

    @staticmethod
    def GetAllBinaryTransformNames():
        return ["product", "min", "max", "diff", "sum", "divide", "groupbystd", "groupbymean", "groupbymin",
                "groupbymax", "groupbymedian"]

    @staticmethod
    def GetCommutativeTransformNames():
        return ["product", "min", "max", "sum"]

    @staticmethod
    def GetTransformObj(trName, tgraph=None, apply_all=True):
        # A new, unfitted transform for the name `trName` (compared with each registry name by ==, in
        # table order), or None for a name the registry lacks. `tgraph` and `apply_all` are handed to
        # the transform unchanged. Every call gives a new object, with new argument lists and, where
        # the row says so, a new estimator. Raises ImportError on every call, whatever the name, when
        # the extra transforms module cannot be imported.
        extras = _extra_transform_classes()
        # Compared by ==, in table order, not hashed: an unhashable name matches nothing rather than raising.
        for name, (arguments_of, row) in _TRANSFORMS.items():
            if trName == name:
                # Only the matched row is evaluated, and its names are read now, from this module.
                cls, fun, words, constraints = row(extras)
                return cls(*arguments_of(fun, name, words, constraints), tgraph=tgraph, apply_all=apply_all)
        return None


# The extra transforms module imports this module when it loads, so it is imported when the registry
# is used, on every call: a missing module makes every call fail, whatever the name.
_EXTRA_TRANSFORMS_MODULE = "quorvel_libs.vintrel.transforms.auxcraft"
_EXTRA_TRANSFORM_CLASSES = ("Frequency", "Pair", "GroupByMean", "GroupByStd", "GroupByMedian", "GroupByMax",
                            "GroupByMin", "NXOR", "ClusterDBSCAN", "IsolationForestAnomaly")


def _extra_transform_classes():
    module = _importlib.import_module(_EXTRA_TRANSFORMS_MODULE)
    extras = {}
    for class_name in _EXTRA_TRANSFORM_CLASSES:
        if not hasattr(module, class_name):
            raise ImportError("cannot import name %r from %r" % (class_name, _EXTRA_TRANSFORMS_MODULE))
        extras[class_name] = getattr(module, class_name)
    return extras


# Constructor arguments by the shape of a row, from its function, name, datatype word per argument
# and constraints per argument; every list is new.
def _one_column_arguments(fun, name, words, fcs):
    return fun, name, [words[0]], list(fcs[0])


def _pair_arguments(fun, name, words, fcs):
    return fun, name, [words[0]], list(fcs[0]), [words[1]], list(fcs[1])


def _tuple_arguments(fun, name, words, fcs):
    return fun, name, len(words), [[word] for word in words], [list(c) for c in fcs]


def _all_columns_arguments(fun, name, words, fcs):
    return fun, name


_NUMERIC, _FLOAT, _INT, _INT64 = "numeric", "float", "int", "int64"


def _unary(row):
    # A one-column function row: `row()` gives (function, datatype word, constraints).
    def build(aux):
        function, word, constraints = row()
        return TA1, function, (word,), (constraints,)
    return _one_column_arguments, build


def _arithmetic(function):
    # A two-column arithmetic row: numeric, not categorical columns in both places.
    return _pair_arguments, lambda aux: (TA2, function(), (_NUMERIC, _NUMERIC),
                                         ((FC.is_not_categorical,), (FC.is_not_categorical,)))


def _group_by(class_name):
    # An aggregate of a numeric column per value of an integer key column.
    return _tuple_arguments, lambda aux: (TGen, aux[class_name], (_INT, _NUMERIC),
                                          ((FC.is_lt80pc_unique_int,), (FC.is_not_categorical,)))


def _all_columns(estimator):
    # One estimator over all columns: `estimator(aux)` gives the class or a new instance.
    return _all_columns_arguments, lambda aux: (TAM, estimator(aux), (), ())


def _two_positions():
    return ((FC.is_latitude,), (FC.is_longitude,), (FC.is_latitude,), (FC.is_longitude,))


# name: (shape of the constructor arguments, row builder). A builder takes the extra transform classes
# and gives (transform class, function or estimator, datatype word per argument, constraints per
# argument). Every module-level name a row uses is read when that row is taken, and only then; the
# estimators given as instances are built anew on each call.
_TRANSFORMS = {
    # One-column functions: numeric or float columns that are not categorical, some with a sign condition.
    "sqrt": _unary(lambda: (np.sqrt, _NUMERIC, (FC.is_non_negative, FC.is_not_categorical))),
    "log": _unary(lambda: (np.log, _NUMERIC, (FC.is_positive, FC.is_not_categorical))),
    "exp": _unary(lambda: (np.exp, _NUMERIC, (FC.is_not_categorical,))),
    "round": _unary(lambda: (np.rint, _NUMERIC, (FC.is_not_categorical,))),
    "square": _unary(lambda: (np.square, _NUMERIC, (FC.is_not_categorical,))),
    "cube": _unary(lambda: (TExtras.cube, _NUMERIC, (FC.is_not_categorical,))),
    "cbrt": _unary(lambda: (np.cbrt, _NUMERIC, (FC.is_not_categorical,))),
    "tanh": _unary(lambda: (np.tanh, _FLOAT, (FC.is_not_categorical,))),
    "sin": _unary(lambda: (np.sin, _FLOAT, (FC.is_not_categorical,))),
    "cos": _unary(lambda: (np.cos, _FLOAT, (FC.is_not_categorical,))),
    "tan": _unary(lambda: (np.tan, _FLOAT, (FC.is_not_categorical,))),
    "abs": _unary(lambda: (np.absolute, _NUMERIC, (FC.is_not_categorical,))),
    "sigmoid": _unary(lambda: (TExtras.sigmoid, _NUMERIC, (FC.is_not_categorical,))),
    "freq": (_one_column_arguments, lambda aux: (TB1, aux["Frequency"], (_INT,), ((FC.is_lt80pc_unique_int,),))),
    # Two-column arithmetic.
    "product": _arithmetic(lambda: np.multiply),
    "sum": _arithmetic(lambda: np.add),
    "diff": _arithmetic(lambda: np.subtract),
    "min": _arithmetic(lambda: np.fmin),
    "max": _arithmetic(lambda: np.fmax),
    "divide": _arithmetic(lambda: np.true_divide),
    # Per-column estimators.
    "onehot": (_one_column_arguments,
               lambda aux: (TB1, OneHotEncoder, (_INT,), ((FC.is_categorical, FC.is_positive),))),
    "stdscaler": (_one_column_arguments,
                  lambda aux: (TB1, StandardScaler, (_NUMERIC,), ((FC.is_not_categorical,),))),
    "minmaxscaler": (_one_column_arguments,
                     lambda aux: (TB1, MinMaxScaler, (_NUMERIC,), ((FC.is_not_categorical,),))),
    "dtextr": _unary(lambda: (TExtras.date_extract, _INT64, (FC.is_epoch,))),
    "pair": (_tuple_arguments, lambda aux: (TGen, TExtras.hash_pair, (_INT, _INT),
                                            ((FC.is_lt80pc_unique_int,), (FC.is_lt80pc_unique_int,)))),
    # Estimators over all columns at once.
    "pca": _all_columns(lambda aux: PCA()),
    "ica": _all_columns(lambda aux: FastICA()),
    "nystroem": _all_columns(lambda aux: Nystroem(n_components=10)),
    "featureagglomeration": _all_columns(lambda aux: FeatureAgglomeration()),
    # Aggregates of a numeric column per value of an integer key column.
    "groupbymean": _group_by("GroupByMean"),
    "groupbystd": _group_by("GroupByStd"),
    "groupbymin": _group_by("GroupByMin"),
    "groupbymax": _group_by("GroupByMax"),
    "groupbymedian": _group_by("GroupByMedian"),
    "nxor": (_tuple_arguments, lambda aux: (TGen, aux["NXOR"], (_NUMERIC, _NUMERIC),
                                            ((FC.is_not_categorical,), (FC.is_not_categorical,)))),
    "binning": (_tuple_arguments,
                lambda aux: (TGen, KBinsDiscretizer(n_bins=10, encode="ordinal", strategy="uniform"),
                             (_NUMERIC,), ((FC.is_not_categorical,),))),
    "clusterdbscan": _all_columns(lambda aux: aux["ClusterDBSCAN"]),
    "isoforestanomaly": _all_columns(lambda aux: aux["IsolationForestAnomaly"]),
    # Trip features: speed from a distance and two epochs, distances between two positions.
    "speed": (_tuple_arguments, lambda aux: (TGen, TExtras.speed, (_NUMERIC, _INT64, _INT64),
                                             ((FC.is_distance,), (FC.is_epoch,), (FC.is_epoch,)))),
    "distance": (_tuple_arguments, lambda aux: (TGen, TExtras.distance, (_FLOAT,) * 4, _two_positions())),
    "m_distance": (_tuple_arguments, lambda aux: (TGen, TExtras.m_distance, (_FLOAT,) * 4, _two_positions())),
}


# =============================================================================================
# Frame preprocessing transform
# =============================================================================================

class PreprocessDF(VintrelTransformer):
    def __init__(self):
        self.uid = "T1-" + "preproc" + "_" + str(uuid.uuid4())

    def transform(self, df, n_jobs=1):
        source = pd.DataFrame(df)
        result = source.copy(deep=False)
        for i in range(source.shape[1]):
            col = source.iloc[:, i]
            # Only columns of texts are read as dates: numbers held in an object column would
            # otherwise turn into offsets from the epoch.
            if not _compat.is_text_dtype(result.iloc[:, i].dtype):
                continue
            if pd.api.types.infer_dtype(col, skipna=True) not in ("string", "empty"):
                continue
            try:
                converted = _compat.to_datetime(col)
            except ValueError:
                continue
            result.isetitem(i, converted)
        return result

    def fit(self, X, y):
        return self
