"""Values whose Python code rewrites the column, the marker list or the key list being read.

A kernel that reads a borrowed cell, marker or key after calling code that can run Python (a hash,
a comparison, ``str()``, ``float()``, a look-up on a value's type) must hold it, or learn what it
needs before the pass: the code may free it. Each value below, whenever its own code runs, replaces
every other object of the containers it was put in by an equal one made anew, so that the objects
those held (held by them alone) are freed. Each public call must answer exactly as it does when the
same code runs without rewriting anything (the sanitizer build tells a read of freed memory that
happens to give the same answer).

The zones of the date count: whether a zone's offsets are known is read from its classes' C slots,
running none of their code. A zone class whose attribute look-up would run some (a key of its
dictionary that is a str subclass, a ``__getattribute__`` of its own) leaves the column to the
sort, whose answer, or error, is the call's; a metaclass's code, which has no say in that look-up,
never runs. The crash that such a zone caused runs in a process of its own.
"""
import datetime as dt
import json
import os
import pickle
import subprocess
import sys
import zoneinfo

import numpy as np
import pandas as pd
import pytest

from quorvel_libs import _native
from quorvel_libs.sklearn.rankcoder import Rankcoder
from quorvel_libs.transformers import exportable as ex
from quorvel_libs.transformers import wordfeatures as W
from quorvel_libs.utils import colprobes, columnkit as C
from quorvel_libs.utils.columnkit import FCplus
from quorvel_libs.vintrel.transforms import elementops as E
from quorvel_libs.vintrel.transforms.auxcraft import StringLabeler
from plainvalues import plain
from whatis_reference import assert_same_answer, sorted_whatis, typed

GLOBAL = C.global_missing_values_reference_list

# ------------------------------------------------------------------ values whose code rewrites

_containers = []  # what the crafted values of the call under way were put in
_rewrites = {"on": False, "done": 0}


class Crafted:
    """A value whose Python code, when rewriting is on, rewrites the containers of the call."""

    def _run(self):
        if _rewrites["on"]:
            _rewrites["done"] += 1
            for container in list(_containers):
                _renew(container)


def _renew(container):
    """Replaces each value of `container` (an object array or a list) that is not crafted by an equal
    one made anew."""
    def fresh(v):
        return v if isinstance(v, Crafted) else pickle.loads(pickle.dumps(v))

    if isinstance(container, list):
        container[:] = [fresh(v) for v in container]
        return
    flat = container.reshape(-1)
    if not flat.flags.writeable:
        flat.flags.writeable = True  # a series' values, read-only as handed out, written in place
    for i in range(flat.shape[0]):
        flat[i] = fresh(flat[i])


class Text(Crafted, str):
    """A text whose hash, comparisons, text form, conversions and methods run Python code."""

    def __hash__(self):
        self._run()
        return str.__hash__(self)

    def __eq__(self, other):
        self._run()
        return str.__eq__(self, other)

    def __ne__(self, other):
        self._run()
        return str.__ne__(self, other)

    def __lt__(self, other):
        self._run()
        return str.__lt__(self, other)

    def __gt__(self, other):
        self._run()
        return str.__gt__(self, other)

    def __str__(self):
        self._run()
        return str.__str__(self)

    def __int__(self):
        self._run()
        return int(str.__str__(self))

    def __float__(self):
        self._run()
        return float(str.__str__(self))

    def isalnum(self):
        self._run()
        return str.isalnum(self)

    def split(self, *args):
        self._run()
        return str.split(self, *args)


class Thing(Crafted):
    """A value of no known kind, standing for `value`: its hash, comparisons, text form, float and
    products run Python code."""

    def __init__(self, value):
        self.value = value

    def __repr__(self):
        return f"Thing({self.value!r})"

    @staticmethod
    def _plain(other):
        return other.value if isinstance(other, Thing) else other

    def __str__(self):
        self._run()
        return str(self.value)

    def __hash__(self):
        self._run()
        return hash(self.value)

    def __eq__(self, other):
        self._run()
        return self.value == self._plain(other)

    def __ne__(self, other):
        self._run()
        return self.value != self._plain(other)

    def __lt__(self, other):
        self._run()
        return self.value < self._plain(other)

    def __gt__(self, other):
        self._run()
        return self.value > self._plain(other)

    def __float__(self):
        self._run()
        return float(self.value)

    def __mul__(self, other):
        self._run()
        return self.value * other

    __rmul__ = __mul__

    def split(self, *args):
        self._run()
        return str(self.value).split(*args)


def col(values):
    """A 1-D object column of `values`, each plain value made anew so that the column alone holds it."""
    values = list(values)
    column = np.empty(len(values), dtype=object)
    for i, v in enumerate(values):
        column[i] = v if isinstance(v, Crafted) else pickle.loads(pickle.dumps(v))
    _containers.append(column)
    return column


def two_d(values):
    return col(values).reshape(-1, 1)


def listed(values):
    """A list (of markers, of known values) that the crafted values rewrite too."""
    out = list(values)
    _containers.append(out)
    return out


def series(values):
    s = pd.Series(col(values), dtype=object)
    _containers.append(s.to_numpy())  # the values the call reads
    return s


WORDS = ["a b", "é ü", "€ 1", "x\t𝟘", "?", "", "2.5", "7", "a b"]
MANY = 2000  # enough rows for the kernels that read texts with the GIL released


def amid(values, crafted):
    """`values` repeated MANY times with `crafted` halfway: rows on both sides of the code it runs."""
    return values * (MANY // 2) + [crafted] + values * (MANY // 2)


def rankcoder(values):
    enc = Rankcoder().fit(two_d(values))
    return enc.categories_, enc.transform(two_d(values[::-1]))


def string_labeler(values):
    fitted = StringLabeler().fit(two_d(values), None, ["t"], ["object"])
    return fitted.label_maps_, fitted.transform(two_d(values[::-1]))


def sentence_features(values):
    train = np.array([["a b a"], ["é ü a"], ["b €"], ["a 𝟘 b"]] * 5, dtype=object)
    gen = W.Word2VecTransformer(output_dim=2, min_count=1, text_columns=[0]).fit(train)
    return gen.generate_feature(0, col(values))


def unknown_values(values):
    step = ex.NumpyReplaceUnknownValues([listed(["a b", "7", Text("x y")])])
    return step.transform(two_d(values))


# nulls of every kind, numpy's numbers and texts, which the core keys itself
NUMBERS = [1, 2.5, np.int64(3), np.float32(0.5), None, pd.NA, pd.NaT, np.float64("nan"), np.datetime64("NaT"), "7",
           2 ** 120, np.float64(2.0 ** 120), True, "a b"]


def unknown_number_values(values):
    step = ex.NumpyReplaceUnknownValues([listed([1, np.int64(2), 2.5, "7", "2.5", 2 ** 120 + 2 ** 61 - 1])])
    return step.transform(two_d(values))


# Each case: a public call whose kernel reads the column (or list) that a crafted value rewrites.
CASES = {
    "whatis-markers": lambda: C.numpy_whatis(col(["2.5", "7", Text("7"), "x", Text("?")]), listed(["?", Text("x")])),
    "whatis-stats": lambda: C.numpy_whatis(col(["2.5", Text("7"), "x", "2.5", Text("1.5")]), return_stats_flag=True),
    "whatis-things": lambda: C.numpy_whatis(col([1, Thing(2), 2.5, Thing(3.5)]), listed([2.5, Thing(7)]),
                                           return_stats_flag=True),
    "isin": lambda: C.numpy_isin(col(WORDS + [Text("a b"), Thing("€ 1")]), listed(["a b", Text("é ü"), 7])),
    "isin-texts": lambda: C.numpy_isin(col(WORDS * 3 + [Thing("x")]), listed(["a b", "2.5"])),
    "missing-indicator": lambda: C.numpy_compute_missing_indicator(col(WORDS + [Text("?"), Thing(2.5)]),
                                                                   listed(["?", Text("a b"), Thing("")])),
    "missing-indicator-texts": lambda: C.numpy_compute_missing_indicator(col(WORDS + [Thing("?")]), listed(["?", ""])),
    "indicator-mask": lambda: C.indicator_mask({"a b", Text("€ 1")}, col(WORDS + [Text("x"), Thing("a b")])),
    "floatstr": lambda: C.numpy_floatstr2float(col(["2.5", " 7 ", Text("1.5"), Thing(3.25), "x"]),
                                               listed(["?", Text("7")])),
    "floatstr-text-markers": lambda: C.numpy_floatstr2float(col(amid(["2.5", "x", 1.5, "?"], Thing("4.5"))), ["?"]),
    "compress-string": lambda: C.compress_str_column(col(WORDS + [Text("x y"), Thing("a b")]),
                                                     listed(["?", Text("€ 1")]), "string"),
    "compress-string-text-markers": lambda: C.compress_str_column(col(WORDS + [Thing("p q")]), ["?"], "string"),
    "compress-md5": lambda: C.compress_str_column(col(WORDS + [Text("x y"), Thing(2.5)]),
                                                  listed(["?", Text("€ 1")]), "md5"),
    "compress-md5-many": lambda: C.compress_str_column(col(amid(WORDS, Thing("p q"))), ["?"], "md5"),
    "isintstr": lambda: C.numpy_isintstr(col(["x", Text("y"), Thing("z"), "é"]), listed(["?", Text("x")])),
    "isintstr-int": lambda: C.numpy_isintstr(col(["x", Text("12"), "é"]), listed(["?"])),
    "categories": lambda: C.numpy_get_categories(two_d(WORDS + [Text("x y"), Thing("p q")]), [0],
                                                 listed(["?", Text("€ 1")])),
    "float2str": lambda: C.numpy_column_float2str(col([1.0, 2.5, Thing(4.0), Text("3"), None, 7])),
    "unique-values": lambda: C.get_unique_values(col(WORDS + [Text("a b"), Text("zz")]), listed(["?", Text("")]),
                                                 return_counts=True),
    "rankcoder": lambda: rankcoder(WORDS + [Text("a b"), Text("zz")]),
    "string-labeler": lambda: string_labeler(WORDS + [Text("a b"), Thing("zz")]),
    "hash-pair": lambda: E.hash_pair(series(WORDS + [Thing("x"), "y"]), series([Thing(1.5), "u"] + WORDS)),
    "clean-texts": lambda: W.TextTransformer({}).replace_special_chars(two_d(WORDS + [Thing("é x"), Text("nan")])),
    "split-tokens": lambda: W._split_cells(col(WORDS + [Text("a b c"), Thing("d e")])),
    "sentence-features": lambda: sentence_features(WORDS + [Text("a b"), Thing("€ a")]),
    "unknown-values": lambda: unknown_values(WORDS + [Thing("x y"), Text("a b")]),
    "unknown-values-numbers": lambda: unknown_number_values(NUMBERS + [Thing(2.5), Text("7")] + NUMBERS),
    "isin-numbers": lambda: C.numpy_isin(col(NUMBERS + [Thing(2.5), Text("7")] + NUMBERS),
                                         listed([1, np.float64(2.5), 2 ** 120 + 2 ** 61 - 1, "7", np.float32(0.5)])),
    "isin-numbers-nulls": lambda: C.numpy_isin(col(NUMBERS + [Thing(2.5)] + NUMBERS),
                                               listed([1, np.float64(2.5), "7", np.nan])),
    "fcplus-categorical": lambda: FCplus.is_column_categorical(col(["1.5", Text("2.5"), "a", Thing("b")]),
                                                               listed(["a", Text("b")])),
    "fcplus-band": lambda: FCplus.check_statistics(pd.Series(col([50, Thing(60.0), 55.5, Thing(40)])),
                                                   55, 20, 10, 95, 2, [1, 2]),
    "distinct-count": lambda: (colprobes.is_lt80pc_unique_int(col(WORDS + [Text("a b")])),
                               colprobes.is_constant(col([Text("x"), "x", Thing("x")]))),
}


def outcome(case, rewriting):
    """What the call answers (or raises), with rewriting on or off, and how often the values' code
    rewrote the containers."""
    _containers.clear()
    _rewrites.update(on=rewriting, done=0)
    try:
        result = ("answer", plain(case()))
    except Exception as error:  # an error is part of the answer: the same one must come
        result = ("raised", type(error).__name__, str(error))
    finally:
        _rewrites["on"] = False
        _containers.clear()
    return result, _rewrites["done"]


@pytest.mark.parametrize("case", list(CASES.values()), ids=list(CASES))
def test_call_answers_alike_whatever_the_values_code_does_to_the_column(case, capsys):
    expected, _ = outcome(case, rewriting=False)
    expected_out = capsys.readouterr().out
    got, rewrites = outcome(case, rewriting=True)
    assert rewrites > 0  # the values' code did run, and rewrote what was read
    assert got == expected
    assert capsys.readouterr().out == expected_out


class Flag(Crafted):
    """A flag whose truth (false) runs Python code."""

    def __bool__(self):
        self._run()
        return False


def test_join_of_blocks_reads_each_block_after_its_flag():
    # The truth of a block's write-back flag rewrites the list of blocks: the block joined is the
    # one the list holds then, never one it let go (only the core's join of new columns reads such
    # flags; it is handed plain bools there).
    _containers.clear()
    blocks = listed([np.array([[1.0, np.nan], [np.inf, 4.0]]), np.array([[5.0], [-np.inf]])])
    _rewrites.update(on=True, done=0)
    try:
        joined = _native.join_clean(None, blocks, [Flag(), Flag()])
    finally:
        _rewrites["on"] = False
        _containers.clear()
    assert _rewrites["done"] == 2
    np.testing.assert_array_equal(joined, [[1.0, 0.0, 5.0], [0.0, 4.0, 0.0]])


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
