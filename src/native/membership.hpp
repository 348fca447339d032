// Membership masks and missing-value masks. Object columns follow the interpreter's own rules
// (hashing, `==`, pandas' null test); numeric and fixed-width text columns compare against keys
// prepared by the caller, GIL released.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "colcount.hpp"

namespace quorvel {

namespace py = pybind11;

// Makes the one-time look-ups of the masks (numpy's scalar types, the C Decimal), first at the
// core's import: they may run Python code, which could change a column (or a view of one) that a
// call is about to read, or call the masks again while they wait for the look-up; at the import no
// column is being read and no kernel is bound yet. One that fails knows none of its types (their
// values go to the interpreter) and is not tried again.
void look_up_member_types();

// Mask of `x in set(members)` over a 1-D object column (`members` a set, or any iterable of hashable
// values), OR-ed with `isnull(x)` when `with_nulls`; the dates that `kinds` knows are told without
// the interpreter. Members that are all numbers, texts or nulls are placed in the core's keyed table
// (firstseen.hpp), never in the interpreter's set; a member of another kind leaves every element to
// the interpreter's set, and so does, from there on, a member whose class an element's Python code
// changed. A text of a width and length no member text has is answered from them, unhashed.
py::array_t<bool> membership_object_set_mask(const py::array &column, const py::object &members, bool with_nulls,
                                             const py::object &isnull, const ValueKinds &kinds);

// One mask per marker of `x in {marker}` over a 1-D object column, plus the null mask when `with_nulls`;
// returns (null_mask|None, null_error|None, [mask|None], [error|None]): a lookup error is handed back
// per marker (its mask is then None) instead of being raised. The dates that `kinds` knows
// are told without the interpreter.
py::tuple membership_object_marker_masks(const py::array &column, const py::list &markers, bool with_nulls,
                                         const py::object &isnull, const ValueKinds &kinds);

// One mask per key array over a 1-D bool/int/float column (element equal to any key; float64 keys for
// float columns, int64 for signed and bool columns, uint64 for unsigned, keys of any other dtype refused
// with TypeError); returns (nan_mask|None, [mask]).
py::tuple membership_numeric_key_masks(const py::array &column, const py::list &keys, bool with_nulls);

// One mask per key list over a 1-D fixed-width text column ('U' with str keys, 'S' with bytes keys).
py::list membership_text_key_masks(const py::array &column, const py::list &keys);

// Whether any entry of a bool mask is true. The GIL is kept: numpy's own reduction lets it go for
// every mask past a few hundred entries, and threads then queue to take it back after each glance.
bool mask_any(const py::array &mask);

// New bool mask, the OR of one or more bool masks of one shape (GIL kept, as above).
py::array mask_union(const py::list &masks);

}  // namespace quorvel
