"""Column selection steps against plain numpy indexing of the same columns.

The steps add the shared per-call work (input validation of the whole array, feature-count re-check)
to the same fancy indexing, so the ratio shows what that machinery costs on a large array. Quick
mode (`all.py --quick`): a tenth of the rows.
"""
import numpy as np

from _harness import report, scaled, sci
from quorvel_libs.transformers.exportable import ColumnSelector, NumpyColumnSelector

rng = np.random.default_rng(0)
X = rng.normal(size=(scaled(1_000_000), 20))
cols = [3, 17, 0, 9]

selector = ColumnSelector(cols).fit(X)
numpy_selector = NumpyColumnSelector(cols).fit(X)

report(f"ColumnSelector.transform, {sci(len(X))} x 20 float64, 4 columns", lambda: selector.transform(X),
       lambda: X[:, cols], "numpy X[:, cols]")
report("NumpyColumnSelector.transform, same data", lambda: numpy_selector.transform(X), lambda: X[:, cols], "numpy X[:, cols]")
