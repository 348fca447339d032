"""Dtype-name lists, datatype words and unique column names, shared by the two ``DataUtils`` classes.

``quorvel_libs.utils.frameaid`` and the engine module each have a ``DataUtils`` class of their own;
the members they have in common answer from here, so both give the same names by one rule.
"""
import random

_INT_NAMES = ("intc", "intp", "int_", "uint8", "uint16", "uint32", "uint64", "int8", "int16", "int32",
              "int64", "short", "long", "longlong")
_FLOAT_NAMES = ("float16", "float32", "float64")


def numeric_names():
    """A new list of the 17 numeric dtype names: the integer names, then the float names.

    Returns
    -------
    list of str
        A new list on every call, so callers may change it freely.
    """
    return list(_INT_NAMES + _FLOAT_NAMES)


def int_names():
    """A new list of the 14 integer dtype names."""
    return list(_INT_NAMES)


def float_names():
    """A new list of the 3 floating-point dtype names."""
    return list(_FLOAT_NAMES)


def expand_word(cat, lists):
    """The dtype names a datatype word stands for.

    Parameters
    ----------
    cat : object
        "numeric", "float", "int" or "integer", compared by equality in this order; anything else
        stands for itself.
    lists : type
        The ``DataUtils`` class whose ``NumericDataTypes``, ``FloatDataTypes`` and ``IntDataTypes``
        give the lists, looked up at the time of the call.

    Returns
    -------
    list
        A new list: the list for the word, else a list holding ``cat`` itself.
    """
    if cat == "numeric":
        return lists.NumericDataTypes()
    elif cat == "float":
        return lists.FloatDataTypes()
    elif cat == "int" or cat == "integer":
        return lists.IntDataTypes()
    return [cat]


def unique_name(proposed_name, existing_name_list, rng=None):
    """``proposed_name``, with "-" and a random digit appended while it is in ``existing_name_list``.

    Parameters
    ----------
    proposed_name : str
        The name wanted.
    existing_name_list : container
        The names already taken, tested with ``in``. It is never changed.
    rng : module or object, optional
        What the digits are drawn through (its ``randint``): the calling module's ``random`` binding,
        read by the caller when it runs. None draws through this module's ``random``.

    Returns
    -------
    str
        ``proposed_name`` itself when it is free from the start; otherwise a new text, extended by
        "-" and a digit from 0 to 9 at a time until it is free.

    Notes
    -----
    The digits come from the process-wide ``random`` generator unless ``rng`` says otherwise.
    """
    if rng is None:
        rng = random
    while proposed_name in existing_name_list:
        proposed_name = proposed_name + "-" + str(rng.randint(0, 9))
    return proposed_name
