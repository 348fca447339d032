"""Column checks of FCplus on one-million-row columns.

1. ``check_statistics`` over an object column of numbers (every value passes, so the whole column is
   scanned). Reference: pandas doing the same band test on the object series.
2. ``is_column_height`` on a float64 frame. Reference: numpy's band test on the same values.
3. ``getClasses`` on an object column of labels with missing markers (type inference included).
   Reference: pandas' ``value_counts`` of the non-missing labels, in order of appearance. Aim and
   growth check.
"""
import numpy as np
import pandas as pd

from _harness import growth, report, scaled, short
from quorvel_libs.utils import columnkit

N = scaled(1_000_000)


def band_reference(values, mean, std, lo, hi, num_stds, factors):
    for k in factors:
        elt = k * values
        if not (((elt - mean).abs() > num_stds * std) | (elt > hi) | (elt < lo)).any():
            return True
    return False


def main():
    rng = np.random.default_rng(11)
    FC = columnkit.FCplus

    heights = np.round(rng.normal(66.4, 3.0, N).clip(55, 78), 1)
    mixed = np.empty(N, dtype=object)
    mixed[:] = [int(v) if i % 2 else float(v) for i, v in enumerate(heights)]
    mixed_frame = pd.DataFrame({0: mixed})
    mixed_series = pd.Series(mixed, dtype=object)
    args = (66.4, 3.9250000000000003, 21.49, 107.08, 3, [1, 1 / 2.54])
    assert FC.check_statistics(mixed_frame, *args) is band_reference(mixed_series, *args) is True
    report(
        f"check_statistics, {short(N)}-row object column of ints and floats, height band",
        lambda: FC.check_statistics(mixed_frame, *args),
        lambda: band_reference(mixed_series, *args),
        "pandas object ops",
    )

    float_frame = pd.DataFrame({0: heights})
    float_series = pd.Series(heights)
    assert FC.is_column_height(float_frame) is band_reference(float_series, *args) is True
    report(
        f"is_column_height, {short(N)}-row float64 frame",
        lambda: FC.is_column_height(float_frame),
        lambda: band_reference(float_series, *args),
        "pandas float ops",
    )

    pool = np.array(["red", "green", "blue", "cyan", "?", ""], dtype=object)
    labels = pool[rng.choice(len(pool), size=N, p=[0.3, 0.3, 0.2, 0.1, 0.05, 0.05])]
    label_series = pd.Series(labels, dtype=object)
    markers = ["?", ""]

    def reference():
        kept = label_series[~label_series.isin(markers)]
        return [(k, float(c)) for k, c in kept.value_counts(sort=False).items()]

    assert FC.getClasses(labels) == reference()
    report(
        f"getClasses, {short(N)}-row object label column with missing markers",
        lambda: FC.getClasses(labels),
        reference,
        "pandas value_counts",
        size=f"{short(N)} x 1",
        aim=1.0,
    )

    def labels_of(n):
        column = pool[np.random.default_rng(5).choice(len(pool), size=int(n), p=[0.3, 0.3, 0.2, 0.1, 0.05, 0.05])]
        return lambda: FC.getClasses(column)

    growth("getClasses, object labels with missing markers", labels_of)


if __name__ == "__main__":
    main()
