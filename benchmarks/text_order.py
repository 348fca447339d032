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

S3: one long text held by one object after the first rows met many distinct objects (a cache of the
objects met lately gives up there; a long text's object must still be read once):
- S3a: 2,100 distinct objects of one 300-character text, then 200,000 rows of one object holding a
  10,000-character text: `custom_unique` against numpy's stable sort (aim: at most 2);
- S3b: that object on every other row of 20,000, distinct texts of about 300 characters between
  (the same, aim: at most 2);
- S3c: 100,000 shuffled rows, 60% distinct free texts of about 300 characters, 32% a few short
  labels, 8% one object of a 1M-character text: `SmallDataTextDetector._is_text` against the same
  rows with a 16-character text there (aim: at most 3), and `custom_unique` against numpy's stable
  sort (no aim).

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


def custom_unique_row(label, name, column, aim=2):
    """`custom_unique` on a fresh copy of the column against numpy's stable sort of another."""
    same_answer(column)
    report(f"{label}: custom_unique, {name}", lambda: W.custom_unique(column.copy()),
           lambda: numpy_counts(column.copy()), "numpy stable sort", repeat=5, size=f"{len(column):,} x 1", aim=aim)


def is_text_row(workload, with_long, with_short):
    """`_is_text` on a column with a long text against the same rows with a 16-character text there."""
    detector = W.SmallDataTextDetector()

    def run(column):
        np.random.seed(0)
        return detector._is_text(column, True)

    assert run(with_long)[0] == run(with_short)[0]
    report(workload, lambda: run(with_long), lambda: run(with_short), "the same, 16-char text there", repeat=5,
           size=f"{len(with_long):,} x 1", aim=3)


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
        custom_unique_row(label, name, column_of(make()))


def s1_is_text_row():
    rng = np.random.default_rng(6)
    rows = scaled(100_000)
    vocab = words(rng, 5000, "abcdefghijklmnopqrstuvwxyz", 6)
    texts = [" ".join(rng.choice(vocab, size=4)) for _ in range(rows)]
    at = rng.choice(rows, rows * 8 // 100, replace=False)
    long_text = " ".join(rng.choice(vocab, size=1_000_000 // 7 + 1))[:1_000_000]
    with_long, with_short = column_of(texts), column_of(texts)
    with_long[at] = long_text
    with_short[at] = "a short text row"  # 16 characters
    is_text_row("S1: SmallDataTextDetector._is_text, 8% of the rows one 1M-char text", with_long, with_short)


def s3_columns(rng):
    """The three columns of S3, and S3c with a 16-character text in place of the long one."""
    letters = "abcdefghijklmnopqrstuvwxyz "
    long_text = "".join(words(rng, 1, letters, LONG))
    first = [(t + "!")[:-1] for t in words(rng, 1, letters, 300) * scaled(2_100)]  # one text, many objects
    after_many = first + [long_text] * scaled(200_000)
    between = words(rng, scaled(10_000), letters, 300)
    every_other = [t for pair in zip([long_text] * len(between), between) for t in pair]
    rows = scaled(100_000)
    free = words(rng, rows * 60 // 100, letters, 300)
    labels = [["red", "green", "blue", "light grey"][k % 4] for k in range(rows * 32 // 100)]
    huge = "".join(words(rng, 1, letters, 1_000_000))
    mixed = free + labels + [huge] * (rows - len(free) - len(labels))
    order = rng.permutation(rows)
    with_huge = column_of([mixed[k] for k in order])
    with_short = with_huge.copy()
    with_short[[k for k in range(rows) if with_huge[k] is huge]] = "a short text row"  # 16 characters
    return column_of(after_many), column_of(every_other), with_huge, with_short


def s3_rows():
    after_many, every_other, with_huge, with_short = s3_columns(np.random.default_rng(7))
    custom_unique_row("S3a", f"{scaled(2_100):,} objects of one 300-char text, then {scaled(200_000):,} rows "
                             f"of one {LONG:,}-char object", after_many)
    custom_unique_row("S3b", f"one {LONG:,}-char object on every other row, distinct 300-char texts between",
                      every_other)
    is_text_row("S3c: SmallDataTextDetector._is_text, shuffled: 60% distinct 300-char texts, 32% labels, "
                "8% one 1M-char object", with_huge, with_short)
    custom_unique_row("S3c", "shuffled: 60% distinct 300-char texts, 32% labels, 8% one 1M-char object",
                      with_huge, aim=None)


def main():
    with one_core():
        s1_rows()
        s1_is_text_row()
        s3_rows()


if __name__ == "__main__":
    main()
