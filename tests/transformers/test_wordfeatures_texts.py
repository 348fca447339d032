"""The text features read each text as its own object: memory follows the texts, and every answer is
the one the fixed-width way gave (that way is kept here, as it was, as the reference)."""
import decimal
import itertools
import tracemalloc
from unittest import mock

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

from quorvel_libs.transformers import wordfeatures as W
from objcolumns import obj
import unready as U

# ---------------------------------------------------------------------------------------------
# The fixed-width way: each sample read as numpy's text array (rows x longest text).
# ---------------------------------------------------------------------------------------------


class FixedWidthDetector(W.SmallDataTextDetector):
    """The detector reading each sample as it did before: as numpy's fixed-width text array."""

    def _is_text(self, column, return_counts=False, max_sentences=70000):
        with fixed_width_reading():
            return super()._is_text(column, return_counts, max_sentences)

    def compute_num_words(self, column, max_sentences=100000):
        with fixed_width_reading():
            return super().compute_num_words(column, max_sentences)


def fixed_width_reading():
    return mock.patch.object(W, "_text_forms", lambda column: column.astype("str"))


def fixed_width_replace_nan(column):
    """What replace_nan made of a column: its text array (rows x longest text), "nan" cleared."""
    texts = column.astype("str")
    texts[texts == "nan"] = ""
    return texts


def outcome(call):
    """What a call gives, or the type of what it raises; and where numpy's generator stands after it."""
    try:
        got = call()
        got = (got, type(got[1]) if isinstance(got, tuple) else type(got))
    except Exception as error:  # the same failure both ways
        got = type(error)
    return got, np.random.get_state()[1].tolist()


def both_ways(make_call, seed):
    """The outcome of the call with our detector and with the fixed-width one, from the same seed."""
    results = []
    for det in (W.SmallDataTextDetector(), FixedWidthDetector()):
        np.random.seed(seed)
        results.append(outcome(lambda: make_call(det)))
    return results


class _Label(str):
    """A text of another type."""


class _Shown:
    def __str__(self):
        return "shown é"


# Every kind of element an object column brings, with the texts numpy writes for them.
ODD_CELLS = [
    1e20, 0.1, -0.0, 1.5, float("inf"), float("-inf"), np.nan, None, True, False, 7, -3, 10 ** 30,
    b"ab", b"ab\x00", b"", np.float32(0.1), np.float64(1e20), np.float16(0.1), np.int64(5),
    np.uint8(200), np.bool_(True), np.datetime64("2020-01-01"), np.timedelta64(3, "D"), 1 + 2j,
    np.complex64(1 - 1j), decimal.Decimal("1.10"), "a\x00", "b\x00c", "日本\x00", "\x00", "",
    np.str_("xy"), np.str_("é\x00"), _Label("lab el"), _Label("nan"), _Shown(), "nan", "NaN", "nan ",
    "2.5", " 4 ", "1_000", "١٢", "inf", "x\ud800y", "𝟘 𝟙",
]

texts = st.lists(st.sampled_from(["a", "bb", "é", "日本", " ", "  ", "\t", "\u3000", "\x1c", "nan", "2.5", "\x00"]),
                 max_size=6).map("".join)
cells = st.one_of(texts, st.sampled_from(ODD_CELLS), st.floats(allow_nan=True), st.integers(-5, 5),
                  st.sampled_from(["w1 w2", "w1", "w2 w3 w4", "w5"]))


# ---------------------------------------------------------------------------------------------
# Memory follows the texts
# ---------------------------------------------------------------------------------------------

def traced_peak(call):
    """Peak of the memory that Python objects and numpy buffers take during the call, in bytes."""
    tracemalloc.start()
    try:
        call()
        return tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()


VOCAB = [f"w{i}" for i in range(300)]


def sentence_column(n, long_chars, seed=0):
    """`n` texts of eight words; where asked, one text of `long_chars` characters (of the same words)
    stands in every hundredth row, so that every sample meets it."""
    rng = np.random.default_rng(seed)
    column = obj([" ".join(rng.choice(VOCAB, size=8)) for _ in range(n)])
    if long_chars:
        line = " ".join(VOCAB) + " "
        column[::100] = (line * (long_chars // len(line) + 1))[:long_chars]
    return column


def table_of(column):
    data = np.empty((len(column), 2), dtype=object)
    data[:, 0] = column
    data[:, 1] = np.arange(len(column)) * 0.5
    return data


def detect(column):
    np.random.seed(0)
    return W.SmallDataTextDetector().detect_sentence_type(table_of(column), 3)


def word_count(column):
    np.random.seed(0)
    return W.SmallDataTextDetector().compute_num_words(column)


def fit_and_transform(column):
    np.random.seed(0)
    data = table_of(column)
    t = W.TextTransformer({"word2vec": {"output_dim": 2, "min_count": 1}})
    t.fit(data)
    return t.transform(data)


def clean_long_column(column):
    return W.replace_nan(column)


@pytest.mark.parametrize("call, rows, long_chars", [
    (detect, 1500, 20_000),
    (word_count, 1500, 20_000),
    (fit_and_transform, 1500, 20_000),
    (clean_long_column, 12_000, 3_000),
], ids=["detection", "word count", "fit and transform", "replace_nan in place"])
def test_one_long_text_costs_its_own_size(call, rows, long_chars):
    # One long text among short ones: read at one fixed width, every sampled row would take the
    # long text's width (1500 x 20,000 x 4 bytes = 120 MB; 10,000 x 3,000 x 4 = 120 MB a batch).
    # Its own memory was taken before the call.
    short = traced_peak(lambda: call(sentence_column(rows, 0)))
    longer = traced_peak(lambda: call(sentence_column(rows, long_chars)))
    assert longer <= 1.5 * short + 8 * long_chars, (longer, short)


def test_detection_of_one_very_long_text_among_few():
    # One text of 1M characters in 60 rows: the fixed-width sample took 60 x 4 MB.
    column = obj([f"w{i} w{i + 1} w{i + 2}" for i in range(59)] + ["word " * 200_000])
    peak = traced_peak(lambda: detect(column))
    assert peak < 2_000_000, peak
    assert detect(column).tolist() == [0]


# ---------------------------------------------------------------------------------------------
# The same answers as the fixed-width way
# ---------------------------------------------------------------------------------------------

@settings(max_examples=300, deadline=None)
@given(column=st.lists(cells, max_size=40), seed=st.integers(0, 2 ** 32 - 1), cap=st.sampled_from([70000, 7]))
def test_detection_equals_the_fixed_width_way(column, seed, cap):
    column = obj(column)
    ours, reference = both_ways(lambda det: det._is_text(column, True, cap), seed)
    assert ours == reference
    ours, reference = both_ways(lambda det: det.compute_num_words(column), seed)
    assert ours == reference


@settings(max_examples=100, deadline=None)
@given(rows=st.lists(st.tuples(cells, st.sampled_from(["w1 w2 w3", "w4 w5 w6 w7", "w1", np.nan])),
                     min_size=4, max_size=30), seed=st.integers(0, 2 ** 32 - 1))
def test_sentence_columns_equal_the_fixed_width_way(rows, seed):
    data = np.empty((len(rows), 2), dtype=object)
    for r, row in enumerate(rows):
        data[r, 0], data[r, 1] = row
    before = data.copy()
    ours, reference = both_ways(lambda det: (det.detect_sentence_type(data, 3).tolist(), None), seed)
    assert ours == reference
    ours, reference = both_ways(lambda det: (det.detect_string_type(data).tolist(), None), seed)
    assert ours == reference
    assert all(a is b for a, b in zip(data.ravel(), before.ravel()))


def many(values, n):
    return obj([values[k % len(values)] for k in range(n)])


@pytest.mark.parametrize("column", [
    pytest.param(many([f"t{i} more words" for i in range(300)], 80_000), id="80,000 rows of texts"),
    pytest.param(many([f"l{i}" for i in range(40)] + [np.nan], 5000), id="labels with gaps"),
    pytest.param(many([f"id{i}" for i in range(5000)], 5000), id="identifiers"),
    pytest.param(many([1.5, 2.5, np.nan, 7, "8"], 3000), id="numbers with gaps"),
    pytest.param(many(["nan"] * 3 + ["x y"], 20), id="mostly the text nan"),
    pytest.param(many(["word " * 3000, "a b", "c d e", np.nan, 3.5], 400), id="long texts"),
    pytest.param(np.arange(3000) * 0.1, id="floats"),
    pytest.param(np.arange(3000), id="ints"),
    pytest.param(np.array(["a b", "c", "nan", "d e f"] * 100), id="unicode"),
    pytest.param(np.array([b"a b", b"c", b"nan"] * 100), id="bytes"),
    pytest.param(np.array([True, False] * 100), id="bools"),
    pytest.param(np.arange(200).astype("datetime64[D]"), id="dates"),
    pytest.param(obj([]), id="empty"),
])
@pytest.mark.parametrize("seed", [0, 1, 2])
def test_detection_of_whole_columns_equals_the_fixed_width_way(column, seed):
    ours, reference = both_ways(lambda det: det._is_text(column, True), seed)
    assert ours == reference
    ours, reference = both_ways(lambda det: det.compute_num_words(column), seed)
    assert ours == reference


@pytest.mark.parametrize("bad, error", [
    ([1, 2], ValueError), ((1,), ValueError), (np.arange(2), ValueError), (b"caf\xc3\xa9", UnicodeDecodeError),
])
def test_elements_without_a_text_form_fail_as_before(bad, error):
    column = obj(["a b c"] * 9 + [bad])
    ours, reference = both_ways(lambda det: det._is_text(column, True), 5)
    assert ours == reference and ours[0] is error
    ours, reference = both_ways(lambda det: det.compute_num_words(column), 5)
    assert ours == reference


def text_form_column(values, n):
    return obj([values[k % len(values)] for k in range(n)])


@settings(max_examples=40, deadline=None)
@given(values=st.lists(cells, min_size=1, max_size=30), extra=st.integers(0, 15_000))
def test_replace_nan_in_place_equals_the_fixed_width_way(values, extra):
    column = text_form_column(values, 10_000 + extra)
    expected = fixed_width_replace_nan(column.copy())
    got = W.replace_nan(column)
    assert got is column and got.dtype == object
    assert got.tolist() == expected.tolist()
    assert all(type(v) is str for v in got.tolist())


def test_text_forms_of_every_kind_of_element():
    column = text_form_column(ODD_CELLS, 10_000)
    expected = [("" if t == "nan" else t) for t in column.astype(str).tolist()]
    assert W.replace_nan(column).tolist() == expected
    # and below 10,000 rows the fixed-width array that replace_nan returns there
    short = W.replace_nan(text_form_column(ODD_CELLS, 9_999))
    assert short.dtype.kind == "U" and short.tolist() == expected[:9_999]


@pytest.mark.parametrize("cells", ["pooled", "per cell"])
def test_replace_nan_keeps_the_callers_texts_and_makes_each_new_text_once(cells):
    labels = [f"label {k}" for k in range(50)] + ["x\x00", 2.5, 7, None, np.nan, b"by", "nan", "é\x00"]
    picks = np.random.default_rng(0).integers(0, len(labels), 25_000)
    column = obj([(labels[k] + " ")[:-1] if cells == "per cell" and type(labels[k]) is str else labels[k]
                  for k in picks])
    before = column.tolist()
    out = W.replace_nan(column).tolist()
    kept = [type(b) is str and "\x00" not in b and b != "nan" for b in before]
    assert all(o is b for o, b, k in zip(out, before, kept) if k)
    made = [o for o, k in zip(out, kept) if not k]
    assert len({id(o) for o in made}) == len(set(made))


@pytest.mark.parametrize("dtype", ["<U4", ">U4"])
def test_replace_nan_in_place_on_a_text_array(dtype):
    column = np.array(["nan", "a b", "NaN", "nan "] * 3000, dtype=dtype)
    expected = fixed_width_replace_nan(column.copy())
    out = W.replace_nan(column)
    assert out is column and out.dtype == np.dtype(dtype)
    assert out.tolist() == expected.tolist()


def test_replace_nan_stops_at_the_first_element_without_a_text_form_as_before():
    # The batches before the failing one are written, the failing one and those after are not.
    column = text_form_column(["a", np.nan, 2.5, "é"], 30_000)
    column[15_000] = [1, 2]
    before = column.tolist()
    with pytest.raises(ValueError, match="sequence"):
        W.replace_nan(column)
    assert column[:10_000].tolist() == fixed_width_replace_nan(column[:10_000].copy()).tolist()
    assert all(a is b for a, b in zip(column[10_000:].tolist(), before[10_000:]))


class _Emptier:
    """An element whose text form empties the column that holds it."""

    def __init__(self):
        self.column = None

    def __str__(self):
        self.column[:] = None
        return "emptied"


@pytest.mark.parametrize("where", [0, 5_000, 11_999])
def test_a_text_form_that_empties_the_column(where):
    column = obj([f"text {k} é" for k in range(12_000)])
    emptier = _Emptier()
    emptier.column = column
    column[where] = emptier
    del emptier
    out = W.replace_nan(column).tolist()
    # Batches written before are emptied after; the rows of its own batch are written after it ran.
    batch = where // 10_000 * 10_000
    assert out[:batch] == [None] * batch
    assert out[batch:where] == [f"text {k} é" for k in range(batch, where)]
    assert out[where] == "emptied" and out[where + 1:] == ["None"] * (11_999 - where)


def test_texts_not_yet_readied():
    if not U.AVAILABLE:
        pytest.skip(U.REASON)
    values = ["a b", "é ü  x", "€ 1", "x\t𝟘", "", "nan", " 2 ", "日本 語 "] * 5
    got = []
    for make in (lambda t: t, U.unready):
        column = U.column(values, make)
        np.random.seed(3)
        got.append((W.SmallDataTextDetector()._is_text(column, True),
                    W.SmallDataTextDetector().compute_num_words(column),
                    W.custom_unique(U.column(values, make)).tolist(),
                    W.replace_nan(U.column(values * 300, make)).tolist()))
    assert got[0] == got[1]


@pytest.mark.parametrize("dtype", ["<U6", ">U6", "S6", "f8"])
def test_cleaning_a_typed_array_equals_the_fixed_width_way(dtype):
    values = ["é1 b", "nan", "x\x00", "", "日本 a", "nan "] if dtype[1] == "U" else (
        [b"a b", b"nan", b"x\x00", b""] if dtype == "S6" else [1.5, np.nan, 1e20, -0.0])
    X = np.array(values * 3, dtype=dtype).reshape(-1, 2)
    clean = W.TextTransformer({}).replace_special_chars
    got = clean(X)
    assert got.dtype == object and got.tolist() == clean(X.astype("str").astype(object)).tolist()


# ---------------------------------------------------------------------------------------------
# Counting the distinct texts of a sample: sorted in the core, as numpy's stable sort sorts them
# ---------------------------------------------------------------------------------------------

def assert_sorts_as_numpy(column):
    reference = column.copy()   # the same objects
    reference.sort(kind="stable")
    expected = [len(list(run)) for _, run in itertools.groupby(reference.tolist())]
    got = W.custom_unique(column)
    assert got.dtype == np.intp and got.tolist() == expected
    # the same objects in the same places: equal texts keep the order they came in
    assert [id(v) for v in column.tolist()] == [id(v) for v in reference.tolist()]


sort_texts = st.one_of(texts, st.text(max_size=12), st.sampled_from(
    ["a", "a\x00", "a\x00b", "ab", "é", "日本", "𝟘", "x\ud800", "", "prefix shared long text 1",
     "prefix shared long text 2", "prefix shared long text 10", "ÿ", "\x00"]))


@settings(max_examples=300, deadline=None)
@given(values=st.lists(sort_texts, max_size=60), fresh=st.booleans())
def test_text_counts_and_order_equal_numpys_stable_sort(values, fresh):
    # `fresh`: every cell its own object, so the order of equal texts shows
    assert_sorts_as_numpy(obj([(v + "!")[:-1] if fresh else v for v in values]))


def long_columns():
    rng = np.random.default_rng(5)
    ids = [f"id{k}" for k in rng.permutation(12_000)]
    labels = [f"label number {k} é" if k % 3 else f"label {k}" for k in range(300)]
    per_cell = [(labels[k] + "!")[:-1] for k in rng.integers(0, 300, 30_000)]
    late = [f"same{k % 7}" for k in range(5000)] + [f"then new {k}" for k in range(8000)]
    wide = [("日本 " if k % 2 else "ab ") + f"{k % 5000:05d} common tail" for k in rng.permutation(12_000)]
    return {"distinct ids": ids, "labels per cell": per_cell, "repeats, then new texts": late, "wide": wide}


@pytest.mark.parametrize("name", list(long_columns()))
@pytest.mark.parametrize("tables", ["keyed", "one slot"])
def test_text_counts_of_long_columns_equal_numpys_stable_sort(request, name, tables):
    if tables == "one slot":
        request.getfixturevalue("one_slot")   # the table gives up: every row is sorted
    assert_sorts_as_numpy(obj(long_columns()[name]))


def test_text_counts_of_a_strided_column_and_a_packed_field():
    data = np.empty((500, 3), dtype=object)
    data[:, 1] = [f"t{k % 37}" for k in range(500)]
    data[:, 0] = data[:, 2] = 0
    assert_sorts_as_numpy(data[:, 1])
    assert data[:, 0].tolist() == [0] * 500
    rec = np.empty(300, dtype=np.dtype([("a", "u1"), ("b", "O")], align=False))
    rec["b"] = [f"t{k % 11}" for k in range(300)]
    assert_sorts_as_numpy(rec["b"])


@pytest.mark.parametrize("column, error", [
    (obj(["b", 1.5, "a"]), TypeError),
    (obj(["b", _Label("a"), "a"]), None),
    (obj([2.0, np.nan, 1.0]), None),
    (np.array(["b", "a"]), None),
], ids=["text and number", "text of another type", "numbers", "unicode array"])
def test_other_columns_are_counted_by_numpy(column, error):
    if error is None:
        assert_sorts_as_numpy(column)
    else:
        with pytest.raises(error):
            W.custom_unique(column)
