"""The README's preprocessing recipe against a scikit-learn ColumnTransformer on the same frame.

Each side builds its pipeline from the training rows, fits it on them and transforms the test rows
(37,500 and 12,500 rows), on two table shapes read as a user reads them (`frame.to_numpy(dtype=object)`
for the recipe, the frame itself for the peer):

- 20 number columns with 10% gaps;
- 15 number columns with 10% gaps and 5 label columns of a few dozen labels with 5% gaps.

The peer imputes (mean) and scales the numbers and imputes (most frequent) and one-hot encodes the
labels. The recipe's functions are taken from README.md as written there.

Run: python benchmarks/recipe.py
"""
import contextlib
import io
import os
import re
import sys
import warnings

import numpy as np
import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from _harness import report  # noqa: E402

from sklearn.compose import ColumnTransformer  # noqa: E402
from sklearn.impute import SimpleImputer  # noqa: E402
from sklearn.pipeline import make_pipeline  # noqa: E402
from sklearn.preprocessing import OneHotEncoder, StandardScaler  # noqa: E402

README = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "README.md")
TRAIN, TEST = 37_500, 12_500


def readme_recipe():
    """`preprocessing_pipeline` of the README block that defines it (the block run once, quietly)."""
    with open(README, encoding="utf-8") as f:
        blocks = re.findall(r"```python\n(.*?)```", f.read(), re.S)
    (code,) = [block for block in blocks if "def preprocessing_pipeline(" in block]
    namespace = {}
    with warnings.catch_warnings(), contextlib.redirect_stdout(io.StringIO()):
        warnings.simplefilter("ignore")
        exec(compile(code, "README.md", "exec"), namespace)
    return namespace["preprocessing_pipeline"]


def table(numbers, labels, seed=0):
    """A frame of `numbers` float columns (10% gaps) and `labels` text columns (5% gaps)."""
    rng = np.random.default_rng(seed)
    n = TRAIN + TEST
    frame = pd.DataFrame({f"x{j}": rng.normal(50.0, 10.0, n).round(2) for j in range(numbers)})
    for j in range(numbers):
        frame.loc[rng.random(n) < 0.1, f"x{j}"] = np.nan
    for j in range(labels):
        names = np.array([f"label {k}" for k in range(rng.integers(5, 40))], dtype=object)
        column = names[rng.integers(0, len(names), n)]
        column[rng.random(n) < 0.05] = None
        frame[f"c{j}"] = column
    return frame.iloc[:TRAIN], frame.iloc[TRAIN:]


def peer(train):
    numbers = [c for c in train.columns if c.startswith("x")]
    labels = [c for c in train.columns if c.startswith("c")]
    return ColumnTransformer([
        ("numbers", make_pipeline(SimpleImputer(strategy="mean"), StandardScaler()), numbers),
        ("labels", make_pipeline(SimpleImputer(strategy="most_frequent"),
                                 OneHotEncoder(handle_unknown="ignore", sparse_output=False)), labels),
    ])


def main():
    preprocessing_pipeline = readme_recipe()
    for name, shape in [("20 number columns, 10% gaps", (20, 0)),
                        ("15 number columns + 5 label columns", (15, 5))]:
        train, test = table(*shape)
        train_rows, test_rows = train.to_numpy(dtype=object), test.to_numpy(dtype=object)

        def ours():
            prepare = preprocessing_pipeline(train_rows)
            prepare.fit_transform(train_rows)
            return prepare.transform(test_rows)

        def theirs():
            prepare = peer(train)
            prepare.fit_transform(train)
            return prepare.transform(test)

        assert ours().shape == theirs().shape
        report(f"README recipe, {name} (build, fit_transform {TRAIN:,} rows, transform {TEST:,})",
               ours, theirs, "sklearn ColumnTransformer", repeat=5, size=f"{TRAIN + TEST:,} x {sum(shape)}",
               aim=4.0 if shape[1] == 0 else 2.0)


if __name__ == "__main__":
    main()
