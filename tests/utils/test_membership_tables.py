"""Membership masks of texts when their table of member texts gives way: with every key in one slot
the table's probes grow long, it gives up (while it is built, or while the column is read, with or
without the GIL) and the sorted member texts answer instead. The masks stay those of the
interpreter's own `in` on a set."""
import numpy as np
import pytest

from quorvel_libs.utils import columnkit as ck
from objcolumns import obj

NAN = np.nan

# texts of the three storage widths
WIDE = {1: "label {}", 2: "\u4e2d {}", 4: "\U0001f600 {}"}


def _members(count):
    return [WIDE[(1, 2, 4)[k % 3]].format(k) for k in range(count)]


def _column(members, rows):
    rng = np.random.default_rng(len(members))
    near = [m + "x" for m in members] + [m[:-1] for m in members] + ["", "label", "é"]
    pool = members + near + [None, NAN, 3, 2.5, True]
    return obj(pool[k] for k in rng.integers(0, len(pool), rows))


def _reference(column, markers):
    nulls = any(isinstance(m, float) and m != m for m in markers)
    values = set(m for m in markers if not (isinstance(m, float) and m != m))
    return [(nulls and (v is None or v != v)) or v in values for v in column.tolist()]


# An object column's texts are looked up among the members of their storage width (a third of them
# each here). With every key in one slot, a table of 100 texts is built within the probe budget and
# passes it while the column is read; one of 300 or more passes it while it is built. 5 members
# are scanned.
@pytest.mark.parametrize("count", [5, 100, 300, 1500])
@pytest.mark.parametrize("with_null_marker", [False, True])
@pytest.mark.parametrize("spread", [True, False], ids=["keys spread", "every key in one slot"])
def test_object_column_masks_are_the_interpreters(request, count, with_null_marker, spread):
    if not spread:
        request.getfixturevalue("one_slot")
    members = _members(count)
    markers = members + ([NAN] if with_null_marker else [])
    column = _column(members, 3000)
    assert ck.numpy_isin(column, markers).tolist() == _reference(column, markers)
    assert ck.indicator_mask(set(members), column).tolist() == _reference(column, members)


# 9000 rows: the fixed-width masks read the column with the GIL released, where a table of 100
# texts gives up
@pytest.mark.parametrize("count", [5, 100, 300, 1500])
@pytest.mark.parametrize("kind", ["U", "S"])
@pytest.mark.parametrize("spread", [True, False], ids=["keys spread", "every key in one slot"])
def test_fixed_width_column_masks_are_the_interpreters(request, count, kind, spread):
    if not spread:
        request.getfixturevalue("one_slot")
    members = _members(count)
    texts = [t for t in _column(members, 9000).tolist() if isinstance(t, str)]
    if kind == "S":
        members = [m.encode("utf-8") for m in members]
        texts = [t.encode("utf-8") for t in texts]
    column = np.array(texts)
    assert column.dtype.kind == kind
    assert ck.numpy_isin(column, members).tolist() == _reference(obj(texts), members)
    assert ck.numpy_isin(column, members + [NAN]).tolist() == _reference(obj(texts), members)


def test_repeated_members_and_empty_texts(one_slot):
    members = ["a", "", "a", "b"] * 20 + [f"m{k}" for k in range(50)]
    column = obj(["a", "", "b", "c", "m7", "m70", None] * 100)
    assert ck.numpy_isin(column, members).tolist() == _reference(column, members)
    fixed = np.array(["a", "", "b", "c", "m7", "m70"] * 100)
    assert ck.numpy_isin(fixed, members).tolist() == _reference(obj(fixed.tolist()), members)
