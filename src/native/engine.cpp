// Candidate enumeration for the engine's generic n-ary transform.
//
// The enumeration grows candidate tuples one argument at a time; this step extends every tuple by
// every admissible id of the next argument that the tuple does not already hold. Ids are arbitrary
// Python objects compared as `in` compares them (identity, then ==), so the result equals the list
// comprehension it replaces, element for element. Plain integer ids (the column positions every
// transform passes) are compared as 64-bit values without calling back into the interpreter.
#include "engine.hpp"

#include <Python.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quorvel {

namespace {

// An id as the comparison sees it: its object, and its value when it is an exact int within 64 bits.
struct IdKey {
    PyObject *obj;
    std::int64_t value;
    bool is_int;
};

IdKey make_key(PyObject *obj) {
    IdKey key{obj, 0, false};
    if (PyLong_CheckExact(obj)) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
        if (v == -1 && PyErr_Occurred()) {
            PyErr_Clear();
        } else if (overflow == 0) {
            key.value = static_cast<std::int64_t>(v);
            key.is_int = true;
        }
    }
    return key;
}

// Python's `a == b` for two ids, as `in` asks it; throws on a comparison error.
bool same_id(const IdKey &a, const IdKey &b) {
    if (a.obj == b.obj) {
        return true;
    }
    if (a.is_int && b.is_int) {
        return a.value == b.value;
    }
    const int eq = PyObject_RichCompareBool(a.obj, b.obj, Py_EQ);
    if (eq < 0) {
        throw py::error_already_set();
    }
    return eq == 1;
}

}  // namespace

py::list extend_candidate_tuples(const py::list &tuples, const py::list &ids) {
    // Hold our own references to the inputs' elements: a comparison may run Python code that
    // changes the caller's lists while we walk them.
    std::vector<py::object> id_refs;
    std::vector<IdKey> id_keys;
    const Py_ssize_t n_ids = PyList_GET_SIZE(ids.ptr());
    id_refs.reserve(static_cast<size_t>(n_ids));
    for (Py_ssize_t k = 0; k < n_ids; ++k) {
        id_refs.push_back(py::reinterpret_borrow<py::object>(PyList_GET_ITEM(ids.ptr(), k)));
    }
    id_keys.reserve(id_refs.size());
    for (const py::object &id : id_refs) {
        id_keys.push_back(make_key(id.ptr()));
    }
    std::vector<py::object> tuple_refs;
    const Py_ssize_t n_tuples = PyList_GET_SIZE(tuples.ptr());
    tuple_refs.reserve(static_cast<size_t>(n_tuples));
    for (Py_ssize_t t = 0; t < n_tuples; ++t) {
        PyObject *item = PyList_GET_ITEM(tuples.ptr(), t);
        if (!PyTuple_Check(item)) {
            throw py::type_error("extend_candidate_tuples: candidate " + std::to_string(t) + " is not a tuple");
        }
        tuple_refs.push_back(py::reinterpret_borrow<py::object>(item));
    }

    py::list out;
    std::vector<IdKey> held_keys;
    for (const py::object &tup : tuple_refs) {
        PyObject *tp = tup.ptr();
        const Py_ssize_t len = PyTuple_GET_SIZE(tp);
        held_keys.clear();
        bool atomic = true;  // no element can take part in a reference cycle
        for (Py_ssize_t e = 0; e < len; ++e) {
            PyObject *v = PyTuple_GET_ITEM(tp, e);
            held_keys.push_back(make_key(v));
            atomic = atomic && !PyObject_IS_GC(v);
        }
        for (size_t k = 0; k < id_keys.size(); ++k) {
            const IdKey &id = id_keys[k];
            bool held = false;
            for (const IdKey &h : held_keys) {
                if (same_id(h, id)) {
                    held = true;
                    break;
                }
            }
            if (held) {
                continue;
            }
            PyObject *raw = PyTuple_New(len + 1);
            if (raw == nullptr) {
                throw py::error_already_set();
            }
            py::object extended = py::reinterpret_steal<py::object>(raw);
            for (Py_ssize_t e = 0; e < len; ++e) {
                PyObject *v = PyTuple_GET_ITEM(tp, e);
                Py_INCREF(v);
                PyTuple_SET_ITEM(raw, e, v);
            }
            Py_INCREF(id.obj);
            PyTuple_SET_ITEM(raw, len, id.obj);
            // A tuple of ints cannot be part of a cycle: leave it out of the collector's tracking,
            // as the interpreter itself does for such tuples.
            if (atomic && !PyObject_IS_GC(id.obj)) {
                PyObject_GC_UnTrack(raw);
            }
            if (PyList_Append(out.ptr(), raw) != 0) {
                throw py::error_already_set();
            }
        }
    }
    return out;
}

// Column-major copy of selected columns: rows are read in blocks that stay in cache while each
// selected column of the block is written out contiguously.
py::array column_major_copy(const py::array &x, const std::vector<py::ssize_t> &ids) {
    if (x.ndim() != 2) {
        throw py::value_error("column_major_copy: expected a 2-D array, got " + std::to_string(x.ndim()) + "-D");
    }
    const py::dtype dt = x.dtype();
    // Elements are copied byte for byte: only fixed-size numbers (no objects, texts, handles of
    // variable-width strings, dates or records) stand for themselves.
    const char kind = dt.kind();
    if (std::strchr("biufc", kind) == nullptr || kind == '\0' || dt.has_fields()) {
        throw py::type_error("column_major_copy: expected a plain numeric array, got " + std::string(py::str(dt)));
    }
    const py::ssize_t n = x.shape(0);
    const py::ssize_t m = x.shape(1);
    for (const auto c : ids) {
        if (c < 0 || c >= m) {
            throw py::index_error("column_major_copy: column id " + std::to_string(c) + " out of range for " +
                                  std::to_string(m) + " columns");
        }
    }
    const auto k = static_cast<py::ssize_t>(ids.size());
    const auto item = static_cast<std::int64_t>(dt.itemsize());
    std::vector<py::ssize_t> f_strides{static_cast<py::ssize_t>(item), static_cast<py::ssize_t>(item * n)};
    py::array out(dt, std::vector<py::ssize_t>{n, k}, f_strides);
    const char *src = static_cast<const char *>(x.data());
    char *dst = static_cast<char *>(out.mutable_data());
    const std::int64_t rs = x.strides(0);
    const std::int64_t cs = x.strides(1);
    {
        py::gil_scoped_release release;
        constexpr std::int64_t block = 512;
        for (std::int64_t r0 = 0; r0 < n; r0 += block) {
            const std::int64_t r1 = (n - r0 < block) ? n : r0 + block;
            for (py::ssize_t j = 0; j < k; ++j) {
                const char *s = src + ids[static_cast<size_t>(j)] * cs + r0 * rs;
                char *d = dst + (static_cast<std::int64_t>(j) * n + r0) * item;
                for (std::int64_t r = r0; r < r1; ++r, s += rs, d += item) {
                    std::memcpy(d, s, static_cast<size_t>(item));
                }
            }
        }
    }
    return out;
}

}  // namespace quorvel
