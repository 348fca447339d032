// Pair hashing: FNV-1a 64 over the text str(a) + "," + str(b) of each row of two columns.
#include "pairhash.hpp"

#include <Python.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <iterator>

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

// How the elements of one column are read: objects, or numbers of one type (read from `numbers`,
// which holds the caller's array or its native copy).
struct Column {
    bool object = true;
    NumType type = NumType::Int64;
    const char *data = nullptr;
    py::ssize_t stride = 0;
    py::array numbers;

    const char *at(py::ssize_t i) const { return data + i * stride; }
};

Column describe(const py::array &arr, const char *what) {
    require_ndim(arr, 1, what);
    Column c;
    if (arr.dtype().kind() == 'O') {
        c.data = static_cast<const char *>(arr.data());
        c.stride = arr.strides(0);
        return c;
    }
    const NumericColumn num = numeric_column(arr, what);
    c.object = false;
    c.type = num.type;
    c.data = num.base;
    c.stride = num.stride;
    c.numbers = num.array;
    return c;
}

// Text of a numeric element, as Python's str() of the value gives it; `buf` holds at least 48 bytes.
std::string_view numeric_text(const Column &c, py::ssize_t i, char *buf) {
    const char *p = c.at(i);
    return visit_numeric(c.type, [&](auto tag) -> std::string_view {
        using T = typename decltype(tag)::type;
        const T v = read_element<T>(p);
        if constexpr (std::is_same_v<T, bool>) {
            return v ? std::string_view("True") : std::string_view("False");
        } else if constexpr (std::is_floating_point_v<T>) {
            return std::string_view(buf, python_float_repr(static_cast<double>(v), buf));
        } else {
            const auto r = std::to_chars(buf, buf + 48, v);
            return std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
        }
    });
}

constexpr std::size_t kLanes = 4;
constexpr std::size_t kRowTextBytes = 104;  // two numeric texts of at most 48 bytes and the comma

// Writes the text "str(x[i]),str(y[i])" of a row of two numeric columns into `buf`; returns its length.
std::size_t numeric_row_text(const Column &cx, const Column &cy, py::ssize_t i, char *buf) {
    const std::string_view a = numeric_text(cx, i, buf);
    if (a.data() != buf) std::memcpy(buf, a.data(), a.size());
    std::size_t n = a.size();
    buf[n++] = ',';
    const std::string_view b = numeric_text(cy, i, buf + n);
    if (b.data() != buf + n) std::memcpy(buf + n, b.data(), b.size());
    return n + b.size();
}

// FNV-1a 64 of kLanes texts at once, their chains interleaved over the bytes they all have.
void fnv_lanes(const char (*text)[kRowTextBytes], const std::size_t *len, std::uint64_t *h) {
    std::size_t common = len[0];
    for (std::size_t l = 0; l < kLanes; ++l) {
        h[l] = kFnvOffset;
        common = std::min(common, len[l]);
    }
    for (std::size_t k = 0; k < common; ++k) {
        for (std::size_t l = 0; l < kLanes; ++l) {
            h[l] = (h[l] ^ static_cast<unsigned char>(text[l][k])) * kFnvPrime;
        }
    }
    for (std::size_t l = 0; l < kLanes; ++l) {
        h[l] = fnv_feed(h[l], std::string_view(text[l] + common, len[l] - common));
    }
}

// Text of one object element as str() gives it, viewed as UTF-8 bytes. `owner` holds the element
// (or the str made of it, or that str's bytes) for as long as the view is used. Sets `ran_code` when
// str() was called, since the element's __str__ may have run Python code.
std::string_view object_text(PyObject *raw, py::object &owner, bool &ran_code) {
    // Hold the element while its __str__ runs: that code may rewrite the column.
    owner = py::reinterpret_borrow<py::object>(raw);
    if (!PyUnicode_CheckExact(raw)) {
        // str() of an exact str is the object itself; any other element goes through str().
        ran_code = true;
        owner = py::reinterpret_steal<py::object>(PyObject_Str(raw));
        if (!owner) throw py::error_already_set();
    }
    PyObject *text = owner.ptr();
    ready_text(text);
    if (PyUnicode_IS_COMPACT_ASCII(text)) {
        // ASCII texts are stored as their own UTF-8 bytes.
        return std::string_view(static_cast<const char *>(PyUnicode_DATA(text)),
                                static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
    }
    Py_ssize_t len = 0;
    const char *s = PyUnicode_AsUTF8AndSize(text, &len);
    if (s == nullptr) {
        // Lone surrogates have no strict UTF-8 form; hash their surrogate-escaped bytes instead.
        PyErr_Clear();
        owner = py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
        if (!owner) throw py::error_already_set();
        s = PyBytes_AS_STRING(owner.ptr());
        len = PyBytes_GET_SIZE(owner.ptr());
    }
    return std::string_view(s, static_cast<std::size_t>(len));
}

// Hash state after "text," for the exact str objects of the first column, by object address. Columns
// of labels repeat a few objects many times, and this skips their bytes. An address names the same
// object only while no Python code runs (nothing can free an element of the column then), so the
// table is emptied whenever a row called str().
class PrefixCache {
  public:
    PrefixCache() { clear(); }
    void clear() { std::fill(std::begin(keys_), std::end(keys_), nullptr); }
    bool find(PyObject *key, std::uint64_t &state) const {
        const std::size_t slot = index(key);
        if (keys_[slot] != key) return false;
        state = states_[slot];
        return true;
    }
    void store(PyObject *key, std::uint64_t state) {
        const std::size_t slot = index(key);
        keys_[slot] = key;
        states_[slot] = state;
    }

  private:
    static constexpr std::size_t kSlots = 1024;
    static std::size_t index(PyObject *key) {
        const auto a = reinterpret_cast<std::uintptr_t>(key);
        return static_cast<std::size_t>((a >> 4) ^ (a >> 14)) & (kSlots - 1);
    }
    PyObject *keys_[kSlots];
    std::uint64_t states_[kSlots] = {};
};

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

    const bool ox = cx.object;
    const bool oy = cy.object;
    if (!ox && !oy) {
        py::gil_scoped_release release;
        // Rows go in groups of kLanes: their texts first, then their hash chains side by side, so the
        // multiplications of one row overlap those of the others instead of waiting on each other.
        char text[kLanes][kRowTextBytes];
        std::size_t len[kLanes];
        py::ssize_t i = 0;
        constexpr auto lanes = static_cast<py::ssize_t>(kLanes);
        for (; i + lanes <= n; i += lanes) {
            for (std::size_t l = 0; l < kLanes; ++l) {
                len[l] = numeric_row_text(cx, cy, i + static_cast<py::ssize_t>(l), text[l]);
            }
            std::uint64_t h[kLanes];
            fnv_lanes(text, len, h);
            std::memcpy(&out[i], h, sizeof(h));  // the same 64 bits read as signed integers
        }
        for (; i < n; ++i) {
            const std::size_t size = numeric_row_text(cx, cy, i, text[0]);
            const std::uint64_t h = fnv_feed(kFnvOffset, std::string_view(text[0], size));
            std::memcpy(&out[i], &h, sizeof(h));
        }
        return result;
    }

    // Object elements need the interpreter for str(): these rows are hashed with the GIL held, each
    // element held only for its own row.
    PrefixCache prefixes;
    char bx[48];
    char by[48];
    py::object own_x;
    py::object own_y;
    for (py::ssize_t i = 0; i < n; ++i) {
        bool ran_code = false;
        std::uint64_t h = 0;
        PyObject *raw_x = nullptr;
        if (ox) {
            raw_x = object_slot(cx.at(i));
            if (!PyUnicode_CheckExact(raw_x) || !prefixes.find(raw_x, h)) {
                h = fnv_feed(fnv_feed(kFnvOffset, object_text(raw_x, own_x, ran_code)), sep);
                if (!ran_code) prefixes.store(raw_x, h);
            }
        } else {
            h = fnv_feed(fnv_feed(kFnvOffset, numeric_text(cx, i, bx)), sep);
        }
        h = fnv_feed(h, oy ? object_text(object_slot(cy.at(i)), own_y, ran_code) : numeric_text(cy, i, by));
        std::memcpy(&out[i], &h, sizeof(h));
        if (ran_code) {
            // Let go of this row's elements first: dropping them may free objects whose addresses
            // the table holds.
            own_x = py::object();
            own_y = py::object();
            prefixes.clear();
        }
    }
    return result;
}

}  // namespace quorvel
