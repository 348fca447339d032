"""Rankcoder.transform against scikit-learn's OrdinalEncoder.transform on the same fitted data.

Workloads: text categories in object columns (encoded through the lookup tables) and integer
columns (encoded by sorted search).
"""
import numpy as np
from sklearn.preprocessing import OrdinalEncoder

from _harness import report
from quorvel_libs.sklearn.rankcoder import Rankcoder


def main():
    rng = np.random.default_rng(0)
    n_rows, n_cols, n_cats = 200_000, 4, 200
    words = np.array(["category_%04d" % i for i in range(n_cats)], dtype=object)
    X_obj = words[rng.integers(0, n_cats, size=(n_rows, n_cols))]
    X_int = rng.integers(0, n_cats, size=(n_rows, n_cols))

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
