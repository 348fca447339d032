"""All-missing column test and the numeric imputer step against numpy, pandas and scikit-learn.

`is_all_missing` runs the column through the membership kernels; the references are the vectorised
numpy and pandas expressions of the same question. The step adds the all-missing test of every
column at fit and the re-insertion of zero columns at transform to the plain imputer's work. Quick mode
(`all.py --quick`): a tenth of the rows.
"""
import warnings

import numpy as np
import pandas as pd
from sklearn.impute import SimpleImputer

from _harness import growth, report, scaled, sci, short
from quorvel_libs.transformers.exportable import NumImputer, is_all_missing

warnings.filterwarnings("ignore", message="Skipping features without any observed values")

rng = np.random.default_rng(0)
n = scaled(1_000_000)

floats = np.where(rng.random(n) < 0.5, np.nan, -1.0)
report(
    f"is_all_missing, {sci(n)} float64 of NaN and -1, markers [NaN, -1]",
    lambda: is_all_missing(floats, [np.nan, -1]),
    lambda: (np.isnan(floats) | np.isin(floats, [-1.0])).all(),
    "numpy isnan | isin",
)

objects = floats.astype(object)
objects[::3] = None
report(
    f"is_all_missing, {sci(n)} object of NaN, None and -1, markers [NaN, -1]",
    lambda: is_all_missing(objects, [np.nan, -1]),
    lambda: (pd.isna(objects) | np.isin(objects, [-1])).all(),
    "pandas isna | numpy isin",
)

X = rng.normal(size=(scaled(200_000), 20))
X[rng.random(X.shape) < 0.1] = np.nan
X[:, [4, 5, 17]] = np.nan


def ours():
    NumImputer("mean", np.nan).fit(X).transform(X)


def reference():
    SimpleImputer(strategy="mean", missing_values=np.nan).fit(X).transform(X.astype(np.float64))


report(f"NumImputer fit + transform, {sci(len(X))} x 20 float64, 3 empty columns", ours, reference,
       "SimpleImputer alone")


# transform alone on data without an all-missing column: the step adds its checks to the imputer's work.
X_big = rng.normal(size=(scaled(1_000_000), 20))
X_big[rng.random(X_big.shape) < 0.1] = np.nan
step = NumImputer("mean", np.nan).fit(X_big)
imputer = SimpleImputer(strategy="mean", missing_values=np.nan).fit(X_big)
report(
    "NumImputer.transform, float64 with 10% missing, no empty column",
    lambda: step.transform(X_big),
    lambda: imputer.transform(X_big),
    "SimpleImputer.transform",
    size=f"{short(len(X_big))} x 20",
    aim=1.05,
)
del X_big, step, imputer


def numeric_imputer_transform(n):
    X = rng.normal(size=(n, 2))
    X[rng.random(X.shape) < 0.1] = np.nan
    fitted = NumImputer("mean", np.nan).fit(X)
    return lambda: fitted.transform(X)


growth("NumImputer.transform, n x 2 float64", numeric_imputer_transform)
