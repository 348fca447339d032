// Candidate enumeration for the engine's generic n-ary transform.
#pragma once

#include <pybind11/pybind11.h>

namespace quorvel {

namespace py = pybind11;

// New list: each tuple of `tuples` (in order) extended by each id of `ids` (in order) that it does not hold yet (Python `in`).
py::list extend_candidate_tuples(const py::list &tuples, const py::list &ids);

}  // namespace quorvel
