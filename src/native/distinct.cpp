// Distinct counts by hashing. The answers equal the number of values numpy's sorted unique finds
// for the same column (NaNs count as one value, -0.0 and 0.0 as one), without the sort, and the
// count stops as soon as it reaches the caller's bound. Numeric and fixed-width text columns are
// counted on their raw buffers with the GIL released. An object column is counted only when every
// element is an exact str, checked under the GIL; the count then reads each string's canonical data
// (kind, length, buffer) without the GIL, the array keeping the immutable objects alive.
//
// The values are keyed in the core's value table (valuetable.hpp); should its probes grow long,
// the column is counted by numpy's sorted unique instead, under the GIL, so that no column costs
// more than a sort.
#include "distinct.hpp"

#include <Python.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common.hpp"
#include "gilgate.hpp"
#include "recent.hpp"
#include "textslots.hpp"
#include "valuetable.hpp"

namespace quorvel {

namespace {

// A count from the table, or nullopt where its probes grew long.
using TableCount = std::optional<py::ssize_t>;

// The count of numpy's sorted unique values of `values`, up to `cap` (none when negative): the way
// out of the table, read from numpy when called. Needs the GIL.
py::ssize_t sorted_count(const py::array &values, py::ssize_t cap) {
    const py::ssize_t u = static_cast<py::ssize_t>(py::len(py::module_::import("numpy").attr("unique")(values)));
    return cap < 0 ? u : std::min(u, cap);
}

// Bounds of a count up to which a table of values stays barely filled (its first slots are 1,024).
constexpr py::ssize_t kFewValues = 256;

// A distinct value by its 64-bit key.
struct KeySlot {
    std::uint32_t position;
    std::uint64_t key;
};

// Count the distinct keys key(i), i < n, stopping at `cap`; keys are 64-bit canonical values. Once
// the slots outgrow the caches, the slot of the key some rows ahead is asked for early.
template <class Key>
TableCount count_keys(py::ssize_t n, py::ssize_t cap, const Key &key) {
    constexpr py::ssize_t ahead = 16;
    ValueTable<KeySlot> table;
    RecentlyMet<> recent(static_cast<std::size_t>(n));  // a column of few values meets them again and again
    py::ssize_t fetch_to = 0;  // rows before it ask for the slot of the row `ahead` rows on
    for (py::ssize_t i = 0; i < n; ++i) {
        if (i < fetch_to) table.prefetch(keyed_hash(key(i + ahead)));
        const std::uint64_t k = key(i);
        if (recent.met(k)) continue;
        KeySlot *s = table.probe(keyed_hash(k), [k](const KeySlot &e) { return e.key == k; });
        if (s == nullptr) return std::nullopt;
        if (s->position != 0) continue;
        table.add(s, KeySlot{0, k}, [](const KeySlot &e) { return keyed_hash(e.key); });
        if (static_cast<py::ssize_t>(table.size()) == cap) break;
        if (table.beyond_cache()) fetch_to = n - ahead;
    }
    return static_cast<py::ssize_t>(table.size());
}

// Count the distinct integers of a column whose values lie in [low, low + span), stopping at `cap`:
// one flag a value, at its offset from `low` (no hashing; integers of one and two bytes span their
// whole type).
template <class T>
py::ssize_t count_in_span(const NumericColumn &c, py::ssize_t cap, T low, std::size_t span) {
    using U = std::make_unsigned_t<T>;
    std::vector<std::uint64_t> seen((span + 63) / 64, 0);
    py::ssize_t count = 0;
    for (py::ssize_t i = 0; i < c.size && count != cap; ++i) {
        const U v = static_cast<U>(read_element<T>(c.base + i * c.stride));
        const auto at = static_cast<std::size_t>(static_cast<U>(v - static_cast<U>(low)));  // no promotion
        std::uint64_t &word = seen[at >> 6];
        const std::uint64_t bit = std::uint64_t(1) << (at & 63);
        count += (word & bit) == 0;
        word |= bit;
    }
    return count;
}

// The span of an integer column's values, when its flags take no more memory than a hash table
// of its values might (a bit a value between the smallest and the largest, up to eight per row).
template <class T>
std::optional<std::pair<T, std::size_t>> narrow_span(const NumericColumn &c) {
    using U = std::make_unsigned_t<T>;
    T lo = read_element<T>(c.base), hi = lo;
    for (py::ssize_t i = 1; i < c.size; ++i) {
        const T v = read_element<T>(c.base + i * c.stride);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    const auto width = static_cast<std::uint64_t>(static_cast<U>(hi) - static_cast<U>(lo));
    const std::uint64_t most = std::max<std::uint64_t>(8 * static_cast<std::uint64_t>(c.size), 1 << 16);
    if (width >= most) return std::nullopt;
    return std::make_pair(lo, static_cast<std::size_t>(width) + 1);
}

// The 64-bit key of an element: equal values, and only those, have equal keys.
template <class T>
std::uint64_t value_key(const char *p) {
    const T v = read_element<T>(p);
    if constexpr (std::is_floating_point_v<T>) {
        double d = static_cast<double>(v);
        if (std::isnan(d)) return 0x7ff8000000000000ULL;  // every NaN is one value
        if (d == 0.0) d = 0.0;                               // -0.0 is 0.0
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof(bits));
        return bits;
    } else if constexpr (std::is_signed_v<T>) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
    } else {
        return static_cast<std::uint64_t>(v);
    }
}

// Integers of one and two bytes are counted by flags over their type, wider ones too when their
// values lie close together (codes, identifiers numbered from a start), unless the count stops at a
// few values: the table then stays barely filled and may stop early, where finding the span reads
// the whole column.
template <class T>
TableCount count_numeric(const NumericColumn &c, py::ssize_t cap) {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
        if constexpr (sizeof(T) <= 2) {
            return count_in_span<T>(c, cap, std::numeric_limits<T>::min(), std::size_t(1) << (8 * sizeof(T)));
        } else if (cap < 0 || cap > kFewValues) {
            if (const auto span = narrow_span<T>(c)) return count_in_span<T>(c, cap, span->first, span->second);
        }
    }
    return count_keys(c.size, cap, [&](py::ssize_t i) { return value_key<T>(c.base + i * c.stride); });
}

// Count the distinct texts text(i), i < n, stopping at `cap`, passing over the rows for which
// `counted(i)` tells that their text was met already. The texts stay where they are for the count:
// the table reads a text it numbered at the row where it was first met.
template <class Text, class Counted>
TableCount count_distinct_texts(py::ssize_t n, py::ssize_t cap, const Text &text, Counted &&counted) {
    std::vector<py::ssize_t> first_row;  // by number: the row where the text was first met
    auto seen = borrowed_text_table([&](std::size_t k) { return text(first_row[k]); });
    for (py::ssize_t i = 0; i < n; ++i) {
        if (counted(i)) continue;
        const std::ptrdiff_t slot = seen.find_or_insert(text(i));
        if (slot == decltype(seen)::kGaveUp) return std::nullopt;
        if (static_cast<std::size_t>(slot) < first_row.size()) continue;
        first_row.push_back(i);
        if (static_cast<py::ssize_t>(first_row.size()) == cap) break;
    }
    return static_cast<py::ssize_t>(first_row.size());
}

// `items` are strong references taken under the GIL, so another thread that rewrites the column
// meanwhile cannot free a text while it is read here. Field reads only (no interpreter call), so
// this runs without the GIL on the array's ready strings.
TableCount count_distinct_strs(const std::vector<py::object> &items, py::ssize_t cap) {
    auto text = [&](py::ssize_t i) { return str_key(items[static_cast<std::size_t>(i)].ptr()); };
    // Equal labels are often one shared object: the objects met lately are counted already, without
    // reading their text again; a long text's object met before is, whatever came before it.
    RecentlyMet<> recent(items.size());
    LongTextsMet<> long_texts(items.size(), Hold::None);
    auto counted = [&](py::ssize_t i) {
        PyObject *const o = items[static_cast<std::size_t>(i)].ptr();
        return is_long_text(o) ? long_texts.met(o) : recent.met(address_key(o));
    };
    return count_distinct_texts(static_cast<py::ssize_t>(items.size()), cap, text, counted);
}

}  // namespace

py::object distinct_count(const py::array &values, py::ssize_t stop_at) {
    require_ndim(values, 1, "distinct_count");
    const py::dtype dt = values.dtype();
    const char kind = dt.kind();
    const py::ssize_t itemsize = dt.itemsize();
    const char *base = static_cast<const char *>(values.data());
    const py::ssize_t stride = values.strides(0);
    const py::ssize_t n = values.shape(0);
    const py::ssize_t cap = stop_at < 0 ? -1 : stop_at;
    if (n == 0 || cap == 0) return py::int_(0);

    TableCount count;
    if (kind == 'O') {
        // Under the GIL: every element must be an exact str (else only a sort can tell), made ready
        // and held, so the count reads the immutable strings without the GIL.
        std::vector<py::object> items;
        items.reserve(static_cast<std::size_t>(n));
        for (py::ssize_t i = 0; i < n; ++i) {
            PyObject *item = object_slot(base, stride, i);
            if (!PyUnicode_CheckExact(item)) return py::none();
            ready_text(item);
            items.push_back(py::reinterpret_borrow<py::object>(item));
        }
        ReleaseGilIf release(release_pays(n, GilSite::ObjectDistinct));
        count = count_distinct_strs(items, cap);
    } else if (kind == 'U' || kind == 'S') {  // equal texts have equal bytes in either byte order
        ReleaseGilIf release(release_pays(n, GilSite::BufferDistinct));
        const auto width = static_cast<std::size_t>(itemsize);
        auto row = [&](py::ssize_t i) { return TextKey{base + i * stride, width, 1}; };
        count = count_distinct_texts(n, cap, row, [](py::ssize_t) { return false; });
    } else {
        const NumericColumn col = numeric_column(values, "distinct_count");
        ReleaseGilIf release(release_pays(n, GilSite::BufferDistinct));
        count = visit_numeric(col.type, [&](auto tag) { return count_numeric<typename decltype(tag)::type>(col, cap); });
    }
    return py::int_(count ? *count : sorted_count(values, cap));
}

}  // namespace quorvel
