// Ordinal lookup encoding: per-value table lookups and membership tests for the ordinal encoder.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace quorvel {

namespace py = pybind11;

// table[v] for every element v of a 1-D object array, in order: an int64 array when every result is a
// Python int within 64 bits, else numpy.array(list of the results); a missing key raises KeyError(v).
py::array table_lookup(const py::array &values, const py::object &table);

// One pass over a 1-D object array against a Python set: (list of the distinct elements not in the set,
// bool mask of membership per element or None when want_mask is false).
py::tuple set_unknowns(const py::array &values, const py::object &known, bool want_mask);

// Membership of each element of a 1-D numeric array in a strictly ascending array of the same kind and width
// (either byte order), by binary search: (bool mask, number of non-members), or None when the types differ, are not numeric
// or `sorted_known` is not strictly ascending (the caller then uses numpy's own membership test).
py::object sorted_membership(const py::array &values, const py::array &sorted_known);

// Leftmost insertion position (int64) of each element of a 1-D numeric array in a strictly ascending array
// of the same kind and width, NaN past the end, as numpy.searchsorted gives; None when the kernel does not apply.
py::object sorted_positions(const py::array &values, const py::array &sorted_known);

}  // namespace quorvel
