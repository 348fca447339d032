"""The text feature base and the word2vec sentence features."""
import copy

import numpy as np
import pytest
from sklearn.base import clone

from quorvel_libs import _compat
from quorvel_libs.transformers import wordfeatures as W
from objcolumns import obj

ODD_SPACES = "\t\n\x0b\x0c\r\x1c\x1d\x1e\x1f\x85\xa0\u1680\u2000\u2028\u2029\u202f\u205f\u3000"
VOCAB = "alpha beta gamma delta epsilon zeta eta theta iota kappa".split()


class Blocks(W.SmallDataTextTransformer):
    """A generator whose block for a column is two columns: row numbers and the column index."""

    def __init__(self, headers, text_columns, drop_columns):
        super().__init__("word2vec")
        self.column_headers_list = headers
        self.text_columns = text_columns
        self.drop_columns = drop_columns
        self.calls = []

    def generate_feature(self, index, column):
        self.calls.append((index, list(column)))
        return np.c_[np.arange(len(column)), np.full(len(column), index)]


@pytest.fixture
def X5():
    return np.arange(15).reshape(3, 5).astype(object)


class TestBaseTransform:
    @pytest.mark.parametrize(
        "drop, width, kept, positions",
        [(False, 9, [0, 1, 2, 3, 4], ([0, 1], [2, 3])), (True, 7, [0, 2, 4], ([3, 4], [5, 6]))],
    )
    def test_blocks_keys_and_names(self, X5, drop, width, kept, positions):
        gen = Blocks(list("abcde"), [1, 3], drop)
        out = gen.transform(X5)
        assert out.shape == (3, width)
        assert out[:, :len(kept)].tolist() == X5[:, kept].tolist()
        assert out[:, len(kept):].tolist() == [[r, 0, r, 1] for r in range(3)]
        assert [c[1] for c in gen.calls] == [X5[:, 1].tolist(), X5[:, 3].tolist()]
        assert gen.additional_columns == {"NewTextFeature_1_word2vec(b)": positions[0],
                                          "NewTextFeature_3_word2vec(d)": positions[1]}
        names = [f"NewTextFeature_{p}_word2vec({h})" for h, ps in zip("bd", positions) for p in ps]
        assert gen.column_headers_list == list("abcde") + names
        assert gen.first_time is False

    def test_empty_header_list(self, X5):
        gen = Blocks([], [1, 3], False)
        gen.transform(X5)
        assert gen.column_headers_list == ["", ""] + [f"NewTextFeature_{p}_word2vec()" for p in range(4)]

    def test_short_header_list_falls_back_to_the_ordinal(self, X5):
        gen = Blocks(["a", "b"], [1, 3], False)
        gen.transform(X5)
        assert list(gen.additional_columns) == ["NewTextFeature_1_word2vec(b)", "NewTextFeature_3_word2vec(b)"]

    def test_header_list_too_short_for_both(self, X5):
        with pytest.raises(IndexError):
            Blocks(["a"], [0, 3], False).transform(X5)

    def test_no_text_columns(self, X5):
        headers = ["a"]
        gen = Blocks(headers, [], False)
        assert gen.transform(X5) is X5
        assert gen.calls == [] and gen.column_headers_list == ["a"]
        assert gen.column_headers_list is not headers and gen.first_time is False

    def test_second_transform_appends_again_and_keeps_headers(self, X5):
        gen = Blocks(list("abcde"), [1], False)
        gen.transform(X5)
        headers = gen.column_headers_list
        out = gen.transform(X5[:2])
        assert out.shape == (2, 7) and len(gen.calls) == 2
        assert gen.column_headers_list is headers

    def test_failed_transform_keeps_headers_and_first_time(self, X5):
        gen = Blocks(list("abcde"), [1, 3], False)
        gen.generate_feature = lambda index, column: (_ for _ in ()).throw(RuntimeError("boom"))
        with pytest.raises(RuntimeError):
            gen.transform(X5)
        assert gen.first_time is True and gen.column_headers_list == list("abcde")

    def test_generate_feature_must_be_implemented(self, X5):
        gen = W.SmallDataTextTransformer("t")
        gen.column_headers_list, gen.text_columns, gen.drop_columns = [], [0], False
        with pytest.raises(NotImplementedError, match="Please Implement this method"):
            gen.transform(X5)

    def test_fit_accepts_anything(self):
        gen = W.SmallDataTextTransformer("t")
        assert gen.fit("not an array") is gen
        assert (gen.transformer_name, gen.additional_columns, gen.first_time, gen.columns_added_flag) == (
            "t", {}, True, False)


class TestBaseProperties:
    @pytest.mark.parametrize("value", [None, ""])
    def test_missing_headers_become_a_fresh_list(self, value):
        gen = W.SmallDataTextTransformer("t")
        gen.column_headers_list = value
        assert gen.column_headers_list == [] and gen.column_headers_list is not value

    @pytest.mark.parametrize("headers", [["a"], []])
    def test_header_lists_are_kept_as_given(self, headers):
        gen = W.SmallDataTextTransformer("t")
        gen.column_headers_list = headers
        assert gen.column_headers_list is headers

    @pytest.mark.parametrize("value, flag", [(None, False), ([], False), ([2], True), (np.array([0]), True)])
    def test_text_columns_set_the_flag(self, value, flag):
        gen = W.SmallDataTextTransformer("t")
        gen.text_columns = value
        assert gen.text_columns is value and gen.columns_added_flag is flag


# ---------------------------------------------------------------------------------------------
# Word2vec sentence features
# ---------------------------------------------------------------------------------------------

def sentences(n, seed=0, length=6):
    rng = np.random.default_rng(seed)
    return [" ".join(rng.choice(VOCAB, size=length)) for _ in range(n)]


@pytest.fixture
def text_table():
    data = np.empty((40, 3), dtype=object)
    data[:, 0] = np.arange(40) * 1.0
    data[:, 1] = sentences(40)
    data[:, 2] = sentences(40, seed=1, length=3)
    return data


@pytest.fixture
def fitted(text_table):
    return W.Word2VecTransformer(output_dim=3, min_count=1, text_columns=[1, 2]).fit(text_table)


class PythonLoop(W.Word2VecTransformer):
    """The same generator with its sentence vectors made row by row through w2v_for_sentence."""

    def w2v_for_sentence(self, train_w2v, words):
        return super().w2v_for_sentence(train_w2v, words)


def python_twin(gen):
    twin = copy.deepcopy(gen)
    twin.__class__ = PythonLoop
    return twin


class TestWord2VecConstruction:
    def test_defaults(self):
        gen = W.Word2VecTransformer()
        assert (gen.output_dim, gen.svd_num_iter, gen.drop_columns, gen.activate_flag, gen.min_count) == (
            30, 5, False, True, 5)
        assert gen.text_columns is None and gen.pca_max_size == 50000
        assert gen.transformer_name == "word2vec" and gen.columns_added_flag is False
        assert gen.w2v_models == gen.truncated_svd == gen.is_svd_fit == gen.prev_fit_size == []
        assert gen.column_headers_list == []

    @pytest.mark.parametrize(
        "options, attr, value",
        [
            ({"output_dim": 10}, "output_dim", 10),
            ({"svm_num_iter": 9}, "svd_num_iter", 9),
            ({"svd_num_iter": 9}, "svd_num_iter", 5),
            ({"min_count": 1}, "min_count", 5),
            ({"activate_flag": False}, "activate_flag", True),
            ({"drop_columns": True}, "drop_columns", True),
            ({"text_columns": [4]}, "text_columns", [4]),
            ({"column_headers_list": ["h"]}, "column_headers_list", ["h"]),
            ({"other": 1}, "output_dim", 50),
            ({}, "output_dim", 50),
        ],
    )
    def test_options_override_parameters(self, options, attr, value):
        gen = W.Word2VecTransformer(output_dim=50, text_processing_options=options)
        assert getattr(gen, attr) == value

    @pytest.mark.parametrize("kw", [{"text_columns": [1]}, {"text_processing_options": {"text_columns": [1]}}])
    def test_known_text_columns_leave_the_flag_down(self, kw):
        assert W.Word2VecTransformer(**kw).columns_added_flag is False

    def test_params_and_printed_form(self):
        options = {"svm_num_iter": 2}
        gen = W.Word2VecTransformer(output_dim=7, text_processing_options=options)
        params = gen.get_params()
        assert params["output_dim"] == 7 and params["svd_num_iter"] == 2
        assert params["text_processing_options"] is options
        assert "output_dim=7" in repr(gen) and "svm_num_iter" in repr(gen)

    @pytest.mark.parametrize(
        "kw",
        [
            {},
            {"output_dim": 4, "min_count": 1},
            # as TextTransformer builds its generators: the options carry columns, headers and drop
            {"text_processing_options": {"output_dim": 4, "text_columns": np.array([1, 2]),
                                         "column_headers_list": ["n", "s", "t"], "drop_columns": False}},
            {"text_columns": [1], "text_processing_options": {"text_columns": [2], "svm_num_iter": 3}},
        ],
    )
    def test_clone_keeps_every_setting(self, kw):
        gen = W.Word2VecTransformer(**kw)
        copy_ = clone(gen)
        assert repr(copy_) == repr(gen) and copy_.output_dim == gen.output_dim
        assert copy_.text_columns is None if gen.text_columns is None else (
            list(copy_.text_columns) == list(gen.text_columns))

    def test_default_header_list_is_kept(self):
        gen = W.Word2VecTransformer()
        assert gen.column_headers_list is W.Word2VecTransformer.__init__.__defaults__[1]
        assert gen.column_headers_list == []

    def test_option_map_must_be_a_mapping(self):
        with pytest.raises(AttributeError):
            W.Word2VecTransformer(text_processing_options=None)


class TestWord2VecFit:
    def test_one_model_and_a_projection_of_the_training_rows_per_column(self, fitted, text_table):
        assert len(fitted.w2v_models) == 2 and fitted.is_svd_fit == [True, True]
        assert fitted.prev_fit_size == [40, 40]
        assert [p.n_components for p in fitted.truncated_svd] == [3, 3]
        assert fitted.w2v_models[0].wv.vector_size == 50
        # the projection is that of the training rows' sentence vectors
        twin = python_twin(fitted)
        vectors = np.array([twin.w2v_for_sentence(twin.w2v_models[1], c.split()) for c in text_table[:, 2]])
        np.testing.assert_allclose(fitted.truncated_svd[1].mean_, vectors.mean(axis=0), rtol=1e-12, atol=1e-15)

    def test_vocabulary_is_the_whitespace_tokens(self):
        cells = ["a\u3000b", " c\x1cd ", "e\tf\ng", "h", "   ", "i" + ODD_SPACES + "j", "a b"]
        data = obj(cells).reshape(-1, 1)
        gen = W.Word2VecTransformer(output_dim=3, min_count=1, text_columns=[0]).fit(data)
        assert set(gen.w2v_models[0].wv.key_to_index) == {t for c in cells for t in c.split()}

    def test_each_fit_detects_afresh(self, text_table, seeded):
        gen = W.Word2VecTransformer(output_dim=3, min_count=1)
        gen.fit(text_table)
        assert gen.text_columns.tolist() == [1, 2]
        first = gen.transform(text_table)
        # the same instance on other data: its columns, not the ones found before
        other = text_table[:, [2, 0]].copy()
        out = gen.fit(other).transform(other)
        assert gen.text_columns.tolist() == [0] and len(gen.w2v_models) == 1
        assert out.shape == (40, 5) and first.shape == (40, 9)
        assert gen.column_headers_list == ["", "NewTextFeature_0_word2vec()", "NewTextFeature_1_word2vec()",
                                           "NewTextFeature_2_word2vec()"]

    def test_given_columns_stay_across_fits(self, text_table):
        gen = W.Word2VecTransformer(output_dim=3, min_count=1, text_columns=[2])
        gen.fit(text_table).fit(text_table)
        assert gen.text_columns == [2] and gen.transform(text_table).shape == (40, 6)

    def test_numeric_columns_with_gaps_are_not_text(self, text_table, seeded):
        # repeating numbers with missing values, once taken for text and split into words
        text_table[:, 0] = [np.nan if i % 7 == 0 else float(i % 13) for i in range(40)]
        gen = W.Word2VecTransformer(output_dim=3, min_count=1).fit(text_table)
        assert gen.text_columns.tolist() == [1, 2]

    def test_no_text_columns_trains_nothing(self, text_table):
        gen = W.Word2VecTransformer(text_columns=[]).fit(text_table)
        assert gen.w2v_models == gen.truncated_svd == gen.is_svd_fit == gen.prev_fit_size == []

    def test_cells_must_be_texts(self, text_table):
        text_table[3, 1] = np.nan
        with pytest.raises(AttributeError, match="split"):
            W.Word2VecTransformer(min_count=1, text_columns=[1]).fit(text_table)

    def test_too_rare_words_fail_in_word2vec(self, text_table):
        with pytest.raises(RuntimeError):
            W.Word2VecTransformer(min_count=1000, text_columns=[1]).fit(text_table)


class TestSentenceVectors:
    def test_mean_of_known_word_vectors(self, fitted):
        model = fitted.w2v_models[0]
        a, b = model.wv["alpha"].astype(float), model.wv["beta"].astype(float)
        got = fitted.w2v_for_sentence(model, ["alpha", "beta", "alpha", "unknown"])
        np.testing.assert_array_equal(got, (np.zeros(50) + a + b + a) / 3)

    @pytest.mark.parametrize("words", [[], ["unknown"], [None, 3.5, ["list"]]])
    def test_nothing_known_gives_zeros(self, fitted, words):
        got = fitted.w2v_for_sentence(fitted.w2v_models[0], words)
        assert got.shape == (50,) and not got.any()

    @pytest.mark.parametrize("error, caught", [(TypeError, True), (RuntimeError, True), (KeyboardInterrupt, False)])
    def test_lookup_errors_skip_the_word_but_interrupts_stop(self, fitted, error, caught):
        class Table:
            def __contains__(self, word):
                if word == "bad":
                    raise error("lookup")
                return True

            def __getitem__(self, word):
                return np.ones(50)

        model = type("Model", (), {"wv": Table()})()
        if caught:
            np.testing.assert_array_equal(fitted.w2v_for_sentence(model, ["a", "bad", "b"]), np.ones(50))
        else:
            with pytest.raises(error):
                fitted.w2v_for_sentence(model, ["a", "bad", "b"])

    @pytest.mark.parametrize("n", [40, 8001])
    def test_core_path_equals_the_row_by_row_path(self, fitted, n):
        # Tricky cells: blanks only, odd whitespace, unknown and repeated words, a str subclass,
        # non-ASCII tokens; the column is long enough to need two batches in one case.
        base = ["", "   ", "alpha" + ODD_SPACES + "beta", "alpha alpha beta", "zzz yyy", "éta beta",
                np.str_("gamma delta"), "kappa\u3000iota\x1ctheta"] + sentences(32, seed=5)
        column = obj((base * (n // len(base) + 1))[:n])
        fast, slow = fitted.generate_feature(0, column), python_twin(fitted).generate_feature(0, column)
        assert fast.shape == (n, 3) and fast.dtype == np.float64
        np.testing.assert_array_equal(fast, slow)

    def test_sentence_vectors_come_from_the_instance_method(self, fitted):
        # A w2v_for_sentence set on the instance is asked for every row's vector.
        calls = []
        fitted.w2v_for_sentence = lambda model, words: calls.append(words) or np.full(50, float(len(words)))
        column = obj(sentences(40, length=4) + ["a  b", ""])
        assert fitted.generate_feature(0, column).shape == (42, 3)
        assert calls == [cell.split() for cell in column]

    def test_unicode_array_column(self, fitted):
        column = np.array(sentences(40, seed=2))
        np.testing.assert_array_equal(fitted.generate_feature(0, column),
                                      python_twin(fitted).generate_feature(0, obj(list(column))))

    def test_non_text_cell_fails(self, fitted):
        column = obj(sentences(40))
        column[7] = 1.5
        with pytest.raises(AttributeError, match="split"):
            fitted.generate_feature(0, column)

    def test_blank_cells_project_the_zero_vector(self, fitted):
        column = obj(sentences(40) + ["  \t"])
        out = fitted.generate_feature(0, column)
        expected = fitted.truncated_svd[0].transform(np.zeros((1, 50)))
        np.testing.assert_allclose(out[-1], expected[0])


class _DropsTheRow:
    """A vocabulary key that hashes like "zzz": comparing against it puts a new text in the column's
    last row and fills the memory the old text held."""

    def __init__(self):
        self.column, self.kept = None, []

    def __hash__(self):
        return hash("zzz")

    def __eq__(self, other):
        if self.column is not None:
            self.column[-1], self.column = "alpha", None
            self.kept = ["#" * 240 for _ in range(200)]
        return False


def test_sentence_vectors_survive_a_vocabulary_key_that_rewrites_the_column(fitted):
    texts = sentences(39) + ["".join(["zzz ", " ".join(["beta gamma"] * 24)])]  # the last text is the column's own
    key = _DropsTheRow()
    fitted.w2v_models[0].wv.key_to_index[key] = 0
    expected = python_twin(fitted).generate_feature(0, obj(texts))
    column = obj(texts)
    del texts[-1]
    key.column = column
    np.testing.assert_array_equal(fitted.generate_feature(0, column), expected)


class TestPcaLifecycle:
    @pytest.mark.parametrize("cap, recorded", [(100, 40), (40, 40), (25, 25)])
    def test_fitted_once_by_fit_on_the_training_rows(self, text_table, seeded, cap, recorded):
        gen = W.Word2VecTransformer(output_dim=3, min_count=1, text_columns=[1])
        gen.pca_max_size = cap
        gen.fit(text_table)
        pca = gen.truncated_svd[0]
        assert gen.is_svd_fit == [True] and gen.prev_fit_size == [recorded] and pca.n_samples_ == recorded
        components = pca.components_.copy()
        column = obj(sentences(30, seed=7))
        before = gen.generate_feature(0, column)
        # larger and smaller columns, fewer rows than components among them, leave it alone
        for rows in (60, 500, 2, 1):
            assert gen.generate_feature(0, obj(sentences(rows, seed=rows))).shape == (rows, 3)
        np.testing.assert_array_equal(pca.components_, components)
        np.testing.assert_array_equal(gen.generate_feature(0, column), before)
        np.testing.assert_allclose(gen.generate_feature(0, column[:2]), before[:2], rtol=1e-12, atol=1e-15)

    def test_fit_again_starts_a_new_projection(self, fitted, text_table, seeded):
        first = fitted.truncated_svd[0]
        fitted.fit(text_table[:30])
        assert fitted.truncated_svd[0] is not first and fitted.prev_fit_size == [30, 30]
        assert fitted.truncated_svd[0].n_samples_ == 30

    def test_drawn_training_rows(self, seeded):
        # Beyond the cap the PCA learns from distinct drawn training rows; every row projects as
        # its own sentence vector does.
        train = obj(sentences(8003, seed=3)).reshape(-1, 1)
        gen = W.Word2VecTransformer(output_dim=3, min_count=1, text_columns=[0])
        gen.pca_max_size = 50
        gen.fit(train)
        assert gen.prev_fit_size == [50] and gen.truncated_svd[0].n_samples_ == 50
        out = gen.generate_feature(0, train[[0, 8002], 0])
        twin = python_twin(gen)
        vectors = np.array([twin.w2v_for_sentence(twin.w2v_models[0], c.split()) for c in train[[0, 8002], 0]])
        np.testing.assert_allclose(out, gen.truncated_svd[0].transform(vectors), rtol=1e-12)

    def test_empty_column(self, fitted):
        components = fitted.truncated_svd[1].components_.copy()
        assert fitted.generate_feature(1, obj([])).shape == (0, 3)
        np.testing.assert_array_equal(fitted.truncated_svd[1].components_, components)

    def test_fewer_training_rows_than_components_fail_in_fit(self, text_table):
        with pytest.raises(ValueError):
            W.Word2VecTransformer(output_dim=3, min_count=1, text_columns=[1]).fit(text_table[:2])

    def test_before_fit(self):
        with pytest.raises(IndexError):
            W.Word2VecTransformer().generate_feature(0, obj(["a b"]))

    def test_transform_through_the_base(self, fitted, text_table):
        fitted.column_headers_list = ["n", "s", "t"]
        out = fitted.transform(text_table)
        assert out.shape == (40, 9)
        assert fitted.column_headers_list[3:] == [f"NewTextFeature_{p}_word2vec({h})"
                                                   for h, ps in (("s", range(3)), ("t", range(3, 6))) for p in ps]
        assert fitted.prev_fit_size == [40, 40]


class OldWord2Vec:
    def __init__(self, sentences=None, size=100, iter=5, min_count=5, workers=3):
        pass


class NewWord2Vec:
    def __init__(self, sentences=None, vector_size=100, epochs=5, min_count=5, workers=3):
        pass


@pytest.mark.parametrize(
    "cls, expected",
    [(OldWord2Vec, {"size": 50, "iter": 2, "min_count": 1, "workers": 4}),
     (NewWord2Vec, {"vector_size": 50, "epochs": 2, "min_count": 1, "workers": 4}),
     (W.Word2Vec, {"vector_size": 50, "epochs": 2, "min_count": 1, "workers": 4})],
)
def test_word2vec_keywords_follow_the_generation(cls, expected):
    assert _compat.word2vec_params(cls, size=50, iter=2, min_count=1, workers=4) == expected


def test_word_vector_table_reads_the_model(fitted):
    rows, vectors = _compat.word_vector_table(fitted.w2v_models[0])
    assert rows["alpha"] == fitted.w2v_models[0].wv.key_to_index["alpha"]
    np.testing.assert_array_equal(vectors[rows["alpha"]], fitted.w2v_models[0].wv["alpha"])
