// The one ordering of ready plain texts in the core: by code points, as str's < orders them, equal
// texts by their position (so a sort of rows keeps equal texts in the order they came).
//
// A most-significant-first refinement. Each level sorts a range by a 128-bit key packed from the
// code points at one offset (16 one-byte characters, or 6 characters of 21 bits when any text is
// wider), plus how many characters are left (a text that ends inside the chunk sorts before one
// that goes on, so a trailing NUL still counts); runs that tie and go on are refined at the next
// offset. Keys are read once per text and level, so the sort works on a compact array and never
// calls back into Python.
//
// A range whose keys all tie (a run of equal texts, texts with a long shared prefix) is not refined
// chunk by chunk: unless a few texts spread over it already part in the next chunk, the end of its
// longest common prefix is found by comparing every text with the range's first one, in windows
// that double (so each text is read about as far as it agrees with the others, and no further than
// twice that), and the range either ends there as one run of equal texts or is refined from that
// offset on, where it splits. Texts that are the first one's object are equal to it without being
// read. A run that level after level loses only a few texts (texts nested as prefixes of one another,
// or parting one by one at growing depths) is merge sorted from its offset on, each text knowing how
// far it agrees with the one placed before it, so that a comparison starts there. So the work
// follows the characters that tell the texts apart, each run of equal texts read once, whatever the
// texts' lengths.
#pragma once

#include <Python.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "recent.hpp"

namespace quorvel {

namespace text_order_detail {

// One position being ordered, with the key of the chunk of its text at the current offset.
struct SortEntry {
    std::uint64_t hi;
    std::uint64_t lo;
    std::uint32_t rest;
    std::uint32_t idx;
};

inline bool same_key(const SortEntry &a, const SortEntry &b) {
    return a.hi == b.hi && a.lo == b.lo && a.rest == b.rest;
}

// The order of entries: by key, then by position (a function object, which the sort inlines).
struct KeyLess {
    bool operator()(const SortEntry &a, const SortEntry &b) const {
        if (a.hi != b.hi) return a.hi < b.hi;
        if (a.lo != b.lo) return a.lo < b.lo;
        if (a.rest != b.rest) return a.rest < b.rest;
        return a.idx < b.idx;
    }
};

// The code points of a ready str, read where they are.
struct Chars {
    const void *data;
    std::size_t length;
    int kind;
};

inline Chars chars_of(PyObject *s) {
    return Chars{PyUnicode_DATA(s), static_cast<std::size_t>(PyUnicode_GET_LENGTH(s)), PyUnicode_KIND(s)};
}

template <class A, class B>
std::size_t first_difference_in(const A *a, const B *b, std::size_t from, std::size_t to) {
    while (from < to && static_cast<Py_UCS4>(a[from]) == static_cast<Py_UCS4>(b[from])) ++from;
    return from;
}

template <class A>
std::size_t first_difference_with(const A *a, const Chars &b, std::size_t from, std::size_t to) {
    switch (b.kind) {
        case PyUnicode_1BYTE_KIND:
            return first_difference_in(a, static_cast<const Py_UCS1 *>(b.data), from, to);
        case PyUnicode_2BYTE_KIND:
            return first_difference_in(a, static_cast<const Py_UCS2 *>(b.data), from, to);
        default:
            return first_difference_in(a, static_cast<const Py_UCS4 *>(b.data), from, to);
    }
}

// The first position in [from, to) at which the code points of a and b differ, or `to`; both texts
// hold at least `to` characters. Texts of one width are compared by memcmp a block at a time and
// read character by character only in the block that differs; texts of two widths by code points.
inline std::size_t first_difference(const Chars &a, const Chars &b, std::size_t from, std::size_t to) {
    if (a.data == b.data && a.kind == b.kind) return to;
    if (a.kind == b.kind) {
        const auto width = static_cast<std::size_t>(a.kind);
        const std::size_t block = 256 / width;  // characters compared by one memcmp
        const auto *x = static_cast<const unsigned char *>(a.data);
        const auto *y = static_cast<const unsigned char *>(b.data);
        while (from < to) {
            const std::size_t n = std::min(block, to - from);
            if (std::memcmp(x + from * width, y + from * width, n * width) != 0) {
                to = from + n;
                break;
            }
            from += n;
        }
        if (from == to) return to;
    }
    switch (a.kind) {
        case PyUnicode_1BYTE_KIND:
            return first_difference_with(static_cast<const Py_UCS1 *>(a.data), b, from, to);
        case PyUnicode_2BYTE_KIND:
            return first_difference_with(static_cast<const Py_UCS2 *>(a.data), b, from, to);
        default:
            return first_difference_with(static_cast<const Py_UCS4 *>(a.data), b, from, to);
    }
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
            std::size_t lo, hi, start;  // entries [lo, hi), whose texts agree before character `start`
            std::size_t peeled;         // levels in a row that parted only a few texts off it
        };
        const std::size_t chunk = 2 * half_;
        auto mark_run = [&](std::size_t at) {
            if (run_starts != nullptr) (*run_starts)[at] = 1;  // differs from the texts before it
        };
        std::vector<Range> todo{{0, entries.size(), 0, 0}};
        while (!todo.empty()) {
            const Range r = todo.back();
            todo.pop_back();
            if (r.peeled >= kPeelingLevels) {
                merge_sort(entries, r.lo, r.hi, r.start, run_starts);
                continue;
            }
            for (std::size_t i = r.lo; i < r.hi; ++i) fill(entries[i], r.start);
            const auto first = entries.begin() + static_cast<std::ptrdiff_t>(r.lo);
            const auto last = entries.begin() + static_cast<std::ptrdiff_t>(r.hi);
            // A range that tied at the level before comes in the order of its positions, which is
            // its order here too when its keys tie again. One nearly in order (a long run of one key
            // with a few others among it) is merge sorted: there the partitions of an introsort go
            // lopsided until it falls back on a heap sort. Other ranges take the introsort.
            std::size_t descents = 0;  // neighbours out of order
            for (auto it = first; it + 1 < last; ++it) descents += KeyLess()(it[1], it[0]) ? 1 : 0;
            if (descents * 16 < r.hi - r.lo) {
                if (descents > 0) std::stable_sort(first, last, KeyLess());
            } else {
                std::sort(first, last, KeyLess());
            }
            if (r.hi - r.lo > 1 && same_key(entries[r.lo], entries[r.hi - 1]) && entries[r.lo].rest > chunk) {
                // The range stops splitting: its texts go on past this chunk alike. Unless the next
                // chunk already parts a few of them, they are compared whole from here to where they
                // first differ, and refined from there.
                const std::size_t from = r.start + chunk;
                if (parts_at(entries, r.lo, r.hi, from)) {
                    todo.push_back({r.lo, r.hi, from, r.peeled});
                    continue;
                }
                bool all_same = false;
                const std::size_t end = common_prefix_end(entries, r.lo, r.hi, from, all_same);
                if (all_same) {
                    mark_run(r.lo);
                } else {
                    todo.push_back({r.lo, r.hi, end, r.peeled});
                }
                continue;
            }
            // A run that keeps nearly all of the range goes on counting the levels that peel only a
            // few texts off it (texts nested as prefixes of one another, or parting one by one).
            const std::size_t size = r.hi - r.lo;
            std::size_t i = r.lo;
            while (i < r.hi) {
                std::size_t j = i + 1;
                while (j < r.hi && same_key(entries[j], entries[i])) ++j;
                if (j - i > 1 && entries[i].rest > chunk) {
                    const bool peeling = (j - i) * 8 >= size * 7;
                    todo.push_back({i, j, r.start + chunk, peeling ? r.peeled + 1 : 0});
                } else {
                    mark_run(i);  // the texts of [i, j) are equal, and differ from the ones before
                }
                i = j;
            }
        }
    }

  private:
    // Levels in a row that peel only a few texts off a run, after which the run is merge sorted.
    static constexpr std::size_t kPeelingLevels = 8;

    // A text of a range being merge sorted: where it is read, its object and position, and how many
    // characters it shares with the text placed before it.
    struct Placed {
        Chars chars;
        PyObject *object;
        std::uint32_t idx;
        std::size_t shared;
    };

    // How many characters a and b share, given that they share `known` (one object: all of them).
    static std::size_t shared_length(const Placed &a, const Placed &b, std::size_t known) {
        if (a.object == b.object) return a.chars.length;
        return first_difference(a.chars, b.chars, known, std::min(a.chars.length, b.chars.length));
    }

    // Whether a comes before b, which share `shared` characters: by the next code point, a text
    // before the longer ones it begins, equal texts by position.
    static bool placed_less(const Placed &a, const Placed &b, std::size_t shared) {
        if (shared < a.chars.length && shared < b.chars.length) {
            const auto at = static_cast<Py_ssize_t>(shared);
            return PyUnicode_READ(a.chars.kind, a.chars.data, at) < PyUnicode_READ(b.chars.kind, b.chars.data, at);
        }
        if (a.chars.length != b.chars.length) return a.chars.length < b.chars.length;
        return a.idx < b.idx;
    }

    // Merge sort of texts that share their first `start` characters, each keeping how many
    // characters it shares with the one before it. Merging, each head knows what it shares with the
    // text placed last: the one that shares more comes first without a look, and only a tie compares
    // the two, from what they are known to share. So every character is read about once per merge
    // level, and a run of equal texts costs its length once.
    static void merge_sort_placed(Placed *items, Placed *spare, std::size_t n, std::size_t start) {
        if (n < 2) return;
        const std::size_t half = n / 2;
        merge_sort_placed(items, spare, half, start);
        merge_sort_placed(items + half, spare + half, n - half, start);
        Placed *x = items, *y = items + half;
        Placed *const x_end = items + half, *const y_end = items + n;
        Placed *out = spare;
        x->shared = y->shared = start;  // nothing placed yet: every text shares `start` with the others
        while (x < x_end && y < y_end) {
            if (x->shared > y->shared) {
                *out++ = *x++;
            } else if (x->shared < y->shared) {
                *out++ = *y++;
            } else {
                const std::size_t shared = shared_length(*x, *y, x->shared);
                if (placed_less(*x, *y, shared)) {
                    y->shared = shared;
                    *out++ = *x++;
                } else {
                    x->shared = shared;
                    *out++ = *y++;
                }
            }
        }
        out = std::copy(x, x_end, out);
        std::copy(y, y_end, out);
        std::copy(spare, spare + n, items);
    }

    // Orders entries [lo, hi), whose texts share their first `start` characters, by a merge sort
    // of their texts, and marks where their runs of equal texts start.
    void merge_sort(std::vector<SortEntry> &entries, std::size_t lo, std::size_t hi, std::size_t start,
                    std::vector<char> *run_starts) const {
        const std::size_t n = hi - lo;
        std::vector<Placed> items(n), spare(n);
        for (std::size_t k = 0; k < n; ++k) {
            PyObject *const o = text_at_(entries[lo + k].idx);
            items[k] = Placed{chars_of(o), o, entries[lo + k].idx, start};
        }
        merge_sort_placed(items.data(), spare.data(), n, start);
        for (std::size_t k = 0; k < n; ++k) {
            entries[lo + k].idx = items[k].idx;
            const bool same_as_before = k > 0 && items[k].shared == items[k].chars.length &&
                                        items[k - 1].chars.length == items[k].chars.length;
            if (run_starts != nullptr && !same_as_before) (*run_starts)[lo + k] = 1;
        }
    }

    // The first window of characters compared in common_prefix_end; each next one is twice as long.
    static constexpr std::size_t kFirstWindow = 64;

    // The texts looked at by parts_at beside the first one.
    static constexpr std::size_t kProbes = 8;

    // Whether the chunk at `from` parts the texts of entries [lo, hi): whether one of a few texts
    // spread over the range has another key there than the first one. A range of texts that differ
    // soon after a shared start (identifiers with one prefix) is refined as it comes, without
    // reading every text once more to find where they part.
    bool parts_at(const std::vector<SortEntry> &entries, std::size_t lo, std::size_t hi, std::size_t from) const {
        SortEntry head{0, 0, 0, entries[lo].idx};
        fill(head, from);
        for (std::size_t k = 1; k <= kProbes; ++k) {
            SortEntry e{0, 0, 0, entries[lo + (hi - lo - 1) * k / kProbes].idx};
            fill(e, from);
            if (!same_key(e, head)) return true;
        }
        return false;
    }

    // Where the texts of entries [lo, hi), which agree before character `from` and all go on past
    // it, first differ: the end of their longest common prefix, at most the shortest one's length.
    // `all_same` tells whether they are all one text (the same length and characters).
    std::size_t common_prefix_end(const std::vector<SortEntry> &entries, std::size_t lo, std::size_t hi,
                                  std::size_t from, bool &all_same) const {
        PyObject *const head = text_at_(entries[lo].idx);
        const Chars first = chars_of(head);
        std::size_t end = first.length;
        bool one_length = true;
        std::vector<Chars> others;  // the texts of the other objects, each object once
        // Objects whose text is in `others` already: long ones whatever came before them, the
        // others while they are met again often enough.
        LongTextsMet<> met_long(hi - lo, Hold::None);
        RecentlyMet<> met(hi - lo);
        for (std::size_t k = lo + 1; k < hi; ++k) {
            PyObject *const o = text_at_(entries[k].idx);
            if (o == head) continue;
            if (is_long_text(o) ? met_long.met(o) : met.met(address_key(o))) continue;  // read once for its object
            const Chars c = chars_of(o);
            one_length = one_length && c.length == first.length;
            end = std::min(end, c.length);
            others.push_back(c);
        }
        // Every text is compared with the first one window by window; a difference ends the search
        // (the windows after it would only be read to no purpose), and later texts of the window
        // are read only up to it.
        std::size_t at = from;
        std::size_t window = kFirstWindow;
        while (at < end && !others.empty()) {
            const std::size_t stop = std::min(end, at + window);
            std::size_t upto = stop;
            for (const Chars &c : others) upto = first_difference(c, first, at, upto);
            if (upto < stop) {
                end = upto;
                break;
            }
            at = stop;
            window *= 2;
        }
        all_same = one_length && end == first.length;
        return end;
    }

    // The next `count` (at most half_) code points from `chars` packed into a word, the first
    // highest, each in 8 bits (every text one-byte) or 21; missing ones are 0.
    template <class Char>
    std::uint64_t pack(const Char *chars, std::size_t count) const {
        if (!wide_ && count == 8) {
            std::uint64_t word;  // the 8 bytes at once, the first the most significant
            std::memcpy(&word, chars, sizeof word);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
            return word;
#else
            return __builtin_bswap64(word);
#endif
        }
        std::uint64_t key = 0;
        const unsigned bits = wide_ ? 21u : 8u;
        for (std::size_t k = 0; k < half_; ++k) {
            key <<= bits;
            if (k < count) key |= static_cast<std::uint64_t>(chars[k]);
        }
        return key;
    }

    template <class Char>
    void fill_from(SortEntry &e, const Char *chars, std::size_t left) const {
        const std::size_t first = left < half_ ? left : half_;
        const std::size_t second = left > half_ ? (left - half_ < half_ ? left - half_ : half_) : 0;
        e.hi = pack(chars, first);
        e.lo = second > 0 ? pack(chars + half_, second) : 0;
    }

    // The key of the chunk of e's text that starts at character `start`.
    void fill(SortEntry &e, std::size_t start) const {
        const Chars t = chars_of(text_at_(e.idx));
        const std::size_t chunk = 2 * half_;
        const std::size_t left = t.length > start ? t.length - start : 0;
        switch (t.kind) {
            case PyUnicode_1BYTE_KIND:
                fill_from(e, static_cast<const Py_UCS1 *>(t.data) + start, left);
                break;
            case PyUnicode_2BYTE_KIND:
                fill_from(e, static_cast<const Py_UCS2 *>(t.data) + start, left);
                break;
            default:
                fill_from(e, static_cast<const Py_UCS4 *>(t.data) + start, left);
                break;
        }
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
    if (run_starts != nullptr) run_starts->clear();
    if (positions.empty()) return;  // nothing to order (and no range to walk)
    std::vector<SortEntry> entries(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) entries[i] = SortEntry{0, 0, 0, positions[i]};
    if (run_starts != nullptr) run_starts->assign(positions.size(), 0);
    text_order_detail::TextSorter<TextAt>(entries, text_at).sort(entries, run_starts);
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = entries[i].idx;
}

}  // namespace quorvel
