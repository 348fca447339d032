"""S2: text detection on cells that are not plain str: numpy's str scalars and Decimals.

An object column built from a numpy text array holds np.str_ cells, and one read from a database
often holds Decimals. Ours: `SmallDataTextDetector._is_text` on such a column. Reference, in the
same run: the same call on the same rows as plain str (the cells' text forms), which is what the
detection costs at best. Aims: np.str_ cells at most 1.5x, Decimals at most 2x. Also the text
forms alone against numpy's `astype("str")` of the same np.str_ cells.
"""
import decimal

import numpy as np

from _harness import report, scaled, short
from quorvel_libs import _native
from quorvel_libs.transformers import wordfeatures as W

N = scaled(200_000)
rng = np.random.default_rng(0)
VOCAB = [f"w{i}" for i in range(2000)] + ["café", "naïve", "über"]


def column(values):
    out = np.empty(len(values), dtype=object)
    out[:] = values
    return out


texts = [" ".join(words) for words in rng.choice(VOCAB, size=(N, 8))]
plain_texts = column(texts)
numpy_texts = column(list(np.array(texts)))  # what iterating over a text array hands out
amounts = [decimal.Decimal(int(v)).scaleb(-2) for v in rng.integers(0, 10 ** 7, N)]
decimals = column(amounts)
plain_amounts = column([str(d) for d in amounts])
det = W.SmallDataTextDetector()


def detection(col):
    np.random.seed(0)
    return det._is_text(col, True)


for name, cells, plain, aim in [("np.str_ cells", numpy_texts, plain_texts, 1.5),
                                ("Decimal cells", decimals, plain_amounts, 2.0)]:
    assert detection(cells) == detection(plain)
    report(f"S2: _is_text, {N:,} {name} (8-word texts / prices)", lambda c=cells: detection(c),
           lambda p=plain: detection(p), "the same rows as plain str", repeat=7, size=f"{short(N)} x 1", aim=aim)

assert _native.text_forms_shared(numpy_texts).tolist() == numpy_texts.astype("str").tolist()
report(f"S2: text forms of {N:,} np.str_ cells", lambda: _native.text_forms_shared(numpy_texts),
       lambda: numpy_texts.astype("str"), "numpy astype(str)", repeat=7, size=f"{short(N)} x 1")
