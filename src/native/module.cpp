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
    // Binds the C++ function as pair_hash. pybind11 checks at compile time that the count of
    // py::arg annotations matches the parameter count, and raises TypeError on a call whose
    // arguments do not convert; the names also allow pair_hash(x=..., y=...).
    m.def("pair_hash", &quorvel::pair_hash, py::arg("x"), py::arg("y"),
          "FNV-1a 64 hash of str(x[i]) + ',' + str(y[i]) (UTF-8 bytes) per row, as int64.");
}

// ---------------------------------------------------------------------------------------------
// NaN and infinity clearing (engine DataUtils)
// ---------------------------------------------------------------------------------------------
#include "nanclear.hpp"

// Static, so the symbol stays inside this translation unit; like every bind_ function here it runs
// once, from the module's init.
static void bind_nanclear(py::module_ &m) {
    // The kernel writes into the caller's own memory, so every view sharing it sees the zeros; a
    // count of 0 means nothing was written.
    m.def("clear_nan_inf", &quorvel::clear_nan_inf, py::arg("arr"),
          "Set every NaN and infinite element of a writeable float32/float64 array to 0, in place; "
          "returns the number of elements changed.");
    // Unsupported input, such as a non-contiguous slice, gives None rather than an exception, so a
    // Python caller needs its own branch for None.
    m.def("has_inf", &quorvel::has_inf, py::arg("arr"),
          "Whether a C- or F-contiguous native float32/float64 array holds +inf or -inf (NaN does not "
          "count); None for any other input.");
    // x is taken as a plain object so that None passes through. blocks and write_back are typed as
    // lists, so pybind11 refuses a tuple with TypeError before the kernel runs. For x of shape (5,
    // 2) and blocks of shapes (5, 3) and (5, 1), the result is (5, 6).
    m.def("join_clean", &quorvel::join_clean, py::arg("x"), py::arg("blocks"), py::arg("write_back"),
          "A new C-order array of the columns of x (or none for None) followed by those of the blocks, "
          "with the blocks' NaN and infinite values set to 0, also in each block whose write_back flag is "
          "true; every array 2-D, all float32 or all float64.");
}

// ---------------------------------------------------------------------------------------------
// Candidate-space counting and decoding (engine descriptors)
// ---------------------------------------------------------------------------------------------
#include "candidates.hpp"

static void bind_candidates(py::module_ &m) {
    // Worked example: lists [[1, 2], [2, 3]] give the tuples (1, 2), (1, 3) and (2, 3), while (2,
    // 2) repeats an id and is left out, so the count is 3.
    m.def("candidate_space_count", &quorvel::candidate_space_count, py::arg("lists"),
          "Number of tuples of pairwise-distinct ids, one from each list in order; None when the ids are not "
          "all integers within 64 bits or the count passes 64 bits.");
    // For those lists, indices 0 to 2 lie in the space and index 3 raises KeyError, since the
    // valid indices run from 0 to the count minus 1.
    m.def("candidate_space_decode", &quorvel::candidate_space_decode, py::arg("lists"), py::arg("index"),
          "The tuple of ids numbered `index` (the bare id for a single list), as the caller's own objects; "
          "KeyError outside the space; None when the ids, the index or the count do not fit 64 bits.");
    // An index outside the space raises, so the caller gets either the full list or no list at
    // all.
    m.def("candidate_space_decode_many", &quorvel::candidate_space_decode_many, py::arg("lists"),
          py::arg("indices"),
          "List of the candidates numbered by `indices`, each as candidate_space_decode gives it, from one reading "
          "of the lists; KeyError for the first index outside the space; None where candidate_space_decode would "
          "give None, or an index does not fit 64 bits.");
    // Worked example: firsts [1, 2] and seconds [2, 1] reach {1, 2} from both sides, which counts
    // once, while {1, 1} and {2, 2} are excluded, so the count is 1.
    m.def("unordered_pair_count", &quorvel::unordered_pair_count, py::arg("firsts"), py::arg("seconds"),
          "Number of unordered pairs {a, b}, a != b, with a in `firsts` and b in `seconds` or the other way "
          "round (integer ids).");
    // Takes the same firsts and seconds as unordered_pair_count, whose result bounds the indices;
    // in the example above, index 0 gives (1, 2) and index 1 raises KeyError.
    m.def("unordered_pair_decode", &quorvel::unordered_pair_decode, py::arg("firsts"), py::arg("seconds"),
          py::arg("indices"),
          "List of the unordered pairs numbered by `indices`, as (min, max) int tuples numbered in ascending "
          "order; KeyError for the first index outside the space; TypeError for non-integer ids.");
}

// ---------------------------------------------------------------------------------------------
// Membership masks, missing-value masks and per-entry helpers of unique-value lookups (column analysis)
// ---------------------------------------------------------------------------------------------
#include "floattexts.hpp"
#include "intentries.hpp"
#include "labelcompress.hpp"
#include "membership.hpp"

// The using-directive brings the _a literal, which builds the same argument annotation as py::arg.
static void bind_membership(py::module_ &m) {
    using namespace pybind11::literals;
    // Every parameter after py::kw_only() must be named, so a full call ends with kinds=...; a
    // fifth positional argument is refused with TypeError.
    m.def("membership_object_set_mask", &quorvel::membership_object_set_mask, "column"_a, "members"_a,
          "with_nulls"_a, "isnull"_a, py::kw_only(), "kinds"_a,
          "Mask of `x in set(members)` over a 1-D object column (members a set or a list), OR-ed with the null "
          "test; numbers, texts and nulls placed in the keyed table, the dates `kinds` knows told without the "
          "interpreter.");
    // Same argument layout as membership_object_set_mask, with markers in the place of members and
    // kinds again keyword-only.
    m.def("membership_object_marker_masks", &quorvel::membership_object_marker_masks, "column"_a, "markers"_a,
          "with_nulls"_a, "isnull"_a, py::kw_only(), "kinds"_a,
          "Per-marker masks of a 1-D object column: (null_mask, null_error, masks, errors); the dates `kinds` "
          "knows are told without the interpreter.");
    // Takes no kinds; all three parameters may be passed positionally.
    m.def("membership_numeric_key_masks", &quorvel::membership_numeric_key_masks, "column"_a, "keys"_a,
          "with_nulls"_a, "Per-key-array masks of a 1-D bool/int/float column: (nan_mask, masks).");
    m.def("membership_text_key_masks", &quorvel::membership_text_key_masks, "column"_a, "keys"_a,
          "Per-key-list masks of a 1-D fixed-width str or bytes column.");
    m.def("no_int_entries", &quorvel::no_int_entries, "column"_a, "markers"_a,
          "True when no entry of a 1-D object column outside `markers` converts with int().");
    // Worked example: [3.0, 'a', None] with None flagged in isnull gives ['3', 'a', '?'].
    m.def("float2str_texts", &quorvel::float2str_texts, "column"_a, "isnull"_a,
          "Texts of a 1-D object column: str kept, nulls '?', integral floats without decimals.");
    // compress is called once for each replaced entry, so each such entry runs interpreter code;
    // misslist holds the markers that are kept as they are.
    m.def("compress_labels", &quorvel::compress_labels, "labels"_a, "misslist"_a,
          "compress"_a, "isnull"_a,
          "Labels with every non-null, non-missing, non-alphanumeric entry replaced by compress(entry).");
    m.def("mask_any", &quorvel::mask_any, "mask"_a, "Whether any entry of a bool mask is true (GIL kept).");
    // The result is new, so no input mask changes; [[T, F], [F, F]] gives [T, F].
    m.def("mask_union", &quorvel::mask_union, "masks"_a, "New bool mask: the OR of bool masks of one shape.");
}

// ---------------------------------------------------------------------------------------------
// Column type tagging, float-string conversion and string compression (column analysis)
// ---------------------------------------------------------------------------------------------
#include "floatstr.hpp"
#include "strcompress.hpp"
#include "whatis.hpp"

static void bind_colscan(py::module_ &m) {
    // np_integer, integral_abc and np_bool are handed in by the caller rather than looked up here.
    // counts is keyword-only and defaults to None, so whatis_scan(values, a, b, c) is a complete
    // call.
    m.def("whatis_scan", &quorvel::whatis_scan, py::arg("values"), py::arg("np_integer"), py::arg("integral_abc"),
          py::arg("np_bool"), py::kw_only(), py::arg("counts") = py::none(),
          "Tag the distinct values of an object column, given in ascending order with their row counts "
          "(codes, weird position, running tag, int-string seen, float-string seen, start-list position, "
          "later start-list positions).");
    m.def("distinct_texts", &quorvel::distinct_texts, py::arg("values"),
          "Distinct plain texts of an object column in first-seen order with their row counts, or None.");
    // Worked example: ['1.5', 'x', None] with None flagged null gives [1.5, nan, nan] and one
    // report line, for 'x'.
    m.def("floatstr_to_float", &quorvel::floatstr_to_float, py::arg("values"), py::arg("isnull"),
          py::arg("markers"),
          "float() of each entry, NaN for markers, nulls and texts that do not convert; returns "
          "(float64 array, report lines for the entries that did not convert).");
    m.def("text_forms", &quorvel::text_forms, py::arg("values"),
          "numpy's text form of each entry of a 1-D object array, as a new object array of str.");
    // Worked example: ' a-b ' appears as 'a-b', while 'ab' is left out because it is alphanumeric.
    m.def("strip_whitespace_column", &quorvel::strip_whitespace_column, py::arg("values"), py::arg("isnull"),
          py::arg("misslist"),
          "Rows whose text form is not missing and not alphanumeric, with that text without whitespace.");
    // nan is the caller's fill object and is placed as is in the rows not hashed. The third
    // element is true when some MD5, read as a 128-bit int, has a nonzero upper 64 bits.
    m.def("md5_column", &quorvel::md5_column, py::arg("values"), py::arg("isnull"), py::arg("misslist"),
          py::arg("nan"),
          "MD5 of each non-missing text form as a 128-bit int, `nan` elsewhere; returns "
          "(object array, hashed rows, some hash >= 2**64).");
}

// ---------------------------------------------------------------------------------------------
// Counting the values of object columns of texts, numbers or dates (column analysis)
// ---------------------------------------------------------------------------------------------
#include "colcount.hpp"
#include "valuetable.hpp"

static void bind_colcount(py::module_ &m) {
    // Only a constructor is bound, so Python can build a ValueKinds and pass it back but cannot
    // read its members. The leading py::kw_only() makes all six arguments keyword-only.
    py::class_<quorvel::ValueKinds>(m, "ValueKinds",
                                    "The values whatis_count knows besides the interpreter's own numbers, texts "
                                    "and dates; every entry checked.")
        .def(py::init<const py::tuple &, const py::tuple &, const py::tuple &, const py::tuple &, const py::object &,
                      const py::tuple &>(),
             py::kw_only(), py::arg("numpy_floats"), py::arg("numpy_ints"), py::arg("numpy_bools"),
             py::arg("null_objects"), py::arg("timestamp_type"), py::arg("tz_types"));
    // skip_nulls and detail follow the defaulted skip without a default of their own, which
    // keyword-only parameters allow; a minimal call is whatis_count(values, kinds,
    // skip_nulls=False, detail='tags').
    m.def("whatis_count", &quorvel::whatis_count, py::arg("values"), py::arg("kinds"), py::kw_only(),
          py::arg("skip") = py::none(), py::arg("skip_nulls"), py::arg("detail"),
          "The values of the unskipped rows of a 1-D object column of texts, numbers or dates, counted by "
          "hashing, with the ascending tagging scan over them, as a dict (tag_rows, running, weird_value, "
          "found_int_str, found_float_str, start_values, distinct, tag_distinct, uniques, counts); detail "
          "'tags', 'distinct' or 'sorted' says how much is told of the values; None where a sort of every "
          "cell must answer.");
    m.def("whatis_count_markers", &quorvel::whatis_count_markers, py::arg("values"), py::arg("kinds"),
          py::arg("markers"), py::kw_only(), py::arg("stop_at_first"),
          "The same with detail 'tags', finding the markers in the same pass (the null cells and those equal "
          "to a number marker; plus found_markers, missing_rows); None where masks must find the markers "
          "or a sort must answer.");
    // The leading underscore marks the name private by Python convention. With on=True every new
    // key collides, so probes lengthen with each key; that is the condition under which
    // distinct_count and first_seen_values take their fallback paths.
    m.def("_set_tables_to_one_slot", &quorvel::set_tables_to_one_slot, py::arg("on"),
          "For tests: send every key of the core's hash tables made from now on to one slot (the counting, "
          "the distinct count, the membership masks of texts, the distinct values in first-seen order and the "
          "kernels that share one result per distinct text or value).");
}

// ---------------------------------------------------------------------------------------------
// Counting typed columns in one pass (column analysis)
// ---------------------------------------------------------------------------------------------
#include "typedcount.hpp"

static void bind_typedcount(py::module_ &m) {
    // imag and boxed default to None and must be named, so typed_count(column, keys) handles a
    // plain real column; keys such as [0, 1, 5] qualify, [1, 1, 5] does not.
    m.def("typed_count", &quorvel::typed_count, py::arg("column"), py::arg("keys"), py::kw_only(),
          py::arg("imag") = py::none(), py::arg("boxed") = py::none(),
          "(null rows, rows of a finite whole value, int64 rows equal to each key) of a 1-D bool/int/float column, "
          "keys strictly ascending of its key dtype; with `imag` the column is the real parts of complex numbers, "
          "with `boxed` = (lo, hi) the int64 counts of dates or durations (NaT null, keys compared outside "
          "[lo, hi] only).");
}

// ---------------------------------------------------------------------------------------------
// Label maps and lookup encoding (extra transforms)
// ---------------------------------------------------------------------------------------------
#include "labelmaps.hpp"

static void bind_labelmaps(py::module_ &m) {
    // Worked example: label_map(values) builds the whole map, but with max_labels=2 and values a,
    // b, a, c the third distinct value c would need a third entry, so the result is None.
    m.def("label_map", &quorvel::label_map, py::arg("values"), py::arg("max_labels") = -1,
          "Dict from each distinct element of a 1-D object array to 0, 1, ... in order of first appearance "
          "(dict-key equality); None as soon as it would hold more than max_labels entries (no bound when "
          "negative).");
    // Given the dict that label_map returns for a, b, a, c, the codes are [0, 1, 0, 2]; a value d
    // with no entry gets -1.
    m.def("label_codes", &quorvel::label_codes, py::arg("values"), py::arg("label_map"),
          "int64 array of label_map[v] per element of a 1-D object array, -1 for a value without an entry; "
          "None when a code found is not an int within 64 bits.");
}

// ---------------------------------------------------------------------------------------------
// Distinct counts (column-property predicates)
// ---------------------------------------------------------------------------------------------
#include "distinct.hpp"

static void bind_distinct(py::module_ &m) {
    // stop_at has no default. By the docstring's rules, [nan, nan, -0.0, 0.0] holds 2 distinct
    // values, and an object array holding an int gives None.
    m.def("distinct_count", &quorvel::distinct_count, py::arg("values"), py::arg("stop_at"),
          "Distinct values of a 1-D bool/int/float32/float64, fixed-width text or all-str object array "
          "(NaNs one value, -0.0 == 0.0), counting stops at stop_at (no cap when negative), by numpy's sorted "
          "unique where the hash table's probes grow long; None for an object array holding anything but str.");
}

// ---------------------------------------------------------------------------------------------
// Distinct values in the order first met (unknown-value replacement)
// ---------------------------------------------------------------------------------------------
#include "firstseen.hpp"

static void bind_firstseen(py::module_ &m) {
    // Worked example: [1, 1.0, 'a', 1] gives [1, 'a'], because 1.0 and the last 1 equal the int 1
    // met first, and that element is the one kept.
    m.def("first_seen_values", &quorvel::first_seen_values, py::arg("column"), py::arg("kinds"),
          "The distinct values of a 1-D object array in the order first met, each as the first element holding "
          "it, as pandas' unique gives them (equal numbers of any type are one, the interpreter's float NaNs one, "
          "each other null its own), through the keyed hash table or, where its probes grow long, an ordered "
          "tree; None when an element is of a kind the table does not key (neither None, a number, a text nor "
          "a null that `kinds` or numpy knows).");
}


// ---------------------------------------------------------------------------------------------
// Text cleaning and tokenising (text features)
// ---------------------------------------------------------------------------------------------
#include "textclean.hpp"

// clear_nan_texts and sort_texts rewrite the array passed in, so any other reference to that array
// sees the change.
static void bind_textclean(py::module_ &m) {
    // Only a text that is exactly 'nan' is emptied, so 'nano' stays as it is, while 'café' comes
    // back as 'caf'.
    m.def("clean_texts", &quorvel::clean_texts, py::arg("arr"),
          "New 2-D object array of cleaned texts: numpy's text form of each element, a whole 'nan' made "
          "empty, non-ASCII characters dropped.");
    // Worked example: with [1.5, 1.5, 'x'] both floats share one new text '1.5', while 'x' is
    // returned as the same str object.
    m.def("text_forms_shared", &quorvel::text_forms_shared, py::arg("arr"),
          "numpy's text form of each element of a 1-D object array, as a new object array: plain str elements "
          "kept, one new text per distinct value otherwise.");
    // batches holds (start, stop) pairs; a float NaN in a run becomes '' because numpy's text form
    // of it is 'nan'.
    m.def("clear_nan_texts", &quorvel::clear_nan_texts, py::arg("arr"), py::arg("batches"),
          "Rewrites a 1-D object array in place, run by run of (start, stop) rows: each element its text "
          "form, '' where that is 'nan'.");
    // Worked example: ['b', 'a', 'b'] becomes ['a', 'b', 'b'] in place, and the counts are [1, 2].
    m.def("sort_texts", &quorvel::sort_texts, py::arg("arr"),
          "Stable in-place sort of a 1-D object array of str, returning the count of each distinct text in "
          "ascending order; None for any other array.");
    // Worked example: '  a  b ' strips to 'a  b', which split(' ') cuts into ['a', '', 'b'],
    // giving 3; an empty string gives 1, since ''.split(' ') is [''].
    m.def("blank_word_counts", &quorvel::blank_word_counts, py::arg("arr"),
          "len(s.strip().split(' ')) for each element of a 1-D unicode array or object array of str, as "
          "int64.");
    // split() with no separator folds runs of whitespace, so 'a  b ' gives ['a', 'b'] and '' gives
    // [].
    m.def("split_tokens", &quorvel::split_tokens, py::arg("arr"),
          "[x.split() for x in arr] for a 1-D object array.");
    // rows maps a token to a row of vectors. For 'a b z' with rows {'a': 0, 'b': 1}, the result is
    // the mean of vectors[0] and vectors[1], and 'z' is skipped.
    m.def("mean_token_vectors", &quorvel::mean_token_vectors, py::arg("arr"), py::arg("rows"),
          py::arg("vectors"),
          "Per element of a 1-D object array, the float64 mean of vectors[rows[token]] over its split() "
          "tokens found in `rows` (zeros when none).");
}

// ---------------------------------------------------------------------------------------------
// Ordinal lookup encoding (estimator add-ons)
// ---------------------------------------------------------------------------------------------
#include "lookupenc.hpp"

static void bind_lookupenc(py::module_ &m) {
    // Worked example: with table {'a': 1, 'b': 2}, ['b', 'a'] gives int64 [2, 1]. A key mapping to
    // 1.5 switches the result to an array made from the results list.
    m.def("table_lookup", &quorvel::table_lookup, py::arg("values"), py::arg("table"),
          "table[v] per element of a 1-D object array: int64 codes, or an array made from the list of results "
          "when they are not all Python ints within 64 bits; KeyError(v) for a missing key.");
    // Worked example: ['a', 'b', 'a'] against known {'a'} lists 'b' once; with want_mask false the
    // second element is None.
    m.def("set_unknowns", &quorvel::set_unknowns, py::arg("values"), py::arg("known"), py::arg("want_mask"),
          "(list of the distinct elements of a 1-D object array not in the set `known`, membership mask or None).");
    // Worked example: [1, 5, 3] against [1, 3] gives the mask [True, False, True] and 1
    // non-member.
    m.def("sorted_membership", &quorvel::sorted_membership, py::arg("values"), py::arg("sorted_known"),
          "(membership mask, count of non-members) of a 1-D numeric array in a strictly ascending array of the "
          "same dtype; None when the kernel does not apply.");
    // Worked example: [0, 2, 4] against [1, 3] gives [0, 1, 2]; a value equal to a key, such as 3,
    // gets that key's position, 1.
    m.def("sorted_positions", &quorvel::sorted_positions, py::arg("values"), py::arg("sorted_known"),
          "Leftmost insertion positions (int64) of a 1-D numeric array in a strictly ascending array of the same "
          "dtype, as numpy.searchsorted gives; None when the kernel does not apply.");
}

// ---------------------------------------------------------------------------------------------
// Engine transforms: generic and estimator-backed
// ---------------------------------------------------------------------------------------------
#include "engine.hpp"

static void bind_engine(py::module_ &m) {
    // Worked example: tuples [(1,), (2,)] with ids [1, 2] give [(1, 2), (2, 1)], each tuple
    // skipping the id it already holds.
    m.def("extend_candidate_tuples", &quorvel::extend_candidate_tuples, py::arg("tuples"), py::arg("ids"),
          "New list: each tuple extended by each id it does not hold yet (Python `in`), tuples outer, ids inner.");
    m.def("column_major_copy", &quorvel::column_major_copy, py::arg("x"), py::arg("ids"),
          "A new Fortran-order copy of the listed columns of a 2-D numeric array (any strides).");
}

// ---------------------------------------------------------------------------------------------
// Engine transforms: function transforms and the registry
// ---------------------------------------------------------------------------------------------
#include "functransforms.hpp"

static void bind_functransforms(py::module_ &m) {
    // Worked example: first_ok [T, T, F] and second_ok [T, T, T] give (0, 1), (0, 2), (1, 0), (1,
    // 2); with unordered, (1, 0) merges into (0, 1), leaving (0, 1), (0, 2), (1, 2).
    m.def("column_pairs", &quorvel::column_pairs, py::arg("first_ok"), py::arg("second_ok"), py::arg("unordered"),
          "List of (a, b) int tuples, a != b, first_ok[a] and second_ok[b], ordered by a then b; with `unordered`, "
          "each such pair once as (min, max), ascending.");
}

// ---------------------------------------------------------------------------------------------
// Column and dataset checks (column analysis)
// ---------------------------------------------------------------------------------------------
#include "fcplus.hpp"

static void bind_fcplus(py::module_ &m) {
    // Worked example: factor 2, mean 0, limit 5, lo -10 and hi 10 over [1, 3, 2] scale the entries
    // to 2, 6 and 4; abs(6) > 5 is the first failure, so the result is 1.
    m.def("fcplus_first_out_of_band", &quorvel::fcplus_first_out_of_band, py::arg("column"), py::arg("factor"),
          py::arg("mean"), py::arg("limit"), py::arg("lo"), py::arg("hi"),
          "Index of the first entry x of a 1-D object column with abs(factor * x - mean) > limit, "
          "factor * x > hi or factor * x < lo, with Python arithmetic; -1 when every entry passes.");
}

// The name _native must match the built extension's file name, because Python finds the init
// function by that name.
PYBIND11_MODULE(_native, m) {
    m.doc() = "quorvel_libs C++ core: column kernels over numpy arrays";
    quorvel::look_up_member_types();  // first: no kernel to call back into while it runs
    bind_pairhash(m);
    bind_nanclear(m);
    bind_candidates(m);
    bind_colcount(m);  // first: the masks take its kinds
    bind_membership(m);
    bind_colscan(m);
    bind_typedcount(m);
    bind_labelmaps(m);
    bind_distinct(m);
    bind_firstseen(m);
    bind_textclean(m);
    bind_lookupenc(m);
    bind_engine(m);
    bind_functransforms(m);
    bind_fcplus(m);
}
