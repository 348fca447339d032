// Distinct counts: how many different values a column holds, by hashing, with an early stop and a way
// out to the sort.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace quorvel {

namespace py = pybind11;

// Distinct values of a 1-D numeric (see numeric_column), fixed-width text or all-str object array (all NaNs one value, -0.0 == 0.0), counting stops at stop_at (no cap when negative); by numpy's sorted unique (under the GIL) where the hash table gives up; None for an object array holding anything but str.
py::object distinct_count(const py::array &values, py::ssize_t stop_at);

}  // namespace quorvel
