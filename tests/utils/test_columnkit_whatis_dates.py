"""Column type inference on object columns of dates: counted by hashing, answered as a sort would.

The reference is the sorted way (``whatis_reference.sorted_whatis``).
"""
import datetime as dt
import zoneinfo

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings, strategies as st

from quorvel_libs.utils import columnkit as ck
from objcolumns import obj
from whatis_reference import assert_same_answer, sorted_whatis

GLOBAL = ck.global_missing_values_reference_list
UTC = dt.timezone.utc
PLUS_ONE = dt.timezone(dt.timedelta(hours=1))
PARIS = zoneinfo.ZoneInfo("Europe/Paris")

# Dates of each family, with equal values in other forms among them: a Timestamp and a datetime of
# one wall time, one instant in two zones, a time that repeats when the clocks go back (fold).
NAIVE = [pd.Timestamp("2020-01-01 10:00"), pd.Timestamp("2020-01-01 10:00:00.000000001"),
         pd.Timestamp("2020-01-01 10:00").as_unit("ns"), pd.Timestamp("2020-01-02"), dt.datetime(2020, 1, 1, 10),
         dt.datetime(2020, 1, 1, 10, fold=1), dt.datetime(2020, 1, 1, 9, 59, 59, 999999), dt.datetime(1, 1, 1),
         dt.datetime(9999, 12, 31, 23, 59, 59, 999999), pd.Timestamp("1700-06-01 12:00").as_unit("s")]
AWARE = [pd.Timestamp("2020-01-01 10:00", tz="UTC"), pd.Timestamp("2020-01-01 11:00", tz=PLUS_ONE),
         pd.Timestamp("2020-01-01 11:00:00.000000005", tz=PARIS), pd.Timestamp("2020-10-25 00:30", tz="UTC").tz_convert(PARIS),
         pd.Timestamp("2020-10-25 01:30", tz="UTC").tz_convert(PARIS), pd.Timestamp("2021-03-01", tz="UTC"),
         dt.datetime(2020, 1, 1, 10, tzinfo=UTC), dt.datetime(2020, 1, 1, 12, tzinfo=PLUS_ONE),
         dt.datetime(2020, 7, 1, tzinfo=PARIS), dt.datetime(2020, 10, 25, 2, 30, fold=1, tzinfo=PARIS)]
DAYS = [dt.date(2020, 1, 1), dt.date(2020, 1, 2), dt.date(1, 1, 1), dt.date(9999, 12, 31), dt.date(1970, 1, 1)]
NULLS = [None, np.nan, pd.NaT, pd.NA]
OTHERS = ["?", "", "-", "x", 5, 2.5, np.datetime64("2020-01-01")]
references = st.sampled_from([None, GLOBAL, ["?"], [np.nan], [pd.NaT], [None, "?"], [0, "-"], [],
                              [pd.Timestamp("2020-01-02")]])


@st.composite
def date_columns(draw):
    """A column drawn from a pool of objects (one object can stand for several cells), mostly of one
    family, with nulls, markers and now and then a value of another kind."""
    family = draw(st.sampled_from([NAIVE, AWARE, DAYS]))
    values = st.one_of(st.sampled_from(family), st.sampled_from(family), st.sampled_from(family),
                       st.sampled_from(NULLS), st.sampled_from(OTHERS[:3]),
                       st.sampled_from(NAIVE + AWARE + DAYS + OTHERS).filter(lambda _: draw(st.integers(0, 9)) == 0))
    pool = draw(st.lists(values, min_size=1, max_size=10))
    picks = draw(st.lists(st.integers(0, len(pool) - 1), min_size=1, max_size=40))
    return obj(pool[k] for k in picks)


@settings(max_examples=800, deadline=None)
@given(column=date_columns(), reference=references, use_dtype_str1_flag=st.booleans(), stop=st.booleans())
def test_date_columns_are_answered_as_the_sorted_way_answers(column, reference, use_dtype_str1_flag, stop):
    assert_same_answer(column, reference, use_dtype_str1_flag, stop)


@pytest.mark.parametrize("values", [
    [AWARE[0], NAIVE[0]],                                # aware beside naive: the sort raises
    [DAYS[0], NAIVE[4]], [NAIVE[0], DAYS[0]],            # a day beside a datetime
    [NAIVE[0], 5], [AWARE[0], "x"],                      # a date beside a number or a text
    [NAIVE[0], NAIVE[4]], [NAIVE[4], NAIVE[0]],          # one wall time, two types
    [NAIVE[4], NAIVE[5]],                                # ... two folds
    [AWARE[0], AWARE[1]], [AWARE[6], AWARE[0]],          # one instant, two zones or two types
    [AWARE[3], AWARE[4], AWARE[9]],                      # the hour that repeats
    [NAIVE[0], NAIVE[2]],                                # one value, two units
    [np.datetime64("2020-01-01"), NAIVE[0]],
])
@pytest.mark.parametrize("reference", [None, GLOBAL])
def test_dates_a_sort_decides_are_answered_by_the_sort(values, reference):
    assert_same_answer(obj(values * 2 + [None]), reference)
    assert_same_answer(obj(values[::-1] * 2), reference)


def test_aware_beside_naive_raises_the_generic_exception():
    column = obj([AWARE[0], NAIVE[0], None])
    for stats in (False, True):
        with pytest.raises(Exception, match="Exception raised!"):
            ck.numpy_whatis(column, GLOBAL, return_stats_flag=stats)


def _dates_as_pandas_reads_them(tz, n, seed, nanos=False, unit="ns"):
    """An object column of `n` dates with gaps, as ``to_numpy(dtype=object)`` hands them out."""
    rng = np.random.default_rng(seed)
    stamps = pd.to_datetime("2013-01-01") + pd.to_timedelta(rng.integers(0, 400 * 24 * 3600, n), unit="s")
    if nanos:
        stamps = stamps + pd.to_timedelta(rng.integers(0, 1000, n), unit="ns")
    series = pd.Series(stamps).dt.as_unit(unit)
    if tz is not None:
        series = series.dt.tz_localize("UTC").dt.tz_convert(tz)
    series[rng.random(n) < 0.05] = pd.NaT
    return series.to_numpy(dtype=object)


@pytest.mark.parametrize("tz, nanos, unit", [(None, False, "ns"), (None, True, "ns"), ("UTC", False, "us"),
                                             ("Europe/Paris", True, "ns"), ("+05:30", False, "s")])
@pytest.mark.parametrize("reference", [GLOBAL, None])
def test_many_dates_come_out_in_the_order_of_the_sort(tz, nanos, unit, reference):
    column = _dates_as_pandas_reads_them(tz, 6000, len(str(tz)), nanos, unit)
    repeated = column[np.random.default_rng(1).integers(0, len(column), 9000)]
    assert_same_answer(repeated, reference)


def test_days_and_far_dates_come_out_in_the_order_of_the_sort():
    rng = np.random.default_rng(5)
    days = [dt.date(1, 1, 1) + dt.timedelta(days=int(d)) for d in rng.integers(0, 3_652_000, 6000)]
    far = [dt.datetime(1, 1, 1) + dt.timedelta(seconds=int(s)) for s in rng.integers(0, 315_000_000_000, 6000)]
    nanos = [pd.Timestamp("2020-01-01") + pd.Timedelta(int(k), "ns") for k in rng.integers(0, 10 ** 6, 200)]
    for values in (days, far + nanos, days[:100]):
        assert_same_answer(obj(values + [None, np.nan]), GLOBAL)


def test_date_columns_as_pandas_reads_them_are_counted_without_sorting_cells(monkeypatch):
    """No cell is sorted for date columns as pandas hands them out, with or without a time zone."""
    columns = [_dates_as_pandas_reads_them(tz, 500, 3) for tz in (None, "UTC", "Europe/Paris", "-03:00")]
    columns.append(pd.Series(pd.date_range("2020-01-01", periods=500)).dt.date.to_numpy(dtype=object))
    columns.append(obj([dt.datetime(2020, 1, 1 + k % 28, tzinfo=PARIS) for k in range(500)] + [None]))
    expected = [(ck.numpy_whatis(c, GLOBAL), ck.numpy_whatis(c, None, return_stats_flag=True)) for c in columns[:5]]
    expected_tag_only = ck.numpy_whatis(columns[5], GLOBAL)

    def refuse(*args, **kwargs):
        raise AssertionError("a sort of the cells")

    monkeypatch.setattr(ck, "get_unique_values", refuse)
    for column, (plain, (missing, tag, stats)) in zip(columns, expected):
        assert ck.numpy_whatis(column, GLOBAL) == plain
        again = ck.numpy_whatis(column, None, return_stats_flag=True)
        assert (again[0], again[1]) == (missing, tag) == ([], "Unknown")
        assert again[2]["unique_values"].tolist() == stats["unique_values"].tolist()
        assert again[2]["unique_values_counts"].tolist() == stats["unique_values_counts"].tolist()
    # aware datetimes of a zone whose offsets change: told apart without their instants
    assert ck.numpy_whatis(columns[5], GLOBAL) == expected_tag_only
    assert expected_tag_only[1] == "Unknown"


@pytest.mark.parametrize("answer", [lambda c: sorted_whatis(c, GLOBAL), lambda c: ck.numpy_whatis(c, GLOBAL, return_stats_flag=True)])
def test_a_date_column_written_out(answer):
    """The reference and the column's own way, on a column whose answer is written out here."""
    column = obj([NAIVE[3], pd.NaT, NAIVE[0], "?", NAIVE[3]])
    result = answer(column)
    if isinstance(result, dict):
        missing, tag, values, counts, cnt = (result["missing"], result["tag"], result["unique_values"],
                                             result["counts"], result["cnt"])
    else:
        missing, tag, stats = result
        values, counts, cnt = stats["unique_values"], stats["unique_values_counts"], stats["dtypes_cnt"]
    assert missing == ["?", GLOBAL[3]] and tag == "Unknown"
    assert values.tolist() == [NAIVE[0], NAIVE[3]] and counts.tolist() == [1, 2]
    assert (cnt["Unknown"], cnt["missing"]) == (2, 2)


def _far(text, unit, tz=None):
    stamp = pd.Timestamp(np.datetime64(text, unit))
    return stamp if tz is None else stamp.tz_localize(tz)


@pytest.mark.parametrize("unit", ["s", "ms", "us"])
@pytest.mark.parametrize("tz", [None, "UTC", dt.timezone(dt.timedelta(hours=5, minutes=30))])
def test_timestamps_past_the_years_of_datetime_are_told_by_their_instant(unit, tz):
    """Years before 1 and after 9999 fit units s, ms and us; their datetime fields are a stand-in."""
    near = [_far(t, unit, tz) for t in ("1972-01-01T00:00:00", "1970-06-15T00:00:01", "2000-02-29T12:00:00",
                                        "9999-12-31T23:59:59")]
    far = [_far(t, unit, tz) for t in ("10000-01-01T00:00:00", "10000-01-01T00:00:01", "-0005-03-01T00:00:00",
                                       "0000-12-31T00:00:00", "250000-07-01T00:00:00")]
    column = obj((near + far) * 2 + far[:2] + [pd.NaT])
    assert_same_answer(column, GLOBAL)
    assert_same_answer(column, None)
    *_, stats = ck.numpy_whatis(obj(near[:1] + far[:1]), None, return_stats_flag=True)
    assert stats["unique_values"].tolist() == near[:1] + far[:1]
    assert stats["unique_values_column_flag"] is True


@pytest.mark.parametrize("offset", [dt.timedelta(seconds=1.5), dt.timedelta(hours=-3, microseconds=250)])
def test_fixed_offsets_with_a_fraction_of_a_second_are_answered_by_the_sort(offset):
    zone = dt.timezone(offset)
    stamps = [pd.Timestamp("2020-01-01 00:00:00", tz=zone), pd.Timestamp("2020-01-01 00:00:01", tz=zone),
              pd.Timestamp("2019-12-31 23:59:59", tz="UTC"), pd.Timestamp("2020-01-01 00:00:00.5", tz="UTC")]
    datetimes = [dt.datetime(2020, 1, 1, tzinfo=zone), dt.datetime(2020, 1, 1, 0, 0, 1, tzinfo=zone),
                 dt.datetime(2019, 12, 31, 23, 59, 59, tzinfo=UTC), dt.datetime(2020, 1, 1, 0, 0, 0, 500000, tzinfo=UTC)]
    for values in (stamps, datetimes, stamps[:2], datetimes[:2]):
        for reference in (None, GLOBAL):
            assert_same_answer(obj(values * 2 + [None]), reference)
            assert_same_answer(obj(values[::-1]), reference)


class _RaisingZone(zoneinfo.ZoneInfo):
    def utcoffset(self, when):
        raise ValueError("no offset here")


class _NoOffsetZone(zoneinfo.ZoneInfo):
    def utcoffset(self, when):
        return None


@pytest.mark.parametrize("zone_type", [_RaisingZone, _NoOffsetZone])
@pytest.mark.parametrize("reference", [None, GLOBAL, ["?"]])
def test_zones_whose_offsets_are_not_known_are_answered_by_the_sort(zone_type, reference):
    zones = [zone_type("Europe/Paris"), zone_type("America/New_York")]
    values = [dt.datetime(2020, 1, 1, 10, tzinfo=zones[0]), dt.datetime(2020, 1, 1, 4, tzinfo=zones[1]),
              dt.datetime(2020, 7, 1, tzinfo=zones[0])]
    assert_same_answer(obj(values * 2 + [None]), reference)
    assert_same_answer(obj(values[:1] * 3), reference)


@pytest.mark.parametrize("zone", ["Europe/Paris", "Asia/Tokyo", "UTC"])
def test_timestamps_next_to_the_smallest_one_are_keyed_without_overflow(zone):
    lowest = pd.Timestamp.min._value
    values = [pd.Timestamp(lowest + k, tz="UTC").tz_convert(zone) for k in (0, 1, 193, 806, 807, 999, 1000, 10 ** 9)]
    column = obj(values * 2 + [pd.NaT])
    assert_same_answer(column, GLOBAL)
    assert_same_answer(column, None)
