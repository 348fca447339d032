"""NaN and infinity clearing of a 10-million-element float64 array, in place.

Ours: DataUtils.replace_nan_and_inf (one pass in the C++ core, GIL released).
Reference: numpy's in-place nan_to_num with every non-finite value mapped to 0.
Both start each run from the same dirty data (a copy into their own buffer, the same cost on both
sides); a second workload times an array that is already clean.
"""
import numpy as np

from _harness import report
from quorvel_libs.vintrel.transforms.featurecraft import DataUtils

N = 10_000_000
rng = np.random.default_rng(0)
template = rng.standard_normal(N)
hits = rng.choice(N, size=N // 1000, replace=False)
template[hits[0::3]] = np.nan
template[hits[1::3]] = np.inf
template[hits[2::3]] = -np.inf

ours_buf = np.empty_like(template)
ref_buf = np.empty_like(template)


def ours():
    np.copyto(ours_buf, template)
    DataUtils.replace_nan_and_inf(ours_buf)


def reference():
    np.copyto(ref_buf, template)
    np.nan_to_num(ref_buf, copy=False, nan=0.0, posinf=0.0, neginf=0.0)


report("10M float64, 0.1% NaN/+inf/-inf, restored before each run", ours, reference,
       "numpy nan_to_num", repeat=7)
ours()
reference()
assert np.array_equal(ours_buf, ref_buf)

clean = np.where(np.isfinite(template), template, 0.0)
report("10M float64, already clean", lambda: DataUtils.replace_nan_and_inf(clean),
       lambda: np.nan_to_num(clean, copy=False, nan=0.0, posinf=0.0, neginf=0.0), "numpy nan_to_num", repeat=7)
