"""The text features on a real corpus (gensim's own news texts) beside numeric columns with gaps."""
import copy
import pickle

import numpy as np
import pytest
from gensim.test.utils import datapath
from sklearn.base import clone
from sklearn.exceptions import NotFittedError
from sklearn.linear_model import Ridge
from sklearn.pipeline import make_pipeline
from sklearn.utils.validation import check_is_fitted

from quorvel_libs.transformers import wordfeatures as W

HEADERS = ["price", "story", "count", "rating"]


@pytest.fixture(scope="module")
def stories():
    with open(datapath("lee_background.cor"), encoding="utf-8") as f:
        return [line.strip() for line in f]


@pytest.fixture
def table(stories):
    """300 rows: repeating prices with gaps, a news story, a count and a rating with gaps."""
    n = len(stories)
    data = np.empty((n, 4), dtype=object)
    data[:, 0] = [np.nan if i % 11 == 0 else float(i % 40) * 2.5 for i in range(n)]
    data[:, 1] = stories
    data[:, 2] = [i % 17 for i in range(n)]
    data[:, 3] = [np.nan if i % 5 == 0 else float(i % 9) for i in range(n)]
    return data


def options(output_dim=3):
    return {W.WordfeaturesList.word2vec: {"output_dim": output_dim}}


def features(t, data):
    return t.transform(data.copy())[:, 4:].astype(float)


def test_detection_takes_the_story_only(table, seeded):
    assert W.SmallDataTextDetector().detect_string_type(table).tolist() == [1]
    assert W.SmallDataTextDetector().detect_sentence_type(table, 3).tolist() == [1]


def test_same_rows_same_features_whatever_came_between(table, seeded):
    t = W.TextTransformer(options(), column_headers_list=list(HEADERS))
    first = t.fit_transform(table.copy())[:, 4:].astype(float)
    assert first.shape == (300, 3)
    # a larger batch, then a smaller one, then the training rows again
    features(t, np.r_[table, table])
    features(t, table[:50])
    np.testing.assert_array_equal(features(t, table), first)
    np.testing.assert_allclose(features(t, table[10:20]), first[10:20], rtol=1e-12, atol=1e-15)


@pytest.mark.parametrize("make", [
    lambda: W.TextTransformer(options(), column_headers_list=list(HEADERS)),
    lambda: W.Word2VecTransformer(output_dim=3),
], ids=["TextTransformer", "Word2VecTransformer"])
def test_fit_learns_the_projection_from_the_training_rows(table, seeded, make):
    t = make().fit(table.copy())
    twin = copy.deepcopy(t)
    # each copy meets another first batch: a short one (fewer rows than features) and the tail
    short = features(t, table[:2])
    features(twin, table[100:])
    full = features(t, table)
    assert full.shape == (300, 3)
    np.testing.assert_array_equal(features(twin, table), full)
    np.testing.assert_allclose(short, full[:2], rtol=1e-12, atol=1e-15)
    gen = t.transformer_objs[0] if isinstance(t, W.TextTransformer) else t
    assert gen.prev_fit_size == [300]


@pytest.mark.parametrize("make", [
    lambda: W.TextTransformer(options(), text_columns=[1]),
    lambda: W.TextTransformer(options(), text_columns=[]),
    lambda: W.Word2VecTransformer(output_dim=3),
], ids=["TextTransformer", "no text column", "Word2VecTransformer"])
def test_fitted_as_scikit_learn_sees_it(table, seeded, make):
    t = make()
    with pytest.raises(NotFittedError):
        check_is_fitted(t)
    pipe = make_pipeline(t).fit(table.copy())
    check_is_fitted(t)
    assert pipe.transform(table[:5].copy()).shape[0] == 5
    with pytest.raises(NotFittedError):
        check_is_fitted(clone(t))
    check_is_fitted(pickle.loads(pickle.dumps(t)))


def test_failed_fit_leaves_the_transformer_unfitted(table, seeded):
    t = W.TextTransformer(options(), text_columns=[1]).fit(table.copy())
    t.set_params(text_processing_options={"unknown": {}})
    with pytest.raises(KeyError):
        t.fit(table.copy())
    with pytest.raises(NotFittedError):
        check_is_fitted(t)


def test_fit_twice_gives_the_width_of_one_fit(table, seeded):
    t = W.TextTransformer(options(), column_headers_list=list(HEADERS))
    once = t.fit(table.copy()).transform(table.copy())
    twice = t.fit(table.copy()).transform(table.copy())
    assert once.shape == twice.shape == (300, 7)
    assert len(t.transformer_objs) == 1
    assert t.column_headers_list == HEADERS + [f"NewTextFeature_{p}_word2vec(story)" for p in range(3)]


def test_fit_again_on_other_columns(table, seeded):
    t = W.TextTransformer(options())
    t.fit(table.copy())
    assert t.text_columns.tolist() == [1]
    moved = table[:, [0, 2, 3, 1]].copy()
    out = t.fit(moved).transform(moved)
    assert t.text_columns.tolist() == [3] and out.shape == (300, 7)


@pytest.mark.parametrize("headers", [[], list(HEADERS)])
def test_every_generated_header_is_kept(table, seeded, headers):
    t = W.TextTransformer(options(2), column_headers_list=headers, text_columns=[1])
    t.fit(table.copy()).transform(table.copy())
    new = t.column_headers_list[len(headers):]
    source = "story" if headers else ""
    assert new == [f"NewTextFeature_{p}_word2vec({source})" for p in range(2)]


@pytest.mark.parametrize("duplicate", [pickle.loads, copy.deepcopy], ids=["pickle", "deepcopy"])
@pytest.mark.parametrize("transformed_first", [False, True])
def test_copies_of_a_fitted_transformer_give_the_same_features(table, seeded, duplicate, transformed_first):
    t = W.TextTransformer(options(), column_headers_list=list(HEADERS)).fit(table.copy())
    if transformed_first:
        features(t, table)
    twin = duplicate(pickle.dumps(t)) if duplicate is pickle.loads else duplicate(t)
    expected = features(t, table)
    np.testing.assert_array_equal(features(twin, table), expected)
    np.testing.assert_allclose(features(twin, table[:7]), expected[:7], rtol=1e-12, atol=1e-15)


@pytest.mark.parametrize("text_columns", [None, [1]], ids=["detected", "given"])
def test_clone_of_fitted_transformers(table, seeded, text_columns):
    given = W.TextTransformer(options(), column_headers_list=list(HEADERS), drop_columns=True,
                              text_columns=text_columns)
    t = clone(given)
    t.fit_transform(table.copy())
    assert list(t.text_columns) == [1] and len(t.column_headers_list) == 6
    fresh = clone(t)
    # built as the original was: the given text columns (or none), headers and columns to delete
    assert repr(fresh) == repr(given) and fresh.transformer_objs == []
    assert fresh.get_params()["text_columns"] == text_columns
    out = fresh.fit_transform(table.copy())
    assert out.shape == (300, 6) and fresh.column_headers_list == t.column_headers_list
    gen = t.transformer_objs[0]
    gen_fresh = clone(gen)
    assert repr(gen_fresh) == repr(gen) and gen_fresh.w2v_models == []
    assert gen_fresh.fit(table.copy()).transform(table.copy()).shape == (300, 7)
    alone = W.Word2VecTransformer(output_dim=2)
    alone.fit(table).transform(table)
    assert clone(alone).get_params()["text_columns"] is None and alone.get_params()["column_headers_list"] == []


def test_word2vec_alone_on_a_table_with_numeric_gaps(table, seeded):
    gen = W.Word2VecTransformer(output_dim=4)
    out = gen.fit(table).transform(table)
    assert gen.text_columns.tolist() == [1] and out.shape == (300, 8)


def test_in_a_pipeline(table, seeded):
    y = np.arange(300.0)
    numeric = table.copy()
    model = make_pipeline(W.TextTransformer(options(), text_columns=[1], drop_columns=True), _ToFloat(), Ridge())
    model.fit(numeric, y)
    # predictions for the training rows do not depend on what was predicted before
    before = model.predict(table.copy())
    model.predict(np.r_[table, table])
    np.testing.assert_array_equal(model.predict(table.copy()), before)


class _ToFloat:
    """Missing numbers as 0, everything as float."""

    def fit(self, X, y=None):
        return self

    def transform(self, X):
        return np.nan_to_num(X.astype(float))

    def get_params(self, deep=True):
        return {}
