"""Text cleaning and sentence vectors against the plain Python rules, one thread and eight."""
import copy
import gc
import threading
import weakref

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

from quorvel_libs.transformers import wordfeatures as W
from objcolumns import obj
from threadrun import in_threads

VOCAB = ["alpha", "beta", "gamma", "délta", "日本", "x\ud800y", "ÿ"]
SPACES = [" ", "  ", "\t", "\u3000", "\x1c", "\xa0", "\n"]


def python_cleaning(sub):
    """Each column as replace_nan makes it text, then replace_unicode per cell, stored as numpy text."""
    columns = []
    for c in range(sub.shape[1]):
        texts = W.replace_nan(sub[:, c].copy())
        columns.append(np.array([W.replace_unicode(t) for t in texts], dtype=str).tolist())
    return [list(row) for row in zip(*columns)] if columns else [[] for _ in range(sub.shape[0])]


class RowByRow(W.Word2VecTransformer):
    def w2v_for_sentence(self, train_w2v, words):
        return super().w2v_for_sentence(train_w2v, words)


@pytest.fixture(scope="module")
def projected():
    """A fitted generator whose projection is already fitted, and its row-by-row twin."""
    rng = np.random.default_rng(0)
    train = obj([" ".join(rng.choice(VOCAB, size=5)) for _ in range(200)]).reshape(-1, 1)
    gen = W.Word2VecTransformer(output_dim=4, min_count=1, text_columns=[0]).fit(train)
    gen.generate_feature(0, train[:, 0])
    twin = copy.deepcopy(gen)
    twin.__class__ = RowByRow
    return gen, twin


cells = st.one_of(
    st.text(max_size=12),
    st.lists(st.sampled_from(VOCAB + SPACES + ["nan", "zz", ""]), max_size=8).map("".join),
    st.sampled_from([np.nan, None, 3, 2.5, True, "nan", "NaN", "ab\x00", b"bytes", np.str_("np é")]),
)


@settings(max_examples=200, deadline=None)
@given(st.integers(0, 3).flatmap(lambda w: st.lists(st.lists(cells, min_size=w, max_size=w), max_size=12)))
def test_cleaning_equals_the_python_rule(rows):
    width = len(rows[0]) if rows else 0
    sub = np.empty((len(rows), width), dtype=object)
    for r, row in enumerate(rows):
        sub[r, :] = obj(row)
    got = W.TextTransformer({}).replace_special_chars(sub)
    assert got.shape == sub.shape
    assert got.tolist() == python_cleaning(sub)



@pytest.mark.parametrize("cells", ["pooled", "per cell"])
def test_cleaning_makes_one_new_text_per_distinct_result(cells):
    # Accented labels, numbers and texts with trailing NULs, each met again and again: held in one
    # object per label or one per cell, their cleaned texts are made once per distinct text.
    labels = [f"café {k}" for k in range(40)] + [f"plain {k}" for k in range(40)] + ["x\x00", 2.5, 7, True, None]
    picks = np.random.default_rng(0).integers(0, len(labels), (10_000, 2))
    sub = np.empty(picks.shape, dtype=object)
    for (r, c), k in np.ndenumerate(picks):
        v = labels[k]
        sub[r, c] = (v + " ")[:-1] if cells == "per cell" and isinstance(v, str) else v
    before = sub.ravel().tolist()
    got = W.TextTransformer({}).replace_special_chars(sub)
    assert got.tolist() == python_cleaning(sub)
    made = [g for g, b in zip(got.ravel().tolist(), before) if g is not b]
    assert len({id(g) for g in made}) == len(set(made))

texts = st.lists(st.sampled_from(VOCAB + SPACES + ["zz", "alpha", "beta"]), max_size=10).map("".join)


@settings(max_examples=150, deadline=None)
@given(st.lists(st.one_of(texts, st.text(max_size=8), st.builds(np.str_, texts)), max_size=30))
def test_sentence_features_equal_the_row_by_row_rule(projected, column):
    gen, twin = projected
    column = obj(column)
    np.testing.assert_array_equal(gen.generate_feature(0, column), twin.generate_feature(0, column))


ASCII_SPACES = [" ", "\t", "\n", "\x0b", "\x0c", "\r", "\x1c", "\x1d", "\x1e", "\x1f"]
long_tokens = st.text(alphabet="abcdefghij", min_size=9, max_size=20)
split_cells = st.one_of(
    st.lists(st.one_of(st.sampled_from(["alpha", "beta", "a", "ab", "x" * 8, "y" * 16]), long_tokens,
                       st.sampled_from(ASCII_SPACES)), max_size=12).map("".join),
    texts,
    st.builds(np.str_, texts),
)


@settings(max_examples=60, deadline=None)
@given(st.lists(split_cells, min_size=1, max_size=25))
def test_word2vec_trains_on_the_split_tokens_of_each_cell(cells):
    from collections import Counter

    column = obj(["alpha beta"] + cells)
    gen = W.Word2VecTransformer(output_dim=1, min_count=1, text_columns=[0]).fit(column.reshape(-1, 1))
    model = gen.w2v_models[0]
    expected = Counter(token for cell in column for token in cell.split())
    assert model.corpus_total_words == sum(expected.values())
    assert {w: model.wv.get_vecattr(w, "count") for w in model.wv.index_to_key} == expected



@pytest.mark.parametrize("cells", ["pooled", "per cell"])
def test_split_tokens_make_one_text_per_distinct_token(cells):
    # Tokens of ASCII and of wider texts, met again and again: one text object for each distinct
    # token, a token of an accented text included, and "alpha" the same object wherever it stands.
    texts = ["alpha beta", "alpha délta", "日本 alpha", "über 日本", "ÿ naïve beta", "x\u3000日本 ÿ"]
    picks = np.random.default_rng(1).integers(0, len(texts), 5000)
    column = obj([(texts[k] + " ")[:-1] if cells == "per cell" else texts[k] for k in picks])
    rows = W._split_cells(column)
    assert rows == [cell.split() for cell in column]
    tokens = [t for row in rows for t in row]
    assert len({id(t) for t in tokens}) == len(set(tokens))

def many_tokens(cells):
    """600 distinct texts of two tokens, accented half the time, each met again and again."""
    tokens = [f"tok{k}" + "\u00e9" * (k % 2) for k in range(600)]
    texts = [tokens[k] + " alpha" for k in np.random.default_rng(4).integers(0, 600, 6000)]
    return obj([(t + " ")[:-1] for t in texts] if cells == "per cell" else texts)


@pytest.mark.parametrize("cells", ["pooled", "per cell"])
def test_every_key_in_one_slot_stops_the_sharing(one_slot, projected, cells):
    # The tables of texts give up soon after their first hundred texts: each cleaned text and token
    # is then made on its own, and every answer stays that of the plain rule.
    column = many_tokens(cells)
    cleaned = W.TextTransformer({}).replace_special_chars(column.reshape(-1, 1))[:, 0].tolist()
    assert cleaned == [row[0] for row in python_cleaning(column.reshape(-1, 1))]
    rows = W._split_cells(column)
    assert rows == [cell.split() for cell in column]
    for made in (cleaned, [t for row in rows for t in row]):
        assert len({id(t) for t in made}) > 2 * len(set(made))
    gen, twin = projected
    np.testing.assert_array_equal(gen.generate_feature(0, column), twin.generate_feature(0, column))


class _Cell(str):
    """A text of another type, split by its own method."""


@pytest.mark.parametrize("cells", [["alpha beta", "a b  c", ""], ["délta 日本", " ü "], [_Cell("x y")]],
                         ids=["ascii", "wide", "other"])
def test_split_rows_are_lists_the_cycle_collector_tracks(cells):
    # As with str.split(): a cycle that a caller builds through a row list is collected.
    rows = W._split_cells(obj(cells))
    assert rows == [cell.split() for cell in cells]
    assert all(type(row) is list and gc.is_tracked(row) for row in rows)

    class Node:
        pass

    node = Node()
    node.row = rows[0]
    rows[0].append(node)
    gone = weakref.ref(node)
    del node, rows
    gc.collect()
    assert gone() is None


@pytest.fixture(scope="module")
def long_texts():
    rng = np.random.default_rng(1)
    words = VOCAB + ["zz", "naïve", "über"]
    column = obj([" ".join(rng.choice(words, size=6)) for _ in range(20000)])
    column[::97] = np.nan
    return column


@pytest.fixture(scope="module")
def mixed_objects():
    """Mostly ASCII texts among numbers, None, NaN and booleans."""
    rng = np.random.default_rng(2)
    column = obj([" ".join(rng.choice(["w1", "w2", "w3", "zz", "café"], size=6)) for _ in range(20000)])
    column[1::13], column[2::13], column[3::17], column[4::11], column[5::19] = None, np.nan, True, 7, 2.5
    return column


@pytest.mark.parametrize("kind", ["accented texts", "mixed objects"])
@pytest.mark.parametrize("shared", [True, False], ids=["shared input", "separate inputs"])
def test_cleaning_in_eight_threads_equals_one(long_texts, mixed_objects, kind, shared):
    column = long_texts if kind == "accented texts" else mixed_objects
    sub = np.c_[column, column[::-1]]
    inputs = [sub] * 8 if shared else [np.roll(sub, k, axis=0) for k in range(8)]
    clean = W.TextTransformer({}).replace_special_chars
    expected = [clean(x).tolist() for x in inputs]
    assert [out.tolist() for out in in_threads([lambda x=x: clean(x) for x in inputs])] == expected


def test_cleaning_holds_the_texts_another_thread_replaces():
    # While the kernel works without the GIL, another thread keeps putting new texts in the column,
    # dropping the only reference to the old ones: every cell still comes out as its cleaned old or
    # new text, never as freed memory.
    n = 200_000

    def old(i):
        return f"ancien texte numéro {i} " + "é" * (i % 40)

    def new(i):
        return f"nouveau {i} à"

    column = obj([old(i) for i in range(n)])
    stop = threading.Event()

    def rewrite():
        i = 0
        while not stop.is_set():
            column[i] = new(i)
            i = (i + 7919) % n

    writer = threading.Thread(target=rewrite)
    writer.start()
    try:
        got = W.TextTransformer({}).replace_special_chars(column.reshape(-1, 1))[:, 0]
    finally:
        stop.set()
        writer.join()
    wrong = [i for i, t in enumerate(got) if t not in (W.replace_unicode(old(i)), W.replace_unicode(new(i)))]
    assert wrong == []


@pytest.mark.parametrize("shared", [True, False], ids=["shared input", "separate inputs"])
def test_sentence_features_in_eight_threads_equal_one(projected, long_texts, shared):
    gen, _ = projected
    column = obj([t if isinstance(t, str) else "" for t in long_texts])
    inputs = [column] * 8 if shared else [np.roll(column, 37 * k) for k in range(8)]
    expected = [gen.generate_feature(0, x) for x in inputs]
    for got, want in zip(in_threads([lambda x=x: gen.generate_feature(0, x) for x in inputs]), expected):
        np.testing.assert_array_equal(got, want)


def packed_object_field(rows):
    """The object field of a packed structured array (slots at odd addresses); unset slots are NULL."""
    rec = np.empty((len(rows) + 2, len(rows[0]) if rows else 1), dtype=np.dtype([("a", "u1"), ("b", "O")], align=False))
    for r, row in enumerate(rows):
        rec["b"][r] = obj(row)
    return rec["b"]


def test_cleaning_reads_a_packed_field_and_unset_slots_as_none():
    field = packed_object_field([["café au lait", np.nan], [3, True], ["日本 x", None]])
    assert field.strides[1] == 9
    plain = field.copy()  # an aligned object array; its unset slots read as None
    got = W.TextTransformer({}).replace_special_chars(field)
    assert got.tolist() == python_cleaning(plain)
    assert got[-1].tolist() == ["None", "None"]


def test_word2vec_features_of_a_packed_field(projected):
    gen, _ = projected
    texts = [[t] for t in ["alpha beta", "gamma délta alpha", "", "zz 日本"]]
    field = packed_object_field(texts)[:-2, 0]
    np.testing.assert_array_equal(gen.generate_feature(0, field), gen.generate_feature(0, field.copy()))
    trained = W.Word2VecTransformer(output_dim=2, min_count=1, text_columns=[0]).fit(packed_object_field(texts)[:-2])
    assert set(trained.w2v_models[0].wv.key_to_index) == {"alpha", "beta", "gamma", "délta", "zz", "日本"}
