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

class AbstractCandidatesSpaceDescriptor(ABC):
    @abstractmethod
    def get_size(self):
        pass

    @abstractmethod
    def get_candidate(self, index):
        pass


class SingletonCandidateSpaceDescriptor(AbstractCandidatesSpaceDescriptor):
    def __init__(self, candidate):
        raise NotImplementedError("SingletonCandidateSpaceDescriptor")

    def get_size(self):
        raise NotImplementedError

    def get_candidate(self, index):
        raise NotImplementedError


class CandidatesSpaceDescriptor(AbstractCandidatesSpaceDescriptor):
    def __init__(self):
        raise NotImplementedError("CandidatesSpaceDescriptor")

    def get_size(self):
        raise NotImplementedError

    def get_candidate(self, index):
        raise NotImplementedError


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

class FS1(VintrelTransformer):
    def __init__(self, cols_ids_must_keep, additional_col_count_to_keep, ptype):
        raise NotImplementedError("FS1")


class FS2(VintrelTransformer):
    def __init__(self, cols_ids_must_keep, additional_col_count_to_keep, ptype, eval_algo):
        raise NotImplementedError("FS2")


class FS3(VintrelTransformer):
    def __init__(self, colids_to_remove):
        raise NotImplementedError("FS3")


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
