"""Member masks while a cell's Python code changes a member's class or rewrites the column.

The masks key ints of an int subclass whose class uses int's own `==` and hash like any int. A cell
that only the interpreter can judge runs Python code (its `__hash__`), which may give such a class
a `__eq__` or `__hash__` of its own, move the member to another class, or rewrite the caller's
column, freeing the cells it held. From then on each mask must answer as the interpreter's own
rule does when it reads the column lazily, one cell after another as they are then
(``[x in s for x in column]``), and never read a cell it did not hold across that code: run
these under the sanitizer build as well. A long text is answered by its object: its answer must
outlive that code, and never pass to a text the code makes where one it let go was.

Every case builds its classes, members and column anew, so that the Python rule and the mask each
meet the code for the first time.
"""
import _decimal
import decimal
import gc
import json
import os
import subprocess
import sys
import weakref
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest

from quorvel_libs.utils import columnkit as ck
from objcolumns import obj

BIG = 2**70  # an int past 64 bits: keyed by its bytes and, where two agree, compared
LONG = 600   # characters of a long member text (remembered by its object; past 512 bytes, the system allocator)


def _fresh(value):
    """`value` as a new object, held by nobody else (ints and texts alike)."""
    if isinstance(value, str):
        return "".join(list(value))
    return int(str(value))


def _rewrite(column):
    """Puts in each cell a new object that equals no member (the same again when it is rewritten
    twice): for a text, a text of its length, made as the first object after the old one is let go,
    so that it takes the address of a text the column held alone (a table keyed by address that let
    the old one go meets the new one there); for an int, a plain int of another value."""
    for i in range(column.shape[0]):
        if type(column[i]) is str:
            size = len(column[i])
            column[i] = None
            column[i] = "#" * size
        elif isinstance(column[i], int) and not isinstance(column[i], bool):
            column[i] = -abs(int(column[i]))


class Scenario:
    """Classes, members and a column made anew, and the code a cell runs on them."""

    def __init__(self, change):
        self.column = None

        def rewrite():
            _rewrite(self.column)

        def eq(member, other):
            rewrite()
            return int.__eq__(member, other)

        def hash_(member):
            rewrite()
            return int.__hash__(member)

        # (no __dict__: an int's class can then be changed to another such class)
        self.Member = type("Member", (int,), {"__slots__": ()})
        rewriting = type("Rewriting", (int,), {"__slots__": (), "__eq__": eq, "__hash__": int.__hash__})
        self.member = self.Member(BIG)
        changes = {
            "member's class gains __eq__": lambda: setattr(self.Member, "__eq__", eq),
            "member's class gains __hash__": lambda: setattr(self.Member, "__hash__", hash_),
            "member is given another class": lambda: setattr(self.member, "__class__", rewriting),
            "the column is rewritten": rewrite,
        }
        change = changes[change]

        class Trigger:
            def __hash__(self):
                change()
                return 12345

            def __eq__(self, other):
                return self is other

        self.trigger = Trigger()
        self.members = [self.member, "x", 2.5, "p" * LONG]

    def make_column(self):
        """Member values as new objects on both sides of the trigger, the long text as one object on
        many rows (as pandas reads a column), past several runs of cells read ahead: right after the
        trigger, an int equal to the member and more than a run of member values behind it."""
        long_text = _fresh("p" * LONG)
        before = [_fresh("x"), long_text, _fresh(BIG), long_text, 7, _fresh("y")] * 3
        after = [_fresh(BIG)] + [_fresh("x"), _fresh(BIG), long_text] * 6 + [
            self.Member(BIG), long_text, _fresh("x"), _fresh("q" * LONG), long_text, _fresh(BIG), 2.5, None, np.nan,
            _fresh("x"), long_text] * 3
        values = before + [self.trigger] + after
        self.column = np.empty(len(values), dtype=object)
        for i, v in enumerate(values):
            self.column[i] = v
        return self.column


def _python_isin(column, markers):
    """numpy_isin by the interpreter, each cell read as it is then."""
    nulls = [bool(pd.isna(m)) for m in markers]
    members = set(m for m, null in zip(markers, nulls) if not null)
    return [(any(nulls) and bool(pd.isna(x))) or x in members for x in column]


def _python_marker_masks(column, markers):
    """numpy_compute_missing_indicator by the interpreter in its one pass over the rows, each cell
    read as it is then: (found markers' positions, their masks, the combined mask)."""
    sets = [None if pd.isna(m) else {m} for m in markers]
    rows = [[bool(pd.isna(x)) if s is None else x in s for s in sets] for x in column]
    found = [k for k in range(len(markers)) if any(row[k] for row in rows)]
    return found, [[row[k] for row in rows] for k in found], [any(row[k] for k in found) for row in rows]


def _mask_isin(column, markers):
    return ck.numpy_isin(column, markers).tolist()


def _mask_indicator(column, markers):
    return ck.indicator_mask(set(markers), column).tolist()


def _python_indicator(column, markers):
    members = set(markers)
    return [x in members for x in column]


def _mask_markers(column, markers):
    cum, masks, found = ck.numpy_compute_missing_indicator(column, markers)
    found_at = [next(k for k, m in enumerate(markers) if m is f) for f in found]
    return found_at, [m.tolist() for m in masks], cum.tolist()


CALLS = {
    "numpy_isin": (_mask_isin, _python_isin, False),
    "numpy_isin with a null marker": (_mask_isin, _python_isin, True),
    "indicator_mask": (_mask_indicator, _python_indicator, False),
    "numpy_compute_missing_indicator": (_mask_markers, _python_marker_masks, True),
}
# (members, what a cell's code does): the masks of numbers and texts alike key them in the core's
# table; those of texts alone compare texts by content
CASES = [("numbers and texts", "member's class gains __eq__"), ("numbers and texts", "member's class gains __hash__"),
         ("numbers and texts", "member is given another class"), ("numbers and texts", "the column is rewritten"),
         ("texts", "the column is rewritten")]


@pytest.mark.parametrize("spread", [True, False], ids=["keys spread", "every key in one slot"])
@pytest.mark.parametrize("members, change", CASES, ids=[f"{m}: {c}" for m, c in CASES])
@pytest.mark.parametrize("call", list(CALLS))
def test_masks_answer_from_the_cells_as_they_are_after_python_code(request, call, members, change, spread):
    if not spread:
        request.getfixturevalue("one_slot")  # the members' table gives way to its ordered tree
    mask, python, with_null = CALLS[call]

    def run(answer):
        scenario = Scenario(change)
        column = scenario.make_column()
        markers = scenario.members if members == "numbers and texts" else ["x", "p" * LONG]
        return answer(column, markers + [np.nan] * with_null), _shown(column)

    expected, expected_column = run(python)
    got, column = run(mask)
    assert got == expected
    # the code ran in both, and rewrote the column alike
    assert column == expected_column
    assert ("str", "#") in column


def _shown(column):
    return [(type(v).__name__, v if type(v) in (str, int, float) else None) for v in column]


# ---------------------------------------------------------------------------------------------
# Long texts beside cells that only the interpreter judges
# ---------------------------------------------------------------------------------------------
# A long text (from 64 characters) is answered by its object, once: its answer must outlive the
# Python code that the interpreter's cells run between its rows, and never pass to another text
# that such code makes at the address of one it let go.

class EqByCode:
    """A value whose hash and equality are Python code: equal to what it stands for."""

    def __init__(self, value):
        self.value = value

    def __hash__(self):
        return hash(self.value)

    def __eq__(self, other):
        return other == self.value


def _text(size, last):
    """A new text of `size` characters, `last` its last (a latin character among them)."""
    return _fresh("\u00e9" + "t" * (size - 2) + last)


def _members(member, members, with_null):
    """The long member text as an object of its own, a short one, numbers for the keyed masks."""
    return [_fresh(member), "x"] + ([2, 1.5] if members == "numbers and texts" else []) + [np.nan] * with_null


# What stands between the long texts' rows. A value whose hash runs no Python code (bytes, a complex
# number, a Decimal) is answered by its hash where no member shares it, with no point where Python
# code may run: where a member does share it, or the null test is asked, the interpreter judges it.
BETWEEN = {
    "a Decimal": [Decimal("1.5")],
    "Decimals and complex numbers equal to a number member": [Decimal(2), Decimal("1.50"), complex(2, 0)],
    "bytes, and a Decimal of a member text's hash": [b"x", "bytes", Decimal(hash("x"))],
    "Decimals, pandas' nulls and numpy's NaT": [Decimal(2), pd.NA, Decimal("NaN"), pd.NaT, np.datetime64("NaT"),
                                                np.datetime64("2020-01-02")],
    "values equal by Python code": [EqByCode(2), EqByCode("x")],
}
# (between, members, call): each way of answering such a row, beside long texts whose answers by
# their object must outlive it
BESIDE = [("a Decimal", "texts", "numpy_isin"), ("a Decimal", "numbers and texts", "numpy_isin"),
          ("Decimals and complex numbers equal to a number member", "numbers and texts", "numpy_isin"),
          ("Decimals and complex numbers equal to a number member", "numbers and texts", "indicator_mask"),
          ("bytes, and a Decimal of a member text's hash", "texts", "numpy_isin"),
          ("bytes, and a Decimal of a member text's hash", "numbers and texts", "indicator_mask"),
          ("Decimals, pandas' nulls and numpy's NaT", "numbers and texts", "numpy_isin with a null marker"),
          ("Decimals, pandas' nulls and numpy's NaT", "texts", "numpy_compute_missing_indicator"),
          ("values equal by Python code", "numbers and texts", "numpy_isin"),
          ("values equal by Python code", "texts", "numpy_isin with a null marker")]


@pytest.mark.parametrize("size", [64, 16_400], ids=lambda n: f"{n} characters")
@pytest.mark.parametrize("between, members, call", BESIDE, ids=[" / ".join(case) for case in BESIDE])
def test_long_texts_keep_their_answers_beside_interpreter_cells(call, members, between, size):
    mask, python, with_null = CALLS[call]
    # A member text and one that differs in its last character alone (its size tells it from no
    # member), in turn, each its own object, with a value of `between` after each.
    texts = (_text(size, "a"), _text(size, "b"))
    others = BETWEEN[between]
    column = obj(v for k in range(400) for v in (_fresh(texts[k % 2]), others[k % len(others)]))
    markers = _members(texts[0], members, with_null)
    assert mask(column, markers) == python(column, markers)


def test_a_value_hashed_without_python_code_is_judged_by_the_set_a_cell_changed():
    """A Decimal that a cell's code added to the caller's set is a member from then on."""
    members = {"x", 2}

    class Adds:
        def __hash__(self):
            members.add(Decimal("1.5"))
            return 12345

    column = obj([Decimal("1.5"), Adds(), Decimal("1.5"), _fresh("p" * LONG)])
    assert ck.indicator_mask(members, column).tolist() == [False, False, True, False]


@pytest.mark.parametrize("members", [["x"], ["x", 2]], ids=["texts", "numbers and texts"])
def test_a_value_whose_hash_fails_raises_the_interpreters_error(members):
    column = obj([_fresh("p" * LONG), Decimal("sNaN")])
    with pytest.raises(TypeError, match="signaling NaN"):
        column[1] in set(members)
    with pytest.raises(TypeError, match="signaling NaN"):
        ck.numpy_isin(column, members)


class LetsLongTextsGo:
    """A cell whose hash lets the long texts of its column go (each held by the column alone) and
    puts in the rows after it new objects of the text `other`, of their size: each made right after
    a text before the cell is let go, the latest first, so that it can take its address. The cell is
    the column's one value that is neither an int nor a text (it may stand in a tuple there)."""

    def __init__(self, column, objects, other):
        self.column, self.objects, self.other, self.done = column, objects, other, False

    def __hash__(self):
        if not self.done:
            self.done = True
            at = next(i for i, v in enumerate(self.column) if type(v) not in (int, str))
            rows = [i for i, v in enumerate(self.column) if type(v) is str and len(v) >= 64]
            before, after = [i for i in rows if i < at], [i for i in rows if i > at]
            self.column[after] = None
            if self.objects == "one object a row":
                for i, j in zip(reversed(before), after):
                    self.column[i] = None
                    self.column[j] = _fresh(self.other)
            else:
                self.column[before] = None
                self.column[after] = _fresh(self.other)
        return 12345

    def __eq__(self, other):
        return self is other


class DecimalLettingGo(LetsLongTextsGo, Decimal):
    """LetsLongTextsGo as a Decimal (1.5) of a class of its own: its hash is that Python code."""

    def __new__(cls, *args):
        return Decimal.__new__(cls, "1.5")


# (objects, texts, characters); 6,000 puts more objects of long texts before the cell than there are
# places to remember them (4,096 at the most), and 16,400 characters make very long texts, which are
# remembered whatever their place. The cell comes after three quarters of the texts.
LAYOUTS = [("one object a text", 40, 64), ("one object a row", 40, 64), ("one object a row", 6_000, 64),
           ("one object a text", 40, 600), ("one object a row", 40, 600), ("one object a row", 6_000, 600),
           ("one object a text", 40, 16_400), ("one object a row", 40, 16_400)]


@pytest.mark.parametrize("objects, count, size", LAYOUTS, ids=[f"{o}, {n:,} texts of {c:,} characters"
                                                                for o, n, c in LAYOUTS])
@pytest.mark.parametrize("members", ["texts", "numbers and texts"])
@pytest.mark.parametrize("call", list(CALLS))
def test_a_long_text_let_go_by_a_cell_passes_its_answer_to_no_other(call, members, objects, count, size):
    mask, python, with_null = CALLS[call]

    def run(answer):
        member, other = _text(size, "a"), _text(size, "b")
        one = _fresh(member)
        # ints (keyed, read ahead in runs) and the member text in turn
        column = obj(v for _ in range(count) for v in (7, one if objects == "one object a text" else _fresh(member)))
        del one
        column[2 * (count * 3 // 4) + 1] = LetsLongTextsGo(column, objects, other)
        return answer(column, _members(member, members, with_null)), _shown(column)

    expected, expected_column = run(python)
    got, column = run(mask)
    assert got == expected
    # the cell ran in both, and rewrote the column alike
    assert column == expected_column


def member_texts_made_at_freed_places(cell, size, members):
    """numpy_isin (a list of members: a row whose hash runs no Python code and no member shares is
    answered by that hash) by the mask and by the interpreter, each on its own column of ints and of
    texts of `size` characters that equal no member, each its own object, where the cell
    `cell(column, "one object a row", member text)` lets those before it go and puts a member text
    in each long text's row after it, made at a freed text's address: (mask, interpreter)."""
    def run(answer):
        member, other = _text(size, "a"), _text(size, "b")
        column = obj(v for _ in range(40) for v in (7, _fresh(other)))
        column[61] = cell(column, "one object a row", member)
        return answer(column, _members(member, members, False))

    return run(_mask_isin), run(_python_isin)


@pytest.mark.parametrize("size", [64, 600], ids=lambda n: f"{n} characters")
@pytest.mark.parametrize("members", ["texts", "numbers and texts"])
def test_a_decimal_of_a_class_with_a_python_hash_is_judged_by_the_interpreter(members, size):
    """Only the exact C Decimal is hashed off the point where Python code may run: a subclass's hash
    lets texts go whose answers the mask remembers by their object."""
    got, expected = member_texts_made_at_freed_places(DecimalLettingGo, size, members)
    assert got == expected


# ---------------------------------------------------------------------------------------------
# A class let go in the middle of a call
# ---------------------------------------------------------------------------------------------
# A mask that notes the class of a value it does not key holds that class; where the reference is
# the class's last, letting it go runs Python code (a weakref callback), which may let go of long
# texts whose answers the mask remembers by their object, and make new texts at their address.

def class_let_go(size, call, new_texts):
    """Runs `call` on a column where a cell moves itself out of a class that nothing else keeps
    alive (not even its own `__mro__`), long texts equal to a member follow, then a Decimal: a
    callback on the class lets those texts go and, with `new_texts`, puts a new text of their size,
    no member, in the rows after the Decimal (which hold 3 before). Returns the mask, the column as it is then, and the
    rows of the new texts."""
    member, other = _text(size, "a"), _text(size, "b")

    class Moving:
        __slots__ = ()

        def __hash__(self):
            self.__class__ = Moved
            return 12345

    class Moved(Moving):
        __slots__ = ()

        def __hash__(self):
            return 12345

    class Alone(type):
        out = False

        def mro(cls):
            return [c for c in type.mro(cls) if c is not cls or not Alone.out]

    lone = Alone("Lone", (Moving,), {"__slots__": ()})
    Alone.out = True
    lone.__bases__ = (Moving,)  # its __mro__ made again, without itself
    texts = 40
    values = [7, _fresh(member)] * 5 + [lone()] + [_fresh(member) for _ in range(texts)] + [Decimal("1.5")]
    first = 11
    after = list(range(len(values), len(values) + texts))
    column = obj(values + [3] * (texts + 1))  # (3: no member and no null, so whenever the class goes)
    del values

    def let_go(_):
        for k in range(texts):
            column[first + k] = None
            if new_texts:
                column[after[k]] = _fresh(other)

    watch = weakref.ref(lone, let_go)
    del lone
    mask, _, with_null = CALLS[call]
    got = mask(column, [_fresh(member), "x", 2, 1.5] + [np.nan] * with_null)
    assert watch() is None
    return got, column, after


@pytest.mark.parametrize("size", [64, 600, 16_400], ids=lambda n: f"{n} characters")
@pytest.mark.parametrize("call", ["numpy_isin", "numpy_isin with a null marker", "indicator_mask"])
def test_a_class_let_go_passes_no_answer_to_a_new_text(call, size):
    got, column, after = class_let_go(size, call, new_texts=True)
    assert [got[i] for i in after] == [column[i] in {column[0], "x", 2, 1.5} for i in after]
    # every other row as it was read
    assert got[:11] == [False, True] * 5 + [False]


def class_let_go_outcomes():
    """The masks where the class's callback lets the long texts go and makes no other, each call and
    size, less the rows of those texts (as JSON)."""
    out = {}
    for call in ("numpy_isin", "numpy_isin with a null marker", "indicator_mask"):
        for size in (64, 600, 16_400):
            got = class_let_go(size, call, new_texts=False)[0]
            out[f"{call}, {size}"] = got[:11] + got[51:]
    return json.dumps(out)


_APART_SCRIPT = """
import sys
sys.path[:0] = {paths!r}
{before}
import test_member_classes as T
print(T.{outcomes}(*{args!r}))
"""


def outcomes_apart(outcomes, *args, before=""):
    """`outcomes(*args)`, a function of this module that returns JSON, run in a process of its own
    (one that a crash may end, or whose first mask is yet to come), which must end cleanly, in time;
    `before` is code run there before anything is imported."""
    here = os.path.dirname(os.path.abspath(__file__))
    paths = [here, os.path.join(os.path.dirname(here), "support")] + sys.path
    script = _APART_SCRIPT.format(paths=paths, before=before, outcomes=outcomes.__name__, args=args)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    return json.loads(done.stdout.strip().splitlines()[-1])


def test_a_class_let_go_frees_no_text_under_the_mask():
    """Run apart: a text freed while the mask holds on to its address crashes the process."""
    outcomes = outcomes_apart(class_let_go_outcomes)
    assert len(outcomes) == 9
    for case, got in outcomes.items():
        assert got == [False, True] * 5 + [False] + [True] + [False] * 41, case  # (the Decimal equals 1.5)


# ---------------------------------------------------------------------------------------------
# Another class in the place of the C Decimal
# ---------------------------------------------------------------------------------------------
# The masks learn the C Decimal's class once a process, when the core is imported. A class that a
# user put in its place before then (under the names decimal.Decimal, _decimal.Decimal), or later,
# is not taken for it, even where its hash is C's at that time: a subclass can be given Python code
# for a hash later, and another immutable type (a tuple) hashes what it holds.

# the modules whose name Decimal is bound to another class, and that class
REBOUND = {
    "decimal.Decimal, a subclass": ((decimal,), "a subclass"),
    "decimal.Decimal and _decimal.Decimal, a subclass": ((decimal, _decimal), "a subclass"),
    "decimal.Decimal and _decimal.Decimal, tuple": ((decimal, _decimal), "tuple"),
}

# Run in a new process before this module is imported: binds the class of a case (a subclass with
# Decimal's own hash, for now) to the names of the C Decimal while the core is imported, and puts
# the names back for this module's own import.
_BOUND_AT_IMPORT = """
import decimal, _decimal
import pandas
real = decimal.Decimal
class Decimal(real):
    pass
bound = tuple if {bound!r} == "tuple" else Decimal
modules = (decimal, _decimal)[:{count}]
for module in modules:
    module.Decimal = bound
import quorvel_libs._native
for module in modules:
    module.Decimal = real
"""


def rebound_decimal_outcomes(case, when):
    """In a process whose masks have not run yet: the class of `case` bound to the names of the C
    Decimal `when` the core is imported ("before the import", by _BOUND_AT_IMPORT) or after it; runs
    a first mask, gives a subclass LetsLongTextsGo's hash from then on, and returns
    member_texts_made_at_freed_places for a cell of that class (in a tuple for tuple), for each size
    of long text and kind of members, as JSON."""
    modules, bound = REBOUND[case]
    if when == "before the import":
        import __main__
        cls = __main__.bound
    else:
        cls = tuple if bound == "tuple" else type("Decimal", (Decimal,), {})
    real = Decimal
    for module in modules:
        module.Decimal = cls
    ck.numpy_isin(obj([real(1), "x"]), ["x"])  # the masks' first call
    if cls is tuple:
        def cell(*args):
            return (LetsLongTextsGo(*args),)
    else:
        cls.__hash__, cls.__eq__ = LetsLongTextsGo.__hash__, LetsLongTextsGo.__eq__

        def cell(*args):
            made = cls("1.5")
            LetsLongTextsGo.__init__(made, *args)
            return made
    return json.dumps({f"{members}, {size}": member_texts_made_at_freed_places(cell, size, members)
                       for size in (64, 600, 1_000) for members in ("texts", "numbers and texts")})


@pytest.mark.parametrize("when", ["before the import", "after the import"])
@pytest.mark.parametrize("case", list(REBOUND))
def test_a_class_put_in_the_c_decimals_place_is_judged_by_the_interpreter(case, when):
    """Run apart, each in a process of its own: a text freed by such a hash crashes it."""
    modules, bound = REBOUND[case]
    before = _BOUND_AT_IMPORT.format(bound=bound, count=len(modules)) if when == "before the import" else ""
    outcomes = outcomes_apart(rebound_decimal_outcomes, case, when, before=before)
    assert len(outcomes) == 6
    for texts, (got, expected) in outcomes.items():
        assert got == expected, texts


# ---------------------------------------------------------------------------------------------
# A collection where a value is hashed off the points of Python code
# ---------------------------------------------------------------------------------------------
# A signalling NaN's hash fails; an error set while the caller handles an exception is made an
# object at once, which may start a garbage collection, and with it a finalizer's Python code.

class LetsTextsGoWhenCollected:
    """Garbage that only a collection frees (a cycle), whose finalizer lets the texts of a column go
    (each held by the column alone)."""

    def __init__(self, column):
        self.column, self.cycle = column, self

    def __del__(self):
        for i, v in enumerate(self.column):
            if type(v) is str:
                self.column[i] = None


class CollectionDue:
    """A cell whose hash leaves a LetsTextsGoWhenCollected and makes the next object the collector
    tracks start a collection."""

    def __init__(self, column):
        self.column = column

    def __hash__(self):
        LetsTextsGoWhenCollected(self.column)
        gc.set_threshold(1)
        return 12345

    def __eq__(self, other):
        return self is other


def signalling_nan_outcomes():
    """numpy_isin, called while an exception is handled, on a CollectionDue cell, long texts that
    equal no member (each its own object) and a signalling NaN: the error it raises and whether the
    texts were let go, each size of text and kind of members (as JSON)."""
    out = {}
    threshold = gc.get_threshold()
    for size in (64, 600, 1_000):
        for members in ("texts", "numbers and texts"):
            member, other = _text(size, "a"), _text(size, "b")
            column = obj([None] + [_fresh(other) for _ in range(40)] + [Decimal("sNaN")])
            column[0] = CollectionDue(column)
            try:
                raise LookupError("handled")
            except LookupError:
                try:
                    ck.numpy_isin(column, _members(member, members, False))
                    error = None
                except TypeError as e:
                    error = str(e)
                finally:
                    gc.set_threshold(*threshold)
            out[f"{members}, {size}"] = [error, column[1] is None]
    return json.dumps(out)


def test_a_collection_started_by_a_failing_hash_frees_no_remembered_text():
    """Run apart: a text freed while the mask holds on to its address crashes the process."""
    outcomes = outcomes_apart(signalling_nan_outcomes)
    assert len(outcomes) == 6
    for texts, (error, let_go) in outcomes.items():
        assert error == "Cannot hash a signaling NaN value" and let_go, texts


# ---------------------------------------------------------------------------------------------
# A module in the place of `_decimal`
# ---------------------------------------------------------------------------------------------
# The masks' one-time look-ups (the C Decimal, numpy's scalar types) run Python code: a module that
# a user put in the place of `_decimal` runs its own when its `Decimal` is looked up. Made while a
# call reads a column, that code could resize the column (freeing the memory that a view of it
# reads) or call the masks again, which must then neither wait for the look-up nor crash.

# Run in a new process, before the core's import or after it: puts in the place of `_decimal` a
# module whose `Decimal`, looked up, resizes in place the column the first mask is then given,
# calls the masks (numpy_isin), or calls the core's own mask with what the core has bound so far;
# and gives no class.
_SWAPPED_DECIMAL = """
import sys, types
import numpy as np
import pandas
class SwappedDecimal(types.ModuleType):
    column = np.array(["a"] * 1_000 + [b"x"], dtype=object)
    @property
    def Decimal(self):
        what = {what!r}
        if what == "resizes the column":
            SwappedDecimal.column.resize(3, refcheck=False)
        elif what == "calls the masks":
            from quorvel_libs.utils.columnkit import numpy_isin
            numpy_isin(np.array(["a", b"y", 1.5], dtype=object), ["a", 1])
        else:
            core = sys.modules["quorvel_libs._native"]
            kinds = core.ValueKinds(numpy_floats=(np.float64,), numpy_ints=(np.int64,), numpy_bools=(np.bool_,),
                                    null_objects=(pandas.NA, pandas.NaT), timestamp_type=pandas.Timestamp,
                                    tz_types=())
            core.membership_object_set_mask(np.array(["a", b"y"], dtype=object), ["a", 1], False, pandas.isna,
                                            kinds=kinds)
sys.modules["_decimal"] = SwappedDecimal("_decimal")
"""

SWAPPED = [("resizes the column", "after the import"), ("calls the masks", "after the import"),
           ("calls the masks", "before the import"), ("calls the core's mask", "after the import"),
           ("calls the core's mask", "before the import")]


def swapped_decimal_outcomes(what, when):
    """numpy_isin of the column of _SWAPPED_DECIMAL (set up `when` the core is imported) against a
    text and a number, with a Decimal beside it, and the interpreter's answer for the column as it is
    then (as JSON)."""
    if when == "after the import":
        exec(_SWAPPED_DECIMAL.format(what=what), {})
    column = type(sys.modules["_decimal"]).column
    column[-1:] = [Decimal("1")]
    got = ck.numpy_isin(column, ["a", 1]).tolist()
    return json.dumps([got, _python_isin(column, ["a", 1])])


@pytest.mark.parametrize("what, when", SWAPPED, ids=[f"{w}, {t}" for w, t in SWAPPED])
def test_a_look_up_that_runs_code_changes_no_column_a_mask_reads(what, when):
    """Run apart: a look-up made while a view of the column is read crashes the process; one made
    while the masks wait for it hangs."""
    before = _SWAPPED_DECIMAL.format(what=what) if when == "before the import" else ""
    got, expected = outcomes_apart(swapped_decimal_outcomes, what, when, before=before)
    assert got == expected
    assert all(got)     # (Decimal("1") equals the member 1)
