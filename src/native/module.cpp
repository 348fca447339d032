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
#include "nanclear.hpp"

static void bind_nanclear(py::module_ &m) {
    m.def("clear_nan_inf", &quorvel::clear_nan_inf, py::arg("arr"),
          "Set every NaN and infinite element of a writeable float32/float64 array to 0, in place; "
          "returns the number of elements changed.");
}

// ---------------------------------------------------------------------------------------------
// Candidate-space counting and decoding (engine descriptors)
// ---------------------------------------------------------------------------------------------
#include "candidates.hpp"

static void bind_candidates(py::module_ &m) {
    m.def("candidate_space_count", &quorvel::candidate_space_count, py::arg("lists"),
          "Number of tuples of pairwise-distinct ids, one from each list in order; None when the ids are not "
          "all integers within 64 bits or the count passes 64 bits.");
    m.def("candidate_space_decode", &quorvel::candidate_space_decode, py::arg("lists"), py::arg("index"),
          "The tuple of ids numbered `index` (the bare id for a single list), as the caller's own objects; "
          "KeyError outside the space; None when the ids, the index or the count do not fit 64 bits.");
}

// ---------------------------------------------------------------------------------------------
// Membership masks, missing-value masks and unique-value helpers (column analysis)
// ---------------------------------------------------------------------------------------------
static void bind_membership(py::module_ &m) {
    (void)m;
}

// ---------------------------------------------------------------------------------------------
// Column type tagging, float-string conversion and string compression (column analysis)
// ---------------------------------------------------------------------------------------------
static void bind_colscan(py::module_ &m) {
    (void)m;
}

// ---------------------------------------------------------------------------------------------
// Preprocessing steps
// ---------------------------------------------------------------------------------------------
static void bind_steps(py::module_ &m) {
    (void)m;
}

// ---------------------------------------------------------------------------------------------
// Label maps and lookup encoding (extra transforms)
// ---------------------------------------------------------------------------------------------
#include "labelmaps.hpp"

static void bind_labelmaps(py::module_ &m) {
    m.def("label_map", &quorvel::label_map, py::arg("values"),
          "Dict from each distinct element of a 1-D object array to 0, 1, ... in order of first appearance "
          "(dict-key equality).");
    m.def("label_codes", &quorvel::label_codes, py::arg("values"), py::arg("label_map"),
          "int64 array of label_map[v] per element of a 1-D object array, -1 for a value without an entry; "
          "None when a code found is not an int within 64 bits.");
}

// ---------------------------------------------------------------------------------------------
// Text cleaning and tokenising (text features)
// ---------------------------------------------------------------------------------------------
static void bind_textclean(py::module_ &m) {
    (void)m;
}

// ---------------------------------------------------------------------------------------------
// Ordinal lookup encoding (estimator add-ons)
// ---------------------------------------------------------------------------------------------
static void bind_lookupenc(py::module_ &m) {
    (void)m;
}

// ---------------------------------------------------------------------------------------------
// Engine transforms: generic and estimator-backed
// ---------------------------------------------------------------------------------------------
#include "engine.hpp"

static void bind_engine(py::module_ &m) {
    m.def("extend_candidate_tuples", &quorvel::extend_candidate_tuples, py::arg("tuples"), py::arg("ids"),
          "New list: each tuple extended by each id it does not hold yet (Python `in`), tuples outer, ids inner.");
}

// ---------------------------------------------------------------------------------------------
// Engine transforms: function transforms and the registry
// ---------------------------------------------------------------------------------------------
#include "functransforms.hpp"

static void bind_functransforms(py::module_ &m) {
    m.def("column_pairs", &quorvel::column_pairs, py::arg("first_ok"), py::arg("second_ok"), py::arg("unordered"),
          "List of (a, b) int tuples, a != b, first_ok[a] and second_ok[b], ordered by a then b; with `unordered`, "
          "each such pair once as (min, max), ascending.");
}

PYBIND11_MODULE(_native, m) {
    m.doc() = "quorvel_libs C++ core: column kernels over numpy arrays";
    bind_pairhash(m);
    bind_nanclear(m);
    bind_candidates(m);
    bind_membership(m);
    bind_colscan(m);
    bind_steps(m);
    bind_labelmaps(m);
    bind_textclean(m);
    bind_lookupenc(m);
    bind_engine(m);
    bind_functransforms(m);
}
