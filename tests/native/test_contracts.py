"""The core's result contracts that callers build on: None where a kernel does not apply (the caller
then takes its own way), KeyError outside a space or a table, and the shapes of tuple results."""
import collections
import datetime
import gc
import itertools
import numbers

import numpy as np
import pandas as pd
import pytest

from quorvel_libs import _native
from quorvel_libs._compat import scalar_isnull
from objcolumns import objs
from valuekinds import KINDS


def swapped(dtype):
    return np.dtype(dtype).newbyteorder("S")


class TestCandidateSpace:
    @pytest.mark.parametrize(
        "lists, count",
        [
            ([], 0),
            ([[]], 0),
            ([[1, 2], []], 0),
            ([[0, 1, 2], [0, 1, 2]], 6),
            ([[1, 1, 2], [2, 3]], 5),  # a repeated id counts once per occurrence
            ([[1, 1, 2], [1, 2, 3]], 6),  # ... and none of its occurrences pairs with itself
            ([[3, 3], [3]], 0),
            ([[1, 2]] * 3, 0),  # three distinct ids needed, two available
            ([[np.int64(1), np.uint8(2)], (3,)], 2),  # numpy integers, a tuple as a list
            ([range(3)], 3),
            ([[2**63 - 1, -(2**63)], [0]], 2),  # the 64-bit limits themselves
        ],
    )
    def test_count(self, lists, count):
        assert _native.candidate_space_count(lists) == count

    @pytest.mark.parametrize(
        "lists",
        [
            [[1.0]],
            [["a"]],
            [[None]],
            [[np.float64(1)]],
            [[1, 2**63]],
            [[-(2**63) - 1]],
            [[1, 2]] * 64,  # more arguments than the kernel numbers
            [list(range(100_000))] * 4,  # 1e20 candidates: past 64 bits
        ],
        ids=["float", "text", "None", "numpy-float", "past-int64", "below-int64", "64-lists", "count-past-64-bits"],
    )
    def test_count_is_none_where_the_kernel_does_not_apply(self, lists):
        assert _native.candidate_space_count(lists) is None

    @pytest.mark.parametrize(
        "lists",
        [[[5]], [[0, 1, 2], [0, 1, 2]], [[1, 1, 2], [2, 3]], [[1, 2, 3], [3, 2, 1], [1, 2, 3]],
         [[0, 1, 2, 3], [2, 3], [0, 9]], [[7, 8], [7, 8], [9, 7], [8, 9, 10]],
         [[1, 1, 2], [1, 2, 3]], [[5, 2, 5, 1, 2, 2], [5, 1], [2, 7, 5]]],
    )
    def test_decode_numbers_every_candidate_once(self, lists):
        count = _native.candidate_space_count(lists)
        decoded = [_native.candidate_space_decode(lists, i) for i in range(count)]
        if len(lists) == 1:
            assert not any(isinstance(c, tuple) for c in decoded)  # the bare id for one list
            decoded = [(c,) for c in decoded]
        brute = [t for t in itertools.product(*lists) if len(set(t)) == len(t)]
        assert collections.Counter(decoded) == collections.Counter(brute)

    def test_descriptor_with_a_repeated_first_id_held_by_a_later_list(self):
        from quorvel_libs.vintrel.transforms.featurecraft import CandidatesSpaceDescriptor

        space = CandidatesSpaceDescriptor()
        space.add_dimension_spec([1, 1, 2])
        space.add_dimension_spec([1, 2, 3])
        candidates = [space.get_candidate(i) for i in range(space.get_size())]
        assert sorted(candidates) == [(1, 2), (1, 2), (1, 3), (1, 3), (2, 1), (2, 3)]
        assert space.get_candidates_at(range(6)) == candidates

    def test_decode_hands_back_the_callers_own_ids(self):
        first, second = [np.int64(5), np.int64(6)], [np.int32(6), np.int32(7)]
        for i in range(_native.candidate_space_count([first, second])):
            a, b = _native.candidate_space_decode([first, second], np.int64(i))
            assert any(a is x for x in first) and any(b is y for y in second)

    @pytest.mark.parametrize(
        "lists, index",
        [
            ([[0, 1, 2], [0, 1, 2]], 6),
            ([[0, 1, 2], [0, 1, 2]], -1),
            ([[0, 1, 2], [0, 1, 2]], 2**64),
            ([[0, 1, 2], [0, 1, 2]], -(2**70)),
            ([[]], 0),
            ([], 0),
            ([[1, 2]] * 3, 0),
        ],
    )
    def test_decode_outside_the_space_is_a_key_error(self, lists, index):
        with pytest.raises(KeyError) as info:
            _native.candidate_space_decode(lists, index)
        assert info.value.args == (index,)

    @pytest.mark.parametrize(
        "lists, index",
        [
            ([[0, 1, 2]], 1.0),
            ([[0, 1, 2]], "1"),
            ([[0, 1, 2]], None),
            ([[0.0, 1.0]], 0),
            ([["a", "b"]], 0),
            ([[1, 2**64]], 0),
            ([[1, 2]] * 64, 0),
            ([list(range(100_000))] * 4, 0),
            ([list(range(100_000))] * 4, 2**70),
        ],
        ids=["float-index", "text-index", "None-index", "float-ids", "text-ids", "big-id", "64-lists",
             "count-past-64-bits", "index-and-count-past-64-bits"],
    )
    def test_decode_is_none_where_the_kernel_does_not_apply(self, lists, index):
        assert _native.candidate_space_decode(lists, index) is None


class TestLabelMaps:
    def test_first_appearance_order_and_dict_key_equality(self):
        assert _native.label_map(objs(1, "1", 1.0, True, None, "1")) == {1: 0, "1": 1, None: 2}

    def test_absent_value_gets_minus_one(self):
        codes = _native.label_codes(objs("a", "q", None), {"a": 3, None: 0})
        assert codes.dtype == np.int64 and codes.tolist() == [3, -1, 0]

    @pytest.mark.parametrize("code", [1.5, True, 2**63, np.int64(1), "1"])
    def test_codes_none_when_a_found_code_is_no_64_bit_int(self, code):
        assert _native.label_codes(objs("q", "a"), {"a": code}) is None

    def test_a_code_never_found_does_not_matter(self):
        assert _native.label_codes(objs("a"), {"a": 0, "zz": 1.5}).tolist() == [0]


class TestTableLookup:
    @pytest.mark.parametrize(
        "key",
        ["missing", (1, 2), None, 2.5],
    )
    def test_missing_key_is_a_key_error_of_that_key(self, key):
        with pytest.raises(KeyError) as info:
            _native.table_lookup(objs("a", key), {"a": 0})
        assert info.value.args == (key,)

    @pytest.mark.parametrize(
        "table, expected",
        [
            ({"a": 1, "b": 2}, np.array([1, 2], dtype=np.int64)),
            ({"a": 1, "b": 1.5}, np.array([1.0, 1.5])),
            ({"a": 1, "b": 2**64}, np.array([1, 2**64], dtype=object)),
            ({"a": 1, "b": "x"}, np.array([1, "x"])),  # numpy.array of the results, as they come
        ],
    )
    def test_int64_codes_or_the_array_of_the_results(self, table, expected):
        out = _native.table_lookup(objs("a", "b"), table)
        assert out.dtype == expected.dtype and out.tolist() == expected.tolist()

    def test_mapping_other_than_dict_answers_for_itself(self):
        class WithDefault(dict):
            def __missing__(self, key):
                return -1

        assert _native.table_lookup(objs("a", "b"), WithDefault(a=4)).tolist() == [4, -1]

    def test_unhashable_element_is_a_type_error(self):
        with pytest.raises(TypeError):
            _native.set_unknowns(objs("a", ["b"]), {"a"}, False)

    def test_mask_only_when_asked(self):
        unknown, mask = _native.set_unknowns(objs("a", "b", "b"), frozenset({"a"}), False)
        assert unknown == ["b"] and mask is None


class TestSortedSearch:
    @pytest.mark.parametrize(
        "values, known",
        [
            (np.array([1, 2], dtype=np.int32), np.array([1, 2], dtype=np.int64)),
            (np.array([1, 2]), np.array([1.0, 2.0])),
            (objs(1, 2), objs(1, 2)),
            (np.array([1 + 0j]), np.array([1 + 0j])),
            (np.array(["a"]), np.array(["a"])),
            (np.array([1, 2]), np.array([1, 1, 2])),  # not strictly ascending
            (np.array([1, 2]), np.array([2, 1])),
            (np.array([1.0]), np.array([1.0, np.nan])),
            (np.array([1.0]), np.array([np.nan])),
        ],
        ids=["int32-int64", "int-float", "object", "complex", "text", "repeated", "descending",
             "nan-last", "nan-only"],
    )
    @pytest.mark.parametrize("kernel", [_native.sorted_membership, _native.sorted_positions])
    def test_none_where_the_kernel_does_not_apply(self, kernel, values, known):
        assert kernel(values, known) is None

    @pytest.mark.parametrize(
        "dtype", [np.bool_, np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64,
                  np.float32, np.float64],
    )
    def test_equal_to_numpy(self, dtype):
        known = np.array([0, 1], dtype=dtype) if dtype is np.bool_ else np.array([1, 3, 9, 100], dtype=dtype)
        values = np.array([0, 1, 3, 4, 9, 100, 101], dtype=np.int64).astype(dtype)
        if np.dtype(dtype).kind == "f":
            values = np.append(values, np.array([np.nan, -np.inf, np.inf], dtype=dtype))
        mask, unknown = _native.sorted_membership(values, known)
        np.testing.assert_array_equal(mask, np.isin(values, known))
        assert unknown == int((~np.isin(values, known)).sum())
        np.testing.assert_array_equal(_native.sorted_positions(values, known), np.searchsorted(known, values))


class TestMarkerMasks:
    class FailingEq:
        def __eq__(self, other):
            raise RuntimeError("no comparison")

        def __hash__(self):
            return hash("a")

    def test_a_failing_marker_is_handed_back_not_raised(self):
        null_mask, null_error, masks, errors = _native.membership_object_marker_masks(
            objs("a", "b", None), ["b", self.FailingEq(), "a"], True, scalar_isnull, kinds=KINDS
        )
        assert null_mask.tolist() == [False, False, True] and null_error is None
        assert masks[0].tolist() == [False, True, False] and masks[2].tolist() == [True, False, False]
        assert masks[1] is None and isinstance(errors[1], RuntimeError)
        assert errors[0] is None and errors[2] is None

    def test_an_unhashable_element_fails_every_marker(self):
        _, _, masks, errors = _native.membership_object_marker_masks(objs("a", ["x"]), ["b", "a"], False,
                                                                    scalar_isnull, kinds=KINDS)
        assert masks == [None, None] and all(isinstance(e, TypeError) for e in errors)

    def test_a_failing_null_test_is_handed_back(self):
        def refuses(value):
            raise ValueError("no null test")

        null_mask, null_error, masks, _ = _native.membership_object_marker_masks(
            objs(object()), ["b"], True, refuses, kinds=KINDS
        )
        assert null_mask is None and isinstance(null_error, ValueError) and masks[0].tolist() == [False]

    @pytest.mark.parametrize("markers", [[None], [None, 1.5], [None, "a"]])
    def test_a_none_marker_matches_none_elements_as_equality_does(self, markers):
        column = objs(None, "a", 1.5, np.nan, 0)
        _, _, masks, errors = _native.membership_object_marker_masks(column, markers, False, scalar_isnull, kinds=KINDS)
        assert errors == [None] * len(markers)
        assert [m.tolist() for m in masks] == [[v in {marker} for v in column] for marker in markers]

    def test_markers_dropped_by_the_caller_during_the_scan_stay_alive(self):
        class Marker:  # equal to nothing; its hash meets the element's, so equality is asked
            def __hash__(self):
                return 7

            def __eq__(self, other):
                return NotImplemented

        class Emptying:
            def __hash__(self):
                return 7

            def __eq__(self, other):
                markers.clear()  # the list held the only references to the markers
                gc.collect()
                return False

        markers = [Marker() for _ in range(3)]
        _, _, masks, errors = _native.membership_object_marker_masks(
            objs(Emptying(), Emptying()), markers, False, scalar_isnull, kinds=KINDS
        )
        assert errors == [None] * 3 and [m.tolist() for m in masks] == [[False, False]] * 3


# The tuple results the stub names: kernel call -> the type of each part.
TUPLE_RESULTS = {
    "whatis_scan": (
        lambda: _native.whatis_scan(objs("a", "1", 2.5), np.integer, numbers.Integral, np.bool_),
        (np.ndarray, int, int, bool, bool, int, np.ndarray),
    ),
    "membership_object_marker_masks": (
        lambda: _native.membership_object_marker_masks(objs("a", None), ["a"], True, scalar_isnull, kinds=KINDS),
        (np.ndarray, type(None), list, list),
    ),
    "membership_numeric_key_masks": (
        lambda: _native.membership_numeric_key_masks(np.array([1.0, np.nan]), [np.array([1.0])], True),
        (np.ndarray, list),
    ),
    "floatstr_to_float": (lambda: _native.floatstr_to_float(objs("1", "x"), scalar_isnull, None), (np.ndarray, list)),
    "strip_whitespace_column": (
        lambda: _native.strip_whitespace_column(objs("a b"), scalar_isnull, []), (np.ndarray, np.ndarray)),
    "md5_column": (lambda: _native.md5_column(objs("a", "?"), scalar_isnull, ["?"], np.nan), (np.ndarray, int, bool)),
    "set_unknowns": (lambda: _native.set_unknowns(objs("a"), set(), True), (list, np.ndarray)),
    "sorted_membership": (lambda: _native.sorted_membership(np.arange(3), np.arange(2)), (np.ndarray, int)),
    "typed_count": (lambda: _native.typed_count(np.array([1.0, np.nan]), np.array([1.0])), (int, int, np.ndarray)),
}


@pytest.mark.parametrize("name", list(TUPLE_RESULTS))
def test_tuple_results_have_the_parts_the_stub_names(name):
    call, kinds = TUPLE_RESULTS[name]
    result = call()
    assert type(result) is tuple and len(result) == len(kinds)
    for part, kind in zip(result, kinds):
        assert type(part) is bool if kind is bool else isinstance(part, kind) and type(part) is not bool


def test_whatis_scan_array_dtypes():
    codes, *_, later = _native.whatis_scan(objs("a", "1"), np.integer, numbers.Integral, np.bool_)
    assert codes.dtype == np.int8 and later.dtype == np.int64


class _Elsewhere:
    pass


def _leaving_its_type():
    """An object whose `__class__` look-up (run by an isinstance test) moves it to another class and
    lets the collector free the class it had, which nothing else holds."""

    class Fleeting:
        @property
        def __class__(self):
            object.__dict__["__class__"].__set__(self, _Elsewhere)
            gc.collect()
            return _Elsewhere

    return Fleeting()


def test_whatis_scan_holds_a_type_while_its_isinstance_tests_run():
    codes, weird, running, *_ = _native.whatis_scan(objs(_leaving_its_type(), "a"), np.integer,
                                                    numbers.Integral, np.bool_)
    assert codes.tolist() == [9, 1] and weird == -1   # not an integer, not a bool: "Unknown"; a text


@pytest.mark.parametrize(
    "arr, changed",
    [(np.array(np.nan), 1), (np.zeros((0, 3)), 0), (np.array([1.0, 2.0], dtype=np.float32), 0),
     (np.array([[np.inf, -np.inf], [np.nan, 0.0]]), 3)],
    ids=["0-d", "empty", "finite", "2-d"],
)
def test_clear_nan_inf_counts_what_it_changed(arr, changed):
    assert _native.clear_nan_inf(arr) == changed
    assert np.isfinite(arr).all()


def test_fcplus_minus_one_when_every_entry_passes_and_python_errors_propagate():
    assert _native.fcplus_first_out_of_band(objs(1, 2, 3), 1, 0, 10, 0, 10) == -1
    assert _native.fcplus_first_out_of_band(objs(1, 20, 3), 1, 0, 10, 0, 100) == 1
    with pytest.raises(TypeError):
        _native.fcplus_first_out_of_band(objs(1, "a"), 1, 0, 10, 0, 10)


@pytest.mark.parametrize("unordered", [False, True])
def test_column_pairs_against_the_plain_rule(unordered):
    first = np.array([True, True, False, True])
    second = np.array([False, True, True, True])
    pairs = [(a, b) for a in range(4) for b in range(4) if a != b and first[a] and second[b]]
    if unordered:
        pairs = sorted({(min(a, b), max(a, b)) for a, b in pairs})
    assert _native.column_pairs(first, second, unordered) == pairs


def test_extend_candidate_tuples_skips_ids_held_by_python_equality():
    tuples = [(1,), (2.0,), ()]
    out = _native.extend_candidate_tuples(tuples, [1, 2, 3])
    assert out == [(1, 2), (1, 3), (2.0, 1), (2.0, 3), (1,), (2,), (3,)]
    assert tuples == [(1,), (2.0,), ()]


def test_distinct_count_reads_any_non_zero_byte_as_true():
    from quorvel_libs.utils.colprobes import is_categorical

    column = np.frombuffer(bytes([0, 1, 2, 255] * 5), dtype=np.bool_)  # bools numpy never writes itself
    assert _native.distinct_count(column, -1) == len(np.unique(column)) == 2
    assert is_categorical(column)  # two distinct values


class TestWhatisCount:
    KINDS = dict(numpy_floats=(np.float64,), numpy_ints=(np.int64,), numpy_bools=(np.bool_,), null_objects=(None,),
                 timestamp_type=pd.Timestamp, tz_types=())

    @pytest.mark.parametrize("change", [
        {"numpy_floats": [np.float64]},          # a list where a tuple of types is expected
        {"numpy_ints": (np.int64, 3)},           # ... a tuple holding something else than types
        {"tz_types": ["UTC"]},
        {"timestamp_type": "Timestamp"},
    ])
    def test_kinds_of_the_wrong_kind_are_refused(self, change):
        with pytest.raises(TypeError):
            _native.ValueKinds(**{**self.KINDS, **change})

    def test_arguments_are_named(self):
        with pytest.raises(TypeError):
            _native.ValueKinds(*self.KINDS.values())
        kinds = _native.ValueKinds(**self.KINDS)
        with pytest.raises(TypeError):
            _native.whatis_count(objs("a"), kinds, None, True, "tags")
        with pytest.raises(TypeError):
            _native.whatis_count_markers(objs("a"), kinds, ["?"], True)

    @pytest.mark.parametrize("call, error", [
        (lambda k: _native.whatis_count_markers(objs("a"), k, ("?",), stop_at_first=False), TypeError),
        (lambda k: _native.whatis_count(objs("a"), k, skip=np.zeros(2, bool), skip_nulls=False, detail="tags"),
         ValueError),
        (lambda k: _native.whatis_count(objs("a"), k, skip_nulls=True, detail="all"), ValueError),
        (lambda k: _native.whatis_count(np.array(["a"]), k, skip_nulls=True, detail="tags"), TypeError),
        (lambda k: _native.whatis_count_markers(np.array([1.0]), k, [0], stop_at_first=False), TypeError),
    ])
    def test_requests_it_cannot_take_are_refused(self, call, error):
        with pytest.raises(error):
            call(_native.ValueKinds(**self.KINDS))

    def test_result_has_the_keys_the_stub_names(self):
        kinds = _native.ValueKinds(**self.KINDS)
        counted = _native.whatis_count(objs("b", "1", "a", "b"), kinds, skip_nulls=True, detail="sorted")
        assert list(counted) == ["tag_rows", "running", "weird_value", "found_int_str", "found_float_str",
                                 "start_values", "distinct", "tag_distinct", "uniques", "counts"]
        assert counted["tag_distinct"].dtype == counted["tag_rows"].dtype == counted["counts"].dtype == np.int64
        assert counted["uniques"].tolist() == ["1", "a", "b"] and counted["counts"].tolist() == [1, 1, 2]
        tags = _native.whatis_count_markers(objs(1.5, None, 2.0), kinds, [None], stop_at_first=False)
        assert list(tags) == ["tag_rows", "running", "weird_value", "found_int_str", "found_float_str",
                              "start_values", "distinct", "tag_distinct", "uniques", "counts", "found_markers",
                              "missing_rows"]
        assert tags["distinct"] is tags["tag_distinct"] is tags["uniques"] is None
        assert (tags["found_markers"], tags["missing_rows"], tags["tag_rows"].tolist()) == (
            [0], 1, [0, 0, 0, 0, 0, 1, 1, 0, 0, 0])


class _DatetimeWithValue(datetime.datetime):
    """A datetime whose instant attributes are computed in Python."""

    @property
    def _value(self):
        return 0

    @property
    def _creso(self):
        return 10


@pytest.mark.parametrize("timestamp_type", [bytes, int, datetime.datetime, datetime.date, _DatetimeWithValue,
                                            np.datetime64])
def test_value_kinds_refuse_a_timestamp_type_the_counting_cannot_read(timestamp_type):
    kinds = dict(numpy_floats=(np.float64,), numpy_ints=(np.int64,), numpy_bools=(np.bool_,), null_objects=(None,),
                 tz_types=())
    with pytest.raises(TypeError, match="timestamp_type"):
        _native.ValueKinds(timestamp_type=timestamp_type, **kinds)


@pytest.mark.parametrize("change", [
    {"numpy_floats": (np.float32,)}, {"numpy_floats": (np.int64,)},  # numpy's float64 alone reads as a float
    {"numpy_ints": (int,)}, {"numpy_ints": (type("Index", (), {"__index__": lambda self: 3}),)},
    {"numpy_bools": (bool,)}, {"null_objects": (np.nan,)},
])
def test_value_kinds_refuse_number_types_the_counting_cannot_read(change):
    kinds = dict(numpy_floats=(np.float64,), numpy_ints=(np.int64,), numpy_bools=(np.bool_,), null_objects=(None,),
                 timestamp_type=pd.Timestamp, tz_types=())
    with pytest.raises(TypeError):
        _native.ValueKinds(**{**kinds, **change})
