"""NaN and infinity clearing of a 10-million-element float64 array, in place.

Ours: DataUtils.replace_nan_and_inf (one pass in the C++ core, GIL released, storing only to the
non-finite elements).
References: numpy's in-place nan_to_num with every non-finite value mapped to 0 (few non-finite
values), and numpy's masked assignment `x[~np.isfinite(x)] = 0` (23% non-finite values).
Both sides start each run from the same dirty data (a copy into their own buffer, the same cost on
both sides); a last workload times an array that is already clean. Quick mode: 1M elements.
"""
import numpy as np

from _harness import report, scaled, short
from quorvel_libs.vintrel.transforms.featurecraft import DataUtils

N = scaled(10_000_000)
rng = np.random.default_rng(0)


def dirty(share):
    """A float64 template whose `share` of elements is NaN, +inf or -inf, in random places."""
    template = rng.standard_normal(N)
    hits = rng.random(N) < share
    template[hits] = rng.choice(np.array([np.nan, np.inf, -np.inf]), size=int(hits.sum()))
    return template


def nan_to_num(x):
    np.nan_to_num(x, copy=False, nan=0.0, posinf=0.0, neginf=0.0)


def masked(x):
    x[~np.isfinite(x)] = 0


def compare(workload, template, reference, reference_name, aim=None):
    """Time ours and `reference` on buffers restored from `template` before each run; check they agree."""
    ours_buf, ref_buf = np.empty_like(template), np.empty_like(template)

    def ours():
        np.copyto(ours_buf, template)
        DataUtils.replace_nan_and_inf(ours_buf)

    def ref():
        np.copyto(ref_buf, template)
        reference(ref_buf)

    report(workload, ours, ref, reference_name, repeat=7, size=short(N), aim=aim)
    assert np.array_equal(ours_buf, ref_buf)


sparse = dirty(0.001)
compare(f"{short(N)} float64, 0.1% NaN/+inf/-inf, restored before each run", sparse, nan_to_num, "numpy nan_to_num")
compare(f"{short(N)} float64, 23% NaN/+inf/-inf, restored before each run", dirty(0.23), masked,
        "numpy x[~isfinite(x)] = 0", aim=1.0)

clean = np.where(np.isfinite(sparse), sparse, 0.0)
report(f"{short(N)} float64, already clean", lambda: DataUtils.replace_nan_and_inf(clean), lambda: nan_to_num(clean),
       "numpy nan_to_num", repeat=7, size=short(N))
