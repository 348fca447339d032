// Clearing of NaN and infinite values in floating-point arrays, in place.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

namespace quorvel {

namespace py = pybind11;

// Set every NaN, +inf and -inf element of a writeable native float32/float64 array (any shape, any strides) to 0; returns how many changed.
std::int64_t clear_nan_inf(py::object arr);

// Whether a C- or F-contiguous native float32/float64 array holds +inf or -inf; None for any other input.
py::object has_inf(py::object arr);

// New C-order array: columns of 2-D `x` (none for None) then of each 2-D block, blocks' NaN/+inf/-inf as 0 (also in a block whose write_back flag is true); one float dtype.
py::array join_clean(py::object x, const py::list &blocks, const py::list &write_back);

}  // namespace quorvel
