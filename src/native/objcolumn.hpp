// What the kernels over a 1-D object column share: reading its cells, making a new object column,
// and pandas' null test of one value.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>

#include "colcount.hpp"
#include "common.hpp"

namespace quorvel {

namespace py = pybind11;

// Element access to a 1-D object column of any stride; elements come back as new references so
// that Python code run while one is judged cannot free it.
struct ObjectColumn {
    const char *base;
    py::ssize_t stride;
    py::ssize_t size;

    explicit ObjectColumn(const py::array &a)
        : base(static_cast<const char *>(a.data())), stride(a.strides(0)), size(a.shape(0)) {}

    py::object at(py::ssize_t i) const { return py::reinterpret_borrow<py::object>(object_slot(base, stride, i)); }
};

// Refuses anything but a 1-D object array, naming the kernel `what`.
void check_object_column(const py::array &column, const char *what);

// A new 1-D object array of n entries, each slot NULL until put_object fills it (numpy and
// object_slot read a NULL slot as None).
py::array new_object_column(py::ssize_t n);

// Stores `value` into slot i of an array made by new_object_column, letting go of what was there.
inline void put_object(py::array &out, py::ssize_t i, py::object value) {
    char *slot = static_cast<char *>(out.mutable_data()) + i * out.strides(0);
    PyObject *old = nullptr;
    std::memcpy(&old, slot, sizeof old);
    PyObject *now = value.release().ptr();
    std::memcpy(slot, &now, sizeof now);
    Py_XDECREF(old);
}

// pandas' null test of one value (`isnull`, pandas' scalar test): 1 null, 0 not null, -1 with a
// Python error set. The common builtin types are decided here, running no Python code; anything
// else goes to `isnull`.
int null_test(PyObject *o, PyObject *isnull);

// The same, telling the dates that `kinds` knows (never null) without asking pandas.
inline int null_test(PyObject *o, PyObject *isnull, const ValueKinds &kinds) {
    return kinds.is_date(o) ? 0 : null_test(o, isnull);
}

// The exception currently set, taken out of the interpreter as an object.
py::object take_error();

// Raises the exception object `exc` again.
[[noreturn]] void raise_object(const py::object &exc);

}  // namespace quorvel
