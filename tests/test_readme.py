"""The README's commands and usage examples, and those of the guide under docs/, hold as they are written."""
import ast
import contextlib
import importlib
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
# Every python block of the README and of the pages under docs/, with the page it stands on.
PAGES = {"README": README} | {f"docs/{page.stem}": page.read_text(encoding="utf-8")
                              for page in sorted((ROOT / "docs").glob("*.md"))}
BLOCKS = [(name, code) for name, text in PAGES.items() for code in re.findall(r"```python\n(.*?)```", text, re.S)]
QUICK_START = re.search(r"## Quick start\n.*?```bash\n(.*?)```", README, re.S).group(1).splitlines()


BLOCK_IDS = [f"{name}-block{i}" for i, (name, _) in enumerate(BLOCKS)]


@pytest.fixture
def trace_switches_kept(monkeypatch):
    """Examples switch the trace lines of `exportable` on: put them back afterwards."""
    from quorvel_libs.transformers import exportable

    for switch in ("debug", "debug_timings", "debug_transform_return"):
        monkeypatch.setattr(exportable, switch, getattr(exportable, switch))


@pytest.mark.parametrize("code", [code for _, code in BLOCKS], ids=BLOCK_IDS)
def test_readme_example_runs(code, monkeypatch, trace_switches_kept):
    # The block runs as the interactive prompt runs it, which hands the value of every expression
    # statement to sys.displayhook: a value there is one that the block shows in a comment but that a
    # script run of it never prints.
    shown = []

    def display(value):
        if value is not None:
            shown.append(repr(value)[:80])

    monkeypatch.setattr(sys, "displayhook", display)
    # Warnings as a user running the block as a script sees them: every one, except deprecations that
    # the block's own lines do not trigger.
    with warnings.catch_warnings(record=True) as caught, contextlib.redirect_stdout(io.StringIO()):
        warnings.simplefilter("always")
        for category in (DeprecationWarning, PendingDeprecationWarning, ImportWarning, ResourceWarning):
            warnings.filterwarnings("ignore", category=category)
        warnings.filterwarnings("always", category=DeprecationWarning, module="__main__")
        exec(compile(ast.Interactive(body=ast.parse(code).body), "example", "single"), {"__name__": "__main__"})
    # A block that warns says so in its comments: the warning's text up to its first colon is there.
    assert [str(w.message) for w in caught if str(w.message).split(":")[0] not in code] == []
    assert shown == [], "values a script does not print"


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


def test_benchmarks_quick_mode_and_cost_are_told():
    # The help and the README give the cost of a full run and the quick mode; the quick mode runs a
    # script at a tenth of its size (its row names say so), and refuses an unknown name as before.
    env = {name: value for name, value in os.environ.items() if name != "PYTHONPATH"}

    def run(*args):
        return subprocess.run([sys.executable, "benchmarks/all.py", *args], cwd=ROOT, env=env, capture_output=True,
                              text=True, timeout=300)

    development = README.split("## Development", 1)[1]
    help_text = run("--help")
    assert help_text.returncode == 0
    for text in (help_text.stdout, development):
        assert "42 minutes" in text and "7.5 GB" in text and "--quick" in text
    refused = run("--quick", "no_such_script")
    assert refused.returncode == 1 and "no benchmark script named no_such_script" in refused.stderr
    assert run("--fast").returncode == 1
    quick = run("--quick", "preprocessing_steps")
    assert quick.returncode == 0, quick.stderr
    assert "quick mode" in quick.stdout and "ColumnSelector.transform, 1e5 x 20 float64" in quick.stdout


def _copy_runner(folder):
    """The benchmark runner and its harness in `folder`, to run scripts written there."""
    for name in ("all.py", "_harness.py"):
        (folder / name).write_text((ROOT / "benchmarks" / name).read_text(encoding="utf-8"), encoding="utf-8")


def test_benchmark_scripts_run_with_their_own_command_line(tmp_path):
    # all.py runs each script with the command line it has when run alone: threads.py reads its
    # arguments as name filters, and took the runner's script names for them (timing nothing).
    _copy_runner(tmp_path)
    (tmp_path / "probe.py").write_text("import sys\nprint('probe arguments:', sys.argv[1:])\n", encoding="utf-8")
    run = subprocess.run([sys.executable, str(tmp_path / "all.py"), "--quick", "probe"], capture_output=True,
                         text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert "probe arguments: []" in run.stdout


PROBE_A = """from _harness import record, scaled, short
N = scaled(1_000_000)
record(f"rows of the size run ({N:,} rows)", 1.0, 2.0, "ref", size=f"{short(N)} x 1", aim=1.0)
record("rows above their aim", 3.0, 1.0, "ref", size="8k x 1", aim=1.0)
record("a name" + " that runs on" * 20, 1.0, 1.0, "a reference named at length" * 2)
"""
PROBE_B = """from _harness import record
record("another script's rows", 1.0, 1.0, "ref", size="1M x 1")
"""


@pytest.mark.parametrize("quick", [True, False], ids=["quick", "full"])
def test_benchmark_table_is_whole_fits_a_terminal_and_judges_only_full_runs(tmp_path, quick):
    # Every line of the table and of the notes under it fits 120 characters, the names wrapped, not
    # cut; and the aims are judged in full runs only.
    _copy_runner(tmp_path)
    (tmp_path / "probe_a.py").write_text(PROBE_A, encoding="utf-8")
    (tmp_path / "probe_b.py").write_text(PROBE_B, encoding="utf-8")
    env = {name: value for name, value in os.environ.items() if name != "QUORVEL_BENCH_QUICK"}
    run = subprocess.run([sys.executable, str(tmp_path / "all.py"), *(["--quick"] if quick else [])], env=env,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    start = next(i for i, line in enumerate(lines) if line.split(" | ")[0].strip() == "ours")
    end = lines.index("", start)
    assert max(len(line) for line in lines[start:]) <= 120
    rows = []  # each row's aim, and its text with the wrapped lines joined
    for line in lines[start + 1:end]:
        cells = line.split(" | ", 4)
        if cells[0].strip():
            rows.append([cells[3].strip(), cells[4]])
        else:
            rows[-1][1] += " " + line.split(" | ", 1)[1].strip()
    n = 100_000 if quick else 1_000_000
    assert [text for _, text in rows] == [
        f"rows of the size run ({n:,} rows) [{'100k' if quick else '1M'} x 1] vs ref",
        "rows above their aim [8k x 1] vs ref",
        "a name" + " that runs on" * 20 + " vs " + "a reference named at length" * 2,
        "another script's rows [1M x 1] vs ref",
    ]
    verdicts = [aim for aim, _ in rows[:2]]
    closing = " ".join(run.stdout.rstrip().split("\n\n")[-1].split())
    if quick:
        assert verdicts == ["<= 1.00x: within", "<= 1.00x: above"] and "NOT met" not in run.stdout
        assert closing == ("4 workloads, 2 with an aim, 1 of them above it at a tenth of the sizes; quick mode does "
                           "not judge the aims, which are set for the full sizes")
    else:
        assert verdicts == ["<= 1.00x: met", "<= 1.00x: NOT met"]
        assert closing == "4 workloads, 2 with an aim, 1 aims not met"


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
    printed = out.getvalue()
    assert "== ordinal encoder and scorers" in printed
    # New rows tell the same story as the README and the recipe: the city never seen in training
    # has zeros in every city column (not the codes of the most frequent city), and the gap "?"
    # takes the most frequent code (a tie of a and b, which the imputer breaks to the first, a).
    new_rows = printed.split("new rows (unseen city Lima encoded as zeros", 1)[1].splitlines()[1:4]
    assert new_rows[0].split() == ["city=Oslo", "city=Paris", "city=Rome", "code=a", "code=b"]
    assert new_rows[1].split() == ["Lima", "0.0", "0.0", "0.0", "0.0", "1.0"]
    assert new_rows[2].split() == ["Rome", "0.0", "0.0", "1.0", "1.0", "0.0"]


def _printed(code):
    """The lines an example block prints when run as a script."""
    with warnings.catch_warnings(), contextlib.redirect_stdout(io.StringIO()) as out:
        warnings.simplefilter("ignore")
        exec(compile(code, "example", "exec"), {"__name__": "__main__"})
    return out.getvalue().splitlines()


RECIPE_BLOCKS = [(name, code) for name, code in BLOCKS if "from preprocessing_recipe import" in code]


def _opens(comment, line):
    """Whether a printed line opens a comment: the comment is the line, or the line and a remark
    after a space or a colon, or the line cut short by "..." (the rest of a long line)."""
    if comment.startswith(line) and comment[len(line):][:1] in ("", " ", ":"):
        return True
    head, cut, _ = comment.partition("...")
    return bool(cut and head) and line.startswith(head)


@pytest.mark.parametrize("code", [code for _, code in BLOCKS], ids=BLOCK_IDS)
def test_example_prints_what_its_comments_show(code, trace_switches_kept):
    # Each printed line opens one of the block's comments, in the order printed (an array's or a
    # frame's lines stand in the comment lines under its print).
    comments = iter(re.findall(r"# ?(.*)", code))
    for line in _printed(code):
        assert any(_opens(comment, line) for comment in comments), line


def test_readme_shows_the_recipe_at_work():
    assert [name for name, _ in RECIPE_BLOCKS].count("README") == 1
    # Whoever comes with a whole table finds the recipe beside the module table.
    modules = README.split("## The modules", 1)[1].split("\n## ", 1)[0]
    assert "](examples/preprocessing_recipe.py)" in modules


def test_tgen_example_prints_the_names_it_lists():
    # The cap draws its candidates from Python's random generator: the block seeds it, so it prints
    # the names listed under the print whatever state the generator was in before.
    (code,) = [code for _, code in BLOCKS if "ratio = TGen(" in code]
    listed = re.search(r"print\(ratio\.new_column_names_\).*\n# (\[.*\])\n", code).group(1)
    state = random.getstate()
    try:
        for seed in range(5):
            random.seed(seed)
            assert _printed(code)[0] == listed
    finally:
        random.setstate(state)


def test_module_table_lists_the_public_modules():
    # One row per public module, each an import that works; the private graph module is no row.
    table = re.search(r"## The modules\n.*?\n(\|.*?)\n\n", README, re.S).group(1).splitlines()
    paths = [re.match(r"\| `([\w.]+)` \|", row).group(1) for row in table[2:]]
    assert len(paths) == len(set(paths)) == 12
    for path in paths:
        assert importlib.import_module(path).__name__ == path and not any(p.startswith("_") for p in path.split("."))


def test_links_between_the_pages_resolve():
    # Relative links of the README and the guide name files that exist and headings that are there
    # (a heading's anchor as the rendered page makes it: lower case, punctuation dropped, spaces to -).
    def anchors(text):
        return {re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")
                for heading in re.findall(r"^#+ (.*)$", text, re.M)}

    pages = {ROOT / "README.md": README} | {ROOT / "docs" / f"{name[5:]}.md": text
                                           for name, text in PAGES.items() if name != "README"}
    broken = []
    for page, text in pages.items():
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"\w+:", target):
                continue
            path, _, anchor = target.partition("#")
            linked = (page.parent / path).resolve() if path else page
            if not linked.exists() or anchor and (linked.suffix != ".md" or anchor not in anchors(
                    linked.read_text(encoding="utf-8"))):
                broken.append(f"{page.name}: {target}")
    assert broken == []
