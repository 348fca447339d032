// The distinct values of an object column in the order first met, counted through the core's keyed
// value table (numdistinct.cpp): what the unknown-value step asks of a column before judging its
// values one by one.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace quorvel {

namespace py = pybind11;

// The distinct values of a 1-D object column in the order first met, each as the first cell holding it
// (a new object array); values equal as for the interpreter's `==` are one (1, 1.0 and True; 2**70 and
// 2.0**70), and so are all float NaNs. None when a cell is anything but None or an exact bool, int,
// float or str.
py::object first_seen_values(const py::array &column);

}  // namespace quorvel
