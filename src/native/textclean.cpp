// Text cleaning and tokenising for the text features.
#include "textclean.hpp"

#include <Python.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common.hpp"

namespace quorvel {

namespace {

PyObject *load_object(const char *base, py::ssize_t stride, py::ssize_t i) {
    PyObject *item = nullptr;
    std::memcpy(&item, base + i * stride, sizeof(item));
    return item == nullptr ? Py_None : item;  // an unset slot reads as None, as numpy shows it
}

void ensure_ready(PyObject *s) {
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(s) < 0) throw py::error_already_set();
#else
    (void)s;
#endif
}

// numpy's text form of an object, as `astype(str)` gives it: str() for texts, numbers and None,
// ASCII-decoded bytes, and numpy's own conversion (with its errors) for everything else.
class NumpyText {
public:
    py::object operator()(PyObject *x) {
        if (PyUnicode_CheckExact(x)) return py::reinterpret_borrow<py::object>(x);
        if (x == Py_None || PyFloat_CheckExact(x) || PyLong_CheckExact(x) || PyBool_Check(x)) {
            return steal(PyObject_Str(x));
        }
        if (PyBytes_CheckExact(x)) {
            return steal(PyUnicode_DecodeASCII(PyBytes_AS_STRING(x), PyBytes_GET_SIZE(x), "strict"));
        }
        // Rare elements (str and bytes subclasses, sequences, arrays, other objects): let numpy
        // convert a one-element array, so odd inputs convert, or fail, exactly as numpy does.
        if (!empty_) empty_ = py::module_::import("numpy").attr("empty");
        py::object holder = empty_(1, py::arg("dtype") = "O");
        holder.attr("__setitem__")(0, py::reinterpret_borrow<py::object>(x));
        py::object item = holder.attr("astype")("str").attr("item")(0);
        return steal(PyObject_Str(item.ptr()));
    }

private:
    static py::object steal(PyObject *p) {
        if (p == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(p);
    }
    py::object empty_;
};

// Length of a text without its trailing NUL characters (a fixed-width unicode array drops them).
Py_ssize_t length_without_trailing_nul(int kind, const void *data, Py_ssize_t len) {
    while (len > 0 && PyUnicode_READ(kind, data, len - 1) == 0) --len;
    return len;
}

// Cleaned text of one element: the text form without trailing NULs, "" for a whole "nan", then
// only its ASCII characters (trailing NULs dropped again, as storing it in a unicode array does).
py::object cleaned_text(PyObject *x, NumpyText &text_of, const py::str &empty) {
    py::object t = text_of(x);
    ensure_ready(t.ptr());
    const int kind = PyUnicode_KIND(t.ptr());
    const void *data = PyUnicode_DATA(t.ptr());
    const Py_ssize_t len = PyUnicode_GET_LENGTH(t.ptr());
    const Py_ssize_t end = length_without_trailing_nul(kind, data, len);
    if (end == 3 && PyUnicode_READ(kind, data, 0) == 'n' && PyUnicode_READ(kind, data, 1) == 'a' &&
        PyUnicode_READ(kind, data, 2) == 'n') {
        return empty;
    }
    if (PyUnicode_IS_ASCII(t.ptr())) {
        if (end == len) return t;
        PyObject *s = PyUnicode_Substring(t.ptr(), 0, end);
        if (s == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(s);
    }
    std::string kept;
    kept.reserve(static_cast<std::size_t>(end));
    for (Py_ssize_t i = 0; i < end; ++i) {
        const Py_UCS4 ch = PyUnicode_READ(kind, data, i);
        if (ch < 128) kept.push_back(static_cast<char>(ch));
    }
    while (!kept.empty() && kept.back() == '\0') kept.pop_back();
    PyObject *s = PyUnicode_DecodeASCII(kept.data(), static_cast<Py_ssize_t>(kept.size()), "strict");
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

template <typename Char, typename F>
void for_each_token_of(const Char *data, Py_ssize_t len, F &f) {
    Py_ssize_t i = 0;
    while (true) {
        while (i < len && Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(data[i]))) ++i;
        if (i >= len) break;
        Py_ssize_t j = i + 1;
        while (j < len && !Py_UNICODE_ISSPACE(static_cast<Py_UCS4>(data[j]))) ++j;
        f(i, j);
        i = j;
    }
}

// Calls f(begin, end) for each run of non-whitespace characters of a ready str, in order; the
// runs are the tokens of str.split() without arguments.
template <typename F>
void for_each_token(PyObject *s, F &&f) {
    const Py_ssize_t len = PyUnicode_GET_LENGTH(s);
    switch (PyUnicode_KIND(s)) {
        case PyUnicode_1BYTE_KIND:
            for_each_token_of(PyUnicode_1BYTE_DATA(s), len, f);
            break;
        case PyUnicode_2BYTE_KIND:
            for_each_token_of(PyUnicode_2BYTE_DATA(s), len, f);
            break;
        default:
            for_each_token_of(PyUnicode_4BYTE_DATA(s), len, f);
            break;
    }
}

py::object substring(PyObject *s, Py_ssize_t begin, Py_ssize_t end) {
    PyObject *t = PyUnicode_Substring(s, begin, end);
    if (t == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(t);
}

// The tokens of ASCII texts, made once per distinct token within one call: equal tokens share one
// str object (as equal as separate ones, and far fewer allocations on repetitive text), and each
// distinct token is looked up once. Keys view the bytes of the token objects the cache holds.
class AsciiTokens {
public:
    struct Entry {
        PyObject *token;
        py::ssize_t row;  // row in the vector table; kNotLooked until asked
    };
    static constexpr py::ssize_t kNotLooked = -2;

    Entry &get(const char *p, Py_ssize_t len) {
        const std::string_view key(p, static_cast<std::size_t>(len));
        auto it = map_.find(key);
        if (it != map_.end()) return it->second;
        PyObject *t = PyUnicode_New(len, 127);
        if (t == nullptr) throw py::error_already_set();
        keep_.push_back(py::reinterpret_steal<py::object>(t));
        char *dst = reinterpret_cast<char *>(PyUnicode_1BYTE_DATA(t));
        std::memcpy(dst, p, static_cast<std::size_t>(len));
        return map_.emplace(std::string_view(dst, static_cast<std::size_t>(len)), Entry{t, kNotLooked})
            .first->second;
    }

    // Forget the lookups (Python code that ran meanwhile may have changed the table).
    void forget_rows() {
        for (auto &kv : map_) kv.second.row = kNotLooked;
    }

private:
    std::unordered_map<std::string_view, Entry> map_;
    std::vector<py::object> keep_;
};

py::object call_split(PyObject *x) {
    PyObject *r = PyObject_CallMethod(x, "split", nullptr);
    if (r == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

struct ObjectColumn {
    const char *base;
    py::ssize_t stride;
    py::ssize_t n;
};

ObjectColumn object_column(const py::array &arr, const char *what) {
    require_ndim(arr, 1, what);
    require_object_dtype(arr, what);
    return ObjectColumn{static_cast<const char *>(arr.data()), arr.strides(0), arr.shape(0)};
}

// Rows of a 2-D float32/float64 matrix, read through its strides.
struct VectorTable {
    const char *base;
    py::ssize_t row_stride;
    py::ssize_t col_stride;
    py::ssize_t rows;
    py::ssize_t dim;
    bool is_double;

    double at(py::ssize_t r, py::ssize_t d) const {
        const char *p = base + r * row_stride + d * col_stride;
        if (is_double) {
            double v;
            std::memcpy(&v, p, sizeof(v));
            return v;
        }
        float v;
        std::memcpy(&v, p, sizeof(v));
        return static_cast<double>(v);
    }
};

// Row of a token in the table, or -1 when `word in vectors` would be false or the row cannot be
// read; lookup errors count as "not known", as the per-word guard of the Python form has it.
py::ssize_t row_of(PyObject *rows, PyObject *token, py::ssize_t nrows) {
    PyObject *found = PyDict_GetItemWithError(rows, token);
    if (found == nullptr) {
        if (PyErr_Occurred()) PyErr_Clear();
        return -1;
    }
    py::object val = py::reinterpret_borrow<py::object>(found);
    if (!PyLong_Check(val.ptr())) {
        if (!PyIndex_Check(val.ptr())) return -1;
        PyObject *idx = PyNumber_Index(val.ptr());
        if (idx == nullptr) {
            PyErr_Clear();
            return -1;
        }
        val = py::reinterpret_steal<py::object>(idx);
    }
    int overflow = 0;
    const long long r = PyLong_AsLongLongAndOverflow(val.ptr(), &overflow);
    if (r == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return -1;
    }
    if (overflow != 0 || r < 0 || r >= static_cast<long long>(nrows)) return -1;
    return static_cast<py::ssize_t>(r);
}

}  // namespace

py::array clean_texts(const py::array &arr) {
    require_ndim(arr, 2, "clean_texts");
    require_object_dtype(arr, "clean_texts");
    const py::ssize_t rows = arr.shape(0);
    const py::ssize_t cols = arr.shape(1);
    const char *base = static_cast<const char *>(arr.data());
    const py::ssize_t s0 = arr.strides(0);
    const py::ssize_t s1 = arr.strides(1);
    py::array out(py::dtype("O"), std::vector<py::ssize_t>{rows, cols});
    auto *slots = static_cast<PyObject **>(out.mutable_data());
    NumpyText text_of;
    const py::str empty("");
    // Column by column, as the cleaning of one column at a time would meet the elements.
    for (py::ssize_t c = 0; c < cols; ++c) {
        for (py::ssize_t r = 0; r < rows; ++r) {
            // Held: numpy's conversion of an odd element runs its __str__, which may rewrite the column.
            const py::object held = py::reinterpret_borrow<py::object>(load_object(base + c * s1, s0, r));
            PyObject *x = held.ptr();
            PyObject *&slot = slots[r * cols + c];
            PyObject *old = slot;
            slot = cleaned_text(x, text_of, empty).release().ptr();
            Py_XDECREF(old);
        }
    }
    return out;
}

py::array_t<std::int64_t> blank_word_counts(const py::array &arr) {
    require_ndim(arr, 1, "blank_word_counts");
    const py::dtype dt = arr.dtype();
    if (dt.kind() != 'U') throw py::type_error("blank_word_counts: expected a unicode (str) array");
    if (!quorvel::native_byte_order(dt)) throw py::value_error("blank_word_counts: expected an array in native byte order");
    const py::ssize_t n = arr.shape(0);
    const py::ssize_t width = arr.itemsize() / 4;
    const py::ssize_t stride = arr.strides(0);
    const char *base = static_cast<const char *>(arr.data());
    py::array_t<std::int64_t> result(n);
    std::int64_t *out = result.mutable_data();
    {
        py::gil_scoped_release release;
        auto at = [&](const char *p, py::ssize_t k) {
            Py_UCS4 ch;
            std::memcpy(&ch, p + 4 * k, sizeof(ch));
            return ch;
        };
        for (py::ssize_t i = 0; i < n; ++i) {
            const char *p = base + i * stride;
            py::ssize_t end = width;
            while (end > 0 && at(p, end - 1) == 0) --end;  // padding of the fixed width
            py::ssize_t begin = 0;
            while (begin < end && Py_UNICODE_ISSPACE(at(p, begin))) ++begin;
            while (end > begin && Py_UNICODE_ISSPACE(at(p, end - 1))) --end;
            std::int64_t words = 1;
            for (py::ssize_t k = begin; k < end; ++k) words += at(p, k) == 0x20 ? 1 : 0;
            out[i] = words;
        }
    }
    return result;
}

py::list split_tokens(const py::array &arr) {
    const ObjectColumn col = object_column(arr, "split_tokens");
    py::list result(col.n);
    std::vector<std::pair<Py_ssize_t, Py_ssize_t>> spans;
    AsciiTokens cache;
    for (py::ssize_t i = 0; i < col.n; ++i) {
        // Held while its characters are read: an allocation may start the cycle collector, whose
        // finalizers may rewrite the column.
        const py::object held = py::reinterpret_borrow<py::object>(load_object(col.base, col.stride, i));
        PyObject *x = held.ptr();
        py::object tokens;
        if (PyUnicode_CheckExact(x)) {
            ensure_ready(x);
            spans.clear();
            for_each_token(x, [&](Py_ssize_t b, Py_ssize_t e) { spans.emplace_back(b, e); });
            py::list words(static_cast<py::ssize_t>(spans.size()));
            const bool ascii = PyUnicode_IS_ASCII(x);
            const char *chars = ascii ? reinterpret_cast<const char *>(PyUnicode_1BYTE_DATA(x)) : nullptr;
            for (std::size_t k = 0; k < spans.size(); ++k) {
                PyObject *token = nullptr;
                if (ascii) {
                    token = cache.get(chars + spans[k].first, spans[k].second - spans[k].first).token;
                    Py_INCREF(token);
                } else {
                    token = substring(x, spans[k].first, spans[k].second).release().ptr();
                }
                PyList_SET_ITEM(words.ptr(), static_cast<Py_ssize_t>(k), token);
            }
            tokens = std::move(words);
        } else {
            tokens = call_split(x);
        }
        PyList_SET_ITEM(result.ptr(), i, tokens.release().ptr());
    }
    return result;
}

py::array_t<double> mean_token_vectors(const py::array &arr, const py::dict &rows, const py::array &vectors) {
    const ObjectColumn col = object_column(arr, "mean_token_vectors");
    require_ndim(vectors, 2, "mean_token_vectors: vectors");
    const py::dtype vt = vectors.dtype();
    if (vt.kind() != 'f' || (vt.itemsize() != 4 && vt.itemsize() != 8)) {
        throw py::type_error("mean_token_vectors: vectors must be a float32 or float64 array");
    }
    if (!quorvel::native_byte_order(vt)) throw py::value_error("mean_token_vectors: vectors must be in native byte order");
    const VectorTable table{static_cast<const char *>(vectors.data()), vectors.strides(0), vectors.strides(1),
                            vectors.shape(0), vectors.shape(1), vt.itemsize() == 8};
    const py::ssize_t dim = table.dim;
    py::array_t<double> result(std::vector<py::ssize_t>{col.n, dim});
    double *out = result.mutable_data();
    std::fill(out, out + col.n * dim, 0.0);

    AsciiTokens cache;
    for (py::ssize_t i = 0; i < col.n; ++i) {
        double *acc = out + i * dim;
        std::int64_t count = 0;
        auto add_row = [&](py::ssize_t r) {
            if (r < 0) return;
            for (py::ssize_t d = 0; d < dim; ++d) acc[d] += table.at(r, d);
            ++count;
        };
        // Held while its tokens are looked up: a table key's __eq__ may rewrite the column.
        const py::object held = py::reinterpret_borrow<py::object>(load_object(col.base, col.stride, i));
        PyObject *x = held.ptr();
        if (PyUnicode_CheckExact(x)) {
            ensure_ready(x);
            if (PyUnicode_IS_ASCII(x)) {
                const char *chars = reinterpret_cast<const char *>(PyUnicode_1BYTE_DATA(x));
                for_each_token(x, [&](Py_ssize_t b, Py_ssize_t e) {
                    AsciiTokens::Entry &entry = cache.get(chars + b, e - b);
                    if (entry.row == AsciiTokens::kNotLooked) entry.row = row_of(rows.ptr(), entry.token, table.rows);
                    add_row(entry.row);
                });
            } else {
                for_each_token(x, [&](Py_ssize_t b, Py_ssize_t e) {
                    py::object token = substring(x, b, e);
                    add_row(row_of(rows.ptr(), token.ptr(), table.rows));
                });
            }
        } else {
            py::object tokens = call_split(x);
            for (py::handle token : tokens) add_row(row_of(rows.ptr(), token.ptr(), table.rows));
            cache.forget_rows();
        }
        if (count > 1) {
            const double c = static_cast<double>(count);
            for (py::ssize_t d = 0; d < dim; ++d) acc[d] /= c;
        }
    }
    return result;
}

}  // namespace quorvel
