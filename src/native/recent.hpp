// What a kernel met lately, in front of its value table: one place per 64-bit key (an object's
// address, or a value's own bits), found by one multiply, with what the kernel made for it.
//
// In a column as pandas reads it one object stands for every cell of a label, and the values of a
// column of few values come back again and again: a key met lately is found here without hashing
// or reading the value again. Only a shortcut: a key not found here is looked up in the table, so
// no column can make it cost more than one look here beside that lookup, whatever its keys (the
// places are by an unkeyed mix, which needs no secret for that reason).
//
// Where the first rows seldom meet a key again (far more values than places, or every cell its own
// object), keeping the places costs more than it saves: once more than half of the first
// kTrialLookups lookups have missed, the places are let go and every lookup misses from then on.
//
// A kernel that keys by address while Python code may run holds the object in its Value, so that
// no object is freed and its address taken by another while it is remembered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace quorvel {

// No value: a kernel that only asks whether a key was met lately (its places hold keys alone).
struct NoValue {};

template <class Value = NoValue>
class RecentlyMet {
    static constexpr bool kKeysOnly = std::is_empty_v<Value>;

  public:
    // Places for a column of `rows` rows: as many as the rows, up to 2**kMostBits (a column of up
    // to a few thousand labels finds nearly every one of them here, and the places stay within a
    // core's nearest caches), at least 2**kFewestBits.
    explicit RecentlyMet(std::size_t rows) {
        int bits = kFewestBits;
        while (bits < kMostBits && (std::size_t(1) << bits) < rows) ++bits;
        shift_ = 64 - bits;
        places_.resize(std::size_t(1) << bits);
        places_[0].key = 1;  // key 0 lives in place 0 alone: every place starts with a key of another
    }

    bool on() const { return !places_.empty(); }

    // What was remembered for `key`, or nullptr (a lookup: it counts towards the trial).
    Value *find(std::uint64_t key) {
        static_assert(!kKeysOnly, "a place of keys alone holds no value: ask met()");
        if (places_.empty()) return nullptr;
        ++looked_;
        Place &p = place_of(key);
        if (p.key == key) return &p.value;
        missed();
        return nullptr;
    }

    // Whether `key` is remembered, without counting it as a lookup (a look ahead of the rows).
    bool holds(std::uint64_t key) const { return !places_.empty() && place_of(key).key == key; }

    // Remembers `value` for `key`, in the place of whatever the place held.
    void remember(std::uint64_t key, Value value) {
        static_assert(!kKeysOnly, "a place of keys alone holds no value: ask met()");
        if (places_.empty()) return;
        Place &p = place_of(key);
        p.key = key;
        p.value = std::move(value);
    }

    // Whether `key` was met lately (a lookup); if not, it is remembered from now on.
    bool met(std::uint64_t key) {
        static_assert(kKeysOnly, "a place with a value is found with find() and filled with remember()");
        if (places_.empty()) return false;
        ++looked_;
        Place &p = place_of(key);
        if (p.key == key) return true;
        p.key = key;
        missed();
        return false;
    }

    // Forgets every key (a kernel whose remembered values went stale), the places kept.
    void forget() {
        if (places_.empty()) return;
        for (Place &p : places_) p.key = 0;
        places_[0].key = 1;
    }

  private:
    static constexpr int kFewestBits = 6;
    static constexpr int kMostBits = 12;
    static constexpr std::size_t kTrialLookups = 4096;

    struct KeyOnly {
        std::uint64_t key = 0;
    };
    struct KeyAndValue {
        std::uint64_t key = 0;
        Value value{};
    };
    using Place = std::conditional_t<kKeysOnly, KeyOnly, KeyAndValue>;

    Place &place_of(std::uint64_t key) { return places_[(key * 0x9e3779b97f4a7c15ULL) >> shift_]; }
    const Place &place_of(std::uint64_t key) const { return places_[(key * 0x9e3779b97f4a7c15ULL) >> shift_]; }

    // A lookup that missed: the trial ends with the places let go once more than half of its
    // lookups have missed.
    void missed() {
        if (looked_ <= kTrialLookups && ++misses_ > kTrialLookups / 2) std::vector<Place>().swap(places_);
    }

    std::vector<Place> places_;
    int shift_ = 64 - kFewestBits;
    std::size_t looked_ = 0;  // lookups so far
    std::size_t misses_ = 0;  // of the trial's lookups
};

// The key of an object: its address.
template <class T>
std::uint64_t address_key(const T *p) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

}  // namespace quorvel
