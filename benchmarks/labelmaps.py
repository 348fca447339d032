"""Label maps and label codes of StringLabeler on one million object rows, against the Python forms.

Quick mode (`all.py --quick`): a tenth of the rows.
"""
import numpy as np
import pandas as pd

from _harness import report, scaled
from quorvel_libs.vintrel.transforms.auxcraft import StringLabeler

N = scaled(1_000_000)


def python_label_map(column):
    label_map, code = {}, 0
    for v in column:
        if v not in label_map:
            label_map[v] = code
            code += 1
    return label_map


def pandas_label_map(column):
    return {v: i for i, v in enumerate(pd.unique(column))}


def vectorized_labels(column, label_map):
    return np.vectorize(lambda x: label_map[x] if x in label_map else -1)(column)


def main():
    rng = np.random.default_rng(0)
    words = np.array(["cat%02d" % i for i in range(50)], dtype=object)
    column = words[rng.integers(0, 50, N)]
    label_map = StringLabeler.get_label_map(column[: N // 2])
    new_rows = np.concatenate([column[N // 2:], np.array(["unseen"] * (N // 2), dtype=object)])

    report(f"get_label_map, 50 distinct texts, {N:,} rows", lambda: StringLabeler.get_label_map(column),
           lambda: python_label_map(column), "python dict loop")
    report(f"get_label_map, 50 distinct texts, {N:,} rows", lambda: StringLabeler.get_label_map(column),
           lambda: pandas_label_map(column), "pandas.unique + dict")
    report(f"get_labels, half the rows unseen, {N:,} rows", lambda: StringLabeler.get_labels(new_rows, label_map),
           lambda: vectorized_labels(new_rows, label_map), "numpy.vectorize")


if __name__ == "__main__":
    main()
