"""String compression: whitespace removal and MD5-based integers, per value and per column."""
import hashlib
import io
from decimal import Decimal

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings, strategies as st

from quorvel_libs.utils import columnkit as ck
import unready as U

EXOTIC_WS = " \t\n\r\x0b\x0c\x1c\x1d\x1e\x1f\x85\xa0\u1680\u2000\u2007\u2028\u2029\u202f\u205f\u3000"
ODD_CHARS = "\u200b\ufeff\x00\u0663\u00b2\u2167\u00e9\u4e2d-?.,_"


def md5_int(text):
    return int(hashlib.md5(text.encode()).hexdigest(), 16)


# --- compress_string -----------------------------------------------------------------------------

@pytest.mark.parametrize("text, expected", [
    ("  a b\tc\n", "abc"),
    ("   ", ""),
    ("x\u3000y\xa0z\u2028", "xyz"),
    ("\u200bzero-width", "\u200bzero-width"),   # not whitespace to the interpreter
])
def test_compress_string_removes_every_whitespace_character(text, expected):
    assert ck.compress_string(text) == expected


@pytest.mark.parametrize("mode", ["hash", None, 0])
def test_compress_string_hashes_for_any_other_mode(mode):
    assert ck.compress_string("héllo", mode) == md5_int("héllo")
    assert ck.compress_string("", mode) == 0xd41d8cd98f00b204e9800998ecf8427e


# --- compress_str_column: which columns and entries change ---------------------------------------

@pytest.mark.parametrize("column", [np.array([1.5, 2.0]), np.array([1, 2]), np.array([True]),
                                    np.array(["2020-01-01"], dtype="datetime64[D]")])
@pytest.mark.parametrize("mode", ["string", "hash"])
def test_non_text_columns_come_back_untouched(column, mode):
    assert ck.compress_str_column(column, ["?"], mode) is column


def test_string_mode_rewrites_in_place_and_keeps_missing_and_alnum():
    col = np.array(["a b", "Ünï42", "?", "", 1.5, -3, 7, None, np.nan, "x\u3000y"], dtype=object)
    out = ck.compress_str_column(col, ["?"])
    assert out is col
    assert col.tolist()[:7] == ["ab", "Ünï42", "?", "", "1.5", "-3", 7]
    assert col[7] is None and np.isnan(col[8]) and col[9] == "xy"


def test_string_mode_on_list_and_read_only_column_returns_a_new_array():
    data = ["a b", "cd"]
    out = ck.compress_str_column(data, [])
    assert out.tolist() == ["ab", "cd"] and data == ["a b", "cd"]

    frozen = np.array(["a b", "c"], dtype=object)
    frozen.flags.writeable = False
    out = ck.compress_str_column(frozen, [])
    assert out.tolist() == ["ab", "c"] and frozen[0] == "a b"


@pytest.mark.parametrize("dtype", [str, np.dtype("U5").newbyteorder(), np.dtypes.StringDType(),
                                   np.dtypes.StringDType(na_object=np.nan)],
                         ids=["str", "str-swapped", "StringDType", "StringDType-nan"])
def test_text_dtypes_in_both_modes(dtype):
    col = np.array(["a b c", "de", "?"], dtype=dtype)
    hashes = ck.compress_str_column(col, ["?"], "hash")
    assert hashes[:2].tolist() == [md5_int("a b c"), md5_int("de")] and np.isnan(hashes[2])
    out = ck.compress_str_column(col, ["?"])
    assert out is col and col.tolist() == ["abc", "de", "?"]


def test_hash_mode_values_and_missing():
    col = np.array(["a b", "nan", "?", None, np.nan, ""], dtype=object)
    out = ck.compress_str_column(col, ["?"], "hash")
    assert out.dtype == object
    assert out[0] == md5_int("a b") and out[1] == md5_int("nan") and out[5] == md5_int("")
    assert all(np.isnan(v) for v in out[2:5])
    assert col[0] == "a b"   # hash mode never writes into the column
    assert ck.compress_str_column(col, ["?", "nan"], "hash")[1] != ck.compress_str_column(col, ["?"], "hash")[1]


@pytest.mark.parametrize("column, expected_dtype, expected_len", [
    (np.array([], dtype=object), np.float64, 0),
    (np.array([None, "?"], dtype=object), np.float64, 2),
])
def test_hash_mode_without_hashed_entries_gives_float_array(column, expected_dtype, expected_len):
    out = ck.compress_str_column(column, ["?"], "hash")
    assert out.dtype == expected_dtype and out.shape == (expected_len,) and np.isnan(out).all()


def test_hash_mode_across_md5_block_boundaries():
    # lengths around the one-block limit (55 bytes), the block size and several blocks, with
    # multi-byte characters so the byte length differs from the text length
    texts = ["x" * k for k in (0, 1, 54, 55, 56, 63, 64, 65, 119, 120, 1000)] + ["é" * 28, "中" * 19, "😀" * 14]
    out = ck.compress_str_column(np.array(texts, dtype=object), [], "hash")
    assert out.tolist() == [md5_int(t) for t in texts]


def test_hash_mode_listed_number_does_not_match_its_text():
    out = ck.compress_str_column(np.array([-1, "a"], dtype=object), [-1], "hash")
    assert out[0] == md5_int("-1")


def test_hash_mode_lone_surrogate_raises():
    with pytest.raises(UnicodeEncodeError):
        ck.compress_str_column(np.array(["ok", "\ud800"], dtype=object), [], "hash")


def test_misslist_of_any_container_type():
    col = np.array(["?", "a b"], dtype=object)
    # a text as misslist means substring membership, as the interpreter's `in` does
    out = ck.compress_str_column(col.copy(), "?!", "hash")
    assert np.isnan(out[0]) and out[1] == md5_int("a b")
    with pytest.raises(TypeError):
        ck.compress_str_column(col.copy(), None)


class _ColumnRewriter:
    """A marker whose comparison drops the entry under test from the column and reuses its memory."""
    __hash__ = None

    def __init__(self, column):
        self.column = column
        self.kept = []

    def __eq__(self, other):
        del other
        self.column[:] = None
        self.kept = ["#" * 30 + str(k).zfill(6) for k in range(50)]
        return False


@pytest.mark.parametrize("mode, expected", [("hash", md5_int("a b c d " + "1" + "0" * 29)),
                                            ("string", "abcd1" + "0" * 29)], ids=["hash", "string"])
def test_entry_survives_a_marker_that_rewrites_the_column(mode, expected):
    column = np.empty(1, dtype=object)
    column[0] = "".join(["a b ", "c d ", str(10**29)])   # a text held by the column alone
    assert ck.compress_str_column(column, [_ColumnRewriter(column)], mode).tolist() == [expected]


@pytest.mark.parametrize("mode, expected", [("hash", md5_int("1.5")), ("string", "1.5")])
def test_entry_survives_a_null_test_that_rewrites_the_column(mode, expected):
    # pandas' null test compares a Decimal with itself: the entry's own __ne__ replaces it in the
    # column, yet the entry judged is the one the call met (its text form is taken before any test).
    column = np.empty(1, dtype=object)

    class Rewriting(Decimal):
        def __ne__(self, other):
            column[0] = "x y"
            return False

    column[0] = Rewriting("1.5")
    assert ck.compress_str_column(column, ["?"], mode).tolist() == [expected]


def labelled_column(labels, cells, rows=20_000):
    """A column of `labels` labels with blanks (so each is rewritten), gaps, markers and numbers, its
    equal labels held in one object ("pooled"), one object each ("per cell") or as read_csv gives them."""
    names = [f"shop {k} north" for k in range(labels)] + ["?", "2.5 kg"]
    picks = np.random.default_rng(labels).integers(0, len(names) + 2, rows)
    if cells == "read_csv":
        text = "\n".join("" if k == len(names) else ("2.5" if k > len(names) else names[k]) for k in picks)
        return pd.read_csv(io.StringIO("x\n" + text + "\n"), dtype=object)["x"].to_numpy(dtype=object)
    pool = names + [np.nan, 2.5]
    column = np.empty(rows, dtype=object)
    if cells == "pooled":
        column[:] = [pool[k] for k in picks]
    else:
        column[:] = [(pool[k] + " ")[:-1] if isinstance(pool[k], str) else float(str(pool[k])) for k in picks]
    return column


@pytest.mark.parametrize("cells", ["pooled", "per cell", "read_csv"])
@pytest.mark.parametrize("labels", [3, 148, 5000])
def test_string_mode_makes_one_new_text_per_distinct_text(labels, cells):
    column = labelled_column(labels, cells)
    before = column.tolist()
    expected = reference_compress(column, ["?"], "string")
    out = ck.compress_str_column(column, ["?"])
    assert all(same(g, e) for g, e in zip(out.tolist(), expected.tolist()))
    made = {id(o) for o, b in zip(out.tolist(), before) if o is not b}
    assert len(made) == len({o for o, b in zip(out.tolist(), before) if o is not b})


# --- differential: the core against the plain interpreter rule -----------------------------------

def reference_compress(column, misslist, mode):
    """The per-entry rule written out in plain Python (on a copy)."""
    col = column.copy()
    texts = col.astype(str)
    if mode == "string":
        for i in range(col.shape[0]):
            if pd.isnull(col[i]) or texts[i] in misslist or texts[i].isalnum():
                continue
            col[i] = "".join(texts[i].split())
        return col
    return np.array([np.nan if (pd.isnull(col[i]) or texts[i] in misslist) else md5_int(texts[i])
                     for i in range(col.shape[0])])


texts = st.text(alphabet=st.one_of(st.sampled_from(EXOTIC_WS + ODD_CHARS),
                                   st.characters(blacklist_categories=("Cs",))), max_size=12)
entries = st.one_of(
    texts, texts, st.sampled_from(["?", "", "-", "nan", "None", "1.5"]),
    st.none(), st.just(np.nan), st.floats(allow_nan=True), st.integers(-10**20, 10**20),
    st.booleans(), st.floats(width=32).map(np.float32), st.integers(-5, 5).map(np.int64),
    st.binary(max_size=4).filter(lambda b: all(c < 128 for c in b)),
)
# np.str_ markers leave the membership test to the interpreter.
misslists = st.lists(st.sampled_from(["?", "", "-", np.nan, "nan", "None", -1, None, np.str_("?")]), max_size=4)


def same(a, b):
    if type(a) is not type(b):
        return False
    return a == b or (a != a and b != b)   # NaN of the same type counts as equal


@settings(max_examples=300, deadline=None)
@given(values=st.lists(entries, max_size=25), misslist=misslists, mode=st.sampled_from(["string", "hash"]))
def test_column_matches_plain_python(values, misslist, mode):
    column = np.empty(len(values), dtype=object)
    column[:] = values
    expected = reference_compress(column, misslist, mode)
    got = ck.compress_str_column(column.copy(), misslist, mode)
    assert got.dtype == expected.dtype
    assert all(same(g, e) for g, e in zip(got.tolist(), expected.tolist()))



@pytest.mark.parametrize("cells", ["pooled", "per cell", "read_csv"])
@pytest.mark.parametrize("labels", [3, 148, 5000])
def test_hash_mode_makes_one_integer_per_distinct_text(labels, cells):
    column = labelled_column(labels, cells)
    expected = reference_compress(column, ["?"], "hash")
    out = ck.compress_str_column(column, ["?"], "hash")
    assert all(same(g, e) for g, e in zip(out.tolist(), expected.tolist()))
    hashes = [v for v in out.tolist() if isinstance(v, int)]
    assert len({id(v) for v in hashes}) == len(set(hashes))

def test_hash_mode_shares_over_many_labels_each_cell_its_own_object():
    # 20,000 labels in 150,000 cells: a quarter of the first few thousand texts come back, so the
    # sharing goes on (it pauses only where almost none does), one integer per label.
    labels = [f"customer {k}" for k in range(20_000)]
    values = [labels[k] for k in np.random.default_rng(5).integers(0, len(labels), 150_000)]
    column = cells_of(values, "per cell")
    out = ck.compress_str_column(column, ["?"], "hash").tolist()
    assert out == [md5_int(v) for v in values]
    assert len({id(v) for v in out}) == len(set(values))


def cells_of(values, cells):
    """A column of `values`: equal texts in one object ("pooled"), each cell a text object of its own
    ("per cell") or of its own and not yet readied ("unready", where the interpreter makes such texts)."""
    column = np.empty(len(values), dtype=object)
    if cells == "pooled":
        column[:] = values
    elif cells == "unready" and U.AVAILABLE:
        column[:] = [U.unready(v) if isinstance(v, str) else v for v in values]
    else:
        column[:] = [(v + " ")[:-1] if isinstance(v, str) else v for v in values]
    return column


@settings(max_examples=200, deadline=None)
@given(extra=st.lists(entries, max_size=8), picks=st.lists(st.integers(0, 107), min_size=1, max_size=400),
       misslist=misslists, mode=st.sampled_from(["string", "hash"]),
       cells=st.sampled_from(["pooled", "per cell", "unready"]))
def test_column_of_repeated_objects_matches_plain_python(extra, picks, misslist, mode, cells):
    # Labels met again and again, more than fit in a small cache of recent objects: as pandas reads
    # a column (one object for every cell of a label), one object per cell, or texts not yet readied.
    pool = [f"label {k}" for k in range(100)] + extra
    values = [pool[k % len(pool)] for k in picks]
    expected = reference_compress(cells_of(values, "pooled"), misslist, mode)
    got = ck.compress_str_column(cells_of(values, cells), misslist, mode)
    assert got.dtype == expected.dtype
    assert all(same(g, e) for g, e in zip(got.tolist(), expected.tolist()))


@pytest.mark.parametrize("labels, pooled", [(20, True), (3000, True), (10_000, False)])
def test_long_column_of_repeated_objects_matches_plain_python(labels, pooled):
    # Past the first few thousand rows, whether objects come back often (few labels) or seldom (many
    # labels, or every cell its own object).
    rng = np.random.default_rng(labels)
    picks = rng.integers(0, labels + 5, 10_000)
    if pooled:
        pool = [f"w {k}" if k % 3 else f"w{k}" for k in range(labels)] + ["?", "", " NA ", None, np.nan]
        cells = [pool[k] for k in picks]
    else:
        cells = [f"w {k}" if k % 3 else f"w{k}" for k in picks]  # each cell a text of its own
    column = np.empty(len(cells), dtype=object)
    column[:] = cells
    misslist = ["?", "NA", np.nan]
    expected = reference_compress(column, misslist, "string")
    got = ck.compress_str_column(column.copy(), misslist, "string")
    assert all(same(g, e) for g, e in zip(got.tolist(), expected.tolist()))



@pytest.mark.parametrize("mode", ["string", "hash"])
@pytest.mark.parametrize("cells", ["pooled", "per cell"])
def test_texts_that_never_come_back_then_labels(cells, mode):
    # Free text first (every text new, where sharing pays nothing), then labels: the answers stay
    # those of the plain rule throughout, and the labels share their new texts (or integers) again
    # at the end.
    free = [f"remark {k} of {k * 7}" for k in range(40_000)]
    labels = [f"shop {k} north" for k in range(50)]
    values = free + [labels[k] for k in np.random.default_rng(0).integers(0, 50, 120_000)]
    column = cells_of(values, cells)
    before = column.tolist()
    expected = reference_compress(cells_of(values, "pooled"), ["?"], mode)
    out = ck.compress_str_column(column, ["?"], mode)
    assert all(same(g, e) for g, e in zip(out.tolist(), expected.tolist()))
    assert len({id(o) for o, b in zip(out.tolist()[-20_000:], before[-20_000:]) if o is not b}) <= 50

@pytest.mark.parametrize("mode", ["string", "hash"])
@pytest.mark.parametrize("cells", ["pooled", "per cell", "read_csv"])
def test_every_key_in_one_slot_stops_the_sharing(one_slot, mode, cells):
    # The table of texts gives up soon after its first hundred texts: from there on each row makes
    # its own result, as without sharing, and every answer stays that of the plain rule.
    column = labelled_column(600, cells)
    before = column.tolist()
    expected = reference_compress(column, ["?"], mode)
    out = ck.compress_str_column(column, ["?"], mode)
    assert all(same(g, e) for g, e in zip(out.tolist(), expected.tolist()))
    made = [o for o, b in zip(out.tolist(), before) if o is not b and isinstance(o, (str, int))]
    assert len({id(o) for o in made}) > 2 * len(set(made))


@settings(max_examples=150, deadline=None)
@given(values=st.lists(texts, min_size=1, max_size=20), misslist=misslists, mode=st.sampled_from(["string", "hash"]))
def test_unicode_array_matches_plain_python(values, misslist, mode):
    column = np.array(values)
    expected = reference_compress(column, misslist, mode)
    got = ck.compress_str_column(column.copy(), misslist, mode)
    assert got.tolist() == expected.tolist() or all(same(g, e) for g, e in zip(got.tolist(), expected.tolist()))


# --- hash mode over long columns and long texts --------------------------------------------------

wide_texts = st.text(alphabet=st.one_of(st.sampled_from("ab é中😀\u3000"),
                                        st.characters(blacklist_categories=("Cs",))), max_size=200)


@settings(max_examples=100, deadline=None)
@given(values=st.lists(wide_texts, min_size=1, max_size=40), as_unicode_array=st.booleans())
def test_hash_mode_matches_hashlib_for_texts_of_any_length_and_width(values, as_unicode_array):
    # texts of one to several MD5 blocks side by side, each stored one, two or four bytes a character
    column = np.array(values) if as_unicode_array else np.array(values, dtype=object)
    expected = [md5_int(t) for t in column.astype(str).tolist()]   # text forms: trailing NULs dropped
    assert ck.compress_str_column(column, [], "hash").tolist() == expected


@settings(max_examples=25, deadline=None)
@given(values=st.lists(entries, min_size=1, max_size=12), misslist=misslists)
def test_hash_mode_on_columns_longer_than_a_batch_matches_plain_python(values, misslist):
    column = np.empty(len(values), dtype=object)
    column[:] = values
    column = np.tile(column, 9000 // len(values) + 1)
    expected = reference_compress(column, misslist, "hash")
    got = ck.compress_str_column(column, misslist, "hash")
    assert got.dtype == expected.dtype
    assert all(same(g, e) for g, e in zip(got.tolist(), expected.tolist()))


class _NoText:
    def __str__(self):
        raise ValueError("no text form")


@pytest.mark.parametrize("surrogate_row, no_text_row, error", [
    (5, 10, UnicodeEncodeError), (10, 5, ValueError),
    (4100, 9000, UnicodeEncodeError), (9000, 4100, ValueError), (4095, 4096, UnicodeEncodeError),
    (8191, 8192, UnicodeEncodeError), (8192, 8191, ValueError),
])
def test_hash_mode_raises_the_first_failure_in_row_order(surrogate_row, no_text_row, error):
    column = np.array(["text"] * 10000, dtype=object)
    column[surrogate_row] = "bad \ud800"
    column[no_text_row] = _NoText()
    with pytest.raises(error) as info:
        ck.compress_str_column(column, ["?"], "hash")
    assert error is UnicodeEncodeError or str(info.value) == "no text form"


# --- whitespace removal hands back the texts it leaves as they are ---------------------------------

NAMES = ["my-pkg.name_1", "a_b", "x.y-z", "naïve-café", "中文-名字", "😀!", "-"]


@pytest.mark.parametrize("cells", ["pooled", "per cell"])
def test_string_mode_keeps_the_objects_of_texts_without_whitespace(cells):
    # Names that are not alphanumeric yet hold no whitespace come back as the caller's very objects;
    # texts with whitespace, and entries whose text form is not their own object (numbers, bytes, a
    # str subclass, a text with trailing NULs), are written as new plain texts, as before.
    rng = np.random.default_rng(1)
    pool = NAMES + ["a b", "p\u3000q", "?", None, np.nan, 2.5, b"b-y", np.str_("np-str"), "nul-\x00"]
    values = [pool[k] for k in rng.integers(0, len(pool), 3000)]
    column = cells_of(values, cells)
    before = column.tolist()
    expected = reference_compress(column, ["?"], "string")
    out = ck.compress_str_column(column, ["?"])
    assert all(same(g, e) for g, e in zip(out.tolist(), expected.tolist()))
    for got, was in zip(out.tolist(), before):
        unchanged = type(was) is str and "".join(was.split()) == was and not was.endswith("\x00")
        if unchanged or was is None or (isinstance(was, float) and was != was):
            assert got is was
        else:
            assert got is not was and type(got) is str


def test_string_mode_keeps_texts_without_whitespace_among_many_distinct_texts():
    # Past the address cache and the pause of the table of texts: every name its own object.
    column = np.empty(60_000, dtype=object)
    column[:] = [f"my-pkg.name_{k}" if k % 5 else f"my pkg {k}" for k in range(60_000)]
    before = column.tolist()
    ck.compress_str_column(column, ["?"])
    assert all((got is was) == (k % 5 != 0) for k, (got, was) in enumerate(zip(column.tolist(), before)))
    assert column[5] == "mypkg5"


def test_compress_strings_step_hands_back_the_callers_texts():
    from quorvel_libs.transformers import exportable as ex

    X = np.empty((4, 2), dtype=object)
    X[:, 0] = ["my-pkg.name_1", "a b", "x.y", None]
    X[:, 1] = ["k-1", "k 2", "?", "k_3"]
    Y = ex.CompressStrings("string", ["char_str", "char_str"], [["?"], ["?"]]).transform(X)
    assert Y.tolist() == [["my-pkg.name_1", "k-1"], ["ab", "k2"], ["x.y", "?"], [None, "k_3"]]
    assert all(Y[i, j] is X[i, j] for i, j in [(0, 0), (2, 0), (0, 1), (2, 1), (3, 1)])
    assert X[1, 0] == "a b"   # the step works on a copy
