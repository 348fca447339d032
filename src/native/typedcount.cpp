// The one pass over a typed column. The tagging of numbers, booleans, dates and complex numbers depends
// on the values only through a few counts (nulls, finite whole floats, rows equal to each listed
// marker's keys), so a column is read once, element by element from its buffer, without sorting it and
// without boxing a value.
#include "typedcount.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common.hpp"
#include "gilgate.hpp"
#include "numkeys.hpp"

namespace quorvel {

namespace {

constexpr const char *kWhat = "typed count";

// The keys of a column read as key type K (see numkeys.hpp). Unsorted, repeated or NaN keys are refused.
template <typename K>
SortedKeys<K> sorted_keys(const py::array &keys) {
    require_ndim(keys, 1, kWhat);
    SortedKeys<K> table{exact_keys<K>(keys, kWhat)};
    for (std::size_t k = 0; k < table.keys.size(); ++k) {
        const K v = table.keys[k];
        if (v != v || (k > 0 && !(table.keys[k - 1] < v))) {
            throw py::value_error(std::string(kWhat) + ": expected strictly ascending keys, no NaN");
        }
    }
    return table;
}

// Whether the double `v` is finite and whole. Below 2**52, adding 2**52 and taking it away again rounds a
// magnitude to a whole number, which leaves only whole magnitudes as they were; from 2**52 on every
// finite double is whole, and so is 2**52 itself, which stands in for the larger magnitudes here.
inline bool whole_number(double v) {
    constexpr double exact = 4503599627370496.0;  // 2**52
    const double a = std::fabs(v);
    const double b = a < exact ? a : exact;
    return (a <= std::numeric_limits<double>::max()) & ((b + exact) - exact == b);
}

// The same test and the NaN test on two values at once (the compiler's vector types: SSE2 on x86-64,
// NEON on ARM), without a branch: NaN is as common in a float column as any value.
using Doubles = double __attribute__((vector_size(16)));
using Words = std::int64_t __attribute__((vector_size(16)));

// Adds to `nulls` and `whole` (each lane -1 where the test holds) for the two values of `v`.
inline void tally(Doubles v, Words &nulls, Words &whole) {
    const Doubles exact = {4503599627370496.0, 4503599627370496.0};
    const Doubles top = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
    const Words magnitude = {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()};
    const Doubles a = reinterpret_cast<Doubles>(reinterpret_cast<Words>(v) & magnitude);
    const Words small = a < exact;
    const Doubles b = reinterpret_cast<Doubles>((reinterpret_cast<Words>(a) & small) |
                                                (reinterpret_cast<Words>(exact) & ~small));
    nulls += v != v;
    whole += (a <= top) & ((b + exact) - exact == b);
}

struct Counts {
    std::int64_t nulls = 0;
    std::int64_t whole = 0;
    std::vector<std::int64_t> key_rows;
};

inline const char *row_at(const NumericColumn &col, py::ssize_t i) {
    return col.base + i * col.stride;
}

// Counts, for each row i where `compared(i)` gives true, the key equal to `value(i)`. A pass of its own,
// run only when some marker is a number: the passes without keys stay tight loops.
template <typename K, typename Compared, typename Value>
void count_keys(py::ssize_t n, const SortedKeys<K> &keys, Counts &c, Compared compared, Value value) {
    if (keys.keys.empty()) return;
    for (py::ssize_t i = 0; i < n; ++i) {
        if (!compared(i)) continue;
        const std::ptrdiff_t k = keys.find(value(i));
        if (k >= 0) ++c.key_rows[static_cast<std::size_t>(k)];
    }
}

template <typename T, typename K>
void count_plain(const NumericColumn &col, const SortedKeys<K> &keys, Counts &c) {
    const py::ssize_t n = col.size;
    auto value = [&](py::ssize_t i) { return static_cast<K>(read_element<T>(row_at(col, i))); };
    if constexpr (std::is_floating_point_v<T>) {
        Words nulls = {0, 0};
        Words whole = {0, 0};
        py::ssize_t i = 0;
        for (; i + 2 <= n; i += 2) {
            tally(Doubles{read_element<T>(row_at(col, i)), read_element<T>(row_at(col, i + 1))}, nulls, whole);
        }
        c.nulls = -(nulls[0] + nulls[1]);
        c.whole = -(whole[0] + whole[1]);
        if (i < n) {
            const double v = read_element<T>(row_at(col, i));
            c.nulls += v != v;
            c.whole += whole_number(v);
        }
    } else {
        c.whole = n;  // no nulls, every value whole
    }
    count_keys(n, keys, c, [](py::ssize_t) { return true; }, value);  // a NaN equals no key
}

template <typename T>
void count_complex(const NumericColumn &re, const NumericColumn &im, const SortedKeys<double> &keys, Counts &c) {
    std::int64_t nulls = 0;
    for (py::ssize_t i = 0; i < re.size; ++i) {
        const double r = read_element<T>(row_at(re, i));
        const double m = read_element<T>(row_at(im, i));
        nulls += (r != r) | (m != m);
    }
    c.nulls = nulls;
    count_keys(  // a NaN real part equals no key
        re.size, keys, c, [&](py::ssize_t i) { return read_element<T>(row_at(im, i)) == 0; },
        [&](py::ssize_t i) { return static_cast<double>(read_element<T>(row_at(re, i))); });
}

void count_dates(const NumericColumn &col, const SortedKeys<std::int64_t> &keys, std::int64_t lo, std::int64_t hi,
                 Counts &c) {
    constexpr std::int64_t nat = std::numeric_limits<std::int64_t>::min();
    auto value = [&](py::ssize_t i) { return read_element<std::int64_t>(row_at(col, i)); };
    std::int64_t nulls = 0;
    for (py::ssize_t i = 0; i < col.size; ++i) {
        nulls += value(i) == nat;
    }
    c.nulls = nulls;
    auto boxed_as_int = [&](py::ssize_t i) {  // inside [lo, hi] a count is a date, which equals no number
        const std::int64_t v = value(i);
        return v != nat && (v < lo || v > hi);
    };
    count_keys(col.size, keys, c, boxed_as_int, value);
}

}  // namespace

py::tuple typed_count(const py::array &column, const py::array &keys, const py::object &imag,
                      const py::object &boxed) {
    require_ndim(column, 1, kWhat);
    const NumericColumn col = numeric_column(column, kWhat);
    const bool is_float = col.type == NumType::Float32 || col.type == NumType::Float64;

    std::optional<NumericColumn> im;
    if (!imag.is_none()) {
        if (!py::isinstance<py::array>(imag)) {
            throw py::type_error(std::string(kWhat) + ": expected an array of imaginary parts");
        }
        const auto parts = py::reinterpret_borrow<py::array>(imag);
        require_ndim(parts, 1, kWhat);
        im = numeric_column(parts, kWhat);
        if (!is_float || im->type != col.type) {
            throw py::type_error(std::string(kWhat) + ": expected real and imaginary parts of one float dtype");
        }
        if (im->size != col.size) throw py::value_error(std::string(kWhat) + ": the two parts differ in length");
    }
    std::optional<std::pair<std::int64_t, std::int64_t>> range;
    if (!boxed.is_none()) {
        if (im) throw py::type_error(std::string(kWhat) + ": a column of dates has no imaginary part");
        if (col.type != NumType::Int64) dtype_refusal(kWhat, "an int64", column.dtype());
        const auto bounds = boxed.cast<py::tuple>();
        if (bounds.size() != 2) throw py::value_error(std::string(kWhat) + ": expected boxed = (lo, hi)");
        range.emplace(bounds[0].cast<std::int64_t>(), bounds[1].cast<std::int64_t>());
    }

    Counts c;
    visit_numeric(col.type, [&](auto tag) {
        using T = typename decltype(tag)::type;
        using K = KeyOf<T>;
        const SortedKeys<K> table = sorted_keys<K>(keys);
        c.key_rows.assign(table.keys.size(), 0);
        // An integer column without keys is not read at all: nothing to let other threads run for.
        const bool reads = is_float || range || !table.keys.empty();
        ReleaseGilIf release(reads && release_pays(col.size, GilSite::TypedCount));
        if constexpr (std::is_floating_point_v<T>) {
            if (im) {
                count_complex<T>(col, *im, table, c);
                return;
            }
        }
        if constexpr (std::is_same_v<T, std::int64_t>) {
            if (range) {
                count_dates(col, table, range->first, range->second, c);
                return;
            }
        }
        count_plain<T, K>(col, table, c);
    });

    py::array_t<std::int64_t> key_rows(static_cast<py::ssize_t>(c.key_rows.size()));
    std::copy(c.key_rows.begin(), c.key_rows.end(), key_rows.mutable_data());
    return py::make_tuple(c.nulls, c.whole, key_rows);
}

}  // namespace quorvel
