#include "functransforms.hpp"

#include <Python.h>

#include <cstdint>
#include <vector>

#include "common.hpp"

namespace quorvel {

namespace {

// The flags of a 1-D boolean array of any stride, copied out.
std::vector<char> read_flags(const py::array &arr, const char *what) {
    require_ndim(arr, 1, what);
    if (arr.dtype().kind() != 'b' || arr.itemsize() != 1) {
        throw py::type_error(std::string(what) + ": expected a boolean array");
    }
    const py::ssize_t n = arr.shape(0);
    const py::ssize_t stride = arr.strides(0);
    const char *base = static_cast<const char *>(arr.data());
    std::vector<char> flags(static_cast<size_t>(n));
    for (py::ssize_t i = 0; i < n; ++i) {
        flags[static_cast<size_t>(i)] = read_element<bool>(base + i * stride);
    }
    return flags;
}

// Appends the tuple (ids[a], ids[b]) at position `at` of `list`, which owns it afterwards.
void set_pair(PyObject *list, py::ssize_t at, const std::vector<py::object> &ids, size_t a, size_t b) {
    PyObject *pair = PyTuple_New(2);
    if (pair == nullptr) {
        throw py::error_already_set();
    }
    PyObject *first = ids[a].ptr();
    PyObject *second = ids[b].ptr();
    Py_INCREF(first);
    Py_INCREF(second);
    PyTuple_SET_ITEM(pair, 0, first);
    PyTuple_SET_ITEM(pair, 1, second);
    // A tuple of two ints can hold no reference cycle: keep it out of the cycle collector's scans,
    // as the collector itself would decide on its first pass.
    PyObject_GC_UnTrack(pair);
    PyList_SET_ITEM(list, at, pair);
}

}  // namespace

py::list column_pairs(py::array first_ok, py::array second_ok, bool unordered) {
    const std::vector<char> first = read_flags(first_ok, "column_pairs first_ok");
    const std::vector<char> second = read_flags(second_ok, "column_pairs second_ok");
    if (first.size() != second.size()) {
        throw py::value_error("column_pairs: first_ok and second_ok differ in length");
    }
    const size_t m = first.size();

    // A pair (a, b) with a < b stands for itself when unordered: present when either order is admitted.
    auto unordered_hit = [&](size_t a, size_t b) { return (first[a] && second[b]) || (first[b] && second[a]); };

    py::ssize_t count = 0;
    if (unordered) {
        for (size_t a = 0; a < m; ++a) {
            for (size_t b = a + 1; b < m; ++b) {
                count += unordered_hit(a, b) ? 1 : 0;
            }
        }
    } else {
        py::ssize_t n_first = 0, n_second = 0, n_both = 0;
        for (size_t c = 0; c < m; ++c) {
            n_first += first[c];
            n_second += second[c];
            n_both += first[c] && second[c];
        }
        count = n_first * n_second - n_both;
    }

    std::vector<py::object> ids(m);
    for (size_t c = 0; c < m; ++c) {
        ids[c] = py::reinterpret_steal<py::object>(PyLong_FromSize_t(c));
        if (!ids[c]) {
            throw py::error_already_set();
        }
    }
    py::list out(count);
    PyObject *list = out.ptr();
    py::ssize_t at = 0;
    if (unordered) {
        for (size_t a = 0; a < m; ++a) {
            for (size_t b = a + 1; b < m; ++b) {
                if (unordered_hit(a, b)) {
                    set_pair(list, at++, ids, a, b);
                }
            }
        }
    } else {
        for (size_t a = 0; a < m; ++a) {
            if (!first[a]) {
                continue;
            }
            for (size_t b = 0; b < m; ++b) {
                if (second[b] && b != a) {
                    set_pair(list, at++, ids, a, b);
                }
            }
        }
    }
    return out;
}

}  // namespace quorvel
