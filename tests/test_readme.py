"""The README's commands and usage examples hold as they are written."""
import contextlib
import io
import random
import re
import runpy
import warnings
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
import sklearn
from sklearn import datasets as sklearn_datasets

ROOT = Path(__file__).resolve().parents[1]
README = (ROOT / "README.md").read_text(encoding="utf-8")
BLOCKS = re.findall(r"```python\n(.*?)```", README, re.S)
QUICK_START = re.search(r"## Quick start\n.*?```bash\n(.*?)```", README, re.S).group(1).splitlines()


@pytest.mark.parametrize("code", BLOCKS, ids=[f"block{i}" for i in range(len(BLOCKS))])
def test_readme_example_runs(code, monkeypatch):
    from quorvel_libs.transformers import exportable

    # Examples switch the module's trace lines on; put them back afterwards.
    for switch in ("debug", "debug_timings", "debug_transform_return"):
        monkeypatch.setattr(exportable, switch, getattr(exportable, switch))
    with warnings.catch_warnings(), contextlib.redirect_stdout(io.StringIO()):
        warnings.simplefilter("ignore")
        exec(compile(code, "README.md", "exec"), {})


def test_quick_start_is_the_example_and_the_ci_test_command():
    ci = (ROOT / ".ci" / "run").read_text(encoding="utf-8")
    assert QUICK_START == [
        "pip install . && python examples/quickstart.py",
        "pip install '.[test]' && python -m pytest -q",
    ]
    assert "pip install '.[test]'" in ci and "python -m pytest -q" in ci


def test_quick_start_example_runs():
    # The example seeds the process-wide generators and sets pandas display options: restore them.
    random_state, numpy_state = random.getstate(), np.random.get_state()
    try:
        options = ("display.width", "display.max_columns")
        with pd.option_context(*(item for name in options for item in (name, pd.get_option(name)))):
            with warnings.catch_warnings(), contextlib.redirect_stdout(io.StringIO()) as out:
                warnings.simplefilter("ignore")
                runpy.run_path(str(ROOT / "examples" / "quickstart.py"), run_name="__main__")
    finally:
        random.setstate(random_state)
        np.random.set_state(numpy_state)
    assert "== ordinal encoder and scorers" in out.getvalue()


def _recipe():
    """The namespace of the README block that defines the preprocessing recipe, run once."""
    (code,) = [block for block in BLOCKS if "def preprocessing_pipeline(" in block]
    namespace = {}
    with warnings.catch_warnings(), contextlib.redirect_stdout(io.StringIO()):
        warnings.simplefilter("ignore")
        exec(compile(code, "README.md", "exec"), namespace)
    return namespace["preprocessing_pipeline"]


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


def _sklearn_table(loader):
    return lambda: (loader(as_frame=True).data, ["numbers"])


@pytest.mark.parametrize(
    "table",
    [_sklearn_table(sklearn_datasets.load_wine), _sklearn_table(sklearn_datasets.load_diabetes), _texts_table, _dates_table],
    ids=["wine", "diabetes", "texts", "dates"],
)
def test_readme_recipe_prepares_numeric_text_and_date_tables(table):
    frame, branches = table()
    X = frame.to_numpy(dtype=object)
    train, new = X[: len(X) // 2], X[len(X) // 2:]
    preprocessing_pipeline = _recipe()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        prepare = preprocessing_pipeline(train)
        out = prepare.fit_transform(train)
        assert [name for name, _ in prepare["columns"].transformer_list] == branches
        assert out.dtype == np.float64 and not np.isnan(out).any()
        # the fitted pipeline gives the training rows the same columns again, and new rows as many
        np.testing.assert_allclose(prepare.transform(train), out)
        new_out = prepare.transform(new)
        assert new_out.shape == (len(new), out.shape[1]) and not np.isnan(new_out).any()
        # with scikit-learn set to hand out frames, the steps still pass arrays to each other
        with sklearn.config_context(transform_output="pandas"):
            framed = preprocessing_pipeline(train).fit(train).transform(new)
    np.testing.assert_allclose(np.asarray(framed, dtype=float), new_out)
