"""The core orders texts by code points, as str's < does, in one way for every caller.

It orders a column's distinct texts for numpy_whatis, and the rows of a text column for
custom_unique, which keeps equal texts (distinct objects of one text) in the order they came.
Both are checked against Python's `sorted` on texts that stress the way the order is computed:
the three storage widths of str mixed, texts that share long prefixes (past 16 one-byte and past 6
wide characters), texts that are prefixes of one another, empty texts, NUL inside and at the end,
lone surrogates. Columns of long texts check the whole-text comparison of ranges that stop
splitting: runs of one text (as one object and as many), texts of 10,000 characters that part at
one place (near the boundaries of the windows they are compared in), or one is the other's prefix;
and of runs that each chunk peels only a few texts off (prefixes at every length, texts parting
one after another).
"""
import itertools
import random

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

from quorvel_libs import _native
from quorvel_libs.transformers import wordfeatures as W
from quorvel_libs.utils import columnkit as ck
from objcolumns import obj

NARROW = "ab\x00\x7f\xff"                                            # one byte a character
MIXED = NARROW + "\u0100\ud800\udfff\uffff\U0001d7d8\U0010ffff"     # two and four bytes, lone surrogates
PREFIXES = {
    "narrow": ["", "a", "shared prefix longer than 16 chars ", "b" * 17, "a\x00" * 9],
    "mixed": ["", "a", "shared prefix longer than 16 chars ", "\u65e5\u672c\u8a9e ab", "\U0001f600" * 7,
              "\ud800" * 8, "\xff" * 6],
}


def stress_texts(width):
    alphabet = NARROW if width == "narrow" else MIXED
    tail = st.text(alphabet=st.sampled_from(alphabet), max_size=20)
    return st.tuples(st.sampled_from(PREFIXES[width]), tail).map("".join)


def fresh(text):
    """An object of its own with the same text (texts of two or more characters)."""
    return (text + "!")[:-1]


def rows_of(values, picks):
    return [fresh(values[i % len(values)]) for i in picks]


def assert_sorted_as_python(column):
    expected = sorted(column.tolist())                     # stable: equal texts in row order
    counts = [len(list(run)) for _, run in itertools.groupby(expected)]
    got = W.custom_unique(column)
    assert got.tolist() == counts
    assert column.tolist() == expected
    assert [id(v) for v in column.tolist()] == [id(v) for v in expected]


@pytest.fixture(params=["numbered", "every row sorted"])
def row_path(request):
    """How the rows are ordered: by their distinct texts numbered in the hash table, or, where the
    table gives up, every row sorted."""
    return request.param


def test_an_empty_column_has_no_counts(row_path):
    _native._set_tables_to_one_slot(row_path == "every row sorted")
    try:
        assert _native.sort_texts(np.empty(0, dtype=object)).tolist() == []
    finally:
        _native._set_tables_to_one_slot(False)


@pytest.mark.parametrize("width", ["narrow", "mixed"])
def test_rows_are_sorted_as_python_sorts_them(width, row_path):
    @settings(max_examples=150, deadline=None)
    @given(values=st.lists(stress_texts(width), min_size=1, max_size=25),
           picks=st.lists(st.integers(0, 100), max_size=80))
    def check(values, picks):
        assert_sorted_as_python(obj(rows_of(values, picks)))

    _native._set_tables_to_one_slot(row_path == "every row sorted")
    try:
        check()
    finally:
        _native._set_tables_to_one_slot(False)


@pytest.mark.parametrize("width", ["narrow", "mixed"])
def test_a_long_column_of_nearly_distinct_texts_is_sorted_as_python_sorts_it(width):
    # Past the trial rows, nearly all distinct: every row is sorted, the repeats among them.
    rng = np.random.default_rng(11)
    alphabet = NARROW if width == "narrow" else MIXED
    prefixes = PREFIXES[width]
    values = sorted({prefixes[rng.integers(len(prefixes))]
                     + "".join(rng.choice(list(alphabet), size=rng.integers(0, 12)))
                     for _ in range(6000)})
    rng.shuffle(values)
    picks = list(range(len(values))) + rng.integers(0, len(values), 400).tolist()
    assert_sorted_as_python(obj(rows_of(values, picks)))


@pytest.mark.parametrize("width", ["narrow", "mixed"])
def test_whatis_orders_distinct_texts_as_python_sorts_them(width):
    @settings(max_examples=150, deadline=None)
    @given(values=st.lists(stress_texts(width), min_size=1, max_size=25),
           picks=st.lists(st.integers(0, 100), min_size=1, max_size=60))
    def check(values, picks):
        texts = rows_of(values, picks)
        *_, stats = ck.numpy_whatis(obj(texts), None, return_stats_flag=True)
        assert stats["unique_values"].tolist() == sorted(set(texts))
        assert stats["unique_values_counts"].tolist() == [texts.count(v) for v in sorted(set(texts))]

    check()


LONG = "".join(random.Random(3).choice("ab") for _ in range(10_000))
PARTS = [0, 1, 15, 16, 17, 79, 80, 81, 207, 208, 463, 975, 4095, 9_998, 9_999]  # where variants differ


def widened(text, char):
    """The text in the storage width of `char`: its "b"s become that character."""
    return text.replace("b", char)


def long_column(width, kind, rng):
    """Rows of long texts: a few short texts, then texts of one of the kinds below, shuffled."""
    base = widened(LONG, width)
    rows = [fresh(t) for t in ("", "a", "ab", "b" + width, "\x00")]
    if kind == "one object repeated":
        rows += [base] * 300
    elif kind == "one text, many objects":
        rows += [fresh(base) for _ in range(300)]
    elif kind == "parting at one place":
        for k in PARTS:
            variant = base[:k] + ("c" if base[k] != "c" else "d") + base[k + 1:]
            rows += [variant] * 3 + [fresh(variant) for _ in range(2)]
        rows += [base] * 5
    elif kind.startswith("prefixes"):
        for k in PARTS + [10_000]:
            rows += [base[:k]] * 2 + [fresh(base[:k] + "x")[:-1] for _ in range(2)]
        if kind == "prefixes, shortest first":
            return rows  # each run of texts that agree so far starts with its shortest one
    elif kind == "prefixes at every length":
        for k in range(600):
            rows += [base[:k], base[:k], fresh(base[:k] + "x")[:-1]]
    elif kind == "parting one after another":
        for k in range(0, 1200, 2):
            variant = base[:k] + ("c" if k % 4 else "\x00") + base[k + 1:]
            rows += [variant, fresh(variant)]
        rows += [base, fresh(base)]
    elif kind == "shared prefix, distinct ends":
        rows += [base + str(k) for k in range(400)] + [base + str(k) for k in range(0, 400, 7)]
    elif kind == "NULs and ends":
        rows += [t for t in (base, base + "\x00", base + "\x00\x00", base[:-1] + "\x00", base[:-1], "\x00" + base)
                 for t in (t, fresh(t))]
    elif kind == "mixed widths, one prefix":
        ends = ["", "a", "\x00", "\xff", "\u0100", "\ud800", "\udfff", "\ue000", "\uffff", "\U00010000",
                "\U0010ffff", "\ud800a", "\U0001f600\x00"]
        rows += [t for end in ends for t in (base + end, fresh(base + end))]
        rows += [LONG + "\u0100", LONG + "\U00010000", LONG] * 2
    rng.shuffle(rows)
    return rows


@pytest.mark.parametrize("kind", ["one object repeated", "one text, many objects", "parting at one place",
                                  "prefixes of one another", "prefixes, shortest first",
                                  "prefixes at every length", "parting one after another",
                                  "shared prefix, distinct ends", "NULs and ends", "mixed widths, one prefix"])
@pytest.mark.parametrize("width", ["b", "\u0101", "\U0001f601"], ids=["one-byte", "two-byte", "four-byte"])
def test_long_texts_are_sorted_as_python_sorts_them(kind, width, row_path):
    rows = long_column(width, kind, random.Random(len(kind)))
    _native._set_tables_to_one_slot(row_path == "every row sorted")
    try:
        assert_sorted_as_python(obj(rows))
    finally:
        _native._set_tables_to_one_slot(False)
    *_, stats = ck.numpy_whatis(obj(rows), None, return_stats_flag=True)
    assert stats["unique_values"].tolist() == sorted(set(rows))


def test_word_counts_of_long_texts_repeated_by_object():
    # _is_text counts the words of its sample before it sorts it; a long text that one object holds
    # on many rows is counted once, and every other text keeps its own count.
    spaced = " ".join(["w"] * 300)
    doubled = "x  y " * 100
    wide = " \u0101\U0001f600" * 120
    rows = [spaced, doubled, fresh(spaced), "a b", wide, spaced[:-2], "  ", doubled + " z", fresh(wide)] * 40
    counts = _native.blank_word_counts(obj(rows))
    assert counts.tolist() == [len(t.strip().split(" ")) for t in rows]
