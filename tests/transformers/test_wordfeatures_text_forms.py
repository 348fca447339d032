"""The text forms of the cells that are not plain str: numpy's str scalars, numbers of every kind,
Decimals, bytes and None. Each element's text is the one numpy's conversion of that element alone
gives, the way the text forms took it before, which is kept here as the reference."""
import decimal

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

from quorvel_libs import _native
from quorvel_libs.transformers import wordfeatures as W
from objcolumns import obj


def one_element(x):
    """numpy's text form of one element: the conversion of a one-element object array."""
    holder = np.empty(1, dtype=object)
    holder[0] = x
    return holder.astype("str").item(0)


def reference_forms(column):
    """The text forms as they were made: a plain str holding its own text form is kept, every
    other element converted by numpy on its own."""
    return [x if type(x) is str and not x.endswith("\x00") else one_element(x) for x in column]


def reference_text_forms(column):
    return obj(reference_forms(column)) if column.dtype == object else column.astype("str")


class _Label(str):
    """A text of another type."""


class _NumpyLabel(np.str_):
    def __str__(self):
        return "shown"


class _Amount(decimal.Decimal):
    def __str__(self):
        return "amount " + super().__str__()


class _Ratio(float):
    def __repr__(self):
        return "ratio"


class _Shown:
    def __str__(self):
        return "shown é"


def _bits(dtype, bits_dtype, n, seed):
    rng = np.random.default_rng(seed)
    return list(rng.integers(0, np.iinfo(bits_dtype).max, n, dtype=bits_dtype, endpoint=True).view(dtype))


_TEXTS = ["a b", "w1", "", "nan", "NaN", "2.5", " 4 ", "é ü", "日本 語", "x\U0001F600", "x\ud800y",
          "word " * 300, "a\x00b", "\t"]
NUMPY_STR = ([np.str_(t) for t in _TEXTS] + list(np.array(_TEXTS)) +
             [np.str_("ab\x00"), np.str_("é\x00\x00"), np.str_("\x00"), np.str_("日\x00"), np.str_("\U0001F600\x00")])
DECIMALS = [decimal.Decimal(v) for v in [
    "1.10", "-0", "0E-7", "NaN", "-sNaN", "Infinity", "-Infinity", "1E+30", "123.456e-10", "12345678901234567890.5",
    "3", "-7.000"]] + [decimal.Decimal(2) ** 200, decimal.Decimal(1) / decimal.Decimal(7)]
NUMPY_NUMBERS = (
    _bits(np.float32, np.uint32, 3000, 0) + _bits(np.float16, np.uint16, 2000, 1) + _bits(np.float64, np.uint64, 3000, 2)
    + [np.float32(v) for v in (0.1, -0.0, np.inf, -np.inf, np.nan, 1e-45, 3.4e38, 16777217)]
    + list((np.random.default_rng(3).standard_normal(300) * 10.0 ** np.arange(-150, 150)).astype(np.longdouble))
    + [np.longdouble(1) / 3, np.complex64(1 - 1j), np.complex128(0.1 + 1e20j), np.clongdouble(1 / 3 + 2j / 3)]
    # the longest texts of each kind, where numpy's casts have fixed widths
    + [f(sign * v) for f in (np.float16, np.float32, np.float64, np.longdouble) for sign in (1, -1)
       for v in (np.finfo(f).max, np.finfo(f).smallest_subnormal, np.finfo(f).tiny * 3.3)]
    + [c(complex(0, 0)) + c(-np.finfo(f).max) + c(v) * c(1j) for c, f in
       ((np.complex64, np.float32), (np.complex128, np.float64), (np.clongdouble, np.longdouble))
       for v in (-np.finfo(f).max, -np.finfo(f).tiny * 3.3, np.nan)]
    + [t(v) for t in (np.int8, np.int16, np.int32, np.int64, np.uint8, np.uint16, np.uint32, np.uint64)
       for v in (0, 1, np.iinfo(t).max, np.iinfo(t).min)]
    + [np.intc(-5), np.longlong(7), np.ulonglong(9), np.intp(-1), np.bool_(True), np.bool_(False)]
    + [np.datetime64("2020-01-01", u) for u in ("Y", "M", "D", "h", "s", "ms", "ns")]
    + [np.datetime64("NaT"), np.datetime64("NaT", "s"), np.datetime64("1677-09-22T00:00:00.123456789")]
    + [np.datetime64(7, "10s"), np.datetime64(3, "W"), np.datetime64(-1, "as"), np.datetime64(10 ** 6, "Y")]
    + [np.datetime64(v, u) for u in ("Y", "m", "ps", "as") for v in (2 ** 63 - 1, -2 ** 63 + 1)]
    + [np.timedelta64(3, u) for u in ("D", "h", "s", "us", "W", "15m", "Y", "M")]
    # numpy's conversion cuts a timedelta's text at 21 characters
    + [np.timedelta64("NaT"), np.timedelta64(-1, "Y"), np.timedelta64(0), np.timedelta64(2 ** 62, "ps")]
)
BUILTINS = [b"ab", b"ab\x00", b"", b"nan", b"\x00", True, False, None, 0, -3, 10 ** 30, 0.1, -0.0, 1e20, float("nan"),
            float("inf"), 1 + 2j, complex(0, -0.0)]
OTHERS = [_Label("lab el"), _Label("x\x00"), _NumpyLabel("abc"), np.bytes_(b"by"), _Amount("1.5"), _Shown(),
          {"a": 1}, _Ratio(0.5)]
MIXED = NUMPY_STR + DECIMALS + NUMPY_NUMBERS[::50] + BUILTINS + OTHERS + ["a b", "c\x00", "nan", "é"]

COLUMNS = {
    "np.str_": NUMPY_STR,
    "decimals": DECIMALS,
    "numpy numbers": NUMPY_NUMBERS,
    "builtins": BUILTINS,
    "mixed": MIXED,
}


def repeated(values, n, seed=0):
    picks = np.random.default_rng(seed).integers(0, len(values), n)
    return obj([values[k] for k in picks])


def assert_forms_as_before(column):
    before = column.tolist()
    got = _native.text_forms_shared(column)
    assert got.dtype == object and got.tolist() == reference_forms(column)
    assert all(type(t) is str for t in got.tolist())
    assert all(a is b for a, b in zip(column.tolist(), before))  # the column is not changed
    # The caller's plain texts come back as they are; every other text is a new str, one per text.
    kept = [type(x) is str and not x.endswith("\x00") for x in before]
    assert all(t is x for t, x, k in zip(got.tolist(), before, kept) if k)
    made = [t for t, k in zip(got.tolist(), kept) if not k]
    assert len({id(t) for t in made}) == len(set(made))


@pytest.mark.parametrize("name", list(COLUMNS))
def test_text_forms_equal_numpys_conversion_of_each_element(name):
    assert_forms_as_before(obj(COLUMNS[name]))
    assert_forms_as_before(repeated(COLUMNS[name], 12_000))


def test_numpy_str_cells_become_plain_texts_one_per_text():
    # A column built from a numpy text array: its cells give plain str, as numpy's conversion did,
    # so that every later step meets plain texts; equal cells share one.
    words = np.array([f"label {k % 100}" for k in range(5000)])
    column = obj(list(words))
    got = _native.text_forms_shared(column).tolist()
    assert got == words.tolist() and all(type(t) is str for t in got)
    assert len({id(t) for t in got}) == 100


@settings(max_examples=200, deadline=None)
@given(st.lists(st.one_of(st.sampled_from(MIXED),
                          st.text(st.sampled_from("ab é日\x00\U0001F600"), max_size=5).map(np.str_),
                          st.floats(width=32).map(np.float32), st.decimals(allow_nan=True)), max_size=30))
def test_text_forms_of_any_mix(values):
    assert_forms_as_before(obj(values))


@pytest.mark.parametrize("bad, error", [([1, 2], ValueError), (np.arange(2), ValueError),
                                        (b"caf\xc3\xa9", UnicodeDecodeError)])
def test_an_element_without_a_text_form_fails_as_before(bad, error):
    for column in (obj(NUMPY_STR + [bad]), obj(DECIMALS + [bad] + NUMPY_STR)):
        with pytest.raises(error):
            reference_forms(column)
        with pytest.raises(error):
            _native.text_forms_shared(column)


def outcome(call):
    try:
        got = call()
        got = (got, type(got[1]) if isinstance(got, tuple) else type(got))
    except Exception as error:
        got = type(error)
    return got, np.random.get_state()[1].tolist()


def ours_and_before(call, seed, monkeypatch):
    results = []
    for text_forms in (W._text_forms, reference_text_forms):
        monkeypatch.setattr(W, "_text_forms", text_forms)
        np.random.seed(seed)
        results.append(outcome(call))
    return results


@pytest.mark.parametrize("name", list(COLUMNS) + ["np.str_ sentences", "decimals with gaps"])
@pytest.mark.parametrize("seed", [0, 1])
def test_detection_and_cleaning_equal_the_way_before(name, seed, monkeypatch):
    if name == "np.str_ sentences":
        rng = np.random.default_rng(seed)
        values = list(np.array([" ".join(rng.choice(["w1", "w2", "é", "x"], 3)) for _ in range(500)]))
    elif name == "decimals with gaps":
        values = DECIMALS[:3] + [np.nan, None]
    else:
        values = COLUMNS[name]
    for rows in (40, 3000):
        column = repeated(values, rows, seed)
        det = W.SmallDataTextDetector()
        ours, before = ours_and_before(lambda: det._is_text(column, True), seed, monkeypatch)
        assert ours == before
        ours, before = ours_and_before(lambda: det.compute_num_words(column), seed, monkeypatch)
        assert ours == before
    column = repeated(values, 12_345, seed)
    expected = ["" if t == "nan" else t for t in reference_forms(column)]
    got = W.replace_nan(column)
    assert got is column and got.tolist() == expected and all(type(t) is str for t in got.tolist())
    # The cleaning of whole arrays reads these cells as the text forms too.
    X = repeated(values, 2000, seed).reshape(-1, 2)
    clean = W.TextTransformer({}).replace_special_chars
    assert clean(X).tolist() == clean(obj(reference_forms(X.ravel())).reshape(-1, 2)).tolist()
