// The texts of an object column's values as the per-entry conversion writes them (see floattexts.hpp).
#include "floattexts.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "colcount.hpp"
#include "keyedhash.hpp"
#include "objcolumn.hpp"
#include "textslots.hpp"
#include "valuetable.hpp"

namespace quorvel {

namespace {

// The text of a value that is neither a text nor null, as the per-entry conversion writes it: an
// integral float without decimals (through int), any other value its str(). A new reference.
py::object float2str_text(PyObject *o) {
    PyObject *text = nullptr;
    if (PyFloat_Check(o)) {
        int integral;
        if (PyFloat_CheckExact(o)) {
            const double d = PyFloat_AS_DOUBLE(o);
            integral = std::isfinite(d) && std::floor(d) == d;
        } else {
            PyObject *r = PyObject_CallMethod(o, "is_integer", nullptr);
            if (r == nullptr) {
                throw py::error_already_set();
            }
            integral = PyObject_IsTrue(r);
            Py_DECREF(r);
            if (integral < 0) {
                throw py::error_already_set();
            }
        }
        if (integral != 0) {
            PyObject *as_int = PyNumber_Long(o);
            if (as_int == nullptr) {
                throw py::error_already_set();
            }
            text = PyObject_Str(as_int);
            Py_DECREF(as_int);
        } else {
            text = PyObject_Str(o);
        }
    } else {
        text = PyObject_Str(o);
    }
    if (text == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(text);
}

// A value whose text is made once for all its rows, keyed by what its text is made from: an int within
// 64 bits by its value, and so an integral float within them (3.0 and 3 are written "3", -0.0 and 0.0
// "0"); any other float by its bits (NaN never comes here: it is null); a bool by its truth. Exact
// types only: their text hangs on their value alone, and making it runs no Python code.
struct ValueKey {
    std::uint32_t kind;
    std::uint64_t value;
};

enum : std::uint32_t { kFloatValue = 1, kIntValue = 2, kBoolValue = 3 };

// The key of `o`, or false for a value whose text is made row by row.
bool value_text_key(PyObject *o, ValueKey &k) {
    PyTypeObject *t = Py_TYPE(o);
    if (t == &PyFloat_Type) {
        const double d = PyFloat_AS_DOUBLE(o);
        if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && std::floor(d) == d) {
            k = {kIntValue, static_cast<std::uint64_t>(static_cast<std::int64_t>(d))};
        } else {
            k.kind = kFloatValue;
            std::memcpy(&k.value, &d, sizeof d);
        }
        return true;
    }
    if (t == &PyLong_Type) {
        int overflow = 0;
        const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow != 0) return false;
        k = {kIntValue, static_cast<std::uint64_t>(v)};
        return true;
    }
    if (t == &PyBool_Type) {
        k = {kBoolValue, o == Py_True ? 1u : 0u};
        return true;
    }
    return false;
}

// The values met so far, numbered 0, 1, ... in the order first met, with the face of TextSlots for
// look_up_shared: find_or_insert gives a value's number, or TextSlots::kGaveUp from the moment the
// value table's probes grew long.
class ValueSlots {
  public:
    std::ptrdiff_t find_or_insert(const ValueKey &k) {
        if (!table_) return TextSlots::kGaveUp;
        Slot *s = table_->probe(hash_of(k.kind, k.value), [&](const Slot &e) { return e.key == k.value && e.kind == k.kind; });
        if (s == nullptr) {
            table_.reset();
            return TextSlots::kGaveUp;
        }
        if (s->position == 0) {
            s = table_->add(s, Slot{0, k.kind, k.value}, [](const Slot &e) { return hash_of(e.kind, e.key); });
            ++numbered_;
        }
        return static_cast<std::ptrdiff_t>(s->position - 1);
    }

    // Values numbered so far (giving up forgets the values, not how many were numbered).
    std::size_t size() const { return numbered_; }

  private:
    struct Slot {
        std::uint32_t position;  // the table's: the value's number in first-seen order + 1; 0 for an empty slot
        std::uint32_t kind;
        std::uint64_t key;
    };

    static std::uint64_t hash_of(std::uint32_t kind, std::uint64_t key) { return keyed_hash(key, kind); }

    std::unique_ptr<ValueTable<Slot>> table_ = std::make_unique<ValueTable<Slot>>();
    std::size_t numbered_ = 0;
};

}  // namespace

py::array float2str_texts(const py::array &column, const py::object &isnull) {
    check_object_column(column, "float to text");
    const ObjectColumn col(column);
    py::array out = new_object_column(col.size);
    const py::str missing("?");
    // One text per distinct value where values repeat (see look_up_shared): where they seldom do, rows
    // go without the table for a while, and where its probes grow long, for good.
    ValueSlots seen;
    ShareWhileRepeating sharing;
    std::vector<py::object> made;  // by slot
    ValueKey value;
    for (py::ssize_t i = 0; i < col.size; ++i) {
        const py::object item = col.at(i);
        PyObject *o = item.ptr();
        if (PyUnicode_Check(o)) {
            put_object(out, i, item);
            continue;
        }
        const int nl = null_test(o, isnull.ptr());
        if (nl < 0) {
            throw py::error_already_set();
        }
        if (nl != 0) {
            put_object(out, i, missing);
            continue;
        }
        const SharedSlot shared = value_text_key(o, value) ? look_up_shared(seen, sharing, value)
                                                           : SharedSlot{TextSlots::kGaveUp, true};
        if (shared.slot == TextSlots::kGaveUp) {
            put_object(out, i, float2str_text(o));
            continue;
        }
        if (shared.is_new) {
            made.push_back(float2str_text(o));
        }
        put_object(out, i, made[static_cast<std::size_t>(shared.slot)]);
    }
    return out;
}

}  // namespace quorvel
