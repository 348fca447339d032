// One hash table for the kernels that meet each distinct value of a column once: the counting of
// texts, numbers and dates, the distinct count, the distinct values in the order first met, the
// membership masks of texts (their member texts), and the kernels that make one result per distinct
// text or value rather than one per row (through TextSlots, textslots.hpp).
//
// Keys are placed by the core's keyed hashes (`keyed_hash`, `keyed_bytes_hash`, keyedhash.hpp),
// so nobody outside the process can compute values that share a slot. Should the probes grow long
// all the same (or under the test switch that sends every key to one slot), `probe` gives up: the
// caller then takes a way whose cost does not hang on the values (a sort, or a result per row).
//
// Use:
//   struct Slot { std::uint32_t position; ...what a probe compares, a row count... };
//   ValueTable<Slot> table(expected_values);
//   const std::uint64_t h = keyed_hash(key);             // or keyed_bytes_hash(bytes, size)
//   Slot *s = table.probe(h, [&](const Slot &e) { return e.key == key; });
//   if (s == nullptr) ...give up...;                     // probes grew long
//   if (s->position == 0) s = table.add(s, Slot{0, key, 1}, hash_of);   // a new value
//   else ++s->count;
// A slot of all-zero bytes is empty; `position` (the value's number in first-seen order, plus one)
// is set by `add`. `hash_of(const Slot &)` gives a held slot's hash again when the table grows.
// A slot pointer is void after the next `add` (the slots may move).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "common.hpp"
#include "keyedhash.hpp"

namespace quorvel {

namespace table_detail {

// The test switch: every key to one slot (tables made while it is on).
extern std::atomic<bool> one_slot;

}  // namespace table_detail

// Sends every key of the tables made from now on to one slot (true) or not (false): for tests only,
// to show that a table gives up when its probes grow long.
void set_tables_to_one_slot(bool on);

// The slot of a table whose values are compared elsewhere, by their number (`position`): the upper
// half of the value's hash, which places it again when the table grows and passes over most other
// values without reading them. Such a table is probed with `slot_hash(h)` and grown with
// `HashedSlot::hash_of`; its 32 bits of hash spread up to 2**31 values (a table at most half full).
struct HashedSlot {
    std::uint32_t position;
    std::uint32_t hash;

    static std::uint64_t hash_of(const HashedSlot &e) { return e.hash; }
};

inline std::uint32_t slot_hash(std::uint64_t h) { return static_cast<std::uint32_t>(h >> 32); }

template <class Slot>
class ValueTable {
    static_assert(std::is_trivially_copyable_v<Slot>, "a slot is copied as bytes");

  public:
    // A table at most half full, sized for `expected_values` (it grows past them). Its memory comes
    // zeroed from calloc, which hands out untouched pages: a few values touch few of them.
    explicit ValueTable(std::size_t expected_values = 0) {
        std::size_t size = kSmallest;
        while (size < 2 * expected_values) size *= 2;
        allocate(size);
    }

    ValueTable(const ValueTable &) = delete;
    ValueTable &operator=(const ValueTable &) = delete;

    // Values held.
    std::size_t size() const { return size_; }

    // Whether the slots outgrow what a core's cache holds, where fetching them ahead pays.
    bool beyond_cache() const { return (mask_ + 1) * sizeof(Slot) > (std::size_t(1) << 20); }

    // Asks the memory for the home slot of hash `h` ahead of its probe, a few rows before (a large
    // table is read at random, and most reads would otherwise wait for memory).
    void prefetch(std::uint64_t h) const {
        const Slot *home = &slots_[h & start_mask_];
        // GCC takes a function whose only effect is a prefetch for one without effects and may drop
        // its calls: the empty asm statement counts as an effect and keeps it.
        __asm__ volatile("" : : "r"(home));
        __builtin_prefetch(home);
    }

    // Times the slots have moved (a slot pointer kept by the caller is void after a move).
    std::size_t moves() const { return moves_; }

    // The slot of the value of hash `h`: the first taken slot on its probe for which `same` holds,
    // else the empty slot where the value would go. nullptr once the probes have grown long.
    template <class Same>
    Slot *probe(std::uint64_t h, Same &&same) {
        std::size_t slot = static_cast<std::size_t>(h) & start_mask_;
        std::size_t steps = 0;
        while (true) {
            Slot &e = slots_[slot];
            if (e.position == 0 || same(e)) break;
            slot = (slot + 1) & mask_;
            ++steps;
        }
        ++lookups_;
        if (steps > 0) {
            steps_ += steps;
            if (steps_ > kSlack + kStepsPerLookup * lookups_) return nullptr;
        }
        return &slots_[slot];
    }

    // The same, only looking: nullptr when the value is not held (or the probe grew long).
    template <class Same>
    const Slot *find(std::uint64_t h, Same &&same) {
        Slot *s = probe(h, same);
        return s != nullptr && s->position != 0 ? s : nullptr;
    }

    // Places a new value in the empty slot `at` that `probe` gave, numbered size() + 1 in `position`;
    // returns its slot (which a growth may have moved).
    template <class HashOf>
    Slot *add(Slot *at, const Slot &value, HashOf &&hash_of) {
        if (size_ + 2 >= 0xffffffffULL) throw py::value_error("too many distinct values");
        *at = value;
        at->position = static_cast<std::uint32_t>(++size_);
        if (size_ == advise_at_) advise_huge_pages(slots_.get(), (mask_ + 1) * sizeof(Slot));
        if (2 * size_ <= mask_ + 1) return at;
        const Slot placed = *at;
        grow(hash_of);
        for (std::size_t slot = static_cast<std::size_t>(hash_of(placed)) & start_mask_;; slot = (slot + 1) & mask_)
            if (slots_[slot].position == placed.position) return &slots_[slot];
    }

    // Calls f(slot) for each held value's slot, in slot order.
    template <class F>
    void for_each(F &&f) const {
        for (std::size_t slot = 0; slot <= mask_; ++slot)
            if (slots_[slot].position != 0) f(slots_[slot]);
    }

  private:
    static constexpr std::size_t kSmallest = 1024;
    static constexpr std::size_t kSmallPage = 4096;
    static constexpr std::size_t kHugePage = std::size_t(1) << 21;
    // The probe budget, the one way out of every table: `probe` gives up once the lookups have
    // stepped past more than kSlack slots beyond kStepsPerLookup a lookup. On a table at most half
    // full an ordinary column averages at most one and a half steps a lookup, and a value lies 32
    // slots or more past its home about once in 300,000 values, so even a column whose lookups
    // nearly all find one value stays far within it. A column whose keys share slots passes it
    // soon after its first hundred values, its lookups having taken 32 steps each at most on
    // average beyond the slack.
    static constexpr std::size_t kSlack = 4096;
    static constexpr std::size_t kStepsPerLookup = 32;

    void allocate(std::size_t size) {
        slots_.reset(static_cast<Slot *>(std::calloc(size, sizeof(Slot))));
        if (!slots_) throw std::bad_alloc();
        mask_ = size - 1;
        start_mask_ = one_slot_ ? 0 : mask_;
        // Large pages pay once the values are dense enough to touch most small pages anyway (one
        // value per small page on average); a sparse table would be made resident for nothing.
        const std::size_t bytes = size * sizeof(Slot);
        advise_at_ = bytes >= 4 * kHugePage ? bytes / kSmallPage : 0;
        if (advise_at_ != 0 && size_ >= advise_at_) advise_huge_pages(slots_.get(), bytes);
    }

    // Doubles the slots. Taken in slot order, the values land in the new slots nearly in order: a
    // value's new home is its old one or that plus the old size, give or take the runs it joins.
    template <class HashOf>
    void grow(HashOf &hash_of) {
        std::unique_ptr<Slot[], Free> old(slots_.release());
        const std::size_t old_size = mask_ + 1;
        allocate(2 * old_size);
        // A run of taken slots that wraps past the end starts before it: begin at an empty slot so
        // that no value is placed before a value that probed past it.
        std::size_t first = 0;
        while (old[first].position != 0) ++first;
        for (std::size_t k = 0; k < old_size; ++k) {
            const Slot &e = old[(first + k) & (old_size - 1)];
            if (e.position == 0) continue;
            std::size_t slot = static_cast<std::size_t>(hash_of(e)) & start_mask_;
            while (slots_[slot].position != 0) slot = (slot + 1) & mask_;
            slots_[slot] = e;
        }
        ++moves_;
    }

    struct Free {
        void operator()(Slot *p) const { std::free(p); }
    };
    std::unique_ptr<Slot[], Free> slots_;
    std::size_t mask_ = 0;
    std::size_t start_mask_ = 0;  // where a probe starts: the hash's bits under it (0: one slot)
    std::size_t size_ = 0;
    std::size_t advise_at_ = 0;   // values at which large pages are asked for (0: never)
    std::size_t moves_ = 0;
    std::size_t lookups_ = 0, steps_ = 0;
    const bool one_slot_ = table_detail::one_slot.load(std::memory_order_relaxed);
};

}  // namespace quorvel
