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
// A kernel that keys by address while Python code may run holds every object it remembers whenever
// that code runs (in its Value, or through LongTextsMet's Hold), so that no object is freed and its
// address taken by another while it is remembered: what it remembered for an address stays true of
// the object there, whatever Python code ran meanwhile.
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

// The member masks (membership.cpp) answer texts of this many characters or more by their object,
// in a LongTextsMet. Their only work on a text (one whose width and length a member text has: any
// other is answered from those alone) is to hash its characters and look it up among the members,
// and hashing 64 characters already costs more than a look by its object; a shorter text is hashed
// with no look by object before it.
constexpr std::ptrdiff_t kLongMemberText = 64;

// Texts of this many characters or more cost far more to read than a lookup in a table of objects
// that grows with them: a LongTextsMet keeps them all.
constexpr std::ptrdiff_t kVeryLongText = 16384;

// Whether the ready str `s` holds a long text.
inline bool is_long_text(PyObject *s) { return PyUnicode_GET_LENGTH(s) >= kLongText; }

// Whether the ready str `s` holds a text that the member masks answer by its object.
inline bool is_long_member_text(PyObject *s) { return PyUnicode_GET_LENGTH(s) >= kLongMemberText; }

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

    // The number of the place of `key`, the places there are, and the key a place holds (0, or 1
    // in place 0, where it holds none): for a caller that keeps something of its own by place.
    std::size_t place_number(std::uint64_t key) const { return (key * 0x9e3779b97f4a7c15ULL) >> shift_; }
    std::size_t places() const { return places_.size(); }
    std::uint64_t key_in(std::size_t place) const { return places_[place].key; }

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

    Place &place_of(std::uint64_t key) { return places_[place_number(key)]; }
    const Place &place_of(std::uint64_t key) const { return places_[place_number(key)]; }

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
// more; kLongMemberText for the member masks), each with what the kernel made for it (its number,
// its count, its answer), so that a long text held by one object on many rows (a template, a
// disclaimer) is read once, whatever came before it.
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
// Where Python code may run between the rows (a cell that only the interpreter can judge, a
// callback, a reference let go that may be an object's last), ask it to hold the objects it
// remembers (Hold::Objects, under the GIL): none is then freed and its address taken by another
// while it is remembered, and a str never changes, so what was made of an object's text stays its
// own across that code, with nothing to forget. What the kernel made of it from anything else that
// Python code can change (a member's class) is the kernel's to check after such code. Readying a
// text allocates, and runs no Python code.
//
// A kernel that knows every point from which Python code may run, and reads its rows between them
// without running any (the member masks: a cell that only the interpreter can judge, and the
// references let go after it), may have them held there alone (Hold::AtPythonCode): it calls
// hold_remembered() before each such point,
// and the objects remembered since and remembered still are held from then on. Until then its
// column holds them, as no code has run to change it. A call that meets no such point writes no
// reference count for its objects, nor reads them again at its end to let them go: where every row
// is an object of its own, that would cost about as much as the lookups the places save. Very long
// texts are held as they are remembered: reading one costs far more.
//
// A kernel whose column is held whole for the call and which runs no Python code meanwhile needs
// no holding (Hold::None), and may run without the GIL. The places are made at the first lookup: a
// call that meets no long text allocates nothing here.
enum class Hold { None, Objects, AtPythonCode };

template <class Value = NoValue>
class LongTextsMet {
    static constexpr bool kKeysOnly = std::is_empty_v<Value>;

  public:
    LongTextsMet(std::size_t rows, Hold hold) : rows_(rows), hold_(hold) {}

    // What was remembered for the long text `s`, or nullptr.
    const Value *find(PyObject *s) {
        static_assert(!kKeysOnly, "an object met without a value is asked with met()");
        if (!places_) return nullptr;
        const std::uint64_t key = address_key(s);
        if (const Value *v = places_->find(key)) return v;
        return very_long(s) ? find_kept(key) : nullptr;
    }

    // Remembers `value` for the long text `s`, which find() has just missed.
    void remember(PyObject *s, Value value) {
        static_assert(!kKeysOnly, "an object met without a value is asked with met()");
        const std::uint64_t key = address_key(s);
        make_places();
        places_->remember(key, value);
        if (very_long(s)) {
            keep_very_long(s, Slot{0, value, key});
        } else {
            hold(s, key);
        }
    }

    // Whether the long text `s` was met before; if not, it is remembered from now on.
    bool met(PyObject *s) {
        static_assert(kKeysOnly, "an object with a value is found with find() and filled with remember()");
        const std::uint64_t key = address_key(s);
        make_places();
        if (places_->met(key)) return true;
        if (!very_long(s)) {
            hold(s, key);
            return false;
        }
        const Slot *kept = look_up(key);
        if (kept != nullptr && kept->position != 0) return true;
        keep_very_long(s, Slot{0, key});
        return false;
    }

    // Holds the objects remembered since the last call that are remembered still (Hold::AtPythonCode):
    // Python code may run from here. Those no longer remembered (their places taken over) are never
    // asked for again, and need no holding; an object held before may be held once more.
    void hold_remembered() {
        if (every_place_unheld_) {
            for (std::size_t at = 0; at < places_->places(); ++at) hold_in(at);
            every_place_unheld_ = false;
        } else {
            for (const std::uint32_t at : unheld_places_) hold_in(at);
        }
        unheld_places_.clear();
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
        if (!places_) make_places_now();
    }
    [[gnu::noinline]] void make_places_now() { places_.emplace(rows_, Places::Kept); }

    // What was remembered for the very long text of `key`, which its place has lost, or nullptr.
    [[gnu::noinline]] const Value *find_kept(std::uint64_t key) {
        const Slot *kept = look_up(key);
        if (kept == nullptr || kept->position == 0) return nullptr;
        places_->remember(key, kept->value);  // a place taken over by another: its own again
        return &kept->value;
    }

    // Keeps the object `s` of a very long text in the table besides its place (`slot` its key and
    // value), and holds it where objects are held at all: the table keeps it whatever its place.
    [[gnu::noinline]] void keep_very_long(PyObject *s, const Slot &slot) {
        keep(slot.key, slot);
        if (hold_ != Hold::None) held_.push_back(py::reinterpret_borrow<py::object>(s));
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

    // Holds the object `s` of `key` just remembered (no very long text's) as `hold_` asks.
    void hold(PyObject *s, std::uint64_t key) {
        if (hold_ == Hold::Objects) {
            held_.push_back(py::reinterpret_borrow<py::object>(s));
        } else if (hold_ == Hold::AtPythonCode && !every_place_unheld_) {
            note_unheld(key);
        }
    }

    // Hold::AtPythonCode: the place of `key` is noted, and whatever object holds it when Python
    // code may run is held then (a place another takes over before that costs nothing more). Once
    // as many places are noted as there are, every place is held then, and none noted till then.
    [[gnu::noinline]] void note_unheld(std::uint64_t key) {
        if (unheld_places_.size() < places_->places()) {
            unheld_places_.push_back(static_cast<std::uint32_t>(places_->place_number(key)));
        } else {
            every_place_unheld_ = true;
        }
    }

    // Holds the object of place `at` (none where it is empty: key 0, or 1 in place 0).
    void hold_in(std::size_t at) {
        const std::uint64_t key = places_->key_in(at);
        if (key <= 1) return;
        held_.push_back(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(static_cast<std::uintptr_t>(key))));
    }

    std::size_t rows_;
    std::optional<RecentlyMet<Value>> places_;
    std::optional<ValueTable<Slot>> table_;
    std::vector<py::object> held_;  // the objects remembered, where they are held here
    // Hold::AtPythonCode: the places that took an object since hold_remembered() (a place may come
    // again), or every place
    std::vector<std::uint32_t> unheld_places_;
    bool every_place_unheld_ = false;
    Hold hold_;
    bool gave_up_ = false;
};

}  // namespace quorvel
