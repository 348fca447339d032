// Candidate enumeration for the engine's generic n-ary transform.
//
// The enumeration grows candidate tuples one argument at a time; this step extends every tuple by
// every admissible id of the next argument that the tuple does not already hold. Ids are arbitrary
// Python objects compared as `in` compares them (identity, then ==), so the result equals the list
// comprehension it replaces, element for element.
#include "engine.hpp"

#include <Python.h>

#include <string>
#include <vector>

namespace quorvel {

namespace {

// Steal a new reference into a py::object, raising the pending Python error on NULL.
py::object steal_or_throw(PyObject *obj) {
    if (obj == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(obj);
}

}  // namespace

py::list extend_candidate_tuples(const py::list &tuples, const py::list &ids) {
    const Py_ssize_t n_tuples = PyList_GET_SIZE(tuples.ptr());
    const Py_ssize_t n_ids = PyList_GET_SIZE(ids.ptr());
    // Hold our own references to the inputs' elements: a comparison may run Python code that
    // changes the caller's lists while we walk them.
    std::vector<py::object> id_objs;
    id_objs.reserve(static_cast<size_t>(n_ids));
    for (Py_ssize_t k = 0; k < n_ids; ++k) {
        id_objs.push_back(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(ids.ptr(), k)));
    }
    std::vector<py::object> tuple_objs;
    tuple_objs.reserve(static_cast<size_t>(n_tuples));
    for (Py_ssize_t t = 0; t < n_tuples; ++t) {
        PyObject *item = PyList_GET_ITEM(tuples.ptr(), t);
        if (!PyTuple_Check(item)) {
            throw py::type_error("extend_candidate_tuples: candidate " + std::to_string(t) + " is not a tuple");
        }
        tuple_objs.push_back(py::reinterpret_borrow<py::object>(item));
    }

    py::list out;
    for (const py::object &tup : tuple_objs) {
        PyObject *tp = tup.ptr();
        const Py_ssize_t len = PyTuple_GET_SIZE(tp);
        for (const py::object &id : id_objs) {
            bool held = false;
            for (Py_ssize_t e = 0; e < len && !held; ++e) {
                const int eq = PyObject_RichCompareBool(PyTuple_GET_ITEM(tp, e), id.ptr(), Py_EQ);
                if (eq < 0) {
                    throw py::error_already_set();
                }
                held = eq == 1;
            }
            if (held) {
                continue;
            }
            py::object extended = steal_or_throw(PyTuple_New(len + 1));
            for (Py_ssize_t e = 0; e < len; ++e) {
                PyObject *v = PyTuple_GET_ITEM(tp, e);
                Py_INCREF(v);
                PyTuple_SET_ITEM(extended.ptr(), e, v);
            }
            Py_INCREF(id.ptr());
            PyTuple_SET_ITEM(extended.ptr(), len, id.ptr());
            if (PyList_Append(out.ptr(), extended.ptr()) != 0) {
                throw py::error_already_set();
            }
        }
    }
    return out;
}

}  // namespace quorvel
