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

JSON_FUNCTION_NAME_TOKEN = "functionName"
JSON_PARAMETER_TOKEN = "parameter"
JSON_TYPE_TOKEN = "type"
JSON_TYPE_FEATURE_VALUE = "feature"
JSON_TYPE_FUNCTION_VALUE = "function"


def resolve_basic_datatypes(datatypes):
    raise NotImplementedError("resolve_basic_datatypes")


# =============================================================================================
# Candidate-space descriptors
# =============================================================================================

from quorvel_libs import _native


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
    # The admissible-id lists in argument order, up to the first position without one.
    lists = []
    while matching_colids_by_arg.get(len(lists)) is not None:
        lists.append(matching_colids_by_arg[len(lists)])
    return lists


def _child_ids(node_id, depth):
    # Ids of the possible children of a node, in ascending branch number; () has the single child (0,).
    if depth == 0:
        return [(0,)]
    return [node_id + (branch,) for branch in range(2 ** depth)]


class AbstractCandidatesSpaceDescriptor(ABC):
    @abstractmethod
    def get_size(self):
        pass

    @abstractmethod
    def get_candidate(self, index):
        pass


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
    # in the C++ core on integer ids; other ids, and spaces whose count passes 64 bits, go through
    # the tree description below, which numbers the candidates in the same order.

    def __init__(self):
        self.matching_colids_by_arg = {}

    def get_size(self):
        if len(self.matching_colids_by_arg) == 0:
            return 0
        if len(self.matching_colids_by_arg[0]) == 0:
            return 0
        return self._get_size()

    def _get_size(self):
        count = _native.candidate_space_count(_argument_lists(self.matching_colids_by_arg))
        if count is not None:
            return count
        tree = self.get_tree_desc()
        cumul_tree = self.compute_cumul_left_tree_size(tree)
        return cumul_tree[()][1]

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
        path_sets = [set(subset) for subset in colids_on_path]
        for branch in range(2 ** depth):
            pattern = _branch_pattern(branch, depth)
            cell = set(ids)
            for j in range(depth):
                if pattern[j]:
                    cell &= path_sets[j]
                else:
                    cell -= path_sets[j]
            child_sizes = tuple(effective_sizes[j] - pattern[j] for j in range(depth)) + (len(cell),)
            size = 1
            for s in child_sizes:
                size *= s
            if size > 0:
                node_id = current_node_id + (branch,)
                path = colids_on_path + [sorted(cell)]
                current_tree[node_id] = (len(cell), size, path, child_sizes)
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
        """
        depth = len(current_node_id)
        if depth == len(self.matching_colids_by_arg):
            if current_node_id in tree_desc:
                current_cumul_tree[current_node_id] = (current_cumul, tree_desc[current_node_id][1])
            return current_cumul_tree
        count = 0
        has_child = False
        for child_id in _child_ids(current_node_id, depth):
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
        for child_id in _child_ids(current_node_id, depth):
            block = cumul_tree.get(child_id)
            if block is None:
                continue
            start, count = block
            if start <= index < start + count:
                return self._get_node_id(cumul_tree, child_id, index)
        return None

    def get_candidate(self, index):
        candidate = _native.candidate_space_decode(_argument_lists(self.matching_colids_by_arg), index)
        if candidate is not None:
            return candidate
        desc_tree = self.get_tree_desc()
        cumul_tree = self.compute_cumul_left_tree_size(desc_tree)
        return self._get_candidate(cumul_tree, desc_tree, index)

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


# =============================================================================================
# Frame helpers: DatasetS, MakeDFReady
# =============================================================================================

class DatasetS:
    def __init__(self, dataframe):
        raise NotImplementedError("DatasetS")


class MakeDFReady:
    def __init__(self):
        raise NotImplementedError("MakeDFReady")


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


class FS1(VintrelTransformer):
    def __init__(self, cols_ids_must_keep, additional_col_count_to_keep, ptype):
        self.long_name = "FS1-" + str(uuid.uuid4())
        self.uid = self.long_name
        self.name = "FS1"
        self.additional_col_count_to_keep = additional_col_count_to_keep
        self.cols_ids_must_keep = cols_ids_must_keep
        self.ptype = ptype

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
        self.long_name = "FS2-" + str(uuid.uuid4())
        self.uid = self.long_name
        self.name = "FS2"
        self.additional_col_count_to_keep = additional_col_count_to_keep
        self.cols_ids_must_keep = cols_ids_must_keep
        self.ptype = ptype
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
        kept = list(range(X.shape[1]))
        for colid in list(self.colids_to_remove):
            kept.remove(colid)
        return X[:, kept]


# =============================================================================================
# Proxy
# =============================================================================================

class Tproxy(VintrelTransformer):
    def __init__(self, trobj):
        raise NotImplementedError("Tproxy")


# =============================================================================================
# Engine data utilities
# =============================================================================================

class DataUtils:
    pass


# =============================================================================================
# Pass-through transform
# =============================================================================================

class TNoOp(VintrelTransformer):
    def __init__(self, fun, name, datatypes, feat_constraints, tgraph=None):
        raise NotImplementedError("TNoOp")


# =============================================================================================
# Unary function transform
# =============================================================================================

class TA1(VintrelTransformer):
    def __init__(self):
        raise NotImplementedError("TA1")


# =============================================================================================
# Binary function transform
# =============================================================================================

class TA2(VintrelTransformer):
    def __init__(self):
        raise NotImplementedError("TA2")


# =============================================================================================
# Generic transform over candidate column tuples
# =============================================================================================

class TGen(VintrelTransformer):
    def __init__(self):
        raise NotImplementedError("TGen")


# =============================================================================================
# One estimator per qualifying column
# =============================================================================================

class TB1(VintrelTransformer):
    def __init__(self):
        raise NotImplementedError("TB1")


# =============================================================================================
# Pairwise estimator transform
# =============================================================================================

class TB2(VintrelTransformer):
    def __init__(self):
        raise NotImplementedError("TB2")


# =============================================================================================
# One estimator over all columns
# =============================================================================================

class TAM(VintrelTransformer):
    def __init__(self):
        raise NotImplementedError("TAM")


# =============================================================================================
# Column dropping
# =============================================================================================

class DropTransform(VintrelTransformer):
    def __init__(self):
        raise NotImplementedError("DropTransform")


# =============================================================================================
# Transform registry
# =============================================================================================

class TransformBase:
    pass


# =============================================================================================
# Frame preprocessing transform
# =============================================================================================

class PreprocessDF(VintrelTransformer):
    def __init__(self):
        raise NotImplementedError("PreprocessDF")
