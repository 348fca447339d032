// The entry of the counting ways: the request read and checked, the way picked by the first value
// counted, and what the way found handed back as one dict.
#include "colcount.hpp"

#include <datetime.h>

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

}  // namespace

ValueKinds::ValueKinds(const py::tuple &numpy_floats, const py::tuple &numpy_ints, const py::tuple &numpy_bools,
                       const py::tuple &null_objects, const py::object &timestamp_type, const py::tuple &tz_types)
    : held_(py::make_tuple(numpy_floats, numpy_ints, numpy_bools, null_objects, timestamp_type, tz_types)) {
    const std::pair<const py::tuple *, TagCode> groups[] = {
        {&numpy_floats, TAG_FLOAT_NUM}, {&numpy_ints, TAG_INT_NUM}, {&numpy_bools, TAG_BOOLEAN}};
    const char *names[] = {"numpy_floats", "numpy_ints", "numpy_bools"};
    for (std::size_t g = 0; g < 3; ++g) {
        std::vector<PyTypeObject *> types;
        append_types(*groups[g].first, names[g], types);
        for (PyTypeObject *t : types) numpy_types_.push_back({t, groups[g].second});
    }
    // A number's type is kept as one byte beside the types of the interpreter (see numdistinct.cpp).
    if (numpy_types_.size() > 200) throw py::value_error("ValueKinds: too many numpy types");
    for (py::handle o : null_objects) nulls_.push_back(o.ptr());
    if (!PyType_Check(timestamp_type.ptr())) throw py::type_error("ValueKinds: timestamp_type must be a type");
    timestamp_type_ = reinterpret_cast<PyTypeObject *>(timestamp_type.ptr());
    append_types(tz_types, "tz_types", tz_types_);
    // The datetime module stays loaded once imported, and its types with it.
    const PyDateTime_CAPI *api = static_cast<const PyDateTime_CAPI *>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
    if (api == nullptr) throw py::error_already_set();
    datetime_type_ = api->DateTimeType;
    date_type_ = api->DateType;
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
        if (m == Py_None || kinds.null_object(m)) {
            kind = MarkerKind::Null;
        } else if (t == &PyUnicode_Type || t == &PyBytes_Type) {
            kind = MarkerKind::Text;
        } else if (t == &PyLong_Type || t == &PyBool_Type) {
            kind = MarkerKind::Number;
        } else if (t == &PyFloat_Type || kinds.numpy_kind(t, position) != TAG_UNKNOWN) {
            const bool nan = PyFloat_Check(m) && std::isnan(PyFloat_AS_DOUBLE(m));
            kind = nan ? MarkerKind::Null : MarkerKind::Number;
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

py::dict as_dict(const ColumnCount &c) {
    py::dict d;
    d["distinct"] = c.distinct;
    d["tag_distinct"] = int64_array(c.tag_distinct, TAG_UNKNOWN + 1);
    d["tag_rows"] = int64_array(c.tag_rows, TAG_UNKNOWN + 1);
    d["running"] = c.running;
    d["weird_value"] = c.weird_value;
    d["found_int_str"] = c.found_int_str;
    d["found_float_str"] = c.found_float_str;
    d["start_values"] = c.start_values;
    d["uniques"] = c.uniques;
    d["counts"] = c.counts;
    d["found_markers"] = c.found_markers;
    d["missing_rows"] = c.missing_rows;
    return d;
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
                        bool sort, bool count_distinct, const py::object &markers, bool stop_at_first) {
    py::array skip_arr;
    CountRequest request{column_rows(values, skip, skip_arr), skip_nulls, sort, count_distinct, !markers.is_none(),
                         {}, stop_at_first};
    py::list marker_list;
    if (request.with_markers) {
        if (!py::isinstance<py::list>(markers)) throw py::type_error("numpy_whatis: markers must be a list or None");
        if (!skip.is_none() || sort)
            throw py::value_error("numpy_whatis: markers are taken without a skip mask and without sorting");
        // A list of our own, which holds the markers for the whole call whatever becomes of the caller's.
        marker_list = py::reinterpret_steal<py::list>(PySequence_List(markers.ptr()));
        if (!marker_list) throw py::error_already_set();
        std::optional<std::vector<Marker>> read = read_markers(marker_list, kinds);
        if (!read) return py::none();
        request.markers = std::move(*read);
        // Null cells are counted apart, for a null marker to find them.
        request.skip_nulls = true;
    }

    std::optional<ColumnCount> found;
    switch (pick_way(request, kinds)) {
        case Way::Texts: found = count_texts(request, kinds); break;
        case Way::Dates: found = count_dates(request, kinds); break;
        case Way::Numbers: found = count_numbers(request, kinds); break;
    }
    if (!found) return py::none();
    return as_dict(*found);
}

}  // namespace quorvel
