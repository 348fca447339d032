// Column-pair listing for the binary function transform.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace quorvel {

namespace py = pybind11;

// List of (a, b) int tuples for columns a != b with first_ok[a] and second_ok[b], by a then b; with `unordered`, each such pair once as (min, max), ascending.
py::list column_pairs(py::array first_ok, py::array second_ok, bool unordered);

}  // namespace quorvel
