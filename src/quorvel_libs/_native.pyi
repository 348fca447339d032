# Types of the compiled core, one entry per kernel, in the order of the binding sections.
#
# Arrays are numpy arrays; a kernel checks dtype and dimensions itself and raises TypeError or
# ValueError with a clear text. Callbacks such as `isnull` are Python callables of one value.
# Names starting with "_" exist only here: the kernels return plain tuples.

from collections.abc import Callable, Container, Iterable, Mapping, Sequence
from typing import Any, Literal, SupportsIndex, TypeAlias

import numpy as np
import numpy.typing as npt

_Mask: TypeAlias = npt.NDArray[np.bool_]
_IsNull: TypeAlias = Callable[[Any], object]

# whatis_scan: (tag codes by position, position of the weird value that stopped the scan or
# -1, running tag code or -1, int-string seen, float-string seen, position where the start list
# was taken or -1, positions appended to the start list later).
_WhatisScan: TypeAlias = tuple[
    npt.NDArray[np.int8], int, int, bool, bool, int, npt.NDArray[np.int64]
]

# membership_object_marker_masks: (null mask or None, error of the null test or None, one mask per
# marker or None where its lookup failed, one error per marker or None where it did not).
_MarkerMasks: TypeAlias = tuple[
    _Mask | None, BaseException | None, list[_Mask | None], list[BaseException | None]
]

# membership_numeric_key_masks: (NaN mask, or None unless asked for; one mask per key array).
_NumericKeyMasks: TypeAlias = tuple[_Mask | None, list[_Mask]]

# floatstr_to_float: (values, two report lines per entry that did not convert, in row order).
_FloatStrResult: TypeAlias = tuple[npt.NDArray[np.float64], list[str]]

# strip_whitespace_column: (rows changed, their texts without whitespace).
_StrippedRows: TypeAlias = tuple[npt.NDArray[np.int64], npt.NDArray[np.object_]]

# md5_column: (hashes as ints and `nan` elsewhere, number of hashed rows, some hash >= 2**64).
_Md5Result: TypeAlias = tuple[npt.NDArray[np.object_], int, bool]

# typed_count: (null rows, rows of a finite whole value, rows equal to each key).
_TypedCount: TypeAlias = tuple[int, int, npt.NDArray[np.int64]]

# set_unknowns: (distinct elements not in `known`, membership mask or None).
_Unknowns: TypeAlias = tuple[list[Any], _Mask | None]

# sorted_membership: (membership mask, count of non-members).
_SortedMembership: TypeAlias = tuple[_Mask, int]

# pair hashing
def pair_hash(x: np.ndarray, y: np.ndarray) -> npt.NDArray[np.int64]: ...

# NaN and infinity clearing (in place; returns the number of elements changed)
def clear_nan_inf(arr: np.ndarray) -> int: ...

# candidate spaces: None when the ids are not all integers within 64 bits or the count passes 64
# bits; decode gives a tuple of the caller's id objects (the bare id for one list), KeyError
# outside the space
def candidate_space_count(lists: Sequence[Iterable[object]]) -> int | None: ...
def candidate_space_decode(lists: Sequence[Iterable[object]], index: SupportsIndex) -> Any: ...
def candidate_space_decode_many(
    lists: Sequence[Iterable[object]], indices: Sequence[SupportsIndex]
) -> list[Any] | None: ...
def unordered_pair_count(firsts: Sequence[int], seconds: Sequence[int]) -> int: ...
def unordered_pair_decode(
    firsts: Sequence[int], seconds: Sequence[int], indices: Sequence[SupportsIndex]
) -> list[tuple[int, int]]: ...

# membership masks
def membership_object_set_mask(
    column: np.ndarray, members: Iterable[Any], with_nulls: bool, isnull: _IsNull, *, kinds: ValueKinds
) -> _Mask: ...
def membership_object_marker_masks(
    column: np.ndarray, markers: list[Any], with_nulls: bool, isnull: _IsNull, *, kinds: ValueKinds
) -> _MarkerMasks: ...
def membership_numeric_key_masks(
    column: np.ndarray, keys: list[np.ndarray], with_nulls: bool
) -> _NumericKeyMasks: ...
def membership_text_key_masks(column: np.ndarray, keys: list[Any]) -> list[_Mask]: ...
def mask_any(mask: np.ndarray) -> bool: ...
def mask_union(masks: list[np.ndarray]) -> _Mask: ...
def no_int_entries(column: np.ndarray, markers: Container[Any]) -> bool: ...
def float2str_texts(column: np.ndarray, isnull: _IsNull) -> npt.NDArray[np.object_]: ...
def compress_labels(
    labels: np.ndarray,
    misslist: Container[Any],
    compress: Callable[[Any], Any],
    isnull: _IsNull,
) -> npt.NDArray[np.object_]: ...

# column type tagging, float-string conversion, string compression
def whatis_scan(
    values: np.ndarray,
    np_integer: type,
    integral_abc: type,
    np_bool: type,
    *,
    counts: npt.NDArray[np.int64] | None = ...,
) -> _WhatisScan: ...
def floatstr_to_float(
    values: np.ndarray, isnull: _IsNull | None, markers: Container[Any] | None
) -> _FloatStrResult: ...
def text_forms(values: np.ndarray) -> npt.NDArray[np.object_]: ...
def strip_whitespace_column(
    values: np.ndarray, isnull: _IsNull | None, misslist: Container[Any]
) -> _StrippedRows: ...
def md5_column(
    values: np.ndarray, isnull: _IsNull | None, misslist: Container[Any], nan: Any
) -> _Md5Result: ...

# one pass over a typed column: keys strictly ascending of the column's key dtype
def typed_count(
    column: np.ndarray,
    keys: np.ndarray,
    *,
    imag: np.ndarray | None = None,
    boxed: tuple[int, int] | None = None,
) -> _TypedCount: ...

# label maps: codes None when a code found is not an int within 64 bits
def label_map(values: np.ndarray, max_labels: int = -1) -> dict[Any, int] | None: ...
def label_codes(values: np.ndarray, label_map: dict[Any, Any]) -> npt.NDArray[np.int64] | None: ...

# distinct counts: None when the column's kind is not counted here (objects not all str)
def distinct_count(values: np.ndarray, stop_at: int) -> int | None: ...

# distinct values in the order first met, as pandas' unique gives them: None when an element is of a kind the
# keyed table does not key (not None, a number, a text or a null that `kinds` or numpy knows)
def first_seen_values(column: np.ndarray, kinds: ValueKinds) -> npt.NDArray[np.object_] | None: ...

# text cleaning and tokenising
def clean_texts(arr: np.ndarray) -> npt.NDArray[np.object_]: ...
def text_forms_shared(arr: np.ndarray) -> npt.NDArray[np.object_]: ...
def clear_nan_texts(arr: np.ndarray, batches: Sequence[tuple[int, int]]) -> None: ...
def sort_texts(arr: np.ndarray) -> npt.NDArray[np.int64] | None: ...
def blank_word_counts(arr: np.ndarray) -> npt.NDArray[np.int64]: ...
def split_tokens(arr: np.ndarray) -> list[list[str]]: ...
def mean_token_vectors(
    arr: np.ndarray, rows: dict[str, int], vectors: np.ndarray
) -> npt.NDArray[np.float64]: ...

# ordinal lookup encoding: KeyError for a missing key; the sorted searches give None when the
# kernel does not apply (dtypes differ or are unsupported, keys not strictly ascending)
def table_lookup(values: np.ndarray, table: Mapping[Any, Any]) -> np.ndarray: ...
def set_unknowns(
    values: np.ndarray, known: set[Any] | frozenset[Any], want_mask: bool
) -> _Unknowns: ...
def sorted_membership(values: np.ndarray, sorted_known: np.ndarray) -> _SortedMembership | None: ...
def sorted_positions(
    values: np.ndarray, sorted_known: np.ndarray
) -> npt.NDArray[np.int64] | None: ...

# engine transforms
def extend_candidate_tuples(
    tuples: list[tuple[Any, ...]], ids: list[Any]
) -> list[tuple[Any, ...]]: ...
def column_pairs(
    first_ok: npt.NDArray[np.bool_], second_ok: npt.NDArray[np.bool_], unordered: bool
) -> list[tuple[int, int]]: ...

# column and dataset checks: -1 when every entry passes
def fcplus_first_out_of_band(
    column: np.ndarray, factor: Any, mean: Any, limit: Any, lo: Any, hi: Any
) -> int: ...

# engine output: one allocation for X and the new blocks, NaN/inf cleared; column-major copies
def has_inf(arr: object) -> bool | None: ...
def join_clean(
    x: np.ndarray | None, blocks: list[np.ndarray], write_back: list[bool]
) -> npt.NDArray[np.floating[Any]]: ...
def column_major_copy(x: np.ndarray, ids: list[int]) -> np.ndarray: ...

class ValueKinds:
    """What whatis_count knows besides the interpreter's own numbers, texts and dates."""

    def __init__(
        self,
        *,
        numpy_floats: tuple[type, ...],
        numpy_ints: tuple[type, ...],
        numpy_bools: tuple[type, ...],
        null_objects: tuple[object, ...],
        timestamp_type: type,
        tz_types: tuple[type, ...],
    ) -> None: ...

# whatis_count: a dict of the count, with the keys "tag_rows" (int64 array indexed by tag code),
# "running" (tag code or -1), "weird_value" (the text that stopped the scan, or None),
# "found_int_str", "found_float_str" (bool), "start_values" (list), "distinct" (the number of
# distinct values, None when the way did not count them: only with detail "tags"), "tag_distinct"
# (int64 array indexed by tag code, or None likewise), "uniques" and "counts" (the distinct values
# ascending and their row counts with detail "sorted", else None). whatis_count_markers adds
# "found_markers" (positions in the marker list) and "missing_rows" (int).
def whatis_count(
    values: np.ndarray,
    kinds: ValueKinds,
    *,
    skip: _Mask | None = None,
    skip_nulls: bool,
    detail: Literal["tags", "distinct", "sorted"],
) -> dict[str, Any] | None: ...
def whatis_count_markers(
    values: np.ndarray, kinds: ValueKinds, markers: list[object], *, stop_at_first: bool
) -> dict[str, Any] | None: ...
def _set_tables_to_one_slot(on: bool) -> None: ...
def distinct_texts(
    values: np.ndarray,
) -> tuple[npt.NDArray[np.object_], npt.NDArray[np.int64]] | None: ...
