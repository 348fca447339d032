"""StringLabeler.fit and the cardinality predicates against pandas and numpy doing the same counting.

`StringLabeler.fit` on a text column probes it for dates, counts its distinct values (hashed, stopping
once the answer is known) and builds the label map of a categorical column; `pd.factorize` finds the
distinct values and codes of the same column in one hashed pass. The predicates' reference is the
sorted distinct values they counted before (`np.unique`); with every key of the core's tables in
one slot, the count gives way to that sort.
"""
import io

import numpy as np
import pandas as pd

from _harness import growth, report, scaled, short
from quorvel_libs import _native
import quorvel_libs.utils.colprobes as FC
from quorvel_libs.vintrel.transforms.auxcraft import StringLabeler

N = scaled(1_000_000)
rng = np.random.default_rng(0)
labels = np.array(["label%02d" % i for i in range(15)], dtype=object)


def fit_labeler(column):
    return StringLabeler().fit(column[:, None], None, ["c"], [np.dtype(object)])


# Labels drawn from a list share their objects, as a CSV reader's columns do.
column = labels[rng.integers(0, 15, N)]
report("StringLabeler.fit, one text column, 15 labels", lambda: fit_labeler(column),
       lambda: pd.factorize(column), "pandas.factorize", size=f"{short(N)} x 1", aim=1.5)

csv = io.StringIO("c\n" + "\n".join(column[:N].tolist()) + "\n")
read = pd.read_csv(csv, dtype=object)["c"].to_numpy(dtype=object)
report("StringLabeler.fit, 15 labels as read from a CSV text", lambda: fit_labeler(read),
       lambda: pd.factorize(read), "pandas.factorize", size=f"{short(N)} x 1", aim=1.5)

# Every text its own object: each one is hashed.
copies = np.array([str(v) + "" for v in column.astype(str)], dtype=object)
report("StringLabeler.fit, 15 labels, every text its own object", lambda: fit_labeler(copies),
       lambda: pd.factorize(copies), "pandas.factorize", size=f"{short(N)} x 1")

# Few values: the whole column is counted. All distinct: the count stops at 20.
few = rng.integers(0, 15, N).astype(np.float64)
report("is_categorical, float64 column, 15 values", lambda: FC.is_categorical(few),
       lambda: len(np.unique(few)), "numpy.unique", size=short(N))
numbers = rng.normal(size=N)
report("is_categorical, float64 column, all distinct", lambda: FC.is_categorical(numbers),
       lambda: len(np.unique(numbers)), "numpy.unique", size=short(N))
ints = rng.integers(0, 1000, N)
report("is_lt80pc_unique_int, int64 column, 1000 values", lambda: FC.is_lt80pc_unique_int(ints),
       lambda: len(np.unique(ints)), "numpy.unique", size=short(N))
# Identifiers numbered from a start (counted by one flag a value), and values far apart (hashed).
ids = rng.permutation(N) + 10 ** 9
report("is_lt80pc_unique_int, int64 identifiers close together", lambda: FC.is_lt80pc_unique_int(ids),
       lambda: len(np.unique(ids)), "numpy.unique", size=short(N))
wide = rng.integers(0, 2 ** 40, N)
report("is_lt80pc_unique_int, int64 values far apart, all distinct", lambda: FC.is_lt80pc_unique_int(wide),
       lambda: len(np.unique(wide)), "numpy.unique", size=short(N))


def one_slot(call):
    """The call with every key of the core's tables in one slot: the count gives way to the sort."""
    def run():
        _native._set_tables_to_one_slot(True)
        try:
            return call()
        finally:
            _native._set_tables_to_one_slot(False)
    return run


report("is_lt80pc_unique_int, int64 values far apart, every key in one slot",
       one_slot(lambda: FC.is_lt80pc_unique_int(wide)), lambda: len(np.unique(wide)), "numpy.unique", size=short(N))


def labeler_fit_call(n):
    col = labels[rng.integers(0, 15, n)]
    return lambda: fit_labeler(col)


def count_call(n):
    values = rng.integers(0, 1000, n)
    return lambda: FC._distinct_count(values, -1)


def text_count_call(n):
    col = labels[rng.integers(0, 15, n)]
    return lambda: FC._distinct_count(col, 20)


growth("StringLabeler.fit, 15 labels", labeler_fit_call)
growth("distinct count, int64, 1000 values, no bound", count_call)
growth("distinct count, object texts, bound 20", text_count_call)
