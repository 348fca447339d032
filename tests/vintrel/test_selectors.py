import numpy as np
import pytest

from quorvel_libs.vintrel.transforms.featurecraft import FS1, FS2, FS3


class FakeForest:
    """Stands in for a tree ensemble: its importances are given, not learned."""

    importances = None

    def __init__(self, random_state=None):
        self.random_state = random_state
        self.fitted = False

    def fit(self, X, y):
        self.fitted = True
        self.feature_importances_ = np.asarray(self.importances, dtype=float)
        return self


def forest_with(importances):
    return type("Forest", (FakeForest,), {"importances": importances})


def fs2(must_keep, extra, importances):
    return FS2(must_keep, extra, "classification", forest_with(importances))


@pytest.fixture
def labelled(seeded):
    # Column 1 follows the labels closely, column 3 loosely, column 0 is noise, column 2 is constant.
    y = np.repeat([0.0, 1.0], 20)
    X = np.c_[
        np.random.rand(40),
        y + 0.05 * np.random.rand(40),
        np.full(40, 3.0),
        y + 2.0 * np.random.rand(40),
    ]
    return X, y


# --- identity and parameters ---------------------------------------------------------------


@pytest.mark.parametrize("obj, prefix", [(FS1([], 1, None), "FS1"), (fs2([], 1, [1.0]), "FS2")])
def test_identity_attributes(obj, prefix):
    assert obj.name == prefix
    assert obj.uid == obj.long_name
    assert obj.uid.startswith(prefix + "-") and len(obj.uid) == 40 and "_" not in obj.uid
    assert FS1([], 1, None).uid != FS1([], 1, None).uid


def test_fs3_has_no_identity_and_prints_its_parameters():
    fs = FS3([2, 5])
    for attr in ("name", "uid", "long_name"):
        with pytest.raises(AttributeError):
            getattr(fs, attr)
    assert repr(fs) == "quorvel_libs.vintrel.transforms.featurecraft.FS3(colids_to_remove = [2, 5])"
    assert list(FS1([1], 2, "regression").get_params()) == [
        "cols_ids_must_keep", "additional_col_count_to_keep", "ptype"]


# --- how many extra columns -----------------------------------------------------------------

SCORES = [1.0, 2.0, 3.0, 10.0]


@pytest.mark.parametrize(
    "must_keep, extra, importances, k, kept",
    [
        pytest.param([], 1, SCORES, 1, [3], id="count-one"),
        pytest.param([3], 1, SCORES, 1, [2, 3], id="count-skips-must-keep"),
        pytest.param([3, 1], 0.5, [5, 0, 9, 0, 1, 7, 2, 8, 3, 4], 4, [0, 1, 2, 3, 5, 7],
                     id="fraction-of-the-others"),
        pytest.param([0, 1, 2], 0.25, list(range(10)), 1, [0, 1, 2, 9], id="fraction-truncates"),
        pytest.param([], 0, SCORES, 1, [3], id="above-mean-zero"),
        pytest.param([], -3, SCORES, 1, [3], id="above-mean-negative"),
        pytest.param([3, 1], 0, [2.0] * 5, 0, [1, 3], id="above-mean-none"),
        pytest.param([], 2, [4.0, 9.0, 9.0, 9.0], 2, [1, 2], id="ties-lowest-id"),
        pytest.param([1], 10, SCORES, 10, [0, 1, 2, 3], id="count-past-the-columns"),
        pytest.param([1, 1], 1, SCORES, 1, [1, 1, 3], id="must-keep-duplicates-stay"),
        pytest.param([], 1, [np.nan, 1.0, 5.0], 1, [0], id="nan-in-column-0-goes-first"),
        pytest.param([], 5, [1.0, np.nan, 5.0], 5, [0, 2], id="nan-elsewhere-never"),
        pytest.param([], 3, [-np.inf, 1.0, -np.inf], 3, [1], id="minus-infinity-never"),
    ],
)
def test_extra_count_and_pick(must_keep, extra, importances, k, kept):
    X = np.arange(3 * len(importances), dtype=float).reshape(3, -1)
    fs = fs2(must_keep, extra, importances).fit(X, np.zeros(3))
    assert fs.k_ == k and type(fs.k_) is type(k)
    assert fs.cols_to_keep_final_ == kept
    assert all(type(c) is int for c in fs.cols_to_keep_final_)
    np.testing.assert_array_equal(fs.transform(X), X[:, kept])


def test_must_keep_minus_one_is_the_last_column():
    X = np.arange(12.0).reshape(3, 4)
    fs = fs2([-1], 1, [1.0, 2.0, 3.0, 99.0]).fit(X, np.zeros(3))
    assert fs.cols_to_keep_final_ == [-1, 2]
    np.testing.assert_array_equal(fs.transform(X), X[:, [3, 2]])


def test_empty_selection_keeps_the_rows():
    X = np.ones((4, 3))
    fs = fs2([], 0, [1.0, 1.0, 1.0]).fit(X, np.zeros(4))
    assert fs.cols_to_keep_final_ == [] and fs.transform(X).shape == (4, 0)


def test_pick_leaves_the_scores_alone():
    fs = fs2([0], 1, SCORES).fit(np.ones((2, 4)), np.zeros(2))
    scores = [5.0, 1.0, 7.0]
    fs.find_k_top_indices(scores)
    assert scores == [5.0, 1.0, 7.0] and fs.cols_to_keep_final_ == [0, 2]


@pytest.mark.parametrize(
    "must_keep, extra, error",
    [
        pytest.param([], 2.0, TypeError, id="float-count"),
        pytest.param([], None, TypeError, id="count-none"),
        pytest.param(["a"], 1, TypeError, id="text-must-keep"),
        pytest.param([0, 9], 1, IndexError, id="must-keep-out-of-range"),
    ],
)
def test_fit_errors(must_keep, extra, error):
    with pytest.raises(error):
        fs2(must_keep, extra, SCORES).fit(np.ones((2, 4)), np.zeros(2))


# --- FS1: univariate scores -----------------------------------------------------------------


# scikit-learn warns about the constant column; the selectors let it.
pytestmark_fs1 = pytest.mark.filterwarnings("ignore::UserWarning", "ignore::RuntimeWarning")


@pytestmark_fs1
@pytest.mark.parametrize("ptype", ["classification", "regression"])
def test_fs1_constant_column_does_not_empty_the_above_mean_pick(labelled, ptype):
    # A constant column gets no score (NaN); it counts as 0, so the mean stays a number and the
    # column that follows the labels is still kept.
    X, y = labelled
    fs = FS1([], 0, ptype).fit(X, y)
    assert fs.k_ == 1
    assert fs.cols_to_keep_final_ == [1]
    np.testing.assert_array_equal(fs.transform(X), X[:, [1]])


@pytestmark_fs1
def test_fs1_count_lets_the_constant_column_compete_with_zero(labelled):
    X, y = labelled
    assert FS1([], 3, "classification").fit(X, y).cols_to_keep_final_ == [0, 1, 3]
    assert FS1([0], 3, "classification").fit(X, y).cols_to_keep_final_ == [0, 1, 2, 3]


@pytestmark_fs1
def test_fs1_fit_transform_with_must_keep(labelled):
    X, y = labelled
    out = FS1([2], 1, "classification").fit_transform(X, y)
    np.testing.assert_array_equal(out, X[:, [1, 2]])


# --- FS2: the estimator ---------------------------------------------------------------------


def test_fs2_builds_a_class_with_seed_7_and_never_fits_an_instance(monkeypatch):
    built = []
    orig_fit = FakeForest.fit

    def spy_fit(self, X, y):
        built.append(self)
        return orig_fit(self, X, y)

    cls = forest_with([1.0, 3.0, 2.0])
    monkeypatch.setattr(FakeForest, "fit", spy_fit)
    fs = FS2([], 1, None, cls).fit(np.ones((2, 3)), np.zeros(2))
    assert built[-1].random_state == 7
    assert fs.cols_to_keep_final_ == [1] and not hasattr(fs, "eval_algo_")

    given = cls(random_state=3)
    fs = FS2([], 1, None, given).fit(np.ones((2, 3)), np.zeros(2))
    assert built[-1] is not given and built[-1].random_state == 3
    assert not given.fitted and fs.eval_algo is given and not hasattr(fs, "eval_algo_")


# --- transform failures ---------------------------------------------------------------------


@pytest.mark.parametrize("make", [lambda: FS1([], 1, None), lambda: fs2([], 1, [1.0])])
def test_transform_before_fit_prints_one_line(make, capsys):
    with pytest.raises(AttributeError):
        make().transform(np.ones((2, 2)))
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 1 and lines[0].startswith("Error in executing FS")
    assert "cols_to_keep_final_" in lines[0]


def test_transform_failure_prints_three_lines_and_reraises(capsys):
    fs = fs2([], 2, [1.0, 2.0, 3.0]).fit(np.ones((2, 3)), np.zeros(2))
    with pytest.raises(IndexError) as err:
        fs.transform(np.ones((2, 2)))
    assert capsys.readouterr().out.splitlines() == [
        "Error in executing FS" + str(err.value),
        "columns to keep[1, 2]",
        "# of columns in df : 2",
    ]


# --- FS3: dropping listed columns -----------------------------------------------------------


@pytest.mark.parametrize(
    "remove, kept",
    [
        pytest.param([], [0, 1, 2, 3, 4], id="nothing"),
        pytest.param([4, 0], [1, 2, 3], id="unordered"),
        pytest.param((2.0,), [0, 1, 3, 4], id="float-id"),
    ],
)
def test_fs3_drops_listed_columns(remove, kept):
    X = np.arange(10).reshape(2, 5)
    fs = FS3(remove)
    assert fs.fit(X, None) is fs
    out = fs.transform(X)
    np.testing.assert_array_equal(out, X[:, kept])
    assert not np.shares_memory(out, X)


@pytest.mark.parametrize("remove, message", [
    ([1, 1], "FS3: column id 1 is listed more than once"),
    ([5], "FS3: column id 5 is out of range for 5 columns"),
    ([-1], "FS3: column id -1 is out of range for 5 columns"),
    ([0, 2.0, 2], "FS3: column id 2 is listed more than once"),
])
def test_fs3_refuses_ids_it_cannot_remove(remove, message, capsys):
    with pytest.raises(ValueError) as err:
        FS3(remove).transform(np.ones((2, 5)))
    assert str(err.value) == message
    assert capsys.readouterr().out == ""


def test_fs3_transform_takes_no_n_jobs():
    with pytest.raises(TypeError):
        FS3([]).transform(np.ones((2, 2)), n_jobs=1)
