// Whether an object column holds an entry that int() converts (see intentries.hpp).
#include "intentries.hpp"

#include "common.hpp"
#include "objcolumn.hpp"

namespace quorvel {

namespace {

// True when int() of a plain text is sure to fail with ValueError: it is empty, or it is ASCII and
// holds a character that no integer text can hold (anything but digits, signs, '_' and blanks).
// A text not yet ready is left to int(), which readies it and judges it (a text that cannot be
// readied makes int() fail with ValueError too, which the caller takes as "no integer").
bool surely_not_int_text(PyObject *o) {
    if (!PyUnicode_CheckExact(o)) {
        return false;
    }
    if (!text_is_ready(o) || !PyUnicode_IS_ASCII(o)) {
        return false;
    }
    const Py_ssize_t len = PyUnicode_GET_LENGTH(o);
    if (len == 0) {
        return true;
    }
    const auto *text = static_cast<const unsigned char *>(PyUnicode_DATA(o));
    for (Py_ssize_t j = 0; j < len; ++j) {
        const unsigned char c = text[j];
        const bool allowed = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '_' || c == ' ' ||
                             (c >= '\t' && c <= '\r');
        if (!allowed) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool no_int_entries(const py::array &column, const py::object &markers) {
    check_object_column(column, "integer scan");
    const ObjectColumn col(column);
    bool flag = true;
    for (py::ssize_t i = 0; i < col.size; ++i) {
        const py::object item = col.at(i);
        const int listed = PySequence_Contains(markers.ptr(), item.ptr());
        if (listed < 0) {
            throw py::error_already_set();
        }
        if (listed != 0 || surely_not_int_text(item.ptr())) {
            continue;
        }
        PyObject *v = PyNumber_Long(item.ptr());
        if (v != nullptr) {
            Py_DECREF(v);
            flag = false;
        } else if (PyErr_ExceptionMatches(PyExc_ValueError)) {
            PyErr_Clear();
        } else {
            throw py::error_already_set();
        }
    }
    return flag;
}

}  // namespace quorvel
