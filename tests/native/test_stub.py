"""The typed stub of the compiled core ships beside it and names exactly its kernels."""
import ast
import importlib.util
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from quorvel_libs import _native

PACKAGE_DIR = Path(_native.__file__).parent
STUB = PACKAGE_DIR / "_native.pyi"


def stub_functions():
    """The kernels and classes the stub names."""
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    return {node.name for node in tree.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}


def test_stub_and_marker_ship_with_the_core():
    # Looked up beside the imported core, so an installed wheel without them fails here.
    assert STUB.is_file()
    assert (PACKAGE_DIR / "py.typed").is_file()


def test_stub_names_every_kernel_and_nothing_else():
    kernels = {name for name in dir(_native) if not name.startswith("__")}
    stubbed = stub_functions()
    assert sorted(kernels - stubbed) == [], "kernels without a stub entry"
    assert sorted(stubbed - kernels) == [], "stub entries without a kernel"


@pytest.mark.skipif(importlib.util.find_spec("mypy") is None, reason="mypy is not installed")
def test_type_checker_accepts_the_stub(tmp_path):
    # Checked as a copy on its own: beside the installed package, mypy would take the whole
    # site-packages folder for the caller's own code.
    stub = tmp_path / "_native.pyi"
    shutil.copyfile(STUB, stub)
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--cache-dir", "cache", stub.name],
        cwd=tmp_path, capture_output=True, text=True, check=False,
    )
    assert result.returncode == 0, result.stdout + result.stderr
