// Distinct numbers of an object column by hashing: the tagging scan of column type inference for
// columns of Python and numpy numbers, without sorting every cell.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace quorvel {

namespace py = pybind11;

// The ascending tagging scan over the distinct numbers (float, int of any size, bool; the exact numpy scalar types in `numpy_types` = (float types, integer types, bool types)) of the unskipped rows of a 1-D object array: (distinct count, distinct per tag, rows per tag, running tag or -1, ascending values or None, their counts or None), the values only when `sort`; None when a row is anything else (with `skip_nulls`, None and NaN rows are left out) or when the answer would hang on how a sort places values that do not order (equal values of different types, 0.0 beside -0.0 when sorting, numpy scalars next to integers past 2**53).
py::object whatis_number_summary(const py::array &values, const py::object &skip, bool skip_nulls, bool sort,
                                 const py::tuple &numpy_types);

}  // namespace quorvel
