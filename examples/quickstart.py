"""Tour of quorvel_libs on a small table of taxi trips built here."""
import random

import numpy as np
import pandas as pd

import quorvel_libs.utils.colprobes as FC
from quorvel_libs.utils.frameaid import DataUtils
from quorvel_libs.vintrel._tgraph import SimpleTransformationGraph
from quorvel_libs.vintrel.transforms import elementops
from quorvel_libs.vintrel.transforms.featurecraft import TransformBase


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
    for name in ("log", "divide"):
        t = TransformBase.GetTransformObj(name, graph).fit(X, None, names, dtypes)
        new = t.transform(X, return_new_cols_only=True)
        print(pd.DataFrame(new, columns=t.new_column_names_).round(3))
    print("constraint results cached:", len(graph.fc_cache))


def main():
    np.random.seed(0)  # the geographic predicates sample the column
    random.seed(0)     # capped candidate draws and unique-name suffixes
    pd.set_option("display.width", 160)
    pd.set_option("display.max_columns", 20)
    df = trips()
    print(df, end="\n\n")
    column_services(df)
    feature_generation(df)


if __name__ == "__main__":
    main()
