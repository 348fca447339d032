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
static void bind_labelmaps(py::module_ &m) {
    (void)m;
}

// ---------------------------------------------------------------------------------------------
// Text cleaning and tokenising (text features)
// ---------------------------------------------------------------------------------------------
#include "textclean.hpp"

static void bind_textclean(py::module_ &m) {
    m.def("clean_texts", &quorvel::clean_texts, py::arg("arr"),
          "New 2-D object array of cleaned texts: numpy's text form of each element, a whole 'nan' made "
          "empty, non-ASCII characters dropped.");
    m.def("blank_word_counts", &quorvel::blank_word_counts, py::arg("arr"),
          "len(s.strip().split(' ')) for each element of a 1-D unicode array, as int64.");
    m.def("split_tokens", &quorvel::split_tokens, py::arg("arr"),
          "[x.split() for x in arr] for a 1-D object array.");
    m.def("mean_token_vectors", &quorvel::mean_token_vectors, py::arg("arr"), py::arg("rows"),
          py::arg("vectors"),
          "Per element of a 1-D object array, the float64 mean of vectors[rows[token]] over its split() "
          "tokens found in `rows` (zeros when none).");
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
static void bind_engine(py::module_ &m) {
    (void)m;
}

// ---------------------------------------------------------------------------------------------
// Engine transforms: function transforms and the registry
// ---------------------------------------------------------------------------------------------
static void bind_functransforms(py::module_ &m) {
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
    bind_labelmaps(m);
    bind_textclean(m);
    bind_lookupenc(m);
    bind_engine(m);
    bind_functransforms(m);
}
