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
// That is for cheap values alone (Places::MayLetGo). A costly value, which a kernel would otherwise
// read in full again (a long text: see LongTextsMet below), keeps its places whatever came before
// it (Places::Kept): a miss costs one look and one write here, little beside reading the value.
//
// A kernel that keys by address while Python code may run holds the object in its Value, so that
// no object is freed and its address taken by another while it is remembered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "valuetable.hpp"

namespace quorvel {

// Texts of this many characters or more are costly values: hashing, comparing or counting one
// costs more than a look by its object, so kernels key them by object in a LongTextsMet.
constexpr std::ptrdiff_t kLongText = 256;

// Texts of this many characters or more cost far more to read than a lookup in a table of objects
// that grows with them: a LongTextsMet keeps them all.
constexpr std::ptrdiff_t kVeryLongText = 16384;

// Whether the ready str `s` holds a long text.
inline bool is_long_text(PyObject *s) { return PyUnicode_GET_LENGTH(s) >= kLongText; }

// No value: a kernel that only asks whether a key was met lately (its places hold keys alone).
struct NoValue {};

// Whether the places of a RecentlyMet are let go where the first rows seldom meet a key again.
enum class Places { MayLetGo, Kept };

template <class Value = NoValue>
class RecentlyMet {
    static constexpr bool kKeysOnly = std::is_empty_v<Value>;

  public:
    // Places for a column of `rows` rows: as many as the rows, up to 2**kMostBits (a column of up
    // to a few thousand labels finds nearly every one of them here, and the places stay within a
    // core's nearest caches), at least 2**kFewestBits.
    explicit RecentlyMet(std::size_t rows, Places places = Places::MayLetGo) : may_let_go_(places == Places::MayLetGo) {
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
        if (may_let_go_ && looked_ <= kTrialLookups && ++misses_ > kTrialLookups / 2) std::vector<Place>().swap(places_);
    }

    bool may_let_go_;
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

// The objects of long texts a kernel met in a call (each a ready str of kLongText characters or
// more), each with what the kernel made for it (its number, its count), so that a long text held
// by one object on many rows (a template, a disclaimer) is read once, whatever came before it.
//
// Their places (a RecentlyMet whose places are kept) are never let go: a run of distinct objects
// before them (every cell its own object, as a file reader gives them, or free texts that never
// come back) takes nothing away from the objects met after it. A miss costs one look and one
// write there. Another long object of the same place takes it over; an object of a very long text
// (kVeryLongText characters or more) is kept besides in a table of objects (the core's value table,
// by the keyed hash of the address), which misses nothing, at a cost small beside reading it.
// Should that table's probes grow long all the same (its way out), it forgets its objects and the
// places go on alone.
//
// Where Python code may run between the rows (a text readied, which allocates; a callback), ask it
// to hold the objects it remembers (Hold::Objects, under the GIL): none is then freed and its
// address taken by another while it is remembered. A kernel whose column is held whole for the
// call and which runs no Python code meanwhile needs no holding (Hold::None), and may run without
// the GIL. The places are made at the first lookup: a call that meets no long text allocates
// nothing here.
enum class Hold { None, Objects };

template <class Value = NoValue>
class LongTextsMet {
    static constexpr bool kKeysOnly = std::is_empty_v<Value>;

  public:
    LongTextsMet(std::size_t rows, Hold hold) : rows_(rows), hold_(hold == Hold::Objects) {}

    // What was remembered for the long text `s`, or nullptr.
    const Value *find(PyObject *s) {
        static_assert(!kKeysOnly, "an object met without a value is asked with met()");
        if (!places_) return nullptr;
        const std::uint64_t key = address_key(s);
        if (const Value *v = places_->find(key)) return v;
        const Slot *kept = very_long(s) ? look_up(key) : nullptr;
        if (kept == nullptr || kept->position == 0) return nullptr;
        places_->remember(key, kept->value);  // a place taken over by another: its own again
        return &kept->value;
    }

    // Remembers `value` for the long text `s`, which find() has just missed.
    void remember(PyObject *s, Value value) {
        static_assert(!kKeysOnly, "an object met without a value is asked with met()");
        const std::uint64_t key = address_key(s);
        make_places();
        places_->remember(key, value);
        if (very_long(s)) keep(key, Slot{0, value, key});
        hold(s);
    }

    // Whether the long text `s` was met before; if not, it is remembered from now on.
    bool met(PyObject *s) {
        static_assert(kKeysOnly, "an object with a value is found with find() and filled with remember()");
        const std::uint64_t key = address_key(s);
        make_places();
        if (places_->met(key)) return true;
        if (very_long(s)) {
            const Slot *kept = look_up(key);
            if (kept != nullptr && kept->position != 0) return true;
            keep(key, Slot{0, key});
        }
        hold(s);
        return false;
    }

  private:
    struct KeyOnly {
        std::uint32_t position;
        std::uint64_t key;
    };
    struct KeyAndValue {
        std::uint32_t position;
        Value value;
        std::uint64_t key;
    };
    using Slot = std::conditional_t<kKeysOnly, KeyOnly, KeyAndValue>;

    static bool very_long(PyObject *s) { return PyUnicode_GET_LENGTH(s) >= kVeryLongText; }

    void make_places() {
        if (!places_) places_.emplace(rows_, Places::Kept);
    }

    // The slot of `key` in the table of very long texts (empty where it is not there), or nullptr
    // once the table gave up. The table is made at its first lookup.
    Slot *look_up(std::uint64_t key) {
        if (!table_) {
            if (gave_up_) return nullptr;
            table_.emplace();
        }
        Slot *s = table_->probe(keyed_hash(key), [key](const Slot &e) { return e.key == key; });
        if (s == nullptr) {
            gave_up_ = true;
            table_.reset();
        }
        return s;
    }

    void keep(std::uint64_t key, const Slot &slot) {
        Slot *at = look_up(key);
        if (at != nullptr && at->position == 0) table_->add(at, slot, [](const Slot &e) { return keyed_hash(e.key); });
    }

    void hold(PyObject *s) {
        if (hold_) held_.push_back(py::reinterpret_borrow<py::object>(s));
    }

    std::size_t rows_;
    std::optional<RecentlyMet<Value>> places_;
    std::optional<ValueTable<Slot>> table_;
    std::vector<py::object> held_;  // the objects remembered, where they are held here
    bool hold_;
    bool gave_up_ = false;
};

}  // namespace quorvel
