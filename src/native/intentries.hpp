// Whether an object column holds an entry that int() converts.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace quorvel {

namespace py = pybind11;

// True when no entry of a 1-D object column outside `markers` converts with int(); stops only on errors.
bool no_int_entries(const py::array &column, const py::object &markers);

}  // namespace quorvel
