"""S1: the ordering of texts on columns that hold runs of equal texts, long texts and long shared prefixes.

On one core (the process pinned to one CPU while it runs), `custom_unique` (which sorts an object
column of texts in place and gives the counts of its distinct texts) against numpy's stable sort of
the same object column followed by the runs of equal texts, both on a fresh copy each run:
- S1a: 4,096 distinct short texts, then 100,000 rows of one object holding a 10,000-character text;
- S1a2: the same in two-byte characters;
- S1a3: the same rows shuffled (the first rows are then mostly the long text, so its rows are numbered
  by their text before they are ordered);
- S1b: the same column with the long text as 100,000 distinct objects, as `read_csv` gives them;
- S1c: 20,000 distinct texts sharing a 10,000-character prefix, shuffled;
- S1d: 1M distinct identifiers;
each with an aim of at most 2. Then `SmallDataTextDetector._is_text` on 100,000 rows of which 8% hold
one 1M-character text, against the same rows with a 16-character text there (aim: at most 3).

Run: PYTHONPATH=src python benchmarks/text_order.py
"""
import contextlib
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from _harness import numpy_counts, report, scaled, short  # noqa: E402

from quorvel_libs.transformers import wordfeatures as W  # noqa: E402

LONG = 10_000
REPEATS = scaled(100_000)
PREFIXED = scaled(20_000)
IDENTIFIERS = scaled(1_000_000)
SHORT = 4096


@contextlib.contextmanager
def one_core():
    """The process on one CPU for the block (the one it runs on now), as it was afterwards."""
    saved = os.sched_getaffinity(0)
    os.sched_setaffinity(0, {min(saved)})
    try:
        yield
    finally:
        os.sched_setaffinity(0, saved)


def column_of(texts):
    out = np.empty(len(texts), dtype=object)
    out[:] = texts
    return out


def words(rng, n, alphabet, size):
    letters = np.array(list(alphabet))
    return ["".join(letters[rng.integers(0, len(letters), size)]) for _ in range(n)]


def short_and_long(rng, alphabet, one_object=True):
    short = sorted(set(words(rng, 2 * SHORT, alphabet, 12)))[:SHORT]
    rng.shuffle(short)
    long_text = "".join(words(rng, 1, alphabet, LONG))
    if one_object:
        longs = [long_text] * REPEATS
    else:
        longs = [(long_text + "!")[:-1] for _ in range(REPEATS)]  # each row its own object
    return short + longs


def shared_prefix(rng):
    prefix = "".join(words(rng, 1, "abcdefghij", LONG))
    texts = [prefix + str(k) for k in range(PREFIXED)]
    rng.shuffle(texts)
    return texts


def identifiers(rng):
    return [f"customer-{k:09d}" for k in rng.permutation(IDENTIFIERS)]


def same_answer(column):
    ours, ref = column.copy(), column.copy()
    counts = W.custom_unique(ours)
    assert counts.tolist() == numpy_counts(ref).tolist()
    assert all(a is b for a, b in zip(ours.tolist(), ref.tolist()))


def s1_rows():
    rng = np.random.default_rng(5)
    ascii_letters = "abcdefghijklmnopqrstuvwxyz "
    wide_letters = "".join(chr(0x100 + k) for k in range(26)) + " "
    rows = [
        ("S1a", f"{SHORT:,} distinct short texts + {REPEATS:,} rows of one {LONG:,}-char text",
         lambda: short_and_long(rng, ascii_letters)),
        ("S1a2", "the same in two-byte characters", lambda: short_and_long(rng, wide_letters)),
        ("S1a3", "the same as S1a, shuffled", lambda: list(rng.permutation(np.array(short_and_long(
            rng, ascii_letters), dtype=object)))),
        ("S1b", f"{SHORT:,} distinct short texts + one {LONG:,}-char text as {REPEATS:,} objects",
         lambda: short_and_long(rng, ascii_letters, one_object=False)),
        ("S1c", f"{PREFIXED:,} distinct texts sharing a {LONG:,}-char prefix, shuffled", lambda: shared_prefix(rng)),
        ("S1d", f"{short(IDENTIFIERS)} distinct identifiers", lambda: identifiers(rng)),
    ]
    for label, name, make in rows:
        column = column_of(make())
        same_answer(column)
        report(f"{label}: custom_unique, {name}", lambda c=column: W.custom_unique(c.copy()),
               lambda c=column: numpy_counts(c.copy()), "numpy stable sort", repeat=5,
               size=f"{len(column):,} x 1", aim=2)
        del column


def is_text_row():
    rng = np.random.default_rng(6)
    rows = scaled(100_000)
    vocab = words(rng, 5000, "abcdefghijklmnopqrstuvwxyz", 6)
    texts = [" ".join(rng.choice(vocab, size=4)) for _ in range(rows)]
    at = rng.choice(rows, rows * 8 // 100, replace=False)
    long_text = " ".join(rng.choice(vocab, size=1_000_000 // 7 + 1))[:1_000_000]
    with_long, with_short = column_of(texts), column_of(texts)
    with_long[at] = long_text
    with_short[at] = "a short text row"  # 16 characters
    detector = W.SmallDataTextDetector()

    def run(column):
        np.random.seed(0)
        return detector._is_text(column, True)

    assert run(with_long)[0] == run(with_short)[0]
    report("S1: SmallDataTextDetector._is_text, 8% of the rows one 1M-char text",
           lambda: run(with_long), lambda: run(with_short), "the same, 16-char text there", repeat=5,
           size=f"{rows:,} x 1", aim=3)


def main():
    with one_core():
        s1_rows()
        is_text_row()


if __name__ == "__main__":
    main()
