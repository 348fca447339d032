"""Throughput of the text kernels in 8 threads against 1 thread doing the same work.

Speed-up = (the 8 calls in sequence) / (the 8 calls in 8 threads): above 1 the threads gain, about
0.9 is eight threads taking turns at a kernel that holds the GIL throughout.

Ours: 8 threads, each cleaning (or turning into sentence features) its own chunk of rows.
Reference: one thread going through the same 8 chunks in turn. The ratio is the time of 8 threads
over the time of one: 0.25 or less is at least 4x the throughput. Cleaning lets the GIL go only for
blocks with many non-ASCII characters to copy, and otherwise holds it for the whole call (aim: a
speed-up of at least 0.85 on mixed object columns, texts among numbers, None, NaN and booleans);
sentence vectors hold it only to take the texts and look the tokens up. The control row (numpy's
sort, which holds no GIL at all) shows what the machine gave in the same run.

Hash mode (compress_str_column with "hash") on columns of texts alone, 8 x 250,000 rows: distinct
short float texts (each its own object; the digests are made without the GIL, the ints under it)
and pooled labels (one object per label; the labels' ints are shared and little is left to do
without the GIL). No aim: read these rows against the same rows of an earlier build.

Quick mode (`all.py --quick`): a tenth of the rows.
"""
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from threadpoolctl import threadpool_limits

from _harness import all_at_once, report, scaled, short
from quorvel_libs.transformers import wordfeatures as W
from quorvel_libs.utils import columnkit as ck

rng = np.random.default_rng(0)
ASCII_WORDS = [f"w{i}" for i in range(2000)]
ACCENTED_WORDS = ["café", "naïve", "über", "straße", "garçon", "déjà", "vu", "la", "le", "et"]
THREADS = 8


def texts(n, vocab, length):
    column = np.empty(n, dtype=object)
    column[:] = [" ".join(row) for row in rng.choice(vocab, size=(n, length))]
    return column


pool = ThreadPoolExecutor(THREADS)


def in_threads(fn, chunks):
    return lambda: all_at_once(pool, fn, chunks)


def in_turn(fn, chunks):
    return lambda: [fn(chunk) for chunk in chunks]


def compare(workload, fn, chunks, size, aim):
    expected = in_turn(fn, chunks)()
    got = in_threads(fn, chunks)()
    for a, b in zip(got, expected):
        assert np.array_equal(np.asarray(a), np.asarray(b)) if a.dtype != object else a.tolist() == b.tolist()
    ratio = report(workload, in_threads(fn, chunks), in_turn(fn, chunks), "1 thread", repeat=5, size=size, aim=aim)
    print(f"  speed-up            : {1 / ratio:10.3f}x (8 calls in sequence / 8 threads)")
    return ratio


clean = W.TextTransformer({}).replace_special_chars
ROWS = scaled(100_000)
for name, vocab in (("mostly ASCII", ASCII_WORDS + ["café", "日本"]), ("accented", ACCENTED_WORDS)):
    chunks = []
    for _ in range(THREADS):
        column = texts(ROWS, vocab, 8)
        column[::50] = np.nan
        chunks.append(np.c_[column, column[::-1]])
    compare(f"clean 2 text columns, {name} words, {THREADS} threads vs 1", clean, chunks,
            f"{THREADS} x {ROWS} x 2", 1 / 0.85)


def mixed(n, vocab, length):
    """Object column of texts with numbers, None, NaN and booleans among them (about 1 cell in 4)."""
    column = texts(n, vocab, length)
    column[1::13] = None
    column[2::13] = np.nan
    column[3::17] = True
    column[4::11] = 7
    column[5::19] = 2.5
    return column


MIXED_ROWS = scaled(500_000)
for name, vocab in (("mostly ASCII", ASCII_WORDS + ["café", "日本"]), ("accented", ACCENTED_WORDS)):
    chunks = [mixed(MIXED_ROWS, vocab, 8).reshape(-1, 1) for _ in range(THREADS)]
    # aim: speed-up of at least 0.85 (threads time at most 1/0.85 of the sequence's)
    compare(f"clean a mixed object column, {name} words, {THREADS} threads vs 1", clean, chunks,
            f"{THREADS} x {MIXED_ROWS} x 1", 1 / 0.85)
    del chunks

train = texts(4000, ASCII_WORDS, 12).reshape(-1, 1)
gen = W.Word2VecTransformer(output_dim=10, min_count=1, text_columns=[0]).fit(train)
gen.generate_feature(0, train[:, 0])  # the projection is fitted once; the threads only project
VEC_ROWS = scaled(50_000)
vec_chunks = [texts(VEC_ROWS, ASCII_WORDS, 12) for _ in range(THREADS)]
# The projection is a BLAS product: with BLAS's own threads, 8 callers would share the cores 8 x 8
# ways, so both sides run it on one BLAS thread and the row shows the kernel's own scaling.
with threadpool_limits(limits=1):
    compare(f"sentence features, {THREADS} threads vs 1", lambda c: gen.generate_feature(0, c), vec_chunks,
            f"{THREADS} x {VEC_ROWS}", 0.25)

HASH_ROWS = scaled(250_000)
hash_mode = lambda c: ck.compress_str_column(c, ck.global_missing_values_reference_list, "hash")  # noqa: E731
float_chunks = [np.round(np.random.default_rng(i).normal(0.0, 1e4, HASH_ROWS), 4).astype(str).astype(object)
                for i in range(THREADS)]
compare(f"hash mode, distinct short float texts, {THREADS} threads vs 1", hash_mode, float_chunks,
        f"{THREADS} x {HASH_ROWS}", None)
label_pool = np.array([f"shop {k} of the north" for k in range(969)], dtype=object)
label_chunks = [label_pool[np.random.default_rng(i).integers(0, len(label_pool), HASH_ROWS)] for i in range(THREADS)]
compare(f"hash mode, pooled labels, {THREADS} threads vs 1", hash_mode, label_chunks, f"{THREADS} x {HASH_ROWS}",
        None)
del float_chunks, label_chunks

CONTROL_ROWS = scaled(2_000_000)
control = [np.random.default_rng(i).random(CONTROL_ROWS) for i in range(THREADS)]
compare(f"control: numpy sort without the GIL, {THREADS} threads vs 1", np.sort, control,
        f"{THREADS} x {short(CONTROL_ROWS)} floats", None)
pool.shutdown()
