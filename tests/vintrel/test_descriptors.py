import itertools
import random
import tracemalloc
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st
from sklearn.datasets import load_diabetes

from quorvel_libs.vintrel.transforms import _candidates
from quorvel_libs.vintrel.transforms._candidates import unordered_pair_space
from quorvel_libs.vintrel.transforms.estimatorshim import VintrelTransformer
from quorvel_libs.vintrel.transforms.featurecraft import (
    AbstractCandidatesSpaceDescriptor,
    CandidatesSpaceDescriptor,
    SingletonCandidateSpaceDescriptor,
    TransformBase,
)


def make_desc(*lists):
    desc = CandidatesSpaceDescriptor()
    for ids in lists:
        desc.add_dimension_spec(ids)
    return desc


def all_candidates(desc):
    return [desc.get_candidate(i) for i in range(desc.get_size())]


def as_text(colid):
    # Text ids keep the order of the small non-negative integers they stand for.
    return "c%03d" % colid


def from_text(candidate):
    if isinstance(candidate, tuple):
        return tuple(int(c[1:]) for c in candidate)
    return int(candidate[1:])


# --- the interface --------------------------------------------------------------------------


def test_abstract_descriptor_needs_both_methods():
    with pytest.raises(TypeError):
        AbstractCandidatesSpaceDescriptor()

    class OnlySize(AbstractCandidatesSpaceDescriptor):
        def get_size(self):
            return 0

    with pytest.raises(TypeError):
        OnlySize()
    CandidatesSpaceDescriptor()
    SingletonCandidateSpaceDescriptor(None)


def test_singleton_holds_its_one_candidate_by_reference():
    cand = (0, 1, 2)
    desc = SingletonCandidateSpaceDescriptor(cand)
    assert desc.get_size() == 1
    assert desc.get_candidate(0) is cand
    with pytest.raises(IndexError):
        desc.get_candidate(1)


# --- numbering --------------------------------------------------------------------------------

ORDER_CASES = [
    pytest.param([], [], id="no-list"),
    pytest.param([[]], [], id="first-list-empty"),
    pytest.param([[0, 1], []], [], id="later-list-empty"),
    pytest.param([[0, 1], None], [], id="later-list-missing"),
    pytest.param([[0, 1], None, [2]], [], id="middle-list-missing"),
    pytest.param([[1], [1]], [], id="no-distinct-tuple"),
    pytest.param([[5, 3, 4]], [3, 4, 5], id="one-list-bare-ids"),
    pytest.param([[0, 1, 2], [3, 4]], [(0, 3), (0, 4), (1, 3), (1, 4), (2, 3), (2, 4)], id="disjoint-pair"),
    pytest.param([[0, 1, 2], [1, 2]], [(0, 1), (0, 2), (2, 1), (1, 2)], id="overlapping-pair"),
    pytest.param([[0, 1, 2], [0, 1, 2]], [(1, 0), (0, 1), (0, 2), (2, 0), (2, 1), (1, 2)], id="same-pair"),
    pytest.param([[0, 1], [0, 1, 2], [1, 2]], [(0, 2, 1), (1, 0, 2), (0, 1, 2)], id="overlapping-triple"),
    pytest.param(
        [[0, 1, 2]] * 3,
        [(2, 1, 0), (2, 0, 1), (1, 0, 2), (1, 2, 0), (0, 2, 1), (0, 1, 2)],
        id="same-triple",
    ),
    pytest.param([[0], [1], [2, 3]], [(0, 1, 2), (0, 1, 3)], id="disjoint-triple"),
]


@pytest.mark.parametrize("text_ids", [False, True], ids=["int-ids", "text-ids"])
@pytest.mark.parametrize("lists, expected", ORDER_CASES)
def test_candidate_order_and_range(lists, expected, text_ids):
    # Text ids are numbered through their ranks, exactly as integer ids in the same order.
    if text_ids:
        lists = [None if ids is None else [as_text(c) for c in ids] for ids in lists]
    desc = make_desc(*lists)
    assert desc.get_size() == len(expected)
    got = all_candidates(desc)
    if text_ids:
        got = [from_text(c) for c in got]
    assert got == expected
    for outside in (len(expected), len(expected) + 7, -1):
        with pytest.raises(KeyError):
            desc.get_candidate(outside)


def test_tree_description_of_the_worked_examples():
    desc = make_desc([0, 1, 2], [1, 2])
    tree = desc.get_tree_desc()
    assert tree == {(0,): (3, 3, [[0, 1, 2]], (3,)), (0, 1): (2, 4, [[0, 1, 2], [1, 2]], (2, 2))}
    assert desc.compute_cumul_left_tree_size(tree) == {(): (0, 4), (0,): (0, 4), (0, 1): (0, 4)}

    desc = make_desc([0, 1], [0, 1, 2], [1, 2])
    tree = desc.get_tree_desc()
    assert tree == {
        (0,): (2, 2, [[0, 1]], (2,)),
        (0, 0): (1, 2, [[0, 1], [2]], (2, 1)),
        (0, 0, 2): (1, 1, [[0, 1], [2], [1]], (1, 1, 1)),
        (0, 1): (2, 2, [[0, 1], [0, 1]], (1, 2)),
        (0, 1, 0): (1, 2, [[0, 1], [0, 1], [2]], (1, 2, 1)),
    }
    assert desc.compute_cumul_left_tree_size(tree) == {
        (0, 0, 2): (0, 1), (0, 0): (0, 1), (0, 1, 0): (1, 2), (0, 1): (1, 2), (0,): (0, 3), (): (0, 3),
    }

    assert make_desc([1], [1]).get_tree_desc() == {(0,): (1, 1, [[1]], (1,))}
    tree = make_desc([0, 1, 2], [0, 1, 2], [0, 1, 2]).get_tree_desc()
    assert tree[(0, 1, 3)] == (3, 6, [[0, 1, 2]] * 3, (1, 2, 3))
    assert [node for node in tree if len(node) == 3] == [(0, 1, 3)]
    assert make_desc().compute_cumul_left_tree_size(make_desc().get_tree_desc()) == {}


def test_lists_are_read_at_every_call():
    first = [0, 1]
    desc = make_desc(first, [1, 2])
    assert desc.get_size() == 3
    assert sorted(desc.get_candidates_at([0, 1, 2])) == [(0, 1), (0, 2), (1, 2)]
    first.append(3)
    assert desc.get_size() == 5
    assert sorted(desc.get_candidates_at([0, 1, 2, 3, 4])) == [(0, 1), (0, 2), (1, 2), (3, 1), (3, 2)]
    first[:] = [2]
    assert desc.get_candidates_at([0]) == [(2, 1)]
    assert desc.matching_colids_by_arg[0] is first


def test_candidates_are_the_callers_id_objects():
    ids = [np.int64(7), np.int64(2)]
    desc = make_desc(ids, [5])
    assert desc.get_candidate(0)[0] is ids[1]
    assert make_desc(ids).get_candidate(1) is ids[0]


@settings(max_examples=300, deadline=None)
@given(st.lists(st.lists(st.integers(-3, 8), max_size=6, unique=True), min_size=1, max_size=4))
def test_numbering_covers_every_distinct_tuple_once(lists):
    desc = make_desc(*lists)
    got = all_candidates(desc)
    if len(lists) == 1:
        got = [(c,) for c in got]
    expected = {t for t in itertools.product(*lists) if len(set(t)) == len(t)}
    assert len(got) == len(expected)
    assert set(got) == expected
    # The integer core and the tree description number the space the same way.
    tree = desc.get_tree_desc()
    cumul = desc.compute_cumul_left_tree_size(tree)
    by_tree = [desc._get_candidate(cumul, tree, i) for i in range(desc.get_size())]
    assert by_tree == all_candidates(desc)


@settings(max_examples=300, deadline=None)
@given(
    st.lists(st.integers(-3, 8), max_size=7),
    st.lists(st.lists(st.integers(-3, 8), max_size=6, unique=True), max_size=3),
    st.data(),
)
def test_decoding_many_indices_equals_one_by_one(first, later, data):
    # The first list may repeat ids, which later lists may hold too: each repeat is a candidate of its
    # own, handed back as that very object, and the tree description numbers them as the core does.
    first = [np.int64(c) if i % 2 else c for i, c in enumerate(first)]
    desc = make_desc(first, *later)
    size = desc.get_size()
    indices = data.draw(st.lists(st.integers(0, max(size - 1, 0)), max_size=12)) if size else []
    got = desc.get_candidates_at(indices)
    tree = desc.get_tree_desc()
    cumul = desc.compute_cumul_left_tree_size(tree)
    assert got == [desc._get_candidate(cumul, tree, i) for i in indices]
    for candidate, i in zip(got, indices):
        one = desc.get_candidate(i)
        pairs = zip(candidate, one) if later else [(candidate, one)]
        assert all(a is b for a, b in pairs)
    # The first index outside the space, in the order given, is the one reported.
    outside = data.draw(st.sampled_from([-1, size, size + 3, 2 ** 70]))
    with pytest.raises(KeyError) as err:
        desc.get_candidates_at(indices + [outside, -2])
    assert err.value.args == (outside,)


def test_decoding_many_from_threads_equals_one_thread():
    lists = [list(range(0, 400, 2)), list(range(0, 400, 3)), list(range(100, 300))]
    shared = make_desc(*lists)
    size = shared.get_size()
    index_sets = [sorted(random.Random(seed).sample(range(size), 300)) for seed in range(8)]
    expected = [shared.get_candidates_at(ix) for ix in index_sets]
    assert expected[0] == [shared.get_candidate(i) for i in index_sets[0]]

    def run(job):
        seed, own = job
        desc = make_desc(*[list(ids) for ids in lists]) if own else shared
        return [desc.get_candidates_at(index_sets[seed]) for _ in range(20)]

    with ThreadPoolExecutor(8) as pool:
        for own in (False, True):
            for seed, results in enumerate(pool.map(run, [(seed, own) for seed in range(8)])):
                assert all(r == expected[seed] for r in results)


def test_a_subclass_numbering_its_own_way_is_decoded_through_its_method():
    class Shifted(CandidatesSpaceDescriptor):
        def get_candidate(self, index):
            return ("shifted", super().get_candidate(index))

    desc = Shifted()
    desc.add_dimension_spec(list(range(10)))
    desc.add_dimension_spec(list(range(10)))
    random.seed(5)
    picked = VintrelTransformer().reduce_count_of_candidates_from_search_space_descriptor(desc, 7)
    assert len(picked) == 7 and all(c[0] == "shifted" for c in picked)


def test_counts_past_64_bits_stay_exact():
    n = 66000  # four disjoint lists: n**4 > 2**64
    lists = [list(range(j * n, (j + 1) * n)) for j in range(4)]
    desc = make_desc(*lists)
    size = desc.get_size()
    assert size == n ** 4 and size > 2 ** 64
    assert desc.get_candidate(0) == (0, n, 2 * n, 3 * n)
    assert desc.get_candidate(size - 1) == (n - 1, 2 * n - 1, 3 * n - 1, 4 * n - 1)
    assert desc.get_candidates_at([size - 1, 0]) == [desc.get_candidate(size - 1), desc.get_candidate(0)]
    with pytest.raises(KeyError):
        desc.get_candidate(size)


@pytest.mark.parametrize("lists", [[[1, 1, 2], [1, 2, 3]], [[5, 2, 5, 1, 2, 2], [5, 1], [2, 7, 5]]])
def test_a_repeated_first_id_that_a_later_list_holds(lists):
    # Each occurrence is a candidate of its own, never paired with the same id; text ids are
    # numbered as the integer ids they stand for.
    brute = [t for t in itertools.product(*lists) if len(set(t)) == len(t)]
    by_int = all_candidates(make_desc(*lists))
    text_desc = make_desc(*[[as_text(c) for c in ids] for ids in lists])
    by_text = all_candidates(text_desc)
    assert sorted(by_int) == sorted(brute)
    assert [from_text(c) for c in by_text] == by_int
    assert text_desc.get_candidates_at(range(len(brute))[::-1]) == by_text[::-1]


def _numbered_past_the_core(desc, indices):
    """(count, candidates one by one, candidates in one call) as the descriptor gives them where the core
    declines, as it does for counts past 64 bits."""
    with pytest.MonkeyPatch.context() as patch:
        for name in ("space_count", "space_candidate", "space_candidates"):
            patch.setattr(_candidates, name, lambda *args: None)
        return desc.get_size(), [desc.get_candidate(i) for i in indices], desc.get_candidates_at(indices)


@settings(max_examples=300, deadline=None)
@given(st.lists(st.integers(-3, 8), min_size=1, max_size=7),
       st.lists(st.lists(st.integers(-3, 8), max_size=6, unique=True), max_size=3))
def test_a_first_list_with_repeats_is_numbered_alike_by_the_core_and_past_it(first, later):
    desc = make_desc(first, *later)
    size = desc.get_size()
    by_core = all_candidates(desc)
    assert _numbered_past_the_core(desc, range(size)) == (size, by_core, by_core)
    brute = [t for t in itertools.product(first, *later) if len(set(t)) == len(t)]
    assert sorted(c if later else (c,) for c in by_core) == sorted(brute)


@pytest.mark.parametrize("n", [65_000, 66_000], ids=["below-64-bits", "past-64-bits"])
def test_a_repeated_first_id_is_numbered_alike_across_the_64_bit_boundary(n):
    # The first list holds n twice and the second list holds it too. Through the branch of the second
    # argument's ids outside the first list, then through n (both its occurrences taken from the first
    # argument); inside each, the first argument slowest over its sorted list, repeats included.
    lists = [list(range(n)) + [n, n], list(range(n, 2 * n)), list(range(2 * n, 3 * n)), list(range(3 * n, 4 * n))]
    desc = make_desc(*lists)
    size = desc.get_size()
    assert size == n ** 4 + 2 * (n - 1) * n ** 2 and (size < 2 ** 64) == (n == 65_000)
    split = (n + 2) * (n - 1) * n ** 2
    expected = {
        0: (0, n + 1, 2 * n, 3 * n),
        n * (n - 1) * n ** 2: (n, n + 1, 2 * n, 3 * n),
        (n + 1) * (n - 1) * n ** 2: (n, n + 1, 2 * n, 3 * n),
        split - 1: (n, 2 * n - 1, 3 * n - 1, 4 * n - 1),
        split: (0, n, 2 * n, 3 * n),
        size - 1: (n - 1, n, 3 * n - 1, 4 * n - 1),
    }
    indices = list(expected)
    got = [desc.get_candidate(i) for i in indices]
    assert got == list(expected.values())
    assert desc.get_candidates_at(indices[::-1]) == got[::-1]
    if size < 2 ** 64:  # numbered by the core above: the tree must agree
        assert _numbered_past_the_core(desc, indices) == (size, got, got)
    with pytest.raises(KeyError):
        desc.get_candidate(size)


def test_indices_between_63_and_64_bits():
    lists = [list(range(0, 2 ** 16)), list(range(2 ** 16, 2 ** 17)), list(range(2 ** 17, 2 ** 17 + 2 ** 16)),
             list(range(2 ** 18, 2 ** 18 + 3 * 2 ** 14))]
    desc = make_desc(*lists)
    size = desc.get_size()
    assert 2 ** 63 < size < 2 ** 64
    assert desc.get_candidate(size - 1) == tuple(ids[-1] for ids in lists)
    for outside in (size, 2 ** 64, 2 ** 70):
        with pytest.raises(KeyError):
            desc.get_candidate(outside)


# --- capping over a large space -------------------------------------------------------------


def test_capped_sampling_of_ten_million_pairs_never_lists_them(monkeypatch):
    cols = list(range(3163))
    desc = make_desc(cols, cols)
    assert desc.get_size() == 3163 * 3162 > 10_000_000

    def no_tree(*args):
        raise AssertionError("the tree description was built")

    monkeypatch.setattr(desc, "get_tree_desc", no_tree)
    monkeypatch.setattr(desc, "get_candidate", no_tree)  # all drawn indices are decoded in one call
    calls = []
    decode = desc.get_candidates_at
    monkeypatch.setattr(desc, "get_candidates_at", lambda indices: calls.extend(indices) or decode(indices))

    random.seed(7)
    tracemalloc.start()
    try:
        picked = VintrelTransformer().reduce_count_of_candidates_from_search_space_descriptor(desc, 1000)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert len(calls) == 1000 and calls == sorted(set(calls))
    assert peak < 5_000_000  # a listing of the pairs would take hundreds of megabytes
    assert len(picked) == 1000 and len(set(picked)) == 1000
    assert all(a != b and 0 <= a < 3163 and 0 <= b < 3163 for a, b in picked)


class _LeavesOnSecondRead(np.int64):
    """An id that takes itself out of its list the second time it is converted to an index."""

    reads = {}

    def __index__(self):
        n = self.reads[id(self)] = self.reads.get(id(self), 0) + 1
        if n == 2:
            self.owner.remove(self)
        return super().__index__()


@pytest.mark.parametrize("decode", [
    lambda desc: desc.get_candidate(0),
    lambda desc: desc.get_candidates_at([0])[0],
], ids=["one", "many"])
def test_candidate_survives_an_id_that_leaves_its_list(monkeypatch, decode):
    monkeypatch.setattr(_LeavesOnSecondRead, "reads", {})
    ids = [_LeavesOnSecondRead(7), _LeavesOnSecondRead(2)]
    monkeypatch.setattr(_LeavesOnSecondRead, "owner", ids, raising=False)  # the list holds the ids alone
    desc = make_desc(ids, [5])
    candidate = decode(desc)
    # Objects made now would take the memory of an id the candidate no longer owned.
    refill = [_LeavesOnSecondRead(99) for _ in range(200)]
    assert [int(c) for c in candidate] == [2, 5] and type(candidate[0]) is _LeavesOnSecondRead
    del refill


# --- unordered pairs --------------------------------------------------------------------------


def unordered_pairs(firsts, seconds):
    """The commutative pair listing written out: each admitted pair once, as (smaller, larger)."""
    return sorted({(min(a, b), max(a, b)) for a in firsts for b in seconds if a != b})


@settings(max_examples=300, deadline=None)
@given(st.lists(st.integers(0, 12), max_size=10), st.lists(st.integers(0, 12), max_size=10), st.data())
def test_unordered_pairs_are_the_commutative_listing(firsts, seconds, data):
    # Repeats, any order and numpy integers are taken as the same set of ids.
    firsts = [np.int32(c) if i % 3 == 0 else c for i, c in enumerate(firsts)]
    expected = unordered_pairs(firsts, seconds)
    desc = unordered_pair_space(firsts, seconds)
    assert desc.get_size() == len(expected)
    decoded = [desc.get_candidate(i) for i in range(len(expected))]
    assert decoded == expected
    assert all(type(a) is int and type(b) is int for a, b in decoded)
    indices = data.draw(st.lists(st.integers(0, len(expected) - 1), max_size=15)) if expected else []
    assert desc.get_candidates_at(indices) == [expected[i] for i in indices]
    outside = data.draw(st.sampled_from([-1, len(expected), 2 ** 64, -2 ** 70]))
    with pytest.raises(KeyError) as err:
        desc.get_candidate(outside)
    assert err.value.args == (outside,)
    with pytest.raises(KeyError) as err:
        desc.get_candidates_at(indices + [outside, -5])
    assert err.value.args == (outside,)


def test_unordered_pair_space_is_a_descriptor_that_reads_its_lists_by_reference():
    firsts, seconds = [0, 2], [1]
    desc = unordered_pair_space(firsts, seconds)
    assert isinstance(desc, AbstractCandidatesSpaceDescriptor)
    assert desc.firsts is firsts and desc.seconds is seconds
    assert desc.get_candidates_at([0, 1]) == [(0, 1), (1, 2)]
    seconds.append(0)
    assert desc.get_candidates_at(range(desc.get_size())) == [(0, 1), (0, 2), (1, 2)]
    with pytest.raises(TypeError):
        unordered_pair_space(["a", "b"], [0]).get_size()
    with pytest.raises(TypeError):
        unordered_pair_space([0, 1], [1.0]).get_candidate(0)


def test_unordered_pairs_from_threads_equal_one_thread():
    firsts, seconds = list(range(0, 3000, 2)), list(range(0, 3000, 3))
    shared = unordered_pair_space(firsts, seconds)
    size = shared.get_size()
    index_sets = [sorted(random.Random(seed).sample(range(size), 500)) for seed in range(8)]
    expected = [shared.get_candidates_at(ix) for ix in index_sets]

    def run(job):
        seed, own = job
        desc = unordered_pair_space(list(firsts), list(seconds)) if own else shared
        return [desc.get_candidates_at(index_sets[seed]) for _ in range(10)]

    with ThreadPoolExecutor(8) as pool:
        for own in (False, True):
            for seed, results in enumerate(pool.map(run, [(seed, own) for seed in range(8)])):
                assert all(r == expected[seed] for r in results)


@pytest.fixture(scope="module")
def diabetes_max():
    # Nine of the ten columns are admitted (the two-valued one is categorical): 36 unordered pairs.
    X = load_diabetes().data
    names = ["c%d" % i for i in range(X.shape[1])]
    dtypes = [X.dtype] * X.shape[1]
    t = TransformBase.GetTransformObj("max")
    listing = t.get_candidates(X, names, dtypes)
    ordered = t.get_candidates_space_descriptor(X, names, dtypes)
    return listing, ordered.matching_colids_by_arg[0], ordered.matching_colids_by_arg[1]


def test_unordered_space_numbers_the_commutative_listing_of_real_data(diabetes_max):
    listing, firsts, seconds = diabetes_max
    desc = unordered_pair_space(firsts, seconds)
    assert len(listing) == desc.get_size() == 36
    assert desc.get_candidates_at(range(36)) == [tuple(p) for p in listing]


@pytest.mark.parametrize("cap", [0, 1, 20, 35])
def test_capped_draw_of_unordered_pairs_has_no_duplicate(seeded, diabetes_max, cap):
    listing, firsts, seconds = diabetes_max
    picked = VintrelTransformer().reduce_count_of_candidates_from_search_space_descriptor(
        unordered_pair_space(firsts, seconds), cap)
    assert len(picked) == len(set(picked)) == cap
    assert set(picked) <= {tuple(p) for p in listing} and picked == sorted(picked)


def test_cap_above_the_unordered_count_asks_for_the_whole_listing(diabetes_max):
    _, firsts, seconds = diabetes_max
    assert VintrelTransformer().reduce_count_of_candidates_from_search_space_descriptor(
        unordered_pair_space(firsts, seconds), 45) is None
