// Clearing of NaN and infinite values in floating-point arrays, in place.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

namespace quorvel {

namespace py = pybind11;

// Set every NaN, +inf and -inf element of a writeable native float32/float64 array (any shape, any strides) to 0; returns how many changed.
std::int64_t clear_nan_inf(py::object arr);

}  // namespace quorvel
