// Whitespace removal and MD5 hashing over the text form of a column, element for element as the
// interpreter and numpy's text conversion would give it.
#include "strcompress.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "common.hpp"
#include "md5.hpp"

namespace quorvel {

TextRef text_of_str(PyObject *s) {
    TextRef t;
    t.kind = static_cast<int>(PyUnicode_KIND(s));
    t.data = PyUnicode_DATA(s);
    t.len = PyUnicode_GET_LENGTH(s);
    t.ascii = PyUnicode_IS_ASCII(s);
    return t;
}

bool NullTest::operator()(PyObject *o) const {
    if (o == Py_None) return true;
    if (PyUnicode_Check(o) || PyBytes_Check(o) || PyLong_Check(o)) return false;
    if (PyFloat_Check(o)) return std::isnan(PyFloat_AS_DOUBLE(o));
    if (isnull_.is_none()) return false;
    PyObject *r = PyObject_CallOneArg(isnull_.ptr(), o);
    if (!r) throw py::error_already_set();
    // A container entry gives an array of answers: the entry itself is not a null value.
    const bool null = (r == Py_True);
    Py_DECREF(r);
    return null;
}

TextMarkers::TextMarkers(py::handle container) {
    PyObject *c = container.ptr();
    if (!(PyList_CheckExact(c) || PyTuple_CheckExact(c) || PyAnySet_CheckExact(c))) return;
    // Snapshot the items: a list is read once here, so later calls see the same markers.
    py::list items = py::reinterpret_steal<py::list>(PySequence_List(c));
    if (!items) throw py::error_already_set();
    for (py::handle item : items) {
        PyObject *o = item.ptr();
        if (PyUnicode_CheckExact(o)) {
            TextRef t = text_of_str(o);
            std::u32string s(static_cast<std::size_t>(t.len), U'\0');
            for (Py_ssize_t i = 0; i < t.len; ++i) s[static_cast<std::size_t>(i)] = t.at(i);
            texts_.push_back(std::move(s));
        } else if (!(o == Py_None || PyFloat_CheckExact(o) || PyLong_CheckExact(o) || PyBool_Check(o))) {
            // Other marker types may define their own equality with texts: ask the interpreter.
            texts_.clear();
            return;
        }
    }
    fast_ = true;
}

bool TextMarkers::contains(const TextRef &t) const {
    for (const std::u32string &m : texts_) {
        if (static_cast<Py_ssize_t>(m.size()) != t.len) continue;
        Py_ssize_t i = 0;
        while (i < t.len && m[static_cast<std::size_t>(i)] == t.at(i)) ++i;
        if (i == t.len) return true;
    }
    return false;
}

namespace {

// Access to the rows of a 1-D object or native 'U' array, producing each row's text form the way
// numpy's conversion to str does: texts as they are, bytes decoded as ASCII, other objects through
// str(), trailing NUL characters dropped.
class TextColumn {
  public:
    TextColumn(const py::array &values, const char *what) : arr_(values) {
        require_ndim(values, 1, what);
        const char kind = values.dtype().kind();
        if (kind == 'O') {
            object_ = true;
        } else if (kind == 'U') {
            const char order = values.dtype().byteorder();
            if (!(order == '=' || order == '|' || (order == '<' && PY_LITTLE_ENDIAN) ||
                  (order == '>' && !PY_LITTLE_ENDIAN))) {
                throw py::value_error(std::string(what) + ": expected native byte order texts");
            }
            width_ = values.itemsize() / 4;
        } else {
            throw py::type_error(std::string(what) + ": expected an object or unicode text array");
        }
        base_ = static_cast<const char *>(values.data());
        stride_ = values.strides(0);
        size_ = values.shape(0);
    }

    py::ssize_t size() const { return size_; }
    bool is_object() const { return object_; }
    PyObject *object_at(py::ssize_t i) const { return *reinterpret_cast<PyObject *const *>(base_ + i * stride_); }

    // Text form of row i. `holder` keeps any new str alive; `owner` is the str object that holds
    // exactly this text when there is one (nullptr for a 'U' row).
    TextRef row(py::ssize_t i, py::object &holder, PyObject *&owner) const {
        const char *p = base_ + i * stride_;
        TextRef t;
        owner = nullptr;
        if (object_) {
            PyObject *o = *reinterpret_cast<PyObject *const *>(p);
            if (PyUnicode_Check(o)) {
                // held: testing `misslist` may run Python code that rewrites the column
                holder = py::reinterpret_borrow<py::object>(o);
                owner = o;
            } else if (PyBytes_Check(o)) {
                holder = py::reinterpret_steal<py::object>(PyUnicode_FromEncodedObject(o, "ascii", "strict"));
                if (!holder) throw py::error_already_set();
                owner = holder.ptr();
            } else if (PySequence_Check(o)) {
                throw py::value_error("setting an array element with a sequence");
            } else {
                holder = py::reinterpret_steal<py::object>(PyObject_Str(o));
                if (!holder) throw py::error_already_set();
                owner = holder.ptr();
            }
            t = text_of_str(owner);
            Py_ssize_t n = t.len;
            while (n > 0 && t.at(n - 1) == 0) --n;
            if (n != t.len) {
                t.len = n;
                owner = nullptr;  // the object holds more than the text form
                t.ascii = t.ascii || is_ascii(t);
            }
            return t;
        }
        t.kind = 4;
        t.data = p;
        Py_ssize_t n = width_;
        while (n > 0 && t.at(n - 1) == 0) --n;
        t.len = n;
        t.ascii = false;
        return t;
    }

    static bool is_ascii(const TextRef &t) {
        for (Py_ssize_t i = 0; i < t.len; ++i)
            if (t.at(i) >= 0x80) return false;
        return true;
    }

  private:
    py::array arr_;
    const char *base_ = nullptr;
    py::ssize_t stride_ = 0;
    py::ssize_t size_ = 0;
    py::ssize_t width_ = 0;
    bool object_ = false;
};

py::object str_from_text(const TextRef &t) {
    PyObject *s = PyUnicode_FromKindAndData(t.kind, t.data, t.len);
    if (!s) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(s);
}

// `text in misslist`, answered in the core when the markers allow it.
bool listed(const TextMarkers &markers, const py::object &misslist, const TextRef &t, PyObject *owner) {
    if (markers.fast()) return markers.contains(t);
    py::object tmp;
    if (owner == nullptr || !PyUnicode_CheckExact(owner)) {
        tmp = str_from_text(t);
        owner = tmp.ptr();
    }
    const int r = PySequence_Contains(misslist.ptr(), owner);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

py::array new_object_array(py::ssize_t n) {
    return py::module_::import("numpy").attr("empty")(n, "object").cast<py::array>();
}

void put_object(py::array &arr, py::ssize_t i, py::object value) {
    PyObject **slot = static_cast<PyObject **>(arr.mutable_data()) + i;
    PyObject *old = *slot;
    *slot = value.release().ptr();
    Py_XDECREF(old);
}

void append_utf8(std::string &out, Py_UCS4 c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

py::tuple strip_whitespace_column(const py::array &values, const py::object &isnull, const py::object &misslist) {
    const char *what = "compress_str_column";
    TextColumn col(values, what);
    const py::ssize_t n = col.size();
    NullTest is_null(isnull);
    TextMarkers markers(misslist);

    std::vector<std::int64_t> rows;
    std::vector<py::object> texts;
    std::vector<Py_UCS4> buf;
    for (py::ssize_t i = 0; i < n; ++i) {
        if (col.is_object() && is_null(col.object_at(i))) continue;
        py::object holder;
        PyObject *owner = nullptr;
        const TextRef t = col.row(i, holder, owner);
        if (listed(markers, misslist, t, owner)) continue;
        bool alnum = t.len > 0;
        for (Py_ssize_t k = 0; alnum && k < t.len; ++k) alnum = Py_UNICODE_ISALNUM(t.at(k));
        if (alnum) continue;
        buf.clear();
        for (Py_ssize_t k = 0; k < t.len; ++k) {
            const Py_UCS4 c = t.at(k);
            if (!Py_UNICODE_ISSPACE(c)) buf.push_back(c);
        }
        PyObject *s = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, buf.data(), static_cast<Py_ssize_t>(buf.size()));
        if (!s) throw py::error_already_set();
        rows.push_back(static_cast<std::int64_t>(i));
        texts.push_back(py::reinterpret_steal<py::object>(s));
    }

    const auto m = static_cast<py::ssize_t>(rows.size());
    py::array_t<std::int64_t> idx(m);
    if (m > 0) std::memcpy(idx.mutable_data(), rows.data(), rows.size() * sizeof(std::int64_t));
    py::array out = new_object_array(m);
    for (py::ssize_t k = 0; k < m; ++k) put_object(out, k, std::move(texts[static_cast<std::size_t>(k)]));
    return py::make_tuple(idx, out);
}

py::tuple md5_column(const py::array &values, const py::object &isnull, const py::object &misslist,
                     const py::object &nan) {
    const char *what = "compress_str_column";
    TextColumn col(values, what);
    const py::ssize_t n = col.size();
    NullTest is_null(isnull);
    TextMarkers markers(misslist);

    py::array out = new_object_array(n);
    py::ssize_t hashed = 0;
    bool wide = false;
    auto emit = [&](py::ssize_t row, const std::array<std::uint8_t, 16> &d) {
        bool high = false;
        for (int k = 0; k < 8; ++k) high = high || d[static_cast<std::size_t>(k)] != 0;
        wide = wide || high;
#if PY_VERSION_HEX >= 0x030D0000
        PyObject *v = PyLong_FromUnsignedNativeBytes(d.data(), d.size(),
                                                     Py_ASNATIVEBYTES_BIG_ENDIAN | Py_ASNATIVEBYTES_UNSIGNED_BUFFER);
#else
        PyObject *v = _PyLong_FromByteArray(d.data(), d.size(), /*little_endian=*/0, /*is_signed=*/0);
#endif
        if (!v) throw py::error_already_set();
        put_object(out, row, py::reinterpret_steal<py::object>(v));
        ++hashed;
    };

    // Short texts (one MD5 block) are hashed four at a time.
    py::ssize_t lane_rows[4];
    std::uint8_t lane_bytes[4][kMd5OneBlockMax];
    std::size_t lane_len[4];
    int lanes = 0;
    auto flush = [&]() {
        if (lanes == 0) return;
        const std::uint8_t *ptrs[4];
        std::size_t lens[4];
        std::array<std::uint8_t, 16> digests[4];
        for (int l = 0; l < 4; ++l) {
            ptrs[l] = lane_bytes[l];
            lens[l] = l < lanes ? lane_len[l] : 0;
        }
        md5_digest4(ptrs, lens, digests);
        for (int l = 0; l < lanes; ++l) emit(lane_rows[l], digests[l]);
        lanes = 0;
    };

    std::string utf8;
    for (py::ssize_t i = 0; i < n; ++i) {
        py::object holder;
        PyObject *owner = nullptr;
        if (col.is_object() && is_null(col.object_at(i))) {
            put_object(out, i, nan);
            continue;
        }
        const TextRef t = col.row(i, holder, owner);
        if (listed(markers, misslist, t, owner)) {
            put_object(out, i, nan);
            continue;
        }
        const std::uint8_t *bytes;
        std::size_t len;
        if (t.ascii && t.kind == 1) {
            bytes = static_cast<const std::uint8_t *>(t.data);
            len = static_cast<std::size_t>(t.len);
        } else {
            utf8.clear();
            for (Py_ssize_t k = 0; k < t.len; ++k) {
                const Py_UCS4 c = t.at(k);
                if (c >= 0xD800 && c <= 0xDFFF) {
                    // Lone surrogates cannot be encoded: let the interpreter raise its own error.
                    py::object s = str_from_text(t);
                    PyObject *enc = PyUnicode_AsUTF8String(s.ptr());
                    if (!enc) throw py::error_already_set();
                    Py_DECREF(enc);
                    throw py::value_error("compress_str_column: text could not be encoded");
                }
                append_utf8(utf8, c);
            }
            bytes = reinterpret_cast<const std::uint8_t *>(utf8.data());
            len = utf8.size();
        }
        if (len <= kMd5OneBlockMax) {
            if (len > 0) std::memcpy(lane_bytes[lanes], bytes, len);
            lane_len[lanes] = len;
            lane_rows[lanes] = i;
            if (++lanes == 4) flush();
        } else {
            emit(i, md5_digest(bytes, len));
        }
    }
    flush();
    return py::make_tuple(out, hashed, wide);
}

}  // namespace quorvel
