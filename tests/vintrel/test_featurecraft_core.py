import inspect
import json
import pickle
import random

import numpy as np
import pandas as pd
import pytest

import quorvel_libs.vintrel.transforms.featurecraft as fc
import quorvel_libs.vintrel.transforms._admission as adm
from quorvel_libs.vintrel.transforms.featurecraft import (
    DataUtils,
    DatasetS,
    MakeDFReady,
    PreprocessDF,
    TNoOp,
    Tproxy,
    resolve_basic_datatypes,
)

UUID_LEN = 36
ENGINE = "quorvel_libs.vintrel.transforms.featurecraft"


class Frame:
    """The caller's frame type: column labels, item access by label and ``withColumn``."""

    def __init__(self, cols):
        self.cols = dict(cols)

    @property
    def columns(self):
        return list(self.cols)

    def __getitem__(self, label):
        return self.cols[label]

    def withColumn(self, name, column):
        new = dict(self.cols)
        new[name] = column
        return Frame(new)


# ----------------------------------------------------------------------------- module set-up


def test_module_bindings_and_class_order():
    import quorvel_libs.utils.colprobes as colprobes
    import quorvel_libs.utils.frameaid as frameaid
    import quorvel_libs.vintrel.transforms.elementops as elementops
    import quorvel_libs.vintrel.transforms.estimatorshim as shim

    assert fc.FC is colprobes and fc.TExtras is elementops
    assert fc.VintrelTransformer is shim.VintrelTransformer
    assert fc.DataUtils is not frameaid.DataUtils
    assert hasattr(fc.DataUtils, "build_json_objects") and not hasattr(frameaid.DataUtils, "build_json_objects")
    assert (fc.JSON_FUNCTION_NAME_TOKEN, fc.JSON_PARAMETER_TOKEN, fc.JSON_TYPE_TOKEN,
            fc.JSON_TYPE_FEATURE_VALUE, fc.JSON_TYPE_FUNCTION_VALUE) == (
        "functionName", "parameter", "type", "feature", "function")
    order = ["AbstractCandidatesSpaceDescriptor", "SingletonCandidateSpaceDescriptor", "CandidatesSpaceDescriptor",
             "DatasetS", "MakeDFReady", "FS1", "FS2", "FS3", "Tproxy", "DataUtils", "TNoOp", "TA1", "TA2",
             "TGen", "TB1", "TB2", "TAM", "DropTransform", "TransformBase", "PreprocessDF"]
    classes = [v for v in vars(fc).values() if isinstance(v, type) and v.__module__ == ENGINE]
    classes.sort(key=lambda c: inspect.getsourcelines(c)[1])
    assert [c.__qualname__ for c in classes] == order
    for name in ["DatasetS", "MakeDFReady", "DataUtils", "TransformBase"]:
        assert getattr(fc, name).__bases__ == (object,)
    for name in ["Tproxy", "TNoOp", "PreprocessDF", "FS1", "TA1", "TAM"]:
        assert getattr(fc, name).__bases__ == (fc.VintrelTransformer,)
    assert not hasattr(MakeDFReady(), "get_params")


def test_engine_transforms_keep_their_transform_signature():
    t = TNoOp(np.sqrt, "x", None, None)
    marker = object()
    assert t.transform(df=marker) is marker
    assert t.fit_transform(marker, [0]) is marker


# ----------------------------------------------------------------------------- DataUtils


@pytest.mark.parametrize(
    "words, expected",
    [
        (["numeric"], DataUtils.NumericDataTypes()),
        (["float", "int"], DataUtils.FloatDataTypes() + DataUtils.IntDataTypes()),
        (["numeric", "float"], DataUtils.NumericDataTypes() + DataUtils.FloatDataTypes()),
        (["integer", "int64"], DataUtils.IntDataTypes() + ["int64"]),
        ([], []),
        ("numeric", list("numeric")),
    ],
)
def test_resolve_basic_datatypes(words, expected):
    assert resolve_basic_datatypes(words) == expected


def test_dtype_lists_and_positional_only_members():
    assert len(DataUtils.NumericDataTypes()) == 17 and DataUtils.IntDataTypes() == DataUtils.NumericDataTypes()[:14]
    assert DataUtils.FloatDataTypes() == ["float16", "float32", "float64"]
    a = DataUtils.NumericDataTypes()
    a.append("x")
    assert len(DataUtils.NumericDataTypes()) == 17
    for call in (lambda: resolve_basic_datatypes(datatypes=["numeric"]),
                 lambda: DataUtils.replace_nan_and_inf(col=np.zeros(2)),
                 lambda: DataUtils.get_json_for_name(name="a")):
        with pytest.raises(TypeError):
            call()
    with pytest.raises(TypeError):
        resolve_basic_datatypes(None)


@pytest.mark.parametrize("dtype", [np.float64, np.float32, np.float16])
@pytest.mark.parametrize(
    "view",
    [
        lambda a: a,
        lambda a: a.reshape(3, 4),
        lambda a: a.reshape(3, 4).T,  # Fortran order
        lambda a: a.reshape(3, 4)[:, ::-2],  # negative, non-unit strides
        lambda a: a[::3],
    ],
    ids=["flat", "2d-c", "2d-f", "strided", "step"],
)
def test_replace_nan_and_inf_in_place(dtype, view):
    base = np.array([np.nan, 1.0, np.inf, -np.inf, 2.0, np.nan, 3.0, -np.inf, 4.0, 5.0, np.inf, 6.0], dtype=dtype)
    expected = view(np.where(np.isfinite(base), base, 0).astype(dtype))
    untouched = base.copy()
    col = view(base)
    out = DataUtils.replace_nan_and_inf(col)
    assert out is col
    np.testing.assert_array_equal(out, expected)
    # Elements outside the view are left alone.
    mask = np.ones(base.shape, bool)
    mask[np.isin(np.arange(12), view(np.arange(12)).ravel())] = False
    np.testing.assert_array_equal(base[mask], untouched[mask])


def test_replace_nan_and_inf_large_block_with_sparse_hits():
    col = np.arange(10_000, dtype=np.float64)
    col[[0, 255, 256, 9_999]] = [np.nan, np.inf, -np.inf, np.nan]
    DataUtils.replace_nan_and_inf(col)
    assert np.isfinite(col).all() and col[[0, 255, 256, 9_999]].tolist() == [0, 0, 0, 0]
    assert col[257] == 257


@pytest.mark.parametrize("col", [np.array(np.inf), np.empty((0, 3)), np.full((4, 1, 2), np.nan, dtype=np.float32)])
def test_replace_nan_and_inf_scalar_and_empty_shapes(col):
    out = DataUtils.replace_nan_and_inf(col)
    assert out is col and out.shape == col.shape and not out.any()


def test_replace_nan_and_inf_read_only_cleans_a_copy():
    frame = pd.DataFrame({"a": [np.nan, 1.0, np.inf]})
    arr = frame["a"].to_numpy()
    assert not arr.flags.writeable
    out = DataUtils.replace_nan_and_inf(arr)
    assert out is not arr and out.tolist() == [0.0, 1.0, 0.0]
    assert np.isnan(frame["a"].iloc[0])


def test_replace_nan_and_inf_series_over_read_only_array_cleans_a_copy():
    arr = np.array([1.0, np.nan, np.inf, -np.inf])
    arr.flags.writeable = False
    series = pd.Series(arr, copy=False)
    out = DataUtils.replace_nan_and_inf(series)
    assert out.tolist() == [1.0, 0.0, 0.0, 0.0]
    assert np.isnan(arr[1]) and np.isinf(arr[2])


@pytest.mark.parametrize(
    "col, expected",
    [
        (np.array([1, 2], dtype=np.int64), [1, 2]),
        (np.array([True, False]), [True, False]),
        (np.array([np.nan, 2.0], dtype=">f8"), [0.0, 2.0]),
        (np.array([complex(np.nan, 0), 1 + 1j]), [0j, 1 + 1j]),
    ],
)
def test_replace_nan_and_inf_other_dtypes(col, expected):
    out = DataUtils.replace_nan_and_inf(col)
    assert out is col and out.tolist() == expected


def test_replace_nan_and_inf_object_array_raises():
    with pytest.raises(TypeError):
        DataUtils.replace_nan_and_inf(np.array(["a", 1.0], dtype=object))


@pytest.mark.parametrize(
    "arr, expected",
    [
        (np.zeros((2, 3)), True),
        (np.zeros((2, 3), dtype=np.int32), True),
        (np.zeros((2, 0), dtype=object), True),
        (np.zeros((2, 3), dtype=object), False),
        (np.zeros((2, 3), dtype=bool), False),
    ],
)
def test_all_feats_numeric(arr, expected):
    assert DataUtils.all_feats_numeric(arr) is expected


def test_all_feats_numeric_failures(capsys):
    with pytest.raises(IndexError):
        DataUtils.all_feats_numeric(np.zeros(3))
    assert capsys.readouterr().out == ""
    with pytest.raises(Exception):
        DataUtils.all_feats_numeric(pd.DataFrame({"a": [1.0]}))


def test_unique_column_name_uses_shared_generator():
    name = "x"
    assert DataUtils.get_unique_column_name(name, ["y"]) is name
    random.seed(1)
    digit = random.randint(0, 9)
    random.seed(1)
    assert DataUtils.get_unique_column_name("x", ["x"]) == "x-%d" % digit
    taken = ["x"] + ["x-%d" % d for d in range(10)]
    got = DataUtils.get_unique_column_name("x", taken)
    assert len(got) == 5 and got not in taken


def test_json_descriptors():
    d = DataUtils.get_json_for_name(7)
    assert list(d.items()) == [("featureName", "7"), ("type", "feature")]
    held = {"featureName": "a", "type": "function"}
    mapping = {"a": held}
    out = DataUtils.build_json_objects(["a", "b"], mapping)
    assert out[0] is held and out[1] == {"featureName": "b", "type": "feature"}
    assert mapping == {"a": held}


# ----------------------------------------------------------------------------- Tproxy and TNoOp


class Trained:
    name = "sqrt"
    long_name = "TA1-sqrt_1234"

    def transform(self, X):
        self.new_column_names_ = ["sqrt(a)"]
        self.new_column_dtypes_ = [np.dtype(float)]
        self.new_column_as_json_objects_ = [{}]
        self.result = ("out", X)
        return self.result


def test_tproxy_forwards_and_copies_outputs():
    t = Trained()
    p = Tproxy(t)
    assert (p.name, p.long_name, p.uid) == ("sqrt", t.long_name, t.long_name)
    assert p.fit(1, 2, 3, 4) is p
    with pytest.raises(TypeError):
        p.fit(1, 2)
    assert p.transform("X", n_jobs=4) is t.result
    assert p.new_column_names_ is t.new_column_names_
    assert p.new_column_as_json_objects_ is t.new_column_as_json_objects_
    assert repr(p) == ENGINE + ".Tproxy(trobj = " + str(t) + ")"


def test_tproxy_failures():
    class NoName:
        long_name = "L"

    with pytest.raises(AttributeError):
        Tproxy(NoName())

    class NoOutputs(Trained):
        def transform(self, X):
            return X

    p = Tproxy(NoOutputs())
    with pytest.raises(AttributeError):
        p.transform(1)


def g():
    pass


@pytest.mark.parametrize("name, shown, prefix", [(None, "g", "TNoOp-None_"), ("abc", "abc", "TNoOp-abc_")])
def test_tnoop_identity_and_pass_through(name, shown, prefix):
    t = TNoOp(g, name, ["numeric"], None)
    assert t.name == shown and t.fun is None and t.tgraph is None and t.feat_constraints == []
    assert t.uid.startswith(prefix) and len(t.uid) == len(prefix) + UUID_LEN and t.long_name == t.uid
    assert TNoOp(g, name, ["numeric"], None).uid != t.uid
    assert t.get_params()["fun"] is None
    assert pickle.loads(pickle.dumps(t)).uid == t.uid  # worker processes get transforms by pickling
    assert t.fit(None, None) is t and t.colids_ == []
    marker = object()
    assert t.transform(marker) is marker


def test_tnoop_without_name_needs_a_named_function():
    with pytest.raises(AttributeError):
        TNoOp(object(), None, None, None)


# ----------------------------------------------------------------------------- MakeDFReady


@pytest.fixture
def mixed_frame():
    return pd.DataFrame({
        "i": np.array([1, 2, 3], dtype=np.int64),
        "o": np.array(["a", "b", "c"], dtype=object),
        "f": [1.0, 2.0, 3.0],
        "b": [True, False, True],
    })


def test_make_df_ready_keeps_numeric_positions(mixed_frame):
    step = MakeDFReady()
    assert step.name == step.uid == step.long_name and step.name.startswith("SkReady-")
    with pytest.raises(ValueError, match="^MakeDFReady issue$"):
        step.transform(mixed_frame)
    assert step.fit(mixed_frame, None) is step
    assert step.numeric_colids_ == [0, 2]
    out = step.transform(mixed_frame)
    assert list(out.columns) == ["i", "f"]
    assert MakeDFReady().fit(np.zeros((2, 3)), None).numeric_colids_ == [0, 1, 2]


def test_make_df_ready_selection_failure(capsys):
    step = MakeDFReady().fit(np.zeros((2, 3)), None)
    with pytest.raises(Exception, match="^Issue in MakeDFReady.transform$") as err:
        step.transform(pd.DataFrame(np.zeros((2, 2))))
    assert type(err.value) is Exception and err.value.__context__ is not None
    assert capsys.readouterr().out == "present columns: 2\nnumeric columns to keep[0, 1, 2]\n"


def test_make_df_ready_lets_interrupts_through(monkeypatch):
    class Interrupting:
        columns = [0]

        @property
        def iloc(self):
            raise KeyboardInterrupt

    step = MakeDFReady().fit(np.zeros((2, 1)), None)
    with pytest.raises(KeyboardInterrupt):
        step.transform(Interrupting())


# ----------------------------------------------------------------------------- PreprocessDF


def test_preprocess_df_converts_whole_date_text_columns():
    frame = pd.DataFrame({
        "d": pd.Series(["2020-01-01", "2020-02-01"], dtype=object),
        "mixed_formats": pd.Series(["2020-01-05", "05 Feb 2020"], dtype=object),
        "t": pd.Series(["a", "b"], dtype=object),
        "s": ["2021-03-04", None],  # pandas' text dtype
        "n": np.array([1, 2], dtype=np.int64),
        "numbers_as_objects": pd.Series([1, 2], dtype=object),
    })
    step = PreprocessDF()
    out = step.transform(frame)
    assert out is not frame
    kinds = {c: out[c].dtype.kind for c in out.columns}
    assert kinds == {"d": "M", "mixed_formats": "M", "t": "O", "s": "M", "n": "i", "numbers_as_objects": "O"}
    assert out["numbers_as_objects"].tolist() == [1, 2]
    assert out["mixed_formats"].tolist() == [pd.Timestamp("2020-01-05"), pd.Timestamp("2020-02-05")]
    assert frame["d"].dtype == object
    assert step.fit(None, None) is step


def test_preprocess_df_accepts_arrays_and_duplicate_labels():
    arr = np.array([["2020-01-01", "x"], ["2020-01-02", "y"]], dtype=object)
    out = PreprocessDF().transform(arr)
    assert out[0].dtype.kind == "M" and out[1].tolist() == ["x", "y"]
    dup = pd.DataFrame([["2020-01-01", "q"]], columns=["a", "a"], dtype=object)
    out = PreprocessDF().transform(dup)
    assert [d.kind for d in out.dtypes] == ["M", "O"]


def test_preprocess_df_identity():
    step = PreprocessDF()
    assert step.uid.startswith("T1-preproc_") and len(step.uid) == 11 + UUID_LEN
    assert not hasattr(step, "name") and step.get_params() == {}
    assert repr(step) == ENGINE + ".PreprocessDF()"


# ----------------------------------------------------------------------------- DatasetS


def test_dataset_adds_one_column_per_original_column():
    d = DatasetS(Frame({"a": np.array([1.0, 2.0]), "b": np.array([3.0, 4.0])}))
    assert d.AddNewColumns(lambda c: c * 10) is None
    assert d.df.columns == ["a", "b", "loga", "logb"]
    np.testing.assert_array_equal(d.df["logb"], [30.0, 40.0])


def test_dataset_failures_keep_added_columns():
    d = DatasetS(Frame({"a": 1, 2: 3}))
    with pytest.raises(TypeError):
        d.AddNewColumns(lambda c: c)
    assert d.df.columns == ["a", 2, "loga"]
    with pytest.raises(AttributeError):
        DatasetS(pd.DataFrame({"a": [1]})).AddNewColumns(lambda c: c)


def test_dataset_target_type(seeded):
    assert DatasetS.GetTargetType(pd.Series(np.arange(100) % 50)) == "regression"
    assert DatasetS.GetTargetType(pd.Series(np.arange(100) % 3)) == "classification"


def test_dataset_target_type_looks_predicate_up_at_call_time(monkeypatch):
    class Probe:
        @staticmethod
        def is_not_categorical(y):
            return y == "many"

    monkeypatch.setattr(fc, "FC", Probe)
    assert DatasetS.GetTargetType("many") == "regression"
    assert DatasetS.GetTargetType("few") == "classification"


# ----------------------------------------------------------------------------- transform protocol helpers


class Sqrt(fc.VintrelTransformer):
    """A minimal candidate transform built on the shared protocol helpers."""

    def __init__(self, name="sqrt", col_names=None, col_dtypes=None, col_as_json_objects=None):
        self.name = name
        self.col_names = col_names
        self.col_dtypes = col_dtypes
        self.col_as_json_objects = col_as_json_objects
        fc._set_identity(self, "TA1-", name)

    def fit(self, X, y, col_names=None, col_dtypes=None, col_as_json_objects=None):
        fc._resolve_fit_metadata(self, col_names, col_dtypes, col_as_json_objects)
        return self

    def transform(self, X, n_jobs=1, return_new_cols_only=False):
        new = adm.NewColumns(X, self.col_names_, fc)
        for i, n in enumerate(self.col_names_):
            new.add(np.sqrt(X[:, i]), lambda j, part, n=n: adm.unary_column_name(self.name, n),
                    lambda j, part, i=i: new.describe(self.name, [i], self.col_as_json_objects_))
        return new.finish(self, return_new_cols_only)


def test_protocol_identity_and_metadata_resolution():
    t = Sqrt(col_names=["a", "b"])
    assert t.uid.startswith("TA1-sqrt_") and len(t.uid) == 9 + UUID_LEN and t.long_name == t.uid
    t.fit(np.ones((2, 2)), None)
    assert t.col_as_json_objects_ == [DataUtils.get_json_for_name("a"), DataUtils.get_json_for_name("b")]
    D = [{"featureName": "given"}]
    t.fit(np.ones((2, 2)), None, col_names=["p", "q"], col_as_json_objects=D)
    assert t.col_as_json_objects_ is D and t.get_params()["col_names"] == ["p", "q"]
    assert Sqrt().fit(None, None).col_as_json_objects_ is None


def test_protocol_names_and_nested_descriptors(seeded):
    inner = {"functionName": "log", "type": "function", "parameter": [{"featureName": "x", "type": "feature"}]}
    t = Sqrt(col_names=["x", "sqrt(x)"], col_as_json_objects=[{"featureName": "x", "type": "feature"}, inner])
    X = np.array([[4.0, 9.0]])
    t.fit(X, None)
    out = t.transform(X)
    np.testing.assert_array_equal(out, [[4.0, 9.0, 2.0, 3.0]])
    first, second = t.new_column_names_
    assert first.startswith("sqrt(x)-") and len(first) == len("sqrt(x)-0")
    assert second == "sqrt(sqrt(x))"
    assert json.dumps(t.new_column_as_json_objects_[0]) == (
        '{"functionName": "sqrt", "type": "function", "parameter": [{"featureName": "x", "type": "feature"}]}')
    assert t.new_column_as_json_objects_[1]["parameter"][0] is inner


@pytest.mark.parametrize(
    "built, expected",
    [
        (lambda: adm.unary_column_name("enc", "z", 1), "enc_1(z)"),
        (lambda: adm.pair_column_name("add", "a", 3), "add(a__3)"),
        (lambda: adm.tuple_column_name("g", ["a", "b"]), "g(a___b___)"),
        (lambda: adm.tuple_column_name("g", ["a", "b"], 0), "g_0(a___b___)"),
        (lambda: adm.indexed_column_name("pca", 2), "pca_2"),
    ],
)
def test_protocol_column_names(built, expected):
    assert built() == expected


def test_protocol_multi_output_descriptor():
    ins = [{"featureName": "a", "type": "feature"}, {"featureName": "b", "type": "feature"}]
    d = adm.computed_descriptor(fc, "g", [0, 1], ins, output_index=1)
    assert list(d) == ["functionName", "type", "parameter"]
    assert d["parameter"][0] == {"output_index": 1} and d["parameter"][1] is ins[0] and len(d["parameter"]) == 3
    assert adm.NewColumns(None, [["unhashable"], "a"], fc).unique("a") != "a"
