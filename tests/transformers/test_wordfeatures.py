"""Column helpers and text-column detection of the text features."""
import statistics

import numpy as np
import pytest

from quorvel_libs.transformers import wordfeatures as W
from objcolumns import obj

# Whitespace the interpreter knows beyond the blank, for the word and token rules.
ODD_SPACES = "\t\n\x0b\x0c\r\x1c\x1d\x1e\x1f\x85\xa0\u1680\u2000\u2028\u2029\u202f\u205f\u3000"


class TestCustomUnique:
    @pytest.mark.parametrize(
        "values, counts, sorted_values",
        [
            (np.array([3, 1, 3, 2, 3]), [1, 1, 3], [1, 2, 3, 3, 3]),
            (np.array(["b", "a", "b"]), [1, 2], ["a", "b", "b"]),
            (obj(["b", "a", "b"]), [1, 2], ["a", "b", "b"]),
            (np.array([7]), [1], [7]),
            (np.array([], dtype=float), [], []),
        ],
    )
    def test_counts_and_in_place_sort(self, values, counts, sorted_values):
        assert W.custom_unique(values).tolist() == counts
        assert values.tolist() == sorted_values

    def test_each_nan_counts_alone(self):
        counts = W.custom_unique(np.array([2.0, np.nan, 1.0, np.nan, 2.0]))
        assert counts.tolist() == [1, 2, 1, 1]

    def test_matches_numpy_unique(self, seeded):
        values = np.random.randint(0, 50, size=2000)
        expected = np.unique(values, return_counts=True)[1]
        assert W.custom_unique(values.copy()).tolist() == expected.tolist()

    def test_unorderable_values_raise(self):
        with pytest.raises(TypeError):
            W.custom_unique(obj(["a", 1]))


class TestReplaceNan:
    def test_short_column_gives_a_new_text_array(self):
        column = obj([np.nan, "NaN", "nan ", None, "nan", "text", 2.5] + ["x"] * 9992)
        before = column.copy()
        out = W.replace_nan(column)
        assert out is not column and out.dtype.kind == "U"
        assert out[:7].tolist() == ["", "NaN", "nan ", "None", "", "text", "2.5"]
        assert all(a is b for a, b in zip(column, before))

    @pytest.mark.parametrize("n", [10000, 20000, 25000])
    def test_long_column_is_cleaned_in_place_across_batches(self, n):
        column = obj(["w"] * n)
        missing = [i for i in (0, 9999, 10000, 19999, 20000, n - 1) if i < n]
        column[missing] = np.nan
        column[1] = None
        out = W.replace_nan(column)
        assert out is column and out.dtype == object
        assert all(type(v) is str for v in out)
        assert [out[i] for i in missing] == [""] * len(missing)
        assert out[1] == "None" and out[2] == "w"

    def test_empty_column(self):
        out = W.replace_nan(obj([]))
        assert out.dtype.kind == "U" and out.shape == (0,)

    def test_long_float_column_cannot_hold_text(self):
        column = np.ones(10000)
        column[5] = np.nan
        with pytest.raises(ValueError):
            W.replace_nan(column)


class TestBatchArithmetic:
    @pytest.mark.parametrize("n, batches", [(0, 0), (1, 1), (10000, 1), (10001, 2), (20000, 2), (25000, 3)])
    def test_num_batches(self, n, batches):
        assert W._compute_num_batches(range(n), 10000) == batches

    @pytest.mark.parametrize(
        "n, index, num_batches, end",
        [(25000, 0, 3, 10000), (25000, 1, 3, 20000), (25000, 2, 3, 25000), (7, 0, 1, 7), (7, 5, 1, 60000)],
    )
    def test_end_index(self, n, index, num_batches, end):
        assert W._compute_end_index(range(n), index, num_batches, 10000) == end

    def test_zero_batch_size(self):
        with pytest.raises(ZeroDivisionError):
            W._compute_num_batches([1], 0)


@pytest.mark.parametrize(
    "text, expected",
    [("café", "caf"), ("plain ascii", "plain ascii"), ("", ""), ("日本 tokyo €5", " tokyo 5"), ("a\ud800b", "ab")],
)
def test_replace_unicode(text, expected):
    assert W.replace_unicode(text) == expected


def test_replace_unicode_needs_text():
    with pytest.raises(AttributeError):
        W.replace_unicode(float("nan"))


def test_transformer_names():
    assert W.WordfeaturesList.word2vec == "word2vec"


# ---------------------------------------------------------------------------------------------
# Detection
# ---------------------------------------------------------------------------------------------

def repeated(texts, times):
    return obj([t for t in texts for _ in range(times)])


def words(n, prefix="w"):
    return [f"{prefix}{i}" for i in range(n)]


@pytest.fixture
def det():
    return W.SmallDataTextDetector()


class TestIsText:
    @pytest.mark.parametrize(
        "column, expected",
        [
            pytest.param(np.arange(100) * 1.5, (False, 0), id="floats"),
            pytest.param(obj(list(range(100))), (False, 0), id="int objects"),
            pytest.param(obj([np.nan] + [i * 1.5 for i in range(99)]), (False, 0), id="floats with a gap"),
            pytest.param(obj([np.nan] * 10 + [i % 45 * 1.5 for i in range(90)]), (False, 0),
                         id="repeating floats with gaps"),
            pytest.param(obj([np.nan] * 10), (False, 0), id="only gaps"),
            pytest.param(obj(words(19) * 5 + ["w0", "w1", "w2", "w3", "w4"]), (False, 1), id="19 distinct"),
            pytest.param(repeated(words(20), 5), (True, 1), id="20 distinct x5"),
            pytest.param(obj(words(49) * 2 + ["u1", "u2"]), (False, 1), id="51 distinct"),
            pytest.param(repeated(words(50), 2), (True, 1), id="50 distinct x2"),
            pytest.param(repeated(["a", "b"], 5), (True, 1), id="10 rows 2 texts"),
            pytest.param(obj(["a", "b"] * 5 + ["a"]), (False, 1), id="11 rows 2 texts"),
            pytest.param(obj([f"x{i} y z" for i in range(100)]), (True, 3), id="three words"),
        ],
    )
    def test_outcomes(self, det, column, expected, seeded):
        assert det._is_text(column.copy(), True) == expected
        assert det._is_text(column.copy()) is expected[0]

    @pytest.mark.parametrize("value, expected", [("nan", (False, 0)), ("NaN", (True, 1)), ("nan ", (True, 1))])
    def test_only_a_whole_nan_is_missing(self, det, value, expected):
        # Among numbers, a whole "nan" is a missing value left out of the numeric test; other spellings
        # stay texts (numpy would read them as numbers, but the column's words are not all numbers).
        column = obj([value] * 5 + ["word"] * 5)
        column[5:] = [1.5, 2.5, 1.5, 2.5, 1.5] if value == "nan" else ["a", "b", "a", "b", "a"]
        assert det._is_text(column, True) == expected

    @pytest.mark.parametrize("rows", [1, 2, 3])
    def test_tiny_columns_judge_one_drawn_row(self, det, rows, seeded):
        assert det._is_text(obj(["a b c"] * rows), True) == (True, 3)
        assert det._is_sentence(obj(["a b c"] * rows), 3) is True

    def test_four_rows_judge_one_drawn_row(self, det, seeded):
        assert det._is_text(obj(["a b c d e"] * 4), True) == (True, 5)

    @pytest.mark.parametrize("n, cap, sample", [(5000, 1000, 1000), (800, 1000, 800), (70001, 70000, 70000)])
    def test_sample_is_capped(self, det, monkeypatch, n, cap, sample):
        sizes = []
        real = W.custom_unique
        monkeypatch.setattr(W, "custom_unique", lambda aux: sizes.append(len(aux)) or real(aux))
        det._is_text(obj([f"t{i % 300} more" for i in range(n)]), max_sentences=cap)
        assert sizes == [sample]

    def test_caller_column_is_unchanged(self, det, seeded):
        column = obj(["b a", "c", np.nan, "a d"] * 25)
        before = column.copy()
        det._is_text(column)
        assert [a is b for a, b in zip(column, before)] == [True] * 100

    def test_empty_column_is_numeric(self, det):
        assert det._is_text(obj([]), True) == (False, 0)


class TestWordCounts:
    @pytest.mark.parametrize(
        "text, n_words",
        [("a  b", 3), (" a b ", 2), ("a\tb", 1), ("", 1), ("a\u3000b", 1), ("\u3000a b\x1c", 2),
         ("  ", 1), ("a\x00 b", 2), ("é è", 2)],
    )
    def test_word_number_of_one_text(self, det, text, n_words):
        assert det.compute_num_words(obj([text] * 10)) == n_words

    def test_mean_matches_python_on_random_texts(self, det):
        rng = np.random.default_rng(3)
        alphabet = list("ab é") + list(ODD_SPACES) + ["  ", "nan"]
        texts = ["".join(rng.choice(alphabet, size=rng.integers(0, 12))) for _ in range(997)]
        texts += ["nan"] * 3
        column = obj(texts)
        for seed in range(5):
            np.random.seed(seed)
            got = det.compute_num_words(column)
            np.random.seed(seed)
            idx = np.random.choice(len(column), int(len(column) * 0.3), replace=False)
            sample = [t for t in column[idx].astype("str") if t != "nan"]
            expected = statistics.mean([len(t.strip().split(" ")) for t in sample])
            assert got == expected and type(got) is type(expected)

    def test_subsample_of_long_column(self, det, monkeypatch):
        drawn = []
        real = np.random.choice
        monkeypatch.setattr(np.random, "choice", lambda *a, **k: drawn.append(a[1]) or real(*a, **k))
        det.compute_num_words(obj(["a"] * 100001))
        assert drawn == [30000]

    def test_all_nan_sample_has_no_mean(self, det):
        with pytest.raises(statistics.StatisticsError):
            det.compute_num_words(obj([np.nan] * 10))


class TestIsSentence:
    @pytest.mark.parametrize("min_words, expected", [(3, True), (4, False)])
    def test_three_word_column(self, det, min_words, expected, seeded):
        assert det._is_sentence(obj([f"x{i} y z" for i in range(100)]), min_words) is expected

    @pytest.mark.parametrize("mean_words, min_words, expected", [(2.5, 3, False), (2.6, 3, True), (3.5, 4, True)])
    def test_mean_is_rounded_half_to_even(self, det, monkeypatch, mean_words, min_words, expected):
        monkeypatch.setattr(det, "_is_text", lambda column, return_counts: (True, mean_words))
        assert det._is_sentence(obj(["x"]), min_words) is expected

    def test_numeric_column_is_never_a_sentence(self, det):
        assert det._is_sentence(np.arange(50.0), 0) is False


class TestDetect:
    @pytest.fixture
    def table(self):
        rows = 60
        data = np.empty((rows, 4), dtype=object)
        data[:, 0] = [f"w{i} and more words here" for i in range(rows)]
        data[:, 1] = np.arange(rows) * 0.5
        data[:, 2] = [f"single{i % 20}" for i in range(rows)]
        data[:, 3] = ["same"] * rows
        return data

    def test_string_and_sentence_columns(self, det, table, seeded):
        before = table.copy()
        text = det.detect_string_type(table)
        sentences = det.detect_sentence_type(table, 3)
        assert text.tolist() == [0, 2] and text.dtype.kind == "i"
        assert sentences.tolist() == [0] and sentences.dtype.kind == "i"
        assert (table == before).all()

    def test_fit_uses_the_text_test(self, det, table, seeded):
        assert det.fit(table) is det
        assert det.text_columns.tolist() == [0, 2]

    def test_no_text_column(self, det):
        data = np.arange(40.0).reshape(20, 2)
        assert det.detect_string_type(data).tolist() == []
        assert det.detect_sentence_type(data, 3).tolist() == []

    @pytest.mark.parametrize("shape", [(5, 0), (0, 0)])
    def test_array_without_columns(self, det, shape):
        data = np.empty(shape, dtype=object)
        assert det.detect_sentence_type(data, 3).tolist() == []
        found = det.detect_string_type(data)
        assert found.tolist() == [] and found.dtype.kind == "i"
        assert det.fit(data).text_columns.tolist() == []
        assert W.TextTransformer({"word2vec": {}}).fit(data).text_columns.tolist() == []
        gen = W.Word2VecTransformer().fit(data)
        assert gen.text_columns.tolist() == [] and gen.transform(data).shape == shape

    @pytest.mark.parametrize("rows", [1, 2, 3])
    def test_tiny_arrays(self, det, rows, seeded):
        data = np.empty((rows, 3), dtype=object)
        data[:, 0] = np.arange(rows) * 1.5
        data[:, 1] = ["a b c"] * rows
        data[:, 2] = [np.nan] * rows
        assert det.detect_string_type(data).tolist() == [1]
        assert det.detect_sentence_type(data, 3).tolist() == [1]
