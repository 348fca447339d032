"""Membership masks of texts when their table of member texts gives way: with every key in one slot
the table's probes grow long, it gives up (while it is built, or while the column is read, with or
without the GIL) and the sorted member texts answer instead. The masks stay those of the
interpreter's own `in` on a set."""
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings, strategies as st

from quorvel_libs import _native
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


# ---------------------------------------------------------------------------------------------
# Members that are numbers (of the interpreter, numpy's, int subclasses), texts or both: placed in
# the core's keyed table, never in the interpreter's set, with the interpreter's answers
# ---------------------------------------------------------------------------------------------

P = 2 ** 61 - 1   # k * P shares the interpreter's hash (0) for every k


class OwnInt(int):
    """An int subclass with the interpreter's own hash and equality: a number like any other."""


class EqInt(int):
    """An int subclass with an equality of its own: only the interpreter can compare it."""

    def __eq__(self, other):
        return int.__eq__(self, other)

    __hash__ = int.__hash__


_HALF = [0.0, -0.0, 1.0, -1.0, 0.5, 2.5, 7.0, 2048.0, 65504.0, np.inf, -np.inf]
_HUGE = [np.float64(2.0 ** 120), 2 ** 120 + P, 2 ** 120 + 2 * P, np.float32(2.0 ** 100), 2 ** 100 + P * 2 ** 14,
         2 ** 100 + P * 2 ** 15, np.float32(np.inf), 314159 + P * 2 ** 67, np.float16(np.inf), 314159, 314159.0,
         -314159, 2 ** 200]
_values = st.one_of(
    st.sampled_from([0, 1, -1, 7, True, False, 2 ** 53 + 1, 2 ** 63, 2 ** 64 - 1, -(2 ** 63), 2 ** 70, 2.0 ** 70,
                     0.1, None, NAN, pd.NA, pd.NaT, "a", "1", "", "\u4e2d", "\U0001f600 x", "7"]),
    st.integers(-3, 3).map(lambda k: k * P),
    st.sampled_from(_HUGE),
    st.sampled_from(_HALF + [NAN]).flatmap(lambda v: st.sampled_from([float(v), np.float64(v), np.float32(v),
                                                                       np.float16(v)])),
    st.floats(width=32).map(float),
    st.integers(-3, 3).flatmap(lambda k: st.sampled_from([np.int64(k), np.int8(k), np.uint16(abs(k)),
                                                          np.bool_(k % 2)])),
    st.sampled_from([np.uint64(2 ** 64 - 1), np.int64(3 * P), np.str_("a"), np.str_("1")]),
    st.just(0).map(lambda _: np.datetime64("NaT")),
    st.integers(-2, 2).map(lambda k: OwnInt(k * P)),
    st.integers(-2, 2).map(OwnInt),
)
# kinds the core has no key for: such a member sends the list to the interpreter's set
_others = st.sampled_from([EqInt(1), Decimal(1), Decimal("0.1"), b"a", (1,), np.longdouble(1), 1 + 0j,
                           np.datetime64(1, "s"), pd.Timestamp(0)])


def _interpreters(column, markers):
    """`numpy_isin` by the interpreter: null markers match the null entries, the others by `in` on a
    set of them."""
    nulls = [bool(pd.isna(m)) for m in markers]
    members = set(m for m, is_null in zip(markers, nulls) if not is_null)
    return [(any(nulls) and bool(pd.isna(v))) or v in members for v in column.tolist()]


@settings(max_examples=400, deadline=None)
@given(rows=st.lists(st.one_of(_values, _others), min_size=1, max_size=30),
       markers=st.lists(st.one_of(_values, _values, _values, _others), max_size=12),
       one_slot_on=st.booleans())
def test_masks_of_number_members_are_the_interpreters(rows, markers, one_slot_on):
    column = obj(rows)
    values = [m for m in markers if not pd.isna(m)]
    with np.errstate(all="ignore"):
        expected = _outcome(lambda: _interpreters(column, markers))
        expected_set = _outcome(lambda: _interpreters(column, values))
        _native._set_tables_to_one_slot(one_slot_on)
        try:
            got = _outcome(lambda: ck.numpy_isin(column, markers).tolist())
            got_set = _outcome(lambda: ck.indicator_mask(set(values), column).tolist())
        finally:
            _native._set_tables_to_one_slot(False)
    assert got == expected
    # (a set the caller makes meets its own errors before the mask is made)
    assert got_set == expected_set or expected_set[0] == "raised"


def _outcome(call):
    try:
        return ("answer", call())
    except Exception as error:  # the interpreter's error (a Decimal beside a numpy int) is the answer
        return ("raised", type(error))


@pytest.mark.parametrize("column, members, expected", [
    # 1, 1.0, True and numpy's ones are one value; "1" another
    (obj([1, 1.0, True, np.int64(1), np.float32(1), np.float16(1), np.bool_(True), OwnInt(1), "1", np.str_("1")]),
     [np.uint8(1), "x"], [1] * 8 + [0, 0]),
    # numpy's floats compare past 2**84 in their own width: equal where the hash is shared
    (obj([2 ** 120 + P, 2 ** 120 + 2 * P, 2 ** 120, np.float64(2.0 ** 120)]), [np.float64(2.0 ** 120)], [1, 1, 1, 1]),
    (obj([np.float64(2.0 ** 120), np.float32(2.0 ** 120), 2 ** 120 + 2 * P]), [2 ** 120 + P], [1, 1, 0]),
    (obj([314159, 314159.0, 65520, np.float16(np.inf), np.inf]), [np.float16(np.inf), "a"], [1, 1, 0, 1, 1]),
    # the first of equal members stands for them, as in a set
    (obj([2 ** 120 + 2 * P, np.float64(2.0 ** 120)]), [2 ** 120 + P, np.float64(2.0 ** 120)], [0, 1]),
    # NaN members only through the null rule; the entries' NaNs and NaTs of every kind with it
    (obj([NAN, np.float32("nan"), None, pd.NA, pd.NaT, np.datetime64("NaT"), 2.5]), [2.5, NAN],
     [1, 1, 1, 1, 1, 1, 1]),
    (obj([NAN, np.float32("nan"), None, pd.NA, pd.NaT, 0]), [0, False], [0, 0, 0, 0, 0, 1]),
    # entries of other kinds are judged by the interpreter against every member
    (obj([Decimal(1), 1 + 0j, np.longdouble(7), b"1", (1,), pd.Timestamp(1), EqInt(7)]), [1, 7.0, "a"],
     [1, 1, 1, 0, 0, 0, 1]),
])
def test_number_members_table(column, members, expected):
    assert ck.numpy_isin(column, members).tolist() == [bool(v) for v in expected]
    with np.errstate(all="ignore"):
        assert ck.numpy_isin(column, members).tolist() == _interpreters(column, members)


@pytest.mark.parametrize("count", [5, 100, 300, 1500])
@pytest.mark.parametrize("with_null_marker", [False, True])
@pytest.mark.parametrize("spread", [True, False], ids=["keys spread", "every key in one slot"])
def test_number_and_mixed_member_masks_give_way_alike(request, count, with_null_marker, spread):
    # With every key in one slot the member table gives up while it is built or while the column is
    # read; its members are then found by halves, with the same answers.
    if not spread:
        request.getfixturevalue("one_slot")
    rng = np.random.default_rng(count)
    members = [k * P for k in range(count)] + [np.int64(k) for k in range(count)] + _members(count // 3)
    members += [2 ** 70 + k for k in range(count // 3)] + [k + 0.5 for k in range(count // 3)]
    pool = members + [k * P + 1 for k in range(count)] + [2 ** 70 - k for k in range(count // 3)] + [
        None, NAN, pd.NA, np.float32(0.5), "label 1x", True, OwnInt(3 * P)]
    column = obj(pool[k] for k in rng.integers(0, len(pool), 3000))
    markers = members + ([NAN] if with_null_marker else [])
    assert ck.numpy_isin(column, markers).tolist() == _interpreters(column, markers)


def test_crafted_members_never_make_an_interpreters_set(monkeypatch):
    # ints sharing the interpreter's hash, as members and as entries, beside nulls and numpy's numbers
    built = []
    monkeypatch.setattr(ck, "set", lambda *a: built.append(a) or set(*a), raising=False)
    members = [k * P for k in range(1, 2001)] + [np.int64(5), np.float64(0.5), OwnInt(7 * P), "a"]
    column = obj([k * P for k in range(0, 4001, 2)] + [pd.NA, None, np.int64(5), 0.5, "a", np.datetime64("NaT")])
    for markers in (members, members + [NAN], members + [pd.NA]):
        mask = ck.numpy_isin(column, markers)
        assert built == []
        monkeypatch.undo()
        assert mask.tolist() == _interpreters(column, markers)
        monkeypatch.setattr(ck, "set", lambda *a: built.append(a) or set(*a), raising=False)
