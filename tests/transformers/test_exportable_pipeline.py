"""Preprocessing steps chained in a scikit-learn pipeline: fitted on a small mixed table, pickled,
cloned and applied to new data."""
import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.pipeline import FeatureUnion, Pipeline

from quorvel_libs.transformers import exportable as ex

NAN = np.nan

pytestmark = pytest.mark.filterwarnings("ignore:Skipping features without any observed values")

# city (text, "?" missing), price (float texts), size (floats), a column never filled in training
TRAIN = np.array(
    [
        ["paris", "1.5", 10.0, NAN],
        ["rome", "2.5", NAN, NAN],
        ["?", "?", 30.0, NAN],
        ["paris", "4.5", 40.0, NAN],
        ["oslo", "3.5", 50.0, NAN],
    ],
    dtype=object,
)
NEW = np.array(
    [
        ["rome", "2.0", NAN, 7.0],
        ["berlin", "-", 20.0, NAN],
        ["", "3.0", 33.0, 1.0],
    ],
    dtype=object,
)


def _pipeline():
    categorical = Pipeline(
        [
            ("pick", ex.NumpyColumnSelector([0])),
            ("missing", ex.NumpyReplaceMissingValues(ex.global_missing_values_reference_list)),
            ("compress", ex.CompressStrings("string", ["char_str"], [ex.global_missing_values_reference_list])),
            ("unseen", ex.NumpyReplaceUnknownValues()),
            ("impute", ex.CatImputer("most_frequent", NAN)),
            ("encode", ex.CatEncoder("onehot-dense", "auto", np.float64, "error")),
        ]
    )
    numeric = Pipeline(
        [
            ("pick", ex.ColumnSelector([1, 2, 3])),
            ("floats", ex.FloatStr2Float(["float_str", "float_num", "float_num"])),
            ("impute", ex.NumImputer("median", NAN)),
            ("scale", ex.OptStandardScaler()),
            ("narrow", ex.float32_transform()),
        ]
    )
    return Pipeline(
        [
            ("features", FeatureUnion([("categorical", categorical), ("numeric", numeric)])),
            ("pass", ex.AllPassPreprocessingTransformer()),
        ]
    )


def _expected_new():
    # city: unseen and empty labels become the most frequent training label, "paris"
    cities = [[0, 0, 1], [0, 1, 0], [0, 1, 0]]  # oslo, paris, rome
    # price: training median 3.0 fills "?"; the filled column is 1.5, 2.5, 3.0, 4.5, 3.5
    price = np.array([1.5, 2.5, 3.0, 4.5, 3.5])
    size = np.array([10.0, 35.0, 30.0, 40.0, 50.0])
    new_price = (np.array([2.0, 3.0, 3.0]) - price.mean()) / price.std()
    new_size = (np.array([35.0, 20.0, 33.0]) - size.mean()) / size.std()
    numbers = np.column_stack([new_price, new_size, np.zeros(3)]).astype(np.float32)
    return np.hstack([np.array(cities, dtype=float), numbers.astype(np.float64)])


@pytest.fixture
def fitted():
    return _pipeline().fit(TRAIN)


def test_fitted_pipeline_transforms_new_data(fitted):
    out = fitted.transform(NEW)
    assert out.shape == (3, 6)
    np.testing.assert_allclose(out, _expected_new(), rtol=1e-6)
    # the training table comes back as wide as it went in, the empty column as zeros
    np.testing.assert_array_equal(fitted.transform(TRAIN)[:, -1], 0.0)


def test_what_the_steps_learned(fitted):
    categorical = fitted.named_steps["features"].transformer_list[0][1]
    numeric = fitted.named_steps["features"].transformer_list[1][1]
    assert categorical.named_steps["unseen"].known_values_list == [["oslo", "paris", "rome"]]
    assert [c.tolist() for c in categorical.named_steps["encode"].categories_found] == [["oslo", "paris", "rome"]]
    assert numeric.named_steps["impute"].bad_columns == [2]


def test_pickled_pipeline_gives_the_same_result(fitted):
    back = pickle.loads(pickle.dumps(fitted))
    np.testing.assert_array_equal(back.transform(NEW), fitted.transform(NEW))


# Other training data: other labels, a typed-in blank, no column left empty.
OTHER = np.array(
    [
        ["lima", "7.0", 1.0, 2.0],
        ["quito ", "?", NAN, NAN],
        ["lima", "9.0", 3.0, 4.0],
        ["cairo", "8.0", 5.0, NAN],
    ],
    dtype=object,
)


def test_refit_on_other_data_forgets_the_first_fit(fitted):
    fresh = _pipeline().fit(OTHER)
    expected = fresh.transform(NEW)
    np.testing.assert_array_equal(fitted.fit(OTHER).transform(NEW), expected)
    categorical = fitted.named_steps["features"].transformer_list[0][1]
    assert categorical.named_steps["unseen"].known_values_list == [["cairo", "lima", "quito"]]
    assert fitted.named_steps["features"].transformer_list[1][1].named_steps["impute"].bad_columns == []
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(fitted)).transform(NEW), expected)


@pytest.mark.parametrize("rows", ["TRAIN", "OTHER"])
def test_clone_of_a_fitted_pipeline_learns_only_its_own_data(fitted, rows):
    data = {"TRAIN": TRAIN, "OTHER": OTHER}[rows]
    expected = _pipeline().fit(data).transform(data)
    np.testing.assert_array_equal(clone(fitted).fit(data).transform(data), expected)
    # the original keeps what it learned
    np.testing.assert_allclose(fitted.transform(NEW), _expected_new(), rtol=1e-6)


def test_new_data_of_another_width_is_refused(fitted):
    with pytest.raises(ValueError, match="X has 3 features"):
        fitted.transform(NEW[:, :3])
