// Distinct counts by hashing. The answers equal the number of values numpy's sorted unique finds
// for the same column (NaNs count as one value, -0.0 and 0.0 as one), without the sort, and the
// count stops as soon as it reaches the caller's bound. Numeric and fixed-width text columns are
// counted on their raw buffers with the GIL released. An object column is counted only when every
// element is an exact str, checked under the GIL; the count then reads each string's canonical data
// (kind, length, buffer) without the GIL, the array keeping the immutable objects alive.
#include "distinct.hpp"

#include <Python.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "common.hpp"
#include "gilgate.hpp"

namespace quorvel {

namespace {

// Hash of a byte range, eight bytes at a time.
inline std::uint64_t hash_bytes(const unsigned char *p, std::size_t n) {
    std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ (n * 0xff51afd7ed558ccdULL);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = mix64(h ^ w);
    }
    if (i < n) {
        std::uint64_t w = 0;
        std::memcpy(&w, p + i, n - i);
        h = mix64(h ^ w ^ 0x5bd1e995ULL);
    }
    return h;
}

// Open-addressing set of row indices; `Same(i, j)` and the stored hashes decide equality.
class RowSet {
public:
    RowSet() : mask_(63), slots_(64, -1), hashes_(64, 0) {}

    // Insert row `row` with hash `h`; true when no equal row was there.
    template <class Same>
    bool insert(py::ssize_t row, std::uint64_t h, const Same &same) {
        std::size_t pos = static_cast<std::size_t>(h) & mask_;
        while (slots_[pos] >= 0) {
            if (hashes_[pos] == h && same(slots_[pos], row)) return false;
            pos = (pos + 1) & mask_;
        }
        slots_[pos] = row;
        hashes_[pos] = h;
        if (++size_ * 2 > slots_.size()) grow();
        return true;
    }

private:
    void grow() {
        std::vector<py::ssize_t> old_slots(slots_.size() * 2, -1);
        std::vector<std::uint64_t> old_hashes(slots_.size() * 2, 0);
        old_slots.swap(slots_);
        old_hashes.swap(hashes_);
        mask_ = slots_.size() - 1;
        for (std::size_t k = 0; k < old_slots.size(); ++k) {
            if (old_slots[k] < 0) continue;
            std::size_t pos = static_cast<std::size_t>(old_hashes[k]) & mask_;
            while (slots_[pos] >= 0) pos = (pos + 1) & mask_;
            slots_[pos] = old_slots[k];
            hashes_[pos] = old_hashes[k];
        }
    }

    std::size_t mask_;
    std::size_t size_ = 0;
    std::vector<py::ssize_t> slots_;
    std::vector<std::uint64_t> hashes_;
};

// Open-addressing set of 64-bit canonical values, placed by Fibonacci hashing. A slot holding 0 is
// empty; the value 0 itself is kept as a flag.
class KeySet {
public:
    KeySet() : shift_(58), keys_(64, 0) {}

    // Insert `key`; true when it was not there.
    bool insert(std::uint64_t key) {
        if (key == 0) {
            const bool fresh = !has_zero_;
            has_zero_ = true;
            return fresh;
        }
        const std::size_t mask = keys_.size() - 1;
        std::size_t pos = slot_of(key);
        for (;;) {
            const std::uint64_t held = keys_[pos];
            if (held == key) return false;
            if (held == 0) break;
            pos = (pos + 1) & mask;
        }
        keys_[pos] = key;
        if (++size_ * 2 > keys_.size()) grow();
        return true;
    }

private:
    std::size_t slot_of(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> shift_);
    }

    void grow() {
        std::vector<std::uint64_t> old_keys(keys_.size() * 2, 0);
        old_keys.swap(keys_);
        --shift_;
        const std::size_t mask = keys_.size() - 1;
        for (const std::uint64_t key : old_keys) {
            if (key == 0) continue;
            std::size_t pos = slot_of(key);
            while (keys_[pos] != 0) pos = (pos + 1) & mask;
            keys_[pos] = key;
        }
    }

    int shift_;
    bool has_zero_ = false;
    std::size_t size_ = 0;
    std::vector<std::uint64_t> keys_;
};

// Count the distinct keys key(i), i < n, stopping at `cap`; keys are 64-bit canonical values.
template <class Key>
py::ssize_t count_keys(py::ssize_t n, py::ssize_t cap, const Key &key) {
    KeySet set;
    py::ssize_t count = 0;
    for (py::ssize_t i = 0; i < n && count != cap; ++i) {
        if (set.insert(key(i))) ++count;
    }
    return count;
}

// The same for one- and two-byte integers, whose values index a table of seen flags.
template <class T>
py::ssize_t count_small(const char *base, py::ssize_t stride, py::ssize_t n, py::ssize_t cap) {
    using U = typename std::make_unsigned<T>::type;
    std::vector<unsigned char> seen(std::size_t{1} << (8 * sizeof(T)), 0);
    py::ssize_t count = 0;
    for (py::ssize_t i = 0; i < n && count != cap; ++i) {
        U v;
        std::memcpy(&v, base + i * stride, sizeof(v));
        if (!seen[v]) {
            seen[v] = 1;
            ++count;
        }
    }
    return count;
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

template <class T>
py::ssize_t count_numeric(const NumericColumn &c, py::ssize_t cap) {
    if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 2) {
        return count_small<T>(c.base, c.stride, c.size, cap);
    } else {
        return count_keys(c.size, cap, [&](py::ssize_t i) { return value_key<T>(c.base + i * c.stride); });
    }
}

// The canonical form of a ready str: equal texts have equal kind, length and buffer bytes.
struct TextView {
    const unsigned char *data;
    std::size_t size;  // in bytes
    int kind;
};

// Field reads only (no interpreter call), so they run without the GIL on the array's ready strings.
inline TextView text_view(PyObject *item) {
    const int kind = PyUnicode_KIND(item);
    return TextView{static_cast<const unsigned char *>(PyUnicode_DATA(item)),
                    static_cast<std::size_t>(PyUnicode_GET_LENGTH(item)) * static_cast<std::size_t>(kind), kind};
}

// `items` are strong references taken under the GIL, so another thread that rewrites the column
// meanwhile cannot free a text while it is read here.
py::ssize_t count_distinct_texts(const std::vector<py::object> &items, py::ssize_t cap) {
    RowSet set;
    py::ssize_t count = 0;
    const py::ssize_t n = static_cast<py::ssize_t>(items.size());
    auto same = [&](py::ssize_t a, py::ssize_t b) {
        const TextView x = text_view(items[static_cast<std::size_t>(a)].ptr());
        const TextView y = text_view(items[static_cast<std::size_t>(b)].ptr());
        return x.kind == y.kind && x.size == y.size && std::memcmp(x.data, y.data, x.size) == 0;
    };
    // Equal labels are often one shared object: a direct-mapped table of objects already counted
    // skips the hashing of the text for them.
    std::vector<const PyObject *> known(4096, nullptr);
    for (py::ssize_t i = 0; i < n && count != cap; ++i) {
        PyObject *item = items[static_cast<std::size_t>(i)].ptr();
        const PyObject *&slot = known[(reinterpret_cast<std::uintptr_t>(item) >> 4) & 4095];
        if (slot == item) continue;
        const TextView v = text_view(item);
        if (set.insert(i, hash_bytes(v.data, v.size) ^ static_cast<std::uint64_t>(v.kind), same)) ++count;
        slot = item;
    }
    return count;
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
        py::ssize_t count;
        {
            ReleaseGilIf release(release_pays(n, GilSite::ObjectDistinct));
            count = count_distinct_texts(items, cap);
        }
        return py::int_(count);
    }
    if (kind == 'U' || kind == 'S') {  // equal texts have equal bytes in either byte order
        py::ssize_t count;
        {
            ReleaseGilIf release(release_pays(n, GilSite::BufferDistinct));
            const std::size_t width = static_cast<std::size_t>(itemsize);
            auto row = [&](py::ssize_t i) { return reinterpret_cast<const unsigned char *>(base + i * stride); };
            RowSet set;
            count = 0;
            auto same = [&](py::ssize_t a, py::ssize_t b) { return std::memcmp(row(a), row(b), width) == 0; };
            for (py::ssize_t i = 0; i < n && count != cap; ++i) {
                if (set.insert(i, hash_bytes(row(i), width), same)) ++count;
            }
        }
        return py::int_(count);
    }
    const NumericColumn col = numeric_column(values, "distinct_count");
    py::ssize_t count;
    {
        ReleaseGilIf release(release_pays(n, GilSite::BufferDistinct));
        count = visit_numeric(col.type, [&](auto tag) { return count_numeric<typename decltype(tag)::type>(col, cap); });
    }
    return py::int_(count);
}

}  // namespace quorvel
