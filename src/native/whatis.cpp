// The tagging scan of the column type inference. Texts are judged with the interpreter's own
// int(), float(), len() and str.isalnum(); numbers by their Python types.
#include "whatis.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "colcount.hpp"
#include "common.hpp"
#include "gilgate.hpp"
#include "recent.hpp"
#include "textorder.hpp"
#include "textslots.hpp"
#include "valuetable.hpp"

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

// Whether the ready plain text `s` is not empty and each of its characters passes `allowed`.
template <class Allowed>
bool nonempty_of_chars(PyObject *s, Allowed allowed) {
    const int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    const Py_ssize_t len = PyUnicode_GET_LENGTH(s);
    for (Py_ssize_t i = 0; i < len; ++i) {
        if (!allowed(PyUnicode_READ(kind, data, i))) return false;
    }
    return len > 0;
}

// int() of a text reads blanks, signs, underscores and decimal digits of any script; any other
// character makes it fail, so such texts need no conversion attempt.
bool text_may_be_int(PyObject *s) {
    return nonempty_of_chars(s, [](Py_UCS4 c) {
        return c == '+' || c == '-' || c == '_' || Py_UNICODE_ISSPACE(c) || Py_UNICODE_TODECIMAL(c) >= 0;
    });
}

bool text_is_int(PyObject *s) {
    if (PyUnicode_CheckExact(s)) {
        ready_text(s);
        if (!text_may_be_int(s)) return false;
        return converts(PyLong_FromUnicodeObject(s, 10));
    }
    return converts(PyNumber_Long(s));
}

bool text_is_float(PyObject *s) {
    if (PyUnicode_CheckExact(s)) {
        ready_text(s);
        if (!text_may_be_float(s)) return false;
        return converts(PyFloat_FromString(s));
    }
    return converts(PyNumber_Float(s));
}

// A ready plain text's canonical buffer, read without the GIL while a reference to the text is held.
struct TextView {
    int kind;
    const void *data;
    Py_ssize_t len;
};

inline TextView view_of(PyObject *s) {
    return {PyUnicode_KIND(s), PyUnicode_DATA(s), PyUnicode_GET_LENGTH(s)};
}

inline Py_UCS4 char_at(const TextView &t, Py_ssize_t i) { return PyUnicode_READ(t.kind, t.data, i); }

// Code-point order of two texts, as str's < orders them: negative, 0 or positive.
inline int compare_texts(const TextView &a, const TextView &b) {
    const Py_ssize_t n = a.len < b.len ? a.len : b.len;
    if (a.kind == PyUnicode_1BYTE_KIND && b.kind == PyUnicode_1BYTE_KIND) {
        if (n > 0) {
            const unsigned char x = *static_cast<const unsigned char *>(a.data);
            const unsigned char y = *static_cast<const unsigned char *>(b.data);
            if (x != y) return x < y ? -1 : 1;
        }
        const int c = n > 0 ? std::memcmp(a.data, b.data, static_cast<std::size_t>(n)) : 0;
        if (c != 0) return c;
    } else {
        for (Py_ssize_t i = 0; i < n; ++i) {
            const Py_UCS4 x = char_at(a, i), y = char_at(b, i);
            if (x != y) return x < y ? -1 : 1;
        }
    }
    return a.len < b.len ? -1 : (a.len > b.len ? 1 : 0);
}

inline bool ascii_space(Py_UCS4 c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool ascii_digit(Py_UCS4 c) { return c >= '0' && c <= '9'; }

// What int() or float() of a plain text gives, read from its buffer alone: no, yes, or ask the
// interpreter (texts with characters whose handling is not certain here: non-ASCII digits and
// blanks, control characters, underscores in decimals, integers past the shortest digit limit).
enum class Verdict : unsigned char { no, yes, ask };

// The characters of a text outside printable ASCII: a non-ASCII character that is neither a blank
// nor a decimal digit makes both conversions fail; blanks, digits and control characters leave the
// answer to the interpreter.
Verdict foreign_characters(const TextView &t) {
    bool ask = false;
    for (Py_ssize_t i = 0; i < t.len; ++i) {
        const Py_UCS4 c = char_at(t, i);
        if (c >= 0x20 && c < 0x7f) continue;
        if (c < 0x80) {
            if (!ascii_space(c)) ask = true;
            continue;
        }
        if (Py_UNICODE_ISSPACE(c) || Py_UNICODE_TODECIMAL(c) >= 0) {
            ask = true;
            continue;
        }
        return Verdict::no;
    }
    return ask ? Verdict::ask : Verdict::yes;
}

// int(text) for base 10: blanks, a sign, digits with single underscores between them, blanks.
Verdict int_verdict(const TextView &t) {
    const Verdict foreign = foreign_characters(t);
    if (foreign != Verdict::yes) return foreign;
    Py_ssize_t i = 0;
    const Py_ssize_t n = t.len;
    while (i < n && ascii_space(char_at(t, i))) ++i;
    if (i < n && (char_at(t, i) == '+' || char_at(t, i) == '-')) ++i;
    if (i >= n || !ascii_digit(char_at(t, i))) return Verdict::no;
    Py_ssize_t digits = 0;
    while (i < n) {
        const Py_UCS4 c = char_at(t, i);
        if (ascii_digit(c)) {
            ++digits;
            ++i;
        } else if (c == '_' && i + 1 < n && ascii_digit(char_at(t, i + 1))) {
            ++i;
        } else {
            break;
        }
    }
    while (i < n && ascii_space(char_at(t, i))) ++i;
    if (i != n) return Verdict::no;
    // The interpreter refuses integers longer than its digit limit, which can be set no lower than 640.
    return digits > 640 ? Verdict::ask : Verdict::yes;
}

// float(text) of a text holding a ".": blanks, a sign, a decimal with digits on at least one side of
// the point, an optional exponent, blanks ("inf" and "nan" never hold a point).
Verdict float_verdict(const TextView &t) {
    const Verdict foreign = foreign_characters(t);
    if (foreign != Verdict::yes) return foreign;
    Py_ssize_t i = 0;
    const Py_ssize_t n = t.len;
    for (Py_ssize_t k = 0; k < n; ++k)
        if (char_at(t, k) == '_') return Verdict::ask;
    while (i < n && ascii_space(char_at(t, i))) ++i;
    if (i < n && (char_at(t, i) == '+' || char_at(t, i) == '-')) ++i;
    Py_ssize_t mantissa = 0;
    while (i < n && ascii_digit(char_at(t, i))) ++i, ++mantissa;
    if (i < n && char_at(t, i) == '.') {
        ++i;
        while (i < n && ascii_digit(char_at(t, i))) ++i, ++mantissa;
    }
    if (mantissa == 0) return Verdict::no;
    if (i < n && (char_at(t, i) == 'e' || char_at(t, i) == 'E')) {
        ++i;
        if (i < n && (char_at(t, i) == '+' || char_at(t, i) == '-')) ++i;
        if (i >= n || !ascii_digit(char_at(t, i))) return Verdict::no;
        while (i < n && ascii_digit(char_at(t, i))) ++i;
    }
    while (i < n && ascii_space(char_at(t, i))) ++i;
    return i == n ? Verdict::yes : Verdict::no;
}

// What a text is on its own: its tag (plain, integer or decimal text), whether it could be a weird
// value (empty, or one non-alphanumeric character), and whether the interpreter must settle the tag.
struct TextClass {
    signed char tag;
    bool weird_shape;
    bool dot;
    bool ask;
};

// read_text for a text of one-byte characters made of digits, signs, points, exponent marks and
// blanks only (the usual number texts), in one pass; false when the text has other characters.
bool read_number_text(const TextView &t, TextClass &c) {
    const auto *p = static_cast<const unsigned char *>(t.data);
    const Py_ssize_t n = t.len;
    Py_ssize_t i = 0;
    while (i < n && p[i] == ' ') ++i;
    if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
    Py_ssize_t digits = 0, mantissa = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9') ++i, ++digits;
    mantissa = digits;
    if (i < n && p[i] == '.') {
        c.dot = true;
        ++i;
        while (i < n && p[i] >= '0' && p[i] <= '9') ++i, ++mantissa;
        if (i < n && (p[i] == 'e' || p[i] == 'E')) {
            ++i;
            if (i < n && (p[i] == '+' || p[i] == '-')) ++i;
            Py_ssize_t exponent = 0;
            while (i < n && p[i] >= '0' && p[i] <= '9') ++i, ++exponent;
            if (exponent == 0) return false;
        }
    }
    while (i < n && p[i] == ' ') ++i;
    if (i != n || mantissa == 0 || (!c.dot && digits > 640)) return false;
    c.weird_shape = false;  // a number text has a digit, so it is neither empty nor a lone sign
    c.tag = c.dot ? TAG_FLOAT_STR : TAG_INT_STR;
    return true;
}

TextClass read_text(const TextView &t) {
    TextClass c{TAG_CHAR_STR, false, false, false};
    if (t.kind == PyUnicode_1BYTE_KIND && read_number_text(t, c)) return c;
    c.dot = false;
    c.weird_shape = t.len == 0 || (t.len == 1 && !Py_UNICODE_ISALNUM(char_at(t, 0)));
    for (Py_ssize_t i = 0; i < t.len && !c.dot; ++i) c.dot = char_at(t, i) == '.';
    const Verdict v = c.dot ? float_verdict(t) : int_verdict(t);
    if (v == Verdict::yes) c.tag = c.dot ? TAG_FLOAT_STR : TAG_INT_STR;
    c.ask = v == Verdict::ask;
    return c;
}

// Tags of ready plain texts that the caller holds: read from their buffers first, then the
// uncertain ones settled by int()/float().
std::vector<TextClass> classify_texts(const std::vector<PyObject *> &texts) {
    std::vector<TextClass> out(texts.size());
    {
        ReleaseGilIf release(release_pays(static_cast<py::ssize_t>(out.size()), GilSite::ObjectTypeTags));
        for (std::size_t k = 0; k < out.size(); ++k) out[k] = read_text(view_of(texts[k]));
    }
    for (std::size_t k = 0; k < out.size(); ++k) {
        TextClass &c = out[k];
        if (!c.ask) continue;
        if (c.dot ? text_is_float(texts[k]) : text_is_int(texts[k])) c.tag = c.dot ? TAG_FLOAT_STR : TAG_INT_STR;
        c.ask = false;
    }
    return out;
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
        // Hold the type from here on: the isinstance tests below may run Python code (a `__class__`
        // property, an ABC's hooks) that moves the value to another class and frees this one, and
        // while the type is remembered by address no other type may take its place in memory.
        const py::object type = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(t));
        TypeTraits tt{t, false, false};
        tt.integer = PyLong_Check(o) || is_instance(o, np_integer_) || is_instance(o, integral_);
        py::str type_text = py::str(type);
        tt.boolean = PyUnicode_Find(type_text.ptr(), py::str("bool").ptr(), 0, PY_SSIZE_T_MAX, 1) >= 0 ||
                     is_instance(o, np_bool_);
        seen_.push_back(tt);
        held_types_.push_back(type);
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

}  // namespace

bool text_may_be_float(PyObject *s) {
    return nonempty_of_chars(s, [](Py_UCS4 c) {
        if (c < 128) {
            // digits, signs, point, underscore, exponent and the letters of "inf", "infinity", "nan"
            if (std::strchr("0123456789+-._eEiInNfFtTyYaA", static_cast<int>(c)) != nullptr && c != 0) return true;
            return static_cast<bool>(Py_UNICODE_ISSPACE(c));
        }
        return Py_UNICODE_ISSPACE(c) || Py_UNICODE_TODECIMAL(c) >= 0;
    });
}

namespace {

// What a value is on its own, for the scan: its tag, whether it is a text, and whether it could be a
// weird value (an empty text, or one of a single non-alphanumeric character).
struct ValueClass {
    signed char tag;
    bool text;
    bool weird_shape;
};

// Where the ascending scan over classified values ends: the tag codes by visit position
// (TAG_NOT_SCANNED past a stop), the visit position of the weird value that stopped it (or -1), the
// running tag (or -1), which number texts it met, and the start list: every value before visit
// position `start_at` (when not -1) and the positions appended after.
struct ScanEnd {
    std::vector<signed char> codes;
    py::ssize_t weird = -1;
    int running = -1;
    bool found_int_str = false, found_float_str = false;
    py::ssize_t start_at = -1;
    std::vector<std::int64_t> appended;
};

// Whether a weird value met after a number stands for a missing entry. It does only in a column of
// numbers: one whose texts that are no number fill no more rows than its numbers (number texts,
// numbers and booleans), over every distinct value, whether the scan reaches it or not. Texts shaped
// like weird values are no evidence of free text, and values of no known kind count as neither. In
// a column of free text a weird value is a text like any other. `rows_of(k)` is the row count of
// the k-th value of `cls` (whose entries have a `tag` and a `weird_shape`).
template <class Class, class RowsOf>
bool weird_marks_missing(const std::vector<Class> &cls, RowsOf rows_of) {
    std::int64_t text_rows = 0, number_rows = 0;
    for (std::size_t k = 0; k < cls.size(); ++k) {
        const signed char tag = cls[k].tag;
        if (tag == TAG_CHAR_STR) {
            if (!cls[k].weird_shape) text_rows += rows_of(k);
        } else if (tag >= TAG_INT_STR && tag <= TAG_BOOLEAN) {
            number_rows += rows_of(k);
        }
    }
    return text_rows <= number_rows;
}

// The scan, visiting `cls[visit[k]]` for k = 0, 1, ...: a weird value met after a number, a boolean
// or a number text stops it when `marks_missing()` (asked once, at the first such value) says it
// stands for a missing entry, and is a plain text otherwise; number texts met after plain texts start
// the start list with them, and plain texts met after number texts join it.
template <class MarksMissing>
ScanEnd scan_in_order(const std::vector<ValueClass> &cls, const std::vector<std::int64_t> &visit,
                      MarksMissing marks_missing) {
    const std::size_t n = visit.size();
    ScanEnd end;
    end.codes.assign(n, TAG_NOT_SCANNED);
    bool found_nonmissing = false, found_string = false;
    enum class Weird { unasked, marker, text } weird = Weird::unasked;
    for (std::size_t k = 0; k < n; ++k) {
        const ValueClass &c = cls[static_cast<std::size_t>(visit[k])];
        const auto at = static_cast<py::ssize_t>(k);
        if (c.text) {
            if (found_nonmissing && c.weird_shape && weird == Weird::unasked)
                weird = marks_missing() ? Weird::marker : Weird::text;
            if (found_nonmissing && c.weird_shape && weird == Weird::marker) {
                end.weird = at;
                break;
            }
            if (c.tag == TAG_INT_STR) {
                if (!end.found_int_str && found_string && !end.found_float_str) end.start_at = at;
                found_nonmissing = end.found_int_str = true;
            } else if (c.tag == TAG_FLOAT_STR) {
                if (!end.found_int_str && found_string && !end.found_float_str) end.start_at = at;
                found_nonmissing = end.found_float_str = true;
            } else {
                found_string = true;
                if (end.found_int_str || end.found_float_str) end.appended.push_back(at);
            }
            end.running = c.tag;
        } else if (c.tag == TAG_FLOAT_INT_NUM) {
            end.running = (end.running == TAG_FLOAT_NUM) ? TAG_FLOAT_NUM : TAG_FLOAT_INT_NUM;
            found_nonmissing = true;
        } else if (c.tag != TAG_UNKNOWN) {
            end.running = c.tag;
            found_nonmissing = true;
        }
        end.codes[k] = c.tag;
    }
    return end;
}

// The ascending order (by code points) of ready plain texts.
std::vector<std::uint32_t> text_order(const std::vector<PyObject *> &items) {
    if (items.size() > static_cast<std::size_t>(UINT32_MAX)) throw py::value_error("numpy_whatis: too many distinct values");
    std::vector<std::uint32_t> order(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    order_texts(order, [&](std::uint32_t i) { return items[i]; });
    return order;
}

}  // namespace

py::tuple whatis_scan(const py::array &values, const py::object &np_integer, const py::object &integral_abc,
                      const py::object &np_bool, const py::object &counts) {
    py::array no_skip;
    const Rows column = column_rows(values, py::none(), no_skip);
    const py::ssize_t n = column.n;
    // The rows holding each value (one each when not given), read before any Python code runs.
    std::vector<std::int64_t> rows(static_cast<std::size_t>(n), 1);
    if (!counts.is_none()) {
        const auto given = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>::ensure(counts);
        if (!given || given.ndim() != 1 || given.shape(0) != n)
            throw py::value_error("numpy_whatis: the counts must be a 1-D integer array of the values' length");
        if (n > 0) std::memcpy(rows.data(), given.data(), static_cast<std::size_t>(n) * sizeof(std::int64_t));
    }
    std::vector<std::int64_t> visit(static_cast<std::size_t>(n));
    for (py::ssize_t k = 0; k < n; ++k) visit[static_cast<std::size_t>(k)] = k;

    // What each value is on its own, in memory order. Other values than texts: the tag their type
    // and value give.
    std::vector<ValueClass> cls(static_cast<std::size_t>(n));
    TypeCache types(np_integer, integral_abc, np_bool);
    // Plain texts are read later, from their buffers; `plain_at[k]` is the k-th one's position.
    std::vector<py::object> held;
    std::vector<PyObject *> plain;
    std::vector<py::ssize_t> plain_at;
    for (py::ssize_t i = 0; i < n; ++i) {
        // Hold the value: its int()/float() or the isinstance tests (a `__class__` property, an ABC's
        // hook) may run Python code that rewrites the column.
        const py::object item = py::reinterpret_borrow<py::object>(column.at(i));
        PyObject *o = item.ptr();
        ValueClass &c = cls[static_cast<std::size_t>(i)];
        if (PyUnicode_CheckExact(o)) {
            c.text = true;
            ready_text(o);
            held.push_back(item);
            plain.push_back(o);
            plain_at.push_back(i);
            continue;
        }
        if (PyUnicode_Check(o)) {
            ready_text(o);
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

    const std::vector<TextClass> plain_classes = classify_texts(plain);
    for (std::size_t k = 0; k < plain_at.size(); ++k) {
        ValueClass &c = cls[static_cast<std::size_t>(plain_at[k])];
        c.tag = plain_classes[k].tag;
        c.weird_shape = plain_classes[k].weird_shape;
    }

    const ScanEnd end =
        scan_in_order(cls, visit, [&] { return weird_marks_missing(cls, [&](std::size_t k) { return rows[k]; }); });
    py::array_t<signed char> codes(n);
    if (n > 0) std::memcpy(codes.mutable_data(), end.codes.data(), end.codes.size());
    py::array_t<std::int64_t> later(static_cast<py::ssize_t>(end.appended.size()));
    if (!end.appended.empty())
        std::memcpy(later.mutable_data(), end.appended.data(), end.appended.size() * sizeof(std::int64_t));
    return py::make_tuple(codes, end.weird, end.running, end.found_int_str, end.found_float_str, end.start_at, later);
}

namespace {

// The slot hash of a ready plain text: the interpreter's hash of it, which the text caches (a
// column counted again, or labels that share objects, read it without hashing), mixed with the
// core's secret. Two texts share a slot by more than chance only when their whole 64-bit hashes
// are equal, which nobody can arrange for more than a few texts even when the interpreter's hash
// seed is known. Needs the GIL.
inline std::uint64_t text_hash(PyObject *s) {
    Py_hash_t h = reinterpret_cast<PyASCIIObject *>(s)->hash;
    if (h == -1 && (h = PyObject_Hash(s)) == -1) throw py::error_already_set();
    return keyed_hash(static_cast<std::uint64_t>(h));
}

// The distinct plain texts of a column's rows with their row counts, in first-seen order, each
// held by reference (for reading without the GIL, and across the calls into Python that follow).
// A column of a few thousand distinct texts or fewer keeps a small table; past them the table is
// sized at once for every row left to be distinct, so that it grows no more.
class DistinctTexts {
  public:
    explicit DistinctTexts(const Rows &rows)
        : seen_(BorrowedTexts<ItemKey>(ItemKey{&items_})),
          recent_(static_cast<std::size_t>(rows.n)),
          long_texts_(static_cast<std::size_t>(rows.n), Hold::None) {}
    DistinctTexts(const DistinctTexts &) = delete;
    DistinctTexts &operator=(const DistinctTexts &) = delete;
    ~DistinctTexts() {
        for (PyObject *s : items_) Py_DECREF(s);
    }

    const std::vector<PyObject *> &items() const { return items_; }
    const std::vector<std::int64_t> &counts() const { return counts_; }
    PyObject *text(std::size_t k) const { return items_[k]; }

    enum class Counted { Yes, NotTexts, GaveUp };

    // Counts the unskipped rows: NotTexts at a row that is not a plain str and not a null left out
    // (`is_null`), GaveUp when the table's probes grew long.
    template <class IsNull>
    Counted count(const Rows &rows, IsNull is_null) {
        // Only plain texts are read here (their hashing and comparison run no Python code), so the
        // column cannot change during the pass and the objects it holds stay alive: the table reads
        // the texts where they are, and the objects met before are known by their address. Objects
        // a few rows ahead are fetched early; once the table's slots outgrow the caches, the slots
        // of the texts some rows ahead are hashed and fetched too (their hashes wait in a ring, each
        // beside its text).
        constexpr py::ssize_t ahead = 32, hash_ahead = 16;
        std::uint64_t ring[hash_ahead] = {};
        PyObject *ring_obj[hash_ahead] = {};  // the text each hash is of
        const py::ssize_t n = rows.n;
        bool fetch_ahead = false;
        auto hash_at = [&](py::ssize_t i) {
            PyObject *o = rows.at(i);
            const auto r = static_cast<std::size_t>(i) % hash_ahead;
            ring_obj[r] = nullptr;
            if (!PyUnicode_CheckExact(o) || recent_.holds(address_key(o))) return;
            ready_text(o);
            ring[r] = text_hash(o);
            ring_obj[r] = o;
            seen_.prefetch(ring[r]);
        };
        for (py::ssize_t i = 0; i < n; ++i) {
            if (i + ahead < n) __builtin_prefetch(rows.at(i + ahead));
            const auto r = static_cast<std::size_t>(i) % hash_ahead;
            const std::uint64_t ready_hash = ring[r];
            PyObject *hashed = ring_obj[r];
            if (fetch_ahead && i + hash_ahead < n) hash_at(i + hash_ahead);
            if (rows.skipped(i)) continue;
            PyObject *o = rows.at(i);
            if (const std::uint32_t *met = recent_.find(address_key(o))) {
                if (*met != kNullCell) ++counts_[*met];
                continue;
            }
            if (!PyUnicode_CheckExact(o)) {
                if (!is_null(o)) return Counted::NotTexts;
                recent_.remember(address_key(o), kNullCell);
                continue;
            }
            if (hashed != o) ready_text(o);
            const bool long_text = is_long_text(o);
            if (const std::uint32_t *known = long_text ? long_texts_.find(o) : nullptr) {
                ++counts_[*known];
                recent_.remember(address_key(o), *known);
                continue;
            }
            const std::ptrdiff_t slot = seen_.find_or_insert(str_key(o), hashed == o ? ready_hash : text_hash(o));
            if (slot == decltype(seen_)::kGaveUp) return Counted::GaveUp;
            const auto u = static_cast<std::size_t>(slot);
            if (u == items_.size()) {
                Py_INCREF(o);
                items_.push_back(o);
                counts_.push_back(0);
                if (items_.size() == kFewTexts) {
                    const auto most = items_.size() + static_cast<std::size_t>(n - i - 1);
                    seen_.reserve(most);
                    items_.reserve(most);
                    counts_.reserve(most);
                    fetch_ahead = seen_.beyond_cache();
                }
            }
            ++counts_[u];
            recent_.remember(address_key(o), static_cast<std::uint32_t>(u));
            if (long_text) long_texts_.remember(o, static_cast<std::uint32_t>(u));
        }
        return Counted::Yes;
    }

  private:
    static constexpr std::uint32_t kNullCell = UINT32_MAX;  // met lately: a null left out
    static constexpr std::size_t kFewTexts = 4096;

    // The key of distinct text k: the text where it is, held in `items`.
    struct ItemKey {
        const std::vector<PyObject *> *items;
        TextKey operator()(std::size_t k) const { return str_key((*items)[k]); }
    };

    std::vector<PyObject *> items_;
    TextTable<BorrowedTexts<ItemKey>> seen_;
    RecentlyMet<std::uint32_t> recent_;  // the position of an object's text, or kNullCell
    // The position of a long text's object, whatever came before it: where its text was first met
    // as another object, finding it in `seen_` would compare the whole text again.
    LongTextsMet<std::uint32_t> long_texts_;
    std::vector<std::int64_t> counts_;
};

// The ascending scan over distinct texts, told without sorting them. It meets the numbers (integer
// and decimal texts) from the smallest one on and stops at the first weird-shaped text above it,
// when that text stands for a missing entry: every text below that stop is tagged and counted, the
// running tag is the largest one's, and the start list is every plain text below the stop,
// ascending, once a number is among them.
ColumnCount unsorted_text_count(const DistinctTexts &d) {
    const std::size_t n = d.items().size();
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    auto less = [&](std::size_t a, std::size_t b) { return compare_texts(view_of(d.text(a)), view_of(d.text(b))) < 0; };

    struct Tally {
        std::int64_t distinct[TAG_UNKNOWN + 1] = {};
        std::int64_t rows[TAG_UNKNOWN + 1] = {};
        std::size_t largest = none;
        bool found_int_str = false, found_float_str = false;
        std::vector<std::size_t> plain;
    };
    auto add = [&](Tally &t, std::size_t k, signed char tag) {
        t.distinct[tag] += 1;
        t.rows[tag] += d.counts()[k];
        t.found_int_str = t.found_int_str || tag == TAG_INT_STR;
        t.found_float_str = t.found_float_str || tag == TAG_FLOAT_STR;
        if (tag == TAG_CHAR_STR) t.plain.push_back(k);
        if (t.largest == none || less(t.largest, k)) t.largest = k;
    };

    std::vector<TextClass> cls(n);
    std::vector<std::size_t> asked, weird_shaped;
    Tally tally;
    std::size_t smallest_number = none;
    auto note_number = [&](std::size_t k) {
        const signed char tag = cls[k].tag;
        if ((tag == TAG_INT_STR || tag == TAG_FLOAT_STR) && (smallest_number == none || less(k, smallest_number)))
            smallest_number = k;
    };
    {
        ReleaseGilIf release(release_pays(static_cast<py::ssize_t>(n), GilSite::ObjectTypeTags));
        for (std::size_t k = 0; k < n; ++k) {
            cls[k] = read_text(view_of(d.text(k)));
            if (cls[k].weird_shape) weird_shaped.push_back(k);
            if (cls[k].ask) {
                asked.push_back(k);
                continue;
            }
            note_number(k);
            add(tally, k, cls[k].tag);
        }
    }
    for (std::size_t k : asked) {
        PyObject *s = d.text(k);
        if (cls[k].dot ? text_is_float(s) : text_is_int(s)) cls[k].tag = cls[k].dot ? TAG_FLOAT_STR : TAG_INT_STR;
    }
    std::size_t weird = none;
    std::vector<std::size_t> start;
    {
        ReleaseGilIf release(release_pays(static_cast<py::ssize_t>(n), GilSite::ObjectTypeTags));
        for (std::size_t k : asked) {
            note_number(k);
            add(tally, k, cls[k].tag);
        }
        if (smallest_number != none) {
            for (std::size_t k : weird_shaped)
                if (less(smallest_number, k) && (weird == none || less(k, weird))) weird = k;
        }
        if (weird != none && !weird_marks_missing(cls, [&](std::size_t k) { return d.counts()[k]; })) weird = none;
        if (weird != none) {
            Tally below;
            for (std::size_t k = 0; k < n; ++k)
                if (less(k, weird)) add(below, k, cls[k].tag);
            tally = std::move(below);
        }
        if ((tally.found_int_str || tally.found_float_str) && !tally.plain.empty()) {
            std::vector<PyObject *> items(tally.plain.size());
            for (std::size_t k = 0; k < tally.plain.size(); ++k) items[k] = d.text(tally.plain[k]);
            for (std::uint32_t k : text_order(items)) start.push_back(tally.plain[k]);
        }
    }

    ColumnCount c;
    c.counted = true;
    c.distinct = static_cast<py::ssize_t>(n);
    std::memcpy(c.tag_distinct, tally.distinct, sizeof(tally.distinct));
    std::memcpy(c.tag_rows, tally.rows, sizeof(tally.rows));
    for (std::size_t k : start) c.start_values.append(py::reinterpret_borrow<py::object>(d.text(k)));
    if (weird != none) c.weird_value = py::reinterpret_borrow<py::object>(d.text(weird));
    c.running = tally.largest == none ? -1 : cls[tally.largest].tag;
    c.found_int_str = tally.found_int_str;
    c.found_float_str = tally.found_float_str;
    return c;
}

// The ascending scan over distinct texts sorted, with the sorted values and their row counts.
ColumnCount sorted_text_count(const DistinctTexts &d) {
    const std::vector<PyObject *> &items = d.items();
    const std::size_t n = items.size();
    const std::vector<std::uint32_t> order = text_order(items);
    const std::vector<TextClass> classes = classify_texts(items);
    std::vector<ValueClass> cls(n);
    for (std::size_t k = 0; k < n; ++k) cls[k] = {classes[k].tag, true, classes[k].weird_shape};
    const ScanEnd end = scan_in_order(cls, std::vector<std::int64_t>(order.begin(), order.end()), [&] {
        return weird_marks_missing(cls, [&](std::size_t k) { return d.counts()[k]; });
    });

    ColumnCount c;
    c.counted = true;
    c.distinct = static_cast<py::ssize_t>(n);
    for (std::size_t k = 0; k < n; ++k) {
        const signed char code = end.codes[k];
        if (code == TAG_NOT_SCANNED) continue;
        c.tag_distinct[code] += 1;
        c.tag_rows[code] += d.counts()[order[k]];
    }
    auto value_at = [&](py::ssize_t k) { return py::reinterpret_borrow<py::object>(items[order[static_cast<std::size_t>(k)]]); };
    if (end.weird >= 0) c.weird_value = value_at(end.weird);
    for (py::ssize_t k = 0; k < end.start_at; ++k) c.start_values.append(value_at(k));
    for (std::int64_t k : end.appended) c.start_values.append(value_at(static_cast<py::ssize_t>(k)));
    c.running = end.running;
    c.found_int_str = end.found_int_str;
    c.found_float_str = end.found_float_str;
    c.uniques = objects_in_order(items, order);
    c.counts = counts_in_order(d.counts(), order);
    return c;
}

}  // namespace

py::object distinct_texts(const py::array &values) {
    py::array no_skip;
    const Rows rows = column_rows(values, py::none(), no_skip);
    DistinctTexts d(rows);
    if (d.count(rows, [](PyObject *) { return false; }) != DistinctTexts::Counted::Yes) return py::none();
    std::vector<std::uint32_t> first_seen(d.items().size());
    for (std::size_t k = 0; k < first_seen.size(); ++k) first_seen[k] = static_cast<std::uint32_t>(k);
    // The texts stay held by `d` while numpy builds the arrays.
    return py::make_tuple(objects_in_order(d.items(), first_seen), counts_in_order(d.counts(), first_seen));
}

std::optional<ColumnCount> count_plain_texts(const CountRequest &request, const ValueKinds &kinds) {
    // Markers are found by the caller's masks: a text marker equals texts of this column.
    if (!request.markers.empty()) return std::nullopt;
    DistinctTexts d(request.rows);
    auto is_null = [&](PyObject *o) { return request.skip_nulls && is_null_cell(o, kinds); };
    if (d.count(request.rows, is_null) != DistinctTexts::Counted::Yes) return std::nullopt;
    // The texts are held: the scan may call int() and float(), and building the results calls into
    // Python. Every distinct text is counted, whatever the detail asked.
    return request.sorts() ? sorted_text_count(d) : unsorted_text_count(d);
}

}  // namespace quorvel
