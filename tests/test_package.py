import importlib
import re
from pathlib import Path

import pytest


@pytest.mark.parametrize(
    "path",
    [
        "quorvel_libs.vintrel.transforms.featurecraft",
        "quorvel_libs.vintrel.transforms.auxcraft",
        "quorvel_libs.vintrel.transforms.elementops",
        "quorvel_libs.vintrel.transforms.estimatorshim",
        "quorvel_libs.transformers.exportable",
        "quorvel_libs.transformers.wordfeatures",
        "quorvel_libs.utils.columnkit",
        "quorvel_libs.utils.colprobes",
        "quorvel_libs.utils.frameaid",
        "quorvel_libs.utils.rowpick",
        "quorvel_libs.sklearn.rankcoder",
        "quorvel_libs.sklearn.metricbook",
    ],
)
def test_public_modules_import(path):
    assert importlib.import_module(path).__name__ == path


def test_native_core_is_compiled():
    from quorvel_libs import _native

    assert _native.__file__.endswith(".so")


def test_sklearn_subpackage_does_not_shadow_scikit_learn():
    import sklearn.base

    assert hasattr(sklearn.base, "BaseEstimator")


def test_ci_runs_the_readme_test_command():
    root = Path(__file__).resolve().parents[1]
    quick_start = (root / "README.md").read_text(encoding="utf-8").split("## Quick start", 1)[1]
    block = re.search(r"```bash\n(.*?)```", quick_start, re.S).group(1)
    (command,) = [line.strip() for line in block.splitlines() if "pytest" in line]
    ci_lines = (root / ".ci" / "run").read_text(encoding="utf-8").splitlines()
    assert any(line.startswith(command + " ") or line == command for line in ci_lines), command
