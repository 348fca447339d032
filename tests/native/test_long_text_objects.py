"""A long text held by one object on many rows is read once for that object, whatever came before it.

The kernels that key texts by object keep a cache of the objects met lately, which lets its places
go where the first rows seldom meet an object again (every cell its own object, as a file reader
gives them, or free texts that never repeat). Long texts are kept apart from that cache, for the
whole call. These columns spend the cache's first lookups on distinct objects before one object of a
long text comes back on many rows: the answers of every kernel that keys texts by object must stay
those of the plain Python rule (what this guards against is time, which benchmarks/text_order.py
measures).
"""
import collections
import hashlib
import itertools
import random

import numpy as np
import pytest

from quorvel_libs import _native
from quorvel_libs.transformers import wordfeatures as W
from quorvel_libs.utils import colprobes
from quorvel_libs.utils import columnkit as ck
from objcolumns import obj
import unready as U

LETTERS = "abcdefghij \u00e9"


def text(rng, size):
    return "".join(rng.choice(LETTERS) for _ in range(size))


def fresh(value):
    """An object of its own with the same text."""
    return (value + "!")[:-1]


def column_of(shape, rng):
    """Rows of one of the shapes that spend the cache's trial before a long object comes back."""
    long_text = text(rng, 1_000)
    if shape == "many objects of one text, then one long object":
        first = fresh(text(rng, 300))
        return [fresh(first) for _ in range(2_100)] + [long_text] * 3_000
    if shape == "many objects of the long text, then another object of it":
        return [fresh(long_text) for _ in range(2_100)] + [fresh(long_text)] * 3_000
    if shape == "distinct texts, then many objects of the long text and one of them again":
        return [text(rng, 20) for _ in range(4_096)] + [fresh(long_text) for _ in range(2_100)] + \
            [fresh(long_text)] * 3_000
    if shape == "the long object on every other row":
        return [row for _ in range(2_500) for row in (long_text, text(rng, 300))]
    if shape == "very long texts, each object on many rows in turn":
        body = text(rng, 16_400)  # past the length from which every object is kept, whatever its place
        objects = [f"{k:04d}{body}" for k in range(300)]
        return [objects[k % len(objects)] for k in range(1_200)]
    if shape == "free texts, labels and one long object":
        labels = ["red", "green", "blue", "a b"]
        rows = [text(rng, 300) for _ in range(6_000)] + [labels[k % 4] for k in range(3_200)]
        return rows + [text(rng, 20_000)] * 800
    raise AssertionError(shape)


SHAPES = ["many objects of one text, then one long object",
          "many objects of the long text, then another object of it",
          "distinct texts, then many objects of the long text and one of them again",
          "the long object on every other row",
          "very long texts, each object on many rows in turn",
          "free texts, labels and one long object"]


@pytest.fixture(params=list(itertools.product(SHAPES, ["in order", "shuffled"])), ids=" / ".join, scope="module")
def rows(request):
    shape, order = request.param
    rng = random.Random(shape)
    rows = column_of(shape, rng)
    if order == "shuffled":
        rng.shuffle(rows)
    return rows


def python_word_count(value):
    return len(value.strip().split(" "))


def md5_int(value):
    return int(hashlib.md5(value.encode()).hexdigest(), 16)


def test_rows_are_counted_and_sorted_as_python_does(rows):
    column = obj(rows)
    expected = sorted(rows)                                # stable: equal texts in row order
    assert W.custom_unique(column).tolist() == [len(list(run)) for _, run in itertools.groupby(expected)]
    assert [id(v) for v in column.tolist()] == [id(v) for v in expected]


def test_word_counts_are_the_python_rule(rows):
    assert _native.blank_word_counts(obj(rows)).tolist() == [python_word_count(v) for v in rows]
    np.random.seed(0)
    sample = obj(rows)[np.random.choice(len(rows), int(len(rows) * 0.3), replace=False)]
    np.random.seed(0)
    mean = W.SmallDataTextDetector().compute_num_words(obj(rows))
    assert mean == pytest.approx(np.mean([python_word_count(v) for v in sample]), rel=1e-12)


def test_distinct_texts_and_their_counts_are_the_python_ones(rows):
    counts = collections.Counter(rows)
    *_, stats = ck.numpy_whatis(obj(rows), None, return_stats_flag=True)
    assert stats["unique_values"].tolist() == sorted(counts)
    assert stats["unique_values_counts"].tolist() == [counts[v] for v in sorted(counts)]
    assert colprobes._distinct_count(obj(rows), -1) == len(counts)
    assert colprobes._distinct_count(obj(rows), 2) == min(2, len(counts))


@pytest.mark.parametrize("listed", [False, True], ids=["no markers", "the long text a marker"])
def test_compressed_texts_are_the_python_rule(rows, listed):
    longest = max(rows, key=len)
    misslist = [longest, "red"] if listed else []
    missing = [v in misslist for v in rows]
    stripped = ck.compress_str_column(obj(rows), misslist)
    assert stripped.tolist() == [v if m or v.isalnum() else "".join(v.split()) for v, m in zip(rows, missing)]
    hashed = ck.compress_str_column(obj(rows), misslist, "hash")
    expected = np.array([np.nan if m else md5_int(v) for v, m in zip(rows, missing)])
    assert hashed.dtype == expected.dtype
    assert [np.isnan(h) if m else h == e for h, e, m in zip(hashed.tolist(), expected.tolist(), missing)] == \
        [True] * len(rows)


@pytest.mark.parametrize("listed", [False, True], ids=["hashed", "a marker"])
def test_a_column_of_one_long_object_hashes_as_python_does(listed):
    # Every row after the first takes the first row's value, a hash or the missing value.
    rows = [text(random.Random(5), 400)] * 20_000
    hashed = ck.compress_str_column(obj(rows), rows[:1] if listed else [], "hash")
    expected = np.array([np.nan if listed else md5_int(rows[0])] * len(rows))
    assert hashed.dtype == expected.dtype
    assert np.isnan(hashed).all() if listed else hashed.tolist() == expected.tolist()


@pytest.mark.parametrize("shape", ["many objects of one text, then one long object",
                                   "very long texts, each object on many rows in turn"])
def test_every_table_taking_its_way_out_gives_the_same_answers(one_slot, shape):
    rows = column_of(shape, random.Random(7))
    assert _native.blank_word_counts(obj(rows)).tolist() == [python_word_count(v) for v in rows]
    column = obj(rows)
    expected = sorted(rows)
    assert W.custom_unique(column).tolist() == [len(list(run)) for _, run in itertools.groupby(expected)]
    assert colprobes._distinct_count(obj(rows), -1) == len(set(rows))
    assert ck.compress_str_column(obj(rows), []).tolist() == ["".join(v.split()) for v in rows]
    assert ck.compress_str_column(obj(rows), [], "hash").tolist() == [md5_int(v) for v in rows]


class _Rewriter:
    """A cell whose text form frees the long text the column held alone (at rows 0, at and after
    `at`) and puts a new long text of the same size in its later rows: without a reference of its
    own, the core could meet the new text at the old one's address."""

    def __init__(self, column, at, size):
        self.column, self.at, self.size = column, at, size

    def __str__(self):
        self.column[0] = self.column[self.at:] = None
        self.column[self.at:] = "z " * (self.size // 2)  # made now: likely where the old one was
        return "a cell"


@pytest.mark.parametrize("mode", ["string", "hash"])
@pytest.mark.parametrize("at", [2, 9_000], ids=["next rows", "next chunk of rows"])
def test_a_long_text_freed_by_a_cell_is_not_met_again_at_its_address(mode, at):
    size = 600  # freed and made again within one size of the allocator's caches
    column = np.empty(at + 2, dtype=object)
    column[:] = "x"
    column[0] = column[at:] = "".join(["a "] * (size // 2))  # a text the column alone holds
    column[at - 1] = _Rewriter(column, at, size)
    replacement = "z " * (size // 2)
    got = ck.compress_str_column(column, [], mode).tolist()
    if mode == "string":
        assert got[at - 1:] == ["acell", "z" * (size // 2), "z" * (size // 2)]
    else:
        assert got[at - 1:] == [md5_int("a cell"), md5_int(replacement), md5_int(replacement)]


def distinct_text_counts(column):
    *_, stats = ck.numpy_whatis(column, return_stats_flag=True)
    return stats["unique_values_counts"].tolist()


CALLS = {
    "custom_unique": lambda column: W.custom_unique(column).tolist(),
    "word counts": lambda column: _native.blank_word_counts(column).tolist(),
    "distinct texts": distinct_text_counts,
    "distinct count": lambda column: colprobes._distinct_count(column, -1),
    "whitespace removed": lambda column: ck.compress_str_column(column, []).tolist(),
    "hashed": lambda column: ck.compress_str_column(column, [], "hash").tolist(),
}


@pytest.mark.skipif(not U.AVAILABLE, reason=U.REASON)
@pytest.mark.parametrize("call", list(CALLS.values()), ids=list(CALLS))
def test_a_long_text_not_yet_ready_is_read_as_a_ready_one(call):
    # One object on every row of a long text that the first of them readies; before it, the cache's
    # trial spent on distinct objects.
    rng = random.Random(11)
    first, long_text = text(rng, 300), text(rng, 1_000)

    def column(make):
        return obj([fresh(first) for _ in range(2_100)] + [make(long_text)] * 3_000)

    unready = column(U.unready)
    assert not U.is_ready(unready[-1])
    assert call(unready) == call(column(str))
