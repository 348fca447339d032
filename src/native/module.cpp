// Python bindings of the C++ core, one section per concern.
// Each concern keeps its kernels in its own <concern>.hpp/.cpp pair; only the bindings live here.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common.hpp"

namespace py = pybind11;

// ---------------------------------------------------------------------------------------------
// Pair hashing (elementops)
// ---------------------------------------------------------------------------------------------
static void bind_pairhash(py::module_ &m) {
    (void)m;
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
static void bind_candidates(py::module_ &m) {
    (void)m;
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

PYBIND11_MODULE(_native, m) {
    m.doc() = "quorvel_libs C++ core: column kernels over numpy arrays";
    bind_pairhash(m);
    bind_nanclear(m);
    bind_candidates(m);
    bind_membership(m);
    bind_colscan(m);
    bind_steps(m);
}
