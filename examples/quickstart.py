"""End-to-end tour of quorvel_libs on a small table of taxi trips built here.

Run it from a clone of the repository once the package is installed::

    python examples/quickstart.py

It prints each stage of the road in turn: the column predicates, frame helpers and element-wise
functions on the trips; new columns from the engine's transform registry ("log", "divide") and a
feature selection over them; the type tags of a small raw table; a preprocessing pipeline of
exportable steps fitted on that table and applied to new rows, where a city never seen in training
is encoded as zeros (none of the cities the model knows) and only gaps are filled with the most
frequent label; sentence features from a free-text column; and the ordinal encoder with one of the
extra scorers. The process-wide ``random`` and numpy generators are seeded first, so every run
prints the same.
"""
import random

import numpy as np
import pandas as pd
from sklearn.metrics import get_scorer
from sklearn.pipeline import Pipeline

import quorvel_libs.utils.colprobes as FC
from quorvel_libs.sklearn.metricbook import Metricbook  # the import registers the extra scorers
from quorvel_libs.sklearn.rankcoder import Rankcoder
from quorvel_libs.transformers import exportable as ex
from quorvel_libs.transformers.wordfeatures import TextTransformer, WordfeaturesList
from quorvel_libs.utils.columnkit import global_missing_values_reference_list, numpy_whatis
from quorvel_libs.utils.frameaid import DataUtils
from quorvel_libs.vintrel._tgraph import SimpleTransformationGraph
from quorvel_libs.vintrel.transforms import elementops
from quorvel_libs.vintrel.transforms.featurecraft import FS1, TransformBase


def trips():
    return pd.DataFrame({
        "pickup_latitude": [40.75, 40.71, 40.78, 40.64, 40.73, 40.76],
        "pickup_longitude": [-73.99, -74.01, -73.95, -73.78, -73.99, -73.97],
        "dropoff_latitude": [40.71, 40.76, 40.75, 40.75, 40.69, 40.77],
        "dropoff_longitude": [-74.00, -73.98, -73.99, -73.99, -73.99, -73.96],
        "pickup_time": ["2021-03-15 08:10", "2021-03-15 13:45", "2021-03-16 22:05",
                        "2021-03-20 06:30", "2021-03-21 17:20", "2021-03-22 09:00"],
        "trip_distance": [3.1, 4.0, 2.6, 17.5, 4.4, 1.2],
        "vendor": ["a", "b", "a", "b", "a", "b"],
        "passengers": [1, 2, 1, 1, 3, 1],
    })


def column_services(df):
    print("== column predicates")
    checks = [FC.is_latitude, FC.is_longitude, FC.is_distance, FC.is_string_in_datetime_format,
              FC.is_categorical]
    rows = {name: [check(df[name]) for check in checks] for name in df.columns}
    print(pd.DataFrame.from_dict(rows, orient="index", columns=[c.__name__ for c in checks]))

    print("\n== frame helpers")
    print("all columns numeric:", DataUtils.all_feats_numeric(df))
    print("numeric part numeric:", DataUtils.all_feats_numeric(df.select_dtypes("number")))
    print("free name for 'vendor':", DataUtils.get_unique_column_name("vendor", list(df.columns)))

    print("\n== element-wise functions")
    d = elementops.distance(df.pickup_latitude, df.pickup_longitude, df.dropoff_latitude, df.dropoff_longitude)
    m = elementops.m_distance(df.pickup_latitude, df.pickup_longitude, df.dropoff_latitude, df.dropoff_longitude)
    out = pd.DataFrame({"distance": d.round(4), "m_distance": m.round(4),
                        "pair": elementops.hash_pair(df.vendor, df.passengers)})
    print(out)
    print(elementops.date_extract(df.pickup_time))
    print("cube:", elementops.cube(np.array([1, 2, 3])).tolist(),
          "sigmoid(0):", float(elementops.sigmoid(0.0)))


def feature_generation(df):
    print("\n== feature generation")
    numeric = df.select_dtypes("number")
    X = numeric.to_numpy(dtype=float)
    names, dtypes = list(numeric.columns), list(numeric.dtypes)
    # The graph caches constraint results across transforms and caps each one at 4 new columns.
    graph = SimpleTransformationGraph(max_feature_generate_one_node=4)
    generated, generated_names = [], []
    for name in ("log", "divide"):
        t = TransformBase.GetTransformObj(name, graph).fit(X, None, names, dtypes)
        new = t.transform(X, return_new_cols_only=True)
        print(pd.DataFrame(new, columns=t.new_column_names_).round(3))
        generated.append(new)
        generated_names += t.new_column_names_
    print("constraint results cached:", len(graph.fc_cache))
    return np.concatenate([X] + generated, axis=1), names + generated_names


def feature_selection(X, names, y):
    print("\n== feature selection")
    fs = FS1(cols_ids_must_keep=[0], additional_col_count_to_keep=3, ptype="regression").fit(X, y)
    print("kept:", [names[i] for i in fs.cols_to_keep_final_])


def column_analysis(raw):
    print("\n== column analysis")
    for j in range(raw.shape[1]):
        missing, tag = numpy_whatis(raw[:, j], global_missing_values_reference_list)
        print(f"column {j}: {tag:<14} missing markers found: {missing}")


def preprocessing(raw, names, new_rows):
    print("\n== preprocessing pipeline")
    markers = ex.global_missing_values_reference_list
    tags = [numpy_whatis(raw[:, j], markers)[1] for j in range(raw.shape[1])]
    text_cols = [j for j, t in enumerate(tags) if t == "char_str"]
    # The markers ("?", "", "-") become gaps, and only gaps are filled with the most frequent label.
    # A label never seen in training is not a gap: the one-hot encoder ignores it and gives zeros in
    # its column's codes, where filling it would take a new city for the most frequent one.
    steps = Pipeline([
        ("missing", ex.NumpyReplaceMissingValues(markers)),
        ("floats", ex.FloatStr2Float(tags)),
        ("text", ex.NumpyColumnSelector(columns=text_cols)),
        ("impute", ex.CatImputer("most_frequent", np.nan)),
        ("encode", ex.CatEncoder("onehot-dense", "auto", np.float64, "ignore")),
    ])
    print("column tags:", tags)
    encoded = steps.fit_transform(raw)
    categories = steps.named_steps["encode"].categories_found
    columns = [f"{names[j]}={label}" for j, labels in zip(text_cols, categories) for label in labels]
    print("one-hot codes of the training text columns:")
    print(pd.DataFrame(encoded, columns=columns, index=raw[:, text_cols[0]]))
    print("new rows (unseen city Lima encoded as zeros; the '?' gap filled with the most frequent label):")
    print(pd.DataFrame(steps.transform(new_rows), columns=columns, index=new_rows[:, text_cols[0]]))


def text_features():
    print("\n== text features")
    words = "quick smooth ride late driver friendly clean car rough traffic long wait".split()
    rng = np.random.default_rng(0)
    X = np.empty((40, 2), dtype=object)
    X[:, 0] = rng.integers(1, 6, 40).astype(float)
    X[:, 1] = [" ".join(rng.choice(words, 6)) for _ in range(40)]
    t = TextTransformer({WordfeaturesList.word2vec: {"output_dim": 2}},
                        column_headers_list=["rating", "comment"])
    out = t.fit(X).transform(X)
    print("text columns:", t.text_columns, "output shape:", out.shape)
    print("new headers:", t.column_headers_list[2:])


def encoder_and_scorer(df):
    print("\n== ordinal encoder and scorers")
    enc = Rankcoder().fit(df[["vendor"]].to_numpy(dtype=object))
    print("vendor codes:", enc.transform(df[["vendor"]].to_numpy(dtype=object)).ravel().tolist())
    print("gini of distance by passengers:",
          round(Metricbook.normalized_gini_coefficient(df.trip_distance, df.passengers), 3))
    print("registered scorer:", get_scorer("neg_root_mean_squared_error"))


def main():
    np.random.seed(0)  # the geographic predicates sample the column
    random.seed(0)     # capped candidate draws and unique-name suffixes
    pd.set_option("display.width", 160)
    pd.set_option("display.max_columns", 20)
    df = trips()
    print(df, end="\n\n")
    column_services(df)
    X, names = feature_generation(df)
    feature_selection(X, names, df.trip_distance.to_numpy())

    raw = np.array([["1.5", "Paris", "a"], ["?", "Rome", "b"], ["2.25", "Paris", "-"],
                    ["4", "Oslo", "a"], ["3.5", "Rome", "b"]], dtype=object)
    new_rows = np.array([["7", "Lima", "b"], ["0.5", "Rome", "?"]], dtype=object)
    column_analysis(raw)
    preprocessing(raw, ["price", "city", "code"], new_rows)
    text_features()
    encoder_and_scorer(df)


if __name__ == "__main__":
    main()
