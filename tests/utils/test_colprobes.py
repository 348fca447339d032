import threading
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pandas as pd
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quorvel_libs.utils.colprobes as FC
from objcolumns import obj

TEXT_DTYPES = [object, "str"]


class TestSign:
    @pytest.mark.parametrize(
        "values, positive, non_negative",
        [([1, 2, 3], True, True), ([0, 1], False, True), ([-1.5, 2.0], False, False)],
    )
    def test_series_and_array_give_numpy_booleans(self, values, positive, non_negative):
        for col in (pd.Series(values), np.array(values)):
            p, nn = FC.is_positive(col), FC.is_non_negative(col)
            assert isinstance(p, np.bool_) and isinstance(nn, np.bool_)
            assert p == positive and nn == non_negative

    def test_frame_answers_per_column(self):
        df = pd.DataFrame({"a": [-1, 2], "b": [1, 2]})
        out = FC.is_positive(df)
        assert isinstance(out, pd.Series) and out.tolist() == [False, True]
        assert out.index.tolist() == ["a", "b"]

    @pytest.mark.parametrize("values, expected", [([-1, 2], True), ([0, 2], False)])
    def test_not_all_non_negative_on_one_column_frame(self, values, expected):
        assert FC.is_not_all_non_negative(pd.DataFrame({"a": values})) is expected

    def test_not_all_non_negative_needs_a_frame(self):
        with pytest.raises(AttributeError):
            FC.is_not_all_non_negative(pd.Series([1, 2]))

    @pytest.mark.parametrize("dtype", TEXT_DTYPES)
    def test_text_column_cannot_be_compared(self, dtype):
        with pytest.raises(TypeError):
            FC.is_positive(pd.Series(["a", "b"], dtype=dtype))


def _column(rows, distinct):
    return pd.Series([i % distinct for i in range(rows)])


class TestCardinality:
    @pytest.mark.parametrize(
        "rows, distinct, expected",
        [(100, 9, True), (100, 10, False), (1000, 20, False), (3, 2, True), (5, 1, False), (20, 1, True)],
    )
    def test_is_categorical(self, rows, distinct, expected):
        col = _column(rows, distinct)
        assert FC.is_categorical(col) is expected
        assert FC.is_not_categorical(col) is (not expected)

    @pytest.mark.parametrize(
        "col, expected",
        [(_column(5, 4), False), (_column(5, 3), True), (pd.Series([1.5, 1.5, 2.5, 2.5, 4.5]), True)],
    )
    def test_is_lt80pc_unique_int(self, col, expected):
        assert FC.is_lt80pc_unique_int(col) is expected

    @pytest.mark.parametrize("col, expected", [(_column(10, 2), False), (_column(100, 3), True)])
    def test_is_categorical_mult_cats(self, col, expected):
        assert FC.is_categorical_mult_cats(col) is expected

    @pytest.mark.parametrize("col, expected", [(pd.Series([4, 4]), True), (pd.Series([4, 5]), False),
                                               (pd.Series([], dtype=float), False)])
    def test_is_constant(self, col, expected):
        assert FC.is_constant(col) is expected

    def test_frame_counts_all_cells(self):
        df = pd.DataFrame({"a": [1, 2, 1], "b": [3, 3, 3]})
        assert FC.is_constant(df) is False
        assert FC.is_lt80pc_unique_int(df) is False  # 3 distinct cells over 3 rows

    @pytest.mark.parametrize("predicate", [FC.is_categorical, FC.is_lt80pc_unique_int,
                                           FC.is_categorical_mult_cats, FC.is_not_categorical])
    def test_empty_column_divides_by_zero(self, predicate):
        with pytest.raises(ZeroDivisionError) as err:
            predicate(pd.Series([], dtype=float))
        assert str(err.value) == "float division"

    @pytest.mark.parametrize("dtype", TEXT_DTYPES)
    @pytest.mark.parametrize("predicate", [FC.is_categorical, FC.is_lt80pc_unique_int])
    def test_unsortable_column_reports_and_reraises(self, predicate, dtype, capsys):
        col = pd.Series(["a", "b", np.nan], dtype=dtype)
        with pytest.raises(TypeError):
            predicate(col)
        lines = capsys.readouterr().out.splitlines()
        assert lines[0].startswith("exception ")
        assert lines[1] == str(type(col))
        assert lines[-1] == "True"


class TestDates:
    @pytest.mark.parametrize(
        "col, expected",
        [
            (pd.Series(["2020-01-01", "2020-02-03"], dtype=object), True),
            (pd.Series(["2020-01-01", "2020-02-03"], dtype="str"), True),
            # texts written in different formats parse one by one
            (pd.Series(["2020-01-13", "03/02/2020", "5 May 2021 10:00"]), True),
            (pd.Series(["abc"], dtype=object), False),
            (pd.Series(["2020-01-01", "abc"], dtype="str"), False),
            (pd.Series(["abc", "2020-01-01"], dtype=object), False),
            (np.array([None, "2020-01-01"], dtype=object), True),
            (pd.Series([20200101, 20200102]), False),
            (np.array(["2020-01-01"], dtype=object), True),
            (pd.Series(["2020-01-01"], dtype="category"), False),
        ],
    )
    def test_is_string_in_datetime_format(self, col, expected):
        assert FC.is_string_in_datetime_format(col) is expected

    def test_judged_column_parses_with_shared_parser(self):
        from quorvel_libs._compat import to_datetime

        col = pd.Series(["2020-01-13", "13/01/2020 10:00"])
        assert FC.is_string_in_datetime_format(col) is True
        assert to_datetime(col).dt.day.tolist() == [13, 13]

    @pytest.mark.parametrize(
        "values, name, expected",
        [
            ([1, 2], "created__dt", True),
            ([1, 2], "Created__DT", False),
            ([1, 2], "UpdateTime", True),
            ([1, 2], "EpochStart", True),
            ([1, 2], "ship_DATE", True),
            ([1, 2], "amount", False),
            ([1, 2], None, False),
            ([1.0, 2.0], "date", False),
            (np.array([1, 2], dtype="int32"), "date", False),
        ],
    )
    def test_is_epoch(self, values, name, expected):
        assert FC.is_epoch(pd.Series(values, name=name)) is expected


def _geo(values, name, dtype="float64", index=None):
    return pd.Series(np.array(values, dtype=dtype), name=name, index=index)


class TestGeography:
    @pytest.mark.parametrize(
        "col, expected",
        [
            (_geo([-180.0, 0.0, 180.0], "pickup_longitude"), True),
            (_geo([-180, 0, 180], "pickup_longitude", dtype="int64"), False),
            (_geo([1.0, 2.0], "lon"), False),
            (_geo([1.0, 2.0], "log(longitude)"), False),
            (_geo([1.0, 2.0], "belongs"), True),  # a plain substring test
            (_geo([1.0, 2.0, 3.0, 4.0, 181.0], "longitude"), False),
            (_geo([np.nan, np.nan], "longitude"), False),
            (_geo([1.0, 2.0], "longitude", dtype="float32"), True),
            (_geo([1.0, 2.0], "longitude", index=["a", "b"]), True),
            (_geo([1.0, 2.0], "longitude", index=[5, 6]), True),
        ],
    )
    def test_is_longitude(self, col, expected, seeded):
        assert FC.is_longitude(col) is expected

    @pytest.mark.parametrize(
        "values, expected", [([-90.0, 0.0, 90.0], True), ([-90.5, 0.0], False), ([45.0, 91.0], False)]
    )
    def test_is_latitude_bounds_inclusive(self, values, expected, seeded):
        assert FC.is_latitude(_geo(values, "lat")) is expected

    def test_name_argument_overrides_series_name(self, seeded):
        col = _geo([1.0, 2.0], "speed")
        assert FC.is_longitude(col) is False
        assert FC.is_longitude(col, name="longitude") is True
        assert FC.is_latitude(_geo([1.0], "latitude"), name="x") is False

    def test_object_column_with_float_first_element(self, seeded):
        assert FC.is_latitude(pd.Series([10.0, 20.5], dtype=object, name="lat")) is True

    def test_sampling_draws_from_numpy_global_generator(self):
        col = _geo([0.0] * 999 + [200.0], "longitude")
        answers = []
        for _ in range(2):
            np.random.seed(3)
            answers.append(FC.is_longitude(col))
        assert answers[0] == answers[1]


class TestDistance:
    @pytest.mark.parametrize(
        "values, name, expected",
        [
            ([1, 2], "trip_distance", True),
            ([1.5], "distance_km", True),
            ([1, 2], "Distance", False),
            ([1, 2], "sqrt(trip_distance)", False),
            (np.array(["1"], dtype=object), "distance", False),
            (pd.array(["1"], dtype="str"), "distance", False),
            ([True], "distance", False),
        ],
    )
    def test_is_distance(self, values, name, expected):
        assert FC.is_distance(pd.Series(values, name=name)) is expected


@pytest.mark.parametrize(
    "predicate",
    [FC.is_categorical, FC.is_lt80pc_unique_int, FC.is_constant, FC.is_categorical_mult_cats,
     FC.is_not_categorical, FC.is_string_in_datetime_format, FC.is_epoch, FC.is_distance],
)
def test_predicates_leave_input_alone(predicate):
    col = pd.Series([3, 1, 2, 1], name="d_date")
    before = col.copy()
    predicate(col)
    assert col.equals(before) and col.name == "d_date"


# The hashed distinct count against the rule it replaces: the length of numpy's sorted unique values.
NUMERIC_DTYPES = ["bool", "int8", "int16", "int32", "int64", "uint8", "uint64", "float16", "float32", "float64"]


def sorted_count(values):
    return len(np.unique(values))


@st.composite
def columns(draw):
    kind = draw(st.sampled_from(NUMERIC_DTYPES + ["U", "S", "object str"]))
    n = draw(st.integers(0, 60))
    if kind in ("U", "S", "object str"):
        texts = st.text(alphabet="ab\u00e9\u4e2d\U0001f600 ", max_size=4) if kind != "S" else st.text("ab c", max_size=4)
        values = draw(st.lists(texts, min_size=n, max_size=n))
        return np.array(values, dtype=object if kind == "object str" else kind)
    specials = [0.0, -0.0, float("nan"), 1.5, -2.0] if kind.startswith("float") else [0, 1, 2, 100]
    pool = draw(st.lists(st.sampled_from(specials) | st.integers(-100, 100), min_size=1, max_size=8))
    values = draw(st.lists(st.sampled_from(pool), min_size=n, max_size=n))
    with np.errstate(over="ignore"):
        return np.array(values).astype(kind)


MANY_KINDS = ["float64", "float32", "int64", "uint64", "U", "S", "object str"]


def many_values(kind, distinct):
    """About `distinct` values of one kind, each in two rows or so, in random order: floats with
    NaNs and both zeros, unsigned integers past 2**63, texts each in an object of its own."""
    picks = np.random.default_rng(distinct).integers(0, distinct, 2 * distinct)
    if kind.startswith("float"):
        values = np.where(picks % 101 == 0, np.nan, (picks - distinct // 2) * 0.25)
        values[picks % 103 == 0] = -0.0
        return values.astype(kind)
    if kind in ("int64", "uint64"):
        return picks.astype(kind) * 7919 + (2 ** 63 if kind == "uint64" else -10 ** 6)
    texts = [f"value {k}" + "é" * (k % 3) for k in picks]
    if kind == "S":
        return np.array([t.encode("utf-8") for t in texts])
    return obj([(t + " ")[:-1] for t in texts]) if kind == "object str" else np.array(texts)


@pytest.fixture
def sorts(monkeypatch):
    """The columns handed to numpy's sorted unique meanwhile."""
    calls = []
    unique = np.unique

    def counted(values, *args, **kwargs):
        calls.append(values)
        return unique(values, *args, **kwargs)

    monkeypatch.setattr(np, "unique", counted)
    return calls


class TestHashedCount:
    @settings(max_examples=300, deadline=None)
    @given(col=columns(), stop_at=st.integers(-1, 25))
    def test_equals_the_sorted_count_up_to_the_bound(self, col, stop_at):
        u = sorted_count(col)
        assert FC._distinct_count(col, stop_at) == (u if stop_at < 0 else min(u, stop_at))
        strided = col[::2]
        assert FC._distinct_count(strided, -1) == sorted_count(strided)

    @settings(max_examples=100, deadline=None)
    @given(col=columns())
    def test_predicates_answer_as_with_the_sort(self, col):
        n, u = len(col), sorted_count(col)
        if n:
            assert FC.is_categorical(col) is ((u / n < 0.1 and u < 20) or u == 2)
            assert FC.is_lt80pc_unique_int(col) is (u / n < 0.8)
            assert FC.is_categorical_mult_cats(col) is (((u / n < 0.1 and u < 20) or u == 2) and u > 2)
        assert FC.is_constant(col) is (u == 1)

    @pytest.mark.parametrize(
        "col",
        [np.array(["a", None, "a"], dtype=object), np.array([1, 1.0, "1"], dtype=object),
         np.array(["2020-01-01", "2020-01-02"], dtype="datetime64[D]"), np.array([1 + 2j])],
        ids=["none among texts", "mixed objects", "dates", "complex"],
    )
    def test_leaves_to_the_sort_what_only_it_can_tell(self, col):
        assert FC._distinct_count(col, -1) is None

    @pytest.mark.parametrize("values", [
        np.arange(-5000, 5000, 3, dtype=np.int64),                     # close together, negative
        np.array([0, 65535, 7] * 100, dtype=np.int64),                 # the widest span counted by flags
        np.array([0, 65536, 7] * 100, dtype=np.int64),                 # one past it: hashed
        np.array([np.iinfo(np.int64).min, np.iinfo(np.int64).max, -1, 0] * 50),
        np.array([np.iinfo(np.int32).min, np.iinfo(np.int32).max, -1] * 50, dtype=np.int32),
        np.iinfo(np.uint64).max - np.arange(2000, dtype=np.uint64),   # close together past 2**63
        np.arange(0, 4000, dtype=np.uint32)[::-1],
        np.array([-32768, 32767, -1, 0] * 50, dtype=np.int16),
    ], ids=["negatives", "span 65536", "span 65537", "int64 extremes", "int32 extremes", "uint64 top", "uint32",
            "int16 extremes"])
    @pytest.mark.parametrize("stop_at", [-1, 5, 300])
    def test_integers_close_together_or_far_apart(self, values, stop_at):
        col = np.random.default_rng(1).permutation(np.concatenate([values, values[::7]]))
        u = sorted_count(col)
        assert FC._distinct_count(col, stop_at) == (u if stop_at < 0 else min(u, stop_at))

    @pytest.mark.parametrize("kind", MANY_KINDS)
    @pytest.mark.parametrize("stop_at", [-1, 2000])
    def test_every_key_in_one_slot_counts_by_the_sort(self, one_slot, sorts, kind, stop_at):
        # The probes grow long soon after the first hundred values: the column is counted by
        # numpy's sorted unique instead, with the same answer.
        col = many_values(kind, 3000)
        u = sorted_count(col)
        del sorts[:]
        assert FC._distinct_count(col, stop_at) == (u if stop_at < 0 else min(u, stop_at))
        assert len(sorts) == 1

    @pytest.mark.parametrize("kind", MANY_KINDS)
    def test_ordinary_columns_are_counted_by_hashing(self, sorts, kind):
        col = many_values(kind, 100_000)
        u = sorted_count(col)
        del sorts[:]
        assert FC._distinct_count(col, -1) == u
        assert sorts == []

    def test_many_threads_count_as_one(self):
        rng = np.random.default_rng(3)
        cols = [rng.integers(0, 50, 200_000).astype(float), np.array(["w%d" % v for v in rng.integers(0, 30, 50_000)], dtype=object),
                rng.integers(0, 10**6, 200_000), np.array(["t%d" % v for v in rng.integers(0, 9, 50_000)])]
        expected = [FC._distinct_count(c, -1) for c in cols]
        assert expected == [sorted_count(c) for c in cols]
        with ThreadPoolExecutor(8) as pool:
            shared = list(pool.map(lambda i: FC._distinct_count(cols[i % 4], -1), range(32)))
            separate = list(pool.map(lambda i: FC._distinct_count(cols[i % 4].copy(), -1), range(32)))
        assert shared == separate == expected * 8


def test_distinct_count_holds_texts_that_another_thread_replaces():
    # A thread rewriting the column while counts run must not free a text under a count (a freed
    # one would be miscounted, or be a use after free), whether or not the count gives the GIL up.
    column = np.empty(400, dtype=object)
    column[:] = ["%05d" % i + "x" * 20_000 for i in range(400)]
    done = threading.Event()

    def rewrite():
        k = 0
        while not done.is_set():
            column[k % 400] = "%05d" % (k + 1000) + "y" * 20_000
            k += 1

    writer = threading.Thread(target=rewrite)
    writer.start()
    try:
        answers = {FC.is_lt80pc_unique_int(column) for _ in range(30)}
    finally:
        done.set()
        writer.join()
    assert answers == {False}
