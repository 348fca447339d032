// Column type tagging: the per-value scan over the distinct values of an object column.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace quorvel {

namespace py = pybind11;

// Tag codes, in the key order of the tag dictionaries built on the Python side.
enum TagCode : signed char {
    TAG_NOT_SCANNED = -1,
    TAG_MISSING = 0,
    TAG_CHAR_STR = 1,
    TAG_DATE_STR = 2,
    TAG_INT_STR = 3,
    TAG_FLOAT_STR = 4,
    TAG_FLOAT_NUM = 5,
    TAG_FLOAT_INT_NUM = 6,
    TAG_INT_NUM = 7,
    TAG_BOOLEAN = 8,
    TAG_UNKNOWN = 9,
};

// Tag the distinct values of a 1-D object array, visited in ascending order (the array's order),
// stopping at the first weird value in a column of numbers (by the rows `counts` gives each value,
// one each for None): returns (tag codes int8 by position, weird position or -1, running tag code
// or -1, int-string seen, float-string seen, position where the start list was taken or -1, later
// start-list positions int64).
py::tuple whatis_scan(const py::array &values, const py::object &np_integer, const py::object &integral_abc,
                      const py::object &np_bool, const py::object &counts);

// The distinct plain texts of a 1-D object array in first-seen order with their row counts; None when
// an entry is not a plain str.
py::object distinct_texts(const py::array &values);

// False when float() of the ready plain text `s` is bound to raise ValueError (a character it never
// accepts, or no character at all); true when it may succeed.
bool text_may_be_float(PyObject *s);

}  // namespace quorvel
