// Counting a typed column in one pass over its buffer: what the type tagging of a column of numbers,
// booleans, dates or complex numbers needs when no distinct value is asked for.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace quorvel {

namespace py = pybind11;

// (null rows, rows of a finite whole value, int64 rows equal to each key) of a 1-D bool/int/float column, GIL
// released. `keys`: strictly ascending, of the column's key dtype (float64 for floats, uint64 for unsigned,
// int64 for signed and bool). With `imag` (the imaginary parts, same dtype and length) the column holds the
// real parts of complex numbers: null when either part is NaN, equal to a key only with a zero imaginary part.
// With `boxed` = (lo, hi) the column holds the int64 counts of dates or durations: INT64_MIN (NaT) is null and
// a count is compared with the keys only outside [lo, hi]. Complex and date rows are never counted as whole.
py::tuple typed_count(const py::array &column, const py::array &keys, const py::object &imag,
                      const py::object &boxed);

}  // namespace quorvel
