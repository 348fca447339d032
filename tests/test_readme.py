"""The README's commands and usage examples hold as they are written."""
import ast
import contextlib
import io
import os
import random
import re
import runpy
import subprocess
import sys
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
    # Warnings as a user running the block as a script sees them: every one, except deprecations that
    # the block's own lines do not trigger.
    with warnings.catch_warnings(record=True) as caught, contextlib.redirect_stdout(io.StringIO()):
        warnings.simplefilter("always")
        for category in (DeprecationWarning, PendingDeprecationWarning, ImportWarning, ResourceWarning):
            warnings.filterwarnings("ignore", category=category)
        warnings.filterwarnings("always", category=DeprecationWarning, module="__main__")
        exec(compile(code, "README.md", "exec"), {"__name__": "__main__"})
    # A block that warns says so in its comments: the warning's text up to its first colon is there.
    assert [str(w.message) for w in caught if str(w.message).split(":")[0] not in code] == []


def test_benchmarks_command_runs_as_written():
    # The Development block's `python benchmarks/all.py`, from the checkout and without PYTHONPATH,
    # finds the package (the developer build in src, else the installed one). Here it is given a
    # script name that does not exist, which is refused before anything is timed.
    development = re.search(r"## Development\n.*?```bash\n(.*?)```", README, re.S).group(1).splitlines()
    assert "python benchmarks/all.py" in [line.split("#")[0].strip() for line in development]
    env = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}
    run = subprocess.run([sys.executable, "benchmarks/all.py", "no_such_script"], cwd=ROOT, env=env,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 1 and "No module named" not in run.stderr, run.stderr
    assert "no benchmark script named no_such_script; the scripts are: candidates " in run.stderr


def test_every_benchmark_script_imports_the_harness_before_the_package():
    # The harness chooses which quorvel_libs a script times; a script importing the package first
    # fails when only the developer build is there.
    def first_line(tree, module):
        lines = [node.lineno for node in ast.walk(tree)
                 if isinstance(node, ast.Import) and any(a.name.split(".")[0] == module for a in node.names)
                 or isinstance(node, ast.ImportFrom) and (node.module or "").split(".")[0] == module]
        return min(lines, default=None)

    late = []
    for script in sorted((ROOT / "benchmarks").glob("*.py")):
        tree = ast.parse(script.read_text(encoding="utf-8"))
        package, harness = first_line(tree, "quorvel_libs"), first_line(tree, "_harness")
        if script.name != "_harness.py" and (harness is None or package is not None and package < harness):
            late.append(script.name)
    assert late == []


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


def _printed(code):
    """The lines a README block prints when run as a script."""
    with warnings.catch_warnings(), contextlib.redirect_stdout(io.StringIO()) as out:
        warnings.simplefilter("ignore")
        exec(compile(code, "README.md", "exec"), {"__name__": "__main__"})
    return out.getvalue().splitlines()


def test_readme_recipe_example_prints_what_its_comments_show():
    # Each printed line opens one of the block's comments, in the order printed; the rest of the
    # comment is a remark (an array's lines stand in the comment lines under its print).
    (code,) = [block for block in BLOCKS if "from preprocessing_recipe import" in block]
    comments = iter(re.findall(r"# ?(.*)", code))
    for line in _printed(code):
        assert any(comment.startswith(line) and comment[len(line):][:1] in ("", " ", ":") for comment in comments), line


def test_readme_tgen_example_prints_the_names_it_lists():
    # The cap draws its candidates from Python's random generator: the block seeds it, so it prints
    # the names listed under the print whatever state the generator was in before.
    (code,) = [block for block in BLOCKS if "ratio = TGen(" in block]
    listed = re.search(r"print\(ratio\.new_column_names_\).*\n# (\[.*\])\n", code).group(1)
    state = random.getstate()
    try:
        for seed in range(5):
            random.seed(seed)
            assert _printed(code)[0] == listed
    finally:
        random.setstate(state)


