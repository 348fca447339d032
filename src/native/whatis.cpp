// The tagging scan of the column type inference. Texts are judged with the interpreter's own
// int(), float(), len() and str.isalnum(); numbers by their Python types.
#include "whatis.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "common.hpp"

namespace quorvel {

namespace {

// Runs a conversion; true when it succeeds, false on ValueError, other errors propagate.
bool converts(PyObject *result) {
    if (result != nullptr) {
        Py_DECREF(result);
        return true;
    }
    if (PyErr_ExceptionMatches(PyExc_ValueError)) {
        PyErr_Clear();
        return false;
    }
    throw py::error_already_set();
}

// int() of a text reads blanks, signs, underscores and decimal digits of any script; any other
// character makes it fail, so such texts need no conversion attempt.
bool text_may_be_int(PyObject *s) {
    const int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    const Py_ssize_t len = PyUnicode_GET_LENGTH(s);
    for (Py_ssize_t i = 0; i < len; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c == '+' || c == '-' || c == '_' || Py_UNICODE_ISSPACE(c) || Py_UNICODE_TODECIMAL(c) >= 0) continue;
        return false;
    }
    return len > 0;
}

bool text_is_int(PyObject *s) {
    if (PyUnicode_CheckExact(s)) {
        if (!text_may_be_int(s)) return false;
        return converts(PyLong_FromUnicodeObject(s, 10));
    }
    return converts(PyNumber_Long(s));
}

bool text_is_float(PyObject *s) {
    if (PyUnicode_CheckExact(s)) {
        if (!text_may_be_float(s)) return false;
        return converts(PyFloat_FromString(s));
    }
    return converts(PyNumber_Float(s));
}

// Integer and boolean tests depend on the value's type only; remember them per type in one call.
struct TypeTraits {
    PyTypeObject *type;
    bool integer;
    bool boolean;
};

class TypeCache {
  public:
    TypeCache(const py::object &np_integer, const py::object &integral_abc, const py::object &np_bool)
        : np_integer_(np_integer), integral_(integral_abc), np_bool_(np_bool) {}

    TypeTraits of(PyObject *o) {
        PyTypeObject *t = Py_TYPE(o);
        for (const TypeTraits &tt : seen_)
            if (tt.type == t) return tt;
        TypeTraits tt{t, false, false};
        tt.integer = PyLong_Check(o) || is_instance(o, np_integer_) || is_instance(o, integral_);
        py::str type_text = py::str(reinterpret_cast<PyObject *>(t));
        tt.boolean = PyUnicode_Find(type_text.ptr(), py::str("bool").ptr(), 0, PY_SSIZE_T_MAX, 1) >= 0 ||
                     is_instance(o, np_bool_);
        seen_.push_back(tt);
        // Keep the type alive while it is remembered by address: Python code run later in the scan
        // could drop its last instance, and a new type could then take its place in memory.
        held_types_.push_back(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(t)));
        return seen_.back();
    }

  private:
    static bool is_instance(PyObject *o, const py::object &cls) {
        const int r = PyObject_IsInstance(o, cls.ptr());
        if (r < 0) throw py::error_already_set();
        return r == 1;
    }
    py::object np_integer_, integral_, np_bool_;
    std::vector<TypeTraits> seen_;
    std::vector<py::object> held_types_;
};

// Ordering of distinct texts by code points, as str's < orders them: a most-significant-first
// refinement. Each level sorts a range by a 128-bit key packed from the next code points (16
// one-byte characters, or 6 characters of 21 bits), plus how many characters are left (a text that
// ends inside the chunk sorts before one that goes on); runs that tie and go on are refined at the
// next level. Keys are read once per text and level, so the sort works on a compact array.
struct SortEntry {
    std::uint64_t hi;
    std::uint64_t lo;
    std::uint32_t rest;
    std::uint32_t idx;
};

inline bool same_key(const SortEntry &a, const SortEntry &b) {
    return a.hi == b.hi && a.lo == b.lo && a.rest == b.rest;
}

class TextSorter {
  public:
    explicit TextSorter(const std::vector<PyObject *> &items) : items_(items) {
        wide_ = false;
        for (PyObject *o : items_) wide_ = wide_ || PyUnicode_KIND(o) != PyUnicode_1BYTE_KIND;
        half_ = wide_ ? 3 : 8;
    }

    void sort(std::vector<SortEntry> &entries) const {
        struct Range {
            std::size_t lo, hi, depth;
        };
        const std::size_t chunk = 2 * half_;
        std::vector<Range> todo{{0, entries.size(), 0}};
        while (!todo.empty()) {
            const Range r = todo.back();
            todo.pop_back();
            for (std::size_t i = r.lo; i < r.hi; ++i) fill(entries[i], r.depth);
            std::sort(entries.begin() + static_cast<std::ptrdiff_t>(r.lo),
                      entries.begin() + static_cast<std::ptrdiff_t>(r.hi), [](const SortEntry &a, const SortEntry &b) {
                          if (a.hi != b.hi) return a.hi < b.hi;
                          if (a.lo != b.lo) return a.lo < b.lo;
                          return a.rest < b.rest;
                      });
            std::size_t i = r.lo;
            while (i < r.hi) {
                std::size_t j = i + 1;
                while (j < r.hi && same_key(entries[j], entries[i])) ++j;
                if (j - i > 1 && entries[i].rest > chunk) todo.push_back({i, j, r.depth + 1});
                i = j;
            }
        }
    }

  private:
    std::uint64_t pack(int kind, const void *data, std::size_t from, std::size_t count) const {
        std::uint64_t key = 0;
        const unsigned bits = wide_ ? 21u : 8u;
        for (std::size_t k = 0; k < half_; ++k) {
            key <<= bits;
            if (k < count) key |= PyUnicode_READ(kind, data, static_cast<Py_ssize_t>(from + k));
        }
        return key;
    }

    void fill(SortEntry &e, std::size_t depth) const {
        PyObject *o = items_[e.idx];
        const int kind = PyUnicode_KIND(o);
        const void *data = PyUnicode_DATA(o);
        const auto len = static_cast<std::size_t>(PyUnicode_GET_LENGTH(o));
        const std::size_t chunk = 2 * half_;
        const std::size_t start = depth * chunk;
        const std::size_t left = len > start ? len - start : 0;
        const std::size_t first = left < half_ ? left : half_;
        const std::size_t second = left > half_ ? (left - half_ < half_ ? left - half_ : half_) : 0;
        e.hi = pack(kind, data, start, first);
        e.lo = pack(kind, data, start + half_, second);
        e.rest = static_cast<std::uint32_t>(left > chunk ? chunk + 1 : left);
    }

    const std::vector<PyObject *> &items_;
    bool wide_ = false;
    std::size_t half_ = 8;
};

}  // namespace

bool text_may_be_float(PyObject *s) {
    const int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    const Py_ssize_t len = PyUnicode_GET_LENGTH(s);
    for (Py_ssize_t i = 0; i < len; ++i) {
        const Py_UCS4 c = PyUnicode_READ(kind, data, i);
        if (c < 128) {
            // digits, signs, point, underscore, exponent and the letters of "inf", "infinity", "nan"
            if (std::strchr("0123456789+-._eEiInNfFtTyYaA", static_cast<int>(c)) != nullptr && c != 0) continue;
            if (Py_UNICODE_ISSPACE(c)) continue;
            return false;
        }
        if (Py_UNICODE_ISSPACE(c) || Py_UNICODE_TODECIMAL(c) >= 0) continue;
        return false;
    }
    return len > 0;
}

py::object argsort_texts(const py::array &values) {
    const char *what = "numpy_whatis";
    require_ndim(values, 1, what);
    require_object_dtype(values, what);
    const py::ssize_t n = values.shape(0);
    const char *base = static_cast<const char *>(values.data());
    const py::ssize_t stride = values.strides(0);
    std::vector<PyObject *> items(static_cast<std::size_t>(n));
    for (py::ssize_t i = 0; i < n; ++i) {
        PyObject *o = *reinterpret_cast<PyObject *const *>(base + i * stride);
        if (!PyUnicode_CheckExact(o)) return py::none();
        items[static_cast<std::size_t>(i)] = o;
    }
    if (n > static_cast<py::ssize_t>(UINT32_MAX)) throw py::value_error("numpy_whatis: too many distinct values");
    std::vector<SortEntry> entries(static_cast<std::size_t>(n));
    for (py::ssize_t i = 0; i < n; ++i) entries[static_cast<std::size_t>(i)] = {0, 0, 0, static_cast<std::uint32_t>(i)};
    TextSorter(items).sort(entries);
    py::array_t<std::int64_t> order(n);
    std::int64_t *idx = order.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i) idx[i] = entries[static_cast<std::size_t>(i)].idx;
    return std::move(order);
}

py::tuple whatis_scan(const py::array &values, const py::object &order, const py::object &np_integer,
                      const py::object &integral_abc, const py::object &np_bool) {
    const char *what = "numpy_whatis";
    require_ndim(values, 1, what);
    require_object_dtype(values, what);
    const py::ssize_t n = values.shape(0);
    const char *base = static_cast<const char *>(values.data());
    const py::ssize_t stride = values.strides(0);

    // Visiting order: `order[k]` is the k-th smallest value (all values in array order when None).
    std::vector<std::int64_t> visit(static_cast<std::size_t>(n));
    if (order.is_none()) {
        for (py::ssize_t k = 0; k < n; ++k) visit[static_cast<std::size_t>(k)] = k;
    } else {
        auto ord = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(order);
        if (!ord || ord.ndim() != 1 || ord.shape(0) != n)
            throw py::value_error("numpy_whatis: order must be a 1-D integer array of the values' length");
        const std::int64_t *op = ord.data();
        for (py::ssize_t k = 0; k < n; ++k) {
            if (op[k] < 0 || op[k] >= n) throw py::value_error("numpy_whatis: order index out of range");
            visit[static_cast<std::size_t>(k)] = op[k];
        }
    }

    // First pass, in memory order: what each value is on its own. Texts: plain, integer or decimal
    // text, and whether it could be a weird value (empty, or one non-alphanumeric character).
    // Other values: the tag their type and value give.
    struct ValueClass {
        signed char tag;
        bool text;
        bool weird_shape;
    };
    std::vector<ValueClass> cls(static_cast<std::size_t>(n));
    TypeCache types(np_integer, integral_abc, np_bool);
    for (py::ssize_t i = 0; i < n; ++i) {
        // Hold the value: its int()/float() or the isinstance tests (a `__class__` property, an ABC's
        // hook) may run Python code that rewrites the column.
        const py::object item = py::reinterpret_borrow<py::object>(*reinterpret_cast<PyObject *const *>(base + i * stride));
        PyObject *o = item.ptr();
        ValueClass &c = cls[static_cast<std::size_t>(i)];
        if (PyUnicode_Check(o)) {
            const Py_ssize_t len = PyUnicode_GET_LENGTH(o);
            c.text = true;
            c.weird_shape = len == 0 || (len == 1 && !Py_UNICODE_ISALNUM(PyUnicode_READ_CHAR(o, 0)));
            const Py_ssize_t dot = PyUnicode_FindChar(o, '.', 0, len, 1);
            if (dot == -2) throw py::error_already_set();
            c.tag = TAG_CHAR_STR;
            if (dot < 0 && text_is_int(o)) {
                c.tag = TAG_INT_STR;
            } else if (dot >= 0 && text_is_float(o)) {
                c.tag = TAG_FLOAT_STR;
            }
            continue;
        }
        c.text = false;
        c.weird_shape = false;
        c.tag = TAG_UNKNOWN;
        if (PyFloat_Check(o)) {
            const double v = PyFloat_AS_DOUBLE(o);
            c.tag = (std::isfinite(v) && std::floor(v) == v) ? TAG_FLOAT_INT_NUM : TAG_FLOAT_NUM;
        }
        const TypeTraits tt = types.of(o);
        if (tt.integer) c.tag = TAG_INT_NUM;
        if (tt.boolean) c.tag = TAG_BOOLEAN;
    }

    // Second pass, in ascending order: the running state of the scan.
    py::array_t<signed char> codes(n);
    signed char *code = codes.mutable_data();
    for (py::ssize_t k = 0; k < n; ++k) code[k] = TAG_NOT_SCANNED;
    bool found_nonmissing = false, found_int_str = false, found_float_str = false, found_string = false;
    int running = -1;
    py::ssize_t weird = -1, start_at = -1;
    std::vector<std::int64_t> appended;

    for (py::ssize_t k = 0; k < n; ++k) {
        const ValueClass &c = cls[static_cast<std::size_t>(visit[static_cast<std::size_t>(k)])];
        if (c.text) {
            if (found_nonmissing && c.weird_shape) {
                weird = k;
                break;
            }
            if (c.tag == TAG_INT_STR) {
                if (!found_int_str && found_string && !found_float_str) start_at = k;
                found_nonmissing = found_int_str = true;
            } else if (c.tag == TAG_FLOAT_STR) {
                if (!found_int_str && found_string && !found_float_str) start_at = k;
                found_nonmissing = found_float_str = true;
            } else {
                found_string = true;
                if (found_int_str || found_float_str) appended.push_back(static_cast<std::int64_t>(k));
            }
            running = c.tag;
        } else if (c.tag == TAG_FLOAT_INT_NUM) {
            running = (running == TAG_FLOAT_NUM) ? TAG_FLOAT_NUM : TAG_FLOAT_INT_NUM;
            found_nonmissing = true;
        } else if (c.tag != TAG_UNKNOWN) {
            running = c.tag;
            found_nonmissing = true;
        }
        code[k] = c.tag;
    }

    py::array_t<std::int64_t> later(static_cast<py::ssize_t>(appended.size()));
    if (!appended.empty()) std::memcpy(later.mutable_data(), appended.data(), appended.size() * sizeof(std::int64_t));
    return py::make_tuple(codes, weird, running, found_int_str, found_float_str, start_at, later);
}

}  // namespace quorvel
