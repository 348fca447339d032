// The texts of an object column's values, as the per-entry float-to-text conversion writes them.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace quorvel {

namespace py = pybind11;

// New object column of texts: str entries kept, nulls "?", integral floats without decimals, others str();
// the texts of the interpreter's ints, floats and bools made once per distinct value where values repeat.
py::array float2str_texts(const py::array &column, const py::object &isnull);

}  // namespace quorvel
