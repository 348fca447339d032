// Candidate enumeration for the engine's generic n-ary transform.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <vector>

namespace quorvel {

namespace py = pybind11;

// New list: each tuple of `tuples` (in order) extended by each id of `ids` (in order) that it does not hold yet (Python `in`).
py::list extend_candidate_tuples(const py::list &tuples, const py::list &ids);

// New Fortran-order (n, len(ids)) copy of the listed columns of a 2-D numeric array of any strides.
py::array column_major_copy(const py::array &x, const std::vector<py::ssize_t> &ids);

}  // namespace quorvel
