// Per-entry scans of the column checks over object columns, with the interpreter's own arithmetic
// and comparisons (numeric columns are handled by numpy in the caller).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace quorvel {

namespace py = pybind11;

// Index of the first entry x of a 1-D object column whose factor * x lies farther than `limit` from `mean`, above `hi` or below `lo` (tested in that order), or -1.
py::ssize_t fcplus_first_out_of_band(const py::array &column, const py::object &factor, const py::object &mean,
                                     const py::object &limit, const py::object &lo, const py::object &hi);

}  // namespace quorvel
