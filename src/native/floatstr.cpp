// Float-string conversion with the interpreter's float(): blanks around the number, underscores,
// exponents, Unicode digits, "nan" and "inf" behave exactly as in Python.
#include "floatstr.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "common.hpp"
#include "strcompress.hpp"
#include "whatis.hpp"

namespace quorvel {

namespace {

// Plain decimal numbers, "-12.5e3" and the like, in an ASCII text: the one form for which float()
// and std::from_chars are the same function (both round correctly). Anything else (blanks, "+",
// underscores, words, other digits) is left to float() itself, as is a value out of range.
bool parse_plain_decimal(PyObject *s, double &out) {
    if (!PyUnicode_IS_ASCII(s)) return false;
    const char *p = static_cast<const char *>(PyUnicode_DATA(s));
    const auto len = static_cast<std::size_t>(PyUnicode_GET_LENGTH(s));
    std::size_t i = 0, digits = 0;
    if (i < len && p[i] == '-') ++i;
    while (i < len && p[i] >= '0' && p[i] <= '9') ++i, ++digits;
    if (i < len && p[i] == '.') {
        ++i;
        while (i < len && p[i] >= '0' && p[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < len && (p[i] == 'e' || p[i] == 'E')) {
        ++i;
        if (i < len && (p[i] == '+' || p[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < len && p[i] >= '0' && p[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    if (i != len) return false;
    double v = 0.0;
    const std::from_chars_result r = std::from_chars(p, p + len, v);
    if (r.ec != std::errc() || r.ptr != p + len) return false;
    out = v;
    return true;
}

}  // namespace

py::tuple floatstr_to_float(const py::array &values, const py::object &isnull, const py::object &markers) {
    const char *what = "numpy_floatstr2float";
    require_ndim(values, 1, what);
    require_object_dtype(values, what);
    const py::ssize_t n = values.shape(0);

    NullTest is_null(isnull);

    const bool use_markers = !markers.is_none();
    TextMarkers fast_markers(use_markers ? markers : py::object(py::list()));

    py::array_t<double> out(n);
    double *dst = out.mutable_data();
    py::list lines;
    const char *base = static_cast<const char *>(values.data());
    const py::ssize_t stride = values.strides(0);
    const double nan = std::numeric_limits<double>::quiet_NaN();

    for (py::ssize_t i = 0; i < n; ++i) {
        // Hold the entry: a marker's __eq__ or the entry's own __float__ may rewrite the column.
        const py::object item = py::reinterpret_borrow<py::object>(*reinterpret_cast<PyObject *const *>(base + i * stride));
        PyObject *o = item.ptr();
        if (use_markers) {
            bool is_marker;
            if (fast_markers.fast() && PyUnicode_CheckExact(o)) {
                is_marker = fast_markers.contains(text_of_str(o));
            } else {
                const int r = PySequence_Contains(markers.ptr(), o);
                if (r < 0) throw py::error_already_set();
                is_marker = r == 1;
            }
            if (is_marker) {
                dst[i] = nan;
                continue;
            }
        }
        if (is_null(o)) {
            dst[i] = nan;
            continue;
        }
        if (PyFloat_Check(o)) {
            dst[i] = PyFloat_AS_DOUBLE(o);
            continue;
        }
        if (PyUnicode_CheckExact(o) && parse_plain_decimal(o, dst[i])) continue;
        if (PyUnicode_CheckExact(o) && !text_may_be_float(o)) {
            // float() is bound to refuse this text; report it with the interpreter's own message.
            dst[i] = nan;
            PyObject *msg = PyUnicode_FromFormat("could not convert string to float: %R", o);
            if (!msg) throw py::error_already_set();
            lines.append(py::reinterpret_steal<py::str>(msg));
            lines.append(py::str("Setting value ") + py::str(o) + py::str(" to NaN"));
            continue;
        }
        PyObject *f = PyUnicode_CheckExact(o) ? PyFloat_FromString(o) : PyNumber_Float(o);
        if (f != nullptr) {
            dst[i] = PyFloat_AS_DOUBLE(f);
            Py_DECREF(f);
            continue;
        }
        if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
        py::error_already_set err;  // takes the pending ValueError
        dst[i] = nan;
        lines.append(py::str(err.value()));
        lines.append(py::str("Setting value ") + py::str(o) + py::str(" to NaN"));
    }
    return py::make_tuple(out, lines);
}

}  // namespace quorvel
