// Pair hashing: FNV-1a 64 over the text str(a) + "," + str(b) of each row of two columns.
#include "pairhash.hpp"

#include <Python.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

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

Column describe(const py::array &arr, const char *what) {
    require_ndim(arr, 1, what);
    Column c;
    c.data = static_cast<const char *>(arr.data());
    c.stride = arr.strides(0);
    c.itemsize = arr.itemsize();
    const py::dtype dt = arr.dtype();
    const char k = dt.kind();
    if (k != 'O' && !quorvel::native_byte_order(dt)) {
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

// Texts of all elements of an object column, as str() gives them. The views point into the str (or
// bytes) objects appended to `keep`, which the caller holds, with the GIL, until it is done with them.
void collect_texts(const Column &c, py::ssize_t n, std::vector<std::string_view> &texts,
                   std::vector<py::object> &keep) {
    texts.reserve(static_cast<std::size_t>(n));
    for (py::ssize_t i = 0; i < n; ++i) {
        PyObject *raw = load<PyObject *>(c.at(i));
        if (raw == nullptr) raw = Py_None;  // an unset object slot reads as None, as numpy shows it
        // Hold the element while its __str__ runs: that code may rewrite the column.
        const py::object item = py::reinterpret_borrow<py::object>(raw);
        // str() of an exact str is the object itself; skip the call (and its signal check) for it.
        auto text = PyUnicode_CheckExact(raw) ? item : py::reinterpret_steal<py::object>(PyObject_Str(raw));
        if (!text) throw py::error_already_set();
        Py_ssize_t len = 0;
        const char *s = nullptr;
        if (PyUnicode_IS_COMPACT_ASCII(text.ptr())) {
            // ASCII texts are stored as their own UTF-8 bytes.
            s = static_cast<const char *>(PyUnicode_DATA(text.ptr()));
            len = PyUnicode_GET_LENGTH(text.ptr());
        } else {
            s = PyUnicode_AsUTF8AndSize(text.ptr(), &len);
        }
        if (s == nullptr) {
            // Lone surrogates have no strict UTF-8 form; hash their surrogate-escaped bytes instead.
            PyErr_Clear();
            text = py::reinterpret_steal<py::object>(
                PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
            if (!text) throw py::error_already_set();
            s = PyBytes_AS_STRING(text.ptr());
            len = PyBytes_GET_SIZE(text.ptr());
        }
        texts.emplace_back(s, static_cast<std::size_t>(len));
        keep.push_back(std::move(text));
    }
}

// Runs work(begin, end) over [0, n). The core starts no threads of its own: callers that want
// parallel hashing split their columns across processes, as the engine's process pools do.
template <typename F>
void run_blocks(py::ssize_t n, const F &work) {
    work(py::ssize_t(0), n);
}

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                             1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};

// Quick form for the common case of a value written with few decimals, in the range Python prints
// without an exponent: finds the fewest decimals k with round(|v| * 10^k) / 10^k == |v| exactly.
// The division is correctly rounded and both operands are exact (m < 2^50, k <= 17), so a match
// means the decimal m * 10^-k reads back as v; with m that small no other decimal of k places does,
// so these are the shortest digits. Returns 0 when the value needs the general path.
std::size_t short_decimal_repr(double v, char *out) {
    const double a = std::fabs(v);
    if (!(a >= 1e-4 && a < 1e15)) return 0;
    constexpr double kLimit = 1125899906842624.0;  // 2^50
    for (int k = 0; k < 18; ++k) {
        const double scaled = a * kPow10[k];
        if (scaled >= kLimit) return 0;
        const double m = std::nearbyint(scaled);
        if (m / kPow10[k] != a) continue;
        char digits[24];
        const auto r = std::to_chars(digits, digits + sizeof(digits), static_cast<std::uint64_t>(m));
        const std::size_t nd = static_cast<std::size_t>(r.ptr - digits);
        const std::size_t frac = static_cast<std::size_t>(k);
        std::size_t n = 0;
        if (std::signbit(v)) out[n++] = '-';
        if (nd > frac) {
            std::memcpy(out + n, digits, nd - frac);
            n += nd - frac;
            out[n++] = '.';
            if (frac == 0) {
                out[n++] = '0';
            } else {
                std::memcpy(out + n, digits + nd - frac, frac);
                n += frac;
            }
        } else {
            out[n++] = '0';
            out[n++] = '.';
            for (std::size_t z = nd; z < frac; ++z) out[n++] = '0';
            std::memcpy(out + n, digits, nd);
            n += nd;
        }
        return n;
    }
    return 0;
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
    if (const std::size_t n = short_decimal_repr(v, out)) return n;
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

    auto row_hash = [sep](std::string_view a, std::string_view b) {
        std::uint64_t h = fnv_feed(kFnvOffset, a);
        h = fnv_feed(h, sep);
        h = fnv_feed(h, b);
        std::int64_t s;
        std::memcpy(&s, &h, sizeof(s));  // the same 64 bits read as a signed integer
        return s;
    };

    // Object elements need the interpreter for str(); take all their texts first, then hash every
    // row without the GIL.
    std::vector<std::string_view> tx;
    std::vector<std::string_view> ty;
    std::vector<py::object> keep;  // owners of the object texts, released with the GIL held
    const bool ox = cx.kind == Kind::Object;
    const bool oy = cy.kind == Kind::Object;
    keep.reserve(static_cast<std::size_t>(n) * ((ox ? 1 : 0) + (oy ? 1 : 0)));
    if (ox) collect_texts(cx, n, tx, keep);
    if (oy) collect_texts(cy, n, ty, keep);

    {
        py::gil_scoped_release release;
        run_blocks(n, [&](py::ssize_t begin, py::ssize_t end) {
            char bx[48];
            char by[48];
            for (py::ssize_t i = begin; i < end; ++i) {
                const auto k = static_cast<std::size_t>(i);
                out[i] = row_hash(ox ? tx[k] : numeric_text(cx, i, bx), oy ? ty[k] : numeric_text(cy, i, by));
            }
        });
    }
    return result;
}

}  // namespace quorvel
