// Shared helpers for the kernels: argument checks at the Python boundary.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace quorvel {

namespace py = pybind11;

// Raise ValueError unless `arr` has exactly `ndim` dimensions.
inline void require_ndim(const py::array &arr, py::ssize_t ndim, const char *what) {
    if (arr.ndim() != ndim) {
        throw py::value_error(std::string(what) + ": expected a " + std::to_string(ndim) +
                              "-D array, got " + std::to_string(arr.ndim()) + "-D");
    }
}

// Raise TypeError unless `arr` holds Python objects (dtype object).
inline void require_object_dtype(const py::array &arr, const char *what) {
    if (arr.dtype().kind() != 'O') {
        throw py::type_error(std::string(what) + ": expected an object array");
    }
}

// True when the dtype's byte order is the machine's own (or irrelevant, for one-byte types).
inline bool native_byte_order(const py::dtype &dt) {
    const char bo = dt.byteorder();
    if (bo == '=' || bo == '|') return true;
    return PY_LITTLE_ENDIAN ? bo == '<' : bo == '>';
}

// The object in slot i of a 1-D object array of any stride, borrowed from the array. The slot is
// copied out with memcpy (a field of a packed structured array is not aligned), and an unset (NULL)
// slot reads as None, the way numpy hands it out.
inline PyObject *object_slot(const char *slot) {
    PyObject *o = nullptr;
    std::memcpy(&o, slot, sizeof o);
    return o != nullptr ? o : Py_None;
}

inline PyObject *object_slot(const char *base, py::ssize_t stride, py::ssize_t i) {
    return object_slot(base + i * stride);
}

}  // namespace quorvel
