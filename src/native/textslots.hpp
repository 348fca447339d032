// Numbering the distinct texts of a column by their content: the one table behind the kernels that
// write one new object per distinct text rather than one per row.
//
// Its whole face is `TextSlots::find_or_insert(text bytes) -> slot` (and `prefetch`, a hint with the
// same argument): a kernel keeps what it made for slot k at position k of a vector of its own. Keys
// are a text's code units as bytes with their width (one, two or four bytes a code point), so equal
// texts of one storage width meet in one slot; a plain str is stored at the narrowest width that
// holds it, so any two equal str objects do, and a fixed-width text array's rows are all four bytes
// a code point.
//
// Beside it, `ShareWhileRepeating` tells a kernel when sharing pays (below).
//
// No column can make it slow: the hash is keyed by a per-process secret drawn when the core loads
// (never stored, printed or handed out), and when probes grow long all the same (far beyond what
// chance gives) the table gives up: it empties itself and answers kGaveUp from then on, and the
// kernel goes on without sharing, making each row's result on its own. Answers stay the same; only
// the memory of the results grows.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <vector>

#include "common.hpp"

namespace quorvel {

namespace textslots_detail {

inline std::array<std::uint64_t, 4> draw_secret() {
    std::array<std::uint64_t, 4> s{};
    try {
        std::random_device rd;
        for (std::uint64_t &w : s) w = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    } catch (...) {
        // No entropy source: the clock and this process's addresses still differ from run to run.
        std::uint64_t x = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                          reinterpret_cast<std::uintptr_t>(&s);
        for (std::uint64_t &w : s) {
            x += 0x9e3779b97f4a7c15ULL;
            std::uint64_t z = x;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            w = z ^ (z >> 31);
        }
    }
    for (std::uint64_t &w : s) w |= 1;  // odd: never a zero factor below
    return s;
}

// Drawn once, when the core is loaded.
inline const std::array<std::uint64_t, 4> secret = draw_secret();

// The 128-bit product of a and b folded to 64 bits.
inline std::uint64_t fold_mul(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

inline std::uint64_t load8(const unsigned char *p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The last 1..8 bytes at p as one word.
inline std::uint64_t load_tail(const unsigned char *p, std::size_t n) {
    if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        return (static_cast<std::uint64_t>(a) << 32) | b;
    }
    return (static_cast<std::uint64_t>(p[0]) << 16) | (static_cast<std::uint64_t>(p[n >> 1]) << 8) | p[n - 1];
}

// Keyed hash of n bytes of code units of width `kind`.
inline std::uint64_t hash_text(const unsigned char *p, std::size_t n, int kind) {
    std::uint64_t h = secret[0] ^ (static_cast<std::uint64_t>(n) * 8 + static_cast<std::uint64_t>(kind));
    while (n > 16) {
        h = fold_mul(load8(p) ^ secret[1], load8(p + 8) ^ h);
        p += 16;
        n -= 16;
    }
    std::uint64_t a = 0, b = 0;
    if (n > 8) {
        a = load8(p);
        b = load_tail(p + 8, n - 8);
    } else if (n > 0) {
        a = load_tail(p, n);
    }
    return fold_mul(fold_mul(a ^ secret[2], b ^ h ^ secret[3]) ^ secret[1], h ^ secret[0]);
}

}  // namespace textslots_detail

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

    TextSlots() { allocate(kFirstSize); }

    // The number of the text: the one it got when first met, or size() before the call for a text
    // met for the first time (its bytes are copied into the table); kGaveUp once the table gave up.
    std::ptrdiff_t find_or_insert(const TextKey &key) {
        if (gave_up_) return kGaveUp;
        const auto *p = static_cast<const unsigned char *>(key.data);
        const auto h = static_cast<std::uint32_t>(textslots_detail::hash_text(p, key.bytes, key.kind) >> 32);
        std::size_t at = h & mask_;
        std::size_t steps = 0;
        ++lookups_;
        while (slots_[at].entry != 0) {
            const Slot &s = slots_[at];
            if (s.hash == h) {
                const Entry &e = entries_[s.entry - 1];
                if (e.bytes == key.bytes && e.kind == key.kind &&
                    (key.bytes == 0 || std::memcmp(arena_.data() + e.offset, p, key.bytes) == 0))
                    return static_cast<std::ptrdiff_t>(s.entry - 1);
            }
            at = (at + 1) & mask_;
            ++steps;
            if (steps > kLongestProbe || ++probes_ > kProbesPerLookup * lookups_ + kProbeAllowance) {
                give_up();
                return kGaveUp;
            }
        }
        if (entries_.size() >= kMostEntries || key.bytes > UINT32_MAX) {
            give_up();
            return kGaveUp;
        }
        const std::size_t offset = arena_.size();
        arena_.insert(arena_.end(), p, p + key.bytes);
        entries_.push_back(Entry{offset, static_cast<std::uint32_t>(key.bytes), key.kind});
        slots_[at] = Slot{static_cast<std::uint32_t>(entries_.size()), h};
        ++numbered_;
        if (2 * entries_.size() > mask_ + 1) grow();
        return static_cast<std::ptrdiff_t>(entries_.size() - 1);
    }

    // Asks the memory for the text's first slot ahead of its find_or_insert, a few rows before
    // (a large table is read at random, and most reads would otherwise wait for memory).
    void prefetch(const TextKey &key) const {
        // A table that gave up keeps one slot for it, so the address is always in the table.
        const auto h = static_cast<std::uint32_t>(
            textslots_detail::hash_text(static_cast<const unsigned char *>(key.data), key.bytes, key.kind) >> 32);
        const Slot *home = slots_.get() + (h & mask_);
        // GCC takes a function whose only effect is a prefetch for one without effects and drops
        // its calls: the empty asm statement counts as an effect and keeps it.
        __asm__ volatile("" : : "r"(home));
        __builtin_prefetch(home);
    }

    // Texts numbered so far (giving up forgets the texts, not how many were numbered).
    std::size_t size() const { return numbered_; }
    bool gave_up() const { return gave_up_; }

  private:
    struct Slot {
        std::uint32_t entry = 0;  // number + 1; 0 for an empty slot
        std::uint32_t hash = 0;   // the high half of the text's hash: its home slot, then a first test
    };
    struct Entry {
        std::size_t offset;   // of its bytes in arena_
        std::uint32_t bytes;  // a longer text makes the table give up
        std::int32_t kind;
    };
    static constexpr std::size_t kFirstSize = 256;
    static constexpr std::size_t kMostEntries = std::size_t(1) << 31;  // a home slot within 32 bits
    // A lookup in a table at most half full probes about 1.5 slots on average with a hash that
    // spreads; the longest probe among millions of texts stays below a hundred or so.
    static constexpr std::size_t kLongestProbe = 1024;
    static constexpr std::size_t kProbesPerLookup = 8;
    static constexpr std::size_t kProbeAllowance = 1 << 16;

    void allocate(std::size_t size) {
        slots_ = zeroed_slots<Slot>(size);
        mask_ = size - 1;
    }

    // Doubles the slots, re-placing the texts in slot order: a text's new home is its old one or
    // that plus the old size, so the writes go almost in sequence.
    void grow() {
        const auto old = std::move(slots_);
        const std::size_t old_mask = mask_;
        allocate(2 * (old_mask + 1));
        // Start just past an empty slot: a run of taken slots that wraps past the end began before
        // it, and each text must be placed after those that probed past its home.
        std::size_t start = 1;
        while (old[start - 1].entry != 0) ++start;
        for (std::size_t k = 0; k <= old_mask; ++k) {
            const Slot moved = old[(start + k) & old_mask];
            if (moved.entry == 0) continue;
            std::size_t at = moved.hash & mask_;
            while (slots_[at].entry != 0) at = (at + 1) & mask_;
            slots_[at] = moved;
        }
    }

    void give_up() {
        gave_up_ = true;
        allocate(1);
        std::vector<Entry>().swap(entries_);
        std::vector<unsigned char>().swap(arena_);
    }

    std::unique_ptr<Slot[], FreeSlots<Slot>> slots_;
    std::size_t mask_ = 0;
    std::vector<Entry> entries_;
    std::vector<unsigned char> arena_;   // the keys' bytes, one after another
    std::size_t numbered_ = 0;
    std::size_t lookups_ = 0;
    std::size_t probes_ = 0;
    bool gave_up_ = false;
};

// Whether a kernel shares results through a TextSlots at a row: texts that seldom come back (free
// text, identifiers) cost a lookup each and save nothing, so sharing pauses where nearly every text
// looked up was new, and tries again later. Told the outcome of every lookup, it watches windows
// of kWindow lookups: where more than nine in ten were new, the rows after go without the table
// (each makes its own result, the memory it then takes being mostly distinct texts anyway), for
// kFirstPause rows and twice as many after each further such window, up to kLongestPause; then the
// next window is watched afresh. A window with repeats ends the pauses. Columns of labels never
// pause.
class ShareWhileRepeating {
  public:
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
        if (++seen_ < kWindow) return;
        if (fresh_ * 10 > seen_ * 9) {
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
    std::size_t seen_ = 0, fresh_ = 0, paused_ = 0, pause_ = kFirstPause;
};

}  // namespace quorvel
