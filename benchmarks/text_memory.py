"""Peak memory of word2vec feature generation beyond its output, on 1e7 rows.

Ours: `Word2VecTransformer.generate_feature` after fit (fit learned the PCA from the training rows;
the call makes and projects the sentence vectors a batch at a time).
Reference, in the same run: the same work keeping every row's 50-d sentence vector until the end
(and fitting a PCA on a sample of 50000 of them, the way it was done before), in float64.
Each side runs in a subprocess of its own; the peak is the process's high-water mark of resident
memory during the call (reset just before it), less the memory before the call and the output.
Aim: at most 1 GB beyond the output. The reference needs about 4 GB more than ours at 1e7 rows;
set TEXT_MEMORY_ROWS to measure fewer rows. Quick mode (`all.py --quick`): 1e6 rows, unless
TEXT_MEMORY_ROWS says otherwise, and a tenth of the rows of C1 and C2.

C1: `CompressStrings` ("string" mode) on 1M rows of one label column, 148 and 969 labels with blanks
(so that every row is rewritten), the labels' cells pooled (one object for every cell of a label,
as a frame built from a list of labels holds them) or one object per cell (as `pd.read_csv` often
gives them). Memory: what the step made and still holds after it (every Python object and numpy
buffer allocated by the call and alive after it, as tracemalloc counts them), each case in a fresh
process, against the output array plus the distinct new texts (aim: at most 1.5x).
Time: the step against pandas doing the same work on the column (`factorize`, the labels without
whitespace, then taken back by code), in this process.

C2: `CompressStrings` ("string" mode) on 1M distinct package-like names without whitespace
("my-pkg.name_1", each its own object, none alphanumeric): what the step made and still holds after
it (tracemalloc, in a fresh process) against the output array itself (aim: at most 1.5x; a text
without whitespace comes back as the caller's object, so the step holds its copied array and
little else).
"""
import json
import os
import subprocess
import sys
import time

import numpy as np

import _harness  # noqa: F401  (before quorvel_libs: which package the measuring processes import)
from _harness import child_env, record_peaks, report, scaled, short

ROWS = int(float(os.environ.get("TEXT_MEMORY_ROWS") or scaled(10_000_000)))
AIM_BYTES = 1 << 30


def _rss_bytes(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise RuntimeError(field)


def _reset_peak():
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")


def measure(side, rows):
    from quorvel_libs import _native
    from quorvel_libs.transformers import wordfeatures as W

    rng = np.random.default_rng(0)
    vocab = [f"w{i}" for i in range(2000)]
    pool = np.empty(100_000, dtype=object)
    pool[:] = [" ".join(r) for r in rng.choice(vocab, size=(len(pool), 12))]
    column = pool[rng.integers(len(pool), size=rows)]
    train = pool[:4000].reshape(-1, 1)
    gen = W.Word2VecTransformer(min_count=1, text_columns=[0]).fit(train)
    rows_of, vectors = W._compat.word_vector_table(gen.w2v_models[0])

    def whole_column():
        # every sentence vector kept until the end, then the PCA fitted and the rows projected
        reduced = np.zeros((rows, gen.output_dim))
        sentence = np.zeros((rows, 50))
        for start in range(0, rows, 8000):
            sentence[start:start + 8000] = np.nan_to_num(
                _native.mean_token_vectors(column[start:start + 8000], rows_of, vectors))
        sample = sentence[np.random.choice(rows, gen.pca_max_size, replace=False)]
        pca = gen.truncated_svd[0].fit(sample)
        for start in range(0, rows, 8000):
            reduced[start:start + 8000] = pca.transform(sentence[start:start + 8000])
        return reduced

    call = (lambda: gen.generate_feature(0, column)) if side == "ours" else whole_column
    before = _rss_bytes("VmRSS")
    _reset_peak()
    t0 = time.perf_counter()
    out = call()
    seconds = time.perf_counter() - t0
    peak = _rss_bytes("VmHWM")
    return {"beyond_output": peak - before - out.nbytes, "output": out.nbytes, "seconds": seconds}


def run(side):
    res = subprocess.run([sys.executable, os.path.abspath(__file__), "--measure", side, str(ROWS)],
                         capture_output=True, text=True, check=True)
    return json.loads(res.stdout.strip().splitlines()[-1])


C1_ROWS = scaled(1_000_000)
C1_MARKERS = ["?", "", "-", np.nan]


def c1_column(labels, cells):
    """1M rows of `labels` labels with blanks: one object per label ("pooled") or per cell."""
    names = [f"shop number {k} of the north" for k in range(labels)]
    picks = np.random.default_rng(labels).integers(0, labels, C1_ROWS)
    column = np.empty(C1_ROWS, dtype=object)
    if cells == "pooled":
        column[:] = np.array(names, dtype=object)[picks]
    else:
        column[:] = [(names[k] + " ")[:-1] for k in picks.tolist()]   # a new text object each
    return column


def compress_held(X):
    """CompressStrings' output on X, the memory its call made and still holds, and its seconds."""
    import tracemalloc
    from quorvel_libs.transformers import exportable as ex

    step = ex.CompressStrings("string", ["char_str"], [C1_MARKERS])
    step.transform(X[:100])
    # Every Python object and numpy buffer made by the call and still alive after it: the
    # allocator's pages are no measure here, as pages freed while the column was built take the new
    # texts in.
    tracemalloc.start()
    t0 = time.perf_counter()
    Y = step.transform(X)
    seconds = time.perf_counter() - t0
    held = tracemalloc.get_traced_memory()[0]
    tracemalloc.stop()
    return Y, held, seconds


def c1_measure(labels, cells):
    X = c1_column(labels, cells).reshape(-1, 1)
    Y, held, seconds = compress_held(X)
    new_texts = {v for v in Y[:, 0].tolist()}
    ideal = Y.nbytes + sum(sys.getsizeof(v) for v in new_texts)
    return {"held": held, "ideal": ideal, "seconds": seconds, "objects": len({id(v) for v in Y[:, 0].tolist()})}


def c1_rows():
    from quorvel_libs.transformers import exportable as ex
    import pandas as pd

    for labels in (148, 969):
        for cells in ("pooled", "one object per cell"):
            done = subprocess.run([sys.executable, os.path.abspath(__file__), "--c1", str(labels), cells],
                                  env=child_env(), capture_output=True, text=True, check=True)
            m = json.loads(done.stdout.strip().splitlines()[-1])
            record_peaks(f"C1: CompressStrings, {labels} labels, {cells}: memory held after the step "
                         f"({m['objects']:,} distinct objects in the output)", m["held"], m["ideal"],
                         "output + new texts", size=f"{short(C1_ROWS)} x 1", aim=1.5)
            X = c1_column(labels, cells).reshape(-1, 1)
            step = ex.CompressStrings("string", ["char_str"], [C1_MARKERS])

            def pandas_way(column=X[:, 0]):
                codes, uniques = pd.factorize(column)
                stripped = pd.Series(uniques, dtype=object).str.replace(r"\s+", "", regex=True).to_numpy()
                return stripped[codes]

            report(f"C1: CompressStrings, {labels} labels, {cells}: time", lambda: step.transform(X), pandas_way,
                   "pandas factorize+str", repeat=5, size=f"{short(C1_ROWS)} x 1")


C2_ROWS = scaled(1_000_000)


def c2_column():
    """1M distinct names with dashes, dots and underscores and no whitespace, each its own object."""
    parts = ["py", "data", "fast", "lib", "kit", "core", "io", "web"]
    rng = np.random.default_rng(2)
    a, b = rng.integers(0, len(parts), (2, C2_ROWS)).tolist()
    column = np.empty(C2_ROWS, dtype=object)
    column[:] = [f"{parts[x]}-{parts[y]}.name_{k}" for k, (x, y) in enumerate(zip(a, b))]
    return column


def c2_measure():
    X = c2_column().reshape(-1, 1)
    Y, held, seconds = compress_held(X)
    kept = sum(y is x for y, x in zip(Y[:, 0].tolist(), X[:, 0].tolist()))
    return {"held": held, "output": Y.nbytes, "seconds": seconds, "kept": kept}


def c2_rows():
    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--c2"], env=child_env(), capture_output=True,
                          text=True, check=True)
    m = json.loads(done.stdout.strip().splitlines()[-1])
    record_peaks(f"C2: CompressStrings, {short(C2_ROWS)} distinct names without whitespace: memory held after the step "
                 f"({m['kept']:,} of the caller's texts handed back)", m["held"], m["output"], "output array",
                 size=f"{short(C2_ROWS)} x 1", aim=1.5)


def main():
    c1_rows()
    c2_rows()
    ours, ref = run("ours"), run("reference")
    mb = 1 << 20
    met = "met" if ours["beyond_output"] <= AIM_BYTES else "NOT met"
    print(f"word2vec feature generation, {ROWS:.0e} rows, output {ours['output'] / mb:.0f} MB")
    print(f"  peak beyond the output: ours {ours['beyond_output'] / mb:8.0f} MB ({ours['seconds']:.1f} s), "
          f"whole-column reference {ref['beyond_output'] / mb:8.0f} MB ({ref['seconds']:.1f} s)")
    print(f"  aim <= {AIM_BYTES / mb:.0f} MB: {met}")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--measure":
        print(json.dumps(measure(sys.argv[2], int(sys.argv[3]))))
    elif len(sys.argv) > 1 and sys.argv[1] == "--c1":
        print(json.dumps(c1_measure(int(sys.argv[2]), sys.argv[3])))
    elif len(sys.argv) > 1 and sys.argv[1] == "--c2":
        print(json.dumps(c2_measure()))
    else:
        main()
