// Ordinal lookup encoding: table lookups and membership tests over one column.
#include "lookupenc.hpp"

#include <Python.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "common.hpp"
#include "gilgate.hpp"

namespace quorvel {

namespace {

// The object stored at position i of a 1-D object array, as a new reference, so that Python code
// run by hashing or comparison cannot free it while it is in use.
inline py::object object_at(const char *base, py::ssize_t stride, py::ssize_t i) {
    return py::reinterpret_borrow<py::object>(object_slot(base, stride, i));
}

// KeyError for a missing key, built the way dict does (a tuple key stays one argument).
[[noreturn]] void raise_key_error(const py::object &key) {
    py::tuple args = py::make_tuple(key);
    PyErr_SetObject(PyExc_KeyError, args.ptr());
    throw py::error_already_set();
}

// Leftmost position in keys[0, k) at which v could be inserted keeping the keys sorted (a binary search
// without data-dependent branches); NaN goes past the end, as numpy sorts it last.
template <typename T>
inline std::size_t lower_position(const T *keys, std::size_t k, T v) {
    if constexpr (std::is_floating_point_v<T>) {
        if (v != v) return k;
    }
    if (k == 0) return 0;
    const T *base = keys;
    std::size_t n = k;
    while (n > 1) {
        const std::size_t half = n / 2;
        base = (base[half] < v) ? base + half : base;
        n -= half;
    }
    return static_cast<std::size_t>(base - keys) + ((*base < v) ? 1 : 0);
}

// Bools are searched as the bytes 0 and 1.
template <typename T>
using SearchKey = std::conditional_t<std::is_same_v<T, bool>, std::uint8_t, T>;

// The keys of a 1-D array as a vector, or false when they are not strictly ascending (or hold NaN).
template <typename T>
bool ascending_keys(const NumericColumn &known, std::vector<SearchKey<T>> &keys) {
    keys.resize(static_cast<std::size_t>(known.size));
    for (py::ssize_t j = 0; j < known.size; ++j) {
        keys[static_cast<std::size_t>(j)] = read_element<T>(known.base + j * known.stride);
    }
    for (std::size_t j = 1; j < keys.size(); ++j) {
        if (!(keys[j - 1] < keys[j])) return false;
    }
    if constexpr (std::is_floating_point_v<T>) {
        if (keys.size() == 1 && keys[0] != keys[0]) return false;
    }
    return true;
}

enum class SearchOut { membership, positions };

template <typename T>
py::object sorted_search(const NumericColumn &values, const NumericColumn &known, SearchOut what) {
    using K = SearchKey<T>;
    std::vector<K> keys;
    if (!ascending_keys<T>(known, keys)) return py::none();
    const K *kp = keys.data();
    const std::size_t k = keys.size();
    const py::ssize_t n = values.size;
    const char *base = values.base;
    const py::ssize_t stride = values.stride;

    if (what == SearchOut::positions) {
        py::array_t<std::int64_t> pos(n);
        std::int64_t *out = pos.mutable_data();
        ReleaseGilIf release(release_pays(n, GilSite::SortedLookup));
        for (py::ssize_t i = 0; i < n; ++i) {
            const K v = read_element<T>(base + i * stride);
            out[i] = static_cast<std::int64_t>(lower_position(kp, k, v));
        }
        return std::move(pos);
    }

    py::array_t<bool> mask(n);
    bool *out = mask.mutable_data();
    py::ssize_t unknown = 0;
    {
        ReleaseGilIf release(release_pays(n, GilSite::SortedLookup));
        for (py::ssize_t i = 0; i < n; ++i) {
            const K v = read_element<T>(base + i * stride);
            const std::size_t p = lower_position(kp, k, v);
            const bool hit = p < k && kp[p] == v;
            out[i] = hit;
            unknown += hit ? 0 : 1;
        }
    }
    return py::make_tuple(mask, unknown);
}

// Dispatch on the common numeric type of `values` and `known`; None when they differ or are not numeric.
py::object dispatch_search(const py::array &values, const py::array &known, SearchOut what, const char *name) {
    require_ndim(values, 1, name);
    require_ndim(known, 1, name);
    const py::dtype dv = values.dtype();
    const py::dtype dk = known.dtype();
    if (dv.kind() != dk.kind() || dv.itemsize() != dk.itemsize()) return py::none();
    const std::optional<NumericColumn> v = try_numeric_column(values);
    const std::optional<NumericColumn> k = try_numeric_column(known);
    if (!v || !k) return py::none();
    return visit_numeric(v->type, [&](auto tag) {
        return sorted_search<typename decltype(tag)::type>(*v, *k, what);
    });
}

}  // namespace

py::array table_lookup(const py::array &values, const py::object &table) {
    require_ndim(values, 1, "table_lookup");
    require_object_dtype(values, "table_lookup");
    const py::ssize_t n = values.shape(0);
    const char *base = static_cast<const char *>(values.data());
    const py::ssize_t stride = values.strides(0);
    PyObject *tab = table.ptr();
    const bool exact_dict = PyDict_CheckExact(tab);

    py::array_t<std::int64_t> codes(n);
    std::int64_t *out = codes.mutable_data();
    py::list results;  // filled only once a result is not a Python int within 64 bits
    bool all_int = true;

    for (py::ssize_t i = 0; i < n; ++i) {
        const py::object key = object_at(base, stride, i);
        py::object got;
        if (exact_dict) {
            PyObject *found = PyDict_GetItemWithError(tab, key.ptr());
            if (found == nullptr) {
                if (PyErr_Occurred()) throw py::error_already_set();
                raise_key_error(key);
            }
            got = py::reinterpret_borrow<py::object>(found);
        } else {
            PyObject *found = PyObject_GetItem(tab, key.ptr());
            if (found == nullptr) throw py::error_already_set();
            got = py::reinterpret_steal<py::object>(found);
        }
        if (all_int) {
            if (PyLong_CheckExact(got.ptr())) {
                int overflow = 0;
                const long long c = PyLong_AsLongLongAndOverflow(got.ptr(), &overflow);
                if (c == -1 && PyErr_Occurred()) throw py::error_already_set();
                if (overflow == 0) {
                    out[i] = static_cast<std::int64_t>(c);
                    continue;
                }
            }
            all_int = false;
            for (py::ssize_t j = 0; j < i; ++j) results.append(py::int_(out[j]));
        }
        results.append(got);
    }
    if (all_int) return std::move(codes);
    return py::array(py::module_::import("numpy").attr("array")(results));
}

py::tuple set_unknowns(const py::array &values, const py::object &known, bool want_mask) {
    require_ndim(values, 1, "set_unknowns");
    require_object_dtype(values, "set_unknowns");
    if (!PyAnySet_Check(known.ptr())) {
        throw py::type_error("set_unknowns: expected a set or frozenset of known values");
    }
    const py::ssize_t n = values.shape(0);
    const char *base = static_cast<const char *>(values.data());
    const py::ssize_t stride = values.strides(0);

    py::set seen;
    py::array_t<bool> mask(want_mask ? n : 0);
    bool *out = want_mask ? mask.mutable_data() : nullptr;
    for (py::ssize_t i = 0; i < n; ++i) {
        const py::object v = object_at(base, stride, i);
        // Hash first: an unhashable element fails as it would when put into a set.
        if (PyObject_Hash(v.ptr()) == -1 && PyErr_Occurred()) throw py::error_already_set();
        const int hit = PySet_Contains(known.ptr(), v.ptr());
        if (hit < 0) throw py::error_already_set();
        if (out != nullptr) out[i] = hit == 1;
        if (hit == 0 && PySet_Add(seen.ptr(), v.ptr()) < 0) throw py::error_already_set();
    }
    py::list diff = py::reinterpret_steal<py::list>(PySequence_List(seen.ptr()));
    if (!diff) throw py::error_already_set();
    if (want_mask) return py::make_tuple(diff, mask);
    return py::make_tuple(diff, py::none());
}

py::object sorted_membership(const py::array &values, const py::array &sorted_known) {
    return dispatch_search(values, sorted_known, SearchOut::membership, "sorted_membership");
}

py::object sorted_positions(const py::array &values, const py::array &sorted_known) {
    return dispatch_search(values, sorted_known, SearchOut::positions, "sorted_positions");
}

}  // namespace quorvel
