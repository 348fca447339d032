"""Text cleaning, word counting, tokenising and sentence vectors of the text features.

Ours: the wordfeatures functions, whose loops over rows run in the C++ core.
Reference, in the same run and on the same data: the same work with pandas' `.str` methods or a
plain Python loop over the rows. Every workload checks that both give the same result.
Quick mode (`all.py --quick`): a tenth of the rows.
"""
import copy
import statistics

import numpy as np
import pandas as pd

from _harness import growth, numpy_counts, report, scaled, short
from quorvel_libs.transformers import wordfeatures as W

rng = np.random.default_rng(0)
VOCAB = [f"w{i}" for i in range(2000)] + ["café", "naïve", "über", "日本"]


def make_texts(n, length):
    words = rng.choice(VOCAB, size=(n, length))
    return [" ".join(row) for row in words]


# --- cleaning: text form, "nan" cleared, non-ASCII dropped ----------------------------------
N_CLEAN = scaled(200_000)
col = np.empty(N_CLEAN, dtype=object)
col[:] = make_texts(N_CLEAN, 8)
col[rng.choice(N_CLEAN, N_CLEAN // 50, replace=False)] = np.nan
sub = np.c_[col, col[::-1]]
tt = W.TextTransformer({})


def pandas_clean():
    frame = pd.DataFrame(sub)
    out = {}
    for c in frame.columns:
        # pandas 3 keeps missing values missing in astype(str): clear them first.
        s = frame[c].fillna("").astype(str)
        s = s.mask(s == "nan", "")
        out[c] = s.str.encode("ascii", "ignore").str.decode("utf-8")
    return pd.DataFrame(out).to_numpy(dtype=object)


report(f"clean 2 text columns x {N_CLEAN} rows (8 words, 2% missing)",
       lambda: tt.replace_special_chars(sub), pandas_clean, "pandas .str", repeat=3)
assert tt.replace_special_chars(sub).tolist() == pandas_clean().tolist()

# --- word counts of a detection sample --------------------------------------------------------
det = W.SmallDataTextDetector()
sample = np.array(make_texts(scaled(70_000), 12))


def python_word_mean():
    np.random.seed(1)
    idx = np.random.choice(len(sample), int(len(sample) * 0.3), replace=False)
    texts = sample[idx].astype("str")
    texts = texts[np.where(~(texts == "nan"))]
    return statistics.mean(list(map(lambda x: len(x.strip().split(" ")), texts)))


def ours_word_mean():
    np.random.seed(1)
    return det.compute_num_words(sample)


report(f"mean word count of a {len(sample)}-row detection sample", ours_word_mean, python_word_mean,
       "Python loop", repeat=5)
assert ours_word_mean() == python_word_mean()

# --- tokens for word2vec training -------------------------------------------------------------
# Aim: at least 4x the speed of the plain Python loop (a quarter of its time). The floor is making
# the row lists and taking the shared token objects, about 0.3 us per row.
N_TOK = scaled(1_000_000)
tok_col = np.empty(N_TOK, dtype=object)
tok_col[:] = make_texts(N_TOK, 12)
report(f"split {N_TOK} texts into tokens", lambda: W._split_cells(tok_col),
       lambda: [cell.split() for cell in tok_col], "Python loop", repeat=3, size=f"{short(N_TOK)} x 1", aim=0.25)
assert W._split_cells(tok_col[:N_TOK // 10]) == pd.Series(tok_col[:N_TOK // 10]).str.split().tolist()
del tok_col

# --- counts of the distinct texts of a column, ascending (sorted in place) ------------------
# The reference is numpy's stable sort of the object array, then the runs of equal texts. Both
# sides sort a fresh copy each run (the copy is in both times).
N_SORT = scaled(1_000_000)


sort_labels = np.array([f"label number {k} x" for k in range(1000)], dtype=object)[rng.integers(0, 1000, N_SORT)]
sort_ids = np.array([f"customer-{k:09d}" for k in rng.permutation(N_SORT)], dtype=object)
for name, column in [("1000 labels", sort_labels), ("distinct identifiers", sort_ids)]:
    report(f"custom_unique, {N_SORT} texts, {name}", lambda c=column: W.custom_unique(c.copy()),
           lambda c=column: numpy_counts(c.copy()), "numpy stable sort", repeat=3, size=f"{short(N_SORT)} x 1")
    assert W.custom_unique(column.copy()).tolist() == numpy_counts(column.copy()).tolist()
del sort_labels, sort_ids

# --- sentence vectors and projection ----------------------------------------------------------
N_VEC = scaled(50_000)
data = np.empty((2000, 1), dtype=object)
data[:, 0] = make_texts(2000, 12)
gen = W.Word2VecTransformer(output_dim=10, min_count=1, text_columns=[0]).fit(data)
vec_col = np.empty(N_VEC, dtype=object)
vec_col[:] = make_texts(N_VEC, 12)
gen.generate_feature(0, vec_col)  # fit the projection once, so both sides only project


class RowByRow(W.Word2VecTransformer):
    def w2v_for_sentence(self, train_w2v, words):
        return super().w2v_for_sentence(train_w2v, words)


slow = copy.deepcopy(gen)
slow.__class__ = RowByRow
report(f"sentence features of {N_VEC} texts (12 words, 50-d vectors, PCA to 10)",
       lambda: gen.generate_feature(0, vec_col), lambda: slow.generate_feature(0, vec_col),
       "Python loop", repeat=3)
assert np.array_equal(gen.generate_feature(0, vec_col), slow.generate_feature(0, vec_col))


# --- growth at 1e5, 1e6 and 1e7 rows ------------------------------------------------------------
# Columns of 1e7 rows refer to a pool of distinct texts, so the data stays within memory.
POOL = np.empty(scaled(200_000), dtype=object)
POOL[:] = make_texts(len(POOL), 8)
POOL[::50] = np.nan


def pool_column(n):
    return POOL[rng.integers(len(POOL), size=int(n))]


def texts_column(n):
    column = pool_column(n)
    return np.where(column == column, column, "").astype(object)


def make_split(n):
    column = texts_column(n)
    return lambda: W._split_cells(column)


def make_clean(n):
    sub = pool_column(n).reshape(-1, 1)
    return lambda: tt.replace_special_chars(sub)


def make_features(n):
    column = texts_column(n)
    return lambda: gen.generate_feature(0, column)


growth("split texts into tokens", make_split)
growth("clean a text column", make_clean)
growth("sentence features (PCA fitted, 12-word texts, PCA to 10)", make_features)
