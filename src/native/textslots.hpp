// Numbering the distinct texts of a column by their content: the layer on the core's one value
// table (valuetable.hpp) behind the kernels that write one new object per distinct text rather
// than one per row.
//
// Its whole face is `TextSlots::find_or_insert(text bytes) -> slot` (and `prefetch`, a hint with the
// same argument): a kernel keeps what it made for slot k at position k of a vector of its own. Keys
// are a text's code units as bytes with their width (one, two or four bytes a code point), so equal
// texts of one storage width meet in one slot; a plain str is stored at the narrowest width that
// holds it, so any two equal str objects do, and a fixed-width text array's rows are all four bytes
// a code point. The table copies the bytes of the texts it numbers, so a key need live only for
// its call.
//
// Beside it, `ShareWhileRepeating` tells a kernel when sharing pays (below).
//
// No column can make it slow: the texts are placed by the core's keyed hash, and when probes grow
// long all the same the value table gives up, and so does this one: it lets its texts go and
// answers kGaveUp from then on, and the kernel goes on without sharing, making each row's result on
// its own. Answers stay the same; only the memory of the results grows.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "valuetable.hpp"

namespace quorvel {

// One text as a key: `bytes` bytes of code units of `kind` bytes each, read only during the call.
struct TextKey {
    const void *data = nullptr;
    std::size_t bytes = 0;
    int kind = 1;
};

// The distinct texts met so far, numbered 0, 1, ... in the order first met (see the top of the file).
class TextSlots {
  public:
    static constexpr std::ptrdiff_t kGaveUp = -1;

    // The number of the text: the one it got when first met, or size() before the call for a text
    // met for the first time (its bytes are copied into the table); kGaveUp once the table gave up.
    std::ptrdiff_t find_or_insert(const TextKey &key) {
        if (!table_) return kGaveUp;
        const auto *p = static_cast<const unsigned char *>(key.data);
        const std::uint32_t h = hash_of(key);
        HashedSlot *s = table_->probe(h, [&](const HashedSlot &e) {
            if (e.hash != h) return false;
            const Entry &t = entries_[e.position - 1];
            return t.bytes == key.bytes && t.kind == key.kind &&
                   (key.bytes == 0 || std::memcmp(arena_.data() + t.offset, p, key.bytes) == 0);
        });
        if (s != nullptr && s->position != 0) return static_cast<std::ptrdiff_t>(s->position - 1);
        if (s == nullptr || entries_.size() >= kMostEntries || key.bytes > UINT32_MAX) {
            give_up();
            return kGaveUp;
        }
        const std::size_t offset = arena_.size();
        arena_.insert(arena_.end(), p, p + key.bytes);
        entries_.push_back(Entry{offset, static_cast<std::uint32_t>(key.bytes), key.kind});
        table_->add(s, HashedSlot{0, h}, HashedSlot::hash_of);
        ++numbered_;
        return static_cast<std::ptrdiff_t>(entries_.size() - 1);
    }

    // Asks the memory for the text's slot ahead of its find_or_insert, a few rows before.
    void prefetch(const TextKey &key) const {
        if (table_) table_->prefetch(hash_of(key));
    }

    // Texts numbered so far (giving up forgets the texts, not how many were numbered).
    std::size_t size() const { return numbered_; }
    bool gave_up() const { return !table_; }

  private:
    struct Entry {
        std::size_t offset;   // of its bytes in arena_
        std::uint32_t bytes;  // a longer text makes the table give up
        std::int32_t kind;
    };
    static constexpr std::size_t kMostEntries = std::size_t(1) << 31;  // what a table of HashedSlot holds

    static std::uint32_t hash_of(const TextKey &key) { return slot_hash(keyed_bytes_hash(key.data, key.bytes, key.kind)); }

    void give_up() {
        table_.reset();
        std::vector<Entry>().swap(entries_);
        std::vector<unsigned char>().swap(arena_);
    }

    std::optional<ValueTable<HashedSlot>> table_{std::in_place};
    std::vector<Entry> entries_;
    std::vector<unsigned char> arena_;   // the keys' bytes, one after another
    std::size_t numbered_ = 0;
};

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
