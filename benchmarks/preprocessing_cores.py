"""Replacement, compression and float-string steps on one million rows (a tenth in quick mode) against
pandas doing the same.

Each workload checks first that both sides give the same values, then times them in the same run:
- NumpyReplaceMissingValues (default markers) vs ``DataFrame.mask(isin(markers) | isnull(), NaN)``
- NumpyReplaceUnknownValues (known values learned on the data) vs ``Series.where(isin(known))``
- FloatStr2Float on a float-string column vs ``pd.to_numeric(errors="coerce")`` after the markers
- CompressStrings ("string") on a text column vs ``Series.str.replace(r"\\s+", "", regex=True)``
The steps also run the input validation of the whole array on every call.
"""
import numpy as np
import pandas as pd

from _harness import report, scaled, short
from quorvel_libs.transformers import exportable as ex

N = scaled(1_000_000)
MARKERS = ex.global_missing_values_reference_list
VALUE_MARKERS = [m for m in MARKERS if not pd.isnull(m)]


def labels(rng, n=N):
    pool = np.array(["alpha", "beta", "gamma", "delta", "epsilon", "?", "", "-", np.nan, None], dtype=object)
    weights = np.array([20, 20, 20, 20, 3, 4, 4, 4, 3, 2], dtype=float)
    return pool[rng.choice(len(pool), size=n, p=weights / weights.sum())]


def float_texts(rng, n=N):
    values = rng.normal(scale=1e3, size=n).round(3).astype(str).astype(object)
    holes = rng.random(n)
    values[holes < 0.03] = "?"
    values[(holes >= 0.03) & (holes < 0.05)] = ""
    values[(holes >= 0.05) & (holes < 0.06)] = np.nan
    return values


def spaced_texts(rng, n=N):
    pool = np.array(["new york", "san  francisco", "paris", "los angeles ", " rio", "?", "a b c d"], dtype=object)
    return pool[rng.integers(0, len(pool), size=n)]


def equal_with_nan(a, b):
    a = pd.Series(a.ravel(), dtype=object)
    b = pd.Series(b.ravel(), dtype=object)
    return bool(((a == b) | (a.isnull() & b.isnull())).all())


def main():
    rng = np.random.default_rng(11)

    X = np.column_stack([labels(rng), labels(rng)])
    frame = pd.DataFrame(X, dtype=object, copy=False)

    def pandas_missing():
        return frame.mask(frame.isin(VALUE_MARKERS) | frame.isnull(), np.nan).to_numpy()

    missing = ex.NumpyReplaceMissingValues(MARKERS).fit(X)
    assert equal_with_nan(missing.transform(X), pandas_missing())
    report(
        f"NumpyReplaceMissingValues.transform, {short(N)} x 2 object labels, default markers",
        lambda: missing.transform(X),
        pandas_missing,
        "pandas mask(isin|isnull)",
    )

    unknown = ex.NumpyReplaceUnknownValues().fit(X[: N // 2])
    known = unknown.known_values_list

    def pandas_unknown():
        return np.column_stack([frame[j].where(frame[j].isin(known[j]), np.nan).to_numpy() for j in range(2)])

    assert equal_with_nan(unknown.transform(X), pandas_unknown())
    report(
        f"NumpyReplaceUnknownValues.transform, {short(N)} x 2 object labels, known values learned on half",
        lambda: unknown.transform(X),
        pandas_unknown,
        "pandas where(isin)",
    )

    F = float_texts(rng).reshape(-1, 1)
    fseries = pd.Series(F[:, 0], dtype=object, copy=False)
    floats = ex.FloatStr2Float(["float_str"]).fit(F)

    def pandas_floats():
        return pd.to_numeric(fseries.mask(fseries.isin(VALUE_MARKERS)), errors="coerce").to_numpy()

    assert np.allclose(floats.transform(F)[:, 0].astype(float), pandas_floats(), equal_nan=True)
    report(
        f"FloatStr2Float.transform, {short(N)}-row float-string column, 5% missing markers",
        lambda: floats.transform(F),
        pandas_floats,
        "pandas to_numeric(coerce)",
    )

    S = spaced_texts(rng).reshape(-1, 1)
    sseries = pd.Series(S[:, 0], dtype=object, copy=False)
    compress = ex.CompressStrings("string", ["char_str"], [MARKERS]).fit(S)

    def pandas_compress():
        return sseries.str.replace(r"\s+", "", regex=True).to_numpy()

    assert equal_with_nan(compress.transform(S)[:, 0], pandas_compress())
    report(
        f"CompressStrings.transform ('string'), {short(N)}-row text column",
        lambda: compress.transform(S),
        pandas_compress,
        "pandas str.replace(\\s+)",
    )


if __name__ == "__main__":
    main()
