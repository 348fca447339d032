"""TextTransformer driven as its host drives it, and the cleaning of text columns."""
import pickle

import numpy as np
import pandas as pd
import pytest

from quorvel_libs.transformers import wordfeatures as W
from objcolumns import obj

VOCAB = "alpha beta gamma delta epsilon zeta eta theta iota kappa".split()
HEADERS = ["num", "story", "ident", "note"]


def sentences(n, seed, length):
    rng = np.random.default_rng(seed)
    return [" ".join(rng.choice(VOCAB, size=length)) for _ in range(n)]


@pytest.fixture
def table():
    """40 rows: a number, a six-word text (one missing, some accents), an id and a three-word note."""
    data = np.empty((40, 4), dtype=object)
    data[:, 0] = np.arange(40) * 1.5
    data[:, 1] = sentences(40, 0, 6)
    data[5, 1] = np.nan
    data[6, 1] = "alpha beta gamma délta épsilon zeta"
    data[:, 2] = [f"id{i}" for i in range(40)]
    data[:, 3] = sentences(40, 1, 3)
    return data


def options(output_dim=2):
    return {W.WordfeaturesList.word2vec: {"output_dim": output_dim}}


def column_by_column_cleaning(sub):
    """Column-wise cleaning as one column at a time: replace_nan, then replace_unicode per cell."""
    cleaned = np.apply_along_axis(W.replace_nan, 0, sub)
    vec = np.vectorize(W.replace_unicode)
    for c in range(cleaned.shape[1]):
        cleaned[:, c] = vec(cleaned[:, c])
    return cleaned


class TestHostRoad:
    def test_fit_transform_appends_named_features(self, table, seeded):
        headers = list(HEADERS)
        t = W.TextTransformer(options(), column_headers_list=headers)
        assert t.fit(table) is t
        assert t.text_columns.tolist() == [1, 3]
        assert table[5, 1] == "" and table[6, 1] == "alpha beta gamma dlta psilon zeta"
        out = t.transform(table)
        assert out.shape == (40, 8)
        assert out[:, :4].tolist() == table.tolist()
        assert np.isfinite(out[:, 4:].astype(float)).all()
        new = ["NewTextFeature_0_word2vec(story)", "NewTextFeature_1_word2vec(story)",
               "NewTextFeature_2_word2vec(note)", "NewTextFeature_3_word2vec(note)"]
        assert t.column_headers_list == HEADERS + new
        assert headers == HEADERS
        assert t.columns_added_flag is True and t.is_first is False
        assert len(t.transformer_objs) == 1

    def test_later_transforms_keep_the_headers(self, table, seeded):
        t = W.TextTransformer(options(), column_headers_list=list(HEADERS)).fit(table)
        first = t.transform(table)
        headers = t.column_headers_list
        again = t.transform(table[:30].copy())
        assert again.shape == (30, 8) and t.column_headers_list is headers
        np.testing.assert_allclose(again[:, 4:].astype(float), first[:30, 4:].astype(float), rtol=1e-12, atol=1e-15)

    def test_drop_columns_removes_text_columns_and_headers(self, table, seeded):
        t = W.TextTransformer(options(), column_headers_list=list(HEADERS), drop_columns=True,
                              columns_to_be_deleted=[2])
        out = t.fit(table).transform(table)
        assert sorted(t.columns_to_be_deleted) == [1, 2, 3]
        assert out.shape == (40, 5)
        assert out[:, 0].tolist() == table[:, 0].tolist()
        assert t.column_headers_list[:1] == ["num"] and len(t.column_headers_list) == 5

    def test_fit_transform_with_given_text_columns(self, table, seeded):
        t = W.TextTransformer(options(), column_headers_list=list(HEADERS), text_columns=[3])
        assert t.fit_transform(table).shape == (40, 6)

    def test_fitted_transformer_pickles(self, table, seeded):
        t = W.TextTransformer(options(), column_headers_list=list(HEADERS), text_columns=[1]).fit(table)
        out = t.transform(table)
        again = pickle.loads(pickle.dumps(t))
        assert again.column_headers_list == t.column_headers_list and again.is_first is False
        np.testing.assert_array_equal(again.transform(table.copy())[:, 4:].astype(float), out[:, 4:].astype(float))

    def test_transform_cleans_the_array_it_is_given(self, table, seeded):
        t = W.TextTransformer(options(), text_columns=[1, 3]).fit(table)
        new = table.copy()
        new[0, 3] = "ünïcode beta"
        t.transform(new)
        assert new[0, 3] == "ncode beta"

    def test_second_fit_starts_afresh(self, table, seeded):
        t = W.TextTransformer(options(), column_headers_list=list(HEADERS), drop_columns=True,
                              columns_to_be_deleted=[0])
        t.fit(table).transform(table)
        assert sorted(t.columns_to_be_deleted) == [0, 1, 3]
        narrow = table[:, [2, 3]].copy()
        t.set_params(column_headers_list=["ident", "note"], columns_to_be_deleted=[])
        out = t.fit(narrow).transform(narrow)
        assert len(t.transformer_objs) == 1 and t.text_columns.tolist() == [1]
        assert t.columns_to_be_deleted == [1] and out.shape == (40, 3)
        assert t.column_headers_list == ["ident", "NewTextFeature_0_word2vec(note)", "NewTextFeature_1_word2vec(note)"]


class TestNothingToDo:
    def test_no_sentence_column(self, seeded):
        data = np.empty((30, 2), dtype=object)
        data[:, 0] = np.arange(30.0)
        data[:, 1] = ["same words here"] * 30
        before = data.copy()
        t = W.TextTransformer(options()).fit(data)
        assert t.text_columns.tolist() == [] and t.text_columns.dtype.kind == "i"
        assert t.transformer_objs == [] and t.columns_to_be_deleted == []
        assert t.transform(data) is data and (data == before).all()

    def test_given_empty_text_columns(self, table):
        before = table.copy()
        t = W.TextTransformer(options(), text_columns=[], drop_columns=True).fit(table)
        assert t.transformer_objs == [] and t.columns_to_be_deleted == []
        assert [a is b for a, b in zip(table.ravel(), before.ravel())] == [True] * table.size
        assert t.transform(table) is table

    def test_inactive_transform_returns_input(self, table, seeded):
        t = W.TextTransformer(options(), text_columns=[1], activate_flag=False).fit(table)
        assert len(t.transformer_objs) == 1 and table[5, 1] == ""
        before = table.copy()
        assert t.transform(table) is table
        assert (table == before).all() and t.is_first is True and t.columns_added_flag is False


class TestColumnsToDelete:
    @pytest.mark.parametrize(
        "drop, given, expected",
        [(True, None, "text columns"), (1, [0], [0]), (True, [4, 1], [1, 2, 4]), (False, [0], [0]),
         (False, None, None)],
    )
    def test_decided_by_fit(self, table, drop, given, expected):
        data = np.c_[table, table[:, 1]]
        t = W.TextTransformer({}, drop_columns=drop, columns_to_be_deleted=given, text_columns=[1, 2]).fit(data)
        if expected == "text columns":
            assert t.columns_to_be_deleted is t.text_columns
        elif expected is None:
            assert t.columns_to_be_deleted is None
        else:
            assert sorted(t.columns_to_be_deleted) == expected

    def test_no_generators(self, table):
        t = W.TextTransformer({}, column_headers_list=["a", "b", "a", "c"], columns_to_be_deleted=[2],
                              text_columns=[1])
        out = t.fit(table).transform(table)
        assert out.shape == (40, 3) and out[:, 2].tolist() == table[:, 3].tolist()
        assert t.column_headers_list == ["a", "b", "c"]
        assert t.is_first is False and t.columns_added_flag is True

    def test_none_deletes_nothing(self, table):
        t = W.TextTransformer({}, columns_to_be_deleted=None, text_columns=[1]).fit(table)
        assert t.transform(table).shape == (40, 4)

    def test_position_beyond_the_headers(self, table):
        t = W.TextTransformer({}, column_headers_list=list(HEADERS), columns_to_be_deleted=[9], text_columns=[1])
        with pytest.raises(IndexError):
            t.fit(table).transform(table)


class TestMisuse:
    @pytest.mark.parametrize(
        "opts, error, match",
        [(None, AttributeError, "keys"), ({"tfidf": {}}, KeyError, "tfidf"),
         ({"word2vec": None}, TypeError, "must be a mapping")],
    )
    def test_bad_options(self, table, opts, error, match):
        with pytest.raises(error, match=match):
            W.TextTransformer(opts, text_columns=[1]).fit(table)

    def test_transform_before_fit_without_columns(self, table):
        with pytest.raises(TypeError):
            W.TextTransformer(options()).transform(table)

    @pytest.mark.parametrize("name, make", [
        ("TextTransformer", lambda: W.TextTransformer(options(), text_columns=[1, 3])),
        ("TextTransformer", lambda: W.TextTransformer(options())),
        ("Word2VecTransformer", lambda: W.Word2VecTransformer(output_dim=2, min_count=1, text_columns=[1, 3])),
        ("Word2VecTransformer", lambda: W.Word2VecTransformer(output_dim=2, min_count=1)),
    ], ids=["text-given", "text-detected", "word2vec-given", "word2vec-detected"])
    def test_frame_is_refused_naming_the_step_and_the_conversion(self, table, seeded, name, make):
        table[5, 1] = ""
        frame = pd.DataFrame(table, columns=HEADERS)
        refusal = rf"^{name}: .*DataFrame.*frame\.to_numpy\(dtype=object\)"
        with pytest.raises(TypeError, match=refusal):
            make().fit(frame)
        fitted = make().fit(table)
        with pytest.raises(TypeError, match=refusal):
            fitted.transform(frame)
        # converted as the message says, the frame goes through
        assert fitted.transform(frame.to_numpy(dtype=object)).shape[1] > 4

    def test_generator_base_refuses_a_frame_at_transform(self, table):
        gen = W.SmallDataTextTransformer("t")
        gen.column_headers_list, gen.text_columns, gen.drop_columns = [], [1], False
        with pytest.raises(TypeError, match=r"^SmallDataTextTransformer: .*DataFrame.*to_numpy\(dtype=object\)"):
            gen.fit(table).transform(pd.DataFrame(table))


class TestCleaning:
    ODD = [np.nan, None, "nan", "NaN", "nan ", "café", "ab\x00", "ab\x00é", "a\x00b", b"bytes", 3, 2.5, True,
           "日本", "naé", np.str_("np text"), np.float32(0.1), {"k": 1}, "", "  spaced  "]

    def test_each_kind_of_cell_as_column_by_column_cleaning(self):
        sub = obj(self.ODD).reshape(-1, 1)
        got = W.TextTransformer({}).replace_special_chars(sub)
        assert got.shape == sub.shape and got.dtype == object
        assert got.tolist() == column_by_column_cleaning(sub).tolist()
        assert all(type(v) is str for v in got.ravel())

    def test_long_columns(self):
        col = obj((self.ODD * 520)[:10400])
        sub = np.c_[col, col[::-1]]
        assert W.TextTransformer({}).replace_special_chars(sub).tolist() == column_by_column_cleaning(sub).tolist()

    def test_texts_of_later_columns_stay_whole(self):
        sub = np.empty((2, 2), dtype=object)
        sub[:, 0] = ["a", "b"]
        sub[:, 1] = ["a much longer text", "another long one é"]
        got = W.TextTransformer({}).replace_special_chars(sub)
        assert got[:, 1].tolist() == ["a much longer text", "another long one "]

    @pytest.mark.parametrize("bad", [[1, 2], b"\xc3\xa9"])
    def test_cells_numpy_cannot_read_as_text(self, bad):
        sub = obj(["ok", bad]).reshape(-1, 1)
        with pytest.raises(ValueError):
            W.TextTransformer({}).replace_special_chars(sub)

    def test_text_and_numeric_arrays(self):
        got = W.TextTransformer({}).replace_special_chars(np.array([["é1", "nan"], ["x", "y"]]))
        assert got.tolist() == [["1", ""], ["x", "y"]]
        assert W.TextTransformer({}).replace_special_chars(np.array([[np.nan, 1.5]])).tolist() == [["", "1.5"]]

    def test_no_rows(self):
        assert W.TextTransformer({}).replace_special_chars(np.empty((0, 2), dtype=object)).shape == (0, 2)
