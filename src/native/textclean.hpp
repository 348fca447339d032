// Text cleaning and tokenising for the text features: per-row loops with the interpreter's own
// character classes, so every result equals what the equivalent Python expression gives.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace quorvel {

namespace py = pybind11;

// New 2-D object array of the cleaned texts of a 2-D object array: numpy's text form of each element, a whole "nan" made "", then every non-ASCII character dropped (without the GIL for blocks with many non-ASCII characters to copy).
py::array clean_texts(const py::array &arr);

// numpy's text form of each element of a 1-D object array (what astype(str) makes of it, trailing NULs dropped) as a new object array of plain str: the element itself where it is a plain str that is its own text form, otherwise a new text (an np.str_ too), one object per distinct text (sharing pauses over a stretch of rows where nearly every text met is new, as there is then little to share).
py::array text_forms_shared(const py::array &arr);

// Rewrites a 1-D object array in place, one (start, stop) run of rows after another: each element becomes its text form as text_forms_shared makes it (one new object per distinct text over the whole call, as sharing allows), "" where that is "nan"; a run is written once all its texts are made, each slot's object read again as it is replaced (a finalizer run meanwhile may have rewritten it).
void clear_nan_texts(const py::array &arr, const std::vector<std::pair<py::ssize_t, py::ssize_t>> &batches);

// Sorts a writeable 1-D object array of plain str in place, stably in str's order (as arr.sort(kind="stable") does), and returns the row count of each distinct text in ascending order as int64; None, the array untouched, for any other array.
py::object sort_texts(const py::array &arr);

// Per element of a 1-D native unicode array, or of a 1-D object array of str, len(s.strip().split(" ")) of its text less trailing NULs, as int64.
py::array_t<std::int64_t> blank_word_counts(const py::array &arr);

// Per element of a 1-D object array, the list that x.split() gives (str cells split in the core, equal tokens one shared str), as a new list.
py::list split_tokens(const py::array &arr);

// Per element of a 1-D object array, the float64 mean of the float32/float64 rows of `vectors` that `rows` (token -> row number) gives the element's split() tokens, each occurrence counted; zeros when no token has a row (tokens and sums without the GIL, one lookup per distinct token).
py::array_t<double> mean_token_vectors(const py::array &arr, const py::dict &rows, const py::array &vectors);

}  // namespace quorvel
