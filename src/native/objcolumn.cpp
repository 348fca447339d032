// What the kernels over a 1-D object column share (see objcolumn.hpp).
#include "objcolumn.hpp"

#include <cmath>
#include <cstring>
#include <vector>

namespace quorvel {

void check_object_column(const py::array &column, const char *what) {
    require_ndim(column, 1, what);
    require_object_dtype(column, what);
}

py::array new_object_column(py::ssize_t n) {
    return py::array(py::dtype("O"), std::vector<py::ssize_t>{n});
}

int null_test(PyObject *o, PyObject *isnull) {
    if (o == Py_None) {
        return 1;
    }
    // Exact type matches only: a subclass of these types falls through to the checks below.
    PyTypeObject *t = Py_TYPE(o);
    if (t == &PyUnicode_Type || t == &PyLong_Type || t == &PyBool_Type || t == &PyBytes_Type ||
        t == &PyTuple_Type || t == &PyList_Type || t == &PyDict_Type) {
        return 0;
    }
    // Float subclasses count here too, and only NaN is null: float('nan') gives 1, 0.5 gives 0.
    if (PyFloat_Check(o)) {
        return std::isnan(PyFloat_AS_DOUBLE(o)) ? 1 : 0;
    }
    // Every other type runs Python code through isnull; a failed call returns -1 with its error
    // still set.
    PyObject *r = PyObject_CallOneArg(isnull, o);
    if (r == nullptr) {
        return -1;
    }
    // PyObject_IsTrue returns -1 on failure, which passes straight to the caller.
    int v = PyObject_IsTrue(r);
    Py_DECREF(r);
    return v;
}

py::object take_error() {
    // Constructing error_already_set fetches the pending error and clears it from the interpreter.
    py::error_already_set err;
    return err.value();
}

void raise_object(const py::object &exc) {
    // The exception's own type is used, so it is raised again with its class unchanged.
    PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.ptr())), exc.ptr());
    throw py::error_already_set();
}

}  // namespace quorvel
