// Pair hashing: FNV-1a 64 over the text str(a) + "," + str(b) of each row of two columns.
#include "pairhash.hpp"

#include <Python.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>

#include "common.hpp"

namespace quorvel {

namespace {

constexpr std::uint64_t kFnvOffset = 14695981039346656037ULL;
constexpr std::uint64_t kFnvPrime = 1099511628211ULL;

inline std::uint64_t fnv_feed(std::uint64_t h, std::string_view bytes) {
    for (unsigned char c : bytes) {
        h ^= c;
        h *= kFnvPrime;
    }
    return h;
}

// How the elements of one column are read and turned into text.
enum class Kind { Signed, Unsigned, Bool, Float32, Float64, Object };

struct Column {
    const char *data = nullptr;
    py::ssize_t stride = 0;
    py::ssize_t itemsize = 0;
    Kind kind = Kind::Object;

    const char *at(py::ssize_t i) const { return data + i * stride; }
};

bool native_byte_order(const py::dtype &dt) {
    const char bo = dt.byteorder();
    if (bo == '=' || bo == '|') return true;
    const std::uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    const bool little = first == 1;
    return little ? bo == '<' : bo == '>';
}

Column describe(const py::array &arr, const char *what) {
    require_ndim(arr, 1, what);
    Column c;
    c.data = static_cast<const char *>(arr.data());
    c.stride = arr.strides(0);
    c.itemsize = arr.itemsize();
    const py::dtype dt = arr.dtype();
    const char k = dt.kind();
    if (k != 'O' && !native_byte_order(dt)) {
        throw py::value_error(std::string(what) + ": expected an array in native byte order");
    }
    switch (k) {
        case 'i':
            c.kind = Kind::Signed;
            break;
        case 'u':
            c.kind = Kind::Unsigned;
            break;
        case 'b':
            c.kind = Kind::Bool;
            break;
        case 'f':
            if (c.itemsize == 4) {
                c.kind = Kind::Float32;
            } else if (c.itemsize == 8) {
                c.kind = Kind::Float64;
            } else {
                throw py::type_error(std::string(what) + ": float arrays must be float32 or float64");
            }
            break;
        case 'O':
            c.kind = Kind::Object;
            break;
        default:
            throw py::type_error(std::string(what) +
                                 ": expected an integer, boolean, float32/float64 or object array");
    }
    if ((c.kind == Kind::Signed || c.kind == Kind::Unsigned) &&
        !(c.itemsize == 1 || c.itemsize == 2 || c.itemsize == 4 || c.itemsize == 8)) {
        throw py::type_error(std::string(what) + ": unsupported integer width");
    }
    return c;
}

template <typename T>
T load(const char *p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// Text of a numeric element, as Python's str() of the value gives it; `buf` holds at least 48 bytes.
std::string_view numeric_text(const Column &c, py::ssize_t i, char *buf) {
    const char *p = c.at(i);
    switch (c.kind) {
        case Kind::Signed: {
            std::int64_t v = 0;
            switch (c.itemsize) {
                case 1: v = load<std::int8_t>(p); break;
                case 2: v = load<std::int16_t>(p); break;
                case 4: v = load<std::int32_t>(p); break;
                default: v = load<std::int64_t>(p); break;
            }
            const auto r = std::to_chars(buf, buf + 48, v);
            return std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
        }
        case Kind::Unsigned: {
            std::uint64_t v = 0;
            switch (c.itemsize) {
                case 1: v = load<std::uint8_t>(p); break;
                case 2: v = load<std::uint16_t>(p); break;
                case 4: v = load<std::uint32_t>(p); break;
                default: v = load<std::uint64_t>(p); break;
            }
            const auto r = std::to_chars(buf, buf + 48, v);
            return std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
        }
        case Kind::Bool:
            return load<unsigned char>(p) ? std::string_view("True") : std::string_view("False");
        case Kind::Float32:
            return std::string_view(buf, python_float_repr(static_cast<double>(load<float>(p)), buf));
        case Kind::Float64:
            return std::string_view(buf, python_float_repr(load<double>(p), buf));
        case Kind::Object:
            break;
    }
    return std::string_view();
}

// Text of one element of either kind. For an object element the UTF-8 bytes live in `keep`, which
// the caller holds until it has consumed the view. Needs the GIL for object columns.
std::string_view element_text(const Column &c, py::ssize_t i, char *buf, py::object &keep) {
    if (c.kind != Kind::Object) return numeric_text(c, i, buf);
    PyObject *item = load<PyObject *>(c.at(i));
    if (item == nullptr) item = Py_None;  // an uninitialised object slot reads as None, as numpy shows it
    keep = py::reinterpret_steal<py::object>(PyObject_Str(item));
    if (!keep) throw py::error_already_set();
    Py_ssize_t n = 0;
    const char *s = PyUnicode_AsUTF8AndSize(keep.ptr(), &n);
    if (s == nullptr) {
        // Lone surrogates have no strict UTF-8 form; hash their surrogate-escaped bytes instead.
        PyErr_Clear();
        keep = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(keep.ptr(), "utf-8", "surrogatepass"));
        if (!keep) throw py::error_already_set();
        return std::string_view(PyBytes_AS_STRING(keep.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(keep.ptr())));
    }
    return std::string_view(s, static_cast<std::size_t>(n));
}

}  // namespace

std::size_t python_float_repr(double v, char *out) {
    if (std::isnan(v)) {
        std::memcpy(out, "nan", 3);
        return 3;
    }
    if (std::isinf(v)) {
        if (v > 0) {
            std::memcpy(out, "inf", 3);
            return 3;
        }
        std::memcpy(out, "-inf", 4);
        return 4;
    }
    // Shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)dd[d].
    char sci[48];
    const auto r = std::to_chars(sci, sci + sizeof(sci), v, std::chars_format::scientific);
    const char *p = sci;
    const char *end = r.ptr;
    std::size_t n = 0;
    if (*p == '-') {
        out[n++] = '-';
        ++p;
    }
    char digits[24];
    std::size_t nd = 0;
    while (p < end && *p != 'e') {
        if (*p != '.') digits[nd++] = *p;
        ++p;
    }
    int exp10 = 0;
    if (p < end) std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exp10);
    const int decpt = exp10 + 1;  // value = 0.d1d2... * 10^decpt
    if (decpt <= -4 || decpt > 16) {
        out[n++] = digits[0];
        if (nd > 1) {
            out[n++] = '.';
            std::memcpy(out + n, digits + 1, nd - 1);
            n += nd - 1;
        }
        out[n++] = 'e';
        out[n++] = exp10 < 0 ? '-' : '+';
        const int a = exp10 < 0 ? -exp10 : exp10;
        if (a < 10) out[n++] = '0';
        const auto e = std::to_chars(out + n, out + 48, a);
        n = static_cast<std::size_t>(e.ptr - out);
        return n;
    }
    if (decpt <= 0) {
        out[n++] = '0';
        out[n++] = '.';
        for (int k = 0; k < -decpt; ++k) out[n++] = '0';
        std::memcpy(out + n, digits, nd);
        return n + nd;
    }
    const std::size_t whole = static_cast<std::size_t>(decpt);
    if (whole >= nd) {
        std::memcpy(out + n, digits, nd);
        n += nd;
        for (std::size_t k = nd; k < whole; ++k) out[n++] = '0';
        out[n++] = '.';
        out[n++] = '0';
        return n;
    }
    std::memcpy(out + n, digits, whole);
    n += whole;
    out[n++] = '.';
    std::memcpy(out + n, digits + whole, nd - whole);
    return n + nd - whole;
}

py::array_t<std::int64_t> pair_hash(const py::array &x, const py::array &y) {
    const Column cx = describe(x, "pair_hash: x");
    const Column cy = describe(y, "pair_hash: y");
    const py::ssize_t n = x.shape(0);
    if (y.shape(0) != n) {
        throw py::value_error("pair_hash: x and y differ in length (" + std::to_string(n) + " and " +
                              std::to_string(y.shape(0)) + ")");
    }
    py::array_t<std::int64_t> result(n);
    std::int64_t *out = result.mutable_data();
    const std::string_view sep(",");

    auto row_hash = [&](std::string_view a, std::string_view b) {
        std::uint64_t h = fnv_feed(kFnvOffset, a);
        h = fnv_feed(h, sep);
        h = fnv_feed(h, b);
        std::int64_t s;
        std::memcpy(&s, &h, sizeof(s));  // the same 64 bits read as a signed integer
        return s;
    };

    if (cx.kind != Kind::Object && cy.kind != Kind::Object) {
        py::gil_scoped_release release;
        char bx[48];
        char by[48];
        for (py::ssize_t i = 0; i < n; ++i) {
            out[i] = row_hash(numeric_text(cx, i, bx), numeric_text(cy, i, by));
        }
        return result;
    }

    char bx[48];
    char by[48];
    py::object kx;
    py::object ky;
    for (py::ssize_t i = 0; i < n; ++i) {
        const std::string_view a = element_text(cx, i, bx, kx);
        const std::string_view b = element_text(cy, i, by, ky);
        out[i] = row_hash(a, b);
    }
    return result;
}

}  // namespace quorvel
