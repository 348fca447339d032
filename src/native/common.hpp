// Shared helpers for the kernels: argument checks at the Python boundary.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quorvel {

namespace py = pybind11;

// Raise ValueError unless `arr` has exactly `ndim` dimensions.
inline void require_ndim(const py::array &arr, py::ssize_t ndim, const char *what) {
    if (arr.ndim() != ndim) {
        throw py::value_error(std::string(what) + ": expected a " + std::to_string(ndim) +
                              "-D array, got " + std::to_string(arr.ndim()) + "-D");
    }
}

// Raise TypeError unless `arr` holds Python objects (dtype object).
inline void require_object_dtype(const py::array &arr, const char *what) {
    if (arr.dtype().kind() != 'O') {
        throw py::type_error(std::string(what) + ": expected an object array");
    }
}

// True when the dtype's byte order is the machine's own (or irrelevant, for one-byte types).
inline bool native_byte_order(const py::dtype &dt) {
    const char bo = dt.byteorder();
    if (bo == '=' || bo == '|') return true;
    return PY_LITTLE_ENDIAN ? bo == '<' : bo == '>';
}

// ---------------------------------------------------------------------------------------------
// Numeric columns: one decoding for every kernel that reads numbers.
//
// A column of bools, integers of 1 to 8 bytes or float32/float64 is read in place. A column of the
// other byte order, or of float16, is read from a native copy (float32 holds every float16 value
// exactly). Any other dtype is refused with the one text of `numeric_refusal`.
// ---------------------------------------------------------------------------------------------

enum class NumType : std::uint8_t { Bool, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64, Float32, Float64 };

// The element type of a native numeric dtype of width `itemsize`; nullopt for anything else.
inline std::optional<NumType> num_type(char kind, py::ssize_t itemsize) {
    if (kind == 'b') return itemsize == 1 ? std::optional<NumType>(NumType::Bool) : std::nullopt;
    const int width = itemsize == 1 ? 0 : itemsize == 2 ? 1 : itemsize == 4 ? 2 : itemsize == 8 ? 3 : -1;
    if (width < 0) return std::nullopt;
    constexpr NumType ints[] = {NumType::Int8, NumType::Int16, NumType::Int32, NumType::Int64};
    constexpr NumType uints[] = {NumType::UInt8, NumType::UInt16, NumType::UInt32, NumType::UInt64};
    if (kind == 'i') return ints[width];
    if (kind == 'u') return uints[width];
    if (kind == 'f' && width >= 2) return width == 2 ? NumType::Float32 : NumType::Float64;
    return std::nullopt;
}

// True when numeric_column takes `dt` (possibly through a native copy).
inline bool is_numeric_dtype(const py::dtype &dt) {
    return !dt.has_fields() && (num_type(dt.kind(), dt.itemsize()) || (dt.kind() == 'f' && dt.itemsize() == 2));
}

// The one refusal text of a dtype a kernel does not take: "<what>: expected <expected> array, got <dtype>".
[[noreturn]] inline void dtype_refusal(const char *what, const std::string &expected, const py::dtype &dt) {
    throw py::type_error(std::string(what) + ": expected " + expected + " array, got " + std::string(py::str(dt)));
}

[[noreturn]] inline void numeric_refusal(const char *what, const py::dtype &dt) {
    dtype_refusal(what, "a bool, integer or float (16, 32 or 64 bits)", dt);
}

// A 1-D numeric column as the kernels read it; `array` is the caller's array or its native copy,
// which this object keeps alive.
struct NumericColumn {
    py::array array;
    NumType type;
    const char *base;
    py::ssize_t stride;
    py::ssize_t size;
};

// The numeric reading of the 1-D `arr`, or nullopt when its dtype is not numeric.
inline std::optional<NumericColumn> try_numeric_column(const py::array &arr) {
    py::dtype dt = arr.dtype();
    if (!is_numeric_dtype(dt)) return std::nullopt;
    py::array a = arr;
    if (dt.kind() == 'f' && dt.itemsize() == 2) {
        a = arr.attr("astype")("float32");
    } else if (!native_byte_order(dt)) {
        a = arr.attr("astype")(dt.attr("newbyteorder")("="));
    }
    dt = a.dtype();
    return NumericColumn{a, *num_type(dt.kind(), dt.itemsize()), static_cast<const char *>(a.data()),
                         a.ndim() > 0 ? a.strides(0) : 0, a.ndim() > 0 ? a.shape(0) : 1};
}

// The same, refusing a dtype that is not numeric.
inline NumericColumn numeric_column(const py::array &arr, const char *what) {
    std::optional<NumericColumn> col = try_numeric_column(arr);
    if (!col) numeric_refusal(what, arr.dtype());
    return *col;
}

// Element p of a numeric column as T; a bool reads any non-zero byte as True, as numpy does.
template <class T>
inline T read_element(const char *p) {
    if constexpr (std::is_same_v<T, bool>) {
        return *reinterpret_cast<const unsigned char *>(p) != 0;
    } else {
        T v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
}

template <class T>
struct TypeTag {
    using type = T;
};

// Calls f(TypeTag<T>{}) with the C++ type of `t`.
template <class F>
decltype(auto) visit_numeric(NumType t, F &&f) {
    switch (t) {
        case NumType::Bool: return f(TypeTag<bool>{});
        case NumType::Int8: return f(TypeTag<std::int8_t>{});
        case NumType::Int16: return f(TypeTag<std::int16_t>{});
        case NumType::Int32: return f(TypeTag<std::int32_t>{});
        case NumType::Int64: return f(TypeTag<std::int64_t>{});
        case NumType::UInt8: return f(TypeTag<std::uint8_t>{});
        case NumType::UInt16: return f(TypeTag<std::uint16_t>{});
        case NumType::UInt32: return f(TypeTag<std::uint32_t>{});
        case NumType::UInt64: return f(TypeTag<std::uint64_t>{});
        case NumType::Float32: return f(TypeTag<float>{});
        case NumType::Float64: break;
    }
    return f(TypeTag<double>{});
}

// The object in slot i of a 1-D object array of any stride, borrowed from the array. The slot is
// copied out with memcpy (a field of a packed structured array is not aligned), and an unset (NULL)
// slot reads as None, the way numpy hands it out.
inline PyObject *object_slot(const char *slot) {
    PyObject *o = nullptr;
    std::memcpy(&o, slot, sizeof o);
    return o != nullptr ? o : Py_None;
}

inline PyObject *object_slot(const char *base, py::ssize_t stride, py::ssize_t i) {
    return object_slot(base + i * stride);
}

// Asks for large pages under the whole 2 MiB pages inside [p, p + bytes): a large hash table probed
// at random is spared most of its address-translation misses. Only advice; nothing where the
// system has no such pages.
inline void advise_huge_pages(const void *p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t huge = std::uintptr_t(1) << 21;
    const auto from = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(huge - 1);
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

// A 64-bit value with its bits spread over the whole word (the splitmix64 finalizer), for hashing.
inline std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

#if PY_VERSION_HEX < 0x030C0000
namespace detail {
// The readying itself (see ready_text): rare, so kept out of the loops that test the flag.
[[gnu::noinline, gnu::cold]] inline void ready_text_now(PyObject *s) {
    if (PyUnicode_READY(s) < 0) throw py::error_already_set();
}
}  // namespace detail
#endif

// Makes the str `s` ready to have its kind, length and data read, raising the interpreter's error
// when that fails. Before 3.12 a str made through the old wide-character interface has none of them
// (kind 0, no data, length 0) until it is readied. Once ready it is a flag test, so a loop may call
// it on texts it readied earlier with the GIL released; the first call on a text allocates and
// needs the GIL.
inline void ready_text(PyObject *s) {
#if PY_VERSION_HEX < 0x030C0000
    if (!PyUnicode_IS_READY(s)) detail::ready_text_now(s);
#else
    (void)s;
#endif
}

// Whether the str `s` is ready already: the flag test alone, readying nothing (for a loop that
// leaves a text not yet ready to the interpreter rather than ready it in place).
inline bool text_is_ready(PyObject *s) {
#if PY_VERSION_HEX < 0x030C0000
    return PyUnicode_IS_READY(s) != 0;
#else
    (void)s;
    return true;
#endif
}

}  // namespace quorvel
