// Numbering the distinct texts of a column by their content: the layer on the core's one value
// table (valuetable.hpp) behind the kernels that write one new object per distinct text rather
// than one per row, and behind the counts of distinct texts.
//
// Its whole face is `TextSlots::find_or_insert(text bytes) -> slot` (and `prefetch`, a hint with the
// same argument): a kernel keeps what it made for slot k at position k of a vector of its own. Keys
// are a text's code units as bytes with their width (one, two or four bytes a code point; `text_key`,
// and `str_key` for a str, the one way a text becomes its key), so equal
// texts of one storage width meet in one slot (`same_text`, the one text equality of the core); a
// plain str is stored at the narrowest width that holds it, so any two equal str objects do, and a
// fixed-width text array's rows are all four bytes a code point. TextSlots copies the bytes of the
// texts it numbers, so a key need live only for its call; a count over texts that stay where they
// are for as long as the table lives (a column's held str objects, an array's buffer) numbers them
// in a TextTable that reads them there (BorrowedTexts), at no memory of its own beyond its slots.
//
// Beside it, `ShareWhileRepeating` tells a kernel when sharing pays (below).
//
// No column can make it slow: the texts are placed by the core's keyed hash, and when probes grow
// long all the same the value table gives up, and so does this one: it lets its texts go and
// answers kGaveUp from then on, and the kernel goes on without it: a kernel that shares makes each
// row's result on its own (answers stay the same; only the memory of the results grows), a count
// takes the sort.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "valuetable.hpp"

namespace quorvel {

// One text as a key: `bytes` bytes of code units of `kind` bytes each, read only during the call.
struct TextKey {
    const void *data = nullptr;
    std::size_t bytes = 0;
    int kind = 1;
};

// The key of `length` code units of `kind` bytes each (1, 2 or 4) at `data`, read where they are.
inline TextKey text_key(int kind, const void *data, std::ptrdiff_t length) {
    return TextKey{data, static_cast<std::size_t>(length) * static_cast<std::size_t>(kind), kind};
}

// The key of a ready str: its buffer (for a plain str the canonical one, at the narrowest width
// that holds its characters), read where it is.
inline TextKey str_key(PyObject *s) {
    return text_key(PyUnicode_KIND(s), PyUnicode_DATA(s), PyUnicode_GET_LENGTH(s));
}

// Whether `n` bytes at x and at y are the same: texts of up to 64 bytes (nearly all labels) word by
// word in place, longer ones by memcmp.
inline bool same_bytes(const void *x, const void *y, std::size_t n) {
    using keyed_detail::load8;
    const auto *a = static_cast<const unsigned char *>(x);
    const auto *b = static_cast<const unsigned char *>(y);
    if (n > 64) return std::memcmp(a, b, n) == 0;
    if (n >= 8) {
        std::uint64_t diff = load8(a + n - 8) ^ load8(b + n - 8);  // the last word, overlapping
        for (std::size_t k = 0; k + 8 < n; k += 8) diff |= load8(a + k) ^ load8(b + k);
        return diff == 0;
    }
    if (n >= 4) {
        std::uint32_t a0, b0, a1, b1;
        std::memcpy(&a0, a, 4);
        std::memcpy(&b0, b, 4);
        std::memcpy(&a1, a + n - 4, 4);
        std::memcpy(&b1, b + n - 4, 4);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    return n == 0 || (a[0] == b[0] && a[n >> 1] == b[n >> 1] && a[n - 1] == b[n - 1]);
}

// Whether two texts are equal: the same width, the same length and the same bytes.
inline bool same_text(const TextKey &a, const TextKey &b) {
    return a.kind == b.kind && a.bytes == b.bytes && (a.data == b.data || same_bytes(a.data, b.data, a.bytes));
}

// The texts a TextTable numbered, copied: a key need live only for its call.
class CopiedTexts {
  public:
    TextKey key(std::size_t k) const {
        const Entry &e = entries_[k];
        return TextKey{arena_.data() + e.offset, e.bytes, e.kind};
    }

    // Keeps a copy of the next text; false for a text longer than it keeps.
    bool add(const TextKey &key) {
        if (key.bytes > UINT32_MAX) return false;
        const auto *p = static_cast<const unsigned char *>(key.data);
        entries_.push_back(Entry{arena_.size(), static_cast<std::uint32_t>(key.bytes), key.kind});
        arena_.insert(arena_.end(), p, p + key.bytes);
        return true;
    }

    void forget() {
        std::vector<Entry>().swap(entries_);
        std::vector<unsigned char>().swap(arena_);
    }

  private:
    struct Entry {
        std::size_t offset;  // of its bytes in arena_
        std::uint32_t bytes;
        std::int32_t kind;
    };
    std::vector<Entry> entries_;
    std::vector<unsigned char> arena_;  // the keys' bytes, one after another
};

// The texts a TextTable numbered, read where they are: `key_of(k)` is the key of text number k,
// which the caller keeps readable (the text alive and unchanged) from the call that numbers it on,
// for as long as the table lives.
template <class KeyOf>
class BorrowedTexts {
  public:
    explicit BorrowedTexts(KeyOf key_of) : key_of_(std::move(key_of)) {}
    TextKey key(std::size_t k) const { return key_of_(k); }
    bool add(const TextKey &) { return true; }
    void forget() {}

  private:
    KeyOf key_of_;
};

// The distinct texts met so far, numbered 0, 1, ... in the order first met (see the top of the file),
// kept by `Texts` (CopiedTexts or BorrowedTexts).
template <class Texts>
class TextTable {
  public:
    static constexpr std::ptrdiff_t kGaveUp = -1;

    // A table for about `expected` texts (it grows past them).
    explicit TextTable(Texts texts = Texts(), std::size_t expected = 0)
        : table_(std::in_place, expected), texts_(std::move(texts)) {}

    // The slot hash of a text: its bytes by the core's keyed hash.
    static std::uint64_t hash_of(const TextKey &key) { return keyed_bytes_hash(key.data, key.bytes, key.kind); }

    // The number of the text: the one it got when first met, or size() before the call for a text
    // met for the first time; kGaveUp once the table gave up.
    std::ptrdiff_t find_or_insert(const TextKey &key) { return find_or_insert(key, hash_of(key)); }

    // The same for a text placed by `h`, a keyed hash of it the caller has already (the interpreter's
    // hash a str caches, mixed with the core's secret): every text of one table is placed by one hash.
    std::ptrdiff_t find_or_insert(const TextKey &key, std::uint64_t h) {
        if (!table_) return kGaveUp;
        const std::uint32_t hash = slot_hash(h);
        HashedSlot *s = table_->probe(hash, [&](const HashedSlot &e) {
            return e.hash == hash && same_text(texts_.key(e.position - 1), key);
        });
        if (s != nullptr && s->position != 0) return static_cast<std::ptrdiff_t>(s->position - 1);
        return insert(s, key, hash);
    }

    // Asks the memory for the text's slot ahead of its find_or_insert, a few rows before.
    void prefetch(const TextKey &key) const { prefetch(hash_of(key)); }
    // The same by the hash the text is placed by.
    void prefetch(std::uint64_t h) const {
        if (table_) table_->prefetch(slot_hash(h));
    }

    // Makes room for `expected` texts in all at once (a caller that learns that many are coming
    // spares the table its growth): the slots are laid out again, each text keeping its number.
    void reserve(std::size_t expected) {
        if (!table_ || expected <= numbered_) return;
        std::vector<std::uint32_t> hashes(numbered_);  // by number
        table_->for_each([&](const HashedSlot &e) { hashes[e.position - 1] = e.hash; });
        table_.emplace(expected);
        for (const std::uint32_t hash : hashes) {
            HashedSlot *s = table_->probe(hash, [](const HashedSlot &) { return false; });  // all distinct
            if (s == nullptr) {
                give_up();
                return;
            }
            table_->add(s, HashedSlot{0, hash}, HashedSlot::hash_of);
        }
    }

    // Whether the slots outgrow what a core's cache holds, where fetching them ahead pays.
    bool beyond_cache() const { return table_ && table_->beyond_cache(); }

    // Texts numbered so far (giving up forgets the texts, not how many were numbered).
    std::size_t size() const { return numbered_; }

  private:
    static constexpr std::size_t kMostEntries = std::size_t(1) << 31;  // what a table of HashedSlot holds

    // Numbers a new text at the empty slot `s` its probe found (nullptr: the probes grew long).
    std::ptrdiff_t insert(HashedSlot *s, const TextKey &key, std::uint32_t hash) {
        if (s == nullptr || numbered_ >= kMostEntries || !texts_.add(key)) {
            give_up();
            return kGaveUp;
        }
        table_->add(s, HashedSlot{0, hash}, HashedSlot::hash_of);
        return static_cast<std::ptrdiff_t>(numbered_++);
    }

    void give_up() {
        table_.reset();
        texts_.forget();
    }

    std::optional<ValueTable<HashedSlot>> table_;
    Texts texts_;
    std::size_t numbered_ = 0;
};

// The table of the kernels that share one result per distinct text.
using TextSlots = TextTable<CopiedTexts>;

// A table of texts that stay where they are (see BorrowedTexts), sized for `expected` texts.
template <class KeyOf>
TextTable<BorrowedTexts<KeyOf>> borrowed_text_table(KeyOf key_of, std::size_t expected = 0) {
    return TextTable<BorrowedTexts<KeyOf>>(BorrowedTexts<KeyOf>(std::move(key_of)), expected);
}

// Whether a kernel shares results through a TextSlots at a row: texts that seldom come back (free
// text, identifiers) cost a lookup each and save nothing, so sharing pauses where nearly every text
// looked up was new, and tries again later. Told the outcome of every lookup, it watches windows
// of kWindow lookups: where more than nine in ten were new, the rows after go without the table
// (each makes its own result, the memory it then takes being mostly distinct texts anyway), for
// kFirstPause rows and twice as many after each further such window, up to kLongestPause; then the
// next window is watched afresh. A window with repeats ends the pauses. Columns of labels never
// pause. A kernel whose lookup costs about what sharing saves it may ask for a glance: a window
// then also ends after its first few lookups when at most one in a hundred of them met a text
// again, as a window of new texts does.
class ShareWhileRepeating {
  public:
    // `glance`: the lookups after which a window of texts all but all new ends (0: none).
    explicit ShareWhileRepeating(std::size_t glance = 0) : glance_(glance) {}

    // Whether to look up the text of the next row that needs a result.
    bool now() {
        if (paused_ == 0) return true;
        --paused_;
        return false;
    }

    bool paused() const { return paused_ != 0; }

    // The outcome of a lookup: whether its text was new.
    void looked_up(bool was_new) {
        fresh_ += was_new ? 1 : 0;
        const bool all_new = ++seen_ == glance_ && fresh_ * 100 >= seen_ * 99;
        if (seen_ < kWindow && !all_new) return;
        if (all_new || fresh_ * 10 > seen_ * 9) {
            paused_ = pause_;
            pause_ = std::min(2 * pause_, kLongestPause);
        } else {
            pause_ = kFirstPause;
        }
        seen_ = fresh_ = 0;
    }

  private:
    static constexpr std::size_t kWindow = 1 << 14;
    static constexpr std::size_t kFirstPause = 1 << 16;
    static constexpr std::size_t kLongestPause = 1 << 20;
    std::size_t glance_;
    std::size_t seen_ = 0, fresh_ = 0, paused_ = 0, pause_ = kFirstPause;
};

// A row's text looked up where `sharing` says it pays: its number in `seen`, and whether the text
// was met there for the first time. Not looked up (sharing paused) or not numbered (the table gave
// up): TextSlots::kGaveUp, and new. `sharing` is told the outcome of every lookup the table answers.
// `seen` is a TextSlots, or a table of other keys with its face (find_or_insert, size).
struct SharedSlot {
    std::ptrdiff_t slot;
    bool is_new;
};

template <class Slots, class Key>
SharedSlot look_up_shared(Slots &seen, ShareWhileRepeating &sharing, const Key &key) {
    if (!sharing.now()) return {TextSlots::kGaveUp, true};
    const std::size_t known = seen.size();
    const std::ptrdiff_t slot = seen.find_or_insert(key);
    if (slot == TextSlots::kGaveUp) return {slot, true};
    const bool is_new = seen.size() > known;
    sharing.looked_up(is_new);
    return {slot, is_new};
}

}  // namespace quorvel
