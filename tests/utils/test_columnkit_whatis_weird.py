"""Column type inference: an empty or one-character punctuation text met after a number stands for a
missing entry only in a column of numbers. In free text, where the texts that are no number fill more
rows than the numbers, it is a text like any other and the column stays text.

Every way through the count must agree: texts counted by hashing (with and without statistics, with
markers found by masks), a typed text array and an object column that only a sort can count.
"""
import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

from quorvel_libs.utils import columnkit as ck
from objcolumns import obj
from whatis_reference import assert_same_answer

GLOBAL = ck.global_missing_values_reference_list

SUMMARIES = ["A tool for maps", "Client for the web", "Infinity", "Lovely tensors", "fast json parser",
             "tiny web server"]
PHRASES = ["a tool for maps", "client for the web", "lovely tensors", "tiny web server"]

# values, markers, (missing, tag), the same with use_dtype_str1_flag False, the weird values reported
CASES = [
    # free text: the weird value is a text, and texts are not numbers
    pytest.param((["+8801670105219", ","] + SUMMARIES) * 3, None, ([], "char_str"),
                 ([","] + SUMMARIES, "char_str"), [], id="summaries-after-a-phone-number"),
    pytest.param((["+8801670105219", ","] + SUMMARIES) * 3, GLOBAL, ([], "char_str"),
                 ([","] + SUMMARIES, "char_str"), [], id="summaries-with-markers"),
    pytest.param(["12", "_", "alpha", "beta", "gamma"], None, ([], "char_str"),
                 (["_", "alpha", "beta", "gamma"], "char_str"), [], id="words-after-the-weird-value"),
    pytest.param(["-5"] + PHRASES + ["~"], None, ([], "char_str"), (PHRASES + ["~"], "char_str"), [],
                 id="phrases-before-the-weird-value"),
    # columns of numbers keep the weird value as a missing marker
    pytest.param(["12", "13", "14", ".", "15"], None, (["."], "int_str"), (["."], "int_str"), [],
                 id="point-before-the-numbers"),
    pytest.param(["1.5", "2.5", ",", "3.5"], None, ([","], "float_str"), ([","], "float_str"), [],
                 id="comma-before-decimals"),
    pytest.param(["+1", ",", "12", "13", "14"], None, ([","], "int_str"), ([","], "int_str"), [","],
                 id="comma-between-numbers"),
    pytest.param(["-3", "-4", "~", "5", "6", "7", "8", "nope"] * 2, None, (["nope", "~"], "int_str"),
                 (["nope", "~"], "char_str"), ["~"], id="numbers-one-word-and-a-tilde"),
    # rows decide, not distinct values; as many text rows as number rows keep the marker
    pytest.param(["1", "?", "ab", "ab"], None, ([], "char_str"), (["?", "ab"], "char_str"), [],
                 id="more-text-rows"),
    pytest.param(["1", "1", "?", "ab", "ab"], None, (["?"], "int_str"), (["?"], "int_str"), ["?"],
                 id="as-many-text-rows"),
    # texts shaped like weird values, and listed markers, are no evidence of free text
    pytest.param(["!", "#", "7", "~"], None, (["!", "#", "~"], "int_str"), (["!", "#", "~"], "int_str"), ["~"],
                 id="punctuation-only"),
    pytest.param(["5", "5", "?", "?", "?", "ab", "cd", "~"], GLOBAL, (["?", "ab", "cd", "~"], "int_str"),
                 (["?", "ab", "cd", "~"], "char_str"), ["~"], id="markers-count-as-no-text"),
]


class Text(str):
    """A text the counting by hashing does not take: the column is sorted instead."""


WAYS = {
    "object": obj,
    "typed": np.array,
    "sorted": lambda values: obj([Text(values[0])] + list(values[1:])),
}


@pytest.mark.parametrize("way", list(WAYS))
@pytest.mark.parametrize("values, reference, expected, expected_running, weird", CASES)
def test_weird_value_is_a_marker_only_in_a_column_of_numbers(values, reference, expected, expected_running,
                                                              weird, way):
    column = WAYS[way](values)
    assert ck.numpy_whatis(column, reference) == expected
    assert ck.numpy_whatis(column, reference, use_dtype_str1_flag=False) == expected_running
    for flag, answer in ((True, expected), (False, expected_running)):
        missing, tag, stats = ck.numpy_whatis(column, reference, use_dtype_str1_flag=flag, return_stats_flag=True)
        assert (missing, tag) == answer
        assert stats["weird_new_missing_values_list"] == weird
        # the scan tags every distinct value unless a weird value stopped it
        tagged = {t: n for t, n in stats["dtypes_cnt"].items() if t != "missing"}
        rows = {t: n for t, n in stats["dtypes_weighted_cnt_dict"].items() if t != "missing"}
        kept = len(values) - stats["dtypes_cnt"]["missing"]
        assert (sum(tagged.values()) == len(stats["unique_values"])) == (not weird)
        assert (sum(rows.values()) == kept) == (not weird)


def test_checks_that_read_the_tag_take_free_text_for_text():
    column = obj((["+8801670105219", ","] + SUMMARIES) * 3)
    assert ck.FCplus.is_column_string(column, GLOBAL)
    assert ck.FCplus.is_column_string(obj(["1", "2", "~"]), GLOBAL) is False


number_texts = st.sampled_from(["1", "-2", "+3", "12", "4.5", ".5"])
weird_texts = st.sampled_from(["", ",", "~", "_", ".", "?", "-", "!"])
plain_texts = st.sampled_from(["ab", "Cd", "x y", "Infinity", "nan", "1e5", "a"])


@st.composite
def mixed_text_columns(draw):
    """Number texts, weird-shaped texts and plain texts, each repeated a few times."""
    pool = draw(st.lists(st.one_of(number_texts, weird_texts, plain_texts), min_size=1, max_size=10, unique=True))
    picks = draw(st.lists(st.tuples(st.integers(0, len(pool) - 1), st.integers(1, 4)), min_size=1, max_size=12))
    return obj([pool[k] for k, times in picks for _ in range(times)])


@settings(max_examples=400, deadline=None)
@given(column=mixed_text_columns(), reference=st.sampled_from([None, GLOBAL, ["?"]]),
       use_dtype_str1_flag=st.booleans())
def test_weird_values_are_answered_as_the_plain_rule_answers(column, reference, use_dtype_str1_flag):
    assert_same_answer(column, reference, use_dtype_str1_flag)
    typed = column.astype(str)
    kwargs = {"use_dtype_str1_flag": use_dtype_str1_flag}
    assert ck.numpy_whatis(typed, reference, **kwargs) == ck.numpy_whatis(column, reference, **kwargs)
