// The keys a numeric column is compared with, one rule for every kernel that compares a typed
// column with listed values (the membership masks, the one-pass count of typed columns).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "common.hpp"

namespace quorvel {

namespace py = pybind11;

// The key type of a column of element type T: double for floats, uint64 for unsigned integers,
// int64 for signed integers and bools. Every element reads exactly into it.
template <typename T>
using KeyOf = std::conditional_t<std::is_floating_point_v<T>, double,
                                 std::conditional_t<std::is_unsigned_v<T> && !std::is_same_v<T, bool>, std::uint64_t,
                                                    std::int64_t>>;

// The elements of the key array `keys`, which must be of exactly the key type K (either byte order):
// a cast would let 1.5 match 1, or -1 match 2**64 - 1. Another dtype is refused with the one
// refusal text, naming the key type.
template <typename K>
std::vector<K> exact_keys(const py::array &keys, const char *what) {
    const py::dtype wanted = py::dtype::of<K>();
    const py::dtype dt = keys.dtype();
    if (dt.kind() != wanted.kind() || dt.itemsize() != wanted.itemsize()) {
        dtype_refusal(what, std::string(std::is_same_v<K, std::int64_t> ? "an " : "a ") + std::string(py::str(wanted)) +
                                " key",
                      dt);
    }
    const auto arr = py::array_t<K, py::array::c_style | py::array::forcecast>::ensure(keys);
    if (!arr) throw py::type_error(std::string(what) + ": expected a numeric key array");
    return std::vector<K>(arr.data(), arr.data() + arr.size());
}

// Ascending keys with no NaN (repeats allowed): a linear scan for the usual handful, binary
// search beyond. A NaN looked up is found nowhere.
template <typename K>
struct SortedKeys {
    std::vector<K> keys;

    // Position of `v` among the keys, or -1.
    std::ptrdiff_t find(K v) const {
        const K *at = look_up(v);
        return at != nullptr ? at - keys.data() : -1;
    }

    bool contains(K v) const { return look_up(v) != nullptr; }

  private:
    const K *look_up(K v) const {
        if (keys.size() <= 8) {
            for (const K &k : keys) {
                if (k == v) return &k;
            }
            return nullptr;
        }
        const auto it = std::lower_bound(keys.begin(), keys.end(), v);
        return it != keys.end() && *it == v ? &*it : nullptr;
    }
};

}  // namespace quorvel
