"""Object columns for tests: a 1-D object array that holds exactly the values given."""
import numpy as np


def obj(values):
    """A 1-D object array holding `values` one per element (tuples and lists stay single elements)."""
    values = list(values)
    column = np.empty(len(values), dtype=object)
    for i, value in enumerate(values):
        column[i] = value
    return column


def objs(*values):
    """``obj(values)``: the object column of the values given as arguments."""
    return obj(values)
