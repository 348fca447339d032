"""The usage examples of the README run as they are written."""
import contextlib
import io
import re
import warnings
from pathlib import Path

import pytest

README = Path(__file__).resolve().parents[1] / "README.md"
BLOCKS = re.findall(r"```python\n(.*?)```", README.read_text(encoding="utf-8"), re.S)


@pytest.mark.parametrize("code", BLOCKS, ids=[f"block{i}" for i in range(len(BLOCKS))])
def test_readme_example_runs(code, monkeypatch):
    from quorvel_libs.transformers import exportable

    # Examples switch the module's trace lines on; put them back afterwards.
    for switch in ("debug", "debug_timings", "debug_transform_return"):
        monkeypatch.setattr(exportable, switch, getattr(exportable, switch))
    with warnings.catch_warnings(), contextlib.redirect_stdout(io.StringIO()):
        warnings.simplefilter("ignore")
        exec(compile(code, "README.md", "exec"), {})
