// Values of every kind the core can key, kept in the order first met in the core's keyed value
// table: what the unknown-value step asks of a column (its distinct values, each as the first cell
// holding it) and what the membership masks place the members of a list in.
//
// A value is keyed by what it is, whole (KeyedValue): a number by its value (NumberKey, numkeys.hpp:
// the interpreter's ints, floats and bools, numpy's ints, floats and bools, int subclasses whose hash
// and equality are the interpreter's own), a text by its code units (exact str and numpy's str_),
// None as itself, and the nulls that equal nothing but themselves (numpy's float NaNs, pandas' NA and
// NaT, numpy's NaT) as the object they are. The interpreter's float NaNs are one value for pandas'
// unique, each its own for a set (`nans_as_one`). Anything else is not keyed (Unkeyed): the caller
// leaves such a column or list to the interpreter.
//
// Two values are one exactly when the interpreter's set (and pandas' table) takes them for one:
// when they share its hash and `==` holds. For keyed values that is when they are equal by value,
// save one case: numpy compares one of its floats with a Python int or float in its own width,
// the Python number rounded to it, so that a float past 2**84 (or an infinity) equals the numbers
// that round to it and share its hash (2.0**120 and 2**120 + 2**61 - 1, float16's infinity and
// 314159). The first value kept of such a group stands for it, as in a set; see NumpyRounding in
// firstseen.cpp.
//
// Reading a value runs no Python code: exact types are read by their C slots, numpy's scalars
// where numpy keeps their value (learned once from the scalar's buffer), so a column cannot change
// while it is read. Nor does looking one up: two ints past 64 bits are compared by int's own
// comparison, whatever their classes have become. The values kept are borrowed: the caller keeps
// them alive.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "colcount.hpp"
#include "keyedhash.hpp"
#include "numkeys.hpp"
#include "textslots.hpp"
#include "valuetable.hpp"

namespace quorvel {

namespace py = pybind11;

// numpy's float widths, as the rounding of its comparisons knows them.
enum class FloatWidth : std::uint8_t { None = 0, Double = 1, Single = 2, Half = 3 };

// numpy's scalar types a keyed value reads beyond those of ValueKinds: float32 and float16 (their
// values), datetime64 and timedelta64 (NaT alone is keyed) and str_.
class NumpyScalars {
  public:
    // The one of the process, which looks numpy's types up at its first use, the core's import
    // (look_up_member_types, membership.hpp). Where the look-up fails it knows none of them, and
    // their scalars are values of other kinds (left to the interpreter).
    static const NumpyScalars &get();

    // The value and width of a float32 or float16 scalar (exact types); false for other objects.
    bool small_float(PyObject *o, double &value, FloatWidth &width) const;
    // Whether `o` is a datetime64 or timedelta64 scalar, and whether it is NaT.
    bool time_scalar(PyObject *o, bool &nat) const;
    bool is_str(PyTypeObject *t) const { return t == str_; }

    NumpyScalars() = default;  // knows no type

  private:
    explicit NumpyScalars(const py::module_ &numpy);  // knows numpy's types

    PyTypeObject *float32_ = nullptr, *float16_ = nullptr, *datetime_ = nullptr, *timedelta_ = nullptr,
                 *str_ = nullptr;
    // Where each scalar keeps its value, in bytes from the object's start; -1 when numpy did not
    // tell it (such scalars are then not keyed).
    std::ptrdiff_t float32_at_ = -1, float16_at_ = -1, datetime_at_ = -1, timedelta_at_ = -1;
    py::tuple held_;  // the types
};

enum class ValueClass : std::uint8_t { Small, Real, Big, None, NaN, Identity, Text, Unkeyed };

// One value as the table keys it (see the top of the file).
struct KeyedValue {
    ValueClass cls = ValueClass::Unkeyed;
    // Small: the integer; Real: the float's bits; Big: the keyed hash of its bytes; Identity: the
    // object's address; Text: the keyed hash of its code units.
    std::uint64_t key = 0;
    PyObject *obj = nullptr;    // the value read
    PyObject *value = nullptr;  // Big: an int of the value (`obj`, or `made`)
    py::object made;            // the int made for the value of a numpy int or of a float, when Big
    FloatWidth numpy_float = FloatWidth::None;  // a numpy float: its width
    double number = 0;                          // a float's value (numpy's too)

    // Whether pandas' null test holds for the value: None, a NaN or a NaT (each NaN or NaT object
    // not taken as one value is known by its identity).
    bool is_null() const { return cls == ValueClass::None || cls == ValueClass::NaN || cls == ValueClass::Identity; }
};

// Reads `o` into `v`; v.cls is Unkeyed for a value of a kind the table does not key.
void read_keyed_value(PyObject *o, const ValueKinds &kinds, const NumpyScalars &scalars, bool nans_as_one,
                      KeyedValue &v);

// Reads the text `o` (an exact str or numpy's str_, ready) into `v`: keyed by its code units.
inline void read_keyed_text(PyObject *o, KeyedValue &v) {
    const TextKey text = str_key(o);
    v.cls = ValueClass::Text;
    v.key = keyed_bytes_hash(text.data, text.bytes, text.kind);
    v.obj = o;
    v.value = nullptr;
    if (v.made) v.made = py::object();
    v.numpy_float = FloatWidth::None;
    v.number = 0;
}

// The same, an int of one digit (most ints in tables) read here, save that a text (an exact str or
// numpy's str_) is left unread, for a caller that tells texts apart by their type and length before
// it reads their characters (with read_keyed_text, once ready): false for a text.
inline bool read_keyed_unless_text(PyObject *o, const ValueKinds &kinds, const NumpyScalars &scalars, bool nans_as_one,
                                   KeyedValue &v) {
    PyTypeObject *t = Py_TYPE(o);
    long long small = 0;
    if (t == &PyLong_Type && one_digit_int(o, small)) {
        v.cls = ValueClass::Small;
        v.key = static_cast<std::uint64_t>(small);
        v.obj = o;
        v.value = nullptr;
        if (v.made) v.made = py::object();
        v.numpy_float = FloatWidth::None;
        v.number = 0;
        return true;
    }
    if (t == &PyUnicode_Type || scalars.is_str(t)) return false;
    read_keyed_value(o, kinds, scalars, nans_as_one, v);
    return true;
}

// Reads `o` into `v` as read_keyed_value does, an int of one digit (most ints in tables) read here.
inline void read_keyed(PyObject *o, const ValueKinds &kinds, const NumpyScalars &scalars, bool nans_as_one,
                       KeyedValue &v) {
    if (!read_keyed_unless_text(o, kinds, scalars, nans_as_one, v)) {
        ready_text(o);
        read_keyed_text(o, v);
    }
}

// The class of the last value read as one the table does not key (Unkeyed) where its class alone
// tells that: another value of it is not keyed either, which a loop meeting one kind of such values
// again and again (a Decimal on every other row) tells from its type, unread. A value is keyed by
// its class and, for three kinds of class alone, by more: an int (an int subclass is keyed while
// its class uses int's own hash and equality, which Python code may change), numpy's datetime64
// and timedelta64 (NaT is keyed) and pandas' nulls (by identity). The first two are never noted,
// the nulls are told apart at each look.
//
// The class is held: Python code may run between the looks. Letting a class go may run Python code
// too (where the reference is its last: a weakref callback, a finalizer), so the classes noted
// before are let go only where the caller lets such code run (let_go()).
class UnkeyedClass {
  public:
    // Notes the class of `o`, just read as Unkeyed, where its class alone tells it.
    void note(PyObject *o, const NumpyScalars &scalars) {
        if (Py_TYPE(o) == type_) return;
        bool nat = false;
        if (PyLong_Check(o) || scalars.time_scalar(o, nat)) return;
        if (held_) set_aside(std::move(held_));
        held_ = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(Py_TYPE(o)));
        type_ = Py_TYPE(o);
    }

    // Whether `o` is a value of the class noted, so that the table does not key it.
    bool holds(PyObject *o, const ValueKinds &kinds) const { return Py_TYPE(o) == type_ && !kinds.null_object(o); }

    // Lets go of the classes noted before the one noted now: Python code may run here.
    void let_go() {
        if (!former_.empty()) former_.clear();
    }

  private:
    // Keeps `cls` until let_go(), once: a class kept already is let go at once, its reference not
    // the last (so at most one for each class noted since).
    void set_aside(py::object cls) {
        for (const py::object &kept : former_) {
            if (kept.is(cls)) return;
        }
        former_.push_back(std::move(cls));
    }

    PyTypeObject *type_ = nullptr;
    py::object held_;
    std::vector<py::object> former_;
};

// The values kept, in the order first met. Placed in the core's keyed table; should its probes grow
// long, they are kept in an ordered tree from then on (a cost that does not hang on the values),
// with the same answers. Not thread-safe; keep the GIL.
class KeyedValues {
  public:
    // A table sized for `expected` values (it grows past them; its untouched memory costs nothing).
    explicit KeyedValues(std::size_t expected = 0);
    ~KeyedValues();
    KeyedValues(const KeyedValues &) = delete;
    KeyedValues &operator=(const KeyedValues &) = delete;

    // Keeps `v` when it is one with no value kept (true; `v.made` passes to the table), else false.
    bool meet(KeyedValue &v);
    // Whether `v` is one with a value kept; `h` is slot_hash(v), which a caller reading values ahead
    // computes as it reads them.
    bool contains(const KeyedValue &v, std::uint64_t h) {
        const Keyed k{v.cls, v.key, Kept{v.obj, v.value}};
        const Slot *s = probe(k, h);
        if (s != nullptr ? s->position != 0 : tree_.count(k) != 0) return true;
        // numpy's rounding can make `v` one with a value kept only where a numpy float is met
        return (v.numpy_float != FloatWidth::None || numpy_float_kept_) && equal_by_rounding(v);
    }
    bool contains(const KeyedValue &v) { return contains(v, slot_hash(v)); }

    // Where the value `v` is placed in the table (a keyed hash of its class and key).
    static std::uint64_t slot_hash(const KeyedValue &v) { return slot_hash(v.cls, v.key); }
    static std::uint64_t slot_hash(ValueClass cls, std::uint64_t key) {
        return class_key_hash(static_cast<std::uint64_t>(cls), key);
    }

    // Whether every value kept is keyed still as it was kept. Only an int subclass's class can change
    // (Python code may give it an `__eq__` or `__hash__` of its own, or give the value another class);
    // a caller that lets Python code run between its look-ups asks this after it, and leaves what
    // follows to the interpreter when it fails.
    bool classes_hold() const { return changeable_.empty() || changeable_classes_hold(); }

    std::size_t size() const { return kept_.size(); }
    // The object of the k-th value kept.
    PyObject *object(std::size_t k) const { return kept_[k].obj; }

    // A value kept: its object, and for an int past 64 bits the int of its value.
    struct Kept {
        PyObject *obj;
        PyObject *value;
    };

  private:
    struct Slot {
        std::uint32_t position;  // the value's number in the order kept, plus one; 0 for an empty slot
        ValueClass cls;
        std::uint64_t key;
    };
    // A value with its key, as the tree holds it.
    struct Keyed {
        ValueClass cls;
        std::uint64_t key;
        Kept kept;
    };
    struct Less {
        bool operator()(const Keyed &a, const Keyed &b) const;
    };

    // The slot of `v`'s value (placed by `h`), or nullptr once the table gave up (the tree then answers).
    Slot *probe(const Keyed &v, std::uint64_t h) {
        if (!table_) return nullptr;
        Slot *s = table_->probe(h, [&](const Slot &e) {
            return e.cls == v.cls && e.key == v.key &&
                   ((v.cls != ValueClass::Big && v.cls != ValueClass::Text) || settle(v.cls, kept_[e.position - 1], v.kept));
        });
        if (s == nullptr) give_up();
        return s;
    }
    // Whether two values of one class and key (ints past 64 bits, or texts, placed by a hash of their
    // bytes) are equal.
    static bool settle(ValueClass cls, const Kept &a, const Kept &b);
    // Whether the class of the value `o` may change while it is kept (an int of a class made in Python).
    static bool changeable_class(PyObject *o);
    void give_up();
    bool equal_by_rounding(const KeyedValue &v);
    bool changeable_classes_hold() const;

    std::vector<Kept> kept_;
    std::vector<PyObject *> changeable_;  // the objects kept whose class may change (see classes_hold)
    std::vector<py::object> made_;
    std::unique_ptr<ValueTable<Slot>> table_;
    std::set<Keyed, Less> tree_;  // from the moment the table gave up
    std::unique_ptr<class NumpyRounding> rounding_;
    bool numpy_float_kept_ = false;  // a numpy float past 2**84 or infinite is kept (see NumpyRounding)
};

// The distinct values of a 1-D object column in the order first met, each as the first cell holding
// it (a new object array), as pandas' unique gives them; None when a cell is of a kind the table
// does not key.
py::object first_seen_values(const py::array &column, const ValueKinds &kinds);

}  // namespace quorvel
