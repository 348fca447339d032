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
