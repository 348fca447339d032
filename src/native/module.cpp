// Python bindings of the C++ core, one section per concern.
// Each concern keeps its kernels in its own <concern>.hpp/.cpp pair; only the bindings live here.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common.hpp"
#include "pairhash.hpp"

namespace py = pybind11;

// ---------------------------------------------------------------------------------------------
// Pair hashing (elementops)
// ---------------------------------------------------------------------------------------------
static void bind_pairhash(py::module_ &m) {
    m.def("pair_hash", &quorvel::pair_hash, py::arg("x"), py::arg("y"),
          "FNV-1a 64 hash of str(x[i]) + ',' + str(y[i]) (UTF-8 bytes) per row, as int64.");
}

// ---------------------------------------------------------------------------------------------
// NaN and infinity clearing (engine DataUtils)
// ---------------------------------------------------------------------------------------------
static void bind_nanclear(py::module_ &m) {
    (void)m;
}

// ---------------------------------------------------------------------------------------------
// Candidate-space counting and decoding (engine descriptors)
// ---------------------------------------------------------------------------------------------
static void bind_candidates(py::module_ &m) {
    (void)m;
}

// ---------------------------------------------------------------------------------------------
// Membership masks, missing-value masks and unique-value helpers (column analysis)
// ---------------------------------------------------------------------------------------------
#include "membership.hpp"

static void bind_membership(py::module_ &m) {
    using namespace pybind11::literals;
    m.def("membership_object_set_mask", &quorvel::membership_object_set_mask, "column"_a, "ref"_a,
          "with_nulls"_a, "isnull"_a, "Mask of `x in ref` over a 1-D object column, OR-ed with the null test.");
    m.def("membership_object_marker_masks", &quorvel::membership_object_marker_masks, "column"_a, "markers"_a,
          "with_nulls"_a, "isnull"_a,
          "Per-marker masks of a 1-D object column: (null_mask, null_error, masks, errors).");
    m.def("membership_numeric_key_masks", &quorvel::membership_numeric_key_masks, "column"_a, "keys"_a,
          "with_nulls"_a, "Per-key-array masks of a 1-D bool/int/float column: (nan_mask, masks).");
    m.def("membership_text_key_masks", &quorvel::membership_text_key_masks, "column"_a, "keys"_a,
          "Per-key-list masks of a 1-D fixed-width str or bytes column.");
    m.def("membership_no_int_entries", &quorvel::membership_no_int_entries, "column"_a, "markers"_a,
          "True when no entry of a 1-D object column outside `markers` converts with int().");
    m.def("membership_float2str", &quorvel::membership_float2str, "column"_a, "isnull"_a,
          "Texts of a 1-D object column: str kept, nulls '?', integral floats without decimals.");
    m.def("membership_compress_labels", &quorvel::membership_compress_labels, "labels"_a, "misslist"_a,
          "compress"_a, "isnull"_a,
          "Labels with every non-null, non-missing, non-alphanumeric entry replaced by compress(entry).");
}

// ---------------------------------------------------------------------------------------------
// Column type tagging, float-string conversion and string compression (column analysis)
// ---------------------------------------------------------------------------------------------
#include "floatstr.hpp"
#include "strcompress.hpp"
#include "whatis.hpp"

static void bind_colscan(py::module_ &m) {
    m.def("whatis_scan", &quorvel::whatis_scan, py::arg("values"), py::arg("order"), py::arg("np_integer"),
          py::arg("integral_abc"), py::arg("np_bool"),
          "Tag the distinct values of an object column in ascending order (codes, weird position, running "
          "tag, int-string seen, float-string seen, start-list position, later start-list positions).");
    m.def("argsort_texts", &quorvel::argsort_texts, py::arg("values"),
          "Ascending order of a 1-D object array of plain texts (by code points), or None.");
    m.def("floatstr_to_float", &quorvel::floatstr_to_float, py::arg("values"), py::arg("isnull"),
          py::arg("markers"),
          "float() of each entry, NaN for markers, nulls and texts that do not convert; returns "
          "(float64 array, report lines for the entries that did not convert).");
    m.def("strip_whitespace_column", &quorvel::strip_whitespace_column, py::arg("values"), py::arg("isnull"),
          py::arg("misslist"),
          "Rows whose text form is not missing and not alphanumeric, with that text without whitespace.");
    m.def("md5_column", &quorvel::md5_column, py::arg("values"), py::arg("isnull"), py::arg("misslist"),
          py::arg("nan"),
          "MD5 of each non-missing text form as a 128-bit int, `nan` elsewhere; returns "
          "(object array, hashed rows, some hash >= 2**64).");
}

// ---------------------------------------------------------------------------------------------
// Preprocessing steps
// ---------------------------------------------------------------------------------------------
static void bind_steps(py::module_ &m) {
    (void)m;
}

PYBIND11_MODULE(_native, m) {
    m.doc() = "quorvel_libs C++ core: column kernels over numpy arrays";
    bind_pairhash(m);
    bind_nanclear(m);
    bind_candidates(m);
    bind_membership(m);
    bind_colscan(m);
    bind_steps(m);
}
