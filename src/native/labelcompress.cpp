// Label compression: labels that are not alphanumeric replaced by the caller's compression of them
// (see labelcompress.hpp).
#include "labelcompress.hpp"

#include "common.hpp"
#include "objcolumn.hpp"

namespace quorvel {

namespace {

// str.isalnum() of a value: decided here for plain texts, by the value's own method otherwise.
int is_alnum(PyObject *o) {
    if (PyUnicode_CheckExact(o)) {
        ready_text(o);
        const Py_ssize_t len = PyUnicode_GET_LENGTH(o);
        if (len == 0) {
            return 0;
        }
        const int kind = PyUnicode_KIND(o);
        const void *data = PyUnicode_DATA(o);
        for (Py_ssize_t j = 0; j < len; ++j) {
            if (!Py_UNICODE_ISALNUM(PyUnicode_READ(kind, data, j))) {
                return 0;
            }
        }
        return 1;
    }
    PyObject *r = PyObject_CallMethod(o, "isalnum", nullptr);
    if (r == nullptr) {
        return -1;
    }
    int v = PyObject_IsTrue(r);
    Py_DECREF(r);
    return v;
}

}  // namespace

py::array compress_labels(const py::array &labels, const py::object &misslist, const py::object &compress,
                          const py::object &isnull) {
    check_object_column(labels, "label compression");
    const ObjectColumn col(labels);
    py::array out = new_object_column(col.size);
    for (py::ssize_t i = 0; i < col.size; ++i) {
        py::object item = col.at(i);
        PyObject *o = item.ptr();
        int keep = null_test(o, isnull.ptr());
        if (keep == 0) {
            keep = PySequence_Contains(misslist.ptr(), o);
        }
        if (keep == 0) {
            keep = is_alnum(o);
        }
        if (keep < 0) {
            throw py::error_already_set();
        }
        if (keep == 0) {
            item = compress(item);
        }
        put_object(out, i, std::move(item));
    }
    return out;
}

}  // namespace quorvel
