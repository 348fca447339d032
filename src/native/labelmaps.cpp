// Label maps over object columns. The elements are Python objects, so every comparison goes through
// the interpreter's dict (hash, then identity or __eq__), with the GIL held throughout.
#include "labelmaps.hpp"

#include <Python.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "common.hpp"

namespace quorvel {


py::object label_map(const py::array &values, py::ssize_t max_labels) {
    require_ndim(values, 1, "label_map");
    require_object_dtype(values, "label_map");
    const char *base = static_cast<const char *>(values.data());
    const py::ssize_t stride = values.strides(0);
    const py::ssize_t n = values.shape(0);

    py::dict out;
    long long next = 0;
    // The code the next new value will get; PyDict_SetDefault hands it back only when it stored it.
    py::object code = py::reinterpret_steal<py::object>(PyLong_FromLongLong(next));
    if (!code) throw py::error_already_set();
    for (py::ssize_t i = 0; i < n; ++i) {
        // Own the element while the dict compares it: a key's __eq__ may drop the array's reference.
        const py::object item = py::reinterpret_borrow<py::object>(object_slot(base, stride, i));
        PyObject *held = PyDict_SetDefault(out.ptr(), item.ptr(), code.ptr());
        if (held == nullptr) throw py::error_already_set();
        if (held == code.ptr()) {
            if (max_labels >= 0 && next >= max_labels) return py::none();
            ++next;
            code = py::reinterpret_steal<py::object>(PyLong_FromLongLong(next));
            if (!code) throw py::error_already_set();
        }
    }
    return std::move(out);
}

py::object label_codes(const py::array &values, const py::dict &label_map) {
    require_ndim(values, 1, "label_codes");
    require_object_dtype(values, "label_codes");
    const char *base = static_cast<const char *>(values.data());
    const py::ssize_t stride = values.strides(0);
    const py::ssize_t n = values.shape(0);

    // Keep the map alive and unchanged in identity while keys' __eq__/__hash__ may run Python code.
    py::dict map = label_map;
    py::array_t<std::int64_t> out(n);
    std::int64_t *dst = out.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i) {
        const py::object item = py::reinterpret_borrow<py::object>(object_slot(base, stride, i));
        PyObject *found = PyDict_GetItemWithError(map.ptr(), item.ptr());
        if (found == nullptr) {
            if (PyErr_Occurred()) throw py::error_already_set();
            dst[i] = -1;
            continue;
        }
        if (!PyLong_CheckExact(found)) return py::none();
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(found, &overflow);
        if (overflow != 0) return py::none();
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        dst[i] = static_cast<std::int64_t>(v);
    }
    return std::move(out);
}

}  // namespace quorvel
