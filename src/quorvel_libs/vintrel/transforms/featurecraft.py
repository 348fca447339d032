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
from quorvel_libs import _native
from quorvel_libs import _compat

JSON_FUNCTION_NAME_TOKEN = "functionName"
JSON_PARAMETER_TOKEN = "parameter"
JSON_TYPE_TOKEN = "type"
JSON_TYPE_FEATURE_VALUE = "feature"
JSON_TYPE_FUNCTION_VALUE = "function"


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


def _resolve_fit_metadata(obj, col_names, col_dtypes, col_as_json_objects):
    """Column metadata a candidate transform's ``fit`` works with.

    Arguments given as None fall back to the constructor's values; without descriptors anywhere,
    each name gets an input-column descriptor. The result is stored on the transform (``col_names``,
    ``col_dtypes``, ``col_names_``, ``col_dtypes_``, ``col_as_json_objects_``) and returned.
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


def _taken_names(col_names):
    """A container of the input names for unique naming: a set where the names allow it."""
    names = [] if col_names is None else col_names
    try:
        return set(names)
    except TypeError:
        return list(names)


def _unique_column_name(proposed_name, taken):
    """Make ``proposed_name`` unique against ``taken`` (from ``_taken_names``) and record it there."""
    new_name = DataUtils.get_unique_column_name(proposed_name, taken)
    if isinstance(taken, set):
        taken.add(new_name)
    else:
        taken.append(new_name)
    return new_name


def _unary_column_name(name, input_name, output_index=None):
    """``name(x)``, or ``name_j(x)`` for output j of a result with several columns."""
    head = name if output_index is None else name + "_" + str(output_index)
    return head + "(" + str(input_name) + ")"


def _pair_column_name(name, first_name, second_name):
    """``name(a__b)``."""
    return name + "(" + str(first_name) + "__" + str(second_name) + ")"


def _tuple_column_name(name, input_names, output_index=None):
    """``name(a___b___)``, or ``name_j(a___b___)`` for output j of a result with several columns."""
    head = name if output_index is None else name + "_" + str(output_index)
    return head + "(" + "".join(str(n) + "___" for n in input_names) + ")"


def _indexed_column_name(name, output_index):
    """``name_j``: the columns of a transform over all inputs at once."""
    return name + "_" + str(output_index)


def _computed_descriptor(function_name, input_colids, col_as_json_objects, output_index=None):
    """Descriptor of a computed column: function name, kind and the descriptors of its inputs.

    The input descriptors are the caller's own objects (not copies), so descriptors nest; for
    output j of a result with several columns the parameter list starts with {"output_index": j}.
    """
    parameter = [] if output_index is None else [{"output_index": output_index}]
    parameter.extend(col_as_json_objects[i] for i in input_colids)
    return {
        JSON_FUNCTION_NAME_TOKEN: function_name,
        JSON_TYPE_TOKEN: JSON_TYPE_FUNCTION_VALUE,
        JSON_PARAMETER_TOKEN: parameter,
    }


def _set_new_columns(obj, names, dtypes, json_objects):
    """Record the produced columns' names, dtypes and descriptors on a transform."""
    obj.new_column_names_ = names
    obj.new_column_dtypes_ = dtypes
    obj.new_column_as_json_objects_ = json_objects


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
        self.df = dataframe

    def AddNewColumns(self, fun):
        labels = list(self.df.columns)
        for i in range(len(labels)):
            with_column = self.df.withColumn
            new_label = "log" + labels[i]
            new_col = fun(self.df[labels[i]])
            self.df = with_column(new_label, new_col)

    @staticmethod
    def GetTargetType(y):
        if FC.is_not_categorical(y):
            return "regression"
        return "classification"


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
        return ["intc", "intp", "int_", "uint8", "uint16", "uint32", "uint64", "int8", "int16", "int32",
                "int64", "short", "long", "longlong", "float16", "float32", "float64"]

    @staticmethod
    def IntDataTypes():
        return ["intc", "intp", "int_", "uint8", "uint16", "uint32", "uint64", "int8", "int16", "int32",
                "int64", "short", "long", "longlong"]

    @staticmethod
    def FloatDataTypes():
        return ["float16", "float32", "float64"]

    @staticmethod
    def get_basic_types(cat, /):
        if cat == "numeric":
            return DataUtils.NumericDataTypes()
        elif cat == "float":
            return DataUtils.FloatDataTypes()
        elif cat == "int" or cat == "integer":
            return DataUtils.IntDataTypes()
        return [cat]

    @staticmethod
    def replace_nan_and_inf(col, /):
        # float32/float64 arrays are cleared by the core in one pass. A read-only array (pandas hands
        # those out) is cleaned in a copy, which is returned: callers use the return value.
        if isinstance(col, np.ndarray):
            if col.dtype.kind in "iub":
                return col
            if not col.flags.writeable:
                col = col.copy()
            if type(col) is np.ndarray and col.dtype in _FAST_CLEAR_DTYPES:
                _native.clear_nan_inf(col)
                return col
        if np.isnan(col).any():
            where_nan = np.isnan(col)
            col[where_nan] = 0
        if np.isinf(col).any():
            where_inf = np.isinf(col)
            col[where_inf] = 0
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
        while proposed_name in existing_name_list:
            proposed_name = proposed_name + "-" + str(random.randint(0, 9))
        return proposed_name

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


_FAST_CLEAR_DTYPES = (np.dtype(np.float32), np.dtype(np.float64))


# =============================================================================================
# Pass-through transform
# =============================================================================================

class TNoOp(VintrelTransformer):
    def __init__(self, fun, name, datatypes, feat_constraints, tgraph=None):
        self.tgraph = tgraph
        self.fun = None
        self.name = fun.__name__ if name is None else name
        self.datatypes = datatypes
        self.feat_constraints = [] if feat_constraints is None else feat_constraints
        _set_identity(self, "TNoOp-", name)

    def transform(self, df, n_jobs=1):
        return df

    def fit(self, X, y):
        self.colids_ = []
        return self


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
