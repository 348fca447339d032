// The one ordering of ready plain texts in the core: by code points, as str's < orders them, equal
// texts by their position (so a sort of rows keeps equal texts in the order they came).
//
// A most-significant-first refinement. Each level sorts a range by a 128-bit key packed from the
// next code points (16 one-byte characters, or 6 characters of 21 bits when any text is wider),
// plus how many characters are left (a text that ends inside the chunk sorts before one that goes
// on, so a trailing NUL still counts); runs that tie and go on are refined at the next level. Keys
// are read once per text and level, so the sort works on a compact array and never calls back into
// Python.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

namespace text_order_detail {

// One position being ordered, with the key of the chunk of its text at the current level.
struct SortEntry {
    std::uint64_t hi;
    std::uint64_t lo;
    std::uint32_t rest;
    std::uint32_t idx;
};

inline bool same_key(const SortEntry &a, const SortEntry &b) {
    return a.hi == b.hi && a.lo == b.lo && a.rest == b.rest;
}

inline bool key_less(const SortEntry &a, const SortEntry &b) {
    if (a.hi != b.hi) return a.hi < b.hi;
    if (a.lo != b.lo) return a.lo < b.lo;
    if (a.rest != b.rest) return a.rest < b.rest;
    return a.idx < b.idx;
}

// `text_at(idx)` gives the ready plain str at position idx; it is read, never called into Python.
template <class TextAt>
class TextSorter {
  public:
    TextSorter(const std::vector<SortEntry> &entries, const TextAt &text_at) : text_at_(text_at) {
        for (const SortEntry &e : entries) {
            if (PyUnicode_KIND(text_at_(e.idx)) != PyUnicode_1BYTE_KIND) {
                wide_ = true;
                break;
            }
        }
        half_ = wide_ ? 3 : 8;
    }

    // Sorts `entries`; where `run_starts` is given (as long as entries), marks each entry whose text
    // differs from the one before it.
    void sort(std::vector<SortEntry> &entries, std::vector<char> *run_starts) const {
        struct Range {
            std::size_t lo, hi, depth;
        };
        const std::size_t chunk = 2 * half_;
        std::vector<Range> todo{{0, entries.size(), 0}};
        while (!todo.empty()) {
            const Range r = todo.back();
            todo.pop_back();
            for (std::size_t i = r.lo; i < r.hi; ++i) fill(entries[i], r.depth);
            std::sort(entries.begin() + static_cast<std::ptrdiff_t>(r.lo),
                      entries.begin() + static_cast<std::ptrdiff_t>(r.hi), key_less);
            std::size_t i = r.lo;
            while (i < r.hi) {
                std::size_t j = i + 1;
                while (j < r.hi && same_key(entries[j], entries[i])) ++j;
                if (j - i > 1 && entries[i].rest > chunk) {
                    todo.push_back({i, j, r.depth + 1});
                } else if (run_starts != nullptr) {
                    (*run_starts)[i] = 1;  // the texts of [i, j) are equal, and differ from the ones before
                }
                i = j;
            }
        }
    }

  private:
    std::uint64_t pack(int kind, const void *data, std::size_t from, std::size_t count) const {
        std::uint64_t key = 0;
        const unsigned bits = wide_ ? 21u : 8u;
        for (std::size_t k = 0; k < half_; ++k) {
            key <<= bits;
            if (k < count) key |= PyUnicode_READ(kind, data, static_cast<Py_ssize_t>(from + k));
        }
        return key;
    }

    void fill(SortEntry &e, std::size_t depth) const {
        PyObject *o = text_at_(e.idx);
        const int kind = PyUnicode_KIND(o);
        const void *data = PyUnicode_DATA(o);
        const auto len = static_cast<std::size_t>(PyUnicode_GET_LENGTH(o));
        const std::size_t chunk = 2 * half_;
        const std::size_t start = depth * chunk;
        const std::size_t left = len > start ? len - start : 0;
        const std::size_t first = left < half_ ? left : half_;
        const std::size_t second = left > half_ ? (left - half_ < half_ ? left - half_ : half_) : 0;
        e.hi = pack(kind, data, start, first);
        e.lo = pack(kind, data, start + half_, second);
        e.rest = static_cast<std::uint32_t>(left > chunk ? chunk + 1 : left);
    }

    const TextAt &text_at_;
    bool wide_ = false;
    std::size_t half_ = 8;
};

}  // namespace text_order_detail

// Reorders `positions` (each below 2**32, naming by `text_at(position) -> PyObject *` a ready plain
// str, held by the caller) so that their texts ascend in str's order, equal texts by position. Where
// `run_starts` is given, it is set to one flag per position of the result: whether its text differs
// from the one before it (the first always does).
template <class TextAt>
void order_texts(std::vector<std::uint32_t> &positions, const TextAt &text_at, std::vector<char> *run_starts = nullptr) {
    using text_order_detail::SortEntry;
    std::vector<SortEntry> entries(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) entries[i] = SortEntry{0, 0, 0, positions[i]};
    if (run_starts != nullptr) run_starts->assign(positions.size(), 0);
    text_order_detail::TextSorter<TextAt>(entries, text_at).sort(entries, run_starts);
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = entries[i].idx;
}

}  // namespace quorvel
