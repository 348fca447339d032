// The tagging scan of the column type inference. Texts are judged with the interpreter's own
// int(), float(), len() and str.isalnum(); numbers by their Python types.
#include "whatis.hpp"

#include <cmath>
#include <cstring>
#include <vector>

#include "common.hpp"

namespace quorvel {

namespace {

// Runs a conversion; true when it succeeds, false on ValueError, other errors propagate.
bool converts(PyObject *result) {
    if (result != nullptr) {
        Py_DECREF(result);
        return true;
    }
    if (PyErr_ExceptionMatches(PyExc_ValueError)) {
        PyErr_Clear();
        return false;
    }
    throw py::error_already_set();
}

bool text_is_int(PyObject *s) {
    return converts(PyUnicode_CheckExact(s) ? PyLong_FromUnicodeObject(s, 10) : PyNumber_Long(s));
}

bool text_is_float(PyObject *s) {
    return converts(PyUnicode_CheckExact(s) ? PyFloat_FromString(s) : PyNumber_Float(s));
}

// Integer and boolean tests depend on the value's type only; remember them per type in one call.
struct TypeTraits {
    PyTypeObject *type;
    bool integer;
    bool boolean;
};

class TypeCache {
  public:
    TypeCache(const py::object &np_integer, const py::object &integral_abc, const py::object &np_bool)
        : np_integer_(np_integer), integral_(integral_abc), np_bool_(np_bool) {}

    const TypeTraits &of(PyObject *o) {
        PyTypeObject *t = Py_TYPE(o);
        for (const TypeTraits &tt : seen_)
            if (tt.type == t) return tt;
        TypeTraits tt{t, false, false};
        tt.integer = PyLong_Check(o) || is_instance(o, np_integer_) || is_instance(o, integral_);
        py::str type_text = py::str(reinterpret_cast<PyObject *>(t));
        tt.boolean = PyUnicode_Find(type_text.ptr(), py::str("bool").ptr(), 0, PY_SSIZE_T_MAX, 1) >= 0 ||
                     is_instance(o, np_bool_);
        seen_.push_back(tt);
        return seen_.back();
    }

  private:
    static bool is_instance(PyObject *o, const py::object &cls) {
        const int r = PyObject_IsInstance(o, cls.ptr());
        if (r < 0) throw py::error_already_set();
        return r == 1;
    }
    py::object np_integer_, integral_, np_bool_;
    std::vector<TypeTraits> seen_;
};

}  // namespace

py::tuple whatis_scan(const py::array &values, const py::object &np_integer, const py::object &integral_abc,
                      const py::object &np_bool) {
    const char *what = "numpy_whatis";
    require_ndim(values, 1, what);
    require_object_dtype(values, what);
    const py::ssize_t n = values.shape(0);
    const char *base = static_cast<const char *>(values.data());
    const py::ssize_t stride = values.strides(0);

    py::array_t<signed char> codes(n);
    signed char *code = codes.mutable_data();
    for (py::ssize_t i = 0; i < n; ++i) code[i] = TAG_NOT_SCANNED;

    TypeCache types(np_integer, integral_abc, np_bool);
    bool found_nonmissing = false, found_int_str = false, found_float_str = false, found_string = false;
    int running = -1;
    py::ssize_t weird = -1, start_at = -1;
    std::vector<std::int64_t> appended;

    for (py::ssize_t i = 0; i < n; ++i) {
        PyObject *o = *reinterpret_cast<PyObject *const *>(base + i * stride);
        if (PyUnicode_Check(o)) {
            const Py_ssize_t len = PyUnicode_GET_LENGTH(o);
            if (found_nonmissing && (len == 0 || (len == 1 && !Py_UNICODE_ISALNUM(PyUnicode_READ_CHAR(o, 0))))) {
                weird = i;
                break;
            }
            const Py_ssize_t dot = PyUnicode_FindChar(o, '.', 0, len, 1);
            if (dot == -2) throw py::error_already_set();
            signed char tag = TAG_CHAR_STR;
            if (dot < 0 && text_is_int(o)) {
                tag = TAG_INT_STR;
                if (!found_int_str && found_string && !found_float_str) start_at = i;
                found_nonmissing = found_int_str = true;
            } else if (dot >= 0 && text_is_float(o)) {
                tag = TAG_FLOAT_STR;
                if (!found_int_str && found_string && !found_float_str) start_at = i;
                found_nonmissing = found_float_str = true;
            } else {
                found_string = true;
                if (found_int_str || found_float_str) appended.push_back(static_cast<std::int64_t>(i));
            }
            running = tag;
            code[i] = tag;
            continue;
        }
        signed char tag = TAG_UNKNOWN;
        if (PyFloat_Check(o)) {
            const double v = PyFloat_AS_DOUBLE(o);
            if (std::isfinite(v) && std::floor(v) == v) {
                tag = TAG_FLOAT_INT_NUM;
                running = (running == TAG_FLOAT_NUM) ? TAG_FLOAT_NUM : TAG_FLOAT_INT_NUM;
            } else {
                tag = TAG_FLOAT_NUM;
                running = TAG_FLOAT_NUM;
            }
            found_nonmissing = true;
        }
        const TypeTraits &tt = types.of(o);
        if (tt.integer) {
            tag = running = TAG_INT_NUM;
            found_nonmissing = true;
        }
        if (tt.boolean) {
            tag = running = TAG_BOOLEAN;
            found_nonmissing = true;
        }
        code[i] = tag;
    }

    py::array_t<std::int64_t> later(static_cast<py::ssize_t>(appended.size()));
    if (!appended.empty()) std::memcpy(later.mutable_data(), appended.data(), appended.size() * sizeof(std::int64_t));
    return py::make_tuple(codes, weird, running, found_int_str, found_float_str, start_at, later);
}

}  // namespace quorvel
