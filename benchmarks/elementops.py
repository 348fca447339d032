"""hash_pair on one million rows against the interpreter's hash() of the same texts in a Python loop.

Quick mode (`all.py --quick`): a tenth of the rows.
"""
import numpy as np
import pandas as pd

from _harness import report, scaled
from quorvel_libs.vintrel.transforms.elementops import hash_pair

N = scaled(1_000_000)


def python_loop(x, y):
    return [hash(str(a) + "," + str(b)) for a, b in zip(x.to_numpy(dtype=object), y.to_numpy(dtype=object))]


def main():
    rng = np.random.default_rng(0)
    ints = pd.Series(rng.integers(0, 10**9, N))
    floats = pd.Series(np.round(rng.normal(size=N) * 1000, 3))
    words = pd.Series(rng.choice(["alpha", "beta", "gamma", "delta", "epsilon"], N).astype(object))
    cats = pd.Series(rng.integers(0, 50, N).astype(np.int64))

    report(f"hash_pair, int64 x float64, {N:,} rows", lambda: hash_pair(ints, floats),
           lambda: python_loop(ints, floats), "python hash() loop")
    report(f"hash_pair, text x int64, {N:,} rows", lambda: hash_pair(words, cats),
           lambda: python_loop(words, cats), "python hash() loop")

    texts = [str(a) + "," + str(b) for a, b in zip(ints.tolist(), floats.tolist())]
    report(f"hash_pair vs hashing ready-made texts only, int64 x float64, {N:,} rows",
           lambda: hash_pair(ints, floats), lambda: [hash(t) for t in texts], "hash() over texts")


if __name__ == "__main__":
    main()
