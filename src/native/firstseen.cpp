// Values keyed by what they are, in the order first met (see firstseen.hpp).
#include "firstseen.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>

#include "common.hpp"
#include "keyedhash.hpp"

namespace quorvel {

// ---------------------------------------------------------------------------------------------
// numpy's scalars
// ---------------------------------------------------------------------------------------------

namespace {

// Where numpy keeps the `size`-byte value of the scalar `sample`, in bytes from the object's start,
// as its buffer tells it, when the bytes there are `expected`; -1 otherwise.
std::ptrdiff_t value_offset(const py::object &sample, const void *expected, std::size_t size) {
    Py_buffer view;
    if (PyObject_GetBuffer(sample.ptr(), &view, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        return -1;
    }
    const auto *start = reinterpret_cast<const char *>(sample.ptr());
    const auto *at = static_cast<const char *>(view.buf);
    const std::ptrdiff_t offset = at - start;
    const bool inside = view.len == static_cast<Py_ssize_t>(size) &&
                        offset >= static_cast<std::ptrdiff_t>(sizeof(PyObject)) &&
                        offset + static_cast<std::ptrdiff_t>(size) <= Py_TYPE(sample.ptr())->tp_basicsize;
    const bool same = inside && std::memcmp(at, expected, size) == 0;
    PyBuffer_Release(&view);
    return same ? offset : -1;
}

// The offset two samples of one type agree on, or -1.
std::ptrdiff_t agreed(std::ptrdiff_t a, std::ptrdiff_t b) { return a >= 0 && a == b ? a : -1; }

PyTypeObject *as_type(const py::object &t) {
    if (!PyType_Check(t.ptr())) throw py::type_error("numpy scalar types: expected a type");
    return reinterpret_cast<PyTypeObject *>(t.ptr());
}

// The value of the bits of an IEEE half.
double half_value(std::uint16_t h) {
    const int exponent = (h >> 10) & 0x1f;
    const int fraction = h & 0x3ff;
    double v;
    if (exponent == 0) {
        v = std::ldexp(fraction, -24);
    } else if (exponent == 31) {
        v = fraction != 0 ? std::nan("") : HUGE_VAL;
    } else {
        v = std::ldexp(fraction + 1024, exponent - 25);
    }
    return (h & 0x8000) != 0 ? -v : v;
}

}  // namespace

NumpyScalars::NumpyScalars(const py::module_ &numpy) {
    const py::object f32 = numpy.attr("float32"), f16 = numpy.attr("float16"), dt = numpy.attr("datetime64"),
                     td = numpy.attr("timedelta64"), str = numpy.attr("str_");
    held_ = py::make_tuple(f32, f16, dt, td, str);
    float32_ = as_type(f32);
    float16_ = as_type(f16);
    datetime_ = as_type(dt);
    timedelta_ = as_type(td);
    str_ = as_type(str);
    const float single[2] = {1.5f, -2.25f};
    float32_at_ = agreed(value_offset(f32(1.5), &single[0], 4), value_offset(f32(-2.25), &single[1], 4));
    const std::uint16_t half[2] = {0x3E00, 0xC080};  // 1.5 and -2.25
    float16_at_ = agreed(value_offset(f16(1.5), &half[0], 2), value_offset(f16(-2.25), &half[1], 2));
    const std::int64_t count[2] = {INT64_MIN, 12345};  // NaT, and 12345 seconds
    datetime_at_ = agreed(value_offset(dt("NaT"), &count[0], 8), value_offset(dt(12345, "s"), &count[1], 8));
    timedelta_at_ = agreed(value_offset(td("NaT"), &count[0], 8), value_offset(td(12345, "s"), &count[1], 8));
}

const NumpyScalars &NumpyScalars::get() {
    PYBIND11_CONSTINIT static py::gil_safe_call_once_and_store<NumpyScalars> storage;
    return storage
        .call_once_and_store_result([] {
            try {
                return NumpyScalars(py::module_::import("numpy"));
            } catch (py::error_already_set &) {
                return NumpyScalars();  // numpy's types not to be found: its scalars go to the interpreter
            }
        })
        .get_stored();
}

bool NumpyScalars::small_float(PyObject *o, double &value, FloatWidth &width) const {
    PyTypeObject *t = Py_TYPE(o);
    const char *start = reinterpret_cast<const char *>(o);
    if (t == float32_ && float32_at_ >= 0) {
        float f;
        std::memcpy(&f, start + float32_at_, sizeof f);
        value = f;
        width = FloatWidth::Single;
        return true;
    }
    if (t == float16_ && float16_at_ >= 0) {
        std::uint16_t h;
        std::memcpy(&h, start + float16_at_, sizeof h);
        value = half_value(h);
        width = FloatWidth::Half;
        return true;
    }
    return false;
}

bool NumpyScalars::time_scalar(PyObject *o, bool &nat) const {
    PyTypeObject *t = Py_TYPE(o);
    const std::ptrdiff_t at = t == datetime_ ? datetime_at_ : t == timedelta_ ? timedelta_at_ : -1;
    if (at < 0) return false;
    std::int64_t count;
    std::memcpy(&count, reinterpret_cast<const char *>(o) + at, sizeof count);
    nat = count == INT64_MIN;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Reading a value
// ---------------------------------------------------------------------------------------------

namespace {

void take_number_key(const NumberKey &k, KeyedValue &v) {
    v.cls = k.cls == KeyClass::Small ? ValueClass::Small : k.cls == KeyClass::Real ? ValueClass::Real : ValueClass::Big;
    v.key = k.key;
}

// An int or an int subclass (`number`, held by the caller).
void read_int_value(PyObject *number, KeyedValue &v) {
    NumberKey k;
    int_number_key(number, k);
    take_number_key(k, v);
    if (v.cls == ValueClass::Big) v.value = number;
}

// A float of numpy's width `width` (None: the interpreter's). A NaN equals nothing but itself, save
// that pandas' unique takes all the interpreter's float NaNs for one (`nans_as_one`).
void read_float_value(double d, FloatWidth width, bool nans_as_one, KeyedValue &v) {
    v.number = d;
    v.numpy_float = width;
    if (std::isnan(d)) {
        const bool one = nans_as_one && width == FloatWidth::None;
        v.cls = one ? ValueClass::NaN : ValueClass::Identity;
        v.key = one ? 0 : reinterpret_cast<std::uintptr_t>(v.obj);
        return;
    }
    NumberKey k;
    float_number_key(d, k, &v.made);
    take_number_key(k, v);
    if (v.cls == ValueClass::Big) v.value = v.made.ptr();
}

// An int subclass whose hash and equality are the interpreter's own is the int it holds.
bool plain_int_subclass(PyObject *o) {
    PyTypeObject *t = Py_TYPE(o);
    return PyLong_Check(o) && t->tp_hash == PyLong_Type.tp_hash && t->tp_richcompare == PyLong_Type.tp_richcompare;
}

}  // namespace

void read_keyed_value(PyObject *o, const ValueKinds &kinds, const NumpyScalars &scalars, bool nans_as_one,
                      KeyedValue &v) {
    v.cls = ValueClass::Unkeyed;
    v.key = 0;
    v.obj = o;
    v.value = nullptr;
    v.made = py::object();
    v.numpy_float = FloatWidth::None;
    v.number = 0;
    PyTypeObject *t = Py_TYPE(o);
    if (t == &PyLong_Type) {
        read_int_value(o, v);
        return;
    }
    if (t == &PyUnicode_Type || scalars.is_str(t)) {
        ready_text(o);
        read_keyed_text(o, v);
        return;
    }
    if (t == &PyFloat_Type) {
        read_float_value(PyFloat_AS_DOUBLE(o), FloatWidth::None, nans_as_one, v);
        return;
    }
    if (o == Py_None) {
        v.cls = ValueClass::None;
        return;
    }
    if (t == &PyBool_Type) {
        v.cls = ValueClass::Small;
        v.key = o == Py_True ? 1 : 0;
        return;
    }
    std::uint8_t position = 0;
    switch (kinds.numpy_kind(t, position)) {
        case TAG_FLOAT_NUM:  // numpy's float64, a subclass of float (ValueKinds checks it)
            read_float_value(PyFloat_AS_DOUBLE(o), FloatWidth::Double, nans_as_one, v);
            return;
        case TAG_INT_NUM:
            v.made = py::reinterpret_steal<py::object>(PyNumber_Index(o));
            if (!v.made) throw py::error_already_set();
            read_int_value(v.made.ptr(), v);
            return;
        case TAG_BOOLEAN: {
            const int truth = PyObject_IsTrue(o);
            if (truth < 0) throw py::error_already_set();
            v.cls = ValueClass::Small;
            v.key = truth != 0 ? 1 : 0;
            return;
        }
        default:
            break;
    }
    double d = 0;
    FloatWidth width = FloatWidth::None;
    if (scalars.small_float(o, d, width)) {
        read_float_value(d, width, nans_as_one, v);
        return;
    }
    bool nat = false;
    if (kinds.null_object(o) || (scalars.time_scalar(o, nat) && nat)) {
        v.cls = ValueClass::Identity;
        v.key = reinterpret_cast<std::uintptr_t>(o);
        return;
    }
    if (plain_int_subclass(o)) read_int_value(o, v);
}

// ---------------------------------------------------------------------------------------------
// numpy's rounding
// ---------------------------------------------------------------------------------------------

namespace {

bool past_2_84(double x) { return std::isinf(x) || std::fabs(x) >= 0x1p84; }

std::uint64_t bits_of(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

Py_hash_t hash_of(PyObject *o) {
    const Py_hash_t h = PyObject_Hash(o);
    if (h == -1) throw py::error_already_set();
    return h;
}

// The interpreter's hash of a float of value `x` (numpy's floats hash as it does).
Py_hash_t float_hash(double x) {
    const py::object f = py::reinterpret_steal<py::object>(PyFloat_FromDouble(x));
    if (!f) throw py::error_already_set();
    return hash_of(f.ptr());
}

// `d` rounded to a float32, to nearest and to even as numpy casts, infinite past the largest.
double to_single(double d) {
    if (std::fabs(d) >= 0x1.ffffffp127) return std::copysign(HUGE_VAL, d);  // the largest float32 plus half a step
    return static_cast<double>(static_cast<float>(d));
}

// The value numpy compares the Python int or float `y` with when it meets one of its floats of width
// `w`: `y` rounded to that width (an int through a double, as numpy converts one). False when that
// value is neither past 2**84 nor infinite (only there can a number of another value round to a
// float and share its hash), when the widths compare exactly (a double meets a double), or when
// numpy cannot convert `y` (an int past the doubles: its comparison fails, and pandas' table takes
// the two for different).
bool rounded_for(PyObject *y, FloatWidth w, double &out) {
    double d;
    if (PyLong_CheckExact(y)) {
        d = PyLong_AsDouble(y);
        if (d == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
    } else {
        if (w == FloatWidth::Double) return false;
        d = PyFloat_AS_DOUBLE(y);
    }
    switch (w) {
        case FloatWidth::Double:
            out = d;
            break;
        case FloatWidth::Single:
            out = to_single(d);
            break;
        case FloatWidth::Half:  // past 65504 a float16 is infinite; below, it is never past 2**84
            out = std::fabs(d) >= 65520.0 ? std::copysign(HUGE_VAL, d) : d;
            break;
        default:
            return false;
    }
    return past_2_84(out);
}

// Whether `o` is a Python int or float that may round to a float16 past 65504 or a wider float
// past 2**84.
bool may_round(PyObject *o) {
    PyTypeObject *t = Py_TYPE(o);
    if (t == &PyFloat_Type) return std::fabs(PyFloat_AS_DOUBLE(o)) >= 65504.0;
    if (t != &PyLong_Type) return false;
    int overflow = 0;
    const long long i = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (i == -1 && PyErr_Occurred()) throw py::error_already_set();
    return overflow != 0 || i >= 65504 || i <= -65504;
}

constexpr int kWidths = 4;

}  // namespace

// numpy compares one of its floats with a Python int or float in the float's own width (the Python
// number rounded to it), so that the float equals Python numbers of other values that round to it;
// where the interpreter's hash is shared as well, the interpreter's set and pandas' table take the
// two for one. Only a float past 2**84 or infinite meets such a number: two values of one hash lie
// a multiple of 2**61 - 1 apart, more than a rounding step below 2**84. numpy's ints (within 64
// bits) never do, nor int subclasses, which numpy compares exactly.
//
// The values kept are noted by what such a comparison meets: a numpy float past 2**84 by its width,
// value and hash; a Python number by the value it rounds to in each width of such a float met so
// far (all the numbers kept are noted so when a width is first met), where that value has its hash.
// Few values qualify (floats past 2**84, the infinities and the numbers of their hash): they are
// kept in an ordered tree, whose cost does not hang on the values.
class NumpyRounding {
  public:
    using Kept = KeyedValues::Kept;

    // Whether `v` is one, under numpy's rounding, with one of the values `kept`.
    bool equal_kept(const KeyedValue &v, const std::vector<Kept> &kept) {
        if (v.numpy_float != FloatWidth::None) {
            if (!past_2_84(v.number)) return false;
            meet_width(v.numpy_float, kept);
            return entries_.count(Entry{kPythonNumber, v.numpy_float, bits_of(v.number), float_hash(v.number)}) != 0;
        }
        if (!numpy_float_kept_ || !may_round(v.obj)) return false;
        const Py_hash_t h = hash_of(v.obj);
        for (int w = 1; w < kWidths; ++w) {
            double image;
            if (numpy_kept_[w] && rounded_for(v.obj, static_cast<FloatWidth>(w), image) &&
                entries_.count(Entry{kNumpyFloat, static_cast<FloatWidth>(w), bits_of(image), h}) != 0)
                return true;
        }
        return false;
    }

    // Notes the value `v`, kept; true when it is a numpy float past 2**84 or infinite.
    bool kept(const KeyedValue &v) {
        if (v.numpy_float != FloatWidth::None) {
            if (!past_2_84(v.number)) return false;
            entries_.insert(Entry{kNumpyFloat, v.numpy_float, bits_of(v.number), float_hash(v.number)});
            numpy_kept_[static_cast<int>(v.numpy_float)] = true;
            numpy_float_kept_ = true;
            return true;
        }
        if (width_met_ && may_round(v.obj))
            for (int w = 1; w < kWidths; ++w)
                if (widths_met_[w]) note_number(v.obj, static_cast<FloatWidth>(w));
        return false;
    }

  private:
    enum Role : std::uint8_t { kNumpyFloat = 0, kPythonNumber = 1 };

    struct Entry {
        Role role;
        FloatWidth width;
        std::uint64_t bits;
        Py_hash_t hash;

        bool operator<(const Entry &o) const {
            return std::tie(role, width, bits, hash) < std::tie(o.role, o.width, o.bits, o.hash);
        }
    };

    // A float of width `w` past 2**84 is met: the numbers kept are noted by what they round to in it.
    void meet_width(FloatWidth w, const std::vector<Kept> &kept) {
        if (widths_met_[static_cast<int>(w)]) return;
        widths_met_[static_cast<int>(w)] = width_met_ = true;
        for (const Kept &k : kept)
            if (may_round(k.obj)) note_number(k.obj, w);
    }

    void note_number(PyObject *y, FloatWidth w) {
        double image;
        if (!rounded_for(y, w, image)) return;
        const Py_hash_t h = hash_of(y);
        if (h != float_hash(image)) return;  // no float of that value shares its hash
        entries_.insert(Entry{kPythonNumber, w, bits_of(image), h});
    }

    std::set<Entry> entries_;
    bool widths_met_[kWidths] = {}, numpy_kept_[kWidths] = {};
    bool width_met_ = false, numpy_float_kept_ = false;
};

// ---------------------------------------------------------------------------------------------
// The values kept
// ---------------------------------------------------------------------------------------------

namespace {

// Compares the values of two ints (or int subclasses, keyed while their class used int's own
// comparison) with int's own comparison, called directly: no Python code runs, even where a class
// has gained a comparison of its own since (a caller that lets Python code run asks classes_hold).
bool ints_compare(PyObject *a, PyObject *b, int op) {
    PyObject *r = PyLong_Type.tp_richcompare(a, b, op);
    if (r == nullptr) throw py::error_already_set();
    const bool holds = r == Py_True;
    Py_DECREF(r);
    return holds;
}

}  // namespace

bool KeyedValues::settle(ValueClass cls, const Kept &a, const Kept &b) {
    if (cls == ValueClass::Big) return a.value == b.value || ints_compare(a.value, b.value, Py_EQ);
    return same_text(str_key(a.obj), str_key(b.obj));
}

// Any order that holds equal values together and tells the others apart: by class and key, then by
// the values themselves.
bool KeyedValues::Less::operator()(const Keyed &a, const Keyed &b) const {
    if (a.cls != b.cls) return a.cls < b.cls;
    if (a.key != b.key) return a.key < b.key;
    if (a.cls == ValueClass::Big) return a.kept.value != b.kept.value && ints_compare(a.kept.value, b.kept.value, Py_LT);
    if (a.cls == ValueClass::Text) {
        const TextKey x = str_key(a.kept.obj), y = str_key(b.kept.obj);
        if (x.kind != y.kind) return x.kind < y.kind;
        if (x.bytes != y.bytes) return x.bytes < y.bytes;
        return std::memcmp(x.data, y.data, x.bytes) < 0;
    }
    return false;
}

KeyedValues::KeyedValues(std::size_t expected)
    : table_(std::make_unique<ValueTable<Slot>>(expected)), rounding_(std::make_unique<NumpyRounding>()) {}

KeyedValues::~KeyedValues() = default;

void KeyedValues::give_up() {
    table_->for_each([&](const Slot &e) { tree_.insert(Keyed{e.cls, e.key, kept_[e.position - 1]}); });
    table_.reset();
}

bool KeyedValues::meet(KeyedValue &v) {
    const Keyed k{v.cls, v.key, Kept{v.obj, v.value}};
    Slot *s = probe(k, slot_hash(v));
    const bool before = s != nullptr ? s->position != 0 : tree_.count(k) != 0;
    // numpy's rounding can make `v` one with a value kept only where a numpy float is met
    if (before || ((v.numpy_float != FloatWidth::None || numpy_float_kept_) && equal_by_rounding(v))) return false;
    kept_.push_back(k.kept);
    if (changeable_class(v.obj)) changeable_.push_back(v.obj);
    if (k.cls == ValueClass::Big && v.made) made_.push_back(std::move(v.made));  // the int `k.kept.value` is
    if (s != nullptr) {
        table_->add(s, Slot{0, k.cls, k.key}, [](const Slot &e) { return slot_hash(e.cls, e.key); });
    } else {
        tree_.insert(k);
    }
    numpy_float_kept_ = rounding_->kept(v) || numpy_float_kept_;
    return true;
}

bool KeyedValues::equal_by_rounding(const KeyedValue &v) { return rounding_->equal_kept(v, kept_); }

bool KeyedValues::changeable_class(PyObject *o) {
    return PyLong_Check(o) && PyType_HasFeature(Py_TYPE(o), Py_TPFLAGS_HEAPTYPE);
}

bool KeyedValues::changeable_classes_hold() const {
    for (PyObject *o : changeable_)
        if (!plain_int_subclass(o)) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------
// The distinct values of a column
// ---------------------------------------------------------------------------------------------

py::object first_seen_values(const py::array &column, const ValueKinds &kinds) {
    require_ndim(column, 1, "first-seen values");
    require_object_dtype(column, "first-seen values");
    const NumpyScalars &scalars = NumpyScalars::get();
    const char *base = static_cast<const char *>(column.data());
    const py::ssize_t stride = column.strides(0);
    const py::ssize_t n = column.shape(0);
    // The table is sized for the rows, up to what a core's cache holds: a column of few values
    // touches few of its slots, and one of many grows it as they come, its first values met in the
    // cache.
    KeyedValues values(std::min<std::size_t>(static_cast<std::size_t>(n), std::size_t(1) << 16));
    KeyedValue v;
    // No Python code runs until the values are held: every cell is read by its type's C slots (see
    // firstseen.hpp), so the column stays as it is.
    for (py::ssize_t i = 0; i < n; ++i) {
        if (i + 16 < n) __builtin_prefetch(object_slot(base, stride, i + 16));  // its type and value, read soon
        read_keyed(object_slot(base, stride, i), kinds, scalars, true, v);
        if (v.cls == ValueClass::Unkeyed) return py::none();
        values.meet(v);
    }
    // Held before numpy makes the array: that can run Python code, which may change the column.
    std::vector<py::object> held;
    held.reserve(values.size());
    for (std::size_t k = 0; k < values.size(); ++k) held.push_back(py::reinterpret_borrow<py::object>(values.object(k)));

    py::array out = py::module_::import("numpy").attr("empty")(static_cast<py::ssize_t>(held.size()), "object").cast<py::array>();
    PyObject **slots = static_cast<PyObject **>(out.mutable_data());
    for (std::size_t k = 0; k < held.size(); ++k) Py_XSETREF(slots[k], held[k].release().ptr());
    return std::move(out);
}

}  // namespace quorvel
