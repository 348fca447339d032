// Numbering the distinct texts of a column by their content: the one table behind the kernels that
// write one new object per distinct text rather than one per row.
//
// Its whole face is `TextSlots::find_or_insert(text bytes) -> slot`: a kernel keeps what it made for
// slot k at position k of a vector of its own. Keys are a text's code units as bytes with their width
// (one, two or four bytes a code point), so equal texts of one storage width meet in one slot; a
// plain str is stored at the narrowest width that holds it, so any two equal str objects do, and a
// fixed-width text array's rows are all four bytes a code point.
//
// No column can make it slow: the hash is keyed by a per-process secret drawn when the core loads
// (never stored, printed or handed out), and when probes grow long all the same (far beyond what
// chance gives) the table gives up: it empties itself and answers kGaveUp from then on, and the
// kernel goes on without sharing, making each row's result on its own. Answers stay the same; only
// the memory of the results grows.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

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

    TextSlots() : slots_(kFirstSize) {}

    // The number of the text: the one it got when first met, or size() before the call for a text
    // met for the first time (its bytes are copied into the table); kGaveUp once the table gave up.
    std::ptrdiff_t find_or_insert(const TextKey &key) {
        if (gave_up_) return kGaveUp;
        const auto *p = static_cast<const unsigned char *>(key.data);
        const std::uint64_t h = textslots_detail::hash_text(p, key.bytes, key.kind);
        const auto tag = static_cast<std::uint32_t>(h >> 32);
        std::size_t at = static_cast<std::size_t>(h) & (slots_.size() - 1);
        std::size_t steps = 0;
        ++lookups_;
        while (slots_[at].entry != 0) {
            const Slot &s = slots_[at];
            if (s.tag == tag) {
                const Entry &e = entries_[s.entry - 1];
                if (e.bytes == key.bytes && e.kind == key.kind &&
                    (key.bytes == 0 || std::memcmp(arena_.data() + e.offset, p, key.bytes) == 0))
                    return static_cast<std::ptrdiff_t>(s.entry - 1);
            }
            at = (at + 1) & (slots_.size() - 1);
            ++steps;
            if (steps > kLongestProbe || (probes_ += 1) > kProbesPerLookup * lookups_ + kProbeAllowance) {
                give_up();
                return kGaveUp;
            }
        }
        if (entries_.size() >= kMostEntries) {
            give_up();
            return kGaveUp;
        }
        const std::size_t offset = arena_.size();
        arena_.insert(arena_.end(), p, p + key.bytes);
        entries_.push_back(Entry{offset, key.bytes, key.kind});
        slots_[at] = Slot{static_cast<std::uint32_t>(entries_.size()), tag};
        hashes_.push_back(h);
        if (2 * entries_.size() > slots_.size()) grow();
        return static_cast<std::ptrdiff_t>(entries_.size() - 1);
    }

    std::size_t size() const { return entries_.size(); }
    bool gave_up() const { return gave_up_; }

  private:
    struct Slot {
        std::uint32_t entry = 0;  // number + 1; 0 for an empty slot
        std::uint32_t tag = 0;    // high half of the hash
    };
    struct Entry {
        std::size_t offset;
        std::size_t bytes;
        int kind;
    };
    static constexpr std::size_t kFirstSize = 256;
    static constexpr std::size_t kMostEntries = 0xFFFFFFFEu;
    // A lookup in a table at most half full probes about 1.5 slots on average with a hash that
    // spreads; the longest probe among millions of texts stays below a hundred or so.
    static constexpr std::size_t kLongestProbe = 1024;
    static constexpr std::size_t kProbesPerLookup = 8;
    static constexpr std::size_t kProbeAllowance = 1 << 16;

    void grow() {
        std::vector<Slot> bigger(slots_.size() * 2);
        const std::size_t mask = bigger.size() - 1;
        for (std::size_t k = 0; k < entries_.size(); ++k) {
            std::size_t at = static_cast<std::size_t>(hashes_[k]) & mask;
            while (bigger[at].entry != 0) at = (at + 1) & mask;
            bigger[at] = Slot{static_cast<std::uint32_t>(k + 1), static_cast<std::uint32_t>(hashes_[k] >> 32)};
        }
        slots_.swap(bigger);
    }

    void give_up() {
        gave_up_ = true;
        std::vector<Slot>().swap(slots_);
        std::vector<Entry>().swap(entries_);
        std::vector<std::uint64_t>().swap(hashes_);
        std::vector<unsigned char>().swap(arena_);
    }

    std::vector<Slot> slots_;
    std::vector<Entry> entries_;
    std::vector<std::uint64_t> hashes_;  // by entry, for growing
    std::vector<unsigned char> arena_;   // the keys' bytes, one after another
    std::size_t lookups_ = 0;
    std::size_t probes_ = 0;
    bool gave_up_ = false;
};

}  // namespace quorvel
