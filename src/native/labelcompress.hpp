// Label compression: the labels of an object column that are not alphanumeric, replaced.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace quorvel {

namespace py = pybind11;

// New object column with every label that is not null, not in `misslist` and not alphanumeric
// replaced by `compress(label)`.
py::array compress_labels(const py::array &labels, const py::object &misslist, const py::object &compress,
                          const py::object &isnull);

}  // namespace quorvel
