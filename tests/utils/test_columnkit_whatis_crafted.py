"""Column type inference on columns crafted against its hash table, with every key in one slot, and
the one way through the count (debug output, zone types loaded late).

The reference is the sorted way (``whatis_reference.sorted_whatis``).
"""
import contextlib
import datetime as dt
import io
import sys
import types

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings, strategies as st

import crafted
from quorvel_libs import _native
from quorvel_libs.utils import columnkit as ck
from objcolumns import obj
from whatis_reference import assert_same_answer, sorted_whatis

GLOBAL = ck.global_missing_values_reference_list

CRAFTED = {"ints": crafted.ints(300), "big ints": crafted.big_ints(300), "floats": crafted.floats(300),
           "timestamps": crafted.timestamps(300), "datetimes": crafted.datetimes(300),
           "timestamps 2**64 ns apart": crafted.timestamps_2_64_ns_apart(300)}
TEXTS = [f"label {k}" for k in range(300)]


def _texts_sharing_low_hash_bits(n, bits=10):
    """Texts whose interpreter hashes agree in their lowest `bits` bits, as anyone who knows the
    hash seed can make them: a table placing texts by those bits would give them one home slot."""
    out, k = [], 0
    while len(out) < n:
        text = f"label {k}"
        if hash(text) & ((1 << bits) - 1) == 0:
            out.append(text)
        k += 1
    return out


CRAFTED_TEXTS = _texts_sharing_low_hash_bits(300)
NULLS = [None, np.nan, pd.NaT]


@pytest.fixture
def sorts(monkeypatch):
    """The calls of the sorted way made meanwhile."""
    calls = []
    sort = ck.get_unique_values

    def counted(*args, **kwargs):
        calls.append(args)
        return sort(*args, **kwargs)

    monkeypatch.setattr(ck, "get_unique_values", counted)
    return calls


def _answer(column, reference, stats):
    result = ck.numpy_whatis(column, reference, return_stats_flag=stats)
    if not stats:
        return result
    missing, tag, st_ = result
    return (missing, tag, st_["unique_values"].tolist(), st_["unique_values_counts"].tolist(), st_["dtypes_cnt"],
            st_["unique_values_column_flag"])


@pytest.mark.parametrize("values", list(CRAFTED.values()) + [TEXTS], ids=list(CRAFTED) + ["texts"])
@pytest.mark.parametrize("reference", [None, GLOBAL])
def test_every_key_in_one_slot_sends_the_column_to_the_sort(one_slot, sorts, values, reference):
    column = obj((values + NULLS[:1]) * 2)
    assert_same_answer(column, reference)
    del sorts[:]
    expected = sorted_whatis(column, reference)
    del sorts[:]
    missing, tag, stats = ck.numpy_whatis(column, reference, return_stats_flag=True)
    assert len(sorts) == 1   # the count gave way to the sort
    assert stats["unique_values"].tolist() == expected["unique_values"].tolist()
    assert (missing, tag) == (expected["missing"], expected["tag"])


@pytest.mark.parametrize("values", list(CRAFTED.values()) + [TEXTS, CRAFTED_TEXTS],
                         ids=list(CRAFTED) + ["texts", "texts sharing hash bits"])
def test_crafted_columns_are_counted_by_hashing(sorts, values):
    column = obj(values * 3 + NULLS[:1])
    for reference in (None, GLOBAL):
        for stats in (False, True):
            ck.numpy_whatis(column, reference, return_stats_flag=stats)
    assert sorts == []
    assert_same_answer(column, GLOBAL)


@st.composite
def crafted_columns(draw):
    """A column drawn from a pool of crafted values of one kind, ordinary values of that kind, nulls
    and markers (one object can stand for several cells)."""
    kind = draw(st.sampled_from(sorted(CRAFTED)))
    ordinary = {"ints": st.integers(-5, 5), "big ints": st.integers(2 ** 64, 2 ** 64 + 5),
                "floats": st.floats(-4, 4).map(lambda v: round(v, 1)),
                "timestamps": st.sampled_from([pd.Timestamp("2020-01-01"), pd.Timestamp("1970-01-01")]),
                "datetimes": st.sampled_from([dt.datetime(2020, 1, 1), dt.datetime(1, 1, 1)]),
                "timestamps 2**64 ns apart": st.sampled_from([pd.Timestamp(np.datetime64(1, "s")),
                                                              pd.Timestamp(np.datetime64(0, "ms"))])}[kind]
    values = st.one_of(st.sampled_from(CRAFTED[kind]), st.sampled_from(CRAFTED[kind]), ordinary,
                       st.sampled_from(NULLS + ["?", "", "-"]))
    pool = draw(st.lists(values, min_size=1, max_size=12))
    picks = draw(st.lists(st.integers(0, len(pool) - 1), min_size=1, max_size=40))
    return obj(pool[k] for k in picks)


@settings(max_examples=300, deadline=None)
@given(column=crafted_columns(), reference=st.sampled_from([None, GLOBAL, ["?"], [np.nan], [0]]),
       use_dtype_str1_flag=st.booleans(), stop=st.booleans(), one_slot_on=st.booleans())
def test_crafted_columns_are_answered_as_the_sorted_way_answers(column, reference, use_dtype_str1_flag, stop,
                                                              one_slot_on):
    _native._set_tables_to_one_slot(one_slot_on)
    try:
        assert_same_answer(column, reference, use_dtype_str1_flag, stop)
    finally:
        _native._set_tables_to_one_slot(False)


def _printed(call):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        result = call()
    return result, out.getvalue()


COLUMNS = {
    "floats": obj([1.5, 2.0, np.nan, 2.0, "?"]),
    "ints": obj([3, 1, 3, None]),
    "texts": obj(["b", "1", "?", "b", None]),
    "dates": obj([pd.Timestamp("2020-01-02"), pd.NaT, pd.Timestamp("2020-01-01")]),
}


@pytest.mark.parametrize("column", list(COLUMNS.values()), ids=list(COLUMNS))
@pytest.mark.parametrize("reference", [None, GLOBAL])
@pytest.mark.parametrize("stats", [False, True])
def test_debug_adds_lines_and_changes_no_way(monkeypatch, column, reference, stats):
    quiet = _answer(column, reference, stats)
    ways = []
    for name in ("whatis_count", "whatis_count_markers"):
        kernel = getattr(_native, name)
        monkeypatch.setattr(_native, name, lambda *a, _k=kernel, _n=name, **kw: ways.append(_n) or _k(*a, **kw))
    ck.numpy_whatis(column, reference, return_stats_flag=stats)
    quiet_ways = list(ways)
    del ways[:]
    result, printed = _printed(lambda: ck.numpy_whatis(column, reference, debug=True, return_stats_flag=stats))
    assert ways[:len(quiet_ways)] == quiet_ways   # the answer's way first; a count for the lines may follow
    if stats:
        result = (result[0], result[1], result[2]["unique_values"].tolist(),
                  result[2]["unique_values_counts"].tolist(), result[2]["dtypes_cnt"],
                  result[2]["unique_values_column_flag"])
    assert result == quiet
    distinct = len(sorted_whatis(column, reference)["unique_values"])
    assert f"numpy_whatis():Start finding dtype on{distinct} rows" in printed
    assert f"Starting checking datetime property  on{min(distinct, 50)} rows" in printed
    for marker in GLOBAL if reference else []:
        line = "numpy_compute_missing_indicator():Checking for missing_value=" + str(marker)
        assert printed.count(line + "\n") == 1


def test_zone_types_loaded_after_the_module_are_counted(monkeypatch, sorts):
    """A zone library imported after ``columnkit``: its zones are known from then on."""
    class UTC(dt.tzinfo):
        def utcoffset(self, when):
            return dt.timedelta(0)

    class StaticTzInfo(dt.tzinfo):
        def utcoffset(self, when):
            return dt.timedelta(hours=2)

    class DstTzInfo(dt.tzinfo):
        def utcoffset(self, when):
            return dt.timedelta(hours=1)

    zone = StaticTzInfo()
    column = obj([pd.Timestamp("2020-01-01 10:00", tz=zone), pd.Timestamp("2020-01-01 11:00", tz=zone), None] * 2)
    ck.numpy_whatis(column, None, return_stats_flag=True)
    assert len(sorts) == 1   # a zone of an unknown library: sorted
    library = types.ModuleType("pytz")
    library.utc = UTC()
    library.tzinfo = types.SimpleNamespace(StaticTzInfo=StaticTzInfo, DstTzInfo=DstTzInfo)
    monkeypatch.setitem(sys.modules, "pytz", library)
    del sorts[:]
    assert_same_answer(column, None)
    del sorts[:]
    missing, tag, stats = ck.numpy_whatis(column, None, return_stats_flag=True)
    assert sorts == []
    assert stats["unique_values"].tolist() == list(column[:2]) and (missing, tag) == ([], "Unknown")


def test_texts_come_out_in_code_point_order():
    texts = ["b", "", "\U0001f600", "\uffff", "B", "\u00e4", "a", "ab", "a\x00"]
    *_, stats = ck.numpy_whatis(obj(texts * 2), return_stats_flag=True)
    assert stats["unique_values"].tolist() == sorted(texts)
    assert stats["unique_values_counts"].tolist() == [2] * len(texts)
