"""The preprocessing recipe of examples/preprocessing_recipe.py: the steps it chooses for a table and what
they give, on arrays and frames as users hold them."""
import abc
import datetime
import decimal
import fractions
import io
import numbers
import os
import subprocess
import sys
import warnings
from pathlib import Path

from hypothesis import given, settings
from hypothesis import strategies as st
import numpy as np
import pandas as pd
import pytest
import scipy.sparse
import sklearn
from sklearn import datasets as sklearn_datasets

import preprocessing_recipe

EXAMPLES = Path(__file__).resolve().parents[1] / "examples"


def _recipe(name="preprocessing_pipeline"):
    """A name the recipe module defines (its pipeline builder unless told), or with `name` None all
    the names it defines."""
    return vars(preprocessing_recipe) if name is None else getattr(preprocessing_recipe, name)


def _branches(prepare):
    """The pipeline's branches: (name, the positions of the columns its select step takes)."""
    return [(name, branch["select"].kw_args["columns"]) for name, branch in prepare["columns"].transformer_list]


def _dense(a):
    """An output as an array: a sparse one (one-hot codes where the output is mostly zeros) made dense."""
    return a.toarray() if hasattr(a, "toarray") else a


def _refused(*args, **kwargs):
    raise AssertionError("object rows made")


def _texts_table():
    rng = np.random.default_rng(1)
    frame = pd.DataFrame({
        "city": rng.choice(["new york", "paris", "rio de janeiro", "?"], 60),
        "colour": rng.choice(["red", "dark blue", "green", ""], 60),
        "size": rng.choice(["S", "M", "L", None], 60),
    })
    return frame, ["text"]


def _dates_table():
    # In the shape of a daily weather record: a date column (Timestamps once in an object array),
    # numbers with gaps and a text label.
    rng = np.random.default_rng(2)
    frame = pd.DataFrame({
        "date": pd.date_range("2012-01-01", periods=60, freq="D"),
        "precipitation": rng.gamma(1.0, 3.0, 60).round(1),
        "temp_max": rng.normal(15, 6, 60).round(1),
        "weather": rng.choice(["sun", "rain", "drizzle", "fog"], 60),
    })
    frame.loc[[3, 40], "date"] = pd.NaT
    frame.loc[[5, 41], "temp_max"] = np.nan
    return frame, ["text", "numbers", "dates"]


def _mixed_labels_table():
    # A label column that mixes integers and texts, as a variety column does once its "No. " prefix
    # is cut: 457 beside "Trebi".
    rng = np.random.default_rng(3)
    frame = pd.DataFrame({
        "variety": rng.choice(np.array([457, 462, 475, "Trebi", "Wisconsin No. 38", "Manchuria"], dtype=object), 60),
        "site": rng.choice(["Morris", "Grand Rapids", "Duluth"], 60),
        "year": rng.choice([1931, 1932], 60),
    })
    return frame, ["text", "numbers"]


def _own_missing_text_table():
    # A number column with a missing-value text of its own, in the training rows and the new ones.
    rng = np.random.default_rng(4)
    frame = pd.DataFrame({
        "age": rng.integers(15, 70, 60).astype(object),
        "gender": rng.choice(["Male", "Female"], 60),
    })
    frame.loc[[4, 17, 45], "age"] = "unknown"
    return frame, ["text", "numbers"]


def _sklearn_table(loader):
    return lambda: (loader(as_frame=True).data, ["numbers"])


@pytest.mark.parametrize(
    "table",
    [
        _sklearn_table(sklearn_datasets.load_wine), _sklearn_table(sklearn_datasets.load_diabetes), _texts_table,
        _dates_table, _mixed_labels_table, _own_missing_text_table,
    ],
    ids=["wine", "diabetes", "texts", "dates", "mixed-labels", "own-missing-text"],
)
def test_recipe_prepares_numeric_text_and_date_tables(table):
    frame, branches = table()
    X = frame.to_numpy(dtype=object)
    train, new = X[: len(X) // 2], X[len(X) // 2:]
    preprocessing_pipeline = _recipe()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        prepare = preprocessing_pipeline(train)
        out = prepare.fit_transform(train)
        assert [name for name, _ in prepare["columns"].transformer_list] == branches
        assert out.dtype == np.float64 and np.isfinite(out).all()
        # the fitted pipeline gives the training rows the same columns again, and new rows as many
        np.testing.assert_allclose(prepare.transform(train), out)
        new_out = prepare.transform(new)
        assert new_out.shape == (len(new), out.shape[1]) and np.isfinite(new_out).all()
        # with scikit-learn set to hand out frames, the steps still pass arrays to each other
        with sklearn.config_context(transform_output="pandas"):
            framed = preprocessing_pipeline(train).fit(train).transform(new)
    np.testing.assert_allclose(np.asarray(framed, dtype=float), new_out)



def _csv_table():
    # The dated table as pd.read_csv gives it back: dates as texts, labels of pandas' text dtype.
    frame, _ = _dates_table()
    return pd.read_csv(io.StringIO(frame.to_csv(index=False))), ["text", "numbers", "dates"]


@pytest.mark.parametrize("output", ["default", "pandas"])
@pytest.mark.parametrize("given", ["frame", "array"])
@pytest.mark.parametrize(
    "table",
    [_sklearn_table(sklearn_datasets.load_wine), _texts_table, _dates_table, _csv_table, _mixed_labels_table,
     _own_missing_text_table],
    ids=["wine", "texts", "dates", "csv", "mixed-labels", "own-missing-text"],
)
def test_recipe_takes_a_frame_and_frame_output_quietly(table, given, output):
    # A frame is taken as its object array is: the same pipeline, the same output. Under the
    # pandas output setting neither warns, and the values are those of the default output.
    frame, branches = table()
    train, new = frame.iloc[: len(frame) // 2], frame.iloc[len(frame) // 2:]
    kept = frame.copy()
    preprocessing_pipeline = _recipe()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        reference = preprocessing_pipeline(train.to_numpy(dtype=object))
        expected, new_expected = reference.fit_transform(train.to_numpy(dtype=object)), reference.transform(new.to_numpy(dtype=object))
    if given == "array":
        train, new = train.to_numpy(dtype=object), new.to_numpy(dtype=object)
    with warnings.catch_warnings(), sklearn.config_context(transform_output=output):
        warnings.simplefilter("error")
        prepare = preprocessing_pipeline(train)
        out, new_out = prepare.fit_transform(train), prepare.transform(new)
    assert [name for name, _ in prepare["columns"].transformer_list] == branches
    assert isinstance(out, pd.DataFrame) == isinstance(new_out, pd.DataFrame) == (output == "pandas")
    np.testing.assert_array_equal(np.asarray(out, dtype=float), expected)
    np.testing.assert_array_equal(np.asarray(new_out, dtype=float), new_expected)
    pd.testing.assert_frame_equal(frame, kept)


def test_recipe_fitted_on_a_frame_pickles_and_loads_in_another_process(tmp_path):
    # Pickle stores functions by their module and name: a process that has the examples folder on its
    # path loads the fitted pipeline with nothing copied, and gives the same output.
    import pickle

    frame, _ = _csv_table()
    train, new = frame.iloc[:40], frame.iloc[40:]
    prepare = preprocessing_recipe.preprocessing_pipeline(train).fit(train)
    copy = pickle.loads(pickle.dumps(prepare))
    np.testing.assert_array_equal(copy.transform(new), prepare.transform(new))
    (tmp_path / "fitted.pkl").write_bytes(pickle.dumps(prepare))
    new.to_pickle(tmp_path / "new.pkl")
    code = ("import pickle, sys, numpy as np, pandas as pd\n"
            "prepare = pickle.loads(open(sys.argv[1], 'rb').read())\n"
            "np.save(sys.argv[3], prepare.transform(pd.read_pickle(sys.argv[2])))\n")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(EXAMPLES)] + [p for p in [os.environ.get("PYTHONPATH")] if p]))
    subprocess.run([sys.executable, "-c", code, str(tmp_path / "fitted.pkl"), str(tmp_path / "new.pkl"),
                    str(tmp_path / "out.npy")], env=env, check=True, timeout=300)
    np.testing.assert_array_equal(np.load(tmp_path / "out.npy"), prepare.transform(new))


# A notebook's kernel: the recipe's text run in `__main__`, then a cell that sends the pipeline to
# worker processes (joblib pickles the functions of `__main__` by value, with the module-level values
# they read) and pickles the fitted pipeline.
_KERNEL = """
import pickle, sys, warnings
import __main__
warnings.simplefilter("ignore")
with open(sys.argv[1], encoding="utf-8") as f:
    exec(compile(f.read(), "<cell>", "exec"), __main__.__dict__)
import numpy as np, pandas as pd
from sklearn.linear_model import LogisticRegression
from sklearn.model_selection import GridSearchCV, cross_val_score
from sklearn.pipeline import make_pipeline
rng = np.random.default_rng(0)
X = pd.DataFrame({"x": rng.normal(size=120), "c": rng.choice(["a", "b", "c"], 120),
                  "d": pd.date_range("2020-01-01", periods=120, freq="D"),
                  "read": np.array([b"p", 1.5, None, "q", 2j, "q"] * 20, dtype=object)})
y = (X["x"] > 0).astype(int)
model = make_pipeline(preprocessing_pipeline(X), LogisticRegression())
alone = cross_val_score(model, X, y, cv=3, n_jobs=1)
apart = cross_val_score(model, X, y, cv=3, n_jobs=2)
assert np.array_equal(alone, apart), (alone, apart)
GridSearchCV(model, {"logisticregression__C": [0.5, 1.0]}, cv=3, n_jobs=2).fit(X, y)
fitted = model.fit(X, y)
again = pickle.loads(pickle.dumps(fitted))
assert np.array_equal(again.predict_proba(X), fitted.predict_proba(X))
print("ran apart")
"""


def test_recipe_pasted_into_a_notebook_runs_in_worker_processes():
    done = subprocess.run([sys.executable, "-c", _KERNEL, str(EXAMPLES / "preprocessing_recipe.py")],
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    assert "ran apart" in done.stdout


@pytest.mark.parametrize(
    "ages, tags",
    [
        (["15", "22", "unknown", "31", "40"], ("int_str", "int_str")),
        ([15, 22, "unknown", 31, 40], ("int_str", "int_num")),
        ([15.0, 22.5, "unknown", 31.0, 40.0], ("float_str", "float_num")),
    ],
)
@pytest.mark.parametrize("in_training", [True, False], ids=["training-rows", "new-rows-only"])
def test_recipe_fills_a_number_column_own_missing_text(ages, tags, in_training):
    from quorvel_libs.utils.columnkit import numpy_whatis

    ages = np.array(ages, dtype=object)
    if not in_training:
        ages[2] = ages[0]
    # the tag and the missing values the recipe is built from
    expected = (["unknown"], tags[0]) if in_training else ([], tags[1])
    assert numpy_whatis(ages, ["?", "", "-", np.nan]) == expected
    train = np.c_[ages, np.array(["a", "b", "a", "b", "a"], dtype=object)]
    new = np.array([["unknown", "b"], ["n/a", "a"], [ages[1], "zz"]], dtype=object)
    prepare = _recipe()(train)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        out = prepare.fit_transform(train)
        new_out = prepare.transform(new)
    assert np.isfinite(out).all() and np.isfinite(new_out).all()
    # the texts are gaps: they get the training mean of the numbers, which the scaler puts at 0
    values = np.array([np.nan if a == "unknown" else float(a) for a in ages])
    mean = np.nanmean(values)
    filled = np.where(np.isnan(values), mean, values)
    np.testing.assert_allclose(out[:, -1], (filled - mean) / filled.std(), atol=1e-12)
    np.testing.assert_allclose(new_out[:, -1], [0.0, 0.0, (float(ages[1]) - mean) / filled.std()], atol=1e-12)


def test_recipe_encodes_a_label_column_mixing_numbers_and_texts():
    X = np.array([[457, "Morris"], ["Trebi", "Grand Rapids"], ["Wisconsin No. 38", "Morris"], [462, "Duluth"]],
                 dtype=object)
    prepare = _recipe()(X)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        out = prepare.fit_transform(X)
        # a label comes to the same column whether it arrives as a number or as its text
        new_out = prepare.transform(np.array([["457", "Duluth"], ["Trebi", 0]], dtype=object))
    # four varieties, three sites, one of each per row: 2 cells of 7 hold a value, so the codes are sparse
    assert scipy.sparse.issparse(out) and scipy.sparse.issparse(new_out)
    out, new_out = out.toarray(), new_out.toarray()
    assert out.shape == (4, 7) and np.isfinite(out).all()
    np.testing.assert_array_equal(out.sum(axis=1), [2, 2, 2, 2])
    np.testing.assert_array_equal(new_out[0], np.r_[out[0, :4], out[3, 4:]])
    # a site never seen is none of the three: zeros in their block
    np.testing.assert_array_equal(new_out[1], np.r_[out[1, :4], 0, 0, 0])



@pytest.mark.parametrize(
    "cell, codes",
    [
        ("oslo", [0, 0]),          # never seen: none of the labels
        ("new york", [1, 0]),      # seen (written without its blank in training)
        ("rome", [0, 1]),
        (np.nan, [0, 1]),          # gaps get the most frequent training label, rome
        ("?", [0, 1]),
        ("", [0, 1]),
        (None, [0, 1]),
    ],
    ids=repr,
)
def test_recipe_gives_new_labels_zeros_and_fills_gaps(cell, codes):
    train = np.array([["rome", 1.0], ["newyork", 2.0], ["rome", 3.0], ["?", 4.0], [np.nan, 5.0]], dtype=object)
    prepare = _recipe()(train)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        out = prepare.fit_transform(train)
        new_out = prepare.transform(np.array([[cell, 2.0]], dtype=object))
    # the training gaps are rome's too
    np.testing.assert_array_equal(out[:, :2], [[0, 1], [1, 0], [0, 1], [0, 1], [0, 1]])
    np.testing.assert_array_equal(new_out[0, :2], codes)


def _peer(labels, numbers):
    """What users compare the recipe with: scikit-learn's imputers, one-hot encoder and scaler, the
    output sparse below a density of 0.3 (the defaults)."""
    from sklearn.compose import ColumnTransformer
    from sklearn.impute import SimpleImputer
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import OneHotEncoder, StandardScaler

    return ColumnTransformer([
        ("labels", make_pipeline(SimpleImputer(strategy="most_frequent"),
                                 OneHotEncoder(handle_unknown="ignore")), labels),
        ("numbers", make_pipeline(SimpleImputer(strategy="mean"), StandardScaler()), numbers),
    ])


@pytest.mark.parametrize("kinds, sparse", [(2, False), (12, True), (400, True)],
                         ids=["dense codes", "sparse codes", "sparse codes of many labels"])
def test_recipe_encodes_as_the_peer_when_new_rows_bring_new_labels(kinds, sparse):
    # Two label columns and two number columns with gaps; half the labels of the new rows were never
    # seen in training (as free texts and names are). The recipe's output is the peer's, sparse where
    # the peer's is: 2 shops, 4 sizes and 2 numbers fill half the output's cells, 12 shops a sixth.
    rng = np.random.default_rng(8)
    rows = 600
    names = np.array([f"shop{k}" for k in range(2 * kinds)], dtype=object)
    frame = pd.DataFrame({
        "shop": names[np.r_[rng.integers(0, kinds, rows // 2), rng.integers(0, 2 * kinds, rows // 2)]],
        "size": rng.choice(np.array(["S", "M", "L", "XL"], dtype=object), rows),
        "x": rng.normal(size=rows).round(3),
        "y": rng.gamma(2.0, 3.0, rows).round(1),
    })
    for column, share in [("shop", 0.05), ("size", 0.1), ("x", 0.1), ("y", 0.05)]:
        frame.loc[rng.random(rows) < share, column] = np.nan
    train, new = frame.iloc[: rows // 2], frame.iloc[rows // 2:]
    assert (~new["shop"].isin(train["shop"]) & new["shop"].notna()).mean() > 0.4
    X, X_new = train.to_numpy(dtype=object), new.to_numpy(dtype=object)
    prepare = _recipe()(X)
    peer = _peer(["shop", "size"], ["x", "y"])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        ours, ours_new = prepare.fit_transform(X), prepare.transform(X_new)
    theirs, theirs_new = peer.fit_transform(train), peer.transform(new)
    assert scipy.sparse.issparse(ours) == scipy.sparse.issparse(ours_new) == scipy.sparse.issparse(theirs) == sparse
    np.testing.assert_allclose(_dense(ours), _dense(theirs), atol=1e-12)
    np.testing.assert_allclose(_dense(ours_new), _dense(theirs_new), atol=1e-12)


def test_recipe_output_settings():
    # The steps have no feature names: a pipeline's own set_output is refused, while the global
    # setting hands back a frame from the FeatureUnion at the end, its columns numbered.
    X = np.array([["paris", 1.5], ["rome", 2.0], ["paris", 3.0]], dtype=object)
    prepare = _recipe()(X)
    with pytest.raises(ValueError, match="because `set_output` is not available"):
        prepare.set_output(transform="pandas")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        prepare.fit(X)
        with pytest.raises(AttributeError, match="get_feature_names_out"):
            prepare.get_feature_names_out()
        with sklearn.config_context(transform_output="pandas"):
            framed = prepare.transform(X)
    assert isinstance(framed, pd.DataFrame) and list(framed.columns) == [0, 1, 2]


def _labels_table(labels):
    """Training and new rows with two label columns sharing `labels` labels, every one of them in
    the training rows, some gaps ("?", NaN), and a number column; the new rows hold an unseen label."""
    rng = np.random.default_rng(6)
    first = labels - 7
    rows = 3 * max(first, 3)
    city = np.array([f"city {k}" for k in range(first)], dtype=object)[rng.permutation(rows) % first]
    colour = np.array(["red", "dark blue", "green", "white", "black", "grey", "pink"], dtype=object)[np.arange(rows) % 7]
    gaps = np.array([["?", "red", 1.0], [np.nan, "?", np.nan]], dtype=object)
    train = np.vstack([np.column_stack([city, colour, rng.normal(size=rows).round(2).astype(object)]), gaps])
    new = np.array([["city 3", "dark blue", 0.5], ["no such city", np.nan, "?"], [np.nan, "pink", 2.0]], dtype=object)
    return train, new


@pytest.mark.parametrize("labels, sparse", [(9, False), (10, True), (2207, True)],
                         ids=["3 cells of 10 hold a value", "3 of 11", "3 of 2,208"])
def test_recipe_keeps_one_hot_codes_sparse_where_the_output_is_mostly_zeros(labels, sparse):
    # Two label columns and a number column: a row holds 3 values among labels + 1 columns, and the
    # codes are sparse when that is below SPARSE_BELOW (30%) of them.
    assert _recipe("SPARSE_BELOW") == 0.3
    train, new = _labels_table(labels)
    prepare = _recipe()(train)
    # the same pipeline with dense codes: the reference for the values
    dense = _recipe()(train).set_params(columns__text__encode__encoding="onehot-dense")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        out, new_out = prepare.fit_transform(train), prepare.transform(new)
        expected, new_expected = dense.fit_transform(train), dense.transform(new)
    assert scipy.sparse.issparse(out) == scipy.sparse.issparse(new_out) == sparse
    assert out.shape == (len(train), labels + 1) and new_out.shape == (len(new), labels + 1)
    np.testing.assert_array_equal(_dense(out), expected)
    np.testing.assert_array_equal(_dense(new_out), new_expected)
    if sparse:
        # scikit-learn makes no frame of a sparse matrix
        with sklearn.config_context(transform_output="pandas"), warnings.catch_warnings():
            warnings.simplefilter("ignore")
            with pytest.raises(ValueError, match="The transformer outputs a scipy sparse matrix"):
                prepare.transform(new)


@pytest.mark.parametrize(
    "texts, branch",
    [
        (["yes", "no"], "text"), (["paris", "rome", "new york"], "text"), (["A1", "B2", "C3"], "text"),
        (["Jan", "Feb", "Mar"], "text"), (["10:30", "11:45"], "text"), (["1st", "2nd", "3rd"], "text"),
        (["5pm", "6am"], "text"), (["now", "today"], "text"), (["2020-123", "2021-456"], "text"),
        (["01/02/2020", "03/04/2020"], "text"), (["01/02/2020", "13/02/2020"], "text"),
        (["2020-01-01", "2020-02-01", "paris"], "text"),
        (["2020-01-01", "2020-02-01"], "dates"), (["2013-01-01T06:00:00Z", "2013-01-01T07:00:00Z"], "dates"),
        (["2012-03-24 09:30:00+01:00", "2012-03-26 09:30:00+02:00", "2012-03-25 09:30:00-04:00"], "dates"),
    ],
    ids=lambda case: " | ".join(case) if isinstance(case, list) else case,
)
def test_recipe_tells_dates_written_as_texts_from_labels(texts, branch):
    # A text column read from a CSV file, beside a number column: labels are one-hot encoded, dates
    # turned into days.
    written = "kind,n\n" + "".join(f"{text},{n}\n" for n, text in enumerate(texts * 5))
    X = pd.read_csv(io.StringIO(written)).to_numpy(dtype=object)
    prepare = _recipe()(X)
    assert [name for name, columns in _branches(prepare) if columns == [0]] == [branch]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        out = prepare.fit_transform(X)
    assert out.shape == (len(X), 1 + (len(set(texts)) if branch == "text" else 1)) and np.isfinite(out).all()



def _hours(count):
    return list(pd.date_range("2013-01-01", periods=count, freq="h").strftime("%Y-%m-%d %H:%M:%S"))


@pytest.mark.parametrize(
    "cells, branch",
    [
        # a broken row: one fragment of text among a thousand timestamps
        (_hours(1000) + ["so sad, the flight was late"], "dates"),
        # broken rows of a CSV file in 3 and 5 rows in 100, then as many as STRAY_TEXTS (10%) and one more
        (_hours(970) + ["Jan", "10:30", "A1", "03/01/2024", "soon", "late flight"] * 5, "dates"),
        (_hours(950) + [f"fragment {k}" for k in range(50)], "dates"),
        (_hours(900) + ["Jan", "10:30", "A1", "03/01/2024", "soon"] * 20, "dates"),
        (_hours(899) + ["Jan", "10:30", "A1", "03/01/2024", "soon"] * 20 + ["soon"], "text"),
        (_hours(500) + ["ongoing", "cancelled"] * 250, "text"),     # two labels filling half the rows
        (["03/01/2024", "04/01/2024"] * 500 + _hours(5), "text"),   # day- or month-first dates
        (["Jan", "Feb", "Mar", "Apr"] * 250 + _hours(5), "text"),
        (["10:30", "11:45"] * 500 + _hours(5), "text"),
        (["A1", "B2"] * 500 + _hours(5), "text"),
    ],
    ids=["one stray text", "3 in 100 rows", "5 in 100 rows", "100 in 1,000 rows", "101 in 1,000 rows",
         "labels in half the rows",
         "day-first dates", "month names", "times of day", "codes"],
)
def test_recipe_reads_a_date_column_with_a_few_stray_texts_as_dates(cells, branch):
    # As pd.read_csv gives such a column, beside a number column; gaps do not count.
    rng = np.random.default_rng(9)
    cells = list(np.array(cells, dtype=object)[rng.permutation(len(cells))])
    frame = pd.DataFrame({"when": cells + [None] * 20, "n": np.arange(len(cells) + 20)})
    X = pd.read_csv(io.StringIO(frame.to_csv(index=False))).to_numpy(dtype=object)
    prepare = _recipe()(X)
    assert [name for name, columns in _branches(prepare) if columns == [0]] == [branch]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        out = prepare.fit_transform(X)
    out = _dense(out)      # sparse where the output is mostly zeros
    labels = len(set(cells))
    assert out.shape == (len(X), 2 if branch == "dates" else labels + 1) and np.isfinite(out).all()
    if branch == "dates":
        # the stray texts are gaps, as the empty cells are: the mean day, scaled to 0
        days = _days(X[:, 0])
        np.testing.assert_array_equal(np.isnan(days), pd.isna(pd.to_datetime(X[:, 0], format="ISO8601",
                                                                              errors="coerce")))
        np.testing.assert_allclose(out[np.isnan(days), -1], 0.0, atol=1e-12)
        filled = np.where(np.isnan(days), np.nanmean(days), days)
        np.testing.assert_allclose(out[:, -1], (filled - filled.mean()) / filled.std(), atol=1e-9)

def _as_texts_cell_by_cell(T):
    """The recipe's labels as texts, every cell through str: the reference for `as_texts`."""
    texts = np.frompyfunc(str, 1, 1)(T)
    texts[pd.isna(T)] = np.nan
    return texts


def test_recipe_as_texts_gives_what_str_gives_each_label():
    # Columns as the recipe hands them over, gaps made NaN: texts alone (kept as the very objects),
    # numbers beside texts, numbers alone, other kinds, gaps alone.
    rng = np.random.default_rng(7)
    cells = [
        np.array(["paris", "new york", np.str_("rome"), np.nan], dtype=object),
        np.array([457, "Trebi", 2.5, np.nan, True], dtype=object),
        np.array([1, 2.0, np.nan, np.int64(3), np.float32(0.5)], dtype=object),
        np.array([b"bytes", pd.Timestamp("2024-01-01"), 1 + 2j, np.nan], dtype=object),
        np.array([np.nan], dtype=object),
    ]
    T = np.column_stack([column[rng.integers(0, len(column), 50)] for column in cells])
    texts = _recipe("as_texts")(T)
    expected = _as_texts_cell_by_cell(T)
    assert texts.dtype == object and texts.shape == T.shape
    np.testing.assert_array_equal(pd.isna(texts), pd.isna(expected))
    present = ~pd.isna(expected)
    assert all(isinstance(a, str) and a == b for a, b in zip(texts[present], expected[present]))
    # a text comes through as the very same object
    assert all(a is t for a, t in zip(texts.ravel(), T.ravel()) if isinstance(t, str))


def _weather_csv(zone, gap, written=False):
    """A daily weather record as pd.read_csv gives it, its dates with the time zone `zone` ("naive",
    "utc" as pd.to_datetime(utc=True) makes them, a zone name, or "two zones": two stations' records
    joined, one in Paris and one in New York), then as the object array the steps take. Two dates are
    missing: NaT, or `gap` in their cells. With `written`, the dates are read back as the texts that
    a CSV file holds: "2012-03-01 09:30:00", with the offset of their zone ("+01:00"), or in UTC
    written "2012-03-01T09:30:00Z"."""
    rng = np.random.default_rng(5)
    written_dates = pd.DataFrame({
        # across both daylight-saving changes of March 2012
        "date": pd.date_range("2012-03-01 09:30", periods=60, freq="D").strftime("%Y-%m-%d %H:%M"),
        "precipitation": rng.gamma(1.0, 3.0, 60).round(1),
        "weather": rng.choice(["sun", "rain", "drizzle", "fog"], 60),
    })
    frame = pd.read_csv(io.StringIO(written_dates.to_csv(index=False)), parse_dates=["date"])
    if zone == "utc":
        frame["date"] = pd.to_datetime(frame["date"], utc=True)
    elif zone == "two zones":
        paris, new_york = frame.iloc[::2].copy(), frame.iloc[1::2].copy()
        paris["date"] = paris["date"].dt.tz_localize("Europe/Paris")
        new_york["date"] = new_york["date"].dt.tz_localize("America/New_York")
        frame = pd.concat([paris, new_york]).iloc[rng.permutation(60)]
    elif zone != "naive":
        frame["date"] = frame["date"].dt.tz_localize(zone)
    if written:
        if zone == "utc":
            frame["date"] = frame["date"].dt.strftime("%Y-%m-%dT%H:%M:%SZ")
        frame = pd.read_csv(io.StringIO(frame.to_csv(index=False)))
        assert frame["date"].map(type).eq(str).all()
    X = frame.to_numpy(dtype=object)
    X[[3, 40], 0] = pd.NaT if gap == "NaT" else gap
    return X


def _days(dates):
    """Days since 1970-01-01 by the standard library: an aware date as its instant, a naive one as
    written; a text as the date ISO 8601 reads in it, NaN for a text that is no such date."""
    def days(value):
        if isinstance(value, str):
            try:
                value = datetime.datetime.fromisoformat(value)
            except ValueError:
                return np.nan
        if not isinstance(value, datetime.datetime) or pd.isna(value):
            return np.nan
        value = value.to_pydatetime() if isinstance(value, pd.Timestamp) else value
        epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc if value.tzinfo else None)
        return (value - epoch) / datetime.timedelta(days=1)

    return np.array([days(value) for value in dates])


@pytest.mark.parametrize(
    "zone, gap, written",
    [
        ("naive", "NaT", False), ("utc", "NaT", False), ("Europe/Paris", "NaT", False), ("two zones", "NaT", False),
        ("Europe/Paris", "?", False),
        # dates written as texts, as pd.read_csv gives them (empty cells as NaN)
        ("naive", np.nan, True), ("utc", "?", True), ("Europe/Paris", np.nan, True), ("two zones", np.nan, True),
    ],
)
def test_recipe_turns_dates_with_or_without_time_zone_into_days(zone, gap, written):
    X = _weather_csv(zone, gap, written)
    train, new = X[:30], X[30:].copy()
    new[5, 0] = "soon"      # a text that is no date, in new rows: a gap
    prepare = _recipe()(train)
    assert [name for name, _ in prepare["columns"].transformer_list] == ["text", "numbers", "dates"]
    assert [columns for _, columns in _branches(prepare)] == [[2], [1], [0]]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        out = prepare.fit_transform(train)
        new_out = prepare.transform(new)
    # the date column is the last: days imputed with the training mean, then scaled
    days = _days(train[:, 0])
    assert np.isnan(days).sum() == 1 and np.isnan(_days(new[:, 0])).sum() == 2   # a gap each, and "soon"
    mean = np.nanmean(days)
    std = np.where(np.isnan(days), mean, days).std()

    def scaled(days):
        return (np.where(np.isnan(days), mean, days) - mean) / std

    np.testing.assert_allclose(out[:, -1], scaled(days), atol=1e-9)
    np.testing.assert_allclose(new_out[:, -1], scaled(_days(new[:, 0])), atol=1e-9)


def test_recipe_days_of_a_column_mixing_aware_and_naive_dates():
    # The recipe's date reader alone: an aware date counts as its instant, a naive one as written.
    five_hours_west = datetime.timezone(datetime.timedelta(hours=-5))
    column = np.array([pd.Timestamp("2024-03-31 03:00", tz="Europe/Paris"), pd.Timestamp("2024-03-31 03:00"),
                       pd.NaT, datetime.datetime(2024, 3, 31, 3, tzinfo=five_hours_west), np.nan,
                       pd.Timestamp("1600-01-01")], dtype=object)
    days = _recipe("to_days")(column.reshape(-1, 1))
    assert days.shape == (6, 1) and days.dtype == np.float64
    np.testing.assert_allclose(days[:, 0], _days(column), atol=1e-9)
    np.testing.assert_allclose(days[:3, 0], [19813 + 1 / 24, 19813 + 3 / 24, np.nan])


def _typed_dates_frame(zone, unit="ns", rows=80, seed=10):
    """A frame as users hold it: a typed date column (datetime64 at `unit`, naive or in the time zone
    `zone`, across both daylight-saving changes of 2012) with NaT, a second one in UTC, numbers with
    gaps and a label."""
    rng = np.random.default_rng(seed)
    when = pd.Series(pd.date_range("2012-03-20 09:30", periods=rows, freq="7h")).astype(f"datetime64[{unit}]")
    if zone != "naive":
        when = when.dt.tz_localize(zone, nonexistent="shift_forward", ambiguous="NaT")
    frame = pd.DataFrame({
        "when": when.where(rng.random(rows) >= 0.1),
        "mass": rng.normal(4000.0, 800.0, rows).round(1),
        "sex": rng.choice(np.array(["male", "female"], dtype=object), rows),
        "logged": pd.Series(pd.date_range("2024-01-01", periods=rows, freq="D", tz="UTC")).where(rng.random(rows) >= 0.05),
        "flipper": rng.normal(200.0, 14.0, rows).round(0),
    })
    frame.loc[rng.random(rows) < 0.1, "mass"] = np.nan
    return frame


@pytest.mark.parametrize("unit", ["ns", "us", "s"])
@pytest.mark.parametrize("zone", ["naive", "UTC", "Europe/Paris", "America/New_York"])
def test_recipe_reads_a_frames_typed_dates_as_its_object_rows_give_them(zone, unit, monkeypatch):
    # The old way, kept as the reference: the frame taken as its object rows, every date a Timestamp
    # read back by to_days. A frame's typed dates reach the steps as days since 1970 instead, read
    # from the column itself; the output is the same, the columns in the same order.
    frame = _typed_dates_frame(zone, unit)
    train, new = frame.iloc[:60], frame.iloc[60:]
    recipe = _recipe(None)
    with monkeypatch.context() as patched:      # days, no Timestamp per row
        patched.setattr(preprocessing_recipe, "as_rows", _refused)
        days = recipe["date_columns"](train, [0, 3], [[np.nan]] * 2)
    # reckoned by the standard library: each date less the epoch, in days
    expected_days = [_days(train[column].to_numpy(dtype=object)) for column in ("when", "logged")]
    np.testing.assert_allclose(days, np.column_stack(expected_days), rtol=0, atol=1e-9)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        prepare = recipe["preprocessing_pipeline"](train)
        out, new_out = prepare.fit_transform(train), prepare.transform(new)
        reference = recipe["preprocessing_pipeline"](train.to_numpy(dtype=object))
        expected = reference.fit_transform(train.to_numpy(dtype=object))
        new_expected = reference.transform(new.to_numpy(dtype=object))
    branches = _branches(prepare)
    assert branches == _branches(reference)
    assert branches == [("text", [2]), ("numbers", [1, 4]), ("dates", [0, 3])]
    np.testing.assert_allclose(out, expected, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(new_out, new_expected, rtol=1e-12, atol=1e-12)
    # fitted on the frame, the pipeline takes its object rows as well, and the other way round
    np.testing.assert_allclose(prepare.transform(new.to_numpy(dtype=object)), new_expected, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(reference.transform(new), new_expected, rtol=1e-12, atol=1e-12)


def test_recipe_a_typed_date_column_with_no_date_goes_as_its_object_rows_go():
    # NaT in every training row: the object rows tag the column "missing" and put it with the numbers,
    # whose imputer leaves it out; the typed column does the same.
    frame = _typed_dates_frame("Europe/Paris")
    frame["when"] = pd.NaT
    recipe = _recipe()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        prepare, reference = recipe(frame), recipe(frame.to_numpy(dtype=object))
        out, expected = prepare.fit_transform(frame), reference.fit_transform(frame.to_numpy(dtype=object))
    assert [columns for _, columns in _branches(prepare)] == [[2], [0, 1, 4], [3]]
    np.testing.assert_allclose(out, expected, rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("cell", ["inf", "Infinity", "-inf", "1e999", np.inf, -np.inf], ids=repr)
@pytest.mark.parametrize("tag", ["int_str", "float_str", "float_num"])
@pytest.mark.parametrize("where", ["training rows", "new rows"])
def test_recipe_makes_an_infinite_number_a_gap(cell, tag, where):
    # In a number column, whether written as a text or given as a float: the gap gets the training
    # mean of the other numbers, which the scaler puts at 0.
    numbers = {"int_str": ["12", "15", "9", "20", "14", "11"], "float_str": ["1.5", "2.25", "4", "3.5", "0.5", "2"],
               "float_num": [1.5, 2.25, 4.0, 3.5, 0.5, 2.0]}[tag]
    values = np.array([float(n) for n in numbers])
    given = [cell] if where == "training rows" else []
    train = np.c_[np.array(numbers + given, dtype=object), np.array(list("abababa"[:len(numbers + given)]), dtype=object)]
    new = np.array([[cell, "a"], [numbers[0], "b"]], dtype=object)
    prepare = _recipe()(train)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        out, new_out = prepare.fit_transform(train), prepare.transform(new)
    filled = np.r_[values, [values.mean()] * len(given)]
    scaled = (filled - values.mean()) / filled.std()
    np.testing.assert_allclose(out[:, -1], scaled, atol=1e-12)
    np.testing.assert_allclose(new_out[:, -1], [0.0, scaled[0]], atol=1e-12)


def test_recipe_makes_infinite_numbers_read_from_a_csv_file_gaps():
    # pd.read_csv reads "inf" and "-Infinity" in a number column as floats.
    written = "mass,sex\n3750,male\ninf,female\n3250.5,female\n-Infinity,male\n3450,female\n,male\n"
    frame = pd.read_csv(io.StringIO(written))
    assert np.isinf(frame["mass"]).sum() == 2
    prepare = _recipe()(frame)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        out = prepare.fit_transform(frame)
    values = np.array([3750, 3250.5, 3450])
    filled = np.array([3750, values.mean(), 3250.5, values.mean(), 3450, values.mean()])
    np.testing.assert_allclose(out[:, -1], (filled - filled.mean()) / filled.std(), atol=1e-12)


def _penguins():
    rng = np.random.default_rng(11)
    rows = 40
    frame = pd.DataFrame({
        "species": rng.choice(np.array(["Adelie", "Gentoo", "Chinstrap"], dtype=object), rows),
        "bill_length_mm": rng.normal(44.0, 5.0, rows).round(1),
        "body_mass_g": rng.normal(4200.0, 800.0, rows).round(0),
        "sex": rng.choice(np.array(["male", "female", None], dtype=object), rows),
        "seen": pd.Series(pd.date_range("2008-11-01", periods=rows, freq="D", tz="America/Santiago")),
    })
    return frame.iloc[:30], frame.iloc[30:]


@pytest.mark.parametrize("names", ["texts", "integers"])
def test_recipe_takes_a_frames_columns_by_the_names_seen_in_fit(names):
    train, new = _penguins()
    if names == "integers":
        train, new = train.set_axis(range(5), axis=1), new.set_axis(range(5), axis=1)
    prepare = _recipe()(train)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        out, new_out = prepare.fit_transform(train), prepare.transform(new)
        # another order of the same columns: the same output
        order = [4, 2, 0, 3, 1]
        np.testing.assert_array_equal(prepare.transform(new.iloc[:, order]), new_out)
        np.testing.assert_array_equal(prepare.fit(train.iloc[:, order]).transform(new), new_out)
        # arrays keep their positions
        np.testing.assert_array_equal(prepare.transform(new.to_numpy(dtype=object)), new_out)


@pytest.mark.parametrize(
    "change, message",
    [
        (lambda f: f.drop(columns="body_mass_g"), r"missing \['body_mass_g'\], not seen in fit \[\]"),
        (lambda f: f.rename(columns={"body_mass_g": "mass"}), r"missing \['body_mass_g'\], not seen in fit \['mass'\]"),
        (lambda f: f.assign(island="Dream"), r"missing \[\], not seen in fit \['island'\]"),
        (lambda f: f.set_axis(range(5), axis=1), r"missing \['species', 'bill_length_mm', .*\], not seen in fit \[0, 1, "),
    ],
    ids=["missing", "renamed", "unknown", "numbered"],
)
def test_recipe_refuses_a_frame_whose_columns_are_not_those_seen_in_fit(change, message):
    train, new = _penguins()
    prepare = _recipe()(train)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        prepare.fit(train)
    with pytest.raises(ValueError, match=message):
        prepare.transform(change(new))
    with pytest.raises(ValueError, match=message):
        prepare.fit(change(train))


def test_recipe_refuses_a_frame_with_two_columns_of_one_name():
    train, new = _penguins()
    prepare = _recipe()(train)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        prepare.fit(train)
        with pytest.raises(ValueError, match=r"two columns of one name: \['species'\]"):
            prepare.transform(new.iloc[:, [0, 1, 2, 3, 4, 0]])
        # fitted on such a frame: scikit-learn's own refusal, naming it
        twice = train.set_axis(["a", "b", "a", "c", "d"], axis=1)
        with pytest.raises(ValueError, match="'a' 2 times"):
            _recipe()(twice).fit(twice)


@pytest.mark.parametrize("given", ["frame", "array"])
def test_recipe_refuses_a_table_with_no_rows(given):
    frame, _ = _dates_table()
    empty = frame.iloc[:0] if given == "frame" else frame.iloc[:0].to_numpy(dtype=object)
    with pytest.raises(ValueError, match="no rows"):
        _recipe()(empty)


def _other_kinds(rows=30):
    """Columns of kinds the recipe does not read, with gaps ("?", None, NaN, NaT) in a few rows."""
    rng = np.random.default_rng(13)
    gaps = np.arange(rows) % 7 == 3
    return pd.DataFrame({
        "wait": pd.to_timedelta(rng.integers(0, 9, rows), "h").where(~gaps),
        "z": np.where(gaps, "?", (rng.normal(size=rows) + 1j).astype(object)),
        "month": pd.period_range("2020-01", periods=rows, freq="M"),
        "tags": pd.Series([["a", "b"], ("c",), None] * (rows // 3), dtype=object),
        "both": np.where(gaps, None, np.array([pd.Timedelta(1), 1j, "-"] * (rows // 3), dtype=object)),
    })


@pytest.mark.parametrize("given", ["frame", "array"])
def test_recipe_leaves_out_columns_of_other_kinds_naming_them_and_refuses_a_table_of_them_alone(given):
    # Durations, complex numbers, periods and lists are none of labels, numbers or dates: fit names
    # each column left out and what it holds, in one warning (by position in an array); a table
    # holding nothing else (or no column at all) has nothing to prepare.
    rng = np.random.default_rng(13)
    others = _other_kinds()
    frame = others.assign(x=rng.normal(size=30), c=rng.choice(["a", "b", "c"], 30))
    table = frame if given == "frame" else frame.to_numpy(dtype=object)
    names = ["'wait'", "'z'", "'month'", "'tags'", "'both'"] if given == "frame" else ["0", "1", "2", "3", "4"]
    holds = ["durations", "complex numbers", "Period values", "list values and tuple values",
             "complex numbers and durations"]
    with warnings.catch_warnings():
        warnings.simplefilter("error")      # no word when the pipeline is built
        prepare = _recipe()(table)
    assert _branches(prepare) == [("text", [6]), ("numbers", [5])]
    left_out = ", ".join(f"{name} ({held})" for name, held in zip(names, holds))
    for _ in range(2):      # at every fit
        with pytest.warns(UserWarning) as caught:
            assert prepare.fit_transform(table).shape == (30, 4)
        assert [str(w.message) for w in caught if "cannot read" in str(w.message)] == [
            f"left out 5 columns it cannot read: {left_out}"]
    one = frame[["z", "x"]] if given == "frame" else table[:, [1, 5]]
    with pytest.warns(UserWarning, match=rf"^left out 1 column it cannot read: {names[1] if given == 'frame' else '0'} "
                                         r"\(complex numbers\)$"):
        _recipe()(one).fit(one)
    with pytest.raises(ValueError, match=rf"no column the recipe prepares: .* \(left out 5 columns .*: {names[0]} "):
        _recipe()(others if given == "frame" else others.to_numpy(dtype=object))
    with pytest.raises(ValueError, match="no column the recipe prepares: labels, numbers or dates$"):
        _recipe()(frame.iloc[:, :0])


class _MoneyMeta(abc.ABCMeta):
    """A user's metaclass: ABCMeta's, with `type`'s own hash and equality."""


class _Money(numbers.Real, metaclass=_MoneyMeta):
    """A user's real number of a class of that metaclass, which float() reads."""

    def __init__(self, amount):
        self.amount = amount

    def __float__(self):
        return float(self.amount)

    def __repr__(self):
        return f"Money({self.amount})"

    __hash__ = object.__hash__
    __eq__ = object.__eq__


# (numbers.Real's abstract arithmetic: the recipe asks none of it)
_Money.__abstractmethods__ = frozenset()


def _read_as_cases():
    """Column "d" beside a number and a label column: (its cells, the cells the recipe reads them as,
    the branch it gives them). Decimals and other real numbers are read as floats (a Decimal NaN a
    gap), bytes as the texts they write in UTF-8 (other bytes as backslash escapes), and a value of
    another kind among labels or numbers as its text."""
    rng = np.random.default_rng(17)
    floats = rng.normal(size=40).round(3)
    labels = rng.choice(np.array(["red", "dark blue", "green"], dtype=object), 40)

    def with_cells(column, cells, read_as):
        column, read = column.astype(object), column.astype(object)
        column[[5, 17, 33][:len(cells)]], read[[5, 17, 33][:len(cells)]] = cells, read_as
        return column, read

    decimals = with_cells(np.array([decimal.Decimal(str(x)) for x in floats], dtype=object),
                          [None, np.nan, decimal.Decimal("NaN")], [np.nan] * 3)
    reals = np.array([fractions.Fraction(int(x * 1000), 1000) for x in floats] + [np.float32(0.1)], dtype=object)
    encoded = np.array([label.encode() for label in labels], dtype=object)
    return {
        "decimals": decimals + ("numbers",),
        "fractions and numpy float32": (reals[np.r_[:39, 40]],
                                        np.array([float(x) for x in reals[np.r_[:39, 40]]], dtype=object), "numbers"),
        "bytes labels": with_cells(encoded, [b"?", b"caf\xc3\xa9", b"caf\xe9"], ["?", "caf\u00e9", "caf\\xe9"])
        + ("text",),
        "numbers written as bytes": with_cells(np.array([str(x).encode() for x in floats], dtype=object),
                                               [b"unknown", b"unknown"], ["unknown", "unknown"]) + ("numbers",),
        "a complex number among labels": with_cells(labels, [1 + 2j], ["(1+2j)"]) + ("text",),
        "a duration and a list among labels": with_cells(labels, [pd.Timedelta("1h"), [1, 2]],
                                                         ["0 days 01:00:00", "[1, 2]"]) + ("text",),
        "a complex number among numbers": with_cells(floats, [3j], ["3j"]) + ("numbers",),
        "real numbers of a user's metaclass": (with_cells(np.array([_Money(x) for x in floats], dtype=object),
                                                          [None], [None])[0],
                                               with_cells(floats, [np.nan], [np.nan])[0], "numbers"),
    }


@pytest.mark.parametrize("case", list(_read_as_cases()))
def test_recipe_reads_cells_of_other_types_as_what_they_stand_for(case):
    # A frame holding such cells, and its object rows, give to the bit what the frame whose column
    # holds the floats or texts they are read as gives, in fit and in new rows; no column is left out.
    cells, read_as, branch = _read_as_cases()[case]
    rng = np.random.default_rng(15)
    table = pd.DataFrame({"x": rng.normal(size=40), "c": rng.choice(np.array(["a", "b", "c"], dtype=object), 40)})
    reverse = table.iloc[::-1].reset_index(drop=True)
    train, new = table.assign(d=cells), reverse.assign(d=cells[::-1])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")     # FloatStr2Float's own lines about "unknown" aside
        reference = _recipe()(table.assign(d=read_as))
        expected = (_bits(reference.fit_transform(table.assign(d=read_as))),
                    _bits(reference.transform(reverse.assign(d=read_as[::-1]))))
        assert [name for name, columns in _branches(reference) if 2 in columns] == [branch]
        for given, given_new in [(train, new), (train.to_numpy(dtype=object), new.to_numpy(dtype=object))]:
            prepare = _recipe()(given)
            assert _branches(prepare) == _branches(reference)
            assert (_bits(prepare.fit_transform(given)), _bits(prepare.transform(given_new))) == expected
    assert not [w for w in caught if "cannot read" in str(w.message)]


@pytest.mark.parametrize(
    "build, rows",
    [(lambda f: f["x"], None), (lambda f: f["x"].to_numpy(), None), (lambda f: f, lambda f: f.iloc[0]),
     (lambda f: f.to_numpy(dtype=object), lambda f: f.to_numpy(dtype=object)[0])],
    ids=["a frame's column", "a 1-D array", "a frame's row", "an array's row"],
)
def test_recipe_refuses_a_column_or_a_row_alone_saying_how_to_pass_it(build, rows):
    rng = np.random.default_rng(18)
    frame = pd.DataFrame({"x": rng.normal(size=20), "c": rng.choice(["a", "b"], 20)})
    message = r"takes a 2-D table.*frame\[\[\"age\"\]\].*x\.reshape\(-1, 1\).*frame\.iloc\[\[0\]\]"
    if rows is None:
        with pytest.raises(ValueError, match=message):
            _recipe()(build(frame))
        return
    prepare = _recipe()(build(frame)).fit(build(frame))
    with pytest.raises(ValueError, match=message):
        prepare.transform(rows(frame))


@pytest.mark.parametrize(
    "cells, message",
    [
        ([pd.Timestamp("2024-03-01 09:00", tz="Europe/Paris"), pd.Timestamp("2024-03-02 09:00"), None],
         r"column 'when' mixes zone-aware and naive dates.*convert them to one kind"),
        ([datetime.datetime(2024, 3, 1, tzinfo=datetime.timezone.utc), datetime.datetime(2024, 3, 2), pd.NaT],
         r"column 'when' mixes zone-aware and naive dates.*convert them to one kind"),
        ([pd.Timestamp("2024-03-01"), 1.5, "?"], r"column 'when' holds Timestamp values and numbers, which do not compare"),
    ],
    ids=["Timestamps", "datetimes", "dates beside numbers"],
)
@pytest.mark.parametrize("given", ["frame", "array"])
def test_recipe_refuses_a_column_whose_values_do_not_compare_naming_it(cells, message, given):
    frame = pd.DataFrame({"x": np.arange(30.0), "when": np.array(cells * 10, dtype=object)})
    table = frame if given == "frame" else frame.to_numpy(dtype=object)
    with pytest.raises(ValueError, match=message if given == "frame" else message.replace("'when'", "1")):
        _recipe()(table)


@pytest.mark.parametrize("unit", ["ns", "us", "ms", "s"])
@pytest.mark.parametrize("zone", [None, "UTC", "Australia/Lord_Howe"])
def test_recipe_days_since_1970_are_those_of_timedelta_arithmetic(zone, unit):
    # The reference: the dates less the epoch, divided by a day, as pandas computes it; to the bit,
    # NaT as NaN, before 1970 and, below nanoseconds, past the years a nanosecond count holds.
    start = "1969-12-31 23:59:59" if unit == "ns" else "1500-06-30 12:00"
    dates = pd.Series(pd.date_range(start, periods=500, freq="37h13min7s", tz=zone, unit=unit))
    dates = dates.where(np.arange(500) % 7 != 3)
    if unit != "ns":
        dates[499] = pd.Timestamp("2500-01-01 06:00", tz=zone).as_unit(unit)
    epoch = pd.Timestamp("1970-01-01", tz=None if zone is None else "UTC")
    expected = ((dates - epoch) / pd.Timedelta(days=1)).to_numpy(dtype=float)
    np.testing.assert_array_equal(_recipe("days_since_1970")(dates), expected)


@pytest.mark.parametrize(
    "cells, days",
    [
        ([19813.5, np.nan, -1.25], [19813.5, np.nan, -1.25]),     # days already: a frame's typed dates
        (["2024", "2025", np.nan], [19723.0, 20089.0, np.nan]),   # texts of digits: years, not days
        ([np.nan, np.nan, np.nan], [np.nan, np.nan, np.nan]),
    ],
    ids=["floats", "texts of digits", "gaps alone"],
)
def test_recipe_to_days_takes_floats_as_days_and_reads_all_else_as_dates(cells, days):
    out = _recipe("to_days")(np.array(cells, dtype=object).reshape(-1, 1))
    np.testing.assert_array_equal(out[:, 0], days)


def test_recipe_reads_a_frames_other_columns_as_its_object_rows_give_them():
    # Apart from typed dates, a frame's rows are the cells frame.to_numpy(dtype=object) gives, of the
    # same types, and the tags the recipe takes from the frame's columns one by one are those of its rows.
    rng = np.random.default_rng(4)
    n = 40
    frame = pd.DataFrame({
        "f64": np.where(rng.random(n) < 0.2, np.nan, rng.normal(size=n)), "f32": rng.normal(size=n).astype("float32"),
        "i64": rng.integers(0, 9, n), "u8": rng.integers(0, 9, n).astype("uint8"), "flag": rng.random(n) < 0.5,
        "nullable": pd.array(np.where(rng.random(n) < 0.2, None, rng.integers(0, 9, n)), dtype="Int64"),
        "label": rng.choice(["a", "b", "?", None], n), "text": pd.array(rng.choice(["x", "y", None], n), dtype="string"),
        "kind": pd.Categorical(rng.choice([1, 2, np.nan], n)), "wait": pd.to_timedelta(rng.integers(0, 9, n), "h"),
    })
    recipe = _recipe(None)
    rows, expected = recipe["as_rows"](frame), frame.to_numpy(dtype=object)
    assert [[type(cell) for cell in row] for row in rows] == [[type(cell) for cell in row] for row in expected]
    assert pd.DataFrame(rows).equals(pd.DataFrame(expected))
    whatis, markers = recipe["numpy_whatis"], recipe["ex"].global_missing_values_reference_list
    assert [repr(whatis(column, markers)) for column in recipe["as_columns"](frame)] == [
        repr(whatis(expected[:, j], markers)) for j in range(frame.shape[1])]


def _bits(out):
    """The output's floats as bytes: equal outputs to the bit, -0.0 told from 0.0."""
    return np.ascontiguousarray(_dense(out), dtype=np.float64).tobytes()


def _number_frames():
    """Frames of many kinds of number columns as users hold them, with gaps, and a label column."""
    rng = np.random.default_rng(12)
    n = 200
    gaps = rng.random(n) < 0.15
    floats = np.where(gaps, np.nan, rng.normal(0, 1e3, n))
    floats[[3, 4, 5]] = [-0.0, np.inf, 1e30]
    ints = rng.integers(-(2 ** 62), 2 ** 62, n)
    ints[:4] = [2 ** 53 + 1, -(2 ** 53) - 3, 2 ** 63 - 1, 0]
    label = rng.choice(np.array(["a", "b", "c", None], dtype=object), n)
    frames = {
        "floats with gaps": pd.DataFrame({f"x{j}": np.roll(floats, j) for j in range(6)} | {"label": label}),
        "ints and booleans": pd.DataFrame({
            "i64": ints, "u64": rng.integers(0, 2 ** 63, n).astype(np.uint64) * 2 + 1, "i8": ints.astype(np.int8),
            "flag": rng.random(n) < 0.3, "x": floats, "label": label}),
        "float32": pd.DataFrame({"f32": floats.astype(np.float32), "g32": (floats / 3).astype(np.float32),
                                 "label": label}),
        "nullable": pd.DataFrame({
            "Int64": pd.array(np.where(gaps, None, ints), dtype="Int64"),
            "Float64": pd.array(np.where(gaps, None, floats), dtype="Float64"),
            "boolean": pd.array(np.where(gaps, None, rng.random(n) < 0.5), dtype="boolean"),
            "UInt8": pd.array(np.where(gaps, None, rng.integers(0, 255, n)), dtype="UInt8"), "label": label}),
        # numbers in object columns beside typed ones: the object rows' way for those alone
        "object numbers beside typed": pd.DataFrame({
            "x": floats, "texts": np.where(gaps, "?", np.round(floats, 2).astype(str)).astype(object),
            "ages": np.where(gaps, "unknown", rng.integers(0, 90, n)).astype(object), "i64": ints, "label": label}),
        # numbers as objects whose only text, found standing for a gap, reads as a float
        "a gap written as a float": pd.DataFrame({
            "x": floats, "scores": np.where(gaps, "1e5", rng.integers(0, 90, n).astype(object)), "label": label}),
    }
    try:
        import pyarrow as pa

        frames["pyarrow"] = pd.DataFrame({
            "double": pd.array(np.where(gaps, None, floats), dtype=pd.ArrowDtype(pa.float64())),
            "int64": pd.array(np.where(gaps, None, ints), dtype=pd.ArrowDtype(pa.int64())),
            "bool": pd.array(np.where(gaps, None, rng.random(n) < 0.5), dtype=pd.ArrowDtype(pa.bool_())),
            "label": pd.array(label, dtype=pd.ArrowDtype(pa.string()))})
    except ImportError:
        pass
    return frames


@pytest.mark.parametrize("name", list(_number_frames()))
def test_recipe_reads_a_frames_typed_numbers_as_its_object_rows_give_them_to_the_bit(name):
    # The old way, the reference: the frame taken as its object rows, every number a Python object.
    # A frame's typed numbers reach the number branch as the frame holds them; the output is the same
    # to the bit, in training rows and new ones, also when a typed column of the new rows comes as
    # objects (a stray text read from a file makes it one).
    frame = _number_frames()[name]
    train, new = frame.iloc[:150], frame.iloc[150:]
    stray = new.astype({new.columns[0]: object})
    stray.iloc[1, 0] = "n/a"
    recipe = _recipe()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")     # FloatStr2Float's own lines about "n/a" aside
        prepare, reference = recipe(train), recipe(train.to_numpy(dtype=object))
        assert _branches(prepare) == _branches(reference)
        assert _bits(prepare.fit_transform(train)) == _bits(reference.fit_transform(train.to_numpy(dtype=object)))
        for rows in (new, stray):
            assert _bits(prepare.transform(rows)) == _bits(reference.transform(rows.to_numpy(dtype=object)))


def _numbers_the_old_way(rows, columns, missing, tags):
    """The number columns of object rows as the recipe read them before it read a frame's typed
    numbers: numpy's selection of the columns, the markers made NaN, numbers written as text read,
    floats, infinite numbers made gaps, then imputed and scaled."""
    from quorvel_libs.transformers import exportable as ex

    selected = ex.NumpyReplaceMissingValues(missing).fit_transform(rows[:, columns])
    if "float_str" in tags:
        selected = ex.FloatStr2Float(dtypes_list=tags).fit_transform(selected)
    try:
        numbers = selected.astype(float)
    except ValueError:
        numbers = pd.DataFrame(selected).apply(pd.to_numeric, errors="coerce").to_numpy(dtype=float)
    numbers = np.where(np.isinf(numbers), np.nan, numbers)
    imputer = ex.NumImputer(strategy="mean", missing_values=np.nan)
    return ex.OptStandardScaler().fit_transform(imputer.fit_transform(numbers))


@pytest.mark.parametrize("name", list(_number_frames()))
def test_recipe_reads_numbers_as_it_did_before_to_the_bit(name):
    # The number branch against the steps that read the object rows before; the sums of the imputer
    # and the scaler depend on how the floats lie in memory, so these are equal to the bit only when
    # the numbers lie as numpy's selection of columns laid them.
    frame = _number_frames()[name]
    prepare = _recipe()(frame)
    numbers = dict(prepare["columns"].transformer_list)["numbers"]
    given = numbers["select"].kw_args
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        expected = _numbers_the_old_way(frame.to_numpy(dtype=object), given["columns"], given["missing"], given["tags"])
        for rows in (frame, frame.to_numpy(dtype=object)):
            assert _bits(numbers.fit_transform(rows)) == _bits(expected)


def test_recipe_reads_typed_numbers_without_object_rows(monkeypatch):
    # A frame of typed numbers alone: no step makes object rows of it (a Python object per cell is
    # what cost most of the time on such frames).
    frame = _number_frames()["nullable"].drop(columns="label").assign(x=np.arange(200) / 7)
    recipe = _recipe(None)
    monkeypatch.setattr(preprocessing_recipe, "as_rows", _refused)
    prepare = recipe["preprocessing_pipeline"](frame)
    out = prepare.fit(frame).transform(frame)
    assert out.shape == (200, 5) and np.isfinite(out).all()
    assert _branches(prepare) == [("numbers", [0, 1, 2, 3, 4])]


def test_recipe_refuses_rows_of_another_width():
    X = np.array([["a", 1.0], ["b", 2.0], ["a", 3.0]], dtype=object)
    prepare = _recipe()(X)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        prepare.fit(X)
        with pytest.raises(ValueError, match="the rows have 4 columns, not the 2 seen in fit"):
            prepare.transform(np.c_[X, X])
        with pytest.raises(ValueError, match="the rows have 1 columns, not the 2 seen in fit"):
            prepare.fit(X[:, :1])


@pytest.mark.parametrize("zone", [None, "UTC", "Europe/Paris", "America/New_York", "Australia/Lord_Howe"])
@pytest.mark.parametrize("unit", ["s", "ms", "us", "ns"])
def test_recipe_reads_pyarrow_timestamps_as_numpy_datetime64(zone, unit):
    # As read_csv and read_parquet give dates with dtype_backend="pyarrow": the same days to the bit
    # as the same dates in numpy's datetime64, NaT and nulls as NaN, and the same output.
    pa = pytest.importorskip("pyarrow")
    frame = _typed_dates_frame("naive" if zone is None else zone, unit, rows=120)
    arrow = frame.astype({"when": pd.ArrowDtype(pa.timestamp(unit, tz=zone)),
                          "logged": pd.ArrowDtype(pa.timestamp("us", tz="UTC"))})
    recipe = _recipe(None)
    assert recipe["typed_dates"](arrow) == recipe["typed_dates"](frame) == [0, 3]
    for column in ("when", "logged"):
        assert recipe["days_since_1970"](arrow[column]).tobytes() == recipe["days_since_1970"](frame[column]).tobytes()
    train, new = slice(0, 90), slice(90, None)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        build = recipe["preprocessing_pipeline"]
        prepare, reference = build(arrow.iloc[train]), build(frame.iloc[train])
        assert _branches(prepare) == _branches(reference) == [("text", [2]), ("numbers", [1, 4]), ("dates", [0, 3])]
        assert _bits(prepare.fit_transform(arrow.iloc[train])) == _bits(reference.fit_transform(frame.iloc[train]))
        assert _bits(prepare.transform(arrow.iloc[new])) == _bits(reference.transform(frame.iloc[new]))


def test_recipe_reads_pyarrow_dates_as_days():
    pa = pytest.importorskip("pyarrow")
    days = pd.Series([datetime.date(1969, 12, 31), None, datetime.date(2024, 2, 29)], dtype=pd.ArrowDtype(pa.date32()))
    assert _recipe("typed_dates")(days.to_frame()) == [0]
    np.testing.assert_array_equal(_recipe("days_since_1970")(days), [-1.0, np.nan, 19782.0])


def _arrow(values, kind):
    pa = pytest.importorskip("pyarrow")
    return pd.array(values, dtype=pd.ArrowDtype(getattr(pa, kind)()))


def _stamps(rows=40):
    return pd.Series(pd.date_range("2021-01-01", periods=rows, freq="D")).where(np.arange(rows) % 9 != 4)


def _route_cases():
    """Column "d" of a table beside a number and a label column: (its training cells, its cells in the
    new rows, the branch the recipe gives it; None: left out). Each is made to take another route
    through a frame than through its object rows: typed dates, a dtype of the new rows other than
    the training rows', complex numbers."""
    rng = np.random.default_rng(14)
    stamps = _stamps()
    dates = list(stamps.dt.date.where(stamps.notna(), None))
    written = stamps.dt.strftime("%Y-%m-%d %H:%M:%S").to_numpy(dtype=object)
    decimals = np.where(rng.random(40) < 0.1, "?", rng.normal(size=40).round(2).astype(str)).astype(object)
    complex_numbers = rng.normal(size=40) + 1j * rng.normal(size=40)
    return {
        "pyarrow date32": (lambda: _arrow(dates, "date32"), lambda: _arrow(dates[::-1], "date32"), "dates"),
        "pyarrow date64": (lambda: _arrow(dates, "date64"), lambda: _arrow(dates[::-1], "date64"), "dates"),
        "date objects": (lambda: np.array(dates, dtype=object), lambda: np.array(dates[::-1], dtype=object), "dates"),
        "complex": (lambda: complex_numbers, lambda: complex_numbers[::-1], None),
        "complex objects and markers": (lambda: np.where(np.arange(40) % 5, complex_numbers.astype(object), "?"),
                                        lambda: complex_numbers.astype(object), None),
        # timestamps written beside labels in half the rows are labels; new rows bring the same as typed dates
        "labels, then datetime64": (lambda: np.where(np.arange(40) % 2, written, "ongoing"), lambda: stamps, "text"),
        "numbers, then zoned datetime64": (lambda: rng.normal(size=40), lambda: stamps.dt.tz_localize("Asia/Tokyo"),
                                           "numbers"),
        "dates, then ints": (lambda: stamps, lambda: np.arange(40), "dates"),
        "dates, then floats": (lambda: stamps, lambda: np.arange(40) + 18000.5, "dates"),
        "written dates, then pyarrow date32": (lambda: written, lambda: _arrow(dates, "date32"), "dates"),
        "decimal texts, then floats": (lambda: decimals, lambda: rng.normal(size=40), "numbers"),
        "numbers, then texts of numbers": (lambda: rng.normal(size=40),
                                           lambda: pd.array(np.arange(40).astype(str), dtype="str"), "numbers"),
    }


@pytest.mark.parametrize("case", list(_route_cases()))
def test_recipe_gives_a_frame_what_its_object_rows_give(case):
    # A frame and frame.to_numpy(dtype=object): the same branches, and the same output to the bit in
    # fit and in new rows, whichever of the two the pipeline was built and fitted on.
    train_cells, new_cells, branch = _route_cases()[case]
    rng = np.random.default_rng(15)
    table = pd.DataFrame({"x": rng.normal(size=40), "c": rng.choice(np.array(["a", "b", "c"], dtype=object), 40)})
    train, new = table.assign(d=train_cells()), table.iloc[::-1].reset_index(drop=True).assign(d=new_cells())

    def rows(frame):
        return frame.to_numpy(dtype=object)

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")     # FloatStr2Float's own lines about "?" aside
        prepare, reference = _recipe()(train), _recipe()(rows(train))
        assert _branches(prepare) == _branches(reference)
        assert [name for name, columns in _branches(prepare) if 2 in columns] == [branch] * (branch is not None)
        assert _bits(prepare.fit_transform(train)) == _bits(reference.fit_transform(rows(train)))
        expected = _bits(reference.transform(rows(new)))
        for pipeline, given in [(prepare, new), (prepare, rows(new)), (reference, new)]:
            assert _bits(pipeline.transform(given)) == expected


def test_recipe_reads_typed_dates_in_new_rows_of_a_label_column_as_their_labels():
    # What the object rows give, shown: a Timestamp in new rows of a label column is the label its
    # text writes, not an unknown label.
    stamps = _stamps(6).dropna()
    labels = stamps.dt.strftime("%Y-%m-%d %H:%M:%S").to_numpy(dtype=object)
    train = pd.DataFrame({"d": np.r_[labels, ["ongoing"] * 5], "x": np.arange(10.0)})
    prepare = _recipe()(train)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        out = _dense(prepare.fit_transform(train))
        new_out = _dense(prepare.transform(train.iloc[:5].assign(d=stamps.to_numpy())))
    np.testing.assert_array_equal(new_out, out[:5])


@pytest.mark.parametrize(
    "numbers, refused",
    [
        (np.linspace(1.65e308, 1.7e308, 60), True),             # their mean overflows
        (np.linspace(-1e200, 1e200, 60), True),                 # their spread does
        (np.r_[np.linspace(0, 1, 59), 1e308], True),            # one of them is enough
        (np.r_[np.linspace(0, 1, 59), 1e150], False),          # mean and spread are floats
        (np.linspace(-1e150, 1e150, 60), False),
    ],
    ids=["near the largest float", "spread beyond it", "one", "one below it", "below it"],
)
@pytest.mark.parametrize("given", ["frame", "rows"])
def test_recipe_refuses_numbers_too_large_to_scale_naming_their_column(numbers, refused, given):
    # scikit-learn's imputer leaves a column out when its mean is no float (the step's shape check
    # then failed) and its scaler gives NaN, or leaves the column unscaled, when their spread is none:
    # a ValueError names the column instead, alike for a frame and its rows (which have no names: the
    # column's position).
    rng = np.random.default_rng(16)
    frame = pd.DataFrame({"x": rng.normal(size=60), "c": rng.choice(["a", "b"], 60), "big": numbers})
    train = frame if given == "frame" else frame.to_numpy(dtype=object)
    prepare = _recipe()(train)
    if refused:
        named = "'big'" if given == "frame" else "2"
        with pytest.raises(ValueError, match=rf"the numbers of column {named} are too large to scale"):
            prepare.fit(train)
        return
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        out = prepare.fit_transform(train)
    assert np.isfinite(out).all() and abs(out[:, -1].mean()) < 1e-9


def _written_dates_the_plain_way(texts, counts):
    """The test of a text column for dates as it was first written: every text that begins with four
    digits read by pandas, the others counted as no date."""
    texts = pd.Series(texts, dtype=object)
    year_first = texts.str.match(r"\d{4}", na=False)
    dates = pd.to_datetime(texts.where(year_first), format="ISO8601", utc=True, errors="coerce").notna()
    return counts[~dates.to_numpy()].sum() <= 0.1 * counts.sum()


_TEXTS = ["2020-01-01", "2013-01-01T06:00:00Z", "2012-03-24 09:30:00+01:00", np.str_("2021-05-05"), "2024",
          "2020-123", "2020-13-01", "\uff12\uff10\uff12\uff10-01-01", " 2020-01-01", "20201231", "yes", "no", "Jan",
          "10:30", "", 2024, 457, b"2020-01-01"]


@given(st.lists(st.tuples(st.sampled_from(range(len(_TEXTS))), st.integers(1, 40)), min_size=1, max_size=10,
                unique_by=lambda case: case[0]))
@settings(max_examples=300, deadline=None)
def test_recipe_is_written_dates_answers_as_the_plain_way(cases):
    # The shortcut for columns whose texts cannot be year-first dates keeps every answer.
    texts = np.array([_TEXTS[k] for k, _ in cases] + ["a label"], dtype=object)
    counts = np.array([count for _, count in cases] + [1])
    assert _recipe("is_written_dates")(texts, counts) == _written_dates_the_plain_way(texts, counts)


class _HasFloat:
    """An object that float() reads, and that is no number."""

    def __float__(self):
        return 7.0


def _floats_beside(cells, rows=1000, seed=19):
    """A number column of `rows` floats with `cells` in its first rows, as objects."""
    column = np.random.default_rng(seed).normal(size=rows).round(3).astype(object)
    column[:len(cells)] = cells
    return column


@pytest.mark.parametrize(
    "cells",
    [
        [1 + 2j, 3 - 1j], [pd.Timedelta("1h"), pd.Timedelta("2h")], [np.timedelta64(5, "s"), np.timedelta64(6, "s")],
        [np.complex128(5 + 2j)], [_HasFloat(), _HasFloat()], [fractions.Fraction(10 ** 400, 3)],
        [datetime.timedelta(days=1), 2j, [1, 2]],
    ],
    ids=["complex", "durations", "numpy durations", "numpy complex", "__float__", "Fraction beyond floats", "mixed"],
)
def test_recipe_reads_values_of_other_kinds_among_numbers_as_gaps(cells):
    # A few such values among 1,000 floats keep the column numbers, each a gap, in a frame and in its
    # object rows, in training rows and new ones: the output is that of the same column with NaN in
    # their place, and no column is left out or refused.
    rng = np.random.default_rng(20)
    table = pd.DataFrame({"x": rng.normal(size=1000), "c": rng.choice(np.array(["a", "b"], dtype=object), 1000)})
    reverse = table.iloc[::-1].reset_index(drop=True)
    raw, gaps = _floats_beside(cells), _floats_beside([np.nan] * len(cells))
    reference = _recipe()(table.assign(d=gaps))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        expected = (_bits(reference.fit_transform(table.assign(d=gaps))),
                    _bits(reference.transform(reverse.assign(d=gaps[::-1]))))
        train, new = table.assign(d=raw), reverse.assign(d=raw[::-1])
        for given, given_new in [(train, new), (train.to_numpy(dtype=object), new.to_numpy(dtype=object))]:
            prepare = _recipe()(given)
            assert _branches(prepare) == _branches(reference) == [("text", [1]), ("numbers", [0, 2])]
            assert (_bits(prepare.fit_transform(given)), _bits(prepare.transform(given_new))) == expected


@pytest.mark.parametrize(
    "cells, gaps",
    [
        (np.array([decimal.Decimal("NaN")] * 10, dtype=object), np.full(10, np.nan)),
        (np.array([decimal.Decimal("NaN"), "?", None] * 4, dtype=object), np.array([np.nan, "?", None] * 4, dtype=object)),
    ],
    ids=["Decimal NaN alone", "with markers"],
)
def test_recipe_reads_a_column_of_decimal_gaps_as_the_same_column_of_float_gaps(cells, gaps):
    rng = np.random.default_rng(21)
    table = pd.DataFrame({"x": rng.normal(size=len(cells)), "c": rng.choice(np.array(["a", "b"], dtype=object), len(cells))})
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        prepare, reference = _recipe()(table.assign(d=cells)), _recipe()(table.assign(d=gaps))
        assert _branches(prepare) == _branches(reference)
        assert _bits(prepare.fit_transform(table.assign(d=cells))) == _bits(reference.fit_transform(table.assign(d=gaps)))
    assert not [w for w in caught if "cannot read" in str(w.message)]


def test_recipe_names_a_column_of_durations_with_a_signalling_decimal_nan():
    rng = np.random.default_rng(22)
    frame = pd.DataFrame({"x": rng.normal(size=10),
                          "wait": np.array([pd.Timedelta("1h")] * 8 + [decimal.Decimal("sNaN"), None], dtype=object)})
    prepare = _recipe()(frame)
    assert _branches(prepare) == [("numbers", [0])]
    with pytest.warns(UserWarning, match=r"^left out 1 column it cannot read: 'wait' \(durations\)$"):
        prepare.fit(frame)


def _as_notebook_cell():
    """The recipe's pipeline builder from its text run as a notebook cell runs it: in a namespace of
    its own, with no `__file__`."""
    namespace = {"__name__": "__main__"}
    exec(compile((EXAMPLES / "preprocessing_recipe.py").read_text(encoding="utf-8"), "<cell>", "exec"), namespace)
    return namespace["preprocessing_pipeline"]


@pytest.mark.parametrize("run", ["module", "notebook cell"])
def test_recipe_warns_of_columns_left_out_at_the_callers_line(run):
    recipe = _recipe() if run == "module" else _as_notebook_cell()
    frame = _other_kinds().assign(x=np.arange(30.0))
    for fit in (lambda prepare: prepare.fit(frame), lambda prepare: prepare.fit_transform(frame)):
        with pytest.warns(UserWarning, match="cannot read") as caught:
            fit(recipe(frame))
        assert [Path(w.filename).name for w in caught if "cannot read" in str(w.message)] == [Path(__file__).name]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert _bits(recipe(frame).fit_transform(frame)) == _bits(_recipe()(frame).fit_transform(frame))


def _commit_times(rows=40, seed=31, zones=None):
    """Commit times: Timestamps in an object column, each with one of 11 fixed offsets of dateutil's
    (`tzoffset`, which cannot be hashed), or of `zones` (a function of the offset in hours)."""
    from dateutil import tz

    rng = np.random.default_rng(seed)
    zones = zones or (lambda hours: tz.tzoffset(None, hours * 3600))
    hours = rng.integers(-5, 6, rows)
    return np.array([pd.Timestamp(2019, 1, 1, 12) + pd.Timedelta(days=int(day)) for day in rng.integers(0, 900, rows)],
                    dtype=object), [zones(int(h)) for h in hours]


def _with_zones(times, zones):
    return np.array([time.tz_localize(zone) for time, zone in zip(times, zones)], dtype=object)


@pytest.mark.parametrize(
    "cells",
    [
        [pd.Timestamp("2024-03-01 09:00", tz="Europe/Paris"), pd.Timestamp("2024-03-02 09:00"), "?"],
        [pd.Timestamp("2024-03-01"), 1.5, None],
        [datetime.date(2024, 3, 1), datetime.datetime(2024, 3, 2), "-"],
        [pd.Timestamp("2024-03-01 09:00", tz="UTC"), np.datetime64("2024-03-02"), None],
        list(_with_zones(*_commit_times(rows=2))) + [pd.Timestamp("2024-03-02 09:00")],
    ],
    ids=["aware and naive", "dates beside numbers", "days beside times", "aware beside numpy's datetime64",
         "dateutil's zones and a naive date"],
)
def test_recipe_refuses_a_column_that_does_not_order_before_the_type_inference(cells, monkeypatch):
    # The ValueError comes alone: the type inference, which prints its own account of what it could
    # not sort, is not asked about the column.
    asked = []
    whatis = preprocessing_recipe.numpy_whatis
    monkeypatch.setattr(preprocessing_recipe, "numpy_whatis", lambda column, *args, **kw: asked.append(column) or
                        whatis(column, *args, **kw))
    frame = pd.DataFrame({"x": np.arange(30.0), "when": np.array(cells * 10, dtype=object)})
    with pytest.raises(ValueError, match="column 'when' .*convert them to one kind"):
        _recipe()(frame)
    assert [len(column) for column in asked if column.dtype == object] == []


def test_recipe_reads_a_column_of_float32_objects_alone_as_its_floats():
    # numpy's float32 scalars as a column's only values, which the type inference takes for no kind
    # it tags: read as the floats they are.
    floats = np.random.default_rng(23).normal(size=40).astype(np.float32)
    cells = pd.DataFrame({"f": np.array(list(floats), dtype=object)})
    reference = pd.DataFrame({"f": floats.astype(float)})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        prepare = _recipe()(cells)
        assert _branches(prepare) == [("numbers", [0])]
        assert _bits(prepare.fit_transform(cells)) == _bits(_recipe()(reference).fit_transform(reference))


def _is_null(cell):
    """Whether pandas takes a cell (of any kind: a list too) for a null."""
    alone = np.empty(1, dtype=object)
    alone[0] = cell
    return bool(pd.isna(alone)[0])


def _read_cell_by_cell(column, among):
    """The plain rule, a cell at a time: the reference for `read_cells`."""
    recipe = _recipe(None)

    def read(cell):
        kind = recipe["cell_kind"](type(cell))
        if kind == "bytes":
            return recipe["as_text"](cell)
        if kind == "real":
            return recipe["as_float"](cell)
        if kind == "str subclass":
            return str.__str__(cell)
        if kind == "other":
            return str(cell) if among == "labels" and not _is_null(cell) else np.nan
        return np.nan if kind in ("gap", "date") and among == "numbers" else cell
    return [read(cell) for cell in column]


_CELLS = [
    1.5, -0.0, np.nan, 7, 2 ** 70, True, np.int64(-3), np.float64(2.5), np.bool_(False), None, pd.NA, pd.NaT,
    decimal.Decimal("0.1"), decimal.Decimal("-0"), decimal.Decimal("NaN"), decimal.Decimal("-NaN"),
    decimal.Decimal("sNaN"), decimal.Decimal("Infinity"), decimal.Decimal("1e400"), decimal.Decimal("-1e-400"),
    fractions.Fraction(1, 3), fractions.Fraction(10 ** 400, 3), fractions.Fraction(-(10 ** 400), 7),
    np.float32(0.1), np.float16(-2.5), np.longdouble("1e-5"), b"caf\xc3\xa9", b"caf\xe9", b"caf\xe9", b"", b"?",
    bytes(range(256)) * 8, "text", "1.5", 1 + 2j, np.complex128(5 + 2j), pd.Timedelta("1h"),
    np.timedelta64(5, "s"), np.timedelta64("NaT"), [1, 2], _HasFloat(), pd.Timestamp("2024-01-01"),
    np.str_("b"), complex("nan"),
]


def _same(a, b):
    """Whether two read cells are the same: one object, or of one type and equal (floats to the bit, NaN
    to any NaN)."""
    if a is b:
        return True
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return np.isnan(a) and np.isnan(b) or np.float64(a).tobytes() == np.float64(b).tobytes()
    return bool(a == b)


@given(st.lists(st.sampled_from(range(len(_CELLS))), min_size=1, max_size=40))
@settings(max_examples=300, deadline=None)
def test_recipe_read_cells_reads_as_the_plain_rule_cell_by_cell(picks):
    # Each class read at once (a Decimal's float in numpy's loop, each distinct bytes value decoded once)
    # against each cell read alone; equal bytes are distinct objects, as a database driver gives them.
    column = np.array([bytes(_CELLS[k]) if isinstance(_CELLS[k], bytes) else _CELLS[k] for k in picks] + [None],
                      dtype=object)[:-1]
    for among in ("labels", "numbers"):
        cells, others = _recipe("read_cells")(column, among)
        expected = _read_cell_by_cell(column, among)
        assert all(_same(a, b) for a, b in zip(cells, expected)), among
        kinds = [_recipe("cell_kind")(type(cell)) for cell in column]
        assert (others is None) == all(kind != "other" or _is_null(cell) for kind, cell in zip(kinds, column))


@given(st.lists(st.sampled_from(range(len(_CELLS))), min_size=1, max_size=30),
       st.sampled_from(["int_num", "float_num", "float_str"]))
@settings(max_examples=200, deadline=None)
def test_recipe_number_columns_reads_at_once_as_cell_by_cell(picks, tag):
    # The number branch's floats where a column is made floats at once against the same column read
    # the long way (every column through its missing values and read_floats).
    recipe = _recipe(None)
    rows = np.array([_CELLS[k] for k in picks] + [None], dtype=object)[:-1].reshape(-1, 1)
    rows = np.c_[rows, np.array([[1.5]] * len(rows), dtype=object)]
    arguments = dict(columns=[0, 1], missing=[["?", "", "-", np.nan]] * 2, tags=[tag, "float_num"])
    fast = recipe["number_columns"](rows, **arguments)
    import unittest.mock
    with unittest.mock.patch.object(preprocessing_recipe, "holds_plain_numbers", lambda column, missing: False), \
            warnings.catch_warnings():
        warnings.simplefilter("ignore")
        slow = recipe["number_columns"](rows, **arguments)
    expected = [np.nan if isinstance(v, float) and np.isinf(v) else v
                for v in (float(v) if not isinstance(v, float) or not np.isnan(v) else np.nan
                          for v in (_number_or_gap(cell) for cell in rows[:, 0]))]
    np.testing.assert_array_equal(fast, slow)
    np.testing.assert_array_equal(fast[:, 0], expected)


def _number_or_gap(cell):
    """A number cell as the number branch reads it: plain numbers and other real numbers as floats
    (`as_float`), numbers written as texts or bytes as floats, anything else a gap."""
    kind = _recipe("cell_kind")(type(cell))
    if kind in ("number", "real"):
        return _recipe("as_float")(cell)
    if kind in ("text", "bytes"):
        try:
            return float(cell)
        except ValueError:
            return np.nan
    return np.nan


@pytest.mark.parametrize("precision, scale", [(10, 2), (15, 0), (15, 7), (12, 12), (15, -3), (30, 4)])
def test_recipe_reads_pyarrow_decimals_as_their_decimal_objects_to_the_bit(precision, scale):
    # A frame's decimal128 column (as read_parquet gives a NUMERIC column) read from its integers gives
    # the floats of its Decimal objects, sliced and in several chunks too; the frame's output is that of
    # its object rows.
    pa = pytest.importorskip("pyarrow")
    rng = np.random.default_rng(24)
    digits = min(precision, 15)
    whole = rng.integers(-(10 ** digits) + 1, 10 ** digits, 300)
    whole[:3] = [10 ** digits - 1, -(10 ** digits) + 1, 0]
    decimals = [None if k % 11 == 5 else decimal.Decimal(int(n)).scaleb(-scale) for k, n in enumerate(whole)]
    kind = pa.decimal128(precision, scale)
    chunks = pa.chunked_array([pa.array(decimals[:100], kind), pa.array(decimals[100:], kind).slice(0)])
    frame = pd.DataFrame({"d": pd.array(chunks, dtype=pd.ArrowDtype(kind)),
                          "c": rng.choice(np.array(["a", "b"], dtype=object), 300)}).iloc[20:]
    rows = frame.to_numpy(dtype=object)
    recipe = _recipe(None)
    if recipe["is_short_decimal"](frame.dtypes["d"]):
        np.testing.assert_array_equal(recipe["decimal_floats"](frame["d"]),
                                      [np.nan if d is None else float(d) for d in decimals[20:]])
    assert recipe["is_short_decimal"](frame.dtypes["d"]) == (precision <= 15)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        prepare, reference = _recipe()(frame), _recipe()(rows)
        assert _branches(prepare) == _branches(reference) == [("text", [1]), ("numbers", [0])]
        assert _bits(prepare.fit_transform(frame)) == _bits(reference.fit_transform(rows))
        assert _bits(prepare.transform(frame.iloc[::-1])) == _bits(reference.transform(rows[::-1]))


_UNORDERED_BESIDE_TEXTS = {
    "dates beside numbers": lambda i: [pd.Timestamp("2024-03-01") + pd.Timedelta(days=i), float(i)],
    "aware and naive": lambda i: [pd.Timestamp("2024-03-01", tz="UTC") + pd.Timedelta(days=i),
                                  pd.Timestamp("2024-03-01") + pd.Timedelta(days=i)],
    "days beside times": lambda i: [datetime.date(2024, 3, 1) + datetime.timedelta(days=i),
                                    datetime.datetime(2024, 3, 1, 6) + datetime.timedelta(days=i)],
}


@pytest.mark.parametrize("seed", [0, 5], ids=["order the type inference cannot sort", "order it sorts"])
@pytest.mark.parametrize("mix", list(_UNORDERED_BESIDE_TEXTS))
def test_recipe_reads_values_that_do_not_order_beside_texts_as_their_texts_without_a_log(mix, seed, caplog, capfd):
    # Shop names among values that do not compare with each other: the type inference sorts such a
    # column, and whether it meets two such values before a text depends on the rows' order. In the
    # first order it fails, printing "Exception raised!" and a traceback; in the second it converts
    # the column to texts. The recipe reads both as labels, their texts, and nothing is logged.
    cells = [f"shop {i % 5}" for i in range(10)] + [c for i in range(100) for c in _UNORDERED_BESIDE_TEXTS[mix](i)]
    column = np.array(cells + [None] * 5, dtype=object)
    np.random.default_rng(seed).shuffle(column)
    from quorvel_libs.utils.columnkit import numpy_whatis
    markers = ["?", "", "-", np.nan]
    if seed == 0:
        with pytest.raises(Exception):
            numpy_whatis(column, markers)
    caplog.clear()
    capfd.readouterr()
    frame = pd.DataFrame({"x": np.arange(len(column), dtype=float), "when": column})
    texts = frame.assign(when=[None if cell is None else str(cell) for cell in column])
    prepare = _recipe()(frame)
    out = _dense(prepare.fit_transform(frame))
    assert caplog.records == [] and capfd.readouterr() == ("", "")
    np.testing.assert_array_equal(out, _dense(_recipe()(texts).fit_transform(texts)))
    np.testing.assert_array_equal(_dense(prepare.transform(frame.iloc[::-1])), out[::-1])


class _Text(str):
    """A user's class of texts."""


class _UnhashableText(str):
    __hash__ = None


class _UnhashableBytes(bytes):
    __hash__ = None


class _EqualToAll(type):
    """A metaclass whose classes say they equal every class, and refuse a hash."""

    def __eq__(cls, other):
        return True

    __hash__ = None


class _Odd(metaclass=_EqualToAll):
    """A value of a class that says it equals any class (float's too), and that float() reads."""

    def __float__(self):
        return 4.0

    def __repr__(self):
        return "Odd()"


_GAP = "a gap"

# Cells and what the recipe must read each as, among labels (and dates) and among numbers, written out
# by hand: every kind of null is a gap, a real number its float, a text or bytes its plain text, and a
# value of another kind its text among labels and a gap among numbers.
_READ_BY_HAND = [
    (None, _GAP, _GAP), (float("nan"), _GAP, _GAP), (pd.NA, _GAP, _GAP), (pd.NaT, _GAP, _GAP),
    (np.datetime64("NaT"), _GAP, _GAP), (np.timedelta64("NaT"), _GAP, _GAP), (decimal.Decimal("NaN"), _GAP, _GAP),
    (decimal.Decimal("sNaN"), _GAP, _GAP), (np.float32("nan"), _GAP, _GAP), (complex("nan"), _GAP, _GAP),
    (np.complex128(complex("nan")), _GAP, _GAP), (np.complex128(complex(1, float("nan"))), _GAP, _GAP),
    (decimal.Decimal("1.25"), 1.25, 1.25), (fractions.Fraction(1, 4), 0.25, 0.25), (np.float32(2.5), 2.5, 2.5),
    (np.float16(-0.5), -0.5, -0.5), (_Money(2.5), 2.5, 2.5), (np.int64(7), np.int64(7), np.int64(7)), (np.bool_(True), np.bool_(True),
                                                                              np.bool_(True)),
    (2 ** 70, 2 ** 70, 2 ** 70), (1.5, 1.5, 1.5),
    ("b", "b", "b"), (np.str_("b"), "b", "b"), (_Text("b"), "b", "b"), (b"b", "b", "b"), (b"\xff", "\\xff", "\\xff"),
    (np.bytes_(b"b"), "b", "b"), (_UnhashableText("b"), "b", "b"), (_UnhashableBytes(b"b"), "b", "b"),
    (1 + 2j, "(1+2j)", _GAP), (np.complex128(1 + 2j), "(1+2j)", _GAP), (np.timedelta64(5, "s"), "5 seconds", _GAP),
    (pd.Timedelta("1D"), "1 days 00:00:00", _GAP), ([1, 2], "[1, 2]", _GAP), (_Odd(), "Odd()", _GAP),
    (datetime.date(2020, 1, 2), datetime.date(2020, 1, 2), _GAP),
    (pd.Timestamp("2020-01-02"), pd.Timestamp("2020-01-02"), _GAP),
]


def _read_as(read, expected):
    """Whether a cell read is what it must read as: a gap (NaN, None, pd.NA or NaT), or a value of
    the very type expected, equal to it."""
    if expected is _GAP:
        return _is_null(read)
    return type(read) is type(expected) and bool(read == expected)


@pytest.mark.parametrize("among", ["labels", "numbers"])
def test_recipe_reads_each_kind_of_cell_as_written_by_hand(among):
    # Each cell beside a float and a text (a few classes), and all of them in one column (many).
    read_cells = _recipe("read_cells")
    expected = [labels if among == "labels" else numbers for _, labels, numbers in _READ_BY_HAND]
    column = np.empty(len(_READ_BY_HAND), dtype=object)
    column[:] = [cell for cell, _, _ in _READ_BY_HAND]
    together, _ = read_cells(column, among)
    wrong = [repr(cell) for cell, read, want in zip(column, together, expected) if not _read_as(read, want)]
    for k in range(len(column)):
        beside = np.array([0.5, "x", None], dtype=object)
        beside[2] = column[k]
        alone, _ = read_cells(beside, among)
        if not _read_as(alone[2], expected[k]):
            wrong.append(f"{column[k]!r} beside a float and a text")
    assert wrong == []


def _cell_bases():
    """Columns of each kind the recipe reads, as objects, beside which cells of other kinds are put:
    labels, numbers, naive dates, and commit times in dateutil's fixed offsets."""
    rng = np.random.default_rng(30)
    times, zones = _commit_times()
    numbers = rng.normal(size=40).round(3)
    return {"labels": rng.choice(np.array(["a", "b", "c", "d"], dtype=object), 40),
            "numbers": numbers.astype(object),
            "decimals": np.array([decimal.Decimal(str(x)) for x in numbers], dtype=object),
            "integers": rng.integers(-9, 9, 40).astype(object),
            "dates": np.array([pd.Timestamp(2019, 1, 1) + pd.Timedelta(days=int(d)) for d in rng.integers(0, 900, 40)],
                              dtype=object),
            "commit times": _with_zones(times, zones)}


def _with(base, cell, at=(5, 23)):
    column = _cell_bases()[base].copy()
    for row in at:
        column[row] = cell
    return pd.DataFrame({"x": np.arange(40.0), "c": column})


def _outputs(train, new, capfd):
    """The recipe built and fitted on `train` and given `new` (each a frame and its object rows):
    the outputs of the frame, checked equal to those of its object rows, and checked to print
    nothing."""
    outs = []
    for fit_on, given in [(train, new), (train.to_numpy(dtype=object), new.to_numpy(dtype=object))]:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            prepare = _recipe()(fit_on)
            outs.append((_bits(prepare.fit_transform(fit_on)), _bits(prepare.transform(given))))
    assert outs[0] == outs[1]
    assert capfd.readouterr() == ("", "")
    return outs[0]


_NULLS = [None, float("nan"), pd.NA, pd.NaT, np.datetime64("NaT"), np.timedelta64("NaT"), decimal.Decimal("NaN"),
          np.float32("nan"), complex("nan"), np.complex128(complex(1, float("nan"))),
          np.complex64(complex(float("nan"), 2))]


@pytest.mark.parametrize("null", _NULLS, ids=repr)
@pytest.mark.parametrize("base", ["labels", "numbers", "decimals", "integers", "dates", "commit times"])
def test_recipe_gives_a_null_of_any_kind_what_none_gives(base, null, capfd):
    # In training rows, and in new rows of a pipeline fitted without it.
    plain = _with(base, _cell_bases()[base][6])
    assert _outputs(_with(base, null), _with(base, null), capfd) == _outputs(_with(base, None), _with(base, None), capfd)
    assert _outputs(plain, _with(base, null), capfd) == _outputs(plain, _with(base, None), capfd)


@pytest.mark.parametrize(
    "base, cell, twin",
    [
        ("labels", np.str_("b"), "b"), ("numbers", np.str_("b"), "b"), ("dates", np.str_("b"), "b"),
        ("numbers", _Text("b"), "b"), ("dates", _Text("2020-01-02"), "2020-01-02"),
        ("numbers", _Odd(), None), ("labels", _Odd(), "Odd()"), ("dates", _Odd(), None),
        ("numbers", _Money(0.25), 0.25), ("decimals", _Money(0.25), decimal.Decimal("0.25")),
        ("labels", np.bytes_(b"b"), "b"), ("commit times", "b", None),
        ("labels", pd.Timestamp("2020-01-02", tz="UTC"), "2020-01-02 00:00:00+00:00"),
    ],
    ids=repr,
)
def test_recipe_reads_cells_of_other_classes_as_their_plain_twins(base, cell, twin, capfd):
    # numpy's texts and a user's beside values of other kinds are plain texts; a user's real number of
    # a metaclass that keeps type's hash and equality is a number; a class that says it equals
    # float's is no float; a column of commit times in dateutil's zones takes a stray text as a gap.
    assert _outputs(_with(base, cell), _with(base, cell), capfd) == _outputs(_with(base, twin), _with(base, twin), capfd)


def test_recipe_reads_commit_times_in_dateutils_zones_as_their_instants(capfd):
    # the same instants in the standard library's fixed offsets
    frame = pd.DataFrame({"x": np.arange(40.0), "when": _with_zones(*_commit_times())})
    twin = frame.assign(when=_with_zones(*_commit_times(zones=lambda hours: datetime.timezone(
        datetime.timedelta(hours=hours)))))
    assert _branches(_recipe()(frame)) == [("numbers", [0]), ("dates", [1])]
    assert _outputs(frame, frame.iloc[::-1], capfd) == _outputs(twin, twin.iloc[::-1], capfd)


def test_recipe_keeps_the_cause_of_a_failure_of_the_type_inference(monkeypatch):
    # A column that the type inference fails on in a way not foreseen is refused by name, its failure
    # chained as the refusal's cause.
    def fails(column, *args, **kwargs):
        raise TypeError("a failure of its own")

    monkeypatch.setattr(preprocessing_recipe, "numpy_whatis", fails)
    with pytest.raises(ValueError, match="column 'c' holds texts, which do not compare") as refused:
        _recipe()(pd.DataFrame({"c": ["a", "b"]}))
    assert isinstance(refused.value.__cause__, TypeError) and str(refused.value.__cause__) == "a failure of its own"
