// Per-entry scans of the column checks over object columns.
#include "fcplus.hpp"

#include <cstring>

#include "common.hpp"

namespace quorvel {

namespace {

// A new reference handed back by the C API, or the pending Python error raised.
py::object owned(PyObject *o) {
    if (o == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(o);
}

// The truth of `a op b`, as an `if` statement would take it.
bool holds(const py::object &a, const py::object &b, int op) {
    const int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) {
        throw py::error_already_set();
    }
    return r != 0;
}

}  // namespace

py::ssize_t fcplus_first_out_of_band(const py::array &column, const py::object &factor, const py::object &mean,
                                     const py::object &limit, const py::object &lo, const py::object &hi) {
    require_ndim(column, 1, "band scan");
    require_object_dtype(column, "band scan");
    const char *base = static_cast<const char *>(column.data());
    const py::ssize_t stride = column.strides(0);
    const py::ssize_t size = column.shape(0);
    for (py::ssize_t i = 0; i < size; ++i) {
        // The entry is held while user code runs in its operators.
        const py::object item = py::reinterpret_borrow<py::object>(object_slot(base, stride, i));
        const py::object elt = owned(PyNumber_Multiply(factor.ptr(), item.ptr()));
        const py::object diff = owned(PyNumber_Subtract(elt.ptr(), mean.ptr()));
        const py::object dev = owned(PyNumber_Absolute(diff.ptr()));
        if (holds(dev, limit, Py_GT) || holds(elt, hi, Py_GT) || holds(elt, lo, Py_LT)) {
            return i;
        }
    }
    return -1;
}

}  // namespace quorvel
