// Float-string conversion with the interpreter's float(): blanks around the number, underscores,
// exponents, Unicode digits, "nan" and "inf" behave exactly as in Python.
#include "floatstr.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>
#include <cmath>
#include <limits>
#include <string>

#include "common.hpp"
#include "gilgate.hpp"
#include "strcompress.hpp"
#include "whatis.hpp"

namespace quorvel {

namespace {

// Plain decimal numbers, "-12.5e3" and the like, in an ASCII text: the one form for which float()
// and std::from_chars are the same function (both round correctly). Anything else (blanks, "+",
// underscores, words, other digits) is left to float() itself, as is a value out of range.
bool parse_plain_decimal(const char *p, std::size_t len, double &out) {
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

// The same for a ready plain text.
bool parse_plain_decimal(PyObject *s, double &out) {
    if (!PyUnicode_IS_ASCII(s)) return false;
    return parse_plain_decimal(static_cast<const char *>(PyUnicode_DATA(s)),
                               static_cast<std::size_t>(PyUnicode_GET_LENGTH(s)), out);
}

// Appends the two report lines of an entry that float() refuses: `message`, then "Setting value ... to NaN".
void report_refused(py::list &lines, const py::object &message, PyObject *o) {
    lines.append(message);
    lines.append(py::str("Setting value ") + py::str(o) + py::str(" to NaN"));
}

// The interpreter's own message for a text that float() is bound to refuse.
py::object refused_text_message(PyObject *o) {
    PyObject *msg = PyUnicode_FromFormat("could not convert string to float: %R", o);
    if (!msg) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(msg);
}

// One entry handled entirely by the interpreter's rules, in row order: marker test, null test,
// float(); writes the value and any report lines.
void convert_with_interpreter(PyObject *o, bool use_markers, bool markers_tested, const TextMarkers &fast_markers,
                              const py::object &markers, const NullTest &is_null, double &dst, py::list &lines) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (PyUnicode_CheckExact(o)) ready_text(o);
    if (use_markers && !markers_tested) {
        bool is_marker;
        if (fast_markers.fast() && PyUnicode_CheckExact(o)) {
            is_marker = fast_markers.contains(text_of_str(o));
        } else {
            const int r = PySequence_Contains(markers.ptr(), o);
            if (r < 0) throw py::error_already_set();
            is_marker = r == 1;
        }
        if (is_marker) {
            dst = nan;
            return;
        }
    }
    if (is_null(o)) {
        dst = nan;
        return;
    }
    if (PyFloat_Check(o)) {
        dst = PyFloat_AS_DOUBLE(o);
        return;
    }
    if (PyUnicode_CheckExact(o) && parse_plain_decimal(o, dst)) return;
    if (PyUnicode_CheckExact(o) && !text_may_be_float(o)) {
        // float() is bound to refuse this text; report it with the interpreter's own message.
        dst = nan;
        report_refused(lines, refused_text_message(o), o);
        return;
    }
    PyObject *f = PyUnicode_CheckExact(o) ? PyFloat_FromString(o) : PyNumber_Float(o);
    if (f != nullptr) {
        dst = PyFloat_AS_DOUBLE(f);
        Py_DECREF(f);
        return;
    }
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) throw py::error_already_set();
    py::error_already_set err;  // takes the pending ValueError
    dst = nan;
    report_refused(lines, py::str(err.value()), o);
}

// What the first pass left for the later ones.
enum RowState : std::uint8_t { kDone, kText, kInterpreter, kRefused };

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
    auto entry = [&](py::ssize_t i) { return object_slot(base, stride, i); };

    if (use_markers && !fast_markers.fast()) {
        // Markers that only the interpreter can test: every entry in row order under the GIL.
        for (py::ssize_t i = 0; i < n; ++i) {
            // Hold the entry: a marker's __eq__ or the entry's own __float__ may rewrite the column.
            const py::object item = py::reinterpret_borrow<py::object>(entry(i));
            convert_with_interpreter(item.ptr(), use_markers, false, fast_markers, markers, is_null, dst[i], lines);
        }
        return py::make_tuple(out, lines);
    }

    // Chunks of rows in three passes. Plain texts are held in the first pass (under the GIL), tested
    // against the markers and parsed in the second (GIL released: they are immutable and held), and
    // whatever needs the interpreter is done in the third, in row order, as the plain loop would.
    constexpr py::ssize_t kChunk = 16384;
    std::vector<py::object> held;
    std::vector<std::uint8_t> state;
    for (py::ssize_t lo = 0; lo < n; lo += kChunk) {
        const py::ssize_t hi = std::min(n, lo + kChunk);
        const auto rows = static_cast<std::size_t>(hi - lo);
        held.assign(rows, py::object());
        state.assign(rows, kDone);
        for (py::ssize_t i = lo; i < hi; ++i) {
            const auto k = static_cast<std::size_t>(i - lo);
            if (i + 16 < n) __builtin_prefetch(entry(i + 16));
            PyObject *o = entry(i);
            if (PyFloat_CheckExact(o)) {
                // A float equals no text marker; its other tests need no Python code.
                if (!use_markers) {
                    dst[i] = PyFloat_AS_DOUBLE(o);
                    continue;
                }
                // Held across the marker test: a marker added meanwhile (an entry's __float__ may
                // append one) can run __eq__ code that drops the column's reference.
                const py::object item = py::reinterpret_borrow<py::object>(o);
                const int listed = PySequence_Contains(markers.ptr(), item.ptr());
                if (listed < 0) throw py::error_already_set();
                dst[i] = listed ? nan : PyFloat_AS_DOUBLE(item.ptr());
                continue;
            }
            held[k] = py::reinterpret_borrow<py::object>(o);
            state[k] = kInterpreter;
            if (PyUnicode_CheckExact(o)) {
                ready_text(o);  // its characters are read in the next pass, maybe without the GIL
                state[k] = kText;
            }
        }
        {
            // Only the plain texts are parsed here: a chunk of few gives the GIL up for nothing.
            const auto texts = std::count(state.begin(), state.end(), kText);
            ReleaseGilIf release(release_pays(static_cast<py::ssize_t>(texts), GilSite::FloatTexts, rows,
                                              [&](std::size_t k) {
                                                  return state[k] == kText ? static_cast<const void *>(held[k].ptr())
                                                                           : nullptr;
                                              }));
            for (std::size_t k = 0; k < rows; ++k) {
                if (state[k] != kText) continue;
                PyObject *o = held[k].ptr();
                double &d = dst[lo + static_cast<py::ssize_t>(k)];
                if (use_markers && fast_markers.contains(text_of_str(o))) {
                    d = nan;
                    state[k] = kDone;
                } else if (parse_plain_decimal(o, d)) {
                    state[k] = kDone;
                } else if (!text_may_be_float(o)) {
                    d = nan;
                    state[k] = kRefused;
                }
                // else: float() itself decides, in the third pass
            }
        }
        for (std::size_t k = 0; k < rows; ++k) {
            if (state[k] == kDone) continue;
            PyObject *o = held[k].ptr();
            if (state[k] == kRefused) {
                report_refused(lines, refused_text_message(o), o);
            } else {
                convert_with_interpreter(o, use_markers, state[k] == kText, fast_markers, markers, is_null,
                                         dst[lo + static_cast<py::ssize_t>(k)], lines);
            }
        }
        held.clear();
    }
    return py::make_tuple(out, lines);
}

}  // namespace quorvel
