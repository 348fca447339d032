"""Module set-up of the preprocessing steps: bindings, class shapes, constructors, cloning, pickling."""
import inspect
import pickle
import time as time_module

import numpy as np
import pytest
import sklearn
import sklearn.impute
import sklearn.preprocessing
import sklearn.utils.validation
from sklearn.base import BaseEstimator, TransformerMixin, clone
from sklearn.pipeline import make_pipeline

import quorvel_libs.utils.columnkit as columnkit
from quorvel_libs.transformers import exportable as ex


CLASS_DOCS = [
    ("ColumnSelector", ["Selects a subset of columns for a given numpy array or subset of elements of a list"]),
    ("NumpyColumnSelector", ["Selects a subset of columns of a numpy array"]),
    (
        "NumpyApplyAlongAxis",
        [
            "Transformer that applies a function to 1-D slices along the given axis on a subset of rows or columns",
            "Its constructor also takes extra *args and **kwargs, which are stored but are not parameters.",
        ],
    ),
    (
        "NumpyReplaceMissingValues",
        [
            "Given a numpy array and a reference list of missing values for it,",
            "replaces missing values with a special value (typically a special missing value such as np.nan).",
        ],
    ),
    (
        "NumpyReplaceUnknownValues",
        [
            "Given a numpy array and a reference list of known values for each column,",
            "replaces values that are not part of a reference list with a special value",
            "(typically np.nan). This is typically used to remove labels for columns in a test dataset",
            "that have not been seen in the corresponding columns of the training dataset.",
        ],
    ),
    ("NumpyPermuteArray", ["Rearranges columns or rows of a numpy array based on a list of indices"]),
    (
        "OptStandardScaler",
        [
            "This transformer implements an optional StandardScaler.",
            "It acts as a StandardScaler() if use_scaler_flag is True.",
            "Otherwise it returns the input numpy array unchanged",
        ],
    ),
    ("CatImputer", ["This is a wrapper for categorical imputer"]),
    ("CatEncoder", ["This is a template for classes"]),
    ("NumImputer", ["This is a wrapper for numerical imputer"]),
    ("AllPassPreprocessingTransformer", None),
    ("CompressStrings", ["Removes spaces and special characters from string columns of a numpy array"]),
    ("FloatStr2Float", None),
    ("float32_transform", ["Transforms a float64 numpy array to float32"]),
    ("boolean2float", ["This is a template for classes"]),
]
CLASS_NAMES = [name for name, _ in CLASS_DOCS]


class TestModuleBindings:
    def test_public_names_in_load_order(self):
        expected = [
            "time", "np", "sklearn", "BaseEstimator", "TransformerMixin", "StandardScaler", "SimpleImputer",
            "check_array", "numpy_replace_values", "numpy_permute_array", "numpy_floatstr2float",
            "setValueOrDefault", "numpy_boolean2float", "convert_float32", "numpy_whatis",
            "numpy_select_columns", "compress_str_column", "global_missing_values_reference_list",
            "sklearn_version_list", "global_sklearn_version_family", "debug_transform_return", "debug",
            "debug_timings", "debug_catnum", "debug_date_transformer",
            *CLASS_NAMES[:9], "is_all_missing", *CLASS_NAMES[9:],
        ]
        public = [k for k in vars(ex) if not k.startswith("_")]
        assert public == expected
        assert ex.__doc__ is None

    def test_imported_objects(self):
        assert ex.time is time_module.time
        assert ex.np is np and ex.sklearn is sklearn
        assert (ex.BaseEstimator, ex.TransformerMixin) == (BaseEstimator, TransformerMixin)
        assert ex.StandardScaler is sklearn.preprocessing.StandardScaler
        assert ex.SimpleImputer is sklearn.impute.SimpleImputer
        assert ex.check_array is sklearn.utils.validation.check_array
        for name in [
            "numpy_replace_values", "numpy_permute_array", "numpy_floatstr2float", "numpy_boolean2float",
            "convert_float32", "numpy_whatis", "numpy_select_columns", "compress_str_column",
        ]:
            assert getattr(ex, name) is getattr(columnkit, name)
        assert not hasattr(ex, "numpy_get_categories")

    def test_missing_values_reference_list_is_its_own(self):
        lst = ex.global_missing_values_reference_list
        assert lst[:3] == ["?", "", "-"] and len(lst) == 4 and lst[3] is np.nan
        assert np.nan in lst
        assert lst is not columnkit.global_missing_values_reference_list

    def test_version_family_is_minor_version_text(self):
        assert ex.sklearn_version_list == sklearn.__version__.split(".")
        assert ex.global_sklearn_version_family == sklearn.__version__.split(".")[1]
        assert isinstance(ex.global_sklearn_version_family, str)

    @pytest.mark.parametrize(
        "name", ["debug", "debug_timings", "debug_transform_return", "debug_catnum", "debug_date_transformer"]
    )
    def test_debug_switches_start_false(self, name):
        assert getattr(ex, name) is False


class TestClassShape:
    @pytest.mark.parametrize("name, doc_lines", CLASS_DOCS)
    def test_bases_names_docstring_and_methods(self, name, doc_lines):
        cls = getattr(ex, name)
        assert cls.__bases__ == (BaseEstimator, TransformerMixin)
        assert cls.__module__ == "quorvel_libs.transformers.exportable"
        assert cls.__qualname__ == name
        if doc_lines is None:
            assert cls.__doc__ is None
        else:
            assert cls.__doc__ == "\n" + "".join("    " + line + "\n" for line in doc_lines) + "    "
        # scikit-learn's transformer mixin adds its own output-wrapping marker to every subclass, and
        # the interpreter caches `__slotnames__` on a class once one of its objects has been pickled
        # in the process. `_spec` holds what the class states to the step template.
        own = set(vars(cls)) - {"__module__", "__doc__", "_sklearn_auto_wrap_output_keys", "__slotnames__"}
        extra = {"NumpyApplyAlongAxis": {"_get_param_names"}, "NumpyReplaceUnknownValues": {"__sklearn_clone__"}}
        assert own == {"__init__", "fit", "transform", "_spec"} | extra.get(name, set())

    @pytest.mark.parametrize(
        "name, init_signature",
        [
            ("ColumnSelector", "(self, columns_indices_list, activate_flag=True)"),
            ("NumpyColumnSelector", "(self, columns=None)"),
            ("NumpyApplyAlongAxis", "(self, func1d, axis=None, index_list=None, *args, **kwargs)"),
            ("NumpyReplaceMissingValues", "(self, missing_values, filling_values=nan)"),
            (
                "NumpyReplaceUnknownValues",
                "(self, known_values_list=None, filling_values=None, missing_values_reference_list=None, "
                "filling_values_list=None)",
            ),
            ("NumpyPermuteArray", "(self, permutation_indices=None, axis=None)"),
            (
                "OptStandardScaler",
                "(self, use_scaler_flag=True, num_scaler_copy=True, num_scaler_with_mean=True, num_scaler_with_std=True)",
            ),
            ("CatImputer", "(self, strategy, missing_values, sklearn_version_family='{v}', activate_flag=True)"),
            (
                "CatEncoder",
                "(self, encoding, categories, dtype, handle_unknown, sklearn_version_family='{v}', activate_flag=True)",
            ),
            ("NumImputer", "(self, strategy, missing_values, activate_flag=True)"),
            ("AllPassPreprocessingTransformer", "(self)"),
            (
                "CompressStrings",
                "(self, compress_type='string', dtypes_list=None, misslist_list=None, "
                "missing_values_reference_list=None, activate_flag=True)",
            ),
            ("FloatStr2Float", "(self, dtypes_list, missing_values_reference_list=None, activate_flag=True)"),
            ("float32_transform", "(self, activate_flag=True)"),
            ("boolean2float", "(self, activate_flag=True)"),
        ],
    )
    def test_signatures(self, name, init_signature):
        cls = getattr(ex, name)
        expected = init_signature.format(v=ex.global_sklearn_version_family)
        assert str(inspect.signature(cls.__init__)) == expected
        assert str(inspect.signature(cls.fit)) == "(self, X, y=None)"
        assert str(inspect.signature(cls.transform)) == "(self, X)"

    def test_is_all_missing_signature_without_docstring(self):
        assert str(inspect.signature(ex.is_all_missing)) == "(x, bad_vals)"
        assert ex.is_all_missing.__doc__ is None

    def test_class_time_defaults(self, monkeypatch):
        assert ex.NumpyReplaceMissingValues.__init__.__defaults__[0] is np.nan
        family = ex.global_sklearn_version_family
        assert ex.CatImputer.__init__.__defaults__ == (family, True)
        assert ex.CatEncoder.__init__.__defaults__ == (family, True)
        monkeypatch.setattr(ex, "global_sklearn_version_family", "020dev")
        assert ex.CatImputer("most_frequent", np.nan).sklearn_version_family == family
        assert type(ex.CatEncoder("ordinal", "auto", np.float64, "error").encoder).__name__ == "OrdinalEncoder"


# (factory, expected instance attributes in the order the constructor sets them)
NAN = np.nan
GLOBAL = "global list"
CONSTRUCTOR_CASES = [
    (lambda: ex.ColumnSelector([2, 0]), {"activate_flag": True, "columns_indices_list": [2, 0], "columns_selected_flag": False}),
    (lambda: ex.ColumnSelector(None, 0), {"activate_flag": 0, "columns_indices_list": None, "columns_selected_flag": False}),
    (lambda: ex.NumpyColumnSelector(), {"columns": []}),
    (lambda: ex.NumpyColumnSelector(columns=(1,)), {"columns": (1,)}),
    (lambda: ex.NumpyApplyAlongAxis(np.sum), {"func1d": np.sum, "axis": 0, "index_list": [], "args": (), "kwargs": {}}),
    (
        lambda: ex.NumpyApplyAlongAxis(np.sum, 1, [0, 2], "a", 3, k=4),
        {"func1d": np.sum, "axis": 1, "index_list": [0, 2], "args": ("a", 3), "kwargs": {"k": 4}},
    ),
    (lambda: ex.NumpyReplaceMissingValues(None), {"missing_values": [], "filling_values": NAN}),
    (lambda: ex.NumpyReplaceMissingValues(["?"], None), {"missing_values": ["?"], "filling_values": NAN}),
    (lambda: ex.NumpyReplaceMissingValues(["?"], -1), {"missing_values": ["?"], "filling_values": -1}),
    (
        lambda: ex.NumpyReplaceUnknownValues(),
        {"missing_values_reference_list": GLOBAL, "known_values_list": [], "filling_values": NAN, "filling_values_list": []},
    ),
    (
        lambda: ex.NumpyReplaceUnknownValues([["a"]], 0, ["?"], [1]),
        {"missing_values_reference_list": ["?"], "known_values_list": [["a"]], "filling_values": 0, "filling_values_list": [1]},
    ),
    (lambda: ex.NumpyPermuteArray(), {"permutation_indices": [], "axis": 0}),
    (lambda: ex.NumpyPermuteArray([1, 0], 1), {"permutation_indices": [1, 0], "axis": 1}),
    (
        lambda: ex.OptStandardScaler(),
        {"use_scaler_flag": True, "num_scaler_copy": True, "num_scaler_with_mean": True, "num_scaler_with_std": True, "scaler": "StandardScaler"},
    ),
    (
        lambda: ex.OptStandardScaler(False, False, 0, None),
        {"use_scaler_flag": False, "num_scaler_copy": False, "num_scaler_with_mean": 0, "num_scaler_with_std": None},
    ),
    (
        lambda: ex.CatImputer("most_frequent", "?"),
        {"sklearn_version_family": ex.global_sklearn_version_family, "strategy": "most_frequent", "missing_values": "?", "activate_flag": True, "imputer": "SimpleImputer"},
    ),
    (
        lambda: ex.CatEncoder("ordinal", "auto", np.float64, "error", "7", False),
        {"encoding": "ordinal", "categories": "auto", "dtype": np.float64, "handle_unknown": "error", "sklearn_version_family": "7", "activate_flag": False, "encoder": "OrdinalEncoder"},
    ),
    (
        lambda: ex.NumImputer("mean", NAN),
        {"strategy": "mean", "missing_values": NAN, "activate_flag": True, "imputer": "SimpleImputer"},
    ),
    (lambda: ex.AllPassPreprocessingTransformer(), {}),
    (
        lambda: ex.CompressStrings(),
        {"compress_type": "string", "dtypes_list": [], "misslist_list": [], "activate_flag": True, "missing_values_reference_list": GLOBAL},
    ),
    (
        lambda: ex.CompressStrings("hash", ["char_str"], [["?"]], ["-"], False),
        {"compress_type": "hash", "dtypes_list": ["char_str"], "misslist_list": [["?"]], "activate_flag": False, "missing_values_reference_list": ["-"]},
    ),
    (
        lambda: ex.FloatStr2Float(["float_str"]),
        {"dtypes_list": ["float_str"], "missing_values_reference_list": GLOBAL, "activate_flag": True},
    ),
    (
        lambda: ex.FloatStr2Float(["float_str"], [], 0),
        {"dtypes_list": ["float_str"], "missing_values_reference_list": [], "activate_flag": 0},
    ),
    (lambda: ex.float32_transform(), {"activate_flag": True}),
    (lambda: ex.boolean2float(False), {"activate_flag": False}),
]


def _same(a, b):
    if isinstance(a, float) and isinstance(b, float) and a != a and b != b:
        return True
    return type(a) is type(b) and a == b


class TestConstructors:
    @pytest.mark.parametrize("factory, expected", CONSTRUCTOR_CASES)
    def test_attributes_stored_in_order(self, factory, expected):
        step = factory()
        state = vars(step)
        assert list(state) == list(expected)
        for name, want in expected.items():
            got = state[name]
            if want is GLOBAL:
                assert got is ex.global_missing_values_reference_list
            elif name in ("scaler", "imputer", "encoder"):
                assert type(got).__name__ == want
            else:
                assert _same(got, want) or got is want, name

    def test_passed_objects_are_kept_not_copied(self):
        known, markers, tags = [], ["?"], ["char_str"]
        assert ex.NumpyReplaceUnknownValues(known, missing_values_reference_list=markers).known_values_list is known
        assert ex.CompressStrings(dtypes_list=tags).dtypes_list is tags
        assert ex.FloatStr2Float(tags, markers).missing_values_reference_list is markers

    @pytest.mark.parametrize(
        "factory, attr",
        [
            (lambda: ex.NumpyColumnSelector(), "columns"),
            (lambda: ex.NumpyApplyAlongAxis(np.sum), "index_list"),
            (lambda: ex.NumpyReplaceMissingValues(None), "missing_values"),
            (lambda: ex.NumpyReplaceUnknownValues(), "known_values_list"),
            (lambda: ex.NumpyReplaceUnknownValues(), "filling_values_list"),
            (lambda: ex.NumpyPermuteArray(), "permutation_indices"),
            (lambda: ex.CompressStrings(), "dtypes_list"),
            (lambda: ex.CompressStrings(), "misslist_list"),
        ],
    )
    def test_none_becomes_a_fresh_list_per_step(self, factory, attr):
        assert getattr(factory(), attr) is not getattr(factory(), attr)

    def test_default_marker_list_is_looked_up_when_the_constructor_runs(self, monkeypatch):
        other = ["n/a"]
        monkeypatch.setattr(ex, "global_missing_values_reference_list", other)
        assert ex.NumpyReplaceUnknownValues().missing_values_reference_list is other
        assert ex.CompressStrings().missing_values_reference_list is other
        assert ex.FloatStr2Float([]).missing_values_reference_list is other

    @pytest.mark.parametrize(
        "call",
        [
            lambda: ex.ColumnSelector(),
            lambda: ex.NumpyApplyAlongAxis(),
            lambda: ex.NumpyReplaceMissingValues(),
            lambda: ex.CatImputer("mean"),
            lambda: ex.CatEncoder("ordinal", "auto", np.float64),
            lambda: ex.NumImputer("mean"),
            lambda: ex.FloatStr2Float(),
            lambda: ex.AllPassPreprocessingTransformer(1),
        ],
    )
    def test_missing_or_extra_arguments_raise_type_error(self, call):
        with pytest.raises(TypeError):
            call()

    def test_wrapped_estimators_get_the_settings(self):
        scaler = ex.OptStandardScaler(True, False, False, True).scaler
        assert (scaler.copy, scaler.with_mean, scaler.with_std) == (False, False, True)
        imputer = ex.CatImputer("constant", "?").imputer
        assert (imputer.strategy, imputer.missing_values) == ("constant", "?")
        assert ex.NumImputer("median", -1).imputer.get_params()["strategy"] == "median"
        a, b = ex.NumImputer("mean", NAN), ex.NumImputer("mean", NAN)
        assert a.imputer is not b.imputer

    @pytest.mark.parametrize("flag", [False, 0, None, ""])
    def test_switched_off_scaler_keeps_its_settings_but_builds_no_scaler(self, flag):
        step = ex.OptStandardScaler(flag, False, False, False)
        assert not hasattr(step, "scaler")
        assert step.get_params() == {
            "use_scaler_flag": flag, "num_scaler_copy": False, "num_scaler_with_mean": False, "num_scaler_with_std": False,
        }
        copy = clone(step)
        assert copy.get_params() == step.get_params() and not hasattr(copy, "scaler")
        assert repr(step).startswith("OptStandardScaler(")


class TestCatEncoderChoice:
    @pytest.mark.parametrize(
        "encoding, kind, sparse",
        [
            ("ordinal", "OrdinalEncoder", None),
            ("onehot", "OneHotEncoder", True),
            ("onehot-dense", "OneHotEncoder", False),
            ("OneHot", "OrdinalEncoder", None),
            (None, "OrdinalEncoder", None),
            ("anything", "OrdinalEncoder", None),
        ],
    )
    def test_encoder_follows_encoding(self, encoding, kind, sparse):
        enc = ex.CatEncoder(encoding, [["a", "b"]], np.float32, "ignore").encoder
        assert type(enc).__name__ == kind
        params = enc.get_params()
        assert params["categories"] == [["a", "b"]] and params["dtype"] is np.float32
        if sparse is None:
            assert "handle_unknown" not in params or params["handle_unknown"] == "error"
        else:
            assert params["sparse_output"] is sparse and params["handle_unknown"] == "ignore"

    @pytest.mark.parametrize("family", ["019", "020dev"])
    def test_old_families_ask_for_the_removed_categorical_encoder(self, family):
        # Current scikit-learn has no CategoricalEncoder: building the step fails at the import.
        with pytest.raises(ImportError):
            ex.CatEncoder("onehot", "auto", np.float64, "ignore", family)

    @pytest.mark.parametrize("family", ["19", "20", "9"])
    def test_bare_minor_numbers_take_the_current_encoders(self, family):
        assert type(ex.CatEncoder("onehot", "auto", np.float64, "ignore", family).encoder).__name__ == "OneHotEncoder"


ALL_STEPS = [
    lambda: ex.ColumnSelector([1, 0]),
    lambda: ex.ColumnSelector([0], activate_flag=False),
    lambda: ex.NumpyColumnSelector([1]),
    lambda: ex.NumpyReplaceMissingValues(["?"], -1),
    lambda: ex.NumpyReplaceUnknownValues([["a"], ["b"]], filling_values="?"),
    lambda: ex.NumpyPermuteArray([1, 0]),
    lambda: ex.OptStandardScaler(),
    lambda: ex.OptStandardScaler(False, False),
    lambda: ex.CatImputer("most_frequent", "?", activate_flag=False),
    lambda: ex.CatEncoder("onehot-dense", "auto", np.float64, "ignore"),
    lambda: ex.NumImputer("mean", NAN, False),
    lambda: ex.AllPassPreprocessingTransformer(),
    lambda: ex.CompressStrings("hash", ["char_str"], [["?"]]),
    lambda: ex.FloatStr2Float(["float_str", "int_str"], activate_flag=False),
    lambda: ex.float32_transform(False),
    lambda: ex.boolean2float(),
]


def _params_equal(a, b):
    pa, pb = a.get_params(deep=False), b.get_params(deep=False)
    assert list(pa) == list(pb)
    for k in pa:
        assert _same(pa[k], pb[k]) or (pa[k] is ex.global_missing_values_reference_list and pb[k] == pa[k]), k


class TestCloneAndPickle:
    @pytest.mark.parametrize("factory", ALL_STEPS)
    def test_clone_round_trips_parameters(self, factory):
        step = factory()
        copy = clone(step)
        assert type(copy) is type(step) and copy is not step
        _params_equal(step, copy)
        assert repr(copy) == repr(step)

    def test_apply_along_axis_reflects_its_three_named_parameters(self):
        step = ex.NumpyApplyAlongAxis(np.sum, 0, [1], 5, k=1)
        assert step.get_params() == {"axis": 0, "func1d": np.sum, "index_list": [1]}
        assert "NumpyApplyAlongAxis(" in repr(make_pipeline(step))
        fresh = clone(step).set_params(axis=1, index_list=[0])
        X = np.array([[1.0, 2.0], [3.0, 4.0]])
        np.testing.assert_array_equal(fresh.fit(X).transform(X), [3.0])
        assert step.axis == 0 and step.index_list == [1]

    @pytest.mark.parametrize("factory", ALL_STEPS + [lambda: ex.NumpyApplyAlongAxis(np.sum, 1, [0], 5, k=1)])
    def test_pickle_round_trip_gives_an_equal_working_step(self, factory):
        X = np.array([[1.0, 2.0], [3.0, 4.0], [5.0, 6.0]])
        step = factory()
        try:
            step.fit(X)
        except NotImplementedError:
            pass  # a step whose fitting work is not built yet is pickled unfitted
        back = pickle.loads(pickle.dumps(step))
        assert type(back) is type(step)
        assert list(vars(back)) == list(vars(step))
        for name, value in vars(step).items():
            if name in ("scaler", "imputer", "encoder"):
                assert type(vars(back)[name]) is type(value)
                assert repr(vars(back)[name]) == repr(value)
            else:
                np.testing.assert_equal(vars(back)[name], value)
        # The unpickled step keeps working: a recorded feature count is re-checked, and steps whose
        # transform needs nothing beyond the shared machinery give the same result as the original.
        switch = "use_scaler_flag" if "use_scaler_flag" in vars(step) else "activate_flag"
        switched_off = switch in vars(step) and not vars(step)[switch]
        if hasattr(step, "n_features_in_") and not (isinstance(step, ex.ColumnSelector) and switched_off):
            with pytest.raises(ValueError, match="X has 3 features, but .* is expecting 2 features as input."):
                back.transform(np.zeros((2, 3)))
        if switched_off or isinstance(step, (ex.ColumnSelector, ex.NumpyColumnSelector, ex.AllPassPreprocessingTransformer)):
            np.testing.assert_array_equal(back.transform(X), step.transform(X))
