// Label maps: codes for the distinct values of a column, and lookup of those codes row by row.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace quorvel {

namespace py = pybind11;

// Dict from each distinct element of a 1-D object array (dict-key equality) to 0, 1, ... in order of first appearance; None once it would hold more than max_labels entries (no bound when negative).
py::object label_map(const py::array &values, py::ssize_t max_labels);

// int64 array of label_map[v] per element of a 1-D object array, -1 for absent keys; None when a found code is not an int within 64 bits.
py::object label_codes(const py::array &values, const py::dict &label_map);

}  // namespace quorvel
