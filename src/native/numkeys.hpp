// The keys numbers are compared by, one rule for every kernel: the keys a numeric column is
// compared with (the membership masks, the one-pass count of typed columns), and the key of the
// value of one number object (the counting of object columns, the keyed values of firstseen.hpp).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common.hpp"
#include "keyedhash.hpp"

namespace quorvel {

namespace py = pybind11;

// 2**63 as a double and 2**53 as an int: the edges of the int64 range and of the integers every
// double holds exactly.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr std::int64_t kTwo53 = std::int64_t(1) << 53;

// The slot hash of a number's key of class `cls` (a small enum), folded with its class before the
// mix: at most one key per class shares a slot this way, and a probe compares the class anyway.
inline std::uint64_t class_key_hash(std::uint64_t cls, std::uint64_t key) {
    return keyed_hash(key + 0x9e3779b97f4a7c15ULL * (cls + 1));
}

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

// The key of the value of a number object, equal exactly when the values are, whatever the types
// (1, 1.0 and True; 2**70 and 2.0**70), as for the interpreter's `==`:
//  - Small: an integral value within 64 bits (ints, bools, integral floats), as that integer;
//  - Real:  a float that is not integral (or infinite), as its bits;
//  - Big:   an integral value past 64 bits, by the bytes of its value hashed with the tables'
//           secret; two Big keys that agree are settled by comparing the values.
// The three classes hold disjoint values, so values of different classes never meet.
enum class KeyClass : std::uint8_t { Small, Real, Big };

struct NumberKey {
    KeyClass cls = KeyClass::Small;
    std::uint64_t key = 0;
    bool negative_zero = false;  // the float -0.0 (its key is that of 0)
    bool wide_integer = false;   // an integer (not a float) past 2**53 in magnitude
};

// A key of the value of the int `v` (an int or an int subclass): its bytes (two's complement,
// little-endian, as few as hold it) hashed with the tables' secret. Equal values have equal bytes;
// unlike the interpreter's hash (the value modulo 2**61 - 1), values that differ share keys only by
// chance, which nobody outside the process can arrange.
inline std::uint64_t int_value_key(PyObject *v) {
    unsigned char room[64];  // ints up to 511 bits, most of those met, need no memory of their own
    std::vector<unsigned char> more;
#if PY_VERSION_HEX >= 0x030D0000
    const Py_ssize_t size = PyLong_AsNativeBytes(v, nullptr, 0, Py_ASNATIVEBYTES_LITTLE_ENDIAN);
    if (size < 0) throw py::error_already_set();
    unsigned char *bytes = room;
    if (static_cast<std::size_t>(size) > sizeof room) {
        more.resize(static_cast<std::size_t>(size));
        bytes = more.data();
    }
    if (PyLong_AsNativeBytes(v, bytes, size, Py_ASNATIVEBYTES_LITTLE_ENDIAN) < 0) throw py::error_already_set();
#else
    const std::size_t bits = _PyLong_NumBits(v);
    if (bits == static_cast<std::size_t>(-1) && PyErr_Occurred()) throw py::error_already_set();
    const std::size_t size = bits / 8 + 1;  // room for the sign bit
    unsigned char *bytes = room;
    if (size > sizeof room) {
        more.resize(size);
        bytes = more.data();
    }
    if (_PyLong_AsByteArray(reinterpret_cast<PyLongObject *>(v), bytes, size, 1, 1) < 0) throw py::error_already_set();
#endif
    return keyed_bytes_hash(bytes, static_cast<std::size_t>(size));
}

// The key of the float `d` (not NaN). Integral floats past 64 bits make an int to read their bytes,
// handed to `as_int` when asked.
inline void float_number_key(double d, NumberKey &k, py::object *as_int = nullptr) {
    // Every float of 2**52 or more is integral; a smaller one is when its integer part equals it.
    const double magnitude = std::fabs(d);
    const bool integral = magnitude < 4503599627370496.0 ? static_cast<double>(static_cast<std::int64_t>(d)) == d
                                                         : magnitude <= DBL_MAX;
    k.negative_zero = false;
    k.wide_integer = false;
    if (!integral) {
        k.cls = KeyClass::Real;
        std::memcpy(&k.key, &d, sizeof d);
        return;
    }
    if (d >= -kTwo63 && d < kTwo63) {
        k.cls = KeyClass::Small;
        k.key = static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
        k.negative_zero = d == 0.0 && std::signbit(d);
        return;
    }
    k.cls = KeyClass::Big;
    py::object made = py::reinterpret_steal<py::object>(PyLong_FromDouble(d));
    if (!made) throw py::error_already_set();
    k.key = int_value_key(made.ptr());
    if (as_int != nullptr) *as_int = std::move(made);
}

// The value of an int object that fits one digit of the interpreter's representation (most ints
// in tables), read in place; false for other ints.
inline bool one_digit_int(PyObject *o, long long &v) {
#if PY_VERSION_HEX >= 0x030C0000
    auto *l = reinterpret_cast<PyLongObject *>(o);
    if (!PyUnstable_Long_IsCompact(l)) return false;
    v = static_cast<long long>(PyUnstable_Long_CompactValue(l));
    return true;
#else
    const Py_ssize_t size = Py_SIZE(o);
    if (size < -1 || size > 1) return false;
    v = static_cast<long long>(size) * static_cast<long long>(reinterpret_cast<PyLongObject *>(o)->ob_digit[0]);
    return true;
#endif
}

// The key of an int object (an int, or an int subclass read as the int it is).
inline void int_number_key(PyObject *value, NumberKey &k) {
    k.negative_zero = false;
    long long small = 0;
    if (one_digit_int(value, small)) {
        k.cls = KeyClass::Small;
        k.key = static_cast<std::uint64_t>(small);
        k.wide_integer = false;  // one digit is at most 30 bits
        return;
    }
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0) {
        k.cls = KeyClass::Big;
        k.key = int_value_key(value);
        k.wide_integer = true;
        return;
    }
    k.cls = KeyClass::Small;
    k.key = static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    k.wide_integer = v > kTwo53 || v < -kTwo53;
}

}  // namespace quorvel
