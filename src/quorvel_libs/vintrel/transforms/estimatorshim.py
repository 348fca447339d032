import inspect
from sklearn.base import TransformerMixin
import random
import copy
import numpy


class VintrelTransformer(TransformerMixin, auto_wrap_output_keys=None):

    def __init_subclass__(cls, auto_wrap_output_keys=None, **kwargs):
        # Engine transforms keep their own transform() signature and return values: no output wrapping.
        super().__init_subclass__(auto_wrap_output_keys=None, **kwargs)

    def __init__(self):
        super().__init__()

    def get_params(self, deep=True):
        # Every constructor parameter is stored under its own name; a missing one raises KeyError.
        return {k: self.__dict__[k] for k in inspect.signature(self.__init__).parameters}

    def set_params(self, **params):
        raise NotImplementedError("set_params not implemented yet")

    def __repr__(self):
        return VintrelTransformer._get_repr(self)

    @classmethod
    def _get_repr(cls, instance):
        fullpath = str(instance.__class__).split("'")[1]
        param_string = ""
        for k, v in instance.get_params().items():
            if param_string != "":
                param_string += ", "
            quote = "'" if type(v) is str else ""
            if type(v) is numpy.ufunc:
                param_string += k + " = numpy." + str(v).split("'")[1]
            elif _has_get_params(v) and not inspect.isclass(v):
                # Nested estimator instances print their own parameters; an estimator class held as a
                # parameter has no parameters of its own and prints as a plain value.
                param_string += k + "=" + VintrelTransformer._get_repr(v)
            else:
                param_string += k + " = " + quote + str(v) + quote
        return fullpath + "(" + param_string + ")"

    def reduce_count_of_candidates(self, candidates, max_feature_generate_one_node):
        if max_feature_generate_one_node.__class__.__name__ != "int":
            return candidates
        if len(candidates) <= max_feature_generate_one_node:
            return candidates
        picked = random.sample(range(len(candidates)), max_feature_generate_one_node)
        picked.sort()
        return [candidates[i] for i in picked]

    def reduce_count_of_candidates_from_search_space_descriptor(self, tree_desc, max_feature_generate_one_node):
        """
        :param tree_desc:
        :param max_feature_generate_one_node:
        :return: returns list of candidates or None of this list should be generated explicitly by iterating through all combinations
        """
        if max_feature_generate_one_node.__class__.__name__ != "int":
            return None
        if tree_desc.get_size() <= max_feature_generate_one_node:
            return None
        picked = random.sample(range(tree_desc.get_size()), max_feature_generate_one_node)
        picked.sort()
        # Descriptors that decode many indices in one pass say so with get_candidates_at.
        decode_many = getattr(tree_desc, "get_candidates_at", None)
        if decode_many is None:
            return [tree_desc.get_candidate(i) for i in picked]
        return list(decode_many(picked))

    def get_obj_clone_or_new_class_obj(self, class_or_obj):
        if inspect.isclass(class_or_obj):
            return class_or_obj()
        return copy.deepcopy(class_or_obj)

    @classmethod
    def safe_concat_columns(cls, new_cols, X):
        if new_cols:
            return numpy.concatenate(tuple(new_cols), axis=1)
        return numpy.empty((X.shape[0], 0), numpy.float32)

    @classmethod
    def safe_computed_columns(cls, new_cols, X, return_only_new):
        if new_cols:
            Xtr = numpy.concatenate(tuple(new_cols), axis=1)
            if return_only_new:
                return Xtr
            return numpy.concatenate((X, Xtr), axis=1)
        if return_only_new:
            return numpy.empty((X.shape[0], 0), numpy.float32)
        return X


def _has_get_params(value):
    # An attribute lookup that fails for any reason counts as "no get_params".
    try:
        getattr(value, "get_params")
    except Exception:
        return False
    return True
