"""The text features' calls that write into the array they are given, on read-only arrays."""
import numpy as np
import pandas as pd
import pytest

from quorvel_libs.transformers import wordfeatures as W
from readonly import SOURCES, arrays, check_both

ROWS = 10_000   # replace_nan cleans in place from this length on
VOCAB = "alpha beta gamma délta épsilon zeta eta theta iota kappa".split()


@pytest.fixture(scope="module")
def frame():
    """A review per row (str columns: some missing, some "nan", accents), a short label and a number."""
    rng = np.random.default_rng(3)
    reviews = [" ".join(rng.choice(VOCAB, size=6)) for _ in range(ROWS)]
    reviews[4] = None
    reviews[9] = "nan"
    numbers = rng.integers(0, 50, ROWS).astype(float)
    numbers[[2, 7]] = np.nan
    return pd.DataFrame({"review": reviews, "label": rng.choice(["b", "a", "c d"], ROWS), "n": numbers})


def cleaned(X):
    return W.TextTransformer({}).replace_special_chars(X)


def word2vec(**given):
    return W.TextTransformer({W.WordfeaturesList.word2vec: {"output_dim": 2}}, **given)


def fitted_state(t):
    """What fit leaves on the transformer: the text columns and the vocabulary learnt from their texts."""
    return list(t.text_columns), sorted(t.transformer_objs[0].w2v_models[0].wv.key_to_index)


def transform_by_one_fit(fit_on):
    t = word2vec(text_columns=[0]).fit(fit_on.copy())
    return t.transform


# (column of the frame, whether the call sees the column (1-D) or the one-column array (2-D), the
# call (None: the transform of one fit on a copy of the writeable array), whether it returns its
# input, what the writeable input holds afterwards)
CASES = {
    "custom_unique texts": ("label", 1, W.custom_unique, False,
                            lambda out, before: np.array(sorted(before.tolist()), dtype=object)),
    "custom_unique numbers": ("n", 1, W.custom_unique, False,
                              lambda out, before: np.sort(before, kind="stable")),
    "replace_nan": ("review", 1, W.replace_nan, True, None),
    "TextTransformer.fit": ("review", 2, lambda X: fitted_state(word2vec().fit(X)), False,
                            lambda out, before: cleaned(before)),
    "TextTransformer.transform without generators": (
        "review", 2, lambda X: W.TextTransformer({}, text_columns=[0]).transform(X), True, None),
    "TextTransformer.transform": ("review", 2, None, False, lambda out, before: cleaned(before)),
}


@pytest.mark.parametrize("source", SOURCES)
@pytest.mark.parametrize("case", list(CASES))
def test_a_read_only_array_gives_what_a_writeable_one_gives(frame, seeded, case, source):
    column, ndim, run, returns_input, written = CASES[case]
    view = frame[[column]].to_numpy(dtype=None if column == "n" else object)
    writable, read_only = arrays(view if ndim == 2 else view[:, 0], source)
    if run is None:
        run = transform_by_one_fit(writable)
    check_both(run, writable, read_only, returns_input, written)

