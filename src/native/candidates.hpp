// Counting and numbering the argument tuples of a candidate transform without listing them.
//
// A space is given by k lists of integer column ids, one per argument; a candidate takes one id from
// each list, the k ids pairwise distinct. Candidates are numbered leaf by leaf: the ids of argument d
// are split into cells by their membership in the subsets chosen for the arguments before it, the
// cells are visited in ascending branch number, and inside one leaf the last argument varies fastest.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel {

namespace py = pybind11;

// Outcome of decoding one index.
enum class DecodeStatus { found, out_of_range, unhandled };

// One chosen id: its value and its rank among equal values of its (sorted) list.
struct ChosenId {
    std::int64_t value;
    std::uint32_t rank;
};

// Number of k-tuples of pairwise-distinct ids, id j from lists[j]; nullopt when the count passes 64 bits.
std::optional<std::uint64_t> count_distinct_id_tuples(const std::vector<std::vector<std::int64_t>> &lists);

// Ids of the candidate numbered `index` in argument order (into `out`); out_of_range past the count,
// unhandled when the count passes 64 bits before the index is reached or a leaf cannot be decoded.
DecodeStatus decode_distinct_id_tuple(const std::vector<std::vector<std::int64_t>> &lists, std::uint64_t index,
                                      std::vector<ChosenId> &out);

// Python face of the count: int, or None when the ids are not all integers within 64 bits or the count is larger.
py::object candidate_space_count(const py::sequence &lists);

// Python face of the decoding: the id objects themselves (a tuple for two or more lists, the bare id for one);
// KeyError(index) outside the space; None when the ids, the index or the count do not fit 64 bits.
py::object candidate_space_decode(const py::sequence &lists, const py::object &index);

// The candidates numbered by `indices`, each as candidate_space_decode gives it, from one reading of the
// lists; KeyError for the first index (in the given order) outside the space; None where the one-index
// decoding would give None for some index, or an index does not fit 64 bits.
py::object candidate_space_decode_many(const py::sequence &lists, const py::sequence &indices);

// Number of unordered pairs {a, b}, a != b, with a in `firsts` and b in `seconds` or the other way round.
py::int_ unordered_pair_count(const py::handle &firsts, const py::handle &seconds);

// The unordered pairs numbered by `indices` as (min, max) int tuples, numbered in ascending (min, max) order;
// KeyError for the first index (in the given order) outside the space; TypeError for ids that are not integers.
py::list unordered_pair_decode(const py::handle &firsts, const py::handle &seconds, const py::sequence &indices);

}  // namespace quorvel
