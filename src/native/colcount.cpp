// The entry of the counting ways: the request read and checked, the way picked by the first value
// counted, and what the way found handed back as one dict.
#include "colcount.hpp"

#include <datetime.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace quorvel {

namespace {

// The types of `types`, each checked to be a type, appended to `out`.
void append_types(const py::tuple &types, const char *name, std::vector<PyTypeObject *> &out) {
    for (py::handle t : types) {
        if (!PyType_Check(t.ptr()))
            throw py::type_error(std::string("ValueKinds: ") + name + " must hold types, not " +
                                 std::string(py::str(py::type::handle_of(t).attr("__name__"))));
        out.push_back(reinterpret_cast<PyTypeObject *>(t.ptr()));
    }
}

// Refuses a numpy type that is not a type of numpy's own making deriving from `base`: the counting
// reads such values through their C structure and their C-level number protocol only.
void require_numpy_type(PyTypeObject *t, PyObject *base, const char *name) {
    const int derives = PyObject_IsSubclass(reinterpret_cast<PyObject *>(t), base);
    if (derives < 0) throw py::error_already_set();
    if (derives == 0 || (t->tp_flags & Py_TPFLAGS_HEAPTYPE) != 0)
        throw py::type_error(std::string("ValueKinds: ") + name + " must hold numpy's own types, not " + t->tp_name);
}

// The dictionary of the class `t`, as the interpreter reads it to look an attribute up (borrowed
// from the class, which holds it).
PyObject *class_dict(PyTypeObject *t) {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject *d = PyType_GetDict(t);  // a new reference to the dictionary the type keeps
    Py_XDECREF(d);
    return d;
#else
    return t->tp_dict;
#endif
}

// The attribute `name` that an instance of `t` finds in its classes, with the class that defines it
// (borrowed from that class's dictionary); nullptr when none does. The classes are read from their
// C slots (their MRO and dictionaries) and the keys compared in place, so no Python code runs, be it
// a metaclass's or a key's: a look-up would call the `__eq__` of a key that is not a plain str, so
// such a key in a dictionary on the way makes the answer nullptr too.
PyObject *defined_along_mro(PyTypeObject *t, const char *name, PyTypeObject *&owner) {
    PyObject *mro = t->tp_mro;
    if (mro == nullptr || !PyTuple_Check(mro)) return nullptr;
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(mro); ++k) {
        PyObject *base = PyTuple_GET_ITEM(mro, k);
        if (!PyType_Check(base)) return nullptr;
        PyObject *dict = class_dict(reinterpret_cast<PyTypeObject *>(base));
        if (dict == nullptr || !PyDict_CheckExact(dict)) return nullptr;
        PyObject *found = nullptr;
        Py_ssize_t pos = 0;
        PyObject *key = nullptr, *value = nullptr;
        while (PyDict_Next(dict, &pos, &key, &value)) {
            if (!PyUnicode_CheckExact(key)) return nullptr;
            if (found == nullptr && PyUnicode_CompareWithASCIIString(key, name) == 0) found = value;
        }
        if (found != nullptr) {
            owner = reinterpret_cast<PyTypeObject *>(base);
            return found;
        }
    }
    return nullptr;
}

// The C getter of the attribute `name` of Timestamp values: it must be a C-level attribute
// (a getset descriptor), whose reading runs no Python code.
TimestampGetter c_getter(PyTypeObject *t, const char *name) {
    PyTypeObject *owner = nullptr;
    PyObject *d = defined_along_mro(t, name, owner);
    if (d == nullptr || Py_TYPE(d) != &PyGetSetDescr_Type)
        throw py::type_error(std::string("ValueKinds: timestamp_type must be pandas' Timestamp (its `") + name +
                             "` is no C attribute)");
    PyGetSetDef *def = reinterpret_cast<PyGetSetDescrObject *>(d)->d_getset;
    if (def == nullptr || def->get == nullptr)
        throw py::type_error(std::string("ValueKinds: timestamp_type must be pandas' Timestamp (`") + name +
                             "` cannot be read)");
    return {def->get, def->closure};
}

// The int attribute of the Timestamp `o` that the C getter `g` reads.
std::int64_t read_int(PyObject *o, const TimestampGetter &g) {
    const py::object v = py::reinterpret_steal<py::object>(g.get(o, g.closure));
    if (!v) throw py::error_already_set();
    if (!PyLong_Check(v.ptr())) throw py::type_error("numpy_whatis: a Timestamp attribute is no int");
    const long long x = PyLong_AsLongLong(v.ptr());
    if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
    return static_cast<std::int64_t>(x);
}

// The years the datetime fields of Timestamps past year 9999 and before year 1 show instead of their
// own, seen on Timestamps of such years, leap or not; false when they show more than two (or such a
// Timestamp cannot be made).
bool find_stand_in_years(const ValueKinds &kinds, const py::object &timestamp_type, int (&years)[2]) {
    const py::object datetime64 = py::module_::import("numpy").attr("datetime64");
    const char *far[] = {"10000-01-01T00:00:00", "10000-02-29T12:00:00", "10001-12-31T23:59:59",
                         "12345-06-30T00:00:00", "0000-02-29T00:00:00", "-0001-01-01T00:00:00",
                         "-0004-12-31T00:00:00", "-1234-07-01T00:00:00"};
    int found = 0;
    for (const char *text : far) {
        PyObject *made = PyObject_CallOneArg(timestamp_type.ptr(), datetime64(text, "s").ptr());
        if (made == nullptr) {
            PyErr_Clear();
            return false;
        }
        const py::object stamp = py::reinterpret_steal<py::object>(made);
        if (Py_TYPE(made) != kinds.timestamp_type()) return false;
        const int shown = PyDateTime_GET_YEAR(made);
        if (std::find(years, years + found, shown) != years + found) continue;
        if (found == 2) return false;
        years[found++] = shown;
    }
    if (found == 1) years[1] = years[0];
    return found > 0;
}

}  // namespace

ValueKinds::ValueKinds(const py::tuple &numpy_floats, const py::tuple &numpy_ints, const py::tuple &numpy_bools,
                       const py::tuple &null_objects, const py::object &timestamp_type, const py::tuple &tz_types)
    : held_(py::make_tuple(numpy_floats, numpy_ints, numpy_bools, null_objects, timestamp_type, tz_types)) {
    const py::module_ numpy = py::module_::import("numpy");
    const py::object bases[] = {py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(&PyFloat_Type)),
                                numpy.attr("integer"), numpy.attr("bool_")};
    const std::pair<const py::tuple *, TagCode> groups[] = {
        {&numpy_floats, TAG_FLOAT_NUM}, {&numpy_ints, TAG_INT_NUM}, {&numpy_bools, TAG_BOOLEAN}};
    const char *names[] = {"numpy_floats", "numpy_ints", "numpy_bools"};
    for (std::size_t g = 0; g < 3; ++g) {
        std::vector<PyTypeObject *> types;
        append_types(*groups[g].first, names[g], types);
        for (PyTypeObject *t : types) {
            require_numpy_type(t, bases[g].ptr(), names[g]);
            numpy_types_.push_back({t, groups[g].second});
        }
    }
    // A number's type is kept as one byte beside the types of the interpreter (see numdistinct.cpp).
    if (numpy_types_.size() > 200) throw py::value_error("ValueKinds: too many numpy types");
    for (py::handle o : null_objects) {
        if (PyFloat_Check(o.ptr())) throw py::type_error("ValueKinds: null_objects holds no float (a NaN is null anyway)");
        nulls_.push_back(o.ptr());
    }
    append_types(tz_types, "tz_types", tz_types_);
    // The datetime module stays loaded once imported, and its types with it.
    const PyDateTime_CAPI *api = static_cast<const PyDateTime_CAPI *>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
    if (api == nullptr) throw py::error_already_set();
    datetime_type_ = api->DateTimeType;
    date_type_ = api->DateType;
    // A Timestamp is read by the instant it holds, from its C attributes: the count of its unit since
    // 1970 and that unit.
    if (!PyType_Check(timestamp_type.ptr())) throw py::type_error("ValueKinds: timestamp_type must be a type");
    timestamp_type_ = reinterpret_cast<PyTypeObject *>(timestamp_type.ptr());
    if (timestamp_type_ == datetime_type_ || !PyType_IsSubtype(timestamp_type_, datetime_type_))
        throw py::type_error("ValueKinds: timestamp_type must be pandas' Timestamp, a subclass of datetime");
    instant_ = c_getter(timestamp_type_, "_value");
    unit_ = c_getter(timestamp_type_, "_creso");
    nanosecond_ = c_getter(timestamp_type_, "nanosecond");
    stand_in_found_ = find_stand_in_years(*this, timestamp_type, stand_in_years_);
}

bool ValueKinds::timestamp_instant(PyObject *o, std::int64_t &count, std::int64_t &per_second) const {
    auto read = [o](const TimestampGetter &g) { return read_int(o, g); };
    // numpy's unit codes: seconds, milliseconds, microseconds, nanoseconds.
    switch (read(unit_)) {
        case 7: per_second = 1; break;
        case 8: per_second = 1000; break;
        case 9: per_second = 1000000; break;
        case 10: per_second = 1000000000; break;
        default: return false;
    }
    count = read(instant_);
    return true;
}

std::int64_t ValueKinds::timestamp_nanosecond(PyObject *o) const { return read_int(o, nanosecond_); }

bool ValueKinds::known_tz(PyTypeObject *t) const {
    // A zone's `utcoffset` is found by the plain attribute look-up, unless its class looks
    // attributes up its own way (a `__getattribute__` or `__getattr__` of its own).
    if (t->tp_getattro != PyObject_GenericGetAttr) return false;
    PyTypeObject *owner = nullptr;
    if (defined_along_mro(t, "utcoffset", owner) == nullptr) return false;
    return std::find(tz_types_.begin(), tz_types_.end(), owner) != tz_types_.end();
}

namespace {

// The marker list as the counting takes it; nullopt when a marker is of a kind it cannot compare
// (only the interpreter can then tell which cells equal it).
std::optional<std::vector<Marker>> read_markers(const py::list &markers, const ValueKinds &kinds) {
    std::vector<Marker> out;
    for (py::handle entry : markers) {
        PyObject *m = entry.ptr();
        PyTypeObject *t = Py_TYPE(m);
        std::uint8_t position = 0;
        MarkerKind kind;
        if (is_null_cell(m, kinds)) {
            kind = MarkerKind::Null;
        } else if (t == &PyUnicode_Type || t == &PyBytes_Type) {
            kind = MarkerKind::Text;
        } else if (t == &PyLong_Type || t == &PyBool_Type || t == &PyFloat_Type ||
                   kinds.numpy_kind(t, position) != TAG_UNKNOWN) {
            kind = MarkerKind::Number;
        } else {
            return std::nullopt;
        }
        out.push_back({kind, m});
    }
    return out;
}

enum class Way { Texts, Numbers, Dates };

// The way that counts the column: that of its first counted value. A column with none (every row
// skipped, or a null left out) is counted as numbers, which answer it as the other ways would.
Way pick_way(const CountRequest &request, const ValueKinds &kinds) {
    const Rows &rows = request.rows;
    for (py::ssize_t i = 0; i < rows.n; ++i) {
        if (rows.skipped(i)) continue;
        PyObject *o = rows.at(i);
        if (request.skip_nulls && is_null_cell(o, kinds)) continue;
        if (PyUnicode_CheckExact(o)) return Way::Texts;
        if (kinds.is_date(o)) return Way::Dates;
        return Way::Numbers;
    }
    return Way::Numbers;
}

py::array_t<std::int64_t> int64_array(const std::int64_t *data, std::size_t n) {
    py::array_t<std::int64_t> out(static_cast<py::ssize_t>(n));
    if (n > 0) std::memcpy(out.mutable_data(), data, n * sizeof(std::int64_t));
    return out;
}

// The count as the dict the entries return (the marker keys with markers only).
py::object counted(const CountRequest &request, const ValueKinds &kinds) {
    std::optional<ColumnCount> found;
    switch (pick_way(request, kinds)) {
        case Way::Texts: found = count_plain_texts(request, kinds); break;
        case Way::Dates: found = count_dates(request, kinds); break;
        case Way::Numbers: found = count_numbers(request, kinds); break;
    }
    if (!found) return py::none();
    const ColumnCount &c = *found;
    py::dict d;
    d["tag_rows"] = int64_array(c.tag_rows, TAG_UNKNOWN + 1);
    d["running"] = c.running;
    d["weird_value"] = c.weird_value;
    d["found_int_str"] = c.found_int_str;
    d["found_float_str"] = c.found_float_str;
    d["start_values"] = c.start_values;
    d["distinct"] = c.counted ? py::object(py::int_(c.distinct)) : py::object(py::none());
    d["tag_distinct"] = c.counted ? py::object(int64_array(c.tag_distinct, TAG_UNKNOWN + 1)) : py::object(py::none());
    d["uniques"] = c.uniques;
    d["counts"] = c.counts;
    if (!request.markers.empty()) {
        d["found_markers"] = c.found_markers;
        d["missing_rows"] = c.missing_rows;
    }
    return std::move(d);
}

Detail detail_of(const std::string &detail) {
    if (detail == "tags") return Detail::Tags;
    if (detail == "distinct") return Detail::Distinct;
    if (detail == "sorted") return Detail::Sorted;
    throw py::value_error("numpy_whatis: detail must be 'tags', 'distinct' or 'sorted', not '" + detail + "'");
}

}  // namespace

Rows column_rows(const py::array &values, const py::object &skip, py::array &skip_arr) {
    const char *what = "numpy_whatis";
    require_ndim(values, 1, what);
    require_object_dtype(values, what);
    Rows rows{static_cast<const char *>(values.data()), values.strides(0), values.shape(0)};
    if (!skip.is_none()) {
        skip_arr = py::array::ensure(skip);
        if (!skip_arr || skip_arr.ndim() != 1 || skip_arr.shape(0) != rows.n || skip_arr.dtype().kind() != 'b')
            throw py::value_error("numpy_whatis: the skip mask must be a 1-D boolean array of the column's length");
        rows.skip_base = static_cast<const char *>(skip_arr.data());
        rows.skip_stride = skip_arr.strides(0);
    }
    return rows;
}

py::object whatis_count(const py::array &values, const ValueKinds &kinds, const py::object &skip, bool skip_nulls,
                        const std::string &detail) {
    py::array skip_arr;
    const CountRequest request{column_rows(values, skip, skip_arr), skip_nulls, detail_of(detail), {}};
    return counted(request, kinds);
}

py::object whatis_count_markers(const py::array &values, const ValueKinds &kinds, const py::list &markers,
                                bool stop_at_first) {
    py::array no_skip;
    CountRequest request{column_rows(values, py::none(), no_skip), true, Detail::Tags, {}, stop_at_first};
    // A list of our own, which holds the markers for the whole call whatever becomes of the caller's.
    const py::list held = py::reinterpret_steal<py::list>(PySequence_List(markers.ptr()));
    if (!held) throw py::error_already_set();
    std::optional<std::vector<Marker>> read = read_markers(held, kinds);
    if (!read || read->empty()) return py::none();
    request.markers = std::move(*read);
    return counted(request, kinds);
}

}  // namespace quorvel
