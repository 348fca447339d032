"""Rankcoder against scikit-learn's OrdinalEncoder on the same data.

Workloads: ``fit`` on one million rows of text categories in four object columns (aim and growth
check); ``transform`` of text categories in object columns (encoded through the lookup tables) and
of integer columns (encoded by sorted search).
"""
import numpy as np
from sklearn.preprocessing import OrdinalEncoder

from _harness import growth, report, scaled, short
from quorvel_libs.sklearn.rankcoder import Rankcoder


def main():
    rng = np.random.default_rng(0)
    n_rows, n_cols, n_cats = scaled(200_000), 4, 200
    words = np.array(["category_%04d" % i for i in range(n_cats)], dtype=object)
    X_obj = words[rng.integers(0, n_cats, size=(n_rows, n_cols))]
    X_int = rng.integers(0, n_cats, size=(n_rows, n_cols))

    def object_matrix(n, seed=1):
        return words[np.random.default_rng(seed).integers(0, n_cats, size=(int(n), n_cols))]

    X_fit = object_matrix(scaled(1_000_000))
    ours, ref = Rankcoder().fit(X_fit), OrdinalEncoder().fit(X_fit)
    assert all(np.array_equal(a, b) for a, b in zip(ours.categories_, ref.categories_))
    report(
        f"fit {len(X_fit)} x {n_cols} object columns, {n_cats} categories each",
        lambda: Rankcoder().fit(X_fit),
        lambda: OrdinalEncoder().fit(X_fit),
        "OrdinalEncoder",
        size=f"{short(len(X_fit))} x {n_cols}",
        aim=1.0,
    )
    del X_fit
    growth("Rankcoder.fit, object columns", lambda n: (lambda X=object_matrix(n): Rankcoder().fit(X)))

    for label, X in [("object", X_obj), ("int64", X_int)]:
        ours = Rankcoder().fit(X)
        ref = OrdinalEncoder().fit(X)
        assert np.array_equal(ours.transform(X), ref.transform(X))
        report(
            f"transform {n_rows} x {n_cols} {label} columns, {n_cats} categories each",
            lambda: ours.transform(X),
            lambda: ref.transform(X),
            "OrdinalEncoder",
        )


if __name__ == "__main__":
    main()
