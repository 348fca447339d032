// Distinct numbers of an object column, counted by hashing; only the distinct values are ordered.
//
// Equal numbers are one value whatever their type (1, 1.0 and True; 2**70 and 2.0**70), as for the
// interpreter's `==`: each cell is read into the key of its value (NumberKey, numkeys.hpp), which is
// equal exactly when the values are.
//
// When a column's answer hangs on how a sort places values that do not order, this counting stands
// aside (nullopt) and the caller sorts every cell instead: equal values of different types (which one a
// sort keeps is up to the sort), 0.0 beside -0.0 when the values are asked for (the same), NaN or
// None among the values, and numpy scalars beside integers past 2**53 (numpy compares those through
// float64, where they are no longer distinct). It stands aside too when the table's probes grow long
// (valuetable.hpp). Only exact types are read: their hashing and comparison run no Python code, so
// the column cannot change while it is read.
//
// A column whose numbers all have one type needs no counting at all when only the tags are asked:
// see one_type_pass.
//
// Every pass keeps the GIL: the work per cell is a glance (see gilgate.hpp, ObjectDistinct).
#include "colcount.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "common.hpp"
#include "numkeys.hpp"
#include "recent.hpp"
#include "valuetable.hpp"
#include "whatis.hpp"

namespace quorvel {

namespace {

// What one cell is: a number with its key and tag, a null, or something this counting does not take.
enum class CellKind : std::uint8_t { Number, Null, Other };

struct Cell : NumberKey {
    signed char tag;
    std::uint8_t type;   // the cell's exact type, as a code (kFloatType, ...)
    bool numpy;          // a numpy scalar
};

// Type codes of a cell: the interpreter's float, int and bool, then the numpy types in the order of
// ValueKinds.
constexpr std::uint8_t kFloatType = 0, kIntType = 1, kBoolType = 2, kFirstNumpyType = 3;

inline void read_float(double d, Cell &c) {
    float_number_key(d, c);
    c.tag = c.cls == KeyClass::Real ? TAG_FLOAT_NUM : TAG_FLOAT_INT_NUM;
}

// An int object (exact type) read as a key.
inline void read_int(PyObject *value, Cell &c) { int_number_key(value, c); }

// The cells of other types than the interpreter's int and float; not a null (see read_cell).
[[gnu::noinline]] CellKind read_other_cell(PyObject *o, const ValueKinds &kinds, Cell &c) {
    PyTypeObject *t = Py_TYPE(o);
    if (t == &PyBool_Type) {
        c.type = kBoolType;
        c.tag = TAG_BOOLEAN;
        c.cls = KeyClass::Small;
        c.key = o == Py_True ? 1 : 0;
        return CellKind::Number;
    }
    std::uint8_t position = 0;
    const TagCode kind = kinds.numpy_kind(t, position);
    if (kind == TAG_UNKNOWN) return CellKind::Other;
    c.type = static_cast<std::uint8_t>(kFirstNumpyType + position);
    c.numpy = true;
    if (kind == TAG_FLOAT_NUM) {  // numpy's float64, a subclass of float (ValueKinds checks it)
        read_float(PyFloat_AS_DOUBLE(o), c);
        return CellKind::Number;
    }
    if (kind == TAG_INT_NUM) {
        c.tag = TAG_INT_NUM;
        const py::object as_int = py::reinterpret_steal<py::object>(PyNumber_Index(o));
        if (!as_int) throw py::error_already_set();
        read_int(as_int.ptr(), c);
        return CellKind::Number;
    }
    const int truth = PyObject_IsTrue(o);
    if (truth < 0) throw py::error_already_set();
    c.tag = TAG_BOOLEAN;
    c.cls = KeyClass::Small;
    c.key = truth ? 1 : 0;
    return CellKind::Number;
}

// Reads a cell: ints first (the most common cell), then the null rule, then floats and the other
// numbers.
inline CellKind read_cell(PyObject *o, const ValueKinds &kinds, Cell &c) {
    c.negative_zero = c.numpy = c.wide_integer = false;
    PyTypeObject *t = Py_TYPE(o);
    if (t == &PyLong_Type) {
        c.type = kIntType;
        c.tag = TAG_INT_NUM;
        read_int(o, c);
        return CellKind::Number;
    }
    if (is_null_cell(o, kinds)) return CellKind::Null;
    if (t == &PyFloat_Type) {
        c.type = kFloatType;
        read_float(PyFloat_AS_DOUBLE(o), c);
        return CellKind::Number;
    }
    return read_other_cell(o, kinds, c);
}

struct Distinct {
    PyObject *obj;  // the first cell holding the value, held by the table
    std::uint64_t key;
    KeyClass cls;
    signed char tag;
};

inline std::uint64_t hash_key(KeyClass cls, std::uint64_t key) {
    return class_key_hash(static_cast<std::uint64_t>(cls), key);
}

// The distinct values of a column, in first-seen order, with their row counts.
//
// Its slots hold what a probe compares (key, class, type, sign of zero) and the row count, so that
// counting a cell reads one slot. The table starts small, so that a column of few values is
// counted in the cache, and doubles as values come.
class NumberTable {
  public:
    struct Slot {
        std::uint32_t position;
        KeyClass cls;
        std::uint8_t type;
        bool negative_zero;
        std::uint64_t key;
        std::int64_t count;
    };

  private:
    // Whether a slot holds the value of the cell `c` (in the object `o`).
    struct SameAs {
        const NumberTable &table;
        PyObject *o;
        const Cell &c;
        bool operator()(const Slot &e) const {
            return e.key == c.key && e.cls == c.cls &&
                   (c.cls != KeyClass::Big || equal(table.items_[e.position - 1].obj, o));
        }
    };
    SameAs same_as(PyObject *o, const Cell &c) const { return SameAs{*this, o, c}; }

  public:
    const std::vector<Distinct> &items() const { return items_.all(); }

    // Row counts by position.
    std::vector<std::int64_t> counts() const {
        std::vector<std::int64_t> out(items_.size());
        table_.for_each([&](const Slot &e) { out[e.position - 1] = e.count; });
        return out;
    }

    // Whether 0.0 and -0.0 were both met: one value, whose kept sign is up to a sort.
    bool signed_zeros() const { return signed_zeros_; }

    // Whether numpy scalars and integers past 2**53 were both met (a type is the same for every cell
    // of one value, so the values added tell).
    bool numpy_beside_wide() const { return numpy_seen_ && wide_seen_; }

    bool beyond_cache() const { return table_.beyond_cache(); }
    void prefetch(std::uint64_t h) const { table_.prefetch(h); }

    // Times the slots have moved (a slot kept by the caller is void after a move).
    std::size_t moves() const { return table_.moves(); }

    // Position of the value of the cell `c` (whatever its type), or -1 when it was not met (or the
    // probe grew long, which the counting has told already).
    std::ptrdiff_t find(PyObject *o, const Cell &c) {
        const Slot *s = table_.find(hash_key(c.cls, c.key), same_as(o, c));
        return s == nullptr ? -1 : static_cast<std::ptrdiff_t>(s->position - 1);
    }

    enum class Counted { Yes, Differs, GaveUp };

    // Counts the cell, whose value's slot goes to `at`; Differs when the value is met again under
    // another type, GaveUp when the probes grew long. `h` is hash_key of the cell.
    __attribute__((always_inline)) Counted count(PyObject *o, const Cell &c, std::uint64_t h, Slot *&at) {
        Slot *s = table_.probe(h, same_as(o, c));
        if (s == nullptr) return Counted::GaveUp;
        if (s->position == 0) {
            at = add(o, c, s);
            return Counted::Yes;
        }
        if (s->type != c.type) return Counted::Differs;
        signed_zeros_ |= s->negative_zero != c.negative_zero;
        ++s->count;
        at = s;
        return Counted::Yes;
    }

  private:
    [[gnu::noinline]] Slot *add(PyObject *o, const Cell &c, Slot *at) {
        numpy_seen_ |= c.numpy;
        wide_seen_ |= c.wide_integer;
        items_.push_back({o, c.key, c.cls, c.tag});
        return table_.add(at, Slot{0, c.cls, c.type, c.negative_zero, c.key, 1},
                          [](const Slot &e) { return hash_key(e.cls, e.key); });
    }

    static bool equal(PyObject *a, PyObject *b) {
        if (a == b) return true;
        const int r = PyObject_RichCompareBool(a, b, Py_EQ);
        if (r < 0) throw py::error_already_set();
        return r == 1;
    }

    ValueTable<Slot> table_;
    HeldItems<Distinct> items_;
    bool signed_zeros_ = false, numpy_seen_ = false, wide_seen_ = false;
};

// -1, 0 or 1 as the integer i is below, equal to or above the float d (not NaN), exactly.
int compare_int_float(std::int64_t i, double d) {
    if (d >= kTwo63) return -1;
    if (d < -kTwo63) return 1;
    const double t = std::trunc(d);
    const auto ti = static_cast<std::int64_t>(t);
    if (i != ti) return i < ti ? -1 : 1;
    const double frac = d - t;
    return frac > 0 ? -1 : (frac < 0 ? 1 : 0);
}

inline double real_of(const Distinct &d) {
    double v;
    std::memcpy(&v, &d.key, sizeof v);
    return v;
}

// a < b as the interpreter orders them (the values are distinct and none is NaN).
bool less(const Distinct &a, const Distinct &b) {
    if (a.cls == KeyClass::Small && b.cls == KeyClass::Small)
        return static_cast<std::int64_t>(a.key) < static_cast<std::int64_t>(b.key);
    if (a.cls == KeyClass::Real && b.cls == KeyClass::Real) return real_of(a) < real_of(b);
    if (a.cls == KeyClass::Small && b.cls == KeyClass::Real)
        return compare_int_float(static_cast<std::int64_t>(a.key), real_of(b)) < 0;
    if (a.cls == KeyClass::Real && b.cls == KeyClass::Small)
        return compare_int_float(static_cast<std::int64_t>(b.key), real_of(a)) > 0;
    const int r = PyObject_RichCompareBool(a.obj, b.obj, Py_LT);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// The scan's running tag, where the ascending scan would end: the largest value's tag, except that
// integral floats after a fractional one (with only integral floats between) keep "float_num".
int running_tag(const std::vector<Distinct> &items, const std::vector<bool> &removed) {
    std::ptrdiff_t largest_at = -1;
    for (std::size_t k = 0; k < items.size(); ++k)
        if (!removed[k] && (largest_at < 0 || less(items[static_cast<std::size_t>(largest_at)], items[k])))
            largest_at = static_cast<std::ptrdiff_t>(k);
    if (largest_at < 0) return -1;
    const auto largest = static_cast<std::size_t>(largest_at);
    if (items[largest].tag != TAG_FLOAT_INT_NUM) return items[largest].tag;
    std::ptrdiff_t below = -1;  // the largest value that is not an integral float
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (removed[k] || items[k].tag == TAG_FLOAT_INT_NUM) continue;
        if (below < 0 || less(items[static_cast<std::size_t>(below)], items[k])) below = static_cast<std::ptrdiff_t>(k);
    }
    return below >= 0 && items[static_cast<std::size_t>(below)].tag == TAG_FLOAT_NUM ? TAG_FLOAT_NUM : TAG_FLOAT_INT_NUM;
}

// Positions of the distinct values in ascending order. Integers within 64 bits are sorted as such;
// with floats, as doubles when every integer is exact in one; otherwise by the full comparison.
std::vector<std::uint32_t> ascending(const std::vector<Distinct> &items) {
    const std::size_t n = items.size();
    bool all_small = true, as_doubles = true;
    for (const Distinct &d : items) {
        all_small = all_small && d.cls == KeyClass::Small;
        if (d.cls == KeyClass::Big) as_doubles = false;
        if (d.cls == KeyClass::Small) {
            const auto v = static_cast<std::int64_t>(d.key);
            if (v > kTwo53 || v < -kTwo53) as_doubles = false;
        }
    }
    std::vector<std::uint32_t> order(n);
    if (all_small || as_doubles) {
        // Distinct values have distinct keys: 1 and 1.0 are one value, met under two types, which
        // the counting refused; so is a pair of zeros of both signs.
        std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(n);
        for (std::size_t k = 0; k < n; ++k) {
            const Distinct &d = items[k];
            const auto v = static_cast<std::int64_t>(d.key);
            const std::uint64_t key = all_small ? ordered_bits(v)
                                      : d.cls == KeyClass::Small ? ordered_bits(static_cast<double>(v))
                                                                 : ordered_bits(real_of(d));
            keyed[k] = {key, static_cast<std::uint32_t>(k)};
        }
        sort_by_key(keyed);
        for (std::size_t k = 0; k < n; ++k) order[k] = keyed[k].second;
        return order;
    }
    for (std::size_t k = 0; k < n; ++k) order[k] = static_cast<std::uint32_t>(k);
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return less(items[a], items[b]); });
    return order;
}

}  // namespace

namespace {

// What a counting pass does with a cell it has read.
enum class Take : std::uint8_t { Count, Null, StandAside };

// Reads one cell: Count for a number (in `c`), Null for a null left out (counted in `null_rows`),
// StandAside for anything else, a null among them unless `skip_nulls`.
inline Take take_cell(PyObject *o, const ValueKinds &kinds, bool skip_nulls, Cell &c, std::int64_t &null_rows) {
    const CellKind kind = read_cell(o, kinds, c);
    if (kind == CellKind::Number) return Take::Count;
    if (kind == CellKind::Null && skip_nulls) {
        ++null_rows;
        return Take::Null;
    }
    return Take::StandAside;
}

// The cells of the number markers (the cells of the others are not read).
std::vector<Cell> marker_cells(const std::vector<Marker> &markers, const ValueKinds &kinds) {
    std::vector<Cell> cells(markers.size());
    for (std::size_t k = 0; k < markers.size(); ++k)
        if (markers[k].kind == MarkerKind::Number && read_cell(markers[k].obj, kinds, cells[k]) != CellKind::Number)
            throw py::value_error("numpy_whatis: a number marker must be a number");
    return cells;
}

// Whether two number cells hold equal values (whatever their types, as `==` has it).
bool same_value(const Cell &a, PyObject *a_obj, const Cell &b, PyObject *b_obj) {
    if (a.key != b.key || a.cls != b.cls) return false;
    if (a.cls != KeyClass::Big || a_obj == b_obj) return true;
    const int r = PyObject_RichCompareBool(a_obj, b_obj, Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// When only the tags are asked, a column whose numbers all have one type is answered in
// one pass that keeps no table: no two of its values can be equal values of different types, so
// which values there are never changes the answer, only which tags they have. The ascending scan
// then ends on "float_num" as soon as one float is fractional (integral floats after it keep it), on
// "float_int_num" when every float is integral, and otherwise on the one tag of the type.
// False when a second type is met (the values must then be counted); otherwise `answer` holds the
// count, or nullopt to stand aside.
bool one_type_pass(const CountRequest &request, const ValueKinds &kinds, std::optional<ColumnCount> &answer) {
    const Rows &rows = request.rows;
    const std::vector<Marker> &markers = request.markers;
    const std::vector<Cell> marker_cell = marker_cells(markers, kinds);
    PyTypeObject *type = nullptr;
    std::int64_t tag_rows[TAG_UNKNOWN + 1] = {};
    std::int64_t null_rows = 0;
    std::vector<std::size_t> numbers;  // the number markers
    for (std::size_t k = 0; k < markers.size(); ++k)
        if (markers[k].kind == MarkerKind::Number) numbers.push_back(k);
    std::vector<std::int64_t> marker_rows(markers.size(), 0);
    std::vector<signed char> marker_tag(markers.size(), TAG_UNKNOWN);
    answer.reset();
    Cell c;
    for (py::ssize_t i = 0; i < rows.n; ++i) {
        if (i + 16 < rows.n) __builtin_prefetch(rows.at(i + 16));
        if (rows.skipped(i)) continue;
        PyObject *o = rows.at(i);
        const Take take = take_cell(o, kinds, request.skip_nulls, c, null_rows);
        if (take == Take::StandAside) return true;
        if (take == Take::Null) continue;
        if (Py_TYPE(o) != type) {
            if (type != nullptr) return false;
            type = Py_TYPE(o);
        }
        ++tag_rows[c.tag];
        for (std::size_t k : numbers) {
            if (!same_value(marker_cell[k], markers[k].obj, c, o)) continue;
            ++marker_rows[k];
            marker_tag[k] = c.tag;
        }
    }

    // A number marker finds the value of the first marker equal to it that was met.
    auto value_of = [&](std::size_t k) -> std::ptrdiff_t {
        for (std::size_t j : numbers)
            if (marker_rows[j] > 0 && same_value(marker_cell[j], markers[j].obj, marker_cell[k], markers[k].obj))
                return static_cast<std::ptrdiff_t>(j);
        return -1;
    };
    const MarkerHits hits = find_markers(markers, null_rows, markers.size(), request.stop_at_first, value_of,
                                         [&](std::size_t v) { return marker_rows[v]; });
    if (hits.nulls_left) return true;
    for (std::size_t v = 0; v < markers.size(); ++v)
        if (hits.removed[v]) tag_rows[marker_tag[v]] -= marker_rows[v];

    ColumnCount count;
    for (int tag : {TAG_BOOLEAN, TAG_INT_NUM, TAG_FLOAT_INT_NUM, TAG_FLOAT_NUM}) {
        count.tag_rows[tag] = tag_rows[tag];
        if (tag_rows[tag] > 0) count.running = tag;
    }
    count.found_markers = hits.found;
    count.missing_rows = hits.missing_rows;
    answer = std::move(count);
    return true;
}

}  // namespace

std::optional<ColumnCount> count_numbers(const CountRequest &request, const ValueKinds &kinds) {
    if (!request.counts_values()) {
        std::optional<ColumnCount> answer;
        if (one_type_pass(request, kinds, answer)) return answer;
    }
    const Rows &rows = request.rows;
    const bool skip_nulls = request.skip_nulls;
    const std::vector<Marker> &marker_list = request.markers;
    const std::vector<Cell> marker_cell = marker_cells(marker_list, kinds);
    std::int64_t null_rows = 0;
    const py::ssize_t n = rows.n;

    NumberTable table;
    // Recently met objects and their values' slots: in a column as pandas reads it, one object stands
    // for every cell of a value, and such a cell is counted without reading it again. No Python code
    // runs during the pass, so an address stands for one object throughout.
    RecentlyMet<NumberTable::Slot *> recent(static_cast<std::size_t>(n));
    std::size_t moves = 0;

    // Cells go in blocks. While the table fits the cache, each cell is counted as it is read; past
    // that, each cell of a block is read and its table slot fetched, then the block is counted, so
    // that the fetches overlap.
    constexpr py::ssize_t block = 32;
    PyObject *objs[block];
    Cell cells[block];
    std::uint64_t hashes[block];
    auto count = [&](PyObject *o, const Cell &cell, std::uint64_t h) __attribute__((always_inline)) {
        NumberTable::Slot *slot = nullptr;
        if (table.count(o, cell, h, slot) != NumberTable::Counted::Yes) return false;
        if (table.moves() != moves) {  // the slots remembered moved
            recent.forget();
            moves = table.moves();
        }
        recent.remember(address_key(o), slot);
        return true;
    };
    for (py::ssize_t lo = 0; lo < n; lo += block) {
        const py::ssize_t hi = std::min(n, lo + block);
        for (py::ssize_t i = hi; i < std::min(n, hi + block); ++i) __builtin_prefetch(rows.at(i));
        const bool fetch_ahead = table.beyond_cache();
        std::size_t held = 0;
        for (py::ssize_t i = lo; i < hi; ++i) {
            if (rows.skipped(i)) continue;
            PyObject *o = rows.at(i);
            if (NumberTable::Slot **met = recent.find(address_key(o))) {
                ++(*met)->count;
                continue;
            }
            Cell &cell = cells[held];
            const Take take = take_cell(o, kinds, skip_nulls, cell, null_rows);
            if (take == Take::StandAside) return std::nullopt;
            if (take == Take::Null) continue;
            const std::uint64_t h = hash_key(cell.cls, cell.key);
            if (fetch_ahead) {
                table.prefetch(h);
                objs[held] = o;
                hashes[held++] = h;
            } else if (!count(o, cell, h)) {
                return std::nullopt;
            }
        }
        for (std::size_t k = 0; k < held; ++k)
            if (!count(objs[k], cells[k], hashes[k])) return std::nullopt;
        if (table.numpy_beside_wide()) return std::nullopt;
    }

    // Without sorting, which zero stands for both changes nothing: they are tagged alike.
    if (request.sorts() && table.signed_zeros()) return std::nullopt;
    const std::vector<Distinct> &items = table.items();
    const std::vector<std::int64_t> counts = table.counts();

    const MarkerHits hits = find_markers(
        marker_list, null_rows, items.size(), request.stop_at_first,
        [&](std::size_t k) { return table.find(marker_list[k].obj, marker_cell[k]); },
        [&](std::size_t v) { return counts[v]; });
    // Null cells that no marker found stay among the values, where only a sort can place them.
    if (hits.nulls_left) return std::nullopt;

    ColumnCount found;
    py::ssize_t m = 0;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (hits.removed[k]) continue;
        ++m;
        found.tag_distinct[items[k].tag] += 1;
        found.tag_rows[items[k].tag] += counts[k];
    }
    found.counted = true;
    found.distinct = m;
    found.running = running_tag(items, hits.removed);
    found.found_markers = hits.found;
    found.missing_rows = hits.missing_rows;
    if (!request.sorts()) return found;

    // Sorting comes without markers, so every value is counted.
    const std::vector<std::uint32_t> order = ascending(items);
    // The values stay held by the table while numpy builds the arrays.
    found.uniques = objects_in_order(items, order);
    found.counts = counts_in_order(counts, order);
    return found;
}

}  // namespace quorvel
