// String compression of text columns: whitespace removal and MD5-based integers, plus the text and
// marker helpers they share with the float-string conversion.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace quorvel {

namespace py = pybind11;

// A read-only view of the code points of one text: a Python str's storage or one row of a 'U' array.
struct TextRef {
    int kind = 1;                 // bytes per code unit: 1, 2 or 4
    const void *data = nullptr;   // first code unit
    Py_ssize_t len = 0;           // number of code points
    bool ascii = false;           // every code point below 128 (data is then valid UTF-8)

    Py_UCS4 at(Py_ssize_t i) const { return PyUnicode_READ(kind, data, i); }
};

// The code points of a str object (any str instance; the object must stay alive while the view is used),
// readied first (see ready_text: the first call on a text needs the GIL).
TextRef text_of_str(PyObject *s);

// Decides `text in container` for texts without calling back into Python, when the container is a
// plain list, tuple, set or frozenset of str, None, float, int and bool values; otherwise reports
// that the interpreter must answer.
class TextMarkers {
  public:
    explicit TextMarkers(py::handle container);
    bool fast() const { return fast_; }
    bool contains(const TextRef &t) const;

  private:
    bool fast_ = false;
    std::vector<std::u32string> texts_;
};

// The null test of one entry (None, NaN and whatever `isnull` says of other objects): plain texts,
// bytes and ints are never null, None always is, a float when it is NaN; other objects are handed to
// the `isnull` callable (None: never null); only a True answer makes them null.
class NullTest {
  public:
    explicit NullTest(py::object isnull) : isnull_(std::move(isnull)) {}
    bool operator()(PyObject *o) const;

  private:
    py::object isnull_;
};

// numpy's text form of each entry of a 1-D object array (what `astype(str)` gives it, without its fixed
// width) as a new object array of plain str: a plain str entry is itself, anything else a new text.
py::array text_forms(const py::array &values);

// Rows of a text column whose text form is neither null (`isnull`), nor listed in `misslist`, nor alphanumeric,
// with that text stripped of every whitespace character: returns (row indices int64, new texts object).
py::tuple strip_whitespace_column(const py::array &values, const py::object &isnull, const py::object &misslist);

// MD5 of the UTF-8 text form of each row as an unsigned 128-bit int, `nan` for null or listed rows:
// returns (object array, number of hashed rows, true when some hash is 2**64 or above).
py::tuple md5_column(const py::array &values, const py::object &isnull, const py::object &misslist,
                     const py::object &nan);

}  // namespace quorvel
