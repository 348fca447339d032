import os
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest

from quorvel_libs.vintrel.transforms import elementops as E

PARTS = ["day", "week", "month", "year", "dayofweek", "hour"]


def fnv1a64(text):
    """Reference: FNV-1a 64 over the UTF-8 bytes, read as a signed 64-bit integer."""
    h = 0xCBF29CE484222325
    for byte in text.encode("utf-8", "surrogatepass"):
        h = ((h ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h - (1 << 64) if h >= 1 << 63 else h


def expected_hashes(x, y):
    # str of each cell, read one by one: Series.apply would store the texts in pandas' text dtype,
    # which refuses lone surrogates where pyarrow backs it
    return [fnv1a64(str(a) + "," + str(b)) for a, b in zip(x, y)]


class TestDateExtract:
    @pytest.mark.parametrize(
        "values, row",
        [
            (pd.Series([0]), [1, 1, 1, 1970, 3, 0]),
            (pd.Series([86_400_000_000_000]), [2, 1, 1, 1970, 4, 0]),
            (pd.Series(["2021-03-15 13:45"]), [15, 11, 3, 2021, 0, 13]),
            (pd.Series(["2021-03-15 13:45"], dtype=object), [15, 11, 3, 2021, 0, 13]),
            (pd.Series(["2021-01-03"]), [3, 53, 1, 2021, 6, 0]),  # ISO week of the previous year
            (pd.Series(pd.to_datetime(["2021-03-15 13:45"]).astype("datetime64[s]")),
             [15, 11, 3, 2021, 0, 13]),
        ],
    )
    def test_parts(self, values, row):
        out = E.date_extract(values)
        assert list(out.columns) == PARTS
        assert out.iloc[0].tolist() == row
        assert (out.dtypes == "int64").all()

    def test_texts_and_epochs_agree(self):
        texts = pd.Series(["2021-03-15 13:45:10", "1999-12-31 23:59:59"], index=[7, 3])
        epochs = pd.Series(pd.to_datetime(texts).astype("datetime64[ns]").astype("int64"), index=[7, 3])
        by_text, by_epoch = E.date_extract(texts), E.date_extract(epochs)
        pd.testing.assert_frame_equal(by_text, by_epoch)
        assert by_text.index.tolist() == [7, 3]

    def test_texts_in_different_formats_parse_one_by_one(self):
        out = E.date_extract(pd.Series(["2021-03-15", "16/03/2021 13:45", "March 17, 2021"]))
        assert out["day"].tolist() == [15, 16, 17]
        assert out["hour"].tolist() == [0, 13, 0]

    def test_missing_dates_give_nan_rows(self):
        out = E.date_extract(pd.Series(["2021-03-15 13:45", None], index=[4, 4]))
        assert (out.dtypes == "float64").all()
        assert out.iloc[0].tolist() == [15.0, 11.0, 3.0, 2021.0, 0.0, 13.0]
        assert out.iloc[1].isna().all()
        assert out.index.tolist() == [4, 4]

    def test_timezone_aware_dates_keep_their_zone(self):
        stamps = pd.Series(pd.to_datetime(["2021-03-15 23:30"]).tz_localize("Asia/Tokyo"))
        assert E.date_extract(stamps).iloc[0].tolist() == [15, 11, 3, 2021, 0, 23]

    @pytest.mark.parametrize("values", [np.array([0]), [0, 1], 0])
    def test_non_series_input_raises_attribute_error(self, values):
        with pytest.raises(AttributeError):
            E.date_extract(values)

    def test_unparseable_text_raises(self):
        with pytest.raises(ValueError):
            E.date_extract(pd.Series(["2021-03-15", "not a date"]))

    def test_input_left_alone(self):
        col = pd.Series(["2021-03-15"])
        E.date_extract(col)
        assert col.tolist() == ["2021-03-15"]


class TestHashPair:
    @pytest.mark.parametrize(
        "x, y",
        [
            (pd.Series([1, 2]), pd.Series([10, 20])),
            (pd.Series([1.0]), pd.Series([2])),
            (pd.Series([np.iinfo(np.int64).min, -1, 0]), pd.Series(np.array([2**64 - 1, 0, 7], dtype="uint64"))),
            (pd.Series(np.array([-3, 4], dtype="int8")), pd.Series(np.array([200, 65535], dtype="uint16").astype("uint16"))),
            (pd.Series([0.1, 1e16, 1e-5, -0.0, np.nan, np.inf, -np.inf, 5e-324, 123456789.125]),
             pd.Series([1e15, 2.5e-300, 1.0, 0.0, 1e22, 3.0, 0.3, 1.7976931348623157e308, 100.0])),
            (pd.Series(np.array([0.1, 3.3e-8], dtype="float32")), pd.Series(np.array([0.1, 65504], dtype="float16"))),
            (pd.Series([True, False]), pd.Series(["a", "b"], dtype=object)),
            (pd.Series([1, "a", None, 2.5, (1, 2)], dtype=object), pd.Series(["x", np.nan, "café", "☃", "𝄞"])),
            (pd.Series(["x", None], dtype="str"), pd.Series([1, None], dtype="Int64")),
            (pd.Series(pd.to_datetime(["2020-01-01", None])), pd.Series(["a", "b"], dtype="category")),
            (pd.Series([pd.Timedelta(1, "s")]), pd.Series([1 + 2j])),
            (pd.Series(["\ud800"], dtype=object), pd.Series([""], dtype=object)),
            (pd.Series(np.array([1, -2], dtype=">i8")), pd.Series(np.array([0.5, 1e300], dtype=">f8"))),
            (pd.Series(np.array([1.5, 0.1], dtype=np.longdouble)), pd.Series([1, 2])),
        ],
    )
    def test_hash_of_joined_texts(self, x, y):
        out = E.hash_pair(x, y)
        assert out.dtype == np.int64
        assert out.tolist() == expected_hashes(x, y)
        assert out.index.equals(x.index)

    def test_floats_read_as_python_prints_them(self):
        rng = np.random.default_rng(11)
        any_bits = rng.integers(0, 2**64, 4000, dtype=np.uint64).view(np.float64)
        few_decimals = np.round(rng.normal(size=4000) * 10.0 ** rng.integers(-4, 15, 4000), rng.integers(0, 8))
        x, y = pd.Series(any_bits), pd.Series(few_decimals)
        assert E.hash_pair(x, y).tolist() == expected_hashes(x, y)
        assert E.hash_pair(y.astype("float32"), x).tolist() == expected_hashes(y.astype("float32"), x)

    def test_strided_columns(self):
        base = np.arange(20, dtype="int64").reshape(10, 2)
        x, y = pd.Series(base[:, 1]), pd.Series(base[::-1, 0].astype("float64"))
        assert E.hash_pair(x, y).tolist() == expected_hashes(x, y)

    @pytest.mark.parametrize("kind", ["numeric", "object"])
    def test_long_columns(self, kind):
        # Long columns are hashed in blocks; every row must still get its own pair's hash.
        n = 300_007
        rng = np.random.default_rng(5)
        x = pd.Series(rng.integers(-10**6, 10**6, n))
        y = pd.Series(np.round(rng.normal(size=n) * 100, 2))
        if kind == "object":
            x = x.astype(str).astype(object)
        out = E.hash_pair(x, y).to_numpy()
        rows = np.unique(np.r_[rng.integers(0, n, 500), 0, 65535, 65536, n // 2, n - 1])
        assert out[rows].tolist() == expected_hashes(x.iloc[rows], y.iloc[rows])
        assert (out[:1000] == E.hash_pair(x.iloc[:1000], y.iloc[:1000]).to_numpy()).all()

    def test_integer_and_float_forms_differ(self):
        a = E.hash_pair(pd.Series([1]), pd.Series([2]))
        b = E.hash_pair(pd.Series([1.0]), pd.Series([2]))
        assert a.iloc[0] != b.iloc[0]

    def test_documented_values(self):
        out = E.hash_pair(pd.Series([1, 2]), pd.Series([10, 20]))
        assert out.tolist() == [fnv1a64("1,10"), fnv1a64("2,20")]

    def test_same_value_in_another_process(self):
        # The interpreter salts str hashes per process; these must not depend on that salt.
        code = (
            "import pandas as pd\n"
            "from quorvel_libs.vintrel.transforms import elementops as E\n"
            "print(E.hash_pair(pd.Series(['a', 'b']), pd.Series([1.5, 2])).tolist())\n"
        )
        here = E.hash_pair(pd.Series(["a", "b"]), pd.Series([1.5, 2])).tolist()
        env = dict(os.environ, PYTHONHASHSEED="12345", PYTHONPATH=os.pathsep.join(sys.path))
        out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
        assert out.stdout.strip() == str(here)

    def test_pairs_matched_by_label(self):
        x = pd.Series([1, 2, 3], index=[0, 1, 2], name="a")
        y = pd.Series([20, 30, 40], index=[1, 2, 3], name="a")
        out = E.hash_pair(x, y)
        assert out.index.tolist() == [0, 1, 2, 3]
        assert out.tolist() == [0, fnv1a64("2,20"), fnv1a64("3,30"), 0]
        assert out.name == "a"

    def test_reordered_labels(self):
        x = pd.Series(["p", "q"], index=["b", "a"])
        y = pd.Series(["r", "s"], index=["a", "b"])
        out = E.hash_pair(x, y)
        assert out.to_dict() == {"a": fnv1a64("q,r"), "b": fnv1a64("p,s")}

    @pytest.mark.parametrize("xn, yn, name", [("a", "a", "a"), ("a", "b", None), (None, "b", None)])
    def test_result_name(self, xn, yn, name):
        assert E.hash_pair(pd.Series([1], name=xn), pd.Series([2], name=yn)).name == name

    def test_empty_series(self):
        out = E.hash_pair(pd.Series([], dtype="int64"), pd.Series([], dtype=object))
        assert len(out) == 0 and out.dtype == np.int64
        one_sided = E.hash_pair(pd.Series([1, 2]), pd.Series([], dtype="int64"))
        assert one_sided.tolist() == [0, 0]

    def test_arrays_raise_attribute_error(self):
        with pytest.raises(AttributeError):
            E.hash_pair(np.array([1]), np.array([2]))

    def test_repeated_labels_and_a_column_rewritten_midway(self):
        # Label columns repeat a few objects; a str() that rewrites the column must leave the rows after
        # it hashed by the texts they hold then, even where a new text takes a freed label's place.
        values = np.empty(6, dtype=object)
        values[:] = ["".join(["lab", "0"]), "".join(["lab", "1"]), None, None, None, None]
        values[2], values[4] = values[0], values[0]

        class Rewrite:
            def __str__(self):
                values[0] = values[2] = values[4] = None
                values[4] = "".join(["lax", "4"])
                return "r"

        values[3], values[5] = Rewrite(), values[1]
        out = E.hash_pair(pd.Series(values, dtype=object, copy=False), pd.Series(range(6)))
        texts = ["lab0,0", "lab1,1", "lab0,2", "r,3", "lax4,4", "lab1,5"]
        assert out.tolist() == [fnv1a64(t) for t in texts]

    def test_failing_str_propagates(self):
        class Bad:
            def __str__(self):
                raise RuntimeError("no text")

        with pytest.raises(RuntimeError, match="no text"):
            E.hash_pair(pd.Series([Bad()], dtype=object), pd.Series([1]))


@pytest.mark.parametrize(
    "args, kinds",
    [
        ((0, 0, 3, 4), (float, int)),
        ((np.array([0.0, 1.0]), np.array([0.0, 1.0]), np.array([3.0, 1.0]), np.array([4.0, 2.0])),
         (np.ndarray, np.ndarray)),
        ((pd.Series([0.0, 1.0]), pd.Series([0.0, 1.0]), pd.Series([3.0, 1.0]), pd.Series([4.0, 2.0])),
         (pd.Series, pd.Series)),
    ],
    ids=["numbers", "arrays", "series"],
)
def test_distances_keep_the_kind_of_their_inputs(args, kinds):
    d, m = E.distance(*args), E.m_distance(*args)
    assert type(d) is kinds[0] and type(m) is kinds[1]
    assert np.asarray(d).ravel()[0] == 5.0 and np.asarray(m).ravel()[0] == 7


def test_distance_values():
    assert E.distance(0, 0, 3, 4) == 5.0 and isinstance(E.distance(0, 0, 3, 4), float)
    assert E.m_distance(0, 0, 3, 4) == 7
    assert E.m_distance(lat1=1, long1=-2, lat2=-1, long2=2) == 6
    s = E.distance(pd.Series([0.0], index=[1]), pd.Series([0.0], index=[1]),
                   pd.Series([3.0], index=[1]), pd.Series([4.0], index=[1]))
    assert s.index.tolist() == [1] and s.tolist() == [5.0]


class TestSpeed:
    def test_numbers(self):
        assert E.speed(10, 2, 4) == 5.0
        assert E.speed(distance=10, time1=2, time2=4) == 5.0

    def test_equal_times(self):
        with pytest.raises(ZeroDivisionError):
            E.speed(10, 3, 3)
        with np.errstate(divide="ignore", invalid="ignore"):
            out = E.speed(np.array([10.0, 0.0]), np.array([3.0, 3.0]), np.array([3.0, 3.0]))
        assert np.isinf(out[0]) and np.isnan(out[1])

    def test_series_align_by_label(self):
        out = E.speed(pd.Series([10.0, 20.0], index=[0, 1]), pd.Series([0.0, 0.0], index=[1, 0]),
                      pd.Series([2.0, 4.0], index=[0, 1]))
        assert out.tolist() == [5.0, 5.0]


def test_cube():
    assert E.cube(2) == 8
    ints = E.cube(np.array([2, -3]))
    assert ints.tolist() == [8, -27] and ints.dtype.kind == "i"
    floats = E.cube(pd.Series([1.5], index=[9]))
    assert isinstance(floats, pd.Series) and floats.to_dict() == {9: 3.375}


def test_sigmoid():
    assert E.sigmoid(0) == 0.5
    out = E.sigmoid(pd.Series([0.0, 100.0, -100.0]))
    assert isinstance(out, pd.Series)
    assert np.allclose(out, [0.5, 1.0, 0.0])


def test_dummyret2():
    assert E.dummyret2(3) == (3, 6)
    arr = np.array([1, 2])
    first, second = E.dummyret2(arr)
    assert first is arr and second.tolist() == [2, 4]


@pytest.mark.parametrize("fn", [E.distance, E.m_distance])
def test_text_inputs_raise_type_error(fn):
    with pytest.raises(TypeError):
        fn("a", "b", "c", "d")
