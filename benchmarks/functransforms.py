"""Function transforms: applying a unary function to a wide matrix, and listing column pairs.

Workload 1: TA1 "sqrt" (from the registry) applied to 200,000 rows x 40 float64 columns after its
fit; half the columns hold negative values and are left out by the constraints. Ours: transform(),
which computes each admitted column with numpy, clears NaN/infinities in the C++ core and appends
the block. Reference: numpy on the same admitted columns: sqrt, nan_to_num, concatenate.

Workload 2: the pair listing of TA2 over 1,500 admitted columns (2,248,500 ordered pairs), once for
an ordered name and once for a commutative one (1,124,250 unordered pairs). Ours: get_candidates(),
which tests each column once and lays the pairs out with numpy. Reference: the same listing written
as Python loops over the column pairs.

Quick mode (`all.py --quick`): a tenth of the rows and of the columns listed in pairs.
"""
import numpy as np

from _harness import report, scaled, short
from quorvel_libs.vintrel._tgraph import SimpleTransformationGraph
from quorvel_libs.vintrel.transforms.featurecraft import TA2, TransformBase

rng = np.random.default_rng(0)

# --- workload 1
N_ROWS, N_COLS = scaled(200_000), 40
X = rng.standard_normal((N_ROWS, N_COLS))
X[:, ::2] = np.abs(X[:, ::2]) + 0.1
names = ["c%d" % i for i in range(N_COLS)]
dtypes = [X.dtype] * N_COLS
t1 = TransformBase.GetTransformObj("sqrt", SimpleTransformationGraph()).fit(X, None, names, dtypes)
admitted = list(t1.colids_)


def ta1_reference():
    block = np.sqrt(X[:, admitted])
    np.nan_to_num(block, copy=False, nan=0.0, posinf=0.0, neginf=0.0)
    return np.concatenate((X, block), axis=1)


report("TA1 sqrt transform, %d x %d float64, %d admitted columns" % (N_ROWS, N_COLS, len(admitted)),
       lambda: t1.transform(X), ta1_reference, "numpy", repeat=5)
assert np.array_equal(t1.transform(X), ta1_reference())

# --- workload 2
M = scaled(1500)
W = np.zeros((3, M))
wnames = ["w%d" % i for i in range(M)]
wdtypes = [W.dtype] * M


def python_listing(commutative):
    firsts = [c for c in range(M) if str(wdtypes[c]) in ["float64"]]
    seconds = [c for c in range(M) if str(wdtypes[c]) in ["float64"]]
    pairs = [(a, b) for a in firsts for b in seconds if a != b]
    if commutative:
        pairs = sorted({(min(a, b), max(a, b)) for a, b in pairs})
    return pairs


for name in ("diff", "sum"):
    t2 = TA2(np.add, name, ["numeric"], None, ["numeric"], None)
    commutative = name in TransformBase.GetCommutativeTransformNames()
    report("TA2 pair listing, %d columns, %s name" % (M, "commutative" if commutative else "ordered"),
           lambda: t2.get_candidates(W, wnames, wdtypes), lambda: python_listing(commutative), "Python loops",
           repeat=3)
    assert t2.get_candidates(W, wnames, wdtypes) == python_listing(commutative)

# --- workload 3: registry rows fit+transform on a large matrix
import random  # noqa: E402

from _harness import growth  # noqa: E402

X3 = np.abs(rng.standard_normal((scaled(1_000_000), 20))) + 0.5
SIZE3 = f"{short(len(X3))} x 20"
names3 = ["c%d" % i for i in range(20)]
dtypes3 = [X3.dtype] * 20


def sqrt_ours():
    return TransformBase.GetTransformObj("sqrt", SimpleTransformationGraph()).fit(X3, None, names3, dtypes3).transform(X3)


def sqrt_numpy():
    cols = [np.sqrt(X3[:, c])[:, None] for c in range(20)]
    return np.concatenate([X3] + cols, axis=1)


report("registry sqrt (TA1) fit+transform, every column", sqrt_ours, sqrt_numpy, "numpy loop", repeat=3,
       size=SIZE3, aim=1.1)
assert np.array_equal(sqrt_ours(), sqrt_numpy())

warm3 = SimpleTransformationGraph()
TransformBase.GetTransformObj("sqrt", warm3).fit(X3, None, names3, dtypes3)
report("registry sqrt (TA1) fit+transform, constraint answers cached",
       lambda: TransformBase.GetTransformObj("sqrt", warm3).fit(X3, None, names3, dtypes3).transform(X3),
       sqrt_numpy, "numpy loop", repeat=3, size=SIZE3, aim=1.1)

random.seed(3)
capped = TransformBase.GetTransformObj("product", SimpleTransformationGraph(max_feature_generate_one_node=40))
pairs3 = capped.fit(X3, None, names3, dtypes3).colid_pairs_


def product_ours():
    random.seed(3)
    t = TransformBase.GetTransformObj("product", SimpleTransformationGraph(max_feature_generate_one_node=40))
    return t.fit(X3, None, names3, dtypes3).transform(X3)


def product_numpy():
    cols = [np.multiply(X3[:, a], X3[:, b])[:, None] for a, b in pairs3]
    return np.concatenate([X3] + cols, axis=1)


report("registry product (TA2) fit+transform, 40 capped pairs", product_ours, product_numpy, "numpy loop",
       repeat=3, size=SIZE3, aim=1.1)
assert np.array_equal(product_ours(), product_numpy())


def sqrt_at(n):
    Xn = np.abs(rng.standard_normal((n, 4)))
    Xn[::7, 1] = np.nan
    t = TransformBase.GetTransformObj("sqrt", SimpleTransformationGraph()).fit(Xn, None, names3[:4], dtypes3[:4])
    return lambda: t.transform(Xn)


growth("registry sqrt (TA1) transform with NaN clearing, 4 columns", sqrt_at)
