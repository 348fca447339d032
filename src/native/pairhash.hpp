// Pair hashing: a stable 64-bit hash of the text of two values joined by ",".
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel {

namespace py = pybind11;

// FNV-1a 64 of the UTF-8 bytes of str(x[i]) + "," + str(y[i]) per row (numeric, see numeric_column, or object 1-D), as int64.
py::array_t<std::int64_t> pair_hash(const py::array &x, const py::array &y);

// Writes Python's repr() of a double into `out` (at least 48 bytes); returns the byte count.
std::size_t python_float_repr(double v, char *out);

}  // namespace quorvel
