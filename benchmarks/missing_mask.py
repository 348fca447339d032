"""Missing-value mask of a one-million-row object column with the default missing-value list.

Ours: ``numpy_compute_missing_indicator`` (per-marker masks, found markers and the combined mask).
Reference: pandas marking the same entries, ``isin`` of the value markers OR-ed with ``isnull``.
"""
import numpy as np
import pandas as pd

from _harness import report, scaled, short
from quorvel_libs.utils import columnkit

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


if __name__ == "__main__":
    main()
