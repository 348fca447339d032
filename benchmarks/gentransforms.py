"""Generic and estimator-backed engine transforms against doing the same work directly.

Workloads:
1. Listing the candidates of a three-argument generic transform over 70 numeric columns (328,440
   ordered triples of distinct columns). Ours: `TGen.get_candidates` (three scans of the columns plus
   the tuple extension in the core). References: `itertools.permutations` over the column ids (the
   same list, since every column is admissible for every argument) and the same enumeration written
   as Python comprehensions.
2. The product of every ordered pair of 20 float columns over 20,000 rows (380 new columns), with
   names and descriptors. Ours: `TGen` around `numpy.multiply`, fit and transform. Reference: numpy
   products of the column pairs, joined to the matrix.
3. Standard-scaling each of 40 float columns over 50,000 rows into new columns. Ours: `TB1` around
   `StandardScaler`, fit and transform. Reference: one scikit-learn `StandardScaler` over all 40
   columns, joined to the matrix.

Quick mode (`all.py --quick`): a tenth of the rows.
"""
import itertools

import numpy as np
from _harness import report, scaled, short
from sklearn.preprocessing import StandardScaler

from quorvel_libs.vintrel.transforms.featurecraft import TB1, TGen

rng = np.random.default_rng(0)

# 1. candidate listing
X1 = rng.normal(size=(50, 70))
names1 = ["c%d" % i for i in range(70)]
dtypes1 = [X1.dtype] * 70
tgen3 = TGen(lambda a, b, c: a, "t3", 3, [["numeric"]] * 3, [[], [], []])


def candidates_ours():
    return tgen3.get_candidates(X1, names1, dtypes1)


def candidates_itertools():
    return list(itertools.permutations(range(70), 3))


def candidates_python():
    ids = list(range(70))
    tuples = [(c,) for c in ids]
    for _ in range(2):
        tuples = [t + (c,) for t in tuples for c in ids if c not in t]
    return tuples


assert candidates_ours() == candidates_itertools() == candidates_python()
report("candidates of a 3-argument transform over 70 columns (328,440 triples)", candidates_ours,
       candidates_itertools, "itertools.permutations")
report("candidates of a 3-argument transform over 70 columns (328,440 triples)", candidates_ours,
       candidates_python, "Python comprehension")

# 2. pairwise products
X2 = rng.normal(size=(scaled(20000), 20))
names2 = ["c%d" % i for i in range(20)]
dtypes2 = [X2.dtype] * 20


def products_ours():
    t = TGen(np.multiply, "mul", 2, [["numeric"]] * 2, [[], []])
    return t.fit(X2, None, names2, dtypes2).transform(X2)


def products_numpy():
    pairs = list(itertools.permutations(range(20), 2))
    a = [p[0] for p in pairs]
    b = [p[1] for p in pairs]
    return np.concatenate((X2, X2[:, a] * X2[:, b]), axis=1)


assert np.array_equal(products_ours(), products_numpy())
report(f"products of 380 column pairs, {len(X2):,} rows", products_ours, products_numpy, "numpy")

# 3. per-column scaling
X3 = rng.normal(size=(scaled(50000), 40))
names3 = ["c%d" % i for i in range(40)]
dtypes3 = [X3.dtype] * 40


def scaling_ours():
    t = TB1(StandardScaler, "stdscaler", ["numeric"], None)
    return t.fit(X3, None, names3, dtypes3).transform(X3)


def scaling_sklearn():
    return np.concatenate((X3, StandardScaler().fit(X3).transform(X3)), axis=1)


assert np.allclose(scaling_ours(), scaling_sklearn())
report(f"scaling 40 columns one estimator each, {len(X3):,} rows", scaling_ours, scaling_sklearn, "scikit-learn")

# 4. registry rows on a large matrix
import random  # noqa: E402

import statistics  # noqa: E402

from _harness import child_env, growth, record  # noqa: E402

from quorvel_libs.vintrel._tgraph import SimpleTransformationGraph  # noqa: E402
from quorvel_libs.vintrel.transforms.featurecraft import TransformBase  # noqa: E402

N4 = scaled(1_000_000)
X4 = rng.normal(size=(N4, 20)) * 3 + 1
names4 = ["c%d" % i for i in range(20)]
dtypes4 = [X4.dtype] * 20


def stdscaler_ours():
    t = TransformBase.GetTransformObj("stdscaler", SimpleTransformationGraph())
    return t.fit(X4, None, names4, dtypes4).transform(X4)


def stdscaler_sklearn():
    return np.concatenate((X4, StandardScaler().fit(X4).transform(X4)), axis=1)


assert np.allclose(stdscaler_ours(), stdscaler_sklearn())

# The figure a user gets: each sample is a fresh process that builds the matrix and makes one call,
# of ours or of the reference (in turns), so no answer cached by an earlier call, and no memory that
# an earlier call already had the system map in, helps either side.
_FRESH_SAMPLE = """
import sys, time
import numpy as np
from sklearn.preprocessing import StandardScaler
from quorvel_libs.vintrel._tgraph import SimpleTransformationGraph
from quorvel_libs.vintrel.transforms.featurecraft import TransformBase
X = np.random.default_rng(0).normal(size=(int(sys.argv[2]), 20)) * 3 + 1
names, dtypes = ["c%d" % i for i in range(20)], [X.dtype] * 20
def ours():
    return TransformBase.GetTransformObj("stdscaler", SimpleTransformationGraph()).fit(
        X, None, names, dtypes).transform(X)
def reference():
    return np.concatenate((X, StandardScaler().fit(X).transform(X)), axis=1)
call = ours if sys.argv[1] == "ours" else reference
t0 = time.perf_counter()
call()
print(time.perf_counter() - t0)
"""


def fresh_process_times(samples=5):
    """Median times of one call of ours and of the reference, each in a fresh process."""
    import subprocess
    import sys

    env = child_env()
    times = {"ours": [], "reference": []}
    for _ in range(samples):
        for side, kept in times.items():
            out = subprocess.run([sys.executable, "-c", _FRESH_SAMPLE, side, str(N4)], check=True,
                                 capture_output=True, text=True, env=env).stdout
            kept.append(float(out))
    return statistics.median(times["ours"]), statistics.median(times["reference"])


record("registry stdscaler (TB1) fit+transform, every column, fresh process", *fresh_process_times(),
       "StandardScaler on all", size=f"{short(N4)} x 20", aim=1.0)

random.seed(4)
nxor = TransformBase.GetTransformObj("nxor", SimpleTransformationGraph(max_feature_generate_one_node=100))
nxor.fit(X4, None, names4, dtypes4)
pairs4 = list(nxor.candidates_)


def nxor_ours():
    t = TransformBase.GetTransformObj("nxor", SimpleTransformationGraph(max_feature_generate_one_node=100))
    random.seed(4)
    return t.fit(X4, None, names4, dtypes4).transform(X4)


def nxor_numpy():
    cols = []
    for a, b in pairs4:
        x, z = X4[:, a], X4[:, b]
        cols.append(((x - np.mean(x)) * (z - np.mean(z)))[:, None])
    return np.concatenate([X4] + cols, axis=1)


assert np.allclose(nxor_ours(), nxor_numpy())
report("registry nxor (TGen) fit+transform, 100 capped pairs", nxor_ours, nxor_numpy, "numpy arithmetic",
       repeat=3, size=f"{short(N4)} x 20", aim=1.2)


def scaling_at(n):
    Xn = rng.normal(size=(n, 4))
    t = TransformBase.GetTransformObj("stdscaler", SimpleTransformationGraph())
    t.fit(Xn, None, names4[:4], dtypes4[:4])
    return lambda: t.transform(Xn)


growth("registry stdscaler (TB1) transform, 4 columns", scaling_at)
