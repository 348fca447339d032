"""Candidate spaces counted and numbered in the C++ core, without listing their candidates.

This module imports nothing from the engine module, so that the engine can import it when it loads;
the engine registers the descriptor classes here as candidate-space descriptors.
"""
import collections
import itertools

from quorvel_libs import _native


def _ranked(lists):
    # The lists with each id replaced by its rank among all the ids, in ascending order, and per
    # argument the map from rank back to the caller's own id; None for ids that cannot be ordered
    # or hashed.
    lists = [list(ids) for ids in lists]
    try:
        order = sorted(set(itertools.chain.from_iterable(lists)))
    except TypeError:
        return None
    rank = {colid: r for r, colid in enumerate(order)}
    coded = [[rank[colid] for colid in ids] for ids in lists]
    return coded, [dict(zip(codes, ids)) for codes, ids in zip(coded, lists)]


def space_count(lists):
    """The number of tuples of distinct ids, one id from each list, counted in the core.

    Ids that are not integers are counted through their ranks, so they are numbered as integer ids
    in the same order would be. None when the count passes 64 bits or the ids have no order.
    """
    count = _native.candidate_space_count(lists)
    if count is None:
        ranked = _ranked(lists)
        if ranked is not None:
            count = _native.candidate_space_count(ranked[0])
    return count


def _decoded(decode, lists, indices):
    # decode(lists, indices) in the caller's own ids, through ranks for ids that are not integers.
    found = decode(lists, indices)
    if found is not None:
        return found, None
    ranked = _ranked(lists)
    if ranked is None:
        return None, None
    return decode(ranked[0], indices), ranked[1]


def _own_ids(candidate, back):
    if isinstance(candidate, tuple):
        return tuple(back[k][code] for k, code in enumerate(candidate))
    return back[0][candidate]


def space_candidate(lists, index):
    """The candidate numbered `index` in the numbering of `space_count`, made of the caller's own
    ids, or None where `space_count` gives None."""
    candidate, back = _decoded(_native.candidate_space_decode, lists, index)
    if candidate is None or back is None:
        return candidate
    return _own_ids(candidate, back)


def space_candidates(lists, indices):
    """`space_candidate` for each of `indices`, in one reading of the lists; None where
    `space_count` gives None."""
    candidates, back = _decoded(_native.candidate_space_decode_many, lists, indices)
    if candidates is None or back is None:
        return candidates
    return [_own_ids(candidate, back) for candidate in candidates]


def first_list_counts(first):
    """The distinct ids of the first argument's list, how often it holds each, and the largest count.

    A space whose first list repeats ids is numbered with every occurrence as a candidate of its own,
    equal occurrences side by side in the sorted list. Choosing such an id for a later argument takes all
    its occurrences from the first argument, so the ids of a later argument that the first list holds
    are told apart by their counts as well as by their membership pattern; the largest count sets how
    many such cells one pattern can split into. Returns (set of ids, Counter or None, largest count):
    None and 1 when no id repeats (also for an empty or missing list).
    """
    first = () if first is None else first
    ids = set(first)
    if len(ids) == len(first):
        return ids, None, 1
    counts = collections.Counter(first)
    return ids, counts, max(counts.values())


class UnorderedPairSpaceDescriptor:
    """The unordered column pairs of a commutative two-column transform.

    The pair of distinct ids ``a`` and ``b`` belongs to the space when ``a`` is admitted as first
    argument and ``b`` as second, or the other way round; it is given as the tuple
    ``(min(a, b), max(a, b))``, once. Candidates are numbered in ascending order of these tuples
    (smaller id, then larger id), the order of the commutative pair listing of ``TA2``.

    Parameters
    ----------
    firsts : sequence of int
        Column ids admitted as first argument. Kept by reference and read at every call, so a list
        changed by its owner changes every later answer; order and repeats do not matter.
    seconds : sequence of int
        Column ids admitted as second argument, kept and read the same way.
    """

    def __init__(self, firsts, seconds):
        self.firsts = firsts
        self.seconds = seconds

    def get_size(self):
        """Number of unordered pairs in the space.

        Returns
        -------
        int
            0 when no pair of distinct ids is admitted.

        Raises
        ------
        TypeError
            When an id is not an integer within 64 bits.
        """
        return _native.unordered_pair_count(self.firsts, self.seconds)

    def get_candidate(self, index):
        """The pair numbered ``index``.

        Parameters
        ----------
        index : int
            From 0 to ``get_size() - 1``.

        Returns
        -------
        tuple of int
            ``(smaller id, larger id)``.

        Raises
        ------
        KeyError
            When ``index`` lies outside the space.
        """
        return _native.unordered_pair_decode(self.firsts, self.seconds, [index])[0]

    def get_candidates_at(self, indices):
        """The pairs numbered by ``indices``, in the order given, from one reading of the lists.

        Parameters
        ----------
        indices : sequence of int
            Each from 0 to ``get_size() - 1``; repeats allowed.

        Returns
        -------
        list of tuple of int
            A new list, equal to ``[get_candidate(i) for i in indices]``.

        Raises
        ------
        KeyError
            For the first index, in the order given, that lies outside the space.
        """
        return _native.unordered_pair_decode(self.firsts, self.seconds, indices)


def unordered_pair_space(firsts, seconds):
    """Candidate-space descriptor of the unordered pairs admitted by two id lists.

    Parameters
    ----------
    firsts : sequence of int
        Column ids admitted as first argument, kept by reference.
    seconds : sequence of int
        Column ids admitted as second argument, kept by reference.

    Returns
    -------
    UnorderedPairSpaceDescriptor
        Numbers the pairs ``(min(a, b), max(a, b))`` of distinct ids with ``a`` in ``firsts`` and
        ``b`` in ``seconds``, each once, in ascending order; usable wherever a candidate-space
        descriptor is (``get_size()``, ``get_candidate(index)``).
    """
    return UnorderedPairSpaceDescriptor(firsts, seconds)
