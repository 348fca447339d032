// Membership masks, missing-value masks and per-element helpers (see membership.hpp).
#include "membership.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "colcount.hpp"
#include "common.hpp"
#include "firstseen.hpp"
#include "gilgate.hpp"
#include "numkeys.hpp"
#include "objcolumn.hpp"
#include "recent.hpp"
#include "textslots.hpp"
#include "valuetable.hpp"

namespace quorvel {

namespace {

bool is_plain_number_type(PyTypeObject *t) {
    return t == &PyFloat_Type || t == &PyLong_Type || t == &PyBool_Type;
}

// `o in ref` for a set `ref`, as the interpreter's `in` does it (a set key is retried as a frozenset).
int set_contains(PyObject *ref, PyObject *o) {
    int r = PySet_Contains(ref, o);
    if (r < 0 && PySet_Check(o) && PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        PyObject *frozen = PyFrozenSet_New(o);
        if (frozen == nullptr) {
            return -1;
        }
        r = PySet_Contains(ref, frozen);
        Py_DECREF(frozen);
    }
    return r;
}

// What the members of a reference set are made of, so that elements of a type none of them can
// equal (and whose hashing cannot fail) skip the lookup.
enum class Members { Empty, Texts, Numbers, Mixed };

Members classify_members(const py::list &members) {
    bool texts = false;
    bool numbers = false;
    for (py::handle m : members) {
        PyTypeObject *t = Py_TYPE(m.ptr());
        if (t == &PyUnicode_Type) {
            texts = true;
        } else if (is_plain_number_type(t)) {
            numbers = true;
        } else {
            return Members::Mixed;
        }
    }
    if (texts && numbers) {
        return Members::Mixed;
    }
    if (texts) {
        return Members::Texts;
    }
    return numbers ? Members::Numbers : Members::Empty;
}

bool cannot_be_member(PyObject *o, Members kind, const ValueKinds &kinds) {
    if (kinds.is_date(o)) {
        return kind != Members::Mixed;  // a date equals no number and no text
    }
    PyTypeObject *t = Py_TYPE(o);
    switch (kind) {
        case Members::Texts:
            return o == Py_None || is_plain_number_type(t);
        case Members::Numbers:
            return o == Py_None || t == &PyUnicode_Type;
        case Members::Empty:
            return o == Py_None || t == &PyUnicode_Type || is_plain_number_type(t);
        case Members::Mixed:
            break;
    }
    return false;
}

// Element classes for the one-marker lookups: a plain text, a plain number and a date never compare
// equal, and None equals none of them, so those pairs need no hashing or comparison.
enum Kind { kOther = 0, kText = 1, kNumber = 2, kNone = 3, kDate = 4 };

Kind kind_of(PyObject *o, const ValueKinds &kinds) {
    if (o == Py_None) {
        return kNone;
    }
    if (kinds.is_date(o)) {
        return kDate;
    }
    PyTypeObject *t = Py_TYPE(o);
    if (t == &PyUnicode_Type) {
        return kText;
    }
    return is_plain_number_type(t) ? kNumber : kOther;
}

bool kinds_never_equal(Kind element, Kind marker) {
    if (element == kOther || marker == kOther) {
        return false;
    }
    return element != marker;
}

struct ValueMarker {
    py::object obj;  // held: an element's __eq__ may empty the caller's list while the scan runs
    Py_hash_t hash;
    Kind kind;
};

// The key tables of a numeric column, from key arrays of exactly the key type K (see numkeys.hpp);
// NaN keys are left out (a NaN element equals no key).
template <typename K>
std::vector<SortedKeys<K>> key_tables(const py::list &keys, const char *what) {
    std::vector<SortedKeys<K>> tables;
    tables.reserve(keys.size());
    for (py::handle h : keys) {
        if (!py::isinstance<py::array>(h)) {
            throw py::type_error(std::string(what) + ": expected numeric key arrays");
        }
        const auto arr = py::reinterpret_borrow<py::array>(h);
        if (!is_numeric_dtype(arr.dtype())) {
            numeric_refusal(what, arr.dtype());
        }
        SortedKeys<K> t{exact_keys<K>(arr, what)};
        if constexpr (std::is_floating_point_v<K>) {
            t.keys.erase(std::remove_if(t.keys.begin(), t.keys.end(), [](K v) { return std::isnan(v); }),
                         t.keys.end());
        }
        std::sort(t.keys.begin(), t.keys.end());
        tables.push_back(std::move(t));
    }
    return tables;
}

// Fills the key masks (and the NaN mask when asked) for one column element type T read as key type K.
template <typename K, typename T>
void scan_numeric(const char *base, py::ssize_t stride, py::ssize_t n, const std::vector<SortedKeys<K>> &tables,
                  const std::vector<bool *> &outs, bool *nan_out) {
    const std::size_t nk = tables.size();
    for (py::ssize_t i = 0; i < n; ++i) {
        const K v = static_cast<K>(read_element<T>(base + i * stride));
        if constexpr (std::is_floating_point_v<K>) {
            if (nan_out != nullptr) {
                nan_out[i] = std::isnan(v);
            }
        }
        for (std::size_t k = 0; k < nk; ++k) {
            outs[k][i] = tables[k].contains(v);
        }
    }
}

// The lengths of a set of texts: one bit each below kMarked, the longer ones in order. A text of
// another length is none of them, which its length alone tells.
class TextLengths {
  public:
    void add(std::size_t len) {
        if (len < kMarked) {
            marked_[len >> 6] |= std::uint64_t(1) << (len & 63);
            return;
        }
        const auto at = std::lower_bound(longer_.begin(), longer_.end(), len);
        if (at == longer_.end() || *at != len) longer_.insert(at, len);
    }

    bool has(std::size_t len) const {
        if (len < kMarked) return (marked_[len >> 6] >> (len & 63) & 1) != 0;
        return std::binary_search(longer_.begin(), longer_.end(), len);
    }

  private:
    static constexpr std::size_t kMarked = 1024;
    std::uint64_t marked_[kMarked / 64] = {};
    std::vector<std::size_t> longer_;
};

// A set of texts of code units C, compared by their units: a scan for the usual handful; beyond
// that, the core's value table, placing each text by the keyed hash of its units so that nobody
// outside the process can make texts that share a slot. Should its probes grow long all the same
// (or under the test switch that sends every key to one slot), the table gives up and the texts
// are sorted and searched by halves from then on, a cost that does not hang on the values. Every
// way gives the same answers. Looking up needs no GIL; one thread at a time.
template <typename C>
class TextSet {
  public:
    using View = std::basic_string_view<C>;

    // Adds a text; `build` follows the last.
    void add(std::basic_string<C> text) {
        lengths_.add(text.size());
        texts_.push_back(std::move(text));
    }

    // Whether a text of `len` code units may be one of them (a text of another length is not).
    bool may_hold(std::size_t len) const { return lengths_.has(len); }

    void build() {
        if (texts_.size() <= kScanned) return;
        std::vector<std::basic_string<C>> given = std::move(texts_);
        texts_.clear();
        table_ = std::make_unique<ValueTable<HashedSlot>>(given.size());
        for (auto &text : given) {
            if (table_) {
                const std::uint32_t h = hash_of(text);
                HashedSlot *s = table_->probe(h, same_as(text, h));
                if (s != nullptr && s->position != 0) continue;  // met before
                if (s != nullptr) table_->add(s, HashedSlot{0, h}, HashedSlot::hash_of);
                else table_.reset();
            }
            texts_.push_back(std::move(text));  // at the position the table gave it, plus one
        }
        if (!table_) sort();
    }

    // Whether `v` is one of them: a text of a length none of them has is not (unhashed; a scan
    // compares the lengths first anyway).
    bool contains(View v) { return (scanned() || may_hold(v.size())) && holds(v); }

    // Whether `v`, of a length that one of the texts has, is one of them.
    bool holds(View v) {
        if (scanned()) {
            for (const auto &t : texts_) {
                if (v == View(t)) return true;
            }
            return false;
        }
        if (table_) {
            const std::uint32_t h = hash_of(v);
            if (const HashedSlot *s = table_->probe(h, same_as(v, h))) return s->position != 0;
            table_.reset();
            sort();
        }
        return std::binary_search(texts_.begin(), texts_.end(), v,
                                  [](const auto &a, const auto &b) { return View(a) < View(b); });
    }

  private:
    static constexpr std::size_t kScanned = 8;

    bool scanned() const { return !table_ && !sorted_; }

    static std::uint32_t hash_of(View v) { return slot_hash(keyed_bytes_hash(v.data(), v.size() * sizeof(C), sizeof(C))); }

    auto same_as(View v, std::uint32_t h) const {
        return [this, v, h](const HashedSlot &e) { return e.hash == h && View(texts_[e.position - 1]) == v; };
    }

    void sort() {
        std::sort(texts_.begin(), texts_.end());
        sorted_ = true;
    }

    std::vector<std::basic_string<C>> texts_;
    TextLengths lengths_;
    std::unique_ptr<ValueTable<HashedSlot>> table_;  // none: a scan, or sorted texts
    bool sorted_ = false;
};

std::u32string ucs4_of(PyObject *s) {
    ready_text(s);
    const Py_ssize_t len = PyUnicode_GET_LENGTH(s);
    std::u32string out;
    out.reserve(static_cast<std::size_t>(len));
    const int kind = PyUnicode_KIND(s);
    const void *data = PyUnicode_DATA(s);
    for (Py_ssize_t j = 0; j < len; ++j) {
        out.push_back(static_cast<char32_t>(PyUnicode_READ(kind, data, j)));
    }
    return out;
}

template <typename C>
std::vector<TextSet<C>> text_key_sets(const py::list &keys) {
    std::vector<TextSet<C>> sets;
    sets.reserve(keys.size());
    for (py::handle group : keys) {
        TextSet<C> s;
        for (py::handle key : group) {
            PyObject *o = key.ptr();
            if constexpr (std::is_same_v<C, char32_t>) {
                if (!PyUnicode_Check(o)) {
                    throw py::type_error("membership keys: expected str keys for a str column");
                }
                s.add(ucs4_of(o));
            } else {
                if (!PyBytes_Check(o)) {
                    throw py::type_error("membership keys: expected bytes keys for a bytes column");
                }
                s.add(std::string(PyBytes_AS_STRING(o), static_cast<std::size_t>(PyBytes_GET_SIZE(o))));
            }
        }
        s.build();
        sets.push_back(std::move(s));
    }
    return sets;
}

template <typename C>
void scan_text(const char *base, py::ssize_t stride, py::ssize_t n, std::size_t itemsize,
               std::vector<TextSet<C>> &sets, const std::vector<bool *> &outs) {
    const std::size_t width = itemsize / sizeof(C);
    std::basic_string<C> buf(width, C(0));
    for (py::ssize_t i = 0; i < n; ++i) {
        if (width > 0) {
            std::memcpy(&buf[0], base + i * stride, width * sizeof(C));
        }
        std::size_t len = width;
        while (len > 0 && buf[len - 1] == C(0)) {
            --len;  // numpy drops trailing NULs when it hands out an element
        }
        const std::basic_string_view<C> v(buf.data(), len);
        for (std::size_t k = 0; k < sets.size(); ++k) {
            outs[k][i] = sets[k].contains(v);
        }
    }
}

}  // namespace

namespace {

// The answer for the long text `o` (ready; see kLongMemberText): the one its object was given
// before, else `look()`, remembered for it. An answer hangs on the text and the member texts alone,
// and both stay as they were across the Python code of the interpreter's cells: the objects
// remembered are held from the first such cell on (Hold::AtPythonCode), so an address keeps its
// text, and the member texts are copied (PlainTexts) or held in the masks' own list of members. (A
// member given another class by such code may come to equal a text: the keyed masks then leave
// every row after it to the interpreter's set.)
template <class Look>
bool long_text_answer(LongTextsMet<bool> &answers, PyObject *o, Look look) {
    if (const bool *known = answers.find(o)) return *known;
    const bool hit = look();
    answers.remember(o, hit);
    return hit;
}

// Plain texts (exact str objects) compared by content without the interpreter: two such texts are
// equal exactly when their storage width, length and code units agree, since a ready text is always
// stored in the narrowest width that holds it; so each width has a set of its own, of the texts'
// bytes. The contents are copied, so nothing here refers to Python objects once built. The readers
// below (`answer`, `slot`, `view`) take ready texts.
class PlainTexts {
  public:
    // Adds one value (readied first); false when it is not an exact str.
    bool add(PyObject *o) {
        if (Py_TYPE(o) != &PyUnicode_Type) {
            return false;
        }
        ready_text(o);
        by_width_[slot(o)].add(std::string(view(o)));
        return true;
    }

    void build() {
        for (TextSet<char> &texts : by_width_) {
            texts.build();
        }
    }

    // Whether the text cell `o` (an exact str) equals one of the texts: false from its width and
    // length where no text has them, a long one by its object where `long_answers` knows it.
    bool answer(PyObject *o, LongTextsMet<bool> &long_answers) {
        TextSet<char> &texts = by_width_[slot(o)];
        const std::string_view v = view(o);
        if (!texts.may_hold(v.size())) return false;
        if (!is_long_member_text(o)) return texts.holds(v);
        return long_text_answer(long_answers, o, [&texts, v] { return texts.holds(v); });
    }

    static std::string_view view(PyObject *o) {
        const TextKey key = str_key(o);
        return std::string_view(static_cast<const char *>(key.data), key.bytes);
    }
    static int slot(PyObject *o) {
        const int kind = PyUnicode_KIND(o);
        return kind == PyUnicode_4BYTE_KIND ? 2 : kind - 1;
    }

  private:
    TextSet<char> by_width_[3];
};

// The storage widths and lengths of the member texts (exact str or numpy's str_): a text of a width
// and length that no member text has equals none of them (a ready text is stored at the narrowest
// width that holds it), which its type and length tell, its characters unread.
class TextShapes {
  public:
    // Notes a member text (ready).
    void add(PyObject *text) {
        by_width_[PlainTexts::slot(text)].add(static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
    }
    // Whether no member text has the width and length of the text `text` (ready).
    bool excluded(PyObject *text) const {
        return !by_width_[PlainTexts::slot(text)].has(static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)));
    }

  private:
    TextLengths by_width_[3];
};

// What an element's type tells the masks: its null flag and matches are decided from it, or it goes
// to the interpreter.
enum class RowKind : std::uint8_t { Text, Null, NotNull, NaN, Interpreter };

// The kind of an element, from its type (exact builtin types only) and, for a text, whether it is
// ready.
RowKind plain_kind(PyObject *o, const ValueKinds &kinds) {
    if (o == Py_None) {
        return RowKind::Null;
    }
    PyTypeObject *t = Py_TYPE(o);
    if (t == &PyUnicode_Type) {
        // A text not yet ready goes to the interpreter, which readies it. The flag shares its word
        // with the kind read next, so the test is free here.
        return text_is_ready(o) ? RowKind::Text : RowKind::Interpreter;
    }
    if (t == &PyFloat_Type) {
        return std::isnan(PyFloat_AS_DOUBLE(o)) ? RowKind::NaN : RowKind::NotNull;
    }
    if (t == &PyLong_Type || t == &PyBool_Type || kinds.is_date(o)) {
        return RowKind::NotNull;
    }
    return RowKind::Interpreter;
}

// One plain text (see PlainTexts) as its storage slot and code units, compared without the interpreter.
struct OneText {
    int slot = -1;
    std::string units;

    bool equals(int sl, std::string_view v) const { return sl == slot && v == std::string_view(units); }
};

// Every element of an object column, in row order, each slot read as it is then: `decided(i, o, kind)`
// for those whose kind settles the answer without the interpreter (no Python code runs between
// reading the slot and deciding it), `interpreter(i, o)` for the rest, `o` borrowed from the column
// (a caller that runs Python code takes a reference of its own first).
// The masks keep the GIL (gilgate.hpp): a glance per cell frees too little, and their shortcuts hold
// objects.
static_assert(release_threshold(GilSite::ObjectMasks) == std::numeric_limits<py::ssize_t>::max(),
              "the object masks keep the GIL");
template <class Decided, class Interpreter>
void each_row_by_kind(const ObjectColumn &col, const ValueKinds &kinds, Decided decided, Interpreter interpreter) {
    for (py::ssize_t i = 0; i < col.size; ++i) {
        PyObject *o = object_slot(col.base, col.stride, i);
        const RowKind rk = plain_kind(o, kinds);
        if (rk == RowKind::Interpreter) {
            interpreter(i, o);
        } else {
            decided(i, o, rk);
        }
    }
}

}  // namespace

namespace {

// Places the members in `keyed` (as a set would keep them) and the shapes of their texts in
// `texts`; false at the first of a kind it does not key.
bool keep_members(const py::list &members, const ValueKinds &kinds, const NumpyScalars &scalars, KeyedValues &keyed,
                  TextShapes &texts) {
    KeyedValue v;
    for (py::handle m : members) {
        read_keyed(m.ptr(), kinds, scalars, false, v);
        if (v.cls == ValueClass::Unkeyed) return false;
        if (v.cls == ValueClass::Text) texts.add(m.ptr());
        keyed.meet(v);
    }
    return true;
}

// The garbage collector kept from running while a row's value is hashed between the points where
// the masks let Python code run: a collection runs Python code (the finalizers and weakref callbacks
// of what it frees), which may let go of long texts whose answers are remembered by their object and
// not yet held. On Python 3.11 a collection starts at the making of an object the collector tracks,
// once more of them are made than its threshold. The hash of a bytes, a complex number or a C
// Decimal makes no such object, save where it fails: a signalling NaN's error, set while the caller
// handles an exception, is made an object at once (to chain it to that one), and a collection may
// start there. (From Python 3.12 on a collection waits for the interpreter's next check between
// bytecodes, and this guards nothing.) Left as the caller had it (off stays off).
class NoCollection {
  public:
    NoCollection() : was_on_(PyGC_Disable() != 0) {}
    ~NoCollection() {
        if (was_on_) PyGC_Enable();
    }
    NoCollection(const NoCollection &) = delete;
    NoCollection &operator=(const NoCollection &) = delete;

  private:
    bool was_on_;
};

// The classes of values whose hash runs no Python code, exact types alone: bytes, complex numbers
// and the decimal module's Decimal where it is written in C. Each is an immutable type
// (Py_TPFLAGS_IMMUTABLETYPE: no code can give it another hash) whose hash is C's and reads no other
// object; no subclass is taken, as Python code may give one a hash of its own at any time. The
// Decimal is looked for in the C module `_decimal` and taken only where it is that module's own
// type: immutable (no class made in Python is) and named "decimal.Decimal" by its C definition. A
// user may bind another class to the names decimal.Decimal and _decimal.Decimal before the core is
// imported: a subclass whose hash is C's then and Python code later, or another immutable type whose
// hash runs Python code (a tuple's hashes its items). Without the C Decimal, every Decimal goes to
// the interpreter. The rows are hashed with the collector off (NoCollection).
class HashedInC {
  public:
    // The one of the process, which imports the module `_decimal` at its first use, the core's
    // import (look_up_member_types). Where the look-up fails it takes no Decimal.
    static const HashedInC &get() {
        PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<HashedInC> storage;
        return storage.call_once_and_store_result([]() { return HashedInC(); }).get_stored();
    }

    bool holds(PyTypeObject *t) const { return t == &PyBytes_Type || t == &PyComplex_Type || t == decimal_; }

  private:
    HashedInC() {
        py::object found;
        try {
            found = py::module_::import("_decimal").attr("Decimal");
        } catch (py::error_already_set &) {
            return;  // no C implementation here, or none to be found: Decimals go to the interpreter
        }
        if (!PyType_Check(found.ptr())) return;
        auto *t = reinterpret_cast<PyTypeObject *>(found.ptr());
        if (!PyType_HasFeature(t, Py_TPFLAGS_IMMUTABLETYPE) || std::strcmp(t->tp_name, "decimal.Decimal") != 0) return;
        held_ = std::move(found);
        decimal_ = t;
    }

    py::object held_;
    PyTypeObject *decimal_ = nullptr;
};

// The hashes of the members of a set that the masks make of their own list of members, as the set
// keeps them: a value whose hash is none of them is in no such set (the set compares it with no
// member), whatever its class and the members' classes. The members' hashes are those the set was
// made with: the masks take them only while every member is keyed as it was kept (numbers, texts
// and nulls, whose hashes run no Python code).
class MemberHashes {
  public:
    // Takes the hashes of `members`; false, keeping none, where one cannot be hashed. Taken when the
    // first row so answered comes, while the long texts remembered since the last point of Python
    // code are not held: the members' hashes (numbers, texts and nulls) neither fail nor make an
    // object, so no collection can start here.
    bool take(const py::list &members) {
        hashes_.clear();
        hashes_.reserve(members.size());
        for (py::handle m : members) {
            const Py_hash_t h = PyObject_Hash(m.ptr());
            if (h == -1) {
                PyErr_Clear();
                hashes_.clear();
                return false;
            }
            hashes_.push_back(h);
        }
        std::sort(hashes_.begin(), hashes_.end());
        return true;
    }

    bool has(Py_hash_t h) const { return std::binary_search(hashes_.begin(), hashes_.end(), h); }

  private:
    std::vector<Py_hash_t> hashes_;
};

// `x in members` over a 1-D object column, OR-ed with pandas' null test (see membership.hpp).
//
// Python code may run before any row is read: where the masks' own list of the members is made from
// what the caller gave (an iterable of any kind), before the column's memory is taken (numpy's
// scalar types and the C Decimal are looked up at the core's import: look_up_member_types); and,
// where a member is of a kind that the keyed table does not key, in member_set(), which makes the
// interpreter's set of the members (hashing each) before the first row. Once rows are read, Python
// code runs at one point alone, judge_by_interpreter(): a row that only the interpreter can judge
// (its null test, hash or comparison), and every reference let go there that may be an object's
// last (the row's cell; a class that UnkeyedClass noted before, which a weakref callback or a
// finalizer may follow). Before any of that, the long texts' objects remembered since the last such
// point are held (LongTextsMet's hold_remembered), so that none is freed and its address taken by
// another while its answer is remembered. Every other row is read and answered without running any:
// by its type, the keyed table, the member texts, or a hash that runs no Python code, taken with
// the collector off (answered_by_hash). Readying a text allocates, and runs none.
class SetMask {
  public:
    // What may run Python code before the rows comes first, the column's memory last: that code
    // may resize the column.
    SetMask(const py::array &column, const py::object &members, bool with_nulls, const py::object &isnull,
            const ValueKinds &kinds)
        : members_(members),
          // the members as a list of our own: an element's Python code (its hash, its comparison)
          // may change the caller's list while the column is read
          own_(list_of(members)),
          hashed_in_c_(HashedInC::get()),
          scalars_(NumpyScalars::get()),
          col_(column),
          out_(col_.size),
          dst_(out_.mutable_data()),
          with_nulls_(with_nulls),
          isnull_(isnull),
          kinds_(kinds),
          long_answers_(static_cast<std::size_t>(col_.size), Hold::AtPythonCode) {
        kind_ = classify_members(own_);
        // Rows are answered by their hash where the interpreter's set of the members is one of our
        // own, made from that list: the caller's set may change while the column is read.
        by_hash_ = !with_nulls && !PySet_CheckExact(members.ptr());
    }

    py::array_t<bool> run() {
        if (kind_ == Members::Numbers || kind_ == Members::Mixed) {
            keyed_rows();
        } else {
            plain_text_rows();
        }
        if (pending_) raise_object(*pending_);
        return out_;
    }

  private:
    static py::list list_of(const py::object &members) {
        auto own = py::reinterpret_steal<py::list>(PySequence_List(members.ptr()));
        if (!own) throw py::error_already_set();
        return own;
    }

    // Numbers, texts and nulls of every kind are looked up in the core's keyed table, by value
    // (crafted keys cost no more than others there); the elements of other kinds by the
    // interpreter's set, which also serves every element when a member is of a kind the table does
    // not key, and every element after the one whose Python code changed a member's class.
    //
    // Keyed elements are read, null-tested and looked up a few at a time (the class of a value
    // tells pandas' null test: None, a NaN or a NaT), each placed as it is read and looked up
    // after; a text that no member text can equal, or a long one met before as the same object, is
    // answered as it is read. An element of another kind ends such a run.
    void keyed_rows() {
        const NumpyScalars &scalars = scalars_;
        KeyedMembers members(own_.size());
        if (!keep_members(own_, kinds_, scalars, members.keyed, members.texts)) {
            member_set();  // an unhashable member fails here, before any element is looked up
            interpreter_rows_from(0);
            return;
        }
        constexpr py::ssize_t kAhead = 16;
        KeyedValue ahead[kAhead];
        std::uint64_t placed[kAhead];
        py::ssize_t i = 0;
        while (i < col_.size) {
            i = after_texts(members, scalars, i);
            py::ssize_t m = 0;
            bool other = false;  // the run ends at an element of another kind, row i + m
            while (m < kAhead && i + m < col_.size) {
                PyObject *o = object_slot(col_.base, col_.stride, i + m);
                KeyedValue &v = ahead[m];
                if (unkeyed_.holds(o, kinds_)) {
                    other = true;
                    break;
                }
                if (!read_keyed_unless_text(o, kinds_, scalars, false, v)) {
                    if (text_answered(members, o, dst_[i + m])) {
                        v.cls = ValueClass::Unkeyed;  // (its row answered)
                        ++m;
                        continue;
                    }
                    read_keyed_text(o, v);
                } else if (v.cls == ValueClass::Unkeyed) {
                    unkeyed_.note(o, scalars);
                    other = true;
                    break;
                }
                placed[m] = KeyedValues::slot_hash(v);
                ++m;
            }
            for (py::ssize_t k = 0; k < m; ++k) {
                if (ahead[k].cls == ValueClass::Unkeyed) continue;
                dst_[i + k] = (with_nulls_ && ahead[k].is_null()) || members.keyed.contains(ahead[k], placed[k]);
            }
            i += m;
            if (!other) continue;
            if (answered_by_hash(i)) {
                ++i;
                continue;
            }
            judge_by_interpreter(i, [&](PyObject *e) {
                if (kinds_.is_date(e)) return 0;  // a date equals no number, text or null
                return set_contains(member_set(), e);
            });
            ++i;
            if (!members.keyed.classes_hold()) {
                interpreter_rows_from(i);
                return;
            }
        }
    }

    // What the keyed rows keep of the members, and of the rows read.
    struct KeyedMembers {
        explicit KeyedMembers(std::size_t members) : keyed(std::min<std::size_t>(members, std::size_t(1) << 16)) {}
        KeyedValues keyed;
        TextShapes texts;     // the member texts' widths and lengths
        KeyedValue long_text;  // a long text read (see long_answer)
    };

    // Answers a run of texts that text_answered() answers from row i (a column of labels against
    // numbers) in a loop of its own, before the next run of values read ahead; returns the row
    // after the run.
    [[gnu::noinline]] py::ssize_t after_texts(KeyedMembers &members, const NumpyScalars &scalars, py::ssize_t i) {
        for (; i < col_.size; ++i) {
            PyObject *o = object_slot(col_.base, col_.stride, i);
            PyTypeObject *t = Py_TYPE(o);
            if ((t != &PyUnicode_Type && !scalars.is_str(t)) || !text_answered(members, o, dst_[i])) break;
        }
        return i;
    }

    // Whether the text `o` (an exact str or numpy's str_) is answered as it is read, in `hit`: one
    // of a width and length that no member text has, or a long one (by its object); false for a
    // text to look up.
    bool text_answered(KeyedMembers &members, PyObject *o, bool &hit) {
        ready_text(o);
        const bool excluded = members.texts.excluded(o);
        if (!excluded && !is_long_member_text(o)) return false;
        hit = !excluded && long_answer(members, o);
        return true;
    }

    // The answer for the long text `o` (not excluded) by its object; out of the loop's way, which
    // stays as lean as without long texts.
    [[gnu::noinline]] bool long_answer(KeyedMembers &members, PyObject *o) {
        return long_text_answer(long_answers_, o, [&] {
            read_keyed_text(o, members.long_text);
            return members.keyed.contains(members.long_text);
        });
    }

    // Texts against plain texts, compared without the interpreter; the elements of other types
    // go to the interpreter.
    void plain_text_rows() {
        PlainTexts texts;
        for (py::handle m : own_) texts.add(m.ptr());
        texts.build();
        each_row_by_kind(
            col_, kinds_,
            [&](py::ssize_t i, PyObject *o, RowKind rk) {
                if (rk == RowKind::Text) {
                    dst_[i] = texts.answer(o, long_answers_);
                } else {
                    dst_[i] = with_nulls_ && (rk == RowKind::Null || rk == RowKind::NaN);
                }
            },
            [&](py::ssize_t i, PyObject *) {
                if (!answered_by_hash(i)) judge_by_interpreter(i, [&](PyObject *e) { return interpreter_found(e); });
            });
    }

    // Every row from i on by the interpreter's set.
    void interpreter_rows_from(py::ssize_t i) {
        for (; i < col_.size; ++i) judge_by_interpreter(i, [&](PyObject *e) { return interpreter_found(e); });
    }

    // The lookup of a value by the interpreter's set, save for values that no member can equal.
    int interpreter_found(PyObject *e) { return cannot_be_member(e, kind_, kinds_) ? 0 : set_contains(member_set(), e); }

    // Whether row i is answered by its hash, with no Python code run: a value whose hash runs none
    // (HashedInC) and that no member shares is in no set of the members (see MemberHashes). Not
    // where the null test is asked too (pandas' test of such a value is Python code), nor where the
    // interpreter's set is the caller's.
    bool answered_by_hash(py::ssize_t i) {
        if (!by_hash_) return false;
        PyObject *o = object_slot(col_.base, col_.stride, i);
        if (!hashed_in_c_.holds(Py_TYPE(o))) return false;
        if (!member_hashes_) {
            member_hashes_.emplace();
            if (!member_hashes_->take(own_)) {
                by_hash_ = false;
                return false;
            }
        }
        Py_hash_t h;
        {
            NoCollection quiet;
            h = PyObject_Hash(o);
            if (h == -1) PyErr_Clear();  // (a signalling NaN: the interpreter raises its error)
        }
        if (h == -1 || member_hashes_->has(h)) return false;
        dst_[i] = false;
        return true;
    }

    // Row i by the interpreter, `found(o)` its lookup of the row's value `o`: 1 a member, 0 not, -1
    // with a Python error set. The one point where Python code may run (see the class).
    template <class Found>
    void judge_by_interpreter(py::ssize_t i, Found found) {
        long_answers_.hold_remembered();  // Python code may run from here on
        const py::object item = col_.at(i);
        PyObject *o = item.ptr();
        unkeyed_.let_go();
        bool hit = false;
        if (with_nulls_) {
            const int nl = null_test(o, isnull_.ptr(), kinds_);
            if (nl < 0) throw py::error_already_set();
            hit = nl != 0;
        }
        // With the null test on, a lookup error waits until every element has been null-tested: the
        // null mask is complete before any lookup happens in the two-step form of this mask.
        if (!pending_) {
            const int m = found(o);
            if (m < 0) {
                if (!with_nulls_) throw py::error_already_set();
                pending_ = take_error();
            } else {
                hit = hit || m != 0;
            }
        }
        dst_[i] = hit;
    }  // (the cell let go: Python code may run here too)

    // The members as the interpreter's set (the caller's own when it gave one), made when the first
    // element that only the interpreter can look up comes.
    PyObject *member_set() {
        if (!ref_) {
            ref_ = PySet_CheckExact(members_.ptr()) ? members_ : py::reinterpret_steal<py::object>(PySet_New(own_.ptr()));
            if (!ref_) throw py::error_already_set();
        }
        return ref_.ptr();
    }

    const py::object &members_;
    const py::list own_;
    const HashedInC &hashed_in_c_;
    const NumpyScalars &scalars_;
    const ObjectColumn col_;
    py::array_t<bool> out_;
    bool *dst_;
    const bool with_nulls_;
    const py::object &isnull_;
    const ValueKinds &kinds_;
    Members kind_;
    bool by_hash_;
    std::optional<MemberHashes> member_hashes_;
    py::object ref_;
    std::optional<py::object> pending_;
    UnkeyedClass unkeyed_;  // a class of elements the keyed rows read as of another kind
    // The answers of long texts by their object (see long_text_answer), in either way.
    LongTextsMet<bool> long_answers_;
};

}  // namespace

void look_up_member_types() {
    HashedInC::get();
    NumpyScalars::get();
}

py::array_t<bool> membership_object_set_mask(const py::array &column, const py::object &members, bool with_nulls,
                                             const py::object &isnull, const ValueKinds &kinds) {
    check_object_column(column, "membership mask");
    return SetMask(column, members, with_nulls, isnull, kinds).run();
}

py::tuple membership_object_marker_masks(const py::array &column, const py::list &markers, bool with_nulls,
                                         const py::object &isnull, const ValueKinds &kinds) {
    check_object_column(column, "marker masks");
    // A copy of the list: a marker's __hash__ may change the caller's list while it is read. The
    // markers are hashed before the column's memory is taken: that code may resize the column.
    const py::list own_markers = py::reinterpret_steal<py::list>(PySequence_List(markers.ptr()));
    if (!own_markers) {
        throw py::error_already_set();
    }
    std::vector<ValueMarker> value_markers;
    value_markers.reserve(own_markers.size());
    for (py::handle m : own_markers) {
        const Py_hash_t h = PyObject_Hash(m.ptr());
        if (h == -1) {
            throw py::error_already_set();
        }
        value_markers.push_back({py::reinterpret_borrow<py::object>(m), h, kind_of(m.ptr(), kinds)});
    }
    const std::size_t nk = value_markers.size();
    const ObjectColumn col(column);
    const py::ssize_t n = col.size;

    std::vector<py::array_t<bool>> masks;
    std::vector<bool *> outs;
    std::vector<py::object> errors(nk);
    masks.reserve(nk);
    for (std::size_t k = 0; k < nk; ++k) {
        masks.emplace_back(n);
        outs.push_back(masks.back().mutable_data());
    }
    std::optional<py::array_t<bool>> null_mask;
    bool *null_out = nullptr;
    py::object null_error;
    if (with_nulls) {
        null_mask.emplace(n);
        null_out = null_mask->mutable_data();
    }

    std::vector<OneText> texts(nk);  // the plain text markers' (slot -1 for the others)
    auto interpreter_row = [&](py::ssize_t i, const py::object &item) {
        PyObject *o = item.ptr();
        if (null_out != nullptr) {
            const int nl = null_test(o, isnull.ptr(), kinds);
            if (nl < 0) {
                null_error = take_error();
                null_out = nullptr;
            } else {
                null_out[i] = nl != 0;
            }
        }
        const Kind ek = kind_of(o, kinds);
        int text_slot = -1;
        std::string_view text;
        if (ek == kText) {
            ready_text(o);
            text_slot = PlainTexts::slot(o);
            text = PlainTexts::view(o);
        }
        py::object key;  // the element, or its frozenset when the element is a set
        Py_hash_t h = -1;
        bool hashed = false;
        for (std::size_t k = 0; k < nk; ++k) {
            if (errors[k]) {
                continue;
            }
            const ValueMarker &m = value_markers[k];
            bool hit = false;
            if (ek == kText && m.kind == kText) {
                hit = texts[k].equals(text_slot, text);  // two plain texts: by content, unhashed
            } else if (!kinds_never_equal(ek, m.kind)) {
                if (!hashed) {
                    key = item;
                    h = PyObject_Hash(o);
                    if (h == -1 && PySet_Check(o) && PyErr_ExceptionMatches(PyExc_TypeError)) {
                        PyErr_Clear();
                        key = py::reinterpret_steal<py::object>(PyFrozenSet_New(o));
                        h = key ? PyObject_Hash(key.ptr()) : -1;
                    }
                    if (h == -1) {
                        // An element that cannot be hashed fails every lookup still running.
                        const py::object err = take_error();
                        for (std::size_t j = k; j < nk; ++j) {
                            if (!errors[j]) {
                                errors[j] = err;
                            }
                        }
                        break;
                    }
                    hashed = true;
                }
                if (h == m.hash) {
                    if (key.ptr() == m.obj.ptr()) {
                        hit = true;
                    } else {
                        const int c = PyObject_RichCompareBool(m.obj.ptr(), key.ptr(), Py_EQ);
                        if (c < 0) {
                            errors[k] = take_error();
                            continue;
                        }
                        hit = c != 0;
                    }
                }
            }
            outs[k][i] = hit;
        }
    };

    bool plain = true;
    for (std::size_t k = 0; k < nk; ++k) {
        PyObject *m = value_markers[k].obj.ptr();
        if (value_markers[k].kind == kText) {
            ready_text(m);
            texts[k] = OneText{PlainTexts::slot(m), std::string(PlainTexts::view(m))};
        } else {
            plain = false;
        }
    }
    if (!plain) {
        for (py::ssize_t i = 0; i < n; ++i) {
            interpreter_row(i, col.at(i));
        }
    } else {
        // Plain text markers, compared without the interpreter; the elements of other types go to
        // the interpreter. Every mask starts false: a row that matches no marker (nearly all of
        // them) is not written again.
        for (bool *out : outs) std::fill(out, out + n, false);
        each_row_by_kind(
            col, kinds,
            [&](py::ssize_t i, PyObject *o, RowKind rk) {
                if (null_out != nullptr) {
                    null_out[i] = rk == RowKind::Null || rk == RowKind::NaN;
                }
                if (rk != RowKind::Text) return;
                const int sl = PlainTexts::slot(o);
                const std::string_view v = PlainTexts::view(o);
                for (std::size_t k = 0; k < nk; ++k) {
                    if (texts[k].equals(sl, v)) outs[k][i] = true;
                }
            },
            [&](py::ssize_t i, PyObject *o) { interpreter_row(i, py::reinterpret_borrow<py::object>(o)); });
    }

    py::list mask_list;
    py::list error_list;
    for (std::size_t k = 0; k < nk; ++k) {
        if (errors[k]) {
            mask_list.append(py::none());
            error_list.append(errors[k]);
        } else {
            mask_list.append(masks[k]);
            error_list.append(py::none());
        }
    }
    py::object null_result = py::none();
    if (null_mask && !null_error) {
        null_result = *null_mask;
    }
    return py::make_tuple(null_result, null_error ? null_error : py::object(py::none()), mask_list, error_list);
}

py::tuple membership_numeric_key_masks(const py::array &column, const py::list &keys, bool with_nulls) {
    require_ndim(column, 1, "numeric key masks");
    const NumericColumn col = numeric_column(column, "numeric key masks");
    const py::ssize_t n = col.size;

    std::vector<py::array_t<bool>> masks;
    std::vector<bool *> outs;
    masks.reserve(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        masks.emplace_back(n);
        outs.push_back(masks.back().mutable_data());
    }
    const bool is_float = col.type == NumType::Float32 || col.type == NumType::Float64;
    py::object nan_result = py::none();
    bool *nan_out = nullptr;
    if (with_nulls) {
        py::array_t<bool> nan_mask(n);
        nan_out = nan_mask.mutable_data();
        if (!is_float) {
            std::fill(nan_out, nan_out + n, false);  // integer and bool columns hold no nulls
            nan_out = nullptr;
        }
        nan_result = nan_mask;
    }

    // Keys: doubles for float columns, 64-bit integers of the column's signedness (bools signed).
    visit_numeric(col.type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        using K = KeyOf<T>;
        const auto tables = key_tables<K>(keys, "numeric key masks");
        ReleaseGilIf release(release_pays(n, GilSite::NumericMembership));
        scan_numeric<K, T>(col.base, col.stride, n, tables, outs, nan_out);
    });

    py::list mask_list;
    for (auto &m : masks) {
        mask_list.append(m);
    }
    return py::make_tuple(nan_result, mask_list);
}

py::list membership_text_key_masks(const py::array &column, const py::list &keys) {
    require_ndim(column, 1, "text key masks");
    const char kind = column.dtype().kind();
    if (kind != 'U' && kind != 'S') {
        throw py::type_error("text key masks: expected a fixed-width str or bytes column");
    }
    if (kind == 'U' && !column.dtype().attr("isnative").cast<bool>()) {
        throw py::type_error("text key masks: expected a column in native byte order");
    }
    const py::ssize_t n = column.shape(0);
    const char *base = static_cast<const char *>(column.data());
    const py::ssize_t stride = column.strides(0);
    const auto itemsize = static_cast<std::size_t>(column.itemsize());

    std::vector<py::array_t<bool>> masks;
    std::vector<bool *> outs;
    masks.reserve(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
        masks.emplace_back(n);
        outs.push_back(masks.back().mutable_data());
    }
    if (kind == 'U') {
        auto sets = text_key_sets<char32_t>(keys);
        ReleaseGilIf release(release_pays(n, GilSite::NumericMembership));
        scan_text<char32_t>(base, stride, n, itemsize, sets, outs);
    } else {
        auto sets = text_key_sets<char>(keys);
        ReleaseGilIf release(release_pays(n, GilSite::NumericMembership));
        scan_text<char>(base, stride, n, itemsize, sets, outs);
    }
    py::list mask_list;
    for (auto &m : masks) {
        mask_list.append(m);
    }
    return mask_list;
}

namespace {

// A bool mask as one C-ordered run of bytes (a copy only when it is strided).
py::array bool_run(py::handle obj, const char *what) {
    if (!py::isinstance<py::array>(obj)) {
        throw py::type_error(std::string(what) + ": expected a numpy bool array");
    }
    auto arr = py::reinterpret_borrow<py::array>(obj);
    if (arr.dtype().kind() != 'b') {
        dtype_refusal(what, "bool", arr.dtype());
    }
    return py::array::ensure(arr, py::array::c_style);
}

}  // namespace

bool mask_any(const py::array &mask) {
    const py::array run = bool_run(mask, "mask_any");
    const auto *p = static_cast<const unsigned char *>(run.data());
    const auto n = static_cast<std::size_t>(run.size());
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + k, sizeof(word));
        if (word != 0) return true;
    }
    for (; k < n; ++k) {
        if (p[k] != 0) return true;
    }
    return false;
}

py::array mask_union(const py::list &masks) {
    if (masks.empty()) {
        throw py::value_error("mask_union: no mask to join");
    }
    const py::array first = bool_run(masks[0], "mask_union");
    std::vector<py::ssize_t> shape(first.shape(), first.shape() + first.ndim());
    py::array out(first.dtype(), shape);
    auto *o = static_cast<unsigned char *>(out.mutable_data());
    const auto n = static_cast<std::size_t>(first.size());
    if (n > 0) std::memcpy(o, first.data(), n);
    for (std::size_t m = 1; m < masks.size(); ++m) {
        const py::array next = bool_run(masks[m], "mask_union");
        if (next.ndim() != first.ndim() || !std::equal(shape.begin(), shape.end(), next.shape())) {
            throw py::value_error("mask_union: every mask must have the same shape");
        }
        const auto *q = static_cast<const unsigned char *>(next.data());
        for (std::size_t k = 0; k < n; ++k) o[k] = static_cast<unsigned char>(o[k] | q[k]);
    }
    return out;
}

}  // namespace quorvel
