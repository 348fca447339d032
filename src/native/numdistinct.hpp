// Distinct numbers of an object column by hashing: the tagging scan of column type inference for
// columns of Python and numpy numbers, without sorting every cell.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace quorvel {

namespace py = pybind11;

// The ascending tagging scan over the distinct numbers (float, int of any size, bool; the exact numpy scalar types of `known` = (float types, integer types, bool types, null objects such as pandas' NA)) of the unskipped rows of a 1-D object array: (distinct count, distinct per tag, rows per tag, running tag or -1, ascending values or None, their counts or None, positions of the markers found, missing rows), the values only when `sort`; unless `sort` or `count_distinct`, the distinct values of a column of one number type are not counted (distinct count -1, and 1 per tag present). With `markers` (a list of (kind, marker): 0 null, 1 number, 2 never equal to a number; no skip mask, no sorting) the null cells and the cells equal to a number marker are missing, found in marker order (up to the first with `stop_at_first`). None when a row is anything else (with `skip_nulls` or markers, None, NaN and the null objects are nulls) or when the answer would hang on how a sort places values that do not order (equal values of different types, 0.0 beside -0.0 when sorting, numpy scalars next to integers past 2**53, nulls no marker found).
py::object whatis_number_summary(const py::array &values, const py::object &skip, bool skip_nulls, bool sort,
                                 bool count_distinct, const py::tuple &known, const py::object &markers,
                                 bool stop_at_first);

}  // namespace quorvel
