"""Values whose Python code rewrites the column being read: the zones of the date count.

Whether a zone's offsets are known is read from its classes' C slots, running none of their code. A
zone class whose attribute look-up would run some (a key of its dictionary that is a str subclass,
a ``__getattribute__`` of its own) leaves the column to the sort, whose answer, or error, is the
call's; a metaclass's code, which has no say in that look-up, never runs. The crash that such a
zone caused runs in a process of its own.
"""
import datetime as dt
import json
import os
import subprocess
import sys
import zoneinfo

import numpy as np
import pandas as pd
import pytest

from quorvel_libs import _native
from quorvel_libs.utils import columnkit as C
from whatis_reference import assert_same_answer, sorted_whatis, typed

GLOBAL = C.global_missing_values_reference_list

# ------------------------------------------------------------------ zones of the date count

_zone_code = {"armed": False, "empties": None}


def _zone_code_runs(what):
    """The crafted zone classes' code: raises, or empties the column given, once armed."""
    if not _zone_code["armed"]:
        return
    if _zone_code["empties"] is not None:
        _zone_code["empties"][:] = None
        return
    raise RuntimeError(f"the zone's {what} ran")


class _ZoneKey(str):
    """A key of a zone class's dictionary that hashes as "utcoffset" but is another name: a look-up
    of "utcoffset" in that dictionary compares it, running its code."""

    def __hash__(self):
        return hash("utcoffset")

    def __eq__(self, other):
        _zone_code_runs("key comparison")
        return False


class _DictMeta(type):
    """A metaclass whose classes' `__dict__` runs code."""

    @property
    def __dict__(cls):
        _zone_code_runs("class dictionary")
        return type.__dict__["__dict__"].__get__(cls)


class _OwnLookupZone(zoneinfo.ZoneInfo):
    def __getattribute__(self, name):
        if name == "utcoffset":
            _zone_code_runs("attribute look-up")
        return zoneinfo.ZoneInfo.__getattribute__(self, name)


ZONE_CLASSES = {
    "key": type("KeyedZone", (zoneinfo.ZoneInfo,), {_ZoneKey("not_utcoffset"): None}),
    "metaclass": _DictMeta("MetaZone", (zoneinfo.ZoneInfo,), {}),
    "getattribute": _OwnLookupZone,
}


def zoned_column(kind, zone_class):
    """Aware Timestamps (or datetimes) of a crafted zone, each held by the column alone, with a null."""
    paris, new_york = zone_class("Europe/Paris"), zone_class("America/New_York")
    start = 1_600_000_000_000_000_000
    column = np.empty(9, dtype=object)
    for i in range(8):
        zone = paris if i % 3 else new_york
        stamp = pd.Timestamp(start + (i % 6) * 3_600_000_000_123, tz=zone)
        column[i] = stamp if kind == "timestamps" else stamp.to_pydatetime(warn=False)
    return column


@pytest.fixture
def zone_code():
    try:
        yield _zone_code
    finally:
        _zone_code.update(armed=False, empties=None)


@pytest.mark.parametrize("reference", [None, GLOBAL, ["?"]], ids=["none", "global", "text"])
@pytest.mark.parametrize("kind", ["timestamps", "datetimes"])
@pytest.mark.parametrize("zone", list(ZONE_CLASSES))
def test_zone_whose_lookup_raises_is_answered_by_the_sort(zone, kind, reference, zone_code):
    # The sort of Timestamps never looks their zones up (it answers); that of aware datetimes calls
    # utcoffset (its error is raised as the sort raises it). Never an error of the core's own.
    column = zoned_column(kind, ZONE_CLASSES[zone])
    zone_code["armed"] = True
    assert_same_answer(column, reference)


def test_ordinary_zones_are_counted_by_the_core_and_crafted_ones_by_the_sort():
    from dateutil import tz as dateutil_tz

    class PlainSubclass(zoneinfo.ZoneInfo):
        pass

    ordinary = [zoneinfo.ZoneInfo("Europe/Paris"), PlainSubclass("Asia/Tokyo"), dt.timezone.utc,
                dt.timezone(dt.timedelta(hours=2)), dateutil_tz.gettz("Europe/Paris"), dateutil_tz.tzutc(),
                dateutil_tz.tzoffset("x", 3600), dateutil_tz.tzlocal()]
    kinds = C._value_kinds()

    def counted(column):
        return _native.whatis_count(column, kinds, skip=None, skip_nulls=True, detail="sorted") is not None

    for zone in ordinary:
        column = np.array([pd.Timestamp(10**18 + k * 10**12, tz=zone) for k in range(4)] + [None], dtype=object)
        assert counted(column), zone
    # A metaclass has no say in how an instance finds its class's attributes: its zones are counted.
    assert counted(zoned_column("timestamps", ZONE_CLASSES["metaclass"]))
    for name in ("key", "getattribute"):
        assert not counted(zoned_column("timestamps", ZONE_CLASSES[name])), name


# The crash: the code of a zone class's dictionary empties the column while the date count reads
# it. Each case prints the sort's answer for one column and the call's for another, alike.
_CRASH_SCRIPT = """
import sys
sys.path[:0] = {paths!r}
import test_reentrant_values as T
print(T.json_zone_outcomes({zone!r}))
"""


def _sorted_outcome(column, reference):
    r = sorted_whatis(column, reference)
    if isinstance(r, Exception):
        return ["raised", type(r).__name__, str(r)]
    return [repr(typed(r["missing"])), r["tag"], repr(typed(r["unique_values"])), r["counts"].tolist(), r["cnt"],
            r["rows"], r["mask"].tolist()]


def _whatis_outcome(column, reference, stats):
    try:
        answer = C.numpy_whatis(column, reference, return_stats_flag=stats)
    except Exception as error:
        return ["raised", type(error).__name__, str(error)]
    if not stats:
        return [repr(typed(answer[0])), answer[1]]
    missing, tag, s = answer
    return [repr(typed(missing)), tag, repr(typed(s["unique_values"])), s["unique_values_counts"].tolist(),
            s["dtypes_cnt"], s["dtypes_weighted_cnt_dict"], s["missing_mask"].tolist()]


def json_zone_outcomes(zone):
    """For each column kind, marker list and statistics flag: the sorted way's answer on one column
    and numpy_whatis's on another of the same values, the crafted zone's code emptying the column it
    runs on (as JSON)."""
    out = {}
    for kind in ("timestamps", "datetimes"):
        for reference in (None, ["?"]):
            for stats in (True, False):
                outcomes = []
                for way in (_sorted_outcome, lambda c, r: _whatis_outcome(c, r, stats)):
                    column = zoned_column(kind, ZONE_CLASSES[zone])
                    _zone_code.update(armed=True, empties=column)
                    try:
                        outcomes.append(way(column, reference))
                    finally:
                        _zone_code.update(armed=False, empties=None)
                expected, got = outcomes
                if not stats and expected[0] != "raised":
                    expected = expected[:2]
                out[f"{kind} {reference} stats={stats}"] = [expected, got]
    return json.dumps(out)


@pytest.mark.parametrize("zone", ["key", "metaclass"])
def test_zone_code_that_empties_the_column_does_not_crash_the_count(zone):
    here = os.path.dirname(os.path.abspath(__file__))
    paths = [here, os.path.join(os.path.dirname(here), "support")] + sys.path
    script = _CRASH_SCRIPT.format(paths=paths, zone=zone)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    outcomes = json.loads(done.stdout.strip().splitlines()[-1])
    assert len(outcomes) == 8
    for case, (expected, got) in outcomes.items():
        assert got == expected, case
