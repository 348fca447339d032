"""Texts not yet readied (made by an old extension through the wide-character interface of 3.11)
read by every face whose kernel reads text data: each answer equals the one for the same ready texts.

Each face builds its column inside the call, from `make`, so that every text reaches the kernel
exactly as made: storing a text in an object array readies nothing, while hashing, comparing,
len() or printing it would (see tests/support/unready.py).
"""
import numpy as np
import pandas as pd
import pytest

from quorvel_libs.sklearn.rankcoder import Rankcoder
from quorvel_libs.transformers import wordfeatures as W
from quorvel_libs.utils import colprobes, columnkit as C
from quorvel_libs.utils.columnkit import FCplus
from quorvel_libs.vintrel.transforms import elementops as E
from quorvel_libs.vintrel.transforms.auxcraft import StringLabeler
import unready as U
from plainvalues import plain

pytestmark = pytest.mark.skipif(not U.AVAILABLE, reason=U.REASON)

# Texts of every storage width once readied (ASCII, Latin-1, two and four bytes a character),
# number texts, blanks, a marker and the empty text.
NUMBERS = ["2.5", "-1e3", "7", " 4.25 ", "2.5"]
WORDS = ["a b", "é ü", "€ 1", "x\t𝟘", "?", "", "nan", "2.5"]
# Enough distinct texts for the float and MD5 kernels to read them with the GIL released.
MANY = 2000


def ready(text):
    return text


def col(values, make):
    return U.column(values, make)


def two_d(values, make):
    return col(values, make).reshape(-1, 1)


def rankcoder_codes(make):
    enc = Rankcoder().fit(two_d(WORDS, ready))
    return enc.transform(two_d(WORDS[::-1], make)), Rankcoder().fit(two_d(WORDS, make)).categories_


def string_labeler_codes(make):
    fitted = StringLabeler().fit(two_d(WORDS, make), None, ["t"], ["object"])
    return fitted.label_maps_, fitted.transform(two_d(WORDS[::-1], make))


def hash_pairs(make):
    x = pd.Series(col(WORDS, make), dtype=object)
    y = pd.Series(col(WORDS[::-1], make), dtype=object)
    return E.hash_pair(x, y)


def sentence_features(make):
    train = two_d(["a b a", "é ü a", "b €", "a 𝟘 b"] * 5, ready)
    gen = W.Word2VecTransformer(output_dim=2, min_count=1, text_columns=[0]).fit(train)
    return gen.generate_feature(0, col(WORDS, make))


# Each face: a call of the public API taking its texts from `make`.
FACES = {
    "whatis": lambda make: C.numpy_whatis(col(NUMBERS + ["?", "x"], make), ["?"]),
    "whatis-stats": lambda make: C.numpy_whatis(col(NUMBERS + ["x", "é"], make), return_stats_flag=True),
    "whatis-markers-stats": lambda make: C.numpy_whatis(col(WORDS, make), ["?", ""], return_stats_flag=True),
    "isin": lambda make: C.numpy_isin(col(WORDS, make), ["2.5", "é ü", "x\t𝟘"]),
    "isin-with-nulls": lambda make: C.numpy_isin(col(WORDS + [None], make), ["2.5", np.nan, "€ 1"]),
    "missing-indicator": lambda make: C.numpy_compute_missing_indicator(col(WORDS, make), ["?", "é ü", "", "zz"]),
    "indicator-mask": lambda make: C.indicator_mask({"a b", "x\t𝟘", "€ 1"}, col(WORDS, make)),
    "floatstr": lambda make: C.numpy_floatstr2float(col(NUMBERS + ["x", "١٢"], make)),
    "floatstr-markers": lambda make: C.numpy_floatstr2float(col(NUMBERS + ["?"], make), ["?", "7"]),
    "compress-string": lambda make: C.compress_str_column(col(WORDS, make), ["?"], "string"),
    "compress-md5": lambda make: C.compress_str_column(col(WORDS, make), ["?"], "md5"),
    "floatstr-many": lambda make: C.numpy_floatstr2float(col(NUMBERS * MANY, make), ["?"]),
    "compress-md5-many": lambda make: C.compress_str_column(col(WORDS * MANY, make), ["?"], "md5"),
    "compress-md5-interpreter-markers": lambda make: C.compress_str_column(col(WORDS, make), [np.str_("?")], "md5"),
    "unique-values": lambda make: C.get_unique_values(col(WORDS, make), ["?"], return_counts=True),
    "categories": lambda make: C.numpy_get_categories(two_d(WORDS, make), [0], ["?", ""]),
    "isintstr": lambda make: C.numpy_isintstr(col(["x", "é", "a1"], make)),
    "rankcoder": rankcoder_codes,
    "hash-pair": hash_pairs,
    "string-labeler": string_labeler_codes,
    "clean-texts": lambda make: W.TextTransformer({}).replace_special_chars(two_d(WORDS, make)),
    "sentence-features": sentence_features,
    "distinct-count": lambda make: (colprobes.is_lt80pc_unique_int(col(WORDS, make)),
                                    colprobes.is_constant(col(["a b", "€ 1"], make))),
    "fcplus-categorical": lambda make: FCplus.is_column_categorical(col(["1.5", "2.5", "a", "b"], make), ["a", "b"]),
    "fcplus-missing": lambda make: FCplus.is_column_missing(col(["a", "b", "-", "a"], make)),
    "fcplus-classes": lambda make: FCplus.getClasses(col(["a", "é", "?", "a"], make)),
}


@pytest.mark.parametrize("face", list(FACES.values()), ids=list(FACES))
def test_face_reads_unready_texts_as_ready_ones(face, capsys):
    expected = plain(face(ready)), capsys.readouterr().out
    got = plain(face(U.unready)), capsys.readouterr().out
    assert got == expected


# int() refuses a text that cannot be readied with ValueError, which the integer scan takes as "no
# integer", as it does in the interpreter; every other face hashes, compares or reads the text.
RAISING = [name for name in FACES if name != "isintstr"]


@pytest.mark.parametrize("face", [FACES[name] for name in RAISING], ids=RAISING)
def test_face_raises_when_a_text_cannot_be_readied(face):
    # Readying fails (a character past U+10FFFF): the interpreter's error, not an answer made of
    # texts read as empty.
    with pytest.raises(ValueError, match=r"U\+110000 is not in range"):
        face(U.unreadiable)


def test_integer_scan_takes_a_text_that_cannot_be_readied_as_no_integer():
    assert C.numpy_isintstr(col(["x", "12"], U.unreadiable)) is True
    assert C.numpy_isintstr(col(["x", "12"], U.unready)) is False


def test_md5_raises_the_first_rows_error_first():
    # Row by row, as hashing each text's UTF-8 bytes in turn: the lone surrogate fails before the
    # text that cannot be readied is reached.
    column = col(["ok", "x\ud800", None], U.unready)
    column[2] = U.unreadiable("later")
    with pytest.raises(UnicodeEncodeError):
        C.compress_str_column(column, ["?"], "md5")
