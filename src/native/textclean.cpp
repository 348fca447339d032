// Text cleaning and tokenising for the text features.
#include "textclean.hpp"

#include <Python.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common.hpp"
#include "gilgate.hpp"
#include "recent.hpp"
#include "textorder.hpp"
#include "textslots.hpp"

namespace quorvel {

namespace {

// Length of a text without its trailing NUL characters (a fixed-width unicode array drops them).
Py_ssize_t length_without_trailing_nul(int kind, const void *data, Py_ssize_t len) {
    while (len > 0 && PyUnicode_READ(kind, data, len - 1) == 0) --len;
    return len;
}

py::object text_of_kind(int kind, const void *data, Py_ssize_t len) {
    PyObject *t = PyUnicode_FromKindAndData(kind, data, len);
    if (t == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(t);
}

// numpy's text form of an object, as `astype(str)` gives it (its trailing NULs are the caller's to
// drop, as a fixed-width text array drops them). numpy writes str() of an element, ASCII-decoded
// bytes, and no text for a sequence or an array; an element of one of its own scalar types it
// first takes as that scalar, which comes back as itself. So the forms are read here by the
// element's type:
// - a plain str is its own text form, and an np.str_ its characters (numpy's str() of it drops
//   only the trailing NULs);
// - None, and plain bool, int, float and complex, Decimal, and numpy's own number, bool and
//   datetime scalars give str() (exact types only: a subclass may write another text); numpy's
//   timedelta scalars do not (numpy cuts their text at 21 characters);
// - plain bytes give their ASCII characters, or the interpreter's decoding error;
// - anything else (subclasses, sequences, arrays, other objects) is converted by numpy itself as a
//   one-element array, so that odd inputs convert, or fail, exactly as numpy does.
class NumpyText {
  public:
    enum class Form { Own, NumpyStr, Str, Ascii, Numpy };

    // How the text form of `x` is read.
    Form form_of(PyObject *x) {
        PyTypeObject *t = Py_TYPE(x);
        if (t == &PyUnicode_Type) return Form::Own;
        if (x == Py_None || t == &PyFloat_Type || t == &PyLong_Type || t == &PyBool_Type || t == &PyComplex_Type) {
            return Form::Str;
        }
        if (t == &PyBytes_Type) return Form::Ascii;
        if (t != last_type_) {
            last_form_ = form_of_type(t);
            // Held, so that no other type takes its address during the call.
            last_held_ = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(t));
            last_type_ = t;
        }
        return last_form_;
    }

    py::object operator()(PyObject *x) { return convert(x, form_of(x)); }

    // The text form of `x`, whose form form_of gave (a new str but for a plain str).
    py::object convert(PyObject *x, Form form) {
        switch (form) {
            case Form::Own:
                return py::reinterpret_borrow<py::object>(x);
            case Form::NumpyStr: {
                ready_text(x);
                const int kind = PyUnicode_KIND(x);
                const void *data = PyUnicode_DATA(x);
                return text_of_kind(kind, data, length_without_trailing_nul(kind, data, PyUnicode_GET_LENGTH(x)));
            }
            case Form::Str:
                return steal(PyObject_Str(x));
            case Form::Ascii:
                return steal(PyUnicode_DecodeASCII(PyBytes_AS_STRING(x), PyBytes_GET_SIZE(x), "strict"));
            case Form::Numpy:
                break;
        }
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

    Form form_of_type(PyTypeObject *t) {
        if (!numpy_str_) {
            // The types are learnt at the first element that needs them, once a call.
            const py::module_ numpy = py::module_::import("numpy");
            numpy_str_ = numpy.attr("str_");
            // numpy's scalar types of its number, bool and datetime dtypes.
            for (const char *code : {"?", "b", "h", "i", "l", "q", "p", "B", "H", "I", "L", "Q", "P", "e", "f", "d",
                                     "g", "F", "D", "G", "M"}) {
                str_types_.push_back(numpy.attr("dtype")(code).attr("type"));
            }
            str_types_.push_back(py::module_::import("decimal").attr("Decimal"));
        }
        if (reinterpret_cast<PyObject *>(t) == numpy_str_.ptr()) return Form::NumpyStr;
        for (const py::object &type : str_types_) {
            if (reinterpret_cast<PyObject *>(t) == type.ptr()) return Form::Str;
        }
        return Form::Numpy;
    }

    py::object empty_;
    py::object numpy_str_;
    std::vector<py::object> str_types_;
    PyTypeObject *last_type_ = nullptr;
    Form last_form_ = Form::Numpy;
    py::object last_held_;
};

// The characters of a ready str, read without the GIL while the str is held.
struct TextView {
    int kind = PyUnicode_1BYTE_KIND;
    const void *data = nullptr;
    Py_ssize_t length = 0;
    bool ascii = true;
};

TextView view_of(PyObject *s) {
    ready_text(s);
    return TextView{static_cast<int>(PyUnicode_KIND(s)), PyUnicode_DATA(s), PyUnicode_GET_LENGTH(s),
                    PyUnicode_IS_ASCII(s) != 0};
}

// What cleaning makes of one text: the text itself, "", its first `length` characters, or the
// `length` ASCII characters at `offset` of a shared buffer.
struct Cleaned {
    enum What { kSame, kEmpty, kPrefix, kAscii } what = kSame;
    std::size_t offset = 0;
    Py_ssize_t length = 0;
};

template <typename Char>
void append_ascii_of(const Char *data, Py_ssize_t len, std::string &out) {
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(len));
    char *dst = &out[start];
    for (Py_ssize_t i = 0; i < len; ++i) {
        *dst = static_cast<char>(data[i]);
        dst += data[i] < 128 ? 1 : 0;
    }
    out.resize(static_cast<std::size_t>(dst - out.data()));
}

// The cleaning rule: the text without trailing NULs, "" for a whole "nan", then only its ASCII
// characters (trailing NULs dropped again, as storing it in a unicode array does). Touches no
// Python object: runs without the GIL.
Cleaned clean_view(const TextView &t, std::string &kept) {
    const Py_ssize_t end = length_without_trailing_nul(t.kind, t.data, t.length);
    if (end == 3 && PyUnicode_READ(t.kind, t.data, 0) == 'n' && PyUnicode_READ(t.kind, t.data, 1) == 'a' &&
        PyUnicode_READ(t.kind, t.data, 2) == 'n') {
        return Cleaned{Cleaned::kEmpty, 0, 0};
    }
    if (t.ascii) {
        if (end == t.length) return Cleaned{Cleaned::kSame, 0, 0};
        return Cleaned{Cleaned::kPrefix, 0, end};
    }
    const std::size_t offset = kept.size();
    switch (t.kind) {
        case PyUnicode_1BYTE_KIND:
            append_ascii_of(static_cast<const Py_UCS1 *>(t.data), end, kept);
            break;
        case PyUnicode_2BYTE_KIND:
            append_ascii_of(static_cast<const Py_UCS2 *>(t.data), end, kept);
            break;
        default:
            append_ascii_of(static_cast<const Py_UCS4 *>(t.data), end, kept);
            break;
    }
    while (kept.size() > offset && kept.back() == '\0') kept.pop_back();
    return Cleaned{Cleaned::kAscii, offset, static_cast<Py_ssize_t>(kept.size() - offset)};
}

py::object ascii_text(const char *p, Py_ssize_t len) {
    PyObject *t = PyUnicode_New(len, 127);
    if (t == nullptr) throw py::error_already_set();
    if (len > 0) std::memcpy(PyUnicode_1BYTE_DATA(t), p, static_cast<std::size_t>(len));
    return py::reinterpret_steal<py::object>(t);
}

// The new texts of one call, one object for each distinct text: a text met again is the object
// made when it was first met (where sharing pays and the table has not given up; see
// look_up_shared), so a label that comes back in many rows is made once.
class MadeTexts {
  public:
    // `glance`: see ShareWhileRepeating (0: none).
    explicit MadeTexts(std::size_t glance = 0) : sharing_(glance) {}

    // The object for the text `key` (its characters at the width of the str that holds them), made
    // by `make` when the text is new here.
    template <typename Make>
    py::object get(const TextKey &key, Make &&make) {
        const auto [slot, is_new] = look_up_shared(seen_, sharing_, key);
        if (!is_new) return made_[static_cast<std::size_t>(slot)];
        py::object text = make();
        if (slot != TextSlots::kGaveUp) made_.push_back(text);
        return text;
    }

  private:
    TextSlots seen_;
    ShareWhileRepeating sharing_;
    std::vector<py::object> made_;  // by slot of seen_
};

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

// The tokens of one call, made once per distinct token: equal tokens share one str object (as
// equal as separate ones, and far fewer allocations and far less memory on repetitive text),
// whatever the storage width of the texts they come from. Keyed in a TextSlots by their characters
// at the narrowest width that holds them, the width a str of them has.
class SharedTokens {
  public:
    // The shared token for the characters [begin, end) of a ready str (a borrowed reference, held
    // here); a new token of its own when the table gave up.
    PyObject *get(PyObject *s, Py_ssize_t begin, Py_ssize_t end) {
        const int kind = PyUnicode_KIND(s);
        const void *data = PyUnicode_DATA(s);
        const Py_ssize_t len = end - begin;
        const void *chars = static_cast<const char *>(data) + begin * kind;
        int narrow = PyUnicode_1BYTE_KIND;
        if (kind != PyUnicode_1BYTE_KIND) {
            Py_UCS4 widest = 0;
            for (Py_ssize_t i = begin; i < end; ++i) widest = std::max(widest, PyUnicode_READ(kind, data, i));
            narrow = widest < 0x100 ? PyUnicode_1BYTE_KIND : widest < 0x10000 ? PyUnicode_2BYTE_KIND : kind;
            if (narrow != kind) {
                scratch_.resize(static_cast<std::size_t>(len) * static_cast<std::size_t>(narrow));
                for (Py_ssize_t i = 0; i < len; ++i) PyUnicode_WRITE(narrow, scratch_.data(), i, PyUnicode_READ(kind, data, begin + i));
                chars = scratch_.data();
            }
        }
        const auto [slot, is_new] = look_up_shared(seen_, sharing_, text_key(narrow, chars, len));
        if (!is_new) return made_[static_cast<std::size_t>(slot)].ptr();
        PyObject *t = PyUnicode_FromKindAndData(narrow, chars, len);
        if (t == nullptr) throw py::error_already_set();
        py::object token = py::reinterpret_steal<py::object>(t);
        if (slot != TextSlots::kGaveUp) {
            made_.push_back(std::move(token));
        } else {
            own_.push_back(std::move(token));
        }
        return t;
    }

  private:
    TextSlots seen_;
    ShareWhileRepeating sharing_;
    std::vector<py::object> made_;  // by slot of seen_
    std::vector<py::object> own_;   // the tokens made without the table, held until the rows hold them
    std::vector<char> scratch_;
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

// Calls f(begin, end) for each token of split() in the characters of a held str.
template <typename F>
void for_each_token_in(const TextView &t, F &&f) {
    switch (t.kind) {
        case PyUnicode_1BYTE_KIND:
            for_each_token_of(static_cast<const Py_UCS1 *>(t.data), t.length, f);
            break;
        case PyUnicode_2BYTE_KIND:
            for_each_token_of(static_cast<const Py_UCS2 *>(t.data), t.length, f);
            break;
        default:
            for_each_token_of(static_cast<const Py_UCS4 *>(t.data), t.length, f);
            break;
    }
}

// Appends a code point in UTF-8; a lone surrogate takes the three-byte form that the
// "surrogatepass" handler reads back.
void put_utf8(std::string &out, Py_UCS4 ch) {
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

// Numbers the distinct tokens of one call by their characters, without the GIL: equal tokens get
// one number, whatever the storage width of the str they come from. Keys are the tokens' UTF-8
// bytes, viewed in place for ASCII texts (held by the caller) and kept here otherwise, numbered by
// the keyed table of texts; where that table gave up, every token gets a number of its own (each
// is then looked up in the vectors' table by itself: the same rows, found more slowly).
class DistinctTokens {
public:
    std::int64_t number(const TextView &t, Py_ssize_t begin, Py_ssize_t end) {
        std::string_view key;
        if (t.ascii) {
            key = std::string_view(static_cast<const char *>(t.data) + begin, static_cast<std::size_t>(end - begin));
        } else {
            scratch_.clear();
            for (Py_ssize_t i = begin; i < end; ++i) put_utf8(scratch_, PyUnicode_READ(t.kind, t.data, i));
            key = scratch_;
        }
        const std::ptrdiff_t slot = numbers_.find_or_insert(text_key(PyUnicode_1BYTE_KIND, key.data(), static_cast<std::ptrdiff_t>(key.size())));
        if (slot != TextSlots::kGaveUp && static_cast<std::size_t>(slot) < slot_key_.size())
            return slot_key_[static_cast<std::size_t>(slot)];
        if (!t.ascii) {
            owned_.push_back(scratch_);
            key = owned_.back();
        }
        const auto id = static_cast<std::int64_t>(keys_.size());
        keys_.push_back(key);
        if (slot != TextSlots::kGaveUp) slot_key_.push_back(id);
        return id;
    }

    std::size_t size() const { return keys_.size(); }

    // The str of distinct token d (needs the GIL).
    py::object token(std::size_t d) const {
        const std::string_view key = keys_[d];
        const bool ascii = std::all_of(key.begin(), key.end(), [](char c) { return (c & 0x80) == 0; });
        if (ascii) return ascii_text(key.data(), static_cast<Py_ssize_t>(key.size()));
        PyObject *s = PyUnicode_DecodeUTF8(key.data(), static_cast<Py_ssize_t>(key.size()), "surrogatepass");
        if (s == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::object>(s);
    }

private:
    TextSlots numbers_;
    std::vector<std::int64_t> slot_key_;  // by slot of numbers_: the token's number
    std::vector<std::string_view> keys_;
    std::deque<std::string> owned_;  // a deque keeps its strings in place as it grows
    std::string scratch_;
};

}  // namespace

py::array clean_texts(const py::array &arr) {
    require_ndim(arr, 2, "clean_texts");
    require_object_dtype(arr, "clean_texts");
    const py::ssize_t rows = arr.shape(0);
    const py::ssize_t cols = arr.shape(1);
    const py::ssize_t n = rows * cols;
    const char *base = static_cast<const char *>(arr.data());
    const py::ssize_t s0 = arr.strides(0);
    const py::ssize_t s1 = arr.strides(1);
    py::array out(py::dtype("O"), std::vector<py::ssize_t>{rows, cols});
    auto *slots = static_cast<PyObject **>(out.mutable_data());
    NumpyText text_of;
    const py::str empty("");

    // Equal results share one new text: the cleaned texts that are new objects (of accented texts,
    // of texts with trailing NULs, and the text forms of numbers and other objects) are keyed by
    // their characters, all ASCII, so a label met again and again is made once, whichever objects
    // hold it.
    MadeTexts made;

    // Blocks of cells, column by column as the cleaning of one column at a time meets them; each
    // block in three steps, so the buffers stay small and the cells' memory stays in cache.
    constexpr py::ssize_t kBlock = 4096;
    constexpr py::ssize_t kAhead = 16;
    std::vector<py::object> texts;
    std::vector<char> own;  // by cell of the block: texts[k] is the cell's own str object
    std::vector<TextView> views;
    std::vector<std::size_t> slot_of;
    std::vector<Cleaned> plan;
    std::string kept;
    for (py::ssize_t first = 0; first < n; first += kBlock) {
        const py::ssize_t last = std::min(n, first + kBlock);
        texts.clear();
        own.clear();
        views.clear();
        slot_of.clear();
        Py_ssize_t copied = 0;
        // Under the GIL: the text form of each cell (numpy's conversion of an odd element runs its
        // __str__, which may rewrite the column), held, so its characters stay put without the GIL.
        for (py::ssize_t k = first; k < last; ++k) {
            const py::ssize_t c = k / rows;
            const py::ssize_t r = k % rows;
            if (k + kAhead < n) {
                // The cells' objects lie scattered in memory: ask for one a few cells ahead.
                const py::ssize_t ka = k + kAhead;
                __builtin_prefetch(object_slot(base + (ka / rows) * s1, s0, ka % rows), 1);
            }
            PyObject *x = object_slot(base + c * s1, s0, r);
            own.push_back(PyUnicode_CheckExact(x) ? 1 : 0);
            if (own.back()) {
                texts.push_back(py::reinterpret_borrow<py::object>(x));
            } else {
                const py::object held = py::reinterpret_borrow<py::object>(x);
                texts.push_back(text_of(held.ptr()));
            }
            views.push_back(view_of(texts.back().ptr()));
            if (!views.back().ascii) copied += views.back().length;
            slot_of.push_back(static_cast<std::size_t>(r * cols + c));
        }
        // What becomes of each text, and the ASCII characters of those that change. Only copying
        // the ASCII characters of non-ASCII texts is work enough to run without the GIL: for texts
        // that are ASCII already the plan is a glance at each, and handing the GIL to another
        // thread and taking it back costs more than it frees (8 threads on mixed columns of mostly
        // ASCII texts ran at 0.75x of the same calls in turn when every block let the GIL go).
        plan.resize(views.size());
        kept.clear();
        const auto plan_block = [&] {
            for (std::size_t k = 0; k < views.size(); ++k) plan[k] = clean_view(views[k], kept);
        };
        {
            ReleaseGilIf release(release_pays(copied, GilSite::NonAsciiChars));
            plan_block();
        }
        // Under the GIL again: the result objects.
        for (std::size_t k = 0; k < plan.size(); ++k) {
            PyObject *result = nullptr;
            const Cleaned &p = plan[k];
            if (p.what == Cleaned::kEmpty) {
                result = py::object(empty).release().ptr();
            } else if (p.what == Cleaned::kSame && own[k]) {
                result = texts[k].release().ptr();  // the cell's own text
            } else {
                // A new text, all ASCII: the text form of another object, or a part of a text.
                const char *chars = p.what == Cleaned::kAscii ? kept.data() + p.offset
                                                              : static_cast<const char *>(views[k].data);
                const Py_ssize_t length = p.what == Cleaned::kSame ? views[k].length : p.length;
                result = made.get(text_key(PyUnicode_1BYTE_KIND, chars, length), [&] {
                                 return p.what == Cleaned::kSame ? std::move(texts[k]) : ascii_text(chars, length);
                             }).release().ptr();
            }
            PyObject *&slot = slots[slot_of[k]];
            PyObject *old = slot;
            slot = result;
            Py_XDECREF(old);
        }
    }
    return out;
}

namespace {

// numpy's text forms of the elements of one call: an element that is a plain str holding its own
// text form is handed back as it is, any other gives a new plain str, one object for each distinct
// text (an np.str_ too: numpy's conversion gave a str, and every later step reads plain texts).
class TextForms {
  public:
    // The text form of `held`, an element the caller holds (str() of an odd element runs Python
    // code, which may rewrite the column it came from).
    py::object of(py::object held) {
        if (Py_TYPE(held.ptr()) == &PyUnicode_Type) {
            const TextView t = view_of(held.ptr());
            const Py_ssize_t end = length_without_trailing_nul(t.kind, t.data, t.length);
            return end == t.length ? held : trimmed(t, end);
        }
        return of_other(std::move(held));
    }

  private:
    // A new text: the first `end` characters of `t` (the text form of another object, or a text less
    // its trailing NULs, which keeps the width of its widest character, so equal texts meet under one
    // key), the object made by `make` when the text is new here.
    template <typename Make>
    py::object made(const TextView &t, Py_ssize_t end, Make &&make) {
        return made_.get(text_key(t.kind, t.data, end), std::forward<Make>(make));
    }

    // The first `end` characters of the str `t` as a plain str, made when the text is new here.
    py::object trimmed(const TextView &t, Py_ssize_t end) {
        return made(t, end, [&] { return text_of_kind(t.kind, t.data, end); });
    }

    [[gnu::noinline]] py::object of_other(py::object held) {
        const NumpyText::Form form = text_of_.form_of(held.ptr());
        if (form == NumpyText::Form::NumpyStr) {
            // Read where it is: copied into a plain str only when its text is new here.
            const TextView t = view_of(held.ptr());
            return trimmed(t, length_without_trailing_nul(t.kind, t.data, t.length));
        }
        py::object text = text_of_.convert(held.ptr(), form);
        const TextView t = view_of(text.ptr());
        const Py_ssize_t end = length_without_trailing_nul(t.kind, t.data, t.length);
        return made(t, end, [&] { return end == t.length ? std::move(text) : text_of_kind(t.kind, t.data, end); });
    }

    NumpyText text_of_;
    // A lookup costs about what making the text costs (hashing its characters against copying them
    // into a new str), so where nearly every text is new sharing pauses after a first glance.
    MadeTexts made_{std::size_t(1) << 12};
};

// Asks the memory for what the text form of row i + kAhead will read, where row i is not a plain
// str: the cells' objects lie scattered in memory, and a str of another type (an np.str_) keeps its
// characters apart from itself, asked for once its object has come, a few rows later. The text
// forms of such cells take long enough for the memory to fall behind; a plain str, handed back as
// it is, takes too little for asking ahead to pay. (Inlined where it is called: a function that
// does nothing but prefetch counts as one without effects, and its calls are dropped.)
[[gnu::always_inline]] inline void prefetch_ahead(const ObjectColumn &col, py::ssize_t i, PyObject *row) {
    if (Py_TYPE(row) == &PyUnicode_Type) return;
    constexpr py::ssize_t kAhead = 16;
    if (i + kAhead < col.n) __builtin_prefetch(object_slot(col.base, col.stride, i + kAhead), 1);
    if (i + kAhead / 2 < col.n) {
        PyObject *o = object_slot(col.base, col.stride, i + kAhead / 2);
        if (Py_TYPE(o) != &PyUnicode_Type && PyUnicode_Check(o) && !PyUnicode_IS_COMPACT(o) && text_is_ready(o)) {
            const auto *data = static_cast<const char *>(PyUnicode_DATA(o));
            __builtin_prefetch(data);
            __builtin_prefetch(data + (PyUnicode_GET_LENGTH(o) > 0 ? PyUnicode_GET_LENGTH(o) - 1 : 0) * PyUnicode_KIND(o));
        }
    }
}

bool is_nan_text(PyObject *s) {
    return PyUnicode_GET_LENGTH(s) == 3 && PyUnicode_KIND(s) == PyUnicode_1BYTE_KIND &&
           std::memcmp(PyUnicode_1BYTE_DATA(s), "nan", 3) == 0;
}

}  // namespace

py::array text_forms_shared(const py::array &arr) {
    const ObjectColumn col = object_column(arr, "text_forms_shared");
    py::array out(py::dtype("O"), std::vector<py::ssize_t>{col.n});
    auto *slots = static_cast<PyObject **>(out.mutable_data());
    TextForms forms;
    for (py::ssize_t i = 0; i < col.n; ++i) {
        PyObject *x = object_slot(col.base, col.stride, i);
        prefetch_ahead(col, i, x);
        py::object text = forms.of(py::reinterpret_borrow<py::object>(x));
        PyObject *&slot = slots[i];
        PyObject *old = slot;
        slot = text.release().ptr();
        Py_XDECREF(old);
    }
    return out;
}

void clear_nan_texts(const py::array &arr, const std::vector<std::pair<py::ssize_t, py::ssize_t>> &batches) {
    // The column's buffer is read where it lies when the call starts, for the whole call. Python
    // code run meanwhile (a text form's __str__, a finalizer of a replaced object) may write to its
    // slots, so each slot is read at its turn, when its element is taken and again when it is
    // replaced; that code cannot move the buffer: numpy's resize refuses to while anything else
    // holds the array (the caller and this call do), unless told not to look (refcheck=False,
    // which numpy documents as unsafe for just this reason).
    const ObjectColumn col = object_column(arr, "clear_nan_texts");
    for (const auto &[start, stop] : batches) {
        if (start < 0 || stop < start || stop > col.n) throw py::value_error("clear_nan_texts: a batch lies outside the column");
    }
    TextForms forms;
    const py::str empty("");
    std::vector<py::object> texts;
    for (const auto &[start, stop] : batches) {
        texts.clear();
        for (py::ssize_t i = start; i < stop; ++i) {
            PyObject *x = object_slot(col.base, col.stride, i);
            prefetch_ahead(ObjectColumn{col.base, col.stride, stop}, i, x);
            texts.push_back(forms.of(py::reinterpret_borrow<py::object>(x)));
        }
        // The batch is written once all its texts are made, as numpy's assignment of a converted
        // batch would: an element without a text form leaves its batch and the later ones as they were.
        if (!arr.writeable()) throw py::value_error("assignment destination is read-only");
        char *base = const_cast<char *>(col.base);  // writeable, tested above
        for (py::ssize_t i = start; i < stop; ++i) {
            py::object &text = texts[static_cast<std::size_t>(i - start)];
            PyObject *value = is_nan_text(text.ptr()) ? py::object(empty).release().ptr() : text.release().ptr();
            PyObject *old = nullptr;
            std::memcpy(&old, base + i * col.stride, sizeof(old));
            std::memcpy(base + i * col.stride, &value, sizeof(value));
            Py_XDECREF(old);  // may run a finalizer, which may write to slots not yet replaced
        }
    }
}

py::object sort_texts(const py::array &arr) {
    if (arr.ndim() != 1 || arr.dtype().kind() != 'O' || !arr.writeable()) return py::none();
    const ObjectColumn col = object_column(arr, "sort_texts");
    const auto n = static_cast<std::size_t>(col.n);
    if (n > static_cast<std::size_t>(UINT32_MAX)) return py::none();
    // Held while they are readied (readying allocates, and a finalizer run meanwhile may rewrite the
    // array); the array gets these objects back in their new order.
    std::vector<py::object> held(n);
    for (std::size_t i = 0; i < n; ++i) {
        held[i] = py::reinterpret_borrow<py::object>(object_slot(col.base, col.stride, static_cast<py::ssize_t>(i)));
        if (!PyUnicode_CheckExact(held[i].ptr())) return py::none();
    }
    for (const py::object &t : held) ready_text(t.ptr());
    const auto text_at = [&](std::uint32_t row) { return held[row].ptr(); };

    // Each row's distinct text, numbered by hashing; only the distinct texts are ordered, and the
    // rows are placed by a counting pass, which keeps equal texts in the order they came. Where the
    // first rows are nearly all distinct (free text, identifiers), numbering saves nothing, and every
    // row is sorted instead, as where the table gives up.
    // A long text's object met before (one object on many rows, as a repeated template or disclaimer
    // is held) takes its number from there, its text not hashed again, whatever came before it;
    // short texts hash about as fast as they are looked up there, and would only crowd it.
    constexpr std::size_t kTrialRows = 4096;
    std::vector<std::uint32_t> number(n);
    std::vector<std::uint32_t> distinct;  // by number: the text's first row
    // The texts stay where they are for the call: the table reads each at its first row.
    auto seen = borrowed_text_table([&](std::size_t k) { return str_key(held[distinct[k]].ptr()); });
    LongTextsMet<std::uint32_t> long_texts(n, Hold::None);  // `held` holds them, and no Python code runs
    bool sort_rows = false;
    for (std::size_t i = 0; i < n && !sort_rows; ++i) {
        PyObject *const text = held[i].ptr();
        const bool long_text = is_long_text(text);
        std::ptrdiff_t slot;
        if (const std::uint32_t *known = long_text ? long_texts.find(text) : nullptr) {
            slot = static_cast<std::ptrdiff_t>(*known);
        } else {
            slot = seen.find_or_insert(str_key(text));
            if (slot == decltype(seen)::kGaveUp) {
                sort_rows = true;
                break;
            }
            if (long_text) long_texts.remember(text, static_cast<std::uint32_t>(slot));
        }
        if (static_cast<std::size_t>(slot) == distinct.size()) distinct.push_back(static_cast<std::uint32_t>(i));
        number[i] = static_cast<std::uint32_t>(slot);
        sort_rows = i + 1 == kTrialRows && distinct.size() * 10 > kTrialRows * 9;
    }
    std::vector<std::uint32_t> order(n);  // rows in their sorted order
    std::vector<std::int64_t> counts;
    if (!sort_rows) {
        std::vector<std::uint32_t> rank(distinct.size());
        order_texts(distinct, text_at);
        for (std::uint32_t r = 0; r < distinct.size(); ++r) rank[number[distinct[r]]] = r;
        counts.assign(distinct.size(), 0);
        for (std::size_t i = 0; i < n; ++i) ++counts[rank[number[i]]];
        std::vector<std::size_t> next(counts.size(), 0);
        for (std::size_t r = 1; r < counts.size(); ++r) next[r] = next[r - 1] + static_cast<std::size_t>(counts[r - 1]);
        for (std::size_t i = 0; i < n; ++i) order[next[rank[number[i]]]++] = static_cast<std::uint32_t>(i);
    } else {
        // Every row sorted, equal texts by row, then the runs of equal texts.
        for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
        std::vector<char> run_starts;
        order_texts(order, text_at, &run_starts);
        for (std::size_t k = 0; k < n; ++k) {
            if (run_starts[k]) counts.push_back(0);
            ++counts.back();
        }
    }

    char *base = static_cast<char *>(const_cast<void *>(arr.data()));  // writeable, tested above
    for (std::size_t k = 0; k < n; ++k) {
        PyObject *value = py::object(held[order[k]]).release().ptr();
        PyObject *old = nullptr;
        std::memcpy(&old, base + static_cast<py::ssize_t>(k) * col.stride, sizeof(old));
        std::memcpy(base + static_cast<py::ssize_t>(k) * col.stride, &value, sizeof(value));
        Py_XDECREF(old);
    }
    py::array_t<std::int64_t> result(static_cast<py::ssize_t>(counts.size()));
    std::copy(counts.begin(), counts.end(), result.mutable_data());
    return std::move(result);
}

namespace {

// len(s.strip().split(" ")) of the first `end` characters of a text read by `at`, less its
// trailing NULs (which a fixed-width text array does not hold).
template <typename At>
std::int64_t blank_words(At at, py::ssize_t end) {
    while (end > 0 && at(end - 1) == 0) --end;
    py::ssize_t begin = 0;
    while (begin < end && Py_UNICODE_ISSPACE(at(begin))) ++begin;
    while (end > begin && Py_UNICODE_ISSPACE(at(end - 1))) --end;
    std::int64_t words = 1;
    for (py::ssize_t k = begin; k < end; ++k) words += at(k) == 0x20 ? 1 : 0;
    return words;
}

template <typename Char>
std::int64_t blank_words_of(const Char *data, py::ssize_t len) {
    return blank_words([data](py::ssize_t k) { return static_cast<Py_UCS4>(data[k]); }, len);
}

// The word counts of a 1-D object array of str, read in place (each text held while it is read).
// A long text's object met before (one object on many rows) is counted once, whatever came before
// it: its rows take the count from there. The array holds every object for the whole call (no
// Python code runs in it), so an address names one text throughout.
py::array_t<std::int64_t> blank_word_counts_of_objects(const py::array &arr) {
    const ObjectColumn col = object_column(arr, "blank_word_counts");
    py::array_t<std::int64_t> result(col.n);
    std::int64_t *out = result.mutable_data();
    LongTextsMet<std::int64_t> long_texts(static_cast<std::size_t>(col.n), Hold::None);
    for (py::ssize_t i = 0; i < col.n; ++i) {
        const py::object held = py::reinterpret_borrow<py::object>(object_slot(col.base, col.stride, i));
        if (!PyUnicode_Check(held.ptr())) {
            throw py::type_error("blank_word_counts: expected texts (str) in an object array");
        }
        const TextView t = view_of(held.ptr());
        const bool remembered = is_long_text(held.ptr());
        if (remembered) {
            if (const std::int64_t *known = long_texts.find(held.ptr())) {
                out[i] = *known;
                continue;
            }
        }
        switch (t.kind) {
            case PyUnicode_1BYTE_KIND:
                out[i] = blank_words_of(static_cast<const Py_UCS1 *>(t.data), t.length);
                break;
            case PyUnicode_2BYTE_KIND:
                out[i] = blank_words_of(static_cast<const Py_UCS2 *>(t.data), t.length);
                break;
            default:
                out[i] = blank_words_of(static_cast<const Py_UCS4 *>(t.data), t.length);
                break;
        }
        if (remembered) long_texts.remember(held.ptr(), out[i]);
    }
    return result;
}

}  // namespace

py::array_t<std::int64_t> blank_word_counts(const py::array &arr) {
    require_ndim(arr, 1, "blank_word_counts");
    const py::dtype dt = arr.dtype();
    if (dt.kind() == 'O') return blank_word_counts_of_objects(arr);
    if (dt.kind() != 'U') throw py::type_error("blank_word_counts: expected a unicode (str) or object array");
    if (!quorvel::native_byte_order(dt)) throw py::value_error("blank_word_counts: expected an array in native byte order");
    const py::ssize_t n = arr.shape(0);
    const py::ssize_t width = arr.itemsize() / 4;
    const py::ssize_t stride = arr.strides(0);
    const char *base = static_cast<const char *>(arr.data());
    py::array_t<std::int64_t> result(n);
    std::int64_t *out = result.mutable_data();
    {
        py::gil_scoped_release release;
        for (py::ssize_t i = 0; i < n; ++i) {
            const char *p = base + i * stride;
            out[i] = blank_words(
                [p](py::ssize_t k) {
                    Py_UCS4 ch;
                    std::memcpy(&ch, p + 4 * k, sizeof(ch));
                    return ch;
                },
                width);
        }
    }
    return result;
}

py::list split_tokens(const py::array &arr) {
    const ObjectColumn col = object_column(arr, "split_tokens");
    py::list result(col.n);
    std::vector<PyObject *> row;  // the tokens of one row, borrowed from the pool
    SharedTokens pool;
    constexpr py::ssize_t kAhead = 8;
    for (py::ssize_t i = 0; i < col.n; ++i) {
        if (i + kAhead < col.n) {
            // The cells' texts lie scattered in memory: ask for one a few rows ahead, its header
            // and the characters that follow it.
            const char *ahead = reinterpret_cast<const char *>(object_slot(col.base, col.stride, i + kAhead));
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
        }
        // Held while its characters are read: an allocation may start the cycle collector, whose
        // finalizers may rewrite the column.
        const py::object held = py::reinterpret_borrow<py::object>(object_slot(col.base, col.stride, i));
        PyObject *x = held.ptr();
        py::object tokens;
        if (PyUnicode_CheckExact(x)) {
            // One pass over the characters: each token's shared str, then the row's list.
            ready_text(x);
            row.clear();
            for_each_token(x, [&](Py_ssize_t b, Py_ssize_t e) { row.push_back(pool.get(x, b, e)); });
            py::list words(static_cast<py::ssize_t>(row.size()));
            for (std::size_t k = 0; k < row.size(); ++k) {
                Py_INCREF(row[k]);
                PyList_SET_ITEM(words.ptr(), static_cast<Py_ssize_t>(k), row[k]);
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
    const std::size_t n = static_cast<std::size_t>(col.n);
    py::array_t<double> result(std::vector<py::ssize_t>{col.n, dim});
    double *out = result.mutable_data();

    // Under the GIL: every row held (a table key's __eq__ may rewrite the column later), the
    // characters of str rows, and the split() tokens of other rows.
    std::vector<py::object> held(n);
    std::vector<TextView> views(n);
    std::vector<char> is_text(n, 0);
    std::vector<py::object> other_tokens;        // tokens of rows that are not str, in row order
    std::vector<std::size_t> other_begin(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        held[i] = py::reinterpret_borrow<py::object>(object_slot(col.base, col.stride, static_cast<py::ssize_t>(i)));
        other_begin[i] = other_tokens.size();
        if (PyUnicode_CheckExact(held[i].ptr())) {
            views[i] = view_of(held[i].ptr());
            is_text[i] = 1;
        } else {
            py::object tokens = call_split(held[i].ptr());
            for (py::handle token : tokens) other_tokens.push_back(py::reinterpret_borrow<py::object>(token));
        }
    }
    other_begin[n] = other_tokens.size();

    // Without the GIL: the tokens of the str rows, each distinct token numbered once. A token entry
    // is its distinct-token number, or -(k + 1) for the k-th token of the other rows.
    DistinctTokens distinct;
    std::vector<std::int64_t> entries;
    std::vector<std::size_t> row_begin(n + 1, 0);
    {
        py::gil_scoped_release release;
        for (std::size_t i = 0; i < n; ++i) {
            row_begin[i] = entries.size();
            if (is_text[i]) {
                for_each_token_in(views[i], [&](Py_ssize_t b, Py_ssize_t e) {
                    entries.push_back(distinct.number(views[i], b, e));
                });
            } else {
                for (std::size_t k = other_begin[i]; k < other_begin[i + 1]; ++k) {
                    entries.push_back(-static_cast<std::int64_t>(k) - 1);
                }
            }
        }
        row_begin[n] = entries.size();
    }

    // Under the GIL: the table row of each distinct token and of each other token.
    std::vector<py::ssize_t> distinct_row(distinct.size());
    for (std::size_t d = 0; d < distinct.size(); ++d) {
        const py::object token = distinct.token(d);
        distinct_row[d] = row_of(rows.ptr(), token.ptr(), table.rows);
    }
    std::vector<py::ssize_t> other_row(other_tokens.size());
    for (std::size_t k = 0; k < other_tokens.size(); ++k) {
        other_row[k] = row_of(rows.ptr(), other_tokens[k].ptr(), table.rows);
    }

    // Without the GIL: the mean of each row's known token vectors (zeros when none is known).
    {
        py::gil_scoped_release release;
        std::fill(out, out + col.n * dim, 0.0);
        for (std::size_t i = 0; i < n; ++i) {
            double *acc = out + static_cast<py::ssize_t>(i) * dim;
            std::int64_t count = 0;
            for (std::size_t k = row_begin[i]; k < row_begin[i + 1]; ++k) {
                const std::int64_t e = entries[k];
                const py::ssize_t r = e >= 0 ? distinct_row[static_cast<std::size_t>(e)]
                                             : other_row[static_cast<std::size_t>(-e - 1)];
                if (r < 0) continue;
                for (py::ssize_t d = 0; d < dim; ++d) acc[d] += table.at(r, d);
                ++count;
            }
            if (count > 1) {
                const double c = static_cast<double>(count);
                for (py::ssize_t d = 0; d < dim; ++d) acc[d] /= c;
            }
        }
    }
    return result;
}

}  // namespace quorvel
