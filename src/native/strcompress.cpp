// Whitespace removal and MD5 hashing over the text form of a column, element for element as the
// interpreter and numpy's text conversion would give it.
#include "strcompress.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>

#include "common.hpp"
#include "gilgate.hpp"
#include "md5.hpp"
#include "objcolumn.hpp"
#include "recent.hpp"
#include "textslots.hpp"

namespace quorvel {

TextRef text_of_str(PyObject *s) {
    ready_text(s);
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
            // Rows are read as native code points in place: texts of the other byte order, or not
            // aligned (a field of a packed record), are read from a native copy.
            if (!native_byte_order(values.dtype()) || !(values.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_)) {
                arr_ = values.attr("astype")(values.dtype().attr("newbyteorder")("="));
            }
            width_ = values.itemsize() / 4;
        } else {
            throw py::type_error(std::string(what) + ": expected an object or unicode text array");
        }
        base_ = static_cast<const char *>(arr_.data());
        stride_ = arr_.strides(0);
        size_ = arr_.shape(0);
    }

    py::ssize_t size() const { return size_; }
    bool is_object() const { return object_; }
    PyObject *object_at(py::ssize_t i) const { return object_slot(base_, stride_, i); }

    // Text form of row i. `holder` keeps any new str alive; `owner` is the str object that holds
    // exactly this text when there is one (nullptr for a 'U' row).
    TextRef row(py::ssize_t i, py::object &holder, PyObject *&owner) const {
        const char *p = base_ + i * stride_;
        owner = nullptr;
        if (object_) return text_of_object(object_at(i), holder, owner);
        TextRef t;
        t.kind = 4;
        t.data = p;
        Py_ssize_t n = width_;
        while (n > 0 && t.at(n - 1) == 0) --n;
        t.len = n;
        t.ascii = false;
        return t;
    }

    // Text form of one entry of an object column; `holder` receives a strong reference to the str
    // that holds the text, `owner` that str when it holds exactly the text form. With `trim` false
    // the trailing NUL characters stay for `trim_nuls` to drop later (owner is then unknown).
    static TextRef text_of_object(PyObject *o, py::object &holder, PyObject *&owner, bool trim = true) {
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
        TextRef t = text_of_str(owner);
        if (!trim) {
            owner = nullptr;
        } else if (trim_nuls(t)) {
            owner = nullptr;  // the object holds more than the text form
        }
        return t;
    }

    // Drops the trailing NUL characters of a text form read with `trim` false; true when some were.
    static bool trim_nuls(TextRef &t) {
        Py_ssize_t n = t.len;
        while (n > 0 && t.at(n - 1) == 0) --n;
        if (n == t.len) return false;
        t.len = n;
        t.ascii = t.ascii || is_ascii(t);
        return true;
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

}  // namespace

py::array text_forms(const py::array &values) {
    const char *what = "text_forms";
    require_object_dtype(values, what);
    TextColumn col(values, what);
    const py::ssize_t n = col.size();
    py::array out = new_object_column(n);
    for (py::ssize_t i = 0; i < n; ++i) {
        // Held while its text form is made: str() of an odd object may run Python code that
        // rewrites the column.
        const py::object item = py::reinterpret_borrow<py::object>(col.object_at(i));
        py::object holder;
        PyObject *owner = nullptr;
        const TextRef t = TextColumn::text_of_object(item.ptr(), holder, owner);
        if (owner != nullptr && PyUnicode_CheckExact(owner)) {
            put_object(out, i, std::move(holder));
        } else {
            put_object(out, i, str_from_text(t));  // a str subclass, or a text less its trailing NULs
        }
    }
    return out;
}

namespace {

// str.isalnum(): at least one character, every one a letter or digit in the Unicode sense (ASCII
// texts through the interpreter's table of ASCII classes, which agrees there).
bool is_alnum(const TextRef &t) {
    if (t.len == 0) return false;
    if (t.ascii && t.kind == PyUnicode_1BYTE_KIND) {
        const auto *c = static_cast<const unsigned char *>(t.data);
        for (Py_ssize_t k = 0; k < t.len; ++k)
            if (!Py_ISALNUM(c[k])) return false;
        return true;
    }
    for (Py_ssize_t k = 0; k < t.len; ++k)
        if (!Py_UNICODE_ISALNUM(t.at(k))) return false;
    return true;
}

// Whether the text holds a character that str.split() splits on.
template <typename C>
bool any_whitespace(const C *p, Py_ssize_t len) {
    for (Py_ssize_t k = 0; k < len; ++k)
        if (Py_UNICODE_ISSPACE(p[k])) return true;
    return false;
}

bool has_whitespace(const TextRef &t) {
    switch (t.kind) {
        case PyUnicode_1BYTE_KIND:
            return any_whitespace(static_cast<const Py_UCS1 *>(t.data), t.len);
        case PyUnicode_2BYTE_KIND:
            return any_whitespace(static_cast<const Py_UCS2 *>(t.data), t.len);
        default:
            return any_whitespace(static_cast<const Py_UCS4 *>(t.data), t.len);
    }
}

TextKey key_of(const TextRef &t) { return text_key(t.kind, t.data, t.len); }

// The slots of the str objects met lately, by address (recent.hpp), in front of a TextSlots: in a
// column as pandas reads it one object stands for every cell of a label, and its slot is then found
// without reading its text again. The objects remembered are held, so that none is freed and its
// address taken by another.
class RecentTexts {
  public:
    static constexpr std::ptrdiff_t kKept = -2;  // remembered: the text is kept as it is

    explicit RecentTexts(py::ssize_t rows) : places_(static_cast<std::size_t>(rows)) {}

    // The slot (or kKept) remembered for `o`, or TextSlots::kGaveUp when there is none.
    std::ptrdiff_t find(PyObject *o) {
        const Held *held = places_.find(address_key(o));
        return held != nullptr ? held->slot : TextSlots::kGaveUp;
    }

    bool on() const { return places_.on(); }

    void remember(PyObject *o, std::ptrdiff_t slot) {
        if (!places_.on() || slot == TextSlots::kGaveUp) return;
        places_.remember(address_key(o), Held{py::reinterpret_borrow<py::object>(o), slot});
    }

  private:
    struct Held {
        py::object text;
        std::ptrdiff_t slot = TextSlots::kGaveUp;
    };
    RecentlyMet<Held> places_;
};

}  // namespace

py::tuple strip_whitespace_column(const py::array &values, const py::object &isnull, const py::object &misslist) {
    const char *what = "compress_str_column";
    TextColumn col(values, what);
    const py::ssize_t n = col.size();
    NullTest is_null(isnull);
    TextMarkers markers(misslist);

    // With markers that are plain texts no Python code decides whether a text is listed, so what
    // becomes of a row depends on its text form alone: the texts to rewrite are keyed by their
    // content, each is rewritten once, and every row holding it shares that one new text, whichever
    // objects hold it (one object for every cell of a label, or one per cell, as pandas reads a CSV).
    const bool share = markers.fast();
    TextSlots seen;
    std::vector<py::object> rewritten;  // by slot of `seen`: the text without whitespace
    ShareWhileRepeating sharing;
    RecentTexts recent(n);                 // in front of it all for the str objects of an object column
    // A long text's object, whatever came before it: the position in `texts` of what it became, or
    // RecentTexts::kKept. Its later rows neither read nor rewrite the text again.
    LongTextsMet<std::ptrdiff_t> long_texts(static_cast<std::size_t>(n), Hold::Objects);

    std::vector<std::int64_t> rows;
    std::vector<py::object> texts;
    std::vector<Py_UCS4> buf;
    constexpr py::ssize_t kAhead = 8;
    constexpr std::size_t kCachedTexts = 1 << 15;
    for (py::ssize_t i = 0; i < n; ++i) {
        if (share && !recent.on() && !sharing.paused() && seen.size() > kCachedTexts && i + kAhead < n) {
            // Objects seldom met again and more texts than the caches hold: each row reads its text
            // and then its slot, both at random in memory. A plain text some rows ahead (already
            // readied: readying is left to its turn, which also raises its errors in row order) is
            // read now and its slot asked for.
            PyObject *ahead = col.is_object() ? col.object_at(i + kAhead) : nullptr;
            if (ahead != nullptr && Py_TYPE(ahead) == &PyUnicode_Type && text_is_ready(ahead)) {
                seen.prefetch(key_of(text_of_str(ahead)));
            } else if (!col.is_object()) {
                py::object unused;
                PyObject *no_owner = nullptr;
                seen.prefetch(key_of(col.row(i + kAhead, unused, no_owner)));
            }
        }
        PyObject *plain = nullptr;  // the row's object when it is a plain str
        bool plain_long = false;    // and a long text (not yet ready: read as short this time)
        if (share && col.is_object() && Py_TYPE(col.object_at(i)) == &PyUnicode_Type) {
            plain = col.object_at(i);
            plain_long = text_is_ready(plain) && is_long_text(plain);
            if (plain_long) {
                if (const std::ptrdiff_t *made = long_texts.find(plain)) {
                    if (*made != RecentTexts::kKept) {
                        rows.push_back(static_cast<std::int64_t>(i));
                        texts.push_back(texts[static_cast<std::size_t>(*made)]);
                    }
                    continue;
                }
            } else {
                const std::ptrdiff_t met = recent.find(plain);
                if (met == RecentTexts::kKept) continue;
                if (met != TextSlots::kGaveUp) {
                    rows.push_back(static_cast<std::int64_t>(i));
                    texts.push_back(rewritten[static_cast<std::size_t>(met)]);
                    continue;
                }
            }
        }
        // What the row's plain str becomes from now on: its slot of `seen`, or the position of its
        // new text for a long one.
        auto remember = [&](std::ptrdiff_t slot, std::ptrdiff_t made) {
            if (plain_long) {
                long_texts.remember(plain, made);
            } else if (plain != nullptr) {
                recent.remember(plain, slot);
            }
        };
        // The text of row i without its whitespace; the row stays as it is when there is none.
        py::object holder;
        PyObject *owner = nullptr;
        TextRef t;
        // Whether the row holds its text form itself: a plain str (not a subclass, no trailing
        // NULs), or a row of a fixed-width text array.
        bool own_text = true;
        if (col.is_object()) {
            // Held across the null test, whose Python code may rewrite the column: the entry tested
            // is the entry whose text is read.
            const py::object item = py::reinterpret_borrow<py::object>(col.object_at(i));
            if (is_null(item.ptr())) continue;
            t = TextColumn::text_of_object(item.ptr(), holder, owner);
            own_text = owner == item.ptr() && PyUnicode_CheckExact(owner);
        } else {
            t = col.row(i, holder, owner);
        }
        // Rows left as they are: listed, alphanumeric, or holding their own text without any
        // whitespace, which whitespace removal would only copy (the caller's object comes back;
        // an alphanumeric text holds no whitespace). Other entries that are not alphanumeric
        // (numbers, bytes, str subclasses) become their text form.
        const bool kept = listed(markers, misslist, t, owner) || (own_text ? !has_whitespace(t) : is_alnum(t));
        if (kept) {
            remember(RecentTexts::kKept, RecentTexts::kKept);
            continue;
        }
        const SharedSlot shared = share ? look_up_shared(seen, sharing, key_of(t)) : SharedSlot{TextSlots::kGaveUp, true};
        const std::ptrdiff_t slot = shared.slot;
        if (shared.is_new) {
            buf.clear();
            for (Py_ssize_t k = 0; k < t.len; ++k) {
                const Py_UCS4 c = t.at(k);
                if (!Py_UNICODE_ISSPACE(c)) buf.push_back(c);
            }
            PyObject *s = PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, buf.data(), static_cast<Py_ssize_t>(buf.size()));
            if (!s) throw py::error_already_set();
            texts.push_back(py::reinterpret_steal<py::object>(s));
            if (slot != TextSlots::kGaveUp) rewritten.push_back(texts.back());
        } else {
            texts.push_back(rewritten[static_cast<std::size_t>(slot)]);
        }
        rows.push_back(static_cast<std::int64_t>(i));
        remember(slot, static_cast<std::ptrdiff_t>(texts.size()) - 1);
    }

    const auto m = static_cast<py::ssize_t>(rows.size());
    py::array_t<std::int64_t> idx(m);
    if (m > 0) std::memcpy(idx.mutable_data(), rows.data(), rows.size() * sizeof(std::int64_t));
    py::array out = new_object_column(m);
    for (py::ssize_t k = 0; k < m; ++k) put_object(out, k, std::move(texts[static_cast<std::size_t>(k)]));
    return py::make_tuple(idx, out);
}

namespace {

// UTF-8 bytes of code units of one width written from `dst` on (room for four bytes per unit);
// returns the end, or nullptr at a lone surrogate, which UTF-8 cannot encode.
template <typename C>
std::uint8_t *encode_utf8_units(const C *p, Py_ssize_t len, std::uint8_t *dst) {
    for (Py_ssize_t k = 0; k < len; ++k) {
        const Py_UCS4 c = p[k];
        if (c < 0x80) {
            *dst++ = static_cast<std::uint8_t>(c);
        } else if (c < 0x800) {
            *dst++ = static_cast<std::uint8_t>(0xC0 | (c >> 6));
            *dst++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            if (c >= 0xD800 && c <= 0xDFFF) return nullptr;
            *dst++ = static_cast<std::uint8_t>(0xE0 | (c >> 12));
            *dst++ = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
            *dst++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        } else {
            *dst++ = static_cast<std::uint8_t>(0xF0 | (c >> 18));
            *dst++ = static_cast<std::uint8_t>(0x80 | ((c >> 12) & 0x3F));
            *dst++ = static_cast<std::uint8_t>(0x80 | ((c >> 6) & 0x3F));
            *dst++ = static_cast<std::uint8_t>(0x80 | (c & 0x3F));
        }
    }
    return dst;
}

// The UTF-8 bytes of a text appended to `arena` (its first `used` bytes are taken); false at a lone
// surrogate.
bool append_utf8_text(const TextRef &t, std::vector<std::uint8_t> &arena, std::size_t &used) {
    if (t.len == 0) return true;
    const std::size_t room = static_cast<std::size_t>(t.len) * 4;
    if (arena.size() < used + room) arena.resize(std::max(arena.size() * 2, used + room));
    std::uint8_t *dst = arena.data() + used;
    std::uint8_t *end;
    switch (t.kind) {
        case PyUnicode_1BYTE_KIND:
            end = encode_utf8_units(static_cast<const Py_UCS1 *>(t.data), t.len, dst);
            break;
        case PyUnicode_2BYTE_KIND:
            end = encode_utf8_units(static_cast<const Py_UCS2 *>(t.data), t.len, dst);
            break;
        default:
            end = encode_utf8_units(static_cast<const Py_UCS4 *>(t.data), t.len, dst);
            break;
    }
    if (end == nullptr) return false;
    used = static_cast<std::size_t>(end - arena.data());
    return true;
}

// The digest bytes read as one unsigned big-endian number, as a Python int; `wide` is set when the
// number is 2**64 or above.
PyObject *digest_to_int(const std::array<std::uint8_t, 16> &d, bool &wide) {
    std::uint64_t hi, lo;
    std::memcpy(&hi, d.data(), 8);
    std::memcpy(&lo, d.data() + 8, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    hi = __builtin_bswap64(hi);
    lo = __builtin_bswap64(lo);
#endif
    if (hi == 0) return PyLong_FromUnsignedLongLong(lo);
    wide = true;
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
    // Above 2**64: the digits written directly (this version's int layout, as many as the value needs).
    unsigned __int128 v = (static_cast<unsigned __int128>(hi) << 64) | lo;
    const int bits = 128 - __builtin_clzll(hi);
    const Py_ssize_t ndigits = (bits + PyLong_SHIFT - 1) / PyLong_SHIFT;
    PyLongObject *out = _PyLong_New(ndigits);
    if (!out) return nullptr;
    for (Py_ssize_t k = 0; k < ndigits; ++k) {
        out->ob_digit[k] = static_cast<digit>(v & PyLong_MASK);
        v >>= PyLong_SHIFT;
    }
    return reinterpret_cast<PyObject *>(out);
#elif PY_VERSION_HEX >= 0x030D0000
    return PyLong_FromUnsignedNativeBytes(d.data(), d.size(),
                                          Py_ASNATIVEBYTES_BIG_ENDIAN | Py_ASNATIVEBYTES_UNSIGNED_BUFFER);
#else
    return _PyLong_FromByteArray(d.data(), d.size(), /*little_endian=*/0, /*is_signed=*/0);
#endif
}

// What the passes found out about a row of a chunk, in the low bits: kShared, its text met before and
// its value that of its slot; kSameAsRow, its long text's object met before and its value that of
// the row where it was met. kFirstOfSlot beside them: the row is its slot's first, and its value
// becomes the slot's.
enum RowState : std::uint8_t {
    kMissing = 0,
    kCheckMarkers = 1,
    kHash = 2,
    kShared = 3,
    kSameAsRow = 4,
    kFirstOfSlot = 0x80
};
constexpr std::uint8_t kStateOf = 7;

}  // namespace

py::tuple md5_column(const py::array &values, const py::object &isnull, const py::object &misslist,
                     const py::object &nan) {
    const char *what = "compress_str_column";
    TextColumn col(values, what);
    const py::ssize_t n = col.size();
    NullTest is_null(isnull);
    TextMarkers markers(misslist);
    const bool plain_texts_first = col.is_object() && markers.fast();

    py::array out = new_object_column(n);
    PyObject **slots = static_cast<PyObject **>(out.mutable_data());
    py::ssize_t hashed = 0;
    bool wide = false;

    // With markers that are plain texts a row's value depends on its text form alone: each distinct
    // text is hashed once, at its first row, and every row holding it shares that one value (its int,
    // or `nan` for a listed text), whichever objects hold it.
    //
    // A lookup in the table of texts costs about what hashing a short text and making its int cost
    // together, so where every text is new it is time lost: sharing here glances at the first
    // kShareGlance lookups of a window, and pauses at once where they met (almost) no text again.
    constexpr std::size_t kShareGlance = 1 << 12;
    const bool share = markers.fast();
    TextSlots seen;
    std::vector<py::object> value;   // by slot of `seen`, set at the slot's first row
    std::vector<char> value_hashed;  // by slot: whether the value is a hash
    ShareWhileRepeating sharing(kShareGlance);
    RecentTexts recent(n);           // in front of `seen` for the str objects of an object column
    // A long text's object, whatever came before it: the row where it was first met, whose value its
    // later rows take without reading or hashing the text again.
    LongTextsMet<py::ssize_t> long_texts(static_cast<std::size_t>(n), Hold::Objects);

    // The column goes by in chunks, each in three passes; the buffers are reused from chunk to chunk.
    // A chunk is small enough that the objects and texts the first pass reads are still in the
    // caches when the second reads the texts again and the digests read their bytes.
    constexpr py::ssize_t kChunk = 8192;
    constexpr std::ptrdiff_t kNoSlot = TextSlots::kGaveUp;
    std::vector<TextRef> texts(static_cast<std::size_t>(std::min(n, kChunk)));
    std::vector<std::uint8_t> state(texts.size());
    std::vector<std::ptrdiff_t> slot_of(texts.size());  // by row of the chunk: read where the state says
    std::vector<py::object> held;
    std::vector<Md5Message> messages;
    std::vector<std::size_t> arena_at;
    std::vector<std::array<std::uint8_t, 16>> digests;
    std::vector<std::uint8_t> arena;
    for (py::ssize_t lo = 0; lo < n; lo += kChunk) {
        const py::ssize_t hi = std::min(n, lo + kChunk);
        const auto rows = static_cast<std::size_t>(hi - lo);

        // First pass, under the GIL: the null test, the text form and, when the interpreter must
        // answer it, the `in misslist` test, row by row; while the objects come back, the text's
        // slot. Every text read later is held here, so that neither Python code run meanwhile nor
        // another thread rewriting the column can free it.
        py::ssize_t limit = hi;  // rows before the first failure of this pass
        std::size_t look_later = rows;  // rows of the chunk from which the slots are looked up in the second pass
        std::exception_ptr failure;
        for (py::ssize_t i = lo; i < hi; ++i) {
            const auto k = static_cast<std::size_t>(i - lo);
            state[k] = kMissing;
            if (col.is_object() && i + 16 < n) __builtin_prefetch(col.object_at(i + 16));
            try {
                PyObject *plain = nullptr;  // the row's object when it is a plain str
                bool plain_long = false;    // and a long text (not yet ready: read as short this time)
                if (plain_texts_first) {
                    // The usual entry, a plain text: held as it is, everything else about it decided
                    // later (readying it is all that can fail here), unless it is met again.
                    PyObject *o = col.object_at(i);
                    if (Py_TYPE(o) == &PyUnicode_Type) {
                        plain_long = text_is_ready(o) && is_long_text(o);
                        if (const py::ssize_t *row = plain_long ? long_texts.find(o) : nullptr) {
                            slot_of[k] = *row;
                            state[k] = kSameAsRow;
                            continue;
                        }
                        const std::ptrdiff_t met = plain_long ? kNoSlot : recent.find(o);
                        if (met != kNoSlot) {
                            slot_of[k] = met;
                            state[k] = kShared;
                            continue;
                        }
                        plain = o;
                        Py_INCREF(o);
                        held.push_back(py::reinterpret_steal<py::object>(o));
                        texts[k] = text_of_str(o);
                        state[k] = kCheckMarkers;
                        if (plain_long) long_texts.remember(o, i);  // whatever its value is to be
                    }
                }
                if (plain == nullptr) {
                    py::object holder;
                    PyObject *owner = nullptr;
                    if (col.is_object()) {
                        const py::object item = py::reinterpret_borrow<py::object>(col.object_at(i));
                        if (is_null(item.ptr())) continue;
                        // with markers tested in the core, the text's own bytes are first read there
                        texts[k] = col.text_of_object(item.ptr(), holder, owner, !markers.fast());
                    } else {
                        texts[k] = col.row(i, holder, owner);
                    }
                    if (markers.fast()) {
                        state[k] = kCheckMarkers;
                    } else if (!listed(markers, misslist, texts[k], owner)) {
                        state[k] = kHash;
                    }
                    if (holder) held.push_back(std::move(holder));
                }
                if (!share) continue;
                if (!recent.on()) {
                    // Objects seldom met again: the slots of this row and the next are looked up in
                    // the next pass, which may run without the GIL.
                    look_later = std::min(look_later, k);
                    continue;
                }
                if (col.is_object()) TextColumn::trim_nuls(texts[k]);  // keyed by the text form
                const SharedSlot shared = look_up_shared(seen, sharing, key_of(texts[k]));
                if (shared.slot == kNoSlot) continue;
                slot_of[k] = shared.slot;
                state[k] = static_cast<std::uint8_t>(shared.is_new ? state[k] | kFirstOfSlot : kShared);
                if (plain != nullptr && !plain_long) recent.remember(plain, shared.slot);
            } catch (...) {
                // Rows before this one may still fail on encoding, which would have come first.
                failure = std::current_exception();
                limit = i;
                break;
            }
        }

        // Second pass, GIL released when enough texts wait for it: the slots left to it, marker
        // texts, UTF-8 encoding and the digests.
        const auto done = static_cast<std::size_t>(limit - lo);
        py::ssize_t unencodable = -1;
        {
            const auto needs_text = [](std::uint8_t st) {
                st &= kStateOf;
                return st == kCheckMarkers || st == kHash;
            };
            const auto to_hash = std::count_if(state.begin(), state.begin() + done, needs_text);
            ReleaseGilIf release(release_pays(static_cast<py::ssize_t>(to_hash), GilSite::Md5Texts, done,
                                              [&](std::size_t k) { return needs_text(state[k]) ? texts[k].data : nullptr; }));
            constexpr std::size_t npos = static_cast<std::size_t>(-1);
            messages.clear();
            arena_at.clear();
            std::size_t used = 0;
            for (std::size_t k = 0; k < done; ++k) {
                if (k + 8 < rows) __builtin_prefetch(texts[k + 8].data);
                std::uint8_t st = state[k];
                if (!needs_text(st)) continue;
                TextRef &t = texts[k];
                if (plain_texts_first) TextColumn::trim_nuls(t);
                if (k >= look_later) {
                    const SharedSlot shared = look_up_shared(seen, sharing, key_of(t));
                    if (shared.slot != kNoSlot) {
                        slot_of[k] = shared.slot;
                        if (!shared.is_new) {
                            state[k] = kShared;
                            continue;
                        }
                        st |= kFirstOfSlot;
                    }
                }
                if ((st & kStateOf) == kCheckMarkers && markers.contains(t)) {
                    state[k] = static_cast<std::uint8_t>((st & kFirstOfSlot) | kMissing);
                    continue;
                }
                state[k] = static_cast<std::uint8_t>((st & kFirstOfSlot) | kHash);
                if (t.ascii && t.kind == PyUnicode_1BYTE_KIND) {
                    messages.push_back({static_cast<const std::uint8_t *>(t.data), static_cast<std::size_t>(t.len)});
                    arena_at.push_back(npos);
                } else {
                    const std::size_t at = used;
                    if (!append_utf8_text(t, arena, used)) {
                        unencodable = lo + static_cast<py::ssize_t>(k);
                        break;
                    }
                    messages.push_back({nullptr, used - at});
                    arena_at.push_back(at);
                }
            }
            if (unencodable < 0) {
                const std::uint8_t *bytes = arena.data();
                for (std::size_t j = 0; j < messages.size(); ++j)
                    if (arena_at[j] != npos) messages[j].data = bytes + arena_at[j];
                digests.resize(messages.size());
                md5_digest_many(messages.data(), messages.size(), digests.data());
            }
        }

        value.resize(seen.size());
        value_hashed.resize(seen.size());

        // Third pass, under the GIL: the errors in row order, then the Python ints.
        if (unencodable >= 0) {
            // Let the interpreter raise its own encoding error for this text.
            py::object s = str_from_text(texts[static_cast<std::size_t>(unencodable - lo)]);
            PyObject *enc = PyUnicode_AsUTF8String(s.ptr());
            if (!enc) throw py::error_already_set();
            Py_DECREF(enc);
            throw py::value_error("compress_str_column: text could not be encoded");
        }
        if (failure) std::rethrow_exception(failure);
        std::size_t j = 0;
        for (std::size_t k = 0; k < rows; ++k) {
            const std::uint8_t st = state[k];
            PyObject *v;
            switch (st & kStateOf) {
                case kShared: {
                    // The slot's first row came before, in this chunk or an earlier one.
                    const auto slot = static_cast<std::size_t>(slot_of[k]);
                    v = value[slot].ptr();
                    Py_INCREF(v);
                    hashed += value_hashed[slot];
                    break;
                }
                case kSameAsRow:
                    // That row came before, in this chunk or an earlier one; a value other than
                    // `nan` is a hash.
                    v = slots[slot_of[k]];
                    Py_INCREF(v);
                    hashed += v != nan.ptr() ? 1 : 0;
                    break;
                case kHash:
                    v = digest_to_int(digests[j++], wide);
                    if (!v) throw py::error_already_set();
                    ++hashed;
                    break;
                default:
                    v = nan.ptr();
                    Py_INCREF(v);
                    break;
            }
            if (st & kFirstOfSlot) {
                const auto slot = static_cast<std::size_t>(slot_of[k]);
                value[slot] = py::reinterpret_borrow<py::object>(v);
                value_hashed[slot] = (st & kStateOf) == kHash;
            }
            slots[lo + static_cast<py::ssize_t>(k)] = v;  // an empty cell until now
        }
        held.clear();
    }
    return py::make_tuple(out, hashed, wide);
}

}  // namespace quorvel
