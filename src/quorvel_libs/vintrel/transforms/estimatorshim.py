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
        """Get the constructor parameters of this transform.

        Parameters
        ----------
        deep : bool, default=True
            Accepted for scikit-learn compatibility and ignored: nested estimators are returned as
            they are stored.

        Returns
        -------
        params : dict
            A new dictionary mapping each parameter name of the subclass's constructor, in signature
            order, to the value stored in the instance's attribute of that name. The values are the
            stored objects themselves, not copies.

        Raises
        ------
        KeyError
            If a constructor parameter is not stored under its own name on the instance.
        """
        # Every constructor parameter is stored under its own name; a missing one raises KeyError.
        return {k: self.__dict__[k] for k in inspect.signature(self.__init__).parameters}

    def set_params(self, **params):
        """Not supported: always raises.

        Parameters
        ----------
        **params : dict
            Ignored.

        Raises
        ------
        NotImplementedError
            Always, with the message "set_params not implemented yet"; the instance is left unchanged.
        """
        raise NotImplementedError("set_params not implemented yet")

    def __repr__(self):
        return VintrelTransformer._get_repr(self)

    @classmethod
    def _get_repr(cls, instance):
        """Text of ``instance``: its class path and its parameters, nested estimators included."""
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
        """Cap a list of candidates to a random subset of at most a given size.

        Parameters
        ----------
        candidates : list
            The candidates to choose from. It is never changed.
        max_feature_generate_one_node : int or object
            The cap. Anything whose class is not named ``int`` (None included) means no cap.

        Returns
        -------
        candidates : list
            ``candidates`` itself when there is no cap or it holds no more than the cap; otherwise a
            new list of exactly ``max_feature_generate_one_node`` of its elements, drawn without
            replacement from the process-wide ``random`` generator and kept in their original order.
        """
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
        """Get a fresh object from a class or from an instance.

        Parameters
        ----------
        class_or_obj : type or object
            A class, instantiated without arguments, or an object, deep-copied.

        Returns
        -------
        obj : object
            Always a new object; ``class_or_obj`` is left unchanged.
        """
        if inspect.isclass(class_or_obj):
            return class_or_obj()
        return copy.deepcopy(class_or_obj)

    @classmethod
    def safe_concat_columns(cls, new_cols, X):
        """Join new column blocks side by side.

        Parameters
        ----------
        new_cols : sequence of ndarray
            2-D blocks with as many rows as ``X``.
        X : ndarray
            The input; only its number of rows is read.

        Returns
        -------
        Xtr : ndarray
            A new array: the blocks concatenated along the columns, or an empty float32 array of
            shape ``(X.shape[0], 0)`` when ``new_cols`` is empty.
        """
        if new_cols:
            return numpy.concatenate(tuple(new_cols), axis=1)
        return numpy.empty((X.shape[0], 0), numpy.float32)

    @classmethod
    def safe_computed_columns(cls, new_cols, X, return_only_new):
        """Build a transform's output from its new column blocks.

        Parameters
        ----------
        new_cols : sequence of ndarray
            2-D blocks with as many rows as ``X``.
        X : ndarray
            The 2-D input of the transform. It is never changed.
        return_only_new : bool
            Whether the output holds the new columns only, or ``X`` followed by them.

        Returns
        -------
        Xtr : ndarray
            With new columns: a new array, the blocks alone or ``X`` followed by the blocks. Without
            new columns: a new empty float32 array of shape ``(X.shape[0], 0)`` when
            ``return_only_new`` is true, else ``X`` itself (not a copy).
        """
        if new_cols:
            Xtr = numpy.concatenate(tuple(new_cols), axis=1)
            if return_only_new:
                return Xtr
            return numpy.concatenate((X, Xtr), axis=1)
        if return_only_new:
            return numpy.empty((X.shape[0], 0), numpy.float32)
        return X


def _has_get_params(value):
    """Whether looking up ``get_params`` on ``value`` succeeds."""
    # An attribute lookup that fails for any reason counts as "no get_params".
    try:
        getattr(value, "get_params")
    except Exception:
        return False
    return True
