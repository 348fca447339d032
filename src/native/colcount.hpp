// Counting the values of an object column for the column type inference, by hashing: the kinds of
// value it knows, what it is asked, what it hands back, and the two entries (with a skip mask, or
// finding markers in the same pass) that pick the way.
//
// A column is counted one of three ways, picked by the first value counted: plain texts
// (whatis.cpp), numbers (numdistinct.cpp) or dates (datedistinct.cpp). Each way reads the cells it
// takes, keys each value by what it is in one value table (valuetable.hpp), and orders only the
// distinct values; it stands aside (nullopt) at a cell it does not take, where the answer would
// hang on how a sort of every cell places values that do not order, or where the table's probes
// grew long. The caller then sorts every cell instead, which costs the same whatever the values.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common.hpp"
#include "whatis.hpp"

#include <datetime.h>

namespace quorvel {

namespace py = pybind11;

// A C-level getter of an attribute, called directly (no attribute look-up, no Python code).
struct TimestampGetter {
    getter get = nullptr;
    void *closure = nullptr;
};

// The values the counting knows besides the interpreter's own numbers, texts and dates: numpy's
// number types, the objects that stand for a null, pandas' Timestamp type and the classes whose
// `utcoffset` is known to read a zone's offsets without running Python code of a caller. Built by
// the caller; the constructor refuses a type whose values the counting cannot read safely (see
// colcount.cpp).
class ValueKinds {
  public:
    ValueKinds(const py::tuple &numpy_floats, const py::tuple &numpy_ints, const py::tuple &numpy_bools,
               const py::tuple &null_objects, const py::object &timestamp_type, const py::tuple &tz_types);

    // The tag of a numpy scalar type taken as a number (TAG_FLOAT_NUM, TAG_INT_NUM or TAG_BOOLEAN)
    // with its position among them, or TAG_UNKNOWN.
    TagCode numpy_kind(PyTypeObject *t, std::uint8_t &position) const {
        for (std::size_t k = 0; k < numpy_types_.size(); ++k) {
            if (numpy_types_[k].first != t) continue;
            position = static_cast<std::uint8_t>(k);
            return numpy_types_[k].second;
        }
        return TAG_UNKNOWN;
    }

    // Whether `o` is one of the objects that stand for a null (pandas' NA and NaT).
    bool null_object(PyObject *o) const {
        for (PyObject *n : nulls_)
            if (n == o) return true;
        return false;
    }

    PyTypeObject *timestamp_type() const { return timestamp_type_; }

    // The instant the Timestamp `o` holds, at any unit and year: `count` units since 1970 (UTC for
    // an aware one), `per_second` units a second. False for a unit it does not know.
    bool timestamp_instant(PyObject *o, std::int64_t &count, std::int64_t &per_second) const;

    // Whether the datetime fields of the Timestamp `o` are its own. Outside years 1 to 9999 they are
    // a stand-in, whose year is one of at most two, found when the kinds were made (none found: the
    // fields are never taken for its own).
    bool timestamp_fields_hold(PyObject *o) const {
        const int year = PyDateTime_GET_YEAR(o);
        return stand_in_found_ && year != stand_in_years_[0] && year != stand_in_years_[1];
    }

    // The nanoseconds past the microsecond of the Timestamp `o`.
    std::int64_t timestamp_nanosecond(PyObject *o) const;

    // Whether `o` is a date the counting reads: a datetime.datetime, a datetime.date or a Timestamp
    // (exact types). Such a value is never null and never equals a number or a text.
    bool is_date(PyObject *o) const {
        PyTypeObject *t = Py_TYPE(o);
        return t == datetime_type_ || t == date_type_ || t == timestamp_type_;
    }

    // Whether the offsets of a zone of type `t` are known: its `utcoffset` is that of one of the
    // listed classes (a subclass that defines its own is not known), as the classes' C slots tell
    // it. Runs no Python code: a class whose look-up would run some (a `__getattribute__` of its
    // own, a dictionary key that is not a plain str) is not known.
    bool known_tz(PyTypeObject *t) const;

  private:
    std::vector<std::pair<PyTypeObject *, TagCode>> numpy_types_;
    std::vector<PyObject *> nulls_;
    PyTypeObject *timestamp_type_ = nullptr;
    PyTypeObject *datetime_type_ = nullptr, *date_type_ = nullptr;
    std::vector<PyTypeObject *> tz_types_;
    TimestampGetter instant_, unit_, nanosecond_;
    bool stand_in_found_ = false;
    int stand_in_years_[2] = {0, 0};
    py::tuple held_;  // what the pointers above point into
};

// The null rule of the counting, for every kind of value: None, a float NaN (numpy's float64
// included) or one of the null objects (none of which is a float).
inline bool is_null_cell(PyObject *o, const ValueKinds &kinds) {
    if (o == Py_None) return true;
    if (PyFloat_Check(o)) return std::isnan(PyFloat_AS_DOUBLE(o));
    return kinds.null_object(o);
}

// The distinct values a counting table has met, in first-seen order. Each item's `obj` is the first
// cell holding its value, held by reference for as long as the items live.
template <class Item>
class HeldItems {
  public:
    HeldItems() = default;
    HeldItems(const HeldItems &) = delete;
    HeldItems &operator=(const HeldItems &) = delete;
    ~HeldItems() {
        for (const Item &item : items_) Py_DECREF(item.obj);
    }

    void push_back(const Item &item) {
        if (items_.size() + 1 >= 0xffffffffULL) throw py::value_error("numpy_whatis: too many distinct values");
        Py_INCREF(item.obj);
        items_.push_back(item);
    }
    std::size_t size() const { return items_.size(); }
    const Item &operator[](std::size_t k) const { return items_[k]; }
    const std::vector<Item> &all() const { return items_; }

  private:
    std::vector<Item> items_;
};

inline PyObject *object_of(PyObject *o) { return o; }
template <class Item>
PyObject *object_of(const Item &item) {
    return item.obj;
}

// A new 1-D object array of the objects of `items[order[k]]` (an item is an object, or holds one as
// `obj`), each held by the array. The items are met in their order, anywhere in memory: their entries
// are fetched well ahead, then the objects whose counts of references are written.
template <class Item>
py::array objects_in_order(const std::vector<Item> &items, const std::vector<std::uint32_t> &order) {
    const auto m = static_cast<py::ssize_t>(order.size());
    py::array out = py::module_::import("numpy").attr("empty")(m, "object").cast<py::array>();
    PyObject **slots = static_cast<PyObject **>(out.mutable_data());
    constexpr py::ssize_t ahead = 16;
    auto item_at = [&](py::ssize_t k) -> const Item & { return items[order[static_cast<std::size_t>(k)]]; };
    for (py::ssize_t k = 0; k < m; ++k) {
        if (k + 2 * ahead < m) __builtin_prefetch(&item_at(k + 2 * ahead));
        if (k + ahead < m) __builtin_prefetch(object_of(item_at(k + ahead)), 1);
        PyObject *o = object_of(item_at(k));
        Py_INCREF(o);
        Py_XSETREF(slots[k], o);
    }
    return out;
}

// A new int64 array of `counts[order[k]]`.
inline py::array_t<std::int64_t> counts_in_order(const std::vector<std::int64_t> &counts,
                                                 const std::vector<std::uint32_t> &order) {
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(order.size()));
    std::int64_t *p = out.mutable_data();
    for (std::size_t k = 0; k < order.size(); ++k) p[k] = counts[order[k]];
    return out;
}

// A 1-D object column and the rows to leave out (true in the boolean mask `skip_base`).
struct Rows {
    const char *base;
    py::ssize_t stride;
    py::ssize_t n;
    const char *skip_base = nullptr;
    py::ssize_t skip_stride = 0;

    bool skipped(py::ssize_t i) const { return skip_base != nullptr && *(skip_base + i * skip_stride) != 0; }
    PyObject *at(py::ssize_t i) const { return object_slot(base, stride, i); }
};

// The rows of the 1-D object column `values`, without those of the boolean mask `skip` (None: none),
// which `skip_arr` keeps alive for as long as the rows are read.
Rows column_rows(const py::array &values, const py::object &skip, py::array &skip_arr);

// A missing-value marker as the counting takes it: a null (found on the null cells), a number
// (found on the cells of its value), or a text or bytes, which no number or date equals.
enum class MarkerKind : std::uint8_t { Null, Number, Text };

struct Marker {
    MarkerKind kind;
    PyObject *obj;  // held by the entry's own list for the whole call
};

// How much a count tells of the values besides their tags.
enum class Detail : std::uint8_t {
    Tags,      // the tags found and their rows (a way may count the distinct values too)
    Distinct,  // also the distinct values per tag
    Sorted,    // also the distinct values in ascending order with their row counts
};

// What a count is asked.
struct CountRequest {
    Rows rows;
    bool skip_nulls;  // null cells are left out of the values (otherwise a way stands aside at one);
                      // with markers they are always counted apart, for a null marker to find them
    Detail detail;
    std::vector<Marker> markers;  // found in the same pass (then no skip mask, Detail::Tags)
    bool stop_at_first = false;   // the markers are found up to the first one present

    bool counts_values() const { return detail != Detail::Tags; }
    bool sorts() const { return detail == Detail::Sorted; }
};

// What a count found, whichever way counted. Tag codes index the arrays (see TagCode); only the
// values the ascending scan reached are tagged.
struct ColumnCount {
    std::int64_t tag_rows[TAG_UNKNOWN + 1] = {};  // rows per tag: a tag is found when it has rows
    int running = -1;                             // the running tag where the ascending scan ends
    py::object weird_value = py::none();          // the text that stopped the scan, or None
    bool found_int_str = false, found_float_str = false;
    py::list start_values;                        // plain texts reported with number texts
    // The distinct values, when the way counted them (always with Detail::Distinct or Sorted).
    bool counted = false;
    py::ssize_t distinct = 0;                          // how many
    std::int64_t tag_distinct[TAG_UNKNOWN + 1] = {};   // how many per tag
    py::object uniques = py::none();                   // with Detail::Sorted: the values, ascending
    py::object counts = py::none();                    // and their row counts
    // With markers:
    py::list found_markers;                            // positions of the markers found, in order
    std::int64_t missing_rows = 0;                     // rows the markers found
};

// The markers found, in their order, up to the first one with `stop_at_first`: a null marker finds
// the null cells, a number marker the value it equals. `value_of(k)` is the value that number
// marker k finds (-1 for none) among `values` values, `rows_of(v)` the rows holding value v. The rows
// found are missing: `removed` tells the values found.
struct MarkerHits {
    py::list found;
    std::int64_t missing_rows = 0;
    std::vector<bool> removed;
    bool nulls_left = false;  // null cells that none of the markers searched found
};

template <class ValueOf, class RowsOf>
MarkerHits find_markers(const std::vector<Marker> &markers, std::int64_t null_rows, std::size_t values,
                        bool stop_at_first, ValueOf value_of, RowsOf rows_of) {
    MarkerHits hits;
    hits.removed.assign(values, false);
    bool nulls_missing = false;
    for (std::size_t k = 0; k < markers.size(); ++k) {
        bool hit = false;
        if (markers[k].kind == MarkerKind::Null) {
            hit = null_rows > 0;
            if (hit && !nulls_missing) hits.missing_rows += null_rows;
            nulls_missing = nulls_missing || hit;
        } else if (markers[k].kind == MarkerKind::Number) {
            const std::ptrdiff_t v = value_of(k);
            hit = v >= 0;
            if (hit && !hits.removed[static_cast<std::size_t>(v)]) {
                hits.removed[static_cast<std::size_t>(v)] = true;
                hits.missing_rows += rows_of(static_cast<std::size_t>(v));
            }
        }
        if (hit) {
            hits.found.append(static_cast<py::ssize_t>(k));
            if (stop_at_first) break;
        }
    }
    // Without markers to search, null cells are simply left out of the values.
    hits.nulls_left = null_rows > 0 && !nulls_missing && !markers.empty();
    return hits;
}

// A 64-bit integer or a double (not NaN) as an unsigned key in the same order.
inline std::uint64_t ordered_bits(std::int64_t v) { return static_cast<std::uint64_t>(v) ^ (std::uint64_t(1) << 63); }
inline std::uint64_t ordered_bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return (b >> 63) != 0 ? ~b : b | (std::uint64_t(1) << 63);
}

// Sorts (key, position) pairs of distinct keys by key. Many keys go by radix, 11 bits a pass over
// only the bits in which the keys differ from the smallest; few go by comparison.
inline void sort_by_key(std::vector<std::pair<std::uint64_t, std::uint32_t>> &pairs) {
    const std::size_t n = pairs.size();
    if (n < 4096) {
        std::sort(pairs.begin(), pairs.end());
        return;
    }
    std::uint64_t lo = pairs[0].first, hi = lo;
    for (const auto &p : pairs) {
        lo = std::min(lo, p.first);
        hi = std::max(hi, p.first);
    }
    const std::uint64_t span = hi - lo;
    const int bits = span == 0 ? 0 : 64 - __builtin_clzll(span);
    constexpr int kDigit = 11;
    constexpr std::size_t kBuckets = std::size_t(1) << kDigit;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> other(n);
    std::vector<std::size_t> start(kBuckets);
    for (int shift = 0; shift < bits; shift += kDigit) {
        std::fill(start.begin(), start.end(), 0);
        for (const auto &p : pairs) ++start[((p.first - lo) >> shift) & (kBuckets - 1)];
        std::size_t sum = 0;
        for (std::size_t &c : start) {
            const std::size_t here = c;
            c = sum;
            sum += here;
        }
        for (const auto &p : pairs) other[start[((p.first - lo) >> shift) & (kBuckets - 1)]++] = p;
        pairs.swap(other);
    }
}

// The three ways. Each returns nullopt where it stands aside.
std::optional<ColumnCount> count_plain_texts(const CountRequest &request, const ValueKinds &kinds);
std::optional<ColumnCount> count_numbers(const CountRequest &request, const ValueKinds &kinds);
std::optional<ColumnCount> count_dates(const CountRequest &request, const ValueKinds &kinds);

// The entries: the values of the unskipped rows of a 1-D object column of texts, numbers or dates,
// counted by hashing, with the ascending tagging scan over them, as a dict (see module.cpp).
// whatis_count answers None where a sort of every cell must answer (a cell of another kind, values
// whose order only such a sort decides, a table whose probes grew long). whatis_count_markers finds
// the markers of `markers` in the same pass and tells the tags only; it answers None where the
// markers must be found by masks instead (a text column, a marker of a kind it cannot compare) or
// where a sort must answer.
py::object whatis_count(const py::array &values, const ValueKinds &kinds, const py::object &skip, bool skip_nulls,
                        const std::string &detail);
py::object whatis_count_markers(const py::array &values, const ValueKinds &kinds, const py::list &markers,
                                bool stop_at_first);

}  // namespace quorvel
