// Float-string conversion: texts holding numbers become float64, markers and nulls NaN.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace quorvel {

namespace py = pybind11;

// Per entry of a 1-D object array: NaN when `entry in markers` (markers None: none) or the entry is
// null (`isnull` for unusual objects), else float(entry), NaN when that raises ValueError: returns
// (float64 array, the two report lines of each entry that did not convert, in row order).
py::tuple floatstr_to_float(const py::array &values, const py::object &isnull, const py::object &markers);

}  // namespace quorvel
