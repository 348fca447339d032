"""Missing-value and member masks of object columns.

- A one-million-row object column with the default missing-value list. Ours:
  ``numpy_compute_missing_indicator`` (per-marker masks, found markers and the combined mask).
  Reference: pandas marking the same entries, ``isin`` of the value markers OR-ed with ``isnull``.
- M3: numbers among the members of 200,000 rows of 5 labels, each label one object (as pandas reads
  a column), against the same call with text members alone in the same run, with an aim: texts that
  no member can equal cost no more than reading their type and length.
  ``NumpyReplaceMissingValues([["?", -999]])`` on 20,000-character labels (against ``["?", "n/a"]``);
  on 2,000-character labels ``numpy_isin`` with ``[1, 2]`` (against ``["a", "b"]``) and ``[1, "x"]``
  (against ``["a", "x"]``); on short labels ``numpy_isin`` with ``[1, 2]`` (against ``["a", "b"]``).
  And one 2,000-character label (one object) on every other row with a ``decimal.Decimal`` between,
  which only the interpreter judges: ``numpy_isin`` with ``1`` and another label of that length (so
  that the label's length alone does not answer it), against the same call on an 8-character label
  with the same aim (the long label's answer by its object outliving the interpreter's lookups, its
  characters are read once), and, with no aim, against the same rows with None between (what the
  interpreter's lookup of each Decimal costs).
- M4: 1,000,000 rows, every other one a text of 64 characters that is its own object (as a file
  reader gives them), of a member text's width and length (half of them equal to it), and a
  ``decimal.Decimal`` between: ``numpy_isin`` with text members alone and with a number among them,
  each against the same call on the same rows with None between, with an aim: a value whose lookup
  runs no Python code costs the long texts around it nothing more.
"""
from decimal import Decimal

import numpy as np
import pandas as pd

from _harness import report, scaled, short
from quorvel_libs.transformers.exportable import NumpyReplaceMissingValues
from quorvel_libs.utils import columnkit

M3_ROWS = scaled(200_000)
M4_ROWS = scaled(1_000_000)

N = scaled(1_000_000)


def make_column(n=N, seed=7):
    rng = np.random.default_rng(seed)
    pool = np.array(
        ["alpha", "beta", "gamma", "delta", "12", "3.5", "?", "", "-", 1, 2.5, -7, np.nan, None, True],
        dtype=object,
    )
    weights = np.array([12, 12, 12, 12, 6, 6, 4, 4, 4, 8, 8, 4, 4, 3, 1], dtype=float)
    return pool[rng.choice(len(pool), size=n, p=weights / weights.sum())]


def main():
    column = make_column()
    markers = columnkit.global_missing_values_reference_list
    value_markers = [m for m in markers if not pd.isnull(m)]
    series = pd.Series(column, dtype=object, copy=False)

    ours = columnkit.numpy_compute_missing_indicator(column, markers)[0]
    ref = (series.isin(value_markers) | series.isnull()).to_numpy()
    assert np.array_equal(ours, ref), "the two masks differ"

    report(
        f"numpy_compute_missing_indicator, {short(N)}-row object column, default missing-value list",
        lambda: columnkit.numpy_compute_missing_indicator(column, markers),
        lambda: series.isin(value_markers) | series.isnull(),
        "pandas isin|isnull",
    )
    m3_rows()
    m4_rows()


def label(k, length):
    """The k-th label of `length` characters."""
    head = f"label {k} "
    return head + "abcdefghij"[k] * (length - len(head))


def pooled_labels(length, rows=M3_ROWS, seed=3):
    """`rows` cells of 5 distinct labels of `length` characters, each label one object."""
    labels = np.empty(5, dtype=object)
    for k in range(5):
        labels[k] = label(k, length)
    return labels[np.random.default_rng(seed).integers(0, 5, rows)]


def label_beside(between, length=2_000, rows=M3_ROWS):
    """`rows` cells: one label of `length` characters (one object) on every other row, the object
    `between` on the others."""
    column = np.empty(rows, dtype=object)
    column[0::2] = label(0, length)
    column[1::2] = between
    return column


def m3_rows():
    def replace(markers, column):
        step = NumpyReplaceMissingValues([markers])
        table = column.reshape(-1, 1)
        return lambda: step.transform(table)

    def isin(markers, column):
        return lambda: columnkit.numpy_isin(column, markers)

    for length, call, numbers, texts in [
            (20_000, replace, ["?", -999], ["?", "n/a"]),
            (2_000, isin, [1, 2], ["a", "b"]),
            (2_000, isin, [1, "x"], ["a", "x"]),
            (8, isin, [1, 2], ["a", "b"])]:
        column = pooled_labels(length)
        name = "NumpyReplaceMissingValues" if call is replace else "numpy_isin"
        report(f"M3: {name} with {numbers}, {length:,}-character labels, 5 objects",
               call(numbers, column), call(texts, column), f"with {texts}",
               repeat=15, warmup=2, size=f"{short(M3_ROWS)} x 1", aim=1.5)

    members, decimals = [1, label(1, 2_000)], isin([1, label(1, 2_000)], label_beside(Decimal("1.5")))
    report("M3: numpy_isin with [1, another label], a 2,000-character label (one object) on every other row, "
           "a Decimal between", decimals, isin([1, label(1, 8)], label_beside(Decimal("1.5"), 8)),
           "an 8-character label", repeat=15, warmup=2, size=f"{short(M3_ROWS)} x 1", aim=1.5)
    report("M3: numpy_isin with [1, another label], a 2,000-character label (one object) on every other row, "
           "a Decimal between", decimals, isin(members, label_beside(None)), "None between",
           repeat=15, warmup=2, size=f"{short(M3_ROWS)} x 1")


def texts_of_their_own(member, rows):
    """`rows` texts of the width and length of `member`, each its own object: every other one equal to
    it, the others all different."""
    head = member[:-7]
    return [member[:8] + member[8:] if k % 2 == 0 else f"{head}{k:07d}" for k in range(rows)]


def m4_rows():
    member = label(1, 64)
    texts = texts_of_their_own(member, M4_ROWS // 2)

    def beside(between):
        column = np.empty(M4_ROWS, dtype=object)
        column[0::2] = texts
        column[1::2] = between
        return column

    decimals, nones = beside(Decimal("1.5")), beside(None)
    for members, aim in [([member, "x"], 1.5), ([member, 1], 1.6)]:
        assert columnkit.numpy_isin(decimals, members)[0::2].tolist() == [t == member for t in texts]
        report(f"M4: numpy_isin with {['a 64-character text' if m is member else m for m in members]}, a 64-character "
               "text of its own on every other row, a Decimal between",
               lambda: columnkit.numpy_isin(decimals, members), lambda: columnkit.numpy_isin(nones, members),
               "None between", repeat=9, warmup=1, size=f"{short(M4_ROWS)} x 1", aim=aim)


if __name__ == "__main__":
    main()
